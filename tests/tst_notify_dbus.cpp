// Desktop notifications on Linux, as a notification service on the session bus receives them. The bus is a
// private one that this test starts itself; the service is a fake of the test's own, on a connection of its
// own, that records every call made to it.

#include "cid.h"
#include "dbusnotifier.h"
#include "logview.h"
#include "privatebus.h"
#include "showntext.h"
#include "testline.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QRegularExpression kFailureLine(QStringLiteral("^telvora: デスクトップ通知を出せません"));

using telvora::testing::PrivateBus;

// The image of an "image-data" hint, as it arrived.
struct Image {
    QString signature;
    int width = 0, height = 0, rowStride = 0, bitsPerSample = 0, channels = 0;
    bool hasAlpha = false;
    QByteArray data;
};

struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QString desktopEntry;
    Image image;
    int expireTimeout = -1;
    uint id = 0; // what the fake answered
};

} // namespace

// The notification service, as far as the program uses it; every call is recorded.
class FakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList capabilities;
    int capabilityQueries = 0;
    QList<NotifyCall> notified;
    QList<uint> closed;
    // The next Notify is recorded, and its reply held until failHeld().
    bool holdNotify = false;
    QDBusMessage held;

    // What the bus answers for a service that ended without replying.
    void failHeld(const QDBusConnection& bus)
    {
        QVERIFY(held.type() == QDBusMessage::MethodCallMessage);
        QVERIFY(bus.send(held.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
            QStringLiteral("Message recipient disconnected from message bus without replying"))));
        held = QDBusMessage();
    }

public slots:
    QStringList GetCapabilities()
    {
        ++capabilityQueries;
        return capabilities;
    }

    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        NotifyCall call{appName,
                        replacesId,
                        appIcon,
                        summary,
                        body,
                        actions,
                        hints.value(QStringLiteral("desktop-entry")).toString(),
                        {},
                        expireTimeout,
                        0};
        const QVariant image = hints.value(QStringLiteral("image-data"));
        if (image.canConvert<QDBusArgument>()) {
            const auto argument = image.value<QDBusArgument>();
            call.image.signature = argument.currentSignature();
            argument.beginStructure();
            argument >> call.image.width >> call.image.height >> call.image.rowStride >>
                call.image.hasAlpha >> call.image.bitsPerSample >> call.image.channels >> call.image.data;
            argument.endStructure();
        }
        call.id = replacesId != 0 ? replacesId : m_nextId++;
        notified << call;
        if (holdNotify) {
            holdNotify = false;
            setDelayedReply(true);
            held = message();
        }
        return call.id;
    }

    void CloseNotification(uint id) { closed << id; }

    // Not the service's: answered in turn, it tells the test that what was sent before it has arrived.
    void Ping() {}

signals:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    uint m_nextId = 7;
};

namespace {

// A window on a fresh pseudo-terminal, with another window to turn to.
struct Scene {
    explicit Scene(CID::Notifications notifications = CID::Notifications::Desktop) : window(notifications)
    {
        other.setWindowTitle(QStringLiteral("another program"));
        other.resize(200, 100);
        window.show();
        window.findChild<QLineEdit*>(QStringLiteral("comport"))->setText(pty.path());
        window.findChild<QPushButton*>(QStringLiteral("cominit"))->click();
    }
    bool awayFromWindow()
    {
        other.show();
        other.activateWindow();
        return QTest::qWaitForWindowActive(&other) && !window.isActiveWindow();
    }
    bool backAtWindow()
    {
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
    QString numbers() const { return window.findChild<LogView*>(QStringLiteral("phone"))->text(); }
    // Sends a call with this number and waits until its line is in the number area: then the window has
    // handled it.
    bool call(const QByteArray& number)
    {
        const qsizetype lines = numbers().count(u'\n');
        return pty.write("NMBR:" + number + ":DATE:12241035[FSKEND]") &&
               QTest::qWaitFor([&] { return numbers().count(u'\n') == lines + 1; }, 30000);
    }

    TestLine pty;
    CID window;
    QWidget other;
};

// Round trips on the connection the window uses, which delivers in order: to the fake, or where there is no
// service to the bus daemon itself. When the first is answered, everything the window sent before it has
// arrived; when the second is, also what the window sent on the replies that came back before the first
// one's. A request of the window's goes out on a reply at most twice in a row (capabilities, then the
// notification), hence three.
enum class Answering { Service, BusDaemon };
bool settle(Answering answering = Answering::Service)
{
    const QDBusMessage message =
        answering == Answering::Service
            ? QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Ping"))
            : QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                             QStringLiteral("/org/freedesktop/DBus"),
                                             QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    for (int i = 0; i < 3; ++i) {
        QDBusPendingCallWatcher ping(QDBusConnection::sessionBus().asyncCall(message));
        QSignalSpy finished(&ping, &QDBusPendingCallWatcher::finished);
        if (!finished.wait(30000) || ping.isError())
            return false;
    }
    return true;
}

} // namespace

class TestNotifyDbus : public QObject {
    Q_OBJECT

public:
    explicit TestNotifyDbus(QString address) : m_address(std::move(address)) {}

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void callsWhileAwayNotify_data();
    void callsWhileAwayNotify();
    void callWhileActiveNotifiesNothing();
    void overlongBlockNotifiesNothing();
    void defaultActionActivatesTheWindow();
    void comingToTheWindowClosesIt_data();
    void comingToTheWindowClosesIt();
    void dismissedThenAnotherCall();
    void bodyAsSent_data();
    void bodyAsSent();
    void closingTheWindowTakesItAway();
    void serviceRestarted();
    void serviceRestartedWithARequestOut_data();
    void serviceRestartedWithARequestOut();
    void serviceGoneWithARequestOut();
    void busGone();
    void turnedOff();
    void noServiceTheWindowGoesOn();
    void noBusNothingShown();

private:
    void serve(const QStringList& capabilities);

    QString m_address;
    QDBusConnection m_fakeBus{QString()};
    std::unique_ptr<FakeNotifications> m_fake;
};

void TestNotifyDbus::initTestCase()
{
    QVERIFY2(!m_address.isEmpty(), "dbus-daemon did not start");
    QCOMPARE(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), m_address);
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    m_fakeBus = QDBusConnection::connectToBus(m_address, QStringLiteral("fake-notifications"));
    QVERIFY(m_fakeBus.isConnected());
}

void TestNotifyDbus::init()
{
    m_fake = std::make_unique<FakeNotifications>();
    QVERIFY(m_fakeBus.registerObject(kPath, m_fake.get(),
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
}

void TestNotifyDbus::cleanup()
{
    m_fakeBus.unregisterService(kService);
    m_fakeBus.unregisterObject(kPath);
    m_fake.reset();
}

void TestNotifyDbus::serve(const QStringList& capabilities)
{
    m_fake->capabilities = capabilities;
    QVERIFY(m_fakeBus.registerService(kService));
}

void TestNotifyDbus::callsWhileAwayNotify_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::newRow("markup, actions") << QStringList{QStringLiteral("body"), QStringLiteral("body-markup"),
                                                    QStringLiteral("actions")};
    QTest::newRow("plain, actions") << QStringList{QStringLiteral("body"), QStringLiteral("actions")};
    QTest::newRow("plain, no actions") << QStringList{QStringLiteral("body")};
}

void TestNotifyDbus::callsWhileAwayNotify()
{
    QFETCH(QStringList, capabilities);
    serve(capabilities);
    Scene scene;
    QVERIFY(scene.awayFromWindow());

    QVERIFY(scene.call("0312345678"));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->notified.size(), 1, 30000);
    QVERIFY(settle());
    QCOMPARE(m_fake->notified.size(), 1); // one, and no more
    QCOMPARE(m_fake->capabilityQueries, 1);
    const NotifyCall first = m_fake->notified.first();
    QCOMPARE(first.appName, QStringLiteral("TELVORA"));
    QCOMPARE(first.replacesId, 0u);
    QCOMPARE(first.appIcon, QStringLiteral("telvora"));
    QCOMPARE(first.summary, QStringLiteral("着信"));
    QCOMPARE(first.body, QStringLiteral("0312345678"));
    QCOMPARE(first.expireTimeout, 0); // stays until the user comes to the window
    QCOMPARE(first.desktopEntry, QStringLiteral("io.github.telvora.telvora"));
    if (capabilities.contains(QStringLiteral("actions")))
        QCOMPARE(first.actions.value(0), QStringLiteral("default"));
    else
        QVERIFY(first.actions.isEmpty());
    // The icon's image, as raw RGBA rows.
    QCOMPARE(first.image.signature, QStringLiteral("(iiibiiay)"));
    QVERIFY(first.image.width >= 16 && first.image.height >= 16);
    QVERIFY(first.image.hasAlpha);
    QCOMPARE(first.image.bitsPerSample, 8);
    QCOMPARE(first.image.channels, 4);
    QVERIFY(first.image.rowStride >= 4 * first.image.width);
    QCOMPARE(first.image.data.size(), qsizetype(first.image.rowStride) * first.image.height);
    QVERIFY(first.image.data.count('\0') < first.image.data.size()); // not blank

    // The second replaces the first, and counts both.
    QVERIFY(scene.call("P"));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->notified.size(), 2, 30000);
    const NotifyCall second = m_fake->notified.at(1);
    QCOMPARE(second.replacesId, first.id);
    QCOMPARE(second.summary, QStringLiteral("着信 2 件"));
    QCOMPARE(second.body, QStringLiteral("P（非通知）"));
    QVERIFY(m_fake->closed.isEmpty());
}

void TestNotifyDbus::callWhileActiveNotifiesNothing()
{
    serve({QStringLiteral("body")});
    Scene scene;
    QVERIFY(QTest::qWaitForWindowActive(&scene.window));
    QVERIFY(scene.call("0312345678"));
    QVERIFY(settle()); // whatever the call made the window send has arrived by now
    QCOMPARE(m_fake->capabilityQueries, 0);
    QVERIFY(m_fake->notified.isEmpty());
}

void TestNotifyDbus::overlongBlockNotifiesNothing()
{
    // A block longer than the receive buffer is no call, though it begins as one and holds a number field
    // at its end: it gives no notification; the call after it gives the only one.
    serve({QStringLiteral("body"), QStringLiteral("actions")});
    Scene scene;
    QVERIFY(scene.awayFromWindow());
    const QByteArray block = "NMBR:0312345678:" + QByteArray(70000, 'Z') + ":TAIL:[FSKEND]";
    for (qsizetype at = 0; at < block.size(); at += 4096) { // in pieces the line takes without the window
        QVERIFY(scene.pty.write(QByteArrayView(block).sliced(at, qMin<qsizetype>(4096, block.size() - at))));
        QVERIFY(scene.pty.waitUntilTaken());
    }
    QVERIFY(scene.call("0422"));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->notified.size(), 1, 30000);
    QVERIFY(settle());
    QCOMPARE(m_fake->notified.size(), 1);
    QCOMPARE(m_fake->notified.first().body, QStringLiteral("0422"));
    QCOMPARE(scene.numbers(), QStringLiteral("電話番号のみ抽出して表示する\n0422\n"));
}

void TestNotifyDbus::defaultActionActivatesTheWindow()
{
    serve({QStringLiteral("body"), QStringLiteral("actions")});
    Scene scene;
    QVERIFY(scene.awayFromWindow());
    QVERIFY(scene.call("0312345678"));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->notified.size(), 1, 30000);
    QVERIFY(settle()); // the window knows the notification's id

    emit m_fake->ActionInvoked(m_fake->notified.first().id, QStringLiteral("default"));
    QTRY_VERIFY_WITH_TIMEOUT(scene.window.isActiveWindow(), 30000);
    // Come to the window, the user needs the notification no more.
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->closed, QList<uint>{m_fake->notified.first().id}, 30000);
}

void TestNotifyDbus::comingToTheWindowClosesIt_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::newRow("markup") << QStringList{QStringLiteral("body"), QStringLiteral("body-markup")};
    QTest::newRow("plain") << QStringList{QStringLiteral("body")};
}

void TestNotifyDbus::comingToTheWindowClosesIt()
{
    QFETCH(QStringList, capabilities);
    serve(capabilities);
    Scene scene;
    QVERIFY(scene.awayFromWindow());
    QVERIFY(scene.call("0312345678"));
    // The number is in the area as soon as it is read; the first notification is out once the service
    // has it. A second call before that would only change what the one notification says.
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->notified.size(), 1, 30000);
    QVERIFY(scene.call("0698765432"));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->notified.size(), 2, 30000);
    QVERIFY(settle());
    const uint id = m_fake->notified.last().id;

    QVERIFY(scene.backAtWindow());
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->closed, QList<uint>{id}, 30000);

    // Away again: the count starts afresh, in a notification of its own.
    QVERIFY(scene.awayFromWindow());
    QVERIFY(scene.call("0120000000"));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->notified.size(), 3, 30000);
    QCOMPARE(m_fake->notified.last().replacesId, 0u);
    QCOMPARE(m_fake->notified.last().summary, QStringLiteral("着信"));
    QCOMPARE(m_fake->notified.last().body, QStringLiteral("0120000000"));
}

void TestNotifyDbus::dismissedThenAnotherCall()
{
    serve({QStringLiteral("body")});
    Scene scene;
    QVERIFY(scene.awayFromWindow());
    QVERIFY(scene.call("0312345678"));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->notified.size(), 1, 30000);
    QVERIFY(settle());

    // The user closes it on the desktop; the next call shows in a new one, still counting both.
    emit m_fake->NotificationClosed(m_fake->notified.first().id, 2);
    QVERIFY(settle()); // the signal went out before the pings' replies
    QVERIFY(scene.call("0698765432"));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->notified.size(), 2, 30000);
    QCOMPARE(m_fake->notified.last().replacesId, 0u);
    QCOMPARE(m_fake->notified.last().summary, QStringLiteral("着信 2 件"));
    QVERIFY(m_fake->closed.isEmpty());
}

void TestNotifyDbus::bodyAsSent_data()
{
    QTest::addColumn<QByteArray>("number"); // as the receiver sends it
    QTest::addColumn<bool>("markup");       // the service reads markup
    QTest::addColumn<QString>("body");

    for (const bool markup : {true, false}) {
        const char* reads = markup ? "markup" : "plain";
        QTest::addRow("number, %s", reads)
            << QByteArray("0312345678") << markup << QStringLiteral("0312345678");
        QTest::addRow("tags, %s", reads)
            << QByteArray("<b>03</b>&amp;") << markup
            << (markup ? QStringLiteral("&lt;b&gt;03&lt;/b&gt;&amp;amp;") : QStringLiteral("<b>03</b>&amp;"));
        QTest::addRow("controls, %s", reads) << QByteArray("\x01\x1b"
                                                           "03\t4\x7f")
                                             << markup << QStringLiteral("␁␛03␉4␡");
        QTest::addRow("code, %s", reads) << QByteArray("P") << markup << QStringLiteral("P（非通知）");
        QTest::addRow("empty, %s", reads) << QByteArray() << markup << QString();
        QTest::addRow("line end, %s", reads) << QByteArray("03\r\n12") << markup << QStringLiteral("03↵12");
        QTest::addRow("1000 characters, %s", reads)
            << QByteArray(1000, '1') << markup << QString(199, u'1') + u'…';
        QTest::addRow("1000 characters of markup, %s", reads)
            << QByteArray(1000, '<') << markup
            << (markup ? QStringLiteral("&lt;").repeated(199) + u'…' : QString(199, u'<') + u'…');
        QTest::addRow("Japanese, %s", reads)
            << QByteArray("\x94\xf1\x92\xca\x92\x6d") << markup << QStringLiteral("非通知");
    }
}

void TestNotifyDbus::bodyAsSent()
{
    QFETCH(QByteArray, number);
    QFETCH(bool, markup);
    QFETCH(QString, body);
    serve(markup ? QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}
                 : QStringList{QStringLiteral("body")});
    Scene scene;
    QVERIFY(scene.awayFromWindow());
    QVERIFY(scene.call(number));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->notified.size(), 1, 30000);
    QCOMPARE(m_fake->notified.first().body, body);
}

void TestNotifyDbus::closingTheWindowTakesItAway()
{
    serve({QStringLiteral("body")});
    auto scene = std::make_unique<Scene>();
    QVERIFY(scene->awayFromWindow());
    QVERIFY(scene->call("0312345678"));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->notified.size(), 1, 30000);
    QVERIFY(settle()); // the window knows the notification's id
    scene.reset();
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->closed, QList<uint>{m_fake->notified.first().id}, 30000);
}

void TestNotifyDbus::serviceRestarted()
{
    serve({QStringLiteral("body")});
    Scene scene;
    QVERIFY(scene.awayFromWindow());
    QVERIFY(scene.call("0312345678"));
    // The number is in the area as soon as it is read; the first notification is out once the service
    // has it. A second call before that would only change what the one notification says.
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->notified.size(), 1, 30000);
    QVERIFY(scene.call("0698765432"));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->notified.size(), 2, 30000);
    QVERIFY(settle());

    // The daemon goes and comes back, knowing nothing of what the old one showed: the notification shows
    // again there, as a new one.
    QVERIFY(m_fakeBus.unregisterService(kService));
    QVERIFY(m_fakeBus.registerService(kService));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->notified.size(), 3, 30000);
    QCOMPARE(m_fake->notified.last().replacesId, 0u);
    QCOMPARE(m_fake->notified.last().summary, QStringLiteral("着信 2 件"));
    QCOMPARE(m_fake->notified.last().body, QStringLiteral("0698765432"));
    QVERIFY(settle());
    QCOMPARE(m_fake->notified.size(), 3);

    // Gone for good: nothing to show it on, one line on standard error, and the window goes on.
    QTest::ignoreMessage(QtWarningMsg, kFailureLine);
    QTest::failOnWarning(kFailureLine);
    QVERIFY(m_fakeBus.unregisterService(kService));
    QVERIFY(scene.call("P"));
    QVERIFY(settle(Answering::BusDaemon)); // the failure has come back by now
    QVERIFY(scene.call("C"));
    QVERIFY(settle(Answering::BusDaemon));
    QCOMPARE(m_fake->notified.size(), 3);
}

void TestNotifyDbus::serviceRestartedWithARequestOut_data()
{
    // How the failure of the request that was out and the news of the service's end reach the window.
    QTest::addColumn<QString>("order");
    QTest::newRow("failure, then the service ends and comes back") << QStringLiteral("failure first");
    QTest::newRow("the service ends, failure, then it comes back") << QStringLiteral("end first");
    QTest::newRow("the service ends and comes back, then the failure") << QStringLiteral("back first");
}

void TestNotifyDbus::serviceRestartedWithARequestOut()
{
    QFETCH(QString, order);
    serve({QStringLiteral("body")});
    Scene scene;
    QVERIFY(scene.awayFromWindow());
    m_fake->holdNotify = true;
    QVERIFY(scene.call("0312345678"));
    QTRY_VERIFY_WITH_TIMEOUT(m_fake->held.type() == QDBusMessage::MethodCallMessage, 30000);
    QCOMPARE(m_fake->capabilityQueries, 1);

    // The notification is not lost, and nothing is said of the failure.
    QTest::failOnWarning(kFailureLine);
    if (order == QStringLiteral("failure first")) {
        m_fake->failHeld(m_fakeBus);
        QVERIFY(m_fakeBus.unregisterService(kService));
        QVERIFY(m_fakeBus.registerService(kService));
    } else if (order == QStringLiteral("end first")) {
        QVERIFY(m_fakeBus.unregisterService(kService));
        QVERIFY(settle(Answering::BusDaemon)); // the window knows the service has ended
        m_fake->failHeld(m_fakeBus);
        QVERIFY(settle(Answering::BusDaemon)); // and has had the failure, with no service to go to
        QCOMPARE(m_fake->notified.size(), 1);
        QVERIFY(m_fakeBus.registerService(kService));
    } else {
        QVERIFY(m_fakeBus.unregisterService(kService));
        QVERIFY(m_fakeBus.registerService(kService));
        QVERIFY(settle(Answering::BusDaemon)); // the window knows of both
        m_fake->failHeld(m_fakeBus);
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->notified.size(), 2, 30000);
    QCOMPARE(m_fake->notified.last().replacesId, 0u);
    QCOMPARE(m_fake->notified.last().summary, QStringLiteral("着信"));
    QCOMPARE(m_fake->notified.last().body, QStringLiteral("0312345678"));
    QVERIFY(settle());
    QCOMPARE(m_fake->notified.size(), 2);   // once more, and no more
    QCOMPARE(m_fake->capabilityQueries, 2); // once for each service

    // The window knows the new notification: the next call replaces it, asking nothing again.
    QVERIFY(scene.call("0698765432"));
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->notified.size(), 3, 30000);
    QCOMPARE(m_fake->notified.last().replacesId, m_fake->notified.at(1).id);
    QCOMPARE(m_fake->capabilityQueries, 2);
}

void TestNotifyDbus::serviceGoneWithARequestOut()
{
    // The service ends with a request out, and none comes in its place: one line on standard error, once
    // the wait for the next service is over.
    serve({QStringLiteral("body")});
    FreedesktopNotifier notifier(nullptr, &QDBusConnection::sessionBus, std::chrono::milliseconds(200));
    m_fake->holdNotify = true;
    notifier.show({QStringLiteral("着信"), QStringLiteral("0312345678")});
    QTRY_VERIFY_WITH_TIMEOUT(m_fake->held.type() == QDBusMessage::MethodCallMessage, 30000);

    static int failures = 0;
    failures = 0;
    static QtMessageHandler previous = nullptr;
    previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (kFailureLine.match(text).hasMatch())
                ++failures;
            previous(type, context, text);
        });
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("^telvora: デスクトップ通知を出せません.*: Message "
                                                        "recipient disconnected from message bus without "
                                                        "replying$")));
    QVERIFY(m_fakeBus.unregisterService(kService));
    QVERIFY(settle(Answering::BusDaemon)); // the notifier knows the service has ended
    m_fake->failHeld(m_fakeBus);
    const bool said = QTest::qWaitFor([] { return failures == 1; }, 30000);
    qInstallMessageHandler(previous);
    QVERIFY(said);
    QCOMPARE(m_fake->notified.size(), 1);
}

void TestNotifyDbus::busGone()
{
    // A bus of its own, which ends while the notifier is connected to it: the line says why.
    auto bus = std::make_unique<PrivateBus>();
    QVERIFY(!bus->address().isEmpty());
    const QString address = bus->address();
    FakeNotifications fake;
    {
        QDBusConnection serving = QDBusConnection::connectToBus(address, QStringLiteral("gone-service"));
        QVERIFY(serving.registerObject(kPath, &fake, QDBusConnection::ExportAllSlots));
        QVERIFY(serving.registerService(kService));
    }
    FreedesktopNotifier notifier(
        nullptr, [address] { return QDBusConnection::connectToBus(address, QStringLiteral("gone-bus")); });
    notifier.show({QStringLiteral("着信"), QStringLiteral("0312345678")});
    QTRY_COMPARE_WITH_TIMEOUT(fake.notified.size(), 1, 30000);

    bus.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection(QStringLiteral("gone-bus")).isConnected(), 30000);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^telvora: デスクトップ通知を出せません.*: \\S")));
    QTest::failOnWarning(kFailureLine);
    notifier.show({QStringLiteral("着信 2 件"), QStringLiteral("0698765432")});
    notifier.show({QStringLiteral("着信 3 件"), QStringLiteral("P")});
    QDBusConnection::disconnectFromBus(QStringLiteral("gone-service"));
    QDBusConnection::disconnectFromBus(QStringLiteral("gone-bus"));
}

void TestNotifyDbus::turnedOff()
{
    serve({QStringLiteral("body")});
    Scene scene(CID::Notifications::Off);
    QVERIFY(scene.awayFromWindow());
    QVERIFY(scene.call("0312345678"));
    QVERIFY(settle()); // whatever the call made the window send has arrived by now
    QCOMPARE(m_fake->capabilityQueries, 0);
    QVERIFY(m_fake->notified.isEmpty());
}

void TestNotifyDbus::noServiceTheWindowGoesOn()
{
    // The bus is there, but no service on it: one line on standard error, at the first call only.
    QTest::ignoreMessage(QtWarningMsg, kFailureLine);
    QTest::failOnWarning(kFailureLine);
    Scene scene;
    QVERIFY(scene.awayFromWindow());
    QVERIFY(scene.call("0312345678"));
    QVERIFY(settle(Answering::BusDaemon)); // the failure has come back by now
    QVERIFY(scene.call("0698765432"));
    QVERIFY(scene.call("P"));
    QVERIFY(scene.numbers().endsWith(QStringLiteral("0312345678\n0698765432\nP\n")));
}

void TestNotifyDbus::noBusNothingShown()
{
    // A bus that cannot be reached: nothing shown, one line on standard error, at the first notification.
    FreedesktopNotifier notifier(nullptr, [] {
        return QDBusConnection::connectToBus(QStringLiteral("unix:path=no-such-bus"),
                                             QStringLiteral("no-bus"));
    });
    QTest::ignoreMessage(QtWarningMsg, kFailureLine);
    QTest::failOnWarning(kFailureLine);
    notifier.show({QStringLiteral("着信"), QStringLiteral("0312345678")});
    notifier.show({QStringLiteral("着信 2 件"), QStringLiteral("0698765432")});
    notifier.close();
}

int main(int argc, char* argv[])
{
    // Before anything touches the session bus: the window's first notification is the first use of it.
    PrivateBus bus;
    if (!bus.address().isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    QApplication app(argc, argv);
    TestNotifyDbus test(bus.address());
    return QTest::qExec(&test, argc, argv);
}

#include "tst_notify_dbus.moc"
