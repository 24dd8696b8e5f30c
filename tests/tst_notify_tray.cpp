// Desktop notifications as Windows shows them: the program's icon in the notification area while a call
// waits to be seen, a message from it for each call. Run on every platform; it is what the Windows build
// uses.

#include "callalerts.h"
#include "traynotifier.h"

#include <QApplication>
#include <QEvent>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

namespace {

// A window wired to the alerts as the caller-ID window is: its activation changes go to them.
class Window : public QWidget {
public:
    Window() : alerts(new CallAlerts(this, new TrayNotifier)) { resize(200, 100); }

    CallAlerts* alerts;

protected:
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::ActivationChange)
            alerts->activationChanged(isActiveWindow());
        QWidget::changeEvent(event);
    }
};

struct Scene {
    Scene()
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

QTEST_MAIN(TestNotifyTray)
#include "tst_notify_tray.moc"
