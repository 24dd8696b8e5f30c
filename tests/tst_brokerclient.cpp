// The connection to a broker, against a real Mosquitto that the test starts on loopback: publishing and
// receiving, the broker's refusals and the network's, MQTT 3.1.1 where 5 is refused, a broker restart, and
// a URL of several hosts: the next one tried when one fails or is lost, against a second real Mosquitto.

#include "brokerclient.h"
#include "testbroker.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <QDir>
#include <QPointer>

#include <algorithm>
#include <vector>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <tlhelp32.h>
#else
#include <sys/resource.h>
#endif

using testbroker::Broker;
using Failure = BrokerClient::Failure;
using State = BrokerClient::State;

Q_DECLARE_METATYPE(BrokerClient::Failure)
Q_DECLARE_METATYPE(BrokerClient::State)

namespace {

constexpr int kWait = 30000; // generous: a busy machine may be slow to hand over a connection

BrokerClient::Settings settingsFor(const QString& url, const QString& password, const QString& id,
                                   const QString& ca = QString())
{
    BrokerClient::Settings settings;
    settings.address = telvora::BrokerAddress::parse(url);
    settings.options.password = password;
    settings.options.caFile = ca;
    settings.clientId = id;
    return settings;
}

// A server that takes each connection and never says a word: the connections are kept open, unread, for
// as long as it lives (the sockets are its children).
class SilentServer : public QTcpServer {
public:
    SilentServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (nextPendingConnection())
                ++m_held;
        });
    }
    int held() const { return m_held; }

private:
    int m_held = 0;
};

// A server that resets each connection once the client has said something: closed with what the client sent
// unread (Qt takes one byte of it), the connection is reset rather than closed.
class ResettingServer : public QTcpServer {
public:
    ResettingServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                ++m_accepted;
                socket->setReadBufferSize(1);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    ++m_resets;
                    socket->abort();
                    socket->deleteLater();
                });
            }
        });
    }
    int accepted() const { return m_accepted; }
    int resets() const { return m_resets; }

private:
    int m_accepted = 0;
    int m_resets = 0;
};

// The threads this process has now.
int threadCount()
{
#ifdef Q_OS_WIN
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    const DWORD self = GetCurrentProcessId();
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == self ? 1 : 0;
    CloseHandle(snapshot);
    return count;
#else
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
#endif
}

// The processor time this process has used so far, in seconds: a figure for the log.
double cpuSeconds()
{
#ifdef Q_OS_WIN
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    const auto seconds = [](const FILETIME& t) {
        return double((quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
}

} // namespace

class TestBrokerClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void publishesAndReceives_data();
    void publishesAndReceives();
    void connectErrors_data();
    void connectErrors();
    void fallsBackToMqtt311_data();
    void fallsBackToMqtt311();
    void reconnectsAfterARestart();
    void silentBrokerIsGivenUp();
    void givenUpAttemptsLeaveNoThreads();
    void firstHostDownTheNextIsUsed_data();
    void firstHostDownTheNextIsUsed();
    void lostHostTheNextIsUsed();
    void everyHostDownThenOneBack();
#ifdef Q_OS_WIN
    void trustsTheWindowsStore_data();
    void trustsTheWindowsStore();
#endif

private:
    std::unique_ptr<Broker> m_broker;
    ResettingServer m_resetting;
};

void TestBrokerClient::initTestCase()
{
    qRegisterMetaType<BrokerClient::Failure>();
    qRegisterMetaType<BrokerClient::State>();
    m_broker = std::make_unique<Broker>();
    QVERIFY2(m_broker->isValid(), m_broker->log().constData());
    QVERIFY(m_resetting.listen(QHostAddress::LocalHost, 0));
}

void TestBrokerClient::publishesAndReceives_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << false;
    QTest::newRow("TLS with a private CA") << true;
}

void TestBrokerClient::publishesAndReceives()
{
    QFETCH(bool, tls);
    const QString url = m_broker->url(testbroker::kUser, tls);
    const QString ca = tls ? m_broker->caFile() : QString();
    BrokerClient listener(settingsFor(url, testbroker::kPassword, QStringLiteral("listener"), ca));
    BrokerClient sharer(settingsFor(url, testbroker::kPassword, QStringLiteral("sharer"), ca));
    QSignalSpy listenerUp(&listener, &BrokerClient::connected);
    QSignalSpy failed(&listener, &BrokerClient::connectFailed);
    listener.start();
    QVERIFY2(listenerUp.wait(kWait),
             qPrintable(failed.isEmpty() ? QString() : failed.first().at(1).toString()));
    QCOMPARE(listener.protocol(), BrokerClient::Protocol::V5);
    QSignalSpy granted(&listener, &BrokerClient::subscribed);
    const int subscription = listener.subscribe({testbroker::kTopic});
    QVERIFY(subscription > 0);
    QVERIFY(granted.wait(kWait));
    QCOMPARE(granted.first().at(0).toInt(), subscription);
    QCOMPARE(granted.first().at(1).value<QList<int>>(), QList<int>{1});

    QSignalSpy sharerUp(&sharer, &BrokerClient::connected);
    sharer.start();
    QVERIFY(sharerUp.wait(kWait));
    QSignalSpy acknowledged(&sharer, &BrokerClient::published);
    QSignalSpy arrived(&listener, &BrokerClient::messageArrived);
    const QByteArray payload("{\"raw\":\"\\u0000\"}\xff", 17);
    const int mid = sharer.publish(testbroker::kTopic, payload, false, 3600, "application/json");
    QVERIFY(mid > 0);
    QVERIFY(acknowledged.wait(kWait));
    QCOMPARE(acknowledged.first().at(0).toInt(), mid);
    QCOMPARE(acknowledged.first().at(1).toInt(), 0);
    QVERIFY(arrived.count() > 0 || arrived.wait(kWait));
    QCOMPARE(arrived.first().at(0).toString(), testbroker::kTopic);
    QCOMPARE(arrived.first().at(1).toByteArray(), payload);
    const qint64 expiry = arrived.first().at(2).toLongLong();
    QVERIFY2(expiry > 3500 && expiry <= 3600, qPrintable(QString::number(expiry)));
}

void TestBrokerClient::connectErrors_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("privateCa");
    QTest::addColumn<Failure>("failure");

    Broker& b = *m_broker;
    const QString topic = testbroker::kTopic;
    QTest::newRow("host unknown") << QStringLiteral("mqtt://no-such-host.invalid/%1").arg(topic) << QString()
                                  << false << Failure::HostUnknown;
    QTest::newRow("nothing listens")
        << QStringLiteral("mqtt://127.0.0.1:%1/%2").arg(testbroker::freePort()).arg(topic) << QString()
        << false << Failure::Refused;
    QTest::newRow("wrong password") << b.url() << QStringLiteral("not-it") << false
                                    << Failure::CredentialsRefused;
    QTest::newRow("unknown user") << b.url(QStringLiteral("nobody")) << QStringLiteral("x") << false
                                  << Failure::CredentialsRefused;
    QTest::newRow("certificate of an unknown CA")
        << QStringLiteral("mqtts://localhost:%1/%2").arg(b.tlsPort()).arg(topic) << QString() << false
        << Failure::TlsUntrusted;
    QTest::newRow("certificate for another name")
        << QStringLiteral("mqtts://127.0.0.1:%1/%2").arg(b.tlsPort()).arg(topic) << QString() << true
        << Failure::TlsHostMismatch;
    QTest::newRow("TLS to the plain listener")
        << QStringLiteral("mqtts://localhost:%1/%2").arg(b.port()).arg(topic) << QString() << true
        << Failure::TlsOther;
    QTest::newRow("TLS handshake reset")
        << QStringLiteral("mqtts://127.0.0.1:%1/%2").arg(m_resetting.serverPort()).arg(topic) << QString()
        << true << Failure::TlsOther;
}

void TestBrokerClient::connectErrors()
{
    QFETCH(QString, url);
    QFETCH(QString, password);
    QFETCH(bool, privateCa);
    QFETCH(Failure, failure);
    BrokerClient client(
        settingsFor(url, password, QStringLiteral("failing"), privateCa ? m_broker->caFile() : QString()));
    QSignalSpy failed(&client, &BrokerClient::connectFailed);
    QSignalSpy up(&client, &BrokerClient::connected);
    client.start();
    QVERIFY(failed.wait(kWait));
    QVERIFY2(failed.first().at(0).value<Failure>() == failure,
             qPrintable(QStringLiteral("failure %1: %2")
                            .arg(int(failed.first().at(0).value<Failure>()))
                            .arg(failed.first().at(1).toString())));
    QCOMPARE(client.state(), State::Waiting); // tried again later, by itself
    QVERIFY(up.isEmpty());
    // Each of these fails as it happens, not when the attempt is given up for want of an answer.
    QVERIFY2(!failed.first().at(1).toString().contains(QStringLiteral("no answer")),
             qPrintable(failed.first().at(1).toString()));
}

void TestBrokerClient::fallsBackToMqtt311_data()
{
    QTest::addColumn<QByteArray>("refusal"); // how the broker answers a version-5 CONNECT
    QTest::newRow("CONNACK 132") << testbroker::Mqtt311Only::connack132();
    QTest::newRow("3.1.1 CONNACK: unacceptable protocol version")
        << testbroker::Mqtt311Only::connack311Version();
    QTest::newRow("closed before any CONNACK") << testbroker::Mqtt311Only::closed();
}

void TestBrokerClient::fallsBackToMqtt311()
{
    QFETCH(QByteArray, refusal);
    testbroker::Mqtt311Only only311(m_broker->port(), refusal);
    QVERIFY(only311.isValid());
    const QString url = QStringLiteral("mqtt://%1@127.0.0.1:%2/%3")
                            .arg(testbroker::kUser)
                            .arg(only311.port())
                            .arg(testbroker::kTopic);
    BrokerClient client(settingsFor(url, testbroker::kPassword, QStringLiteral("old-broker")));
    QSignalSpy up(&client, &BrokerClient::connected);
    QSignalSpy failed(&client, &BrokerClient::connectFailed);
    client.start();
    QVERIFY(up.wait(kWait));
    QVERIFY(failed.isEmpty()); // the refusal of 5 is no failure the user hears of
    QCOMPARE(client.protocol(), BrokerClient::Protocol::V311);
    QCOMPARE(only311.refusedVersion5(), 1);
    QCOMPARE(only311.handedOver(), 1);
    QSignalSpy acknowledged(&client, &BrokerClient::published);
    QVERIFY(client.publish(testbroker::kTopic, "x", false, 3600, "application/json") > 0);
    QVERIFY(acknowledged.wait(kWait));
}

void TestBrokerClient::reconnectsAfterARestart()
{
    BrokerClient client(settingsFor(m_broker->url(), testbroker::kPassword, QStringLiteral("restarting")));
    QSignalSpy up(&client, &BrokerClient::connected);
    QSignalSpy lost(&client, &BrokerClient::lost);
    client.start();
    QVERIFY(up.wait(kWait));
    m_broker->stop();
    QVERIFY(lost.wait(kWait));
    QVERIFY(client.state() == State::Waiting || client.state() == State::Connecting);
    QVERIFY(m_broker->start());
    QTRY_COMPARE_WITH_TIMEOUT(up.count(), 2, 60000); // the first retry is 1 s after the loss, then 2 s, ...
    QCOMPARE(client.state(), State::Connected);
}

// A server that takes the connection and never says a word: the attempt is given up after its 20 s and
// tried again, as a failed one is.
void TestBrokerClient::silentBrokerIsGivenUp()
{
    SilentServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    const QString url =
        QStringLiteral("mqtt://127.0.0.1:%1/%2").arg(silent.serverPort()).arg(testbroker::kTopic);
    BrokerClient client(settingsFor(url, QString(), QStringLiteral("unanswered")));
    QSignalSpy failed(&client, &BrokerClient::connectFailed);
    client.start();
    // The connection stands: what follows is the broker's silence.
    QTRY_VERIFY_WITH_TIMEOUT(silent.held() > 0, kWait);
    QVERIFY(failed.wait(60000)); // 20 s after the attempt began
    QCOMPARE(failed.first().at(0).value<Failure>(), Failure::Unreachable);
    QVERIFY2(failed.first().at(1).toString().contains(QStringLiteral("no answer")),
             qPrintable(failed.first().at(1).toString()));
    QCOMPARE(client.state(), State::Waiting);
}

// Attempts at servers that take the connection and never answer, plain and TLS, and at one that resets it
// in the middle of the TLS handshake, each failed or given up twice, several clients at once: whatever the
// library's network thread was doing, every attempt's threads end, and the process is back to the threads
// it had. The silent ones are given up; the reset ones fail at once (on Windows the library would retry
// such a handshake, a core's worth, until the attempt was given up).
void TestBrokerClient::givenUpAttemptsLeaveNoThreads()
{
    SilentServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    ResettingServer resetting;
    QVERIFY(resetting.listen(QHostAddress::LocalHost, 0));

    const int before = threadCount();
    QVERIFY(before > 0);
    const double cpuBefore = cpuSeconds();
    constexpr int kClientsEach = 3;
    constexpr int kFailuresEach = 2;
    const QStringList urls = {
        QStringLiteral("mqtt://127.0.0.1:%1/%2").arg(silent.serverPort()).arg(testbroker::kTopic),
        QStringLiteral("mqtts://127.0.0.1:%1/%2").arg(silent.serverPort()).arg(testbroker::kTopic),
        QStringLiteral("mqtts://127.0.0.1:%1/%2").arg(resetting.serverPort()).arg(testbroker::kTopic),
    };
    std::vector<QPointer<BrokerClient>> clients;
    int givenUp = 0;
    int failures = 0;
    int peak = 0;
    for (const QString& url : urls) {
        for (int i = 0; i < kClientsEach; ++i) {
            auto* client = new BrokerClient(
                settingsFor(url, QString(), QStringLiteral("abandoned-%1").arg(clients.size()),
                            m_broker->caFile()));
            clients.emplace_back(client);
            connect(client, &BrokerClient::connectFailed, client,
                    [&, client, count = 0](Failure, const QString& detail) mutable {
                        ++failures;
                        givenUp += detail.contains(QStringLiteral("no answer")) ? 1 : 0;
                        peak = std::max(peak, threadCount());
                        if (++count == kFailuresEach)
                            client->deleteLater(); // between attempts: the next one waits its pause
                    });
            client->start();
        }
    }
    const auto gone = [&] {
        return std::all_of(clients.cbegin(), clients.cend(), [](const auto& c) { return c.isNull(); });
    };
    // Two silent attempts take 20 s each, with a pause of 1 s between them.
    QTRY_VERIFY_WITH_TIMEOUT(gone(), 120000);
    QCOMPARE(failures, int(urls.size()) * kClientsEach * kFailuresEach);
    QVERIFY2(givenUp == 2 * kClientsEach * kFailuresEach, qPrintable(QString::number(givenUp)));
    QVERIFY(silent.held() >= 2 * kClientsEach * kFailuresEach);
    // Each attempt at the resetting server reached it, not refused, and failed without being given up. On
    // a busy machine the library may end one before the server has read its first bytes, which is then no
    // reset in the handshake; most are.
    QVERIFY(resetting.accepted() >= kClientsEach * kFailuresEach);
    QVERIFY(resetting.resets() >= 1);
    qInfo("%d attempts failed, %d of them given up; %d connections to the resetting server, %d reset in the "
          "handshake; threads: %d before, %d at most, %d now; %.2f s of processor time",
          failures, givenUp, resetting.accepted(), resetting.resets(), before, peak, threadCount(),
          cpuSeconds() - cpuBefore);
    QTRY_VERIFY2_WITH_TIMEOUT(threadCount() <= before,
                              qPrintable(QStringLiteral("%1 threads, %2 before").arg(threadCount()).arg(before)),
                              60000);
}

#ifdef Q_OS_WIN
void TestBrokerClient::trustsTheWindowsStore_data()
{
    QTest::addColumn<bool>("withCa");
    QTest::newRow("without --ca") << false;
    QTest::newRow("with --ca of another CA") << true; // the store as well as the file
}

// The store CA is among the system's trusted roots (telvora-broker put it where wine's store comes from);
// the test's own CA is not, as "certificate of an unknown CA" shows.
void TestBrokerClient::trustsTheWindowsStore()
{
    QFETCH(bool, withCa);
    const QString url = QStringLiteral("mqtts://%1@localhost:%2/%3")
                            .arg(testbroker::kUser)
                            .arg(m_broker->storeTlsPort())
                            .arg(testbroker::kTopic);
    BrokerClient client(settingsFor(url, testbroker::kPassword, QStringLiteral("store"),
                                    withCa ? m_broker->caFile() : QString()));
    QSignalSpy up(&client, &BrokerClient::connected);
    QSignalSpy failed(&client, &BrokerClient::connectFailed);
    client.start();
    QVERIFY2(up.wait(kWait), qPrintable(failed.isEmpty() ? QStringLiteral("no answer")
                                                          : failed.first().at(1).toString()));
    QSignalSpy acknowledged(&client, &BrokerClient::published);
    QVERIFY(client.publish(testbroker::kTopic, "x", false) > 0);
    QVERIFY(acknowledged.wait(kWait));
}
#endif

void TestBrokerClient::firstHostDownTheNextIsUsed_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("failedAt"); // the label of the host that failed, while its failure is told
    QTest::addColumn<QString>("usedAt");
    Broker& b = *m_broker;
    const QString topic = testbroker::kTopic;
    const quint16 closed = testbroker::freePort();
    QTest::newRow("nothing listens at the first")
        << QStringLiteral("mqtt://%1@127.0.0.1:%2,%3/%4")
               .arg(testbroker::kUser)
               .arg(closed)
               .arg(b.host(), topic)
        << Failure::Refused << QStringLiteral("127.0.0.1:%1/%2").arg(closed).arg(topic)
        << QStringLiteral("%1/%2").arg(b.host(), topic);
    QTest::newRow("the first host unknown")
        << QStringLiteral("mqtt://%1@no-such-host.invalid,%2/%3").arg(testbroker::kUser, b.host(), topic)
        << Failure::HostUnknown << QStringLiteral("no-such-host.invalid/%1").arg(topic)
        << QStringLiteral("%1/%2").arg(b.host(), topic);
    // The certificate is for localhost: checked against the host being tried, it fails for 127.0.0.1 and
    // holds for localhost, on the same listener.
    QTest::newRow("TLS: the certificate checked against each host")
        << QStringLiteral("mqtts://%1@127.0.0.1:%2,localhost:%2/%3")
               .arg(testbroker::kUser)
               .arg(b.tlsPort())
               .arg(topic)
        << Failure::TlsHostMismatch << QStringLiteral("127.0.0.1:%1/%2").arg(b.tlsPort()).arg(topic)
        << QStringLiteral("localhost:%1/%2").arg(b.tlsPort()).arg(topic);
}

void TestBrokerClient::firstHostDownTheNextIsUsed()
{
    QFETCH(QString, url);
    QFETCH(Failure, failure);
    QFETCH(QString, failedAt);
    QFETCH(QString, usedAt);
    BrokerClient client(
        settingsFor(url, testbroker::kPassword, QStringLiteral("second-host"), m_broker->caFile()));
    QSignalSpy up(&client, &BrokerClient::connected);
    QSignalSpy failed(&client, &BrokerClient::connectFailed);
    QStringList failedLabels;
    connect(&client, &BrokerClient::connectFailed, this, [&] { failedLabels << client.label(); });
    QCOMPARE(client.label(), url.section(u'@', 1).section(u'/', 0, 0) + u'/' + testbroker::kTopic); // all
    client.start();
    QVERIFY(up.wait(kWait));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).value<Failure>(), failure);
    QCOMPARE(failed.first().at(2).toBool(), false); // not every host had failed: the next was tried at once
    QCOMPARE(failedLabels, QStringList{failedAt});
    QCOMPARE(client.label(), usedAt);
    QCOMPARE(client.state(), State::Connected);
    QSignalSpy acknowledged(&client, &BrokerClient::published);
    QVERIFY(client.publish(testbroker::kTopic, "x", false) > 0);
    QVERIFY(acknowledged.wait(kWait));
}

void TestBrokerClient::lostHostTheNextIsUsed()
{
    Broker second;
    QVERIFY2(second.isValid(), second.log().constData());
    const QString url = QStringLiteral("mqtt://%1@%2,%3/%4")
                            .arg(testbroker::kUser, m_broker->host(), second.host(), testbroker::kTopic);
    BrokerClient client(settingsFor(url, testbroker::kPassword, QStringLiteral("moving")));
    QSignalSpy up(&client, &BrokerClient::connected);
    QSignalSpy lost(&client, &BrokerClient::lost);
    QStringList lostLabels;
    connect(&client, &BrokerClient::lost, this, [&] { lostLabels << client.label(); });
    client.start();
    QVERIFY(up.wait(kWait));
    const QString first = m_broker->host() + u'/' + testbroker::kTopic;
    QCOMPARE(client.label(), first); // both are up: the first is used
    m_broker->stop();
    QVERIFY(lost.wait(kWait));
    QCOMPARE(lostLabels, QStringList{first});
    QTRY_COMPARE_WITH_TIMEOUT(up.count(), 2, kWait); // 1 s after the loss
    QCOMPARE(client.label(), second.host() + u'/' + testbroker::kTopic);
    QVERIFY(m_broker->start());
}

void TestBrokerClient::everyHostDownThenOneBack()
{
    Broker second;
    QVERIFY2(second.isValid(), second.log().constData());
    const QString url = QStringLiteral("mqtt://%1@%2,%3/%4")
                            .arg(testbroker::kUser, m_broker->host(), second.host(), testbroker::kTopic);
    BrokerClient client(settingsFor(url, testbroker::kPassword, QStringLiteral("stranded")));
    QSignalSpy up(&client, &BrokerClient::connected);
    QSignalSpy failed(&client, &BrokerClient::connectFailed);
    client.start();
    QVERIFY(up.wait(kWait));
    m_broker->stop();
    second.stop();
    // A round in which each host failed, and the client waits before the next.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(failed.begin(), failed.end(), [](const QList<QVariant>& f) { return f.at(2).toBool(); }),
        kWait);
    // The lost host's neighbour first, at once the lost one: the round ends with the second failure.
    QVERIFY(failed.count() >= 2);
    QCOMPARE(failed.at(0).at(0).value<Failure>(), Failure::Refused);
    QCOMPARE(failed.at(0).at(2).toBool(), false);
    QCOMPARE(failed.at(1).at(2).toBool(), true);
    QVERIFY(second.start());
    QTRY_COMPARE_WITH_TIMEOUT(up.count(), 2, 60000); // after the round's pause: 2 s, 4, ... by then
    QCOMPARE(client.label(), second.host() + u'/' + testbroker::kTopic);
    QVERIFY(m_broker->start());
}

QTEST_GUILESS_MAIN(TestBrokerClient)
#include "tst_brokerclient.moc"
