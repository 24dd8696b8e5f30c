// Calls shared through a broker, end to end: a real Mosquitto that the test starts, a sharing desk that
// reads a pseudo-terminal (a window in this process, or a telvora process that can be killed), and a
// listening desk, a window in this process that has the broker's URL as its port.

#include "brokerclient.h"
#include "cid.h"
#include "logview.h"
#include "sharedcall.h"
#include "testbroker.h"
#include "testline.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>

using testbroker::Broker;

namespace {

constexpr int kWait = 60000; // generous: a busy machine may be slow; every wait ends at its condition

template <typename T> T* control(QWidget& window, const char* name)
{
    return window.findChild<T*>(QString::fromLatin1(name));
}

QString numbersOf(CID& window)
{
    return control<LogView>(window, "phone")->text();
}
QString logOf(CID& window)
{
    return control<LogView>(window, "rx1")->text();
}

// Waits for condition without running this thread's events, so that what the broker client hands to the
// window stays queued meanwhile.
template <typename Condition> bool waitWithoutEvents(Condition condition)
{
    QDeadlineTimer deadline(kWait);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5); // a pause between looks, not a wait for anything to happen
    }
    return true;
}

// A client of the test's own on the broker, as another program there: connected, or none.
std::unique_ptr<BrokerClient> connectedClient(const QString& url, const QString& password, const QString& id)
{
    BrokerClient::Settings settings;
    settings.address = telvora::BrokerAddress::parse(url);
    settings.options.password = password;
    settings.clientId = id;
    auto client = std::make_unique<BrokerClient>(settings);
    QSignalSpy up(client.get(), &BrokerClient::connected);
    client->start();
    return up.wait(kWait) ? std::move(client) : nullptr;
}

const QString kPhoneStart = QStringLiteral("電話番号のみ抽出して表示する\n");

QByteArray block(int n)
{
    // Shift_JIS kana, so that byte-exact means something.
    return QByteArray("\r\n\x83\x65\x83\x58\x83\x67") + QByteArray::number(n) + ":0312" +
           QByteArray::number(100000 + n) + ":[FSKEND]";
}
QString numberLine(int n)
{
    return QStringLiteral("0312%1\n").arg(100000 + n);
}
QString numbers(int from, int to)
{
    QString text = kPhoneStart;
    for (int n = from; n <= to; ++n)
        text += numberLine(n);
    return text;
}

telvora::BrokerOptions optionsFor(const QString& password, const QString& desk, const QString& ca = QString())
{
    telvora::BrokerOptions options;
    options.password = password;
    options.caFile = ca;
    options.desk = desk;
    return options;
}

// A window that takes its calls from the broker.
struct ListeningDesk {
    ListeningDesk(const QString& url, const telvora::BrokerOptions& options)
    {
        window.setBrokerOptions(options);
        window.show();
        window.startWith(url);
    }
    bool waitOpen()
    {
        // Open, or refused with a message: one of them comes.
        if (!QTest::qWaitFor([this] { return listener() || (startError() && startError()->isVisible()); },
                             kWait))
            return false;
        return listener() != nullptr;
    }
    BrokerClient* listener() { return window.findChild<BrokerClient*>(QStringLiteral("listener")); }
    QMessageBox* startError() { return control<QMessageBox>(window, "startError"); }
    QMessageBox* notice(const char* name) { return control<QMessageBox>(window, name); }
    CID window;
};

// A window whose receiver is on a pseudo-terminal, sharing its calls.
struct SharingDesk {
    SharingDesk(const telvora::BrokerAddress& address, const telvora::BrokerOptions& options)
    {
        window.setBrokerOptions(options);
        window.shareTo(address);
        window.show();
        window.startWith(line.path());
    }
    BrokerClient* client() { return window.findChild<BrokerClient*>(QStringLiteral("share")); }
    TestLine line;
    CID window;
};

} // namespace

class TestSharing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void callsArriveInOrderAndByteExact();
    void brokerRestartLosesNoCall();
    void lateListenerSeesNoEarlierCall();
    void killedSharingDeskIsNoticed();
    void lostReceiverIsNoticed();
    void refusedPublishIsSaid();
    void refusedSubscription();
    void connectErrors_data();
    void connectErrors();
    void badPayloads_data();
    void badPayloads();
    void floodIsBounded();
    void mqtt311OnlyBroker();
    void sharingRefusesABrokerSource();
    void plainTextWarningOnce();
    void sharingDeskGoesOnToTheNextBroker();
    void listeningDeskSubscribesOnTheNextBroker();
    void deskStateToldAgainIsNoNews();

private:
    std::unique_ptr<Broker> m_broker;
};

void TestSharing::initTestCase()
{
    m_broker = std::make_unique<Broker>();
    QVERIFY2(m_broker->isValid(), m_broker->log().constData());
}

void TestSharing::init()
{
    // A test that failed with the broker stopped leaves it so; the next starts it again.
    QVERIFY(m_broker->start());
}

void TestSharing::callsArriveInOrderAndByteExact()
{
    ListeningDesk listener(m_broker->url(testbroker::kReader),
                           optionsFor(testbroker::kReaderPassword, QStringLiteral("back")));
    QVERIFY(listener.waitOpen());
    // What goes over the broker, as another program reads it.
    const auto readerClient = connectedClient(m_broker->url(testbroker::kReader), testbroker::kReaderPassword, QStringLiteral("raw-reader"));
    QVERIFY(readerClient);
    BrokerClient& reader = *readerClient;
    QSignalSpy granted(&reader, &BrokerClient::subscribed);
    reader.subscribe({testbroker::kTopic});
    QVERIFY(granted.wait(kWait));
    QSignalSpy arrived(&reader, &BrokerClient::messageArrived);

    SharingDesk sharer(telvora::BrokerAddress::parse(m_broker->url()),
                       optionsFor(testbroker::kPassword, QStringLiteral("reception")));
    QVERIFY(sharer.line.isValid());
    QByteArray stream;
    for (int n = 1; n <= 20; ++n)
        stream += block(n);
    // In pieces that cut blocks and characters: the sharing desk shares blocks, not reads.
    for (qsizetype at = 0; at < stream.size(); at += 37)
        QVERIFY(sharer.line.write(stream.mid(at, 37)));
    // A block that outgrew the buffer is no call, here or there: nothing of it, its tail included, is shared.
    // The window reads on this thread: each piece waits until the one before has been read.
    const QByteArray overlong = QByteArray(70000, 'x') + ":0399:[FSKEND]" + block(21);
    for (qsizetype at = 0; at < overlong.size(); at += 2048) {
        QVERIFY(sharer.line.write(overlong.mid(at, 2048)));
        QTRY_COMPARE_WITH_TIMEOUT(sharer.line.unreadBytes(), 0, kWait);
    }
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(listener.window), numbers(1, 21), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(sharer.window), numbers(1, 21), kWait);
    // The listening desk's log holds the blocks as the receiver sent them.
    QVERIFY(logOf(listener.window).endsWith(QString::fromUtf8("\nテスト21:0312100021:[FSKEND]")));

    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 21, kWait);
    for (int n = 1; n <= 21; ++n) {
        const telvora::SharedCallReading reading =
            telvora::readSharedCall(arrived.at(n - 1).at(1).toByteArray());
        QVERIFY(reading.call);
        QCOMPARE(reading.call->raw, block(n));
        QCOMPARE(reading.call->seq, n);
        QCOMPARE(reading.call->desk, QStringLiteral("reception"));
    }
}

void TestSharing::brokerRestartLosesNoCall()
{
    ListeningDesk listener(m_broker->url(testbroker::kReader),
                           optionsFor(testbroker::kReaderPassword, QStringLiteral("back")));
    QVERIFY(listener.waitOpen());
    SharingDesk sharer(telvora::BrokerAddress::parse(m_broker->url()),
                       optionsFor(testbroker::kPassword, QStringLiteral("reception")));
    for (int n = 1; n <= 5; ++n)
        QVERIFY(sharer.line.write(block(n)));
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(listener.window), numbers(1, 5), kWait);

    m_broker->stop();
    // The sharing desk says so, and goes on showing its own calls.
    QTRY_VERIFY_WITH_TIMEOUT(
        logOf(sharer.window).contains(QStringLiteral("との接続が切れました。この席の着信は")), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(listener.notice("brokerNotice") && listener.notice("brokerNotice")->isVisible(),
                             kWait);
    QVERIFY(
        listener.notice("brokerNotice")->text().contains(QStringLiteral("127.0.0.1/") + testbroker::kTopic));
    for (int n = 6; n <= 10; ++n)
        QVERIFY(sharer.line.write(block(n)));
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(sharer.window), numbers(1, 10), kWait);

    QVERIFY2(m_broker->start(), m_broker->log().right(2000).constData());
    for (int n = 11; n <= 12; ++n)
        QVERIFY(sharer.line.write(block(n)));
    // Every call once, in order: those held while the broker was down, then the new ones.
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(listener.window), numbers(1, 12), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!listener.notice("brokerNotice"), kWait);
    QVERIFY(logOf(sharer.window)
                .contains(QStringLiteral("に接続しました。待っていた着信は、すべてほかの席に届けます。")));
    // Own lines are no calls: no number came of them.
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(sharer.window), numbers(1, 12), kWait);

    // TELVORA_SHARING_SHOT=file.png keeps a picture of the two windows as they stand now, side by side.
    const QString shot = qEnvironmentVariable("TELVORA_SHARING_SHOT");
    if (!shot.isEmpty()) {
        // The areas take text in at most twenty times a second: the picture waits until both hold the last.
        for (CID* w : {&sharer.window, &listener.window})
            QTRY_VERIFY_WITH_TIMEOUT(
                control<LogView>(*w, "phone")->text().contains(QStringLiteral("0312100012")), kWait);
        const QPixmap left = sharer.window.grab();
        const QPixmap right = listener.window.grab();
        QPixmap both(left.width() + right.width() + 12, qMax(left.height(), right.height()));
        both.fill(Qt::white);
        QPainter painter(&both);
        painter.drawPixmap(0, 0, left);
        painter.drawPixmap(left.width() + 12, 0, right);
        painter.end();
        QVERIFY(both.save(shot));
    }
}

void TestSharing::lateListenerSeesNoEarlierCall()
{
    SharingDesk sharer(telvora::BrokerAddress::parse(m_broker->url()),
                       optionsFor(testbroker::kPassword, QStringLiteral("reception")));
    for (int n = 1; n <= 3; ++n)
        QVERIFY(sharer.line.write(block(n)));
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(sharer.window), numbers(1, 3), kWait);
    // Published and acknowledged before the listener comes: nothing of them is left anywhere.
    QTRY_VERIFY_WITH_TIMEOUT(sharer.client() && sharer.client()->state() == BrokerClient::State::Connected,
                             kWait);
    QSignalSpy acknowledged(sharer.client(), &BrokerClient::published);
    QVERIFY(sharer.line.write(block(4)));
    QVERIFY(acknowledged.wait(kWait));

    ListeningDesk listener(m_broker->url(testbroker::kReader),
                           optionsFor(testbroker::kReaderPassword, QStringLiteral("late")));
    QVERIFY(listener.waitOpen());
    QVERIFY(sharer.line.write(block(5)));
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(listener.window), kPhoneStart + numberLine(5), kWait);
}

void TestSharing::killedSharingDeskIsNoticed()
{
    ListeningDesk listener(m_broker->url(testbroker::kReader),
                           optionsFor(testbroker::kReaderPassword, QStringLiteral("back")));
    QVERIFY(listener.waitOpen());
    TestLine line;
    QProcess desk;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    desk.setProcessEnvironment(env);
    desk.start(QStringLiteral(TELVORA_BINARY),
               {QStringLiteral("--no-notify"), QStringLiteral("--share"), m_broker->url(),
                QStringLiteral("--password-file"), m_broker->passwordFile(), QStringLiteral("--desk"),
                QStringLiteral("front"), QStringLiteral("--port"), line.path()});
    QVERIFY(desk.waitForStarted(kWait));
    QVERIFY(line.write(block(1)));
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(listener.window), numbers(1, 1), kWait);
    desk.kill(); // no clean exit: the broker sends the desk's last will
    QVERIFY(desk.waitForFinished(kWait));
    QTRY_VERIFY_WITH_TIMEOUT(listener.notice("deskNotice") && listener.notice("deskNotice")->isVisible(),
                             kWait);
    QVERIFY2(listener.notice("deskNotice")->text().contains(QStringLiteral("「front」が止まりました")),
             qPrintable(listener.notice("deskNotice")->text()));
}

void TestSharing::lostReceiverIsNoticed()
{
    ListeningDesk listener(m_broker->url(testbroker::kReader),
                           optionsFor(testbroker::kReaderPassword, QStringLiteral("back")));
    QVERIFY(listener.waitOpen());
    SharingDesk sharer(telvora::BrokerAddress::parse(m_broker->url()),
                       optionsFor(testbroker::kPassword, QStringLiteral("front")));
    QVERIFY(sharer.line.write(block(1)));
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(listener.window), numbers(1, 1), kWait);
    sharer.line.closeMaster(); // the receiver unplugged
    QTRY_VERIFY_WITH_TIMEOUT(listener.notice("deskNotice") && listener.notice("deskNotice")->isVisible(),
                             kWait);
    QVERIFY2(listener.notice("deskNotice")
                 ->text()
                 .contains(QStringLiteral("「front」で、受信機との接続が切れました")),
             qPrintable(listener.notice("deskNotice")->text()));
}

void TestSharing::refusedPublishIsSaid()
{
    // A user who may only read the topic: an MQTT 5 broker acknowledges each call with a refusal.
    SharingDesk sharer(telvora::BrokerAddress::parse(m_broker->url(testbroker::kReader)),
                       optionsFor(testbroker::kReaderPassword, QStringLiteral("front")));
    QTRY_VERIFY_WITH_TIMEOUT(sharer.client() && sharer.client()->state() == BrokerClient::State::Connected,
                             kWait);
    QVERIFY(sharer.line.write(block(1)));
    QTRY_VERIFY_WITH_TIMEOUT(
        logOf(sharer.window)
            .contains(QStringLiteral(
                "が着信の配信を断りました（このユーザーにはトピックに書き込む許可がありません）")),
        kWait);
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(sharer.window), numbers(1, 1),
                              kWait); // this desk shows it all the same
}

void TestSharing::refusedSubscription()
{
    testbroker::RefusingSubscriptions broker;
    QVERIFY(broker.isValid());
    ListeningDesk listener(QStringLiteral("mqtt://127.0.0.1:%1/office/calls").arg(broker.port()),
                           optionsFor(QString(), QStringLiteral("back")));
    QVERIFY(!listener.waitOpen());
    QCOMPARE(broker.refused(), 1);
    QVERIFY2(listener.startError()->text().contains(QStringLiteral(
                 "ブローカー 127.0.0.1/office/calls で、トピック office/calls を読む許可がありません")),
             qPrintable(listener.startError()->text()));
}

void TestSharing::connectErrors_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("privateCa");
    QTest::addColumn<QString>("message");
    Broker& b = *m_broker;
    const QString topic = testbroker::kTopic;
    QTest::newRow("host unknown")
        << QStringLiteral("mqtt://no-such-host.invalid/%1").arg(topic) << QString() << false
        << QStringLiteral("ブローカー no-such-host.invalid/%1 のホスト名が見つかりません").arg(topic);
    const quint16 closed = testbroker::freePort();
    QTest::newRow("nothing listens")
        << QStringLiteral("mqtt://127.0.0.1:%1/%2").arg(closed).arg(topic) << QString() << false
        << QStringLiteral("ブローカー 127.0.0.1/%1 に接続できません（接続を拒否されました）").arg(topic);
    QTest::newRow("wrong password")
        << b.url(testbroker::kReader) << QStringLiteral("wrong") << false
        << QStringLiteral("ブローカー 127.0.0.1/%1 に接続を断られました").arg(topic);
    QTest::newRow("certificate not trusted")
        << QStringLiteral("mqtts://localhost:%1/%2").arg(b.tlsPort()).arg(topic) << QString() << false
        << QStringLiteral("ブローカー localhost/%1 の証明書を信頼できません").arg(topic);
    QTest::newRow("certificate for another host")
        << QStringLiteral("mqtts://127.0.0.1:%1/%2").arg(b.tlsPort()).arg(topic) << QString() << true
        << QStringLiteral("ブローカー 127.0.0.1/%1 の証明書は別のホスト名のものです").arg(topic);
    QTest::newRow("every host down: each one's reason, in turn")
        << QStringLiteral("mqtt://127.0.0.1:%1,no-such-host.invalid/%2").arg(closed).arg(topic) << QString()
        << false
        << QStringLiteral("ポート番号が正しいかを確かめてください。\n"
                          "ブローカー no-such-host.invalid/%1 のホスト名が見つかりません")
               .arg(topic);
    QTest::newRow("an empty host between commas")
        << QStringLiteral("mqtt://%1,,127.0.0.1/%2").arg(b.host(), topic) << QString() << false
        << QStringLiteral("2 番目のホストにホスト名がありません");
    QTest::newRow("the second host's port")
        << QStringLiteral("mqtt://%1,127.0.0.1:99999/%2").arg(b.host(), topic) << QString() << false
        << QStringLiteral("2 番目のホスト「127.0.0.1:99999」のポート番号は 1 から 65535 までの数です");
    // Mosquitto 2.0 grants every subscription and leaves out what the ACL does not let a user read: a
    // refused subscription (SUBACK 128 and up) comes from a broker of the test's own (refusedSubscription).
    QTest::newRow("no topic") << QStringLiteral("mqtt://127.0.0.1:%1").arg(b.port()) << QString() << false
                              << QStringLiteral("ホスト名のあとに /トピック がありません");
}

void TestSharing::connectErrors()
{
    QFETCH(QString, url);
    QFETCH(QString, password);
    QFETCH(bool, privateCa);
    QFETCH(QString, message);
    ListeningDesk listener(
        url, optionsFor(password, QStringLiteral("back"), privateCa ? m_broker->caFile() : QString()));
    QVERIFY(!listener.waitOpen());
    QVERIFY2(listener.startError()->text().contains(message), qPrintable(listener.startError()->text()));
}

void TestSharing::badPayloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    const QByteArray good =
        telvora::encodeSharedCall({block(1), QString(), QString(), QDateTime::currentDateTime(),
                                   QStringLiteral("x"), QStringLiteral("r"), 1});
    QTest::newRow("over 1 MiB") << QByteArray(telvora::kMaxSharedPayload + 1, ' ');
    QTest::newRow("not JSON") << QByteArray("<b>0312345678</b>");
    QTest::newRow("no raw") << QByteArray(R"({"number":"0312345678"})");
    QTest::newRow("raw not base64") << QByteArray(good).replace("\"raw\":\"", "\"raw\":\"*");
    QTest::newRow("raw of two blocks")
        << QByteArray(good).replace(block(1).toBase64(), (block(1) + block(2)).toBase64());
    QTest::newRow("seq as text") << QByteArray(good).replace("\"seq\":1", "\"seq\":\"1\"");
}

void TestSharing::badPayloads()
{
    QFETCH(QByteArray, payload);
    ListeningDesk listener(m_broker->url(testbroker::kReader),
                           optionsFor(testbroker::kReaderPassword, QStringLiteral("back")));
    QVERIFY(listener.waitOpen());
    const auto writerClient = connectedClient(m_broker->url(), testbroker::kPassword, QStringLiteral("mischief"));
    QVERIFY(writerClient);
    BrokerClient& writer = *writerClient;
    QSignalSpy acknowledged(&writer, &BrokerClient::published);
    QVERIFY(writer.publish(testbroker::kTopic, payload, false) > 0);
    // A sound call after it: once it shows, the bad one has been dealt with.
    const QByteArray sound =
        telvora::encodeSharedCall({block(7), QString(), QString(), QDateTime::currentDateTime(),
                                   QStringLiteral("x"), QStringLiteral("r"), 7});
    QVERIFY(writer.publish(testbroker::kTopic, sound, false) > 0);
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(listener.window), numbers(7, 7), kWait);
    const QString line =
        QStringLiteral("\n【トピック %1 のメッセージを読めませんでした。】\n").arg(testbroker::kTopic);
    QCOMPARE(logOf(listener.window).count(line), 1);
    QVERIFY(!logOf(listener.window).contains(QStringLiteral("<b>")));
}

void TestSharing::floodIsBounded()
{
    ListeningDesk listener(m_broker->url(testbroker::kReader),
                           optionsFor(testbroker::kReaderPassword, QStringLiteral("back")));
    QVERIFY(listener.waitOpen());
    BrokerClient* client = listener.listener();
    const auto writerClient = connectedClient(m_broker->url(), testbroker::kPassword, QStringLiteral("flood"));
    QVERIFY(writerClient);
    BrokerClient& writer = *writerClient;
    const auto call = [](int n) {
        return telvora::encodeSharedCall({block(n), QString(), QString(), QDateTime::currentDateTime(),
                                          QStringLiteral("flood"), QStringLiteral("r"), n});
    };
    // A first call, shown: whatever the broker kept for the subscription came before it and is taken too.
    QVERIFY(writer.publish(testbroker::kTopic, call(1), false) > 0);
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(listener.window), numbers(1, 1), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(client->backlog().messages, 0, kWait);

    // The flood, while the window takes nothing: the first 1 000 wait, the rest are dropped.
    constexpr int kFlood = 1200;
    const qsizetype bound = telvora::WaitingMessages::kMaxMessages;
    for (int n = 2; n <= kFlood + 1; ++n)
        QVERIFY(writer.publish(testbroker::kTopic, call(n), false) > 0);
    QVERIFY2(waitWithoutEvents([&] {
                 const BrokerClient::Backlog backlog = client->backlog();
                 return backlog.messages + backlog.dropped == kFlood;
             }),
             qPrintable(QStringLiteral("%1 waiting, %2 dropped")
                            .arg(client->backlog().messages)
                            .arg(client->backlog().dropped)));
    QCOMPARE(client->backlog().messages, bound);
    QCOMPARE(client->backlog().dropped, kFlood - bound);
    QVERIFY(client->backlog().bytes >= bound * call(2).size());
    QCOMPARE(numbersOf(listener.window), numbers(1, 1)); // the window really took none meanwhile

    // The window shows those that waited, in order, then says once how many it lost.
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(listener.window), numbers(1, int(bound) + 1), kWait);
    const QString line =
        QStringLiteral("\n【トピック %1 にメッセージが一度に届きすぎたため、%2 件を受け取れませんでした。"
                       "ブローカーの ACL で、このトピックに書ける利用者を確かめてください。】\n")
            .arg(testbroker::kTopic)
            .arg(kFlood - bound);
    QTRY_COMPARE_WITH_TIMEOUT(logOf(listener.window).count(line), 1, kWait);
    QCOMPARE(client->backlog().messages, 0);
    QCOMPARE(client->backlog().dropped, 0);

    // The flood is over: the next call is shown, and nothing more is said.
    QVERIFY(writer.publish(testbroker::kTopic, call(kFlood + 2), false) > 0);
    QTRY_VERIFY_WITH_TIMEOUT(numbersOf(listener.window).endsWith(numberLine(kFlood + 2)), kWait);
    QCOMPARE(numbersOf(listener.window), numbers(1, int(bound) + 1) + numberLine(kFlood + 2));
    QCOMPARE(logOf(listener.window).count(QStringLiteral("件を受け取れませんでした")), 1);
}

void TestSharing::mqtt311OnlyBroker()
{
    testbroker::Mqtt311Only only311(m_broker->port());
    QVERIFY(only311.isValid());
    const QString url = QStringLiteral("mqtt://%1@127.0.0.1:%2/%3");
    ListeningDesk listener(url.arg(testbroker::kReader).arg(only311.port()).arg(testbroker::kTopic),
                           optionsFor(testbroker::kReaderPassword, QStringLiteral("back")));
    QVERIFY(listener.waitOpen());
    SharingDesk sharer(
        telvora::BrokerAddress::parse(url.arg(testbroker::kUser).arg(only311.port()).arg(testbroker::kTopic)),
        optionsFor(testbroker::kPassword, QStringLiteral("reception")));
    for (int n = 1; n <= 3; ++n)
        QVERIFY(sharer.line.write(block(n)));
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(listener.window), numbers(1, 3), kWait);
    QCOMPARE(only311.refusedVersion5(), 2); // each desk asked for 5 first
    QCOMPARE(sharer.client()->protocol(), BrokerClient::Protocol::V311);
}

void TestSharing::sharingRefusesABrokerSource()
{
    SharingDesk sharer(telvora::BrokerAddress::parse(m_broker->url()),
                       optionsFor(testbroker::kPassword, QStringLiteral("reception")));
    sharer.window.startWith(m_broker->url());
    QMessageBox* error = control<QMessageBox>(sharer.window, "startError");
    QVERIFY(error && error->isVisible());
    QVERIFY(error->text().contains(QStringLiteral("--share を使っている間は")));
    QVERIFY(!sharer.window.findChild<BrokerClient*>(QStringLiteral("candidate")));
}

void TestSharing::plainTextWarningOnce()
{
    // mqtt:// to another host: the warning comes with the first attempt, however many follow. A broker on
    // this computer gets none (the other tests' desks are all on loopback).
    const QString url = QStringLiteral("mqtt://no-such-host.invalid/%1").arg(testbroker::kTopic);
    ListeningDesk listener(m_broker->url(testbroker::kReader),
                           optionsFor(testbroker::kReaderPassword, QStringLiteral("back")));
    QVERIFY(listener.waitOpen());
    const QString warning = QStringLiteral("【注意: 電話番号は個人情報です。");
    QVERIFY(!logOf(listener.window).contains(warning));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        listener.window.startWith(url);
        // Each attempt ends in its own refusal, after which no candidate is left.
        QTRY_VERIFY_WITH_TIMEOUT(!listener.window.findChild<BrokerClient*>(QStringLiteral("candidate")), kWait);
        QVERIFY(listener.startError() && listener.startError()->isVisible());
        QVERIFY(listener.startError()->text().contains(QStringLiteral("のホスト名が見つかりません")));
        listener.startError()->close();
        QTRY_VERIFY_WITH_TIMEOUT(!listener.startError(), kWait); // deleted on close
    }
    QCOMPARE(logOf(listener.window).count(warning), 1);
    QVERIFY(logOf(listener.window).contains(QStringLiteral("no-such-host.invalid/%1").arg(testbroker::kTopic)));
    QVERIFY(listener.listener()); // the old source stayed
}

void TestSharing::sharingDeskGoesOnToTheNextBroker()
{
    Broker second;
    QVERIFY2(second.isValid(), second.log().constData());
    const QString firstLabel = m_broker->host() + u'/' + testbroker::kTopic;
    const QString secondLabel = second.host() + u'/' + testbroker::kTopic;
    ListeningDesk listener(second.url(testbroker::kReader),
                           optionsFor(testbroker::kReaderPassword, QStringLiteral("back")));
    QVERIFY(listener.waitOpen());
    QSignalSpy states(listener.listener(), &BrokerClient::messageArrived);
    SharingDesk sharer(telvora::BrokerAddress::parse(
                           QStringLiteral("mqtt://%1@%2,%3/%4")
                               .arg(testbroker::kUser, m_broker->host(), second.host(), testbroker::kTopic)),
                       optionsFor(testbroker::kPassword, QStringLiteral("reception")));
    // Every acknowledgement from the connection on: the desk's state, retained and again, then the call.
    QSignalSpy acknowledged(sharer.client(), &BrokerClient::published);
    QTRY_VERIFY_WITH_TIMEOUT(sharer.client()->state() == BrokerClient::State::Connected, kWait);
    QCOMPARE(sharer.client()->label(), firstLabel); // both are up: the first
    // A call the first broker took: it is not sent again to the second.
    QVERIFY(sharer.line.write(block(1)));
    QTRY_COMPARE_WITH_TIMEOUT(acknowledged.count(), 3, kWait);

    // The first broker's machine freezes: calls 2 and 3 are published to it and never acknowledged; then it
    // goes away, and they go to the second with the queue.
    QSignalSpy lost(sharer.client(), &BrokerClient::lost);
    QSignalSpy up(sharer.client(), &BrokerClient::connected);
    m_broker->pause();
    acknowledged.clear();
    QVERIFY(sharer.line.write(block(2) + block(3)));
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(sharer.window), numbers(1, 3), kWait);
    QCOMPARE(sharer.client()->state(), BrokerClient::State::Connected); // so they were published to the first
    m_broker->kill();
    QVERIFY(lost.wait(kWait));
    QVERIFY(up.count() > 0 || up.wait(kWait));
    QCOMPARE(sharer.client()->label(), secondLabel);
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(listener.window), numbers(2, 3), kWait);
    // At the connection to the second the desk told its state again, not retained: a listener there knows
    // it whatever the broker does with retained messages.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(states.begin(), states.end(),
                                         [](const QList<QVariant>& message) {
                                             const auto read =
                                                 telvora::readDeskState(message.at(1).toByteArray());
                                             return message.at(0).toString().endsWith(u"/desk/reception") &&
                                                    !message.at(3).toBool() && read && read->again;
                                         }),
                             kWait);
    const QString log = logOf(sharer.window);
    QVERIFY2(log.contains(QStringLiteral("【ブローカー %1 との接続が切れました。").arg(firstLabel)),
             qPrintable(log));
    QVERIFY2(
        log.contains(
            QStringLiteral("【ブローカー %1 に接続しました。待っていた着信は、すべてほかの席に届けます。】")
                .arg(secondLabel)),
        qPrintable(log));

    // The first is back: it changes nothing while the second's connection stands.
    QVERIFY(m_broker->start());
    QVERIFY(sharer.line.write(block(4)));
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(listener.window), numbers(2, 4), kWait);
    QCOMPARE(up.count(), 1);
    QCOMPARE(sharer.client()->label(), secondLabel);
}

void TestSharing::listeningDeskSubscribesOnTheNextBroker()
{
    Broker second;
    QVERIFY2(second.isValid(), second.log().constData());
    const QString firstLabel = m_broker->host() + u'/' + testbroker::kTopic;
    ListeningDesk listener(QStringLiteral("mqtt://%1@%2,%3/%4")
                               .arg(testbroker::kReader, m_broker->host(), second.host(), testbroker::kTopic),
                           optionsFor(testbroker::kReaderPassword, QStringLiteral("back")));
    QVERIFY(listener.waitOpen());
    BrokerClient* client = listener.listener();
    QCOMPARE(client->label(), firstLabel);
    SharingDesk sharer(telvora::BrokerAddress::parse(second.url()),
                       optionsFor(testbroker::kPassword, QStringLiteral("reception")));
    QSignalSpy up(client, &BrokerClient::connected);
    QSignalSpy granted(client, &BrokerClient::subscribed);
    // The notice as the loss put it up: it stays only until the second answers.
    QStringList noticeAtLoss;
    connect(client, &BrokerClient::lost, this, [&] {
        QMessageBox* notice = listener.notice("brokerNotice");
        noticeAtLoss << (notice && notice->isVisible() ? notice->text() : QString());
    });
    m_broker->stop();
    QTRY_COMPARE_WITH_TIMEOUT(noticeAtLoss.size(), 1, kWait);
    QVERIFY2(noticeAtLoss.first().contains(firstLabel), qPrintable(noticeAtLoss.first()));
    // Its session stayed with the first: on the second it subscribes again, and the notice goes.
    QVERIFY(up.wait(kWait));
    QCOMPARE(up.first().at(0).toBool(), false);
    QCOMPARE(client->label(), second.host() + u'/' + testbroker::kTopic);
    QVERIFY(granted.count() > 0 || granted.wait(kWait));
    QTRY_VERIFY_WITH_TIMEOUT(!listener.notice("brokerNotice"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(sharer.client() && sharer.client()->state() == BrokerClient::State::Connected,
                             kWait);
    QVERIFY(sharer.line.write(block(1)));
    QTRY_COMPARE_WITH_TIMEOUT(numbersOf(listener.window), numbers(1, 1), kWait);
}

void TestSharing::deskStateToldAgainIsNoNews()
{
    ListeningDesk listener(m_broker->url(testbroker::kReader),
                           optionsFor(testbroker::kReaderPassword, QStringLiteral("back")));
    QVERIFY(listener.waitOpen());
    QSignalSpy arrived(listener.listener(), &BrokerClient::messageArrived);
    const QString deskTopic = testbroker::kTopic + QStringLiteral("/desk/front");
    // Told again, not retained, as the desk's state stands: how often the listener has heard it so.
    const auto toldAgain = [&](const telvora::DeskState& state) {
        return std::count_if(arrived.begin(), arrived.end(), [&](const QList<QVariant>& message) {
            const auto read = telvora::readDeskState(message.at(1).toByteArray());
            return message.at(0).toString() == deskTopic && !message.at(3).toBool() && read && read->again &&
                   read->state == state;
        });
    };
    SharingDesk sharer(telvora::BrokerAddress::parse(m_broker->url()),
                       optionsFor(testbroker::kPassword, QStringLiteral("front")));
    // At the connection: retained (as it changed), and again, not retained.
    QTRY_COMPARE_WITH_TIMEOUT(toldAgain({true, true}), 1, kWait);

    // What the broker keeps for a newcomer is the state as it changed: the one told again is not retained.
    const auto newcomerClient = connectedClient(m_broker->url(testbroker::kReader), testbroker::kReaderPassword, QStringLiteral("newcomer"));
    QVERIFY(newcomerClient);
    BrokerClient& newcomer = *newcomerClient;
    QSignalSpy kept(&newcomer, &BrokerClient::messageArrived);
    newcomer.subscribe({deskTopic});
    QVERIFY(kept.wait(kWait));
    QCOMPARE(kept.first().at(3).toBool(), true);
    const auto retained = telvora::readDeskState(kept.first().at(1).toByteArray());
    QVERIFY(retained && !retained->again);
    QCOMPARE(retained->state, (telvora::DeskState{true, true}));

    // The receiver unplugged: a notice, which the user closes.
    sharer.line.closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(listener.notice("deskNotice") && listener.notice("deskNotice")->isVisible(),
                             kWait);
    listener.notice("deskNotice")->close();
    QTRY_VERIFY_WITH_TIMEOUT(!listener.notice("deskNotice"), kWait); // deleted on close

    // Each minute the sharing desk tells its state again, as this writer does now for it: the listener takes
    // it as the state it knew, with no notice and no call. (A broker restart would not show this: Mosquitto
    // sends the desk's last will as it stops, and the desk is news when it is back.)
    const auto writerClient = connectedClient(m_broker->url(), testbroker::kPassword, QStringLiteral("minute"));
    QVERIFY(writerClient);
    BrokerClient& writer = *writerClient;
    QVERIFY(writer.publish(deskTopic, telvora::encodeDeskState({true, false}, true), false) > 0);
    QTRY_COMPARE_WITH_TIMEOUT(toldAgain({true, false}), 1, kWait);
    QVERIFY(!listener.notice("deskNotice")); // the message was handled before the spy saw it
    QCOMPARE(numbersOf(listener.window), kPhoneStart);
    // A change the listener missed, told again (here, made up: the desk stopped): news.
    QVERIFY(writer.publish(deskTopic, telvora::encodeDeskState({false, false}, true), false) > 0);
    QTRY_VERIFY_WITH_TIMEOUT(listener.notice("deskNotice") && listener.notice("deskNotice")->isVisible(),
                             kWait);
    QVERIFY2(listener.notice("deskNotice")->text().contains(QStringLiteral("「front」が止まりました")),
             qPrintable(listener.notice("deskNotice")->text()));
}

QTEST_MAIN(TestSharing)
#include "tst_sharing.moc"
