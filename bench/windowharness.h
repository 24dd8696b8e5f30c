#pragma once

// The real window, shown (offscreen), started on a real pseudo-terminal the way a user starts it: the slave's
// path typed into the port box, Start clicked. The harness watches what the areas hold and when they paint.

#include "benchcommon.h"
#include "blockcollector.h"
#include "cid.h"
#include "commcontrol.h"
#include "ptypair.h"
#include "textarea.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace bench {

// Remembers, for each paint of an area, how much text the area held when it painted.
class PaintWatch : public QObject {
public:
    PaintWatch(TextArea* area) : m_area(area) { area->viewport()->installEventFilter(this); }

    qsizetype paintedSize() const { return m_paintedSize; }
    qint64 paints() const { return m_paints; }
    // Time of the last paint's start.
    Clock::time_point lastPaint() const { return m_lastPaint; }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++m_paints;
            // What the document holds by now, as a size of the text.
            m_paintedSize = m_area->displayPending() ? m_paintedSize : m_area->text().size();
            m_lastPaint = Clock::now();
        }
        return false;
    }

private:
    TextArea* m_area;
    qsizetype m_paintedSize = -1;
    qint64 m_paints = 0;
    Clock::time_point m_lastPaint;
};

class WindowHarness {
public:
    // Starts the window on a pseudo-terminal of its own, or on the given port.
    explicit WindowHarness(const QString& port = QString())
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("bench: the window was never exposed");
        rx1 = window.findChild<TextArea*>(QStringLiteral("rx1"));
        phone = window.findChild<TextArea*>(QStringLiteral("phone"));
        tmp = window.findChild<TextArea*>(QStringLiteral("tmp"));
        auto* comport = window.findChild<QLineEdit*>(QStringLiteral("comport"));
        auto* cominit = window.findChild<QPushButton*>(QStringLiteral("cominit"));
        auto* comm = window.findChild<telvora::CommControl*>(QStringLiteral("MSComm1"));
        if (port.isEmpty() && !pty.isValid())
            qFatal("bench: no pseudo-terminal: %s", qPrintable(pty.errorString()));
        const QString path = port.isEmpty() ? pty.slavePath() : port;

        comport->setFocus();
        QTest::keyClick(comport, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(comport, path);
        QTest::mouseClick(cominit, Qt::LeftButton);
        if (!comm->portOpen())
            qFatal("bench: Start did not open %s: %s", qPrintable(path), qPrintable(comm->errorString()));

        rxWatch = new PaintWatch(rx1);
        phoneWatch = new PaintWatch(phone);
        expectedRx = rx1->text().size();
        expectedPhone = phone->text().size();

        // Wakes the event loop now and then, so that a wait for an event that never comes ends.
        m_heartbeat.start(50);
        QObject::connect(&m_heartbeat, &QTimer::timeout, [] {});
    }
    ~WindowHarness()
    {
        delete rxWatch;
        delete phoneWatch;
    }

    void stopHeartbeat() { m_heartbeat.stop(); }

    // Each append on screen at once (0), or the program's own pacing (the default).
    void setDisplayPacing(qint64 intervalMs = TextArea::displayIntervalMs, int burst = TextArea::displayBurst)
    {
        rx1->setDisplayPacing(intervalMs, burst);
        phone->setDisplayPacing(intervalMs, burst);
    }

    // What the window will show once it has taken these bytes in.
    void expect(QByteArrayView bytes)
    {
        for (const telvora::CallerBlock& block : m_mirror.feed(bytes).blocks) {
            expectedRx += block.text.size();
            expectedPhone += block.number.size() + 2;
            ++expectedBlocks;
        }
    }

    bool taken() const { return rx1->text().size() == expectedRx && phone->text().size() == expectedPhone; }
    // Taken in and painted in both areas.
    bool shown() const
    {
        return taken() && !rx1->displayPending() && !phone->displayPending() &&
               rxWatch->paintedSize() >= expectedRx && phoneWatch->paintedSize() >= expectedPhone;
    }

    // Runs the event loop until done() holds; false when it did not within the time.
    static bool pumpUntil(const std::function<bool()>& done, double timeoutSeconds = 30)
    {
        const Clock::time_point start = Clock::now();
        while (!done()) {
            if (secondsSince(start) > timeoutSeconds)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    PtyPair pty;
    CID window;
    TextArea* rx1 = nullptr;
    TextArea* phone = nullptr;
    TextArea* tmp = nullptr;
    PaintWatch* rxWatch = nullptr;
    PaintWatch* phoneWatch = nullptr;
    qsizetype expectedRx = 0;
    qsizetype expectedPhone = 0;
    qint64 expectedBlocks = 0;

private:
    telvora::BlockCollector m_mirror;
    QTimer m_heartbeat;
};

// Sets the platform up as the tests do, before the application exists, and quiets the warning every offscreen
// run prints ("This plugin does not support propagateSizeHints()").
inline void prepareOffscreen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_FONT_DPI"))
        qputenv("QT_FONT_DPI", "96");
    static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (type == QtWarningMsg && message.contains(QLatin1String("propagateSizeHints")))
            return;
        previous(type, context, message);
    });
}

} // namespace bench
