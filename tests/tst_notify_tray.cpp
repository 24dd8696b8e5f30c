// Desktop notifications as Windows shows them: the program's icon in the notification area while a call
// waits to be seen, a message from it for each call. Run on every platform; it is what the Windows build
// uses. The offscreen platform has no notification area: what a desktop offers is the test's to say.

#include "callalerts.h"
#include "traynotifier.h"

#include <QApplication>
#include <QEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <optional>

namespace {

// What a desktop offers, as the test says, counting how often the notifier asks.
struct Desktop {
    bool tray = true;
    bool messages = true;
    int asked = 0;

    TrayNotifier::Support support()
    {
        return {[this] {
                    ++asked;
                    return tray;
                },
                [this] {
                    ++asked;
                    return messages;
                }};
    }
};

// A window wired to the alerts as the caller-ID window is: its activation changes go to them.
class Window : public QWidget {
public:
    explicit Window(TrayNotifier::Support support)
        : alerts(new CallAlerts(this, new TrayNotifier(nullptr, std::move(support))))
    {
        resize(200, 100);
    }

    CallAlerts* alerts;

protected:
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::ActivationChange)
            alerts->activationChanged(isActiveWindow());
        QWidget::changeEvent(event);
    }
};

// A desktop that offers a notification area with messages, unless told otherwise.
struct Scene {
    explicit Scene(std::optional<TrayNotifier::Support> support = std::nullopt)
        : window(support.value_or(desktop.support()))
    {
        other.resize(200, 100);
        window.show();
    }
    bool awayFromWindow()
    {
        other.show();
        other.activateWindow();
        return QTest::qWaitForWindowActive(&other) && !window.isActiveWindow();
    }
    QSystemTrayIcon* tray() { return window.findChild<QSystemTrayIcon*>(QStringLiteral("trayIcon")); }

    Desktop desktop;
    Window window;
    QWidget other;
};

} // namespace

class TestNotifyTray : public QObject {
    Q_OBJECT

private slots:
    void hiddenUntilACall();
    void messageClickedActivatesTheWindow();
    void comingToTheWindowHidesTheIcon();
    void noIconWhileActive();
    void noTrayTheAlertAlone_data();
    void noTrayTheAlertAlone();
};

void TestNotifyTray::hiddenUntilACall()
{
    Scene scene;
    QVERIFY(scene.tray());
    QVERIFY(!scene.tray()->isVisible());
    QVERIFY(!scene.tray()->icon().isNull());
    QVERIFY(scene.awayFromWindow());
    QVERIFY(!scene.tray()->isVisible());
}

void TestNotifyTray::messageClickedActivatesTheWindow()
{
    Scene scene;
    QVERIFY(scene.awayFromWindow());
    scene.window.alerts->numbersAdded(1, QStringLiteral("0312345678"));
    QVERIFY(scene.tray()->isVisible());
    QVERIFY(scene.desktop.asked >= 2); // the notifier asked what the desktop offers
    QCOMPARE(scene.tray()->toolTip(), QStringLiteral("TELVORA: 着信"));
    scene.window.alerts->numbersAdded(1, QStringLiteral("P"));
    QCOMPARE(scene.tray()->toolTip(), QStringLiteral("TELVORA: 着信 2 件"));

    emit scene.tray()->messageClicked();
    QTRY_VERIFY_WITH_TIMEOUT(scene.window.isActiveWindow(), 30000);
    QVERIFY(!scene.tray()->isVisible());
}

void TestNotifyTray::comingToTheWindowHidesTheIcon()
{
    Scene scene;
    QVERIFY(scene.awayFromWindow());
    scene.window.alerts->numbersAdded(1, QStringLiteral("0312345678"));
    QVERIFY(scene.tray()->isVisible());
    scene.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&scene.window));
    QVERIFY(!scene.tray()->isVisible());

    // Away again, a new call shows the icon again, counting afresh.
    QVERIFY(scene.awayFromWindow());
    scene.window.alerts->numbersAdded(1, QStringLiteral("0698765432"));
    QVERIFY(scene.tray()->isVisible());
    QCOMPARE(scene.tray()->toolTip(), QStringLiteral("TELVORA: 着信"));
}

void TestNotifyTray::noIconWhileActive()
{
    Scene scene;
    QVERIFY(QTest::qWaitForWindowActive(&scene.window));
    scene.window.alerts->numbersAdded(1, QStringLiteral("0312345678"));
    QVERIFY(!scene.tray()->isVisible());
}

void TestNotifyTray::noTrayTheAlertAlone_data()
{
    QTest::addColumn<bool>("platform"); // the platform's own answers (offscreen: no notification area)
    QTest::addColumn<bool>("tray");
    QTest::addColumn<bool>("messages");
    QTest::newRow("offscreen") << true << false << false;
    QTest::newRow("no notification area") << false << false << true;
    QTest::newRow("no messages") << false << true << false;
}

void TestNotifyTray::noTrayTheAlertAlone()
{
    QFETCH(bool, platform);
    QFETCH(bool, tray);
    QFETCH(bool, messages);
    if (platform)
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    Desktop offered{tray, messages};
    Scene scene(platform ? TrayNotifier::Support::desktop() : offered.support());
    // Nothing to say about it: the task bar's alert is the sign of the call. (A tray icon shown offscreen
    // makes Qt warn.)
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    QVERIFY(scene.awayFromWindow());
    scene.window.alerts->numbersAdded(1, QStringLiteral("0312345678"));
    scene.window.alerts->numbersAdded(1, QStringLiteral("P"));
    if (!platform)
        QVERIFY(offered.asked >= 2); // the notifier asked at each call
    QVERIFY(!scene.tray()->isVisible());

    scene.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&scene.window));
    QVERIFY(!scene.tray()->isVisible());
}

QTEST_MAIN(TestNotifyTray)
#include "tst_notify_tray.moc"
