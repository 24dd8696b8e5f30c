#pragma once

// The real window, shown (offscreen), started on a real pseudo-terminal the way a user starts it: the slave's
// path typed into the port box, Start clicked. The harness watches what the areas hold and when they paint.

#include "benchcommon.h"
#include "blockcollector.h"
#include "cid.h"
#include "commcontrol.h"
#include "logview.h"
#include "ptypair.h"
#include "showntext.h"

#include <QAbstractEventDispatcher>
#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <functional>

namespace bench {

// Follows an area: how many characters it has taken in (every one it was given, each line end one, counting
// those of the oldest lines that have left since), how many it will have once it has taken in what the
// harness expects it to be given, and how many it had when it last painted.
class AreaWatch : public QObject {
public:
    explicit AreaWatch(LogView* area)
    {
        connect(area, &LogView::linesAdded, this, [this](qsizetype added) { m_taken += added; });
        area->viewport()->installEventFilter(this);
    }

    // As the area counts: "\r\n" is one line end, a "\r" at the end counts once what follows shows it.
    void expect(const QString& text)
    {
        for (const QChar c : text) {
            if (m_heldCr) {
                m_heldCr = false;
                ++m_expected;
                if (c == u'\n')
                    continue;
            }
            if (c == u'\r')
                m_heldCr = true;
            else
                ++m_expected;
        }
    }
    qint64 expected() const { return m_expected; }
    qint64 taken() const { return m_taken; }
    qint64 painted() const { return m_painted; }
    qint64 paints() const { return m_paints; }
    // Time of the last paint's start.
    Clock::time_point lastPaint() const { return m_lastPaint; }
    bool shown() const { return m_taken >= m_expected && m_painted >= m_expected; }
    // Called at each paint, after it is noted.
    std::function<void()> onPaint;

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++m_paints;
            m_painted = m_taken;
            m_lastPaint = Clock::now();
            if (onPaint)
                onPaint();
        }
        return false;
    }

private:
    bool m_heldCr = false;
    qint64 m_expected = 0;
    qint64 m_taken = 0;
    qint64 m_painted = 0;
    qint64 m_paints = 0;
    Clock::time_point m_lastPaint;
};

class WindowHarness {
public:
    // Starts the window on a pseudo-terminal of its own, or on the given port. Without desktop notifications
    // unless asked, as with --no-notify: what is measured is the window, and each child would otherwise look
    // for a session bus, or start one under Xvfb.
    explicit WindowHarness(const QString& port = QString(),
                           CID::Notifications notifications = CID::Notifications::Off)
        : window(notifications)
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("bench: the window was never exposed");
        rx1 = window.findChild<LogView*>(QStringLiteral("rx1"));
        phone = window.findChild<LogView*>(QStringLiteral("phone"));
        tmp = window.findChild<LogView*>(QStringLiteral("tmp"));
        auto* comport = window.findChild<QLineEdit*>(QStringLiteral("comport"));
        auto* cominit = window.findChild<QPushButton*>(QStringLiteral("cominit"));
        comm = window.findChild<telvora::CommControl*>(QStringLiteral("MSComm1"));
        if (port.isEmpty() && !pty.isValid())
            qFatal("bench: no pseudo-terminal: %s", qPrintable(pty.errorString()));
        const QString path = port.isEmpty() ? pty.slavePath() : port;

        comport->setFocus();
        QTest::keyClick(comport, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(comport, path);
        QTest::mouseClick(cominit, Qt::LeftButton);
        if (!comm->portOpen())
            qFatal("bench: Start did not open %s: %s", qPrintable(path), qPrintable(comm->errorString()));

        rxWatch = new AreaWatch(rx1);
        phoneWatch = new AreaWatch(phone);
        QObject::connect(comm, &telvora::CommControl::OnComm, [this] { ++reads; });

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

    // What the window will show once it has taken these bytes in.
    void expect(QByteArrayView bytes)
    {
        for (const telvora::CallerBlock& block : m_mirror.feed(bytes).blocks) {
            rxWatch->expect(block.text);
            if (!block.isCall())
                continue; // an overlong block goes to the log alone
            phoneWatch->expect(telvora::numberLine(block.number) + QStringLiteral("\r\n"));
            ++expectedBlocks;
        }
    }

    bool taken() const
    {
        return rxWatch->taken() >= rxWatch->expected() && phoneWatch->taken() >= phoneWatch->expected();
    }
    // Taken in and painted in both areas.
    bool shown() const { return rxWatch->shown() && phoneWatch->shown(); }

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
    LogView* rx1 = nullptr;
    LogView* phone = nullptr;
    LogView* tmp = nullptr;
    telvora::CommControl* comm = nullptr;
    AreaWatch* rxWatch = nullptr;
    AreaWatch* phoneWatch = nullptr;
    qint64 expectedBlocks = 0;
    qint64 reads = 0; // of the port, by the window

private:
    telvora::BlockCollector m_mirror;
    QTimer m_heartbeat;
};

// Lays out every line of an area, as the areas have laid out every line by the time they are full in use,
// where calls come one at a time and each line is shown as it comes.
inline void layOutAll(QPlainTextEdit* area)
{
    QTextDocument* doc = area->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        doc->documentLayout()->blockBoundingRect(b);
}

// Calls a hundred a read until each area is at its cap of lines, all shown.
inline void fillToCaps(WindowHarness& h, QRandomGenerator& rng)
{
    while (h.rx1->lines().lineCount() < h.rx1->maximumLineCount() ||
           h.phone->lines().lineCount() < h.phone->maximumLineCount()) {
        QByteArray burst;
        for (int i = 0; i < 100; ++i)
            burst += realisticBlock(rng);
        h.expect(burst);
        const qint64 reads = h.reads;
        if (!h.pty.write(burst))
            qFatal("bench: write failed");
        if (!WindowHarness::pumpUntil([&h, reads] { return h.reads > reads && h.taken(); }))
            qFatal("bench: filling stalled");
    }
    WindowHarness::pumpUntil([&h] { return h.shown(); });
}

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
