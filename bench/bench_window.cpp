// The whole window on a real pseudo-terminal.
//   bench_window log      B2 cost of one block against the length of the log, B5 latency
//   bench_window memory   B6 memory: resident growth at 50 000 calls against the floor (bench_window floor, a
//                         child), and the whole program with both areas full
//   bench_window floor    the floor: two stock QPlainTextEdits given the same lines as the areas, call by
//   call bench_window insertion CALLS
//                         B4's floor: CPU for two stock QPlainTextEdits to take in the lines of CALLS short
//                         calls
//   bench_window delay    B3 delay from a marker to its number on screen while calls stream
//   bench_window share    B8 that delay beside a broker: sharing to one that cannot be reached, and through a
//                         Mosquitto on loopback to a listening desk
//   bench_window flood    B4 floods without a marker
//   bench_window pour [SECONDS [lines]]
//                         B6 memory while text without a marker pours in for ten minutes (or SECONDS): one
//                         endless line, or with `lines` lines of a million characters
//   bench_window stream PER_SECOND SECONDS
//                         short calls at PER_SECOND (1000: the line's rate) into the window for SECONDS, from
//                         a writer thread of its own: a process to profile (perf, callgrind); PER_SECOND 0
//                         writes SECONDS calls at once, a burst
//   bench_window receive PORT [hidden|share URL|full]
//                         the program's receive path as a child of bench_cpu (B3): takes what comes until
//                         standard input closes, then says what it logged; sharing each call through the
//                         broker at URL (B8); with both areas full to their bounds before it starts (B9)

#include "benchbroker.h"
#include "windowharness.h"

#include "appsetup.h"
#include "brokerclient.h"
#include "logview.h"
#include "twips.h"
#include "uifont.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QProcess>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextBlock>

#include <arpa/inet.h>
#include <malloc.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace bench;

namespace {

// B2: one block written on the line of each window in turn, each timed from its write to both areas
// painted with it, `count` rounds. Taking the windows in turn, with logs of different lengths, lets whatever
// else the machine does weigh on all lengths alike. Returns, for each window, the median CPU time of the
// windows' thread and the median wall time. Each block comes after a quiet spell, as a call does, and goes
// on screen at once.
struct Cost {
    double cpu = 0;
    double wall = 0;
};

QList<Cost> costOfOneBlock(const QList<WindowHarness*>& windows, QRandomGenerator& rng, int count)
{
    QList<QList<double>> cpu(windows.size());
    QList<QList<double>> wall(windows.size());
    for (int i = 0; i < count; ++i) {
        const Clock::time_point quiet = Clock::now() + std::chrono::milliseconds(LogView::frameIntervalMs);
        WindowHarness::pumpUntil([quiet] { return Clock::now() >= quiet; });
        for (qsizetype w = 0; w < windows.size(); ++w) {
            WindowHarness& h = *windows[w];
            const QByteArray block = realisticBlock(rng);
            h.expect(block);
            const double cpu0 = threadCpuSeconds();
            const Clock::time_point t0 = Clock::now();
            if (!h.pty.write(block))
                qFatal("bench: write failed");
            if (!WindowHarness::pumpUntil([&h] { return h.shown(); }, 10))
                qFatal("bench: a block was not shown within 10 s");
            cpu[w] << threadCpuSeconds() - cpu0;
            wall[w] << secondsSince(t0);
        }
    }
    QList<Cost> costs;
    for (qsizetype w = 0; w < windows.size(); ++w)
        costs << Cost{median(cpu[w]), median(wall[w])};
    return costs;
}

// Brings the log to `blocks` blocks, one block a read (each write waits for the window to have read the
// one before), and the areas taking in what has come once every interval, as in a stream at line rate.
qint64 preload(WindowHarness& h, QRandomGenerator& rng, qint64 blocks)
{
    qint64 bytes = 0;
    while (h.expectedBlocks < blocks) {
        const QByteArray block = realisticBlock(rng);
        h.expect(block);
        bytes += block.size();
        const qint64 reads = h.reads;
        if (!h.pty.write(block))
            qFatal("bench: write failed");
        if (!WindowHarness::pumpUntil([&h, reads] { return h.reads > reads; }))
            qFatal("bench: preloading stalled");
    }
    if (!WindowHarness::pumpUntil([&h] { return h.shown(); }))
        qFatal("bench: the preloaded blocks were not shown");
    return bytes;
}

QString ms(double seconds, int decimals = 2)
{
    return QString::number(seconds * 1e3, 'f', decimals) + QStringLiteral(" ms");
}

QString mb(double bytes)
{
    return QString::number(bytes / 1e6, 'f', 1) + QStringLiteral(" MB");
}

int runLog()
{
    // Three windows, each on a line of its own, their logs at 1 000, 10 000 and 100 000 calls.
    WindowHarness small;
    WindowHarness medium;
    WindowHarness large;
    QRandomGenerator rng(1);
    preload(small, rng, 1000);
    preload(medium, rng, 10000);
    preload(large, rng, 20);
    preload(large, rng, 100000);

    const int samples = 300;
    const QList<Cost> costs = costOfOneBlock({&small, &medium, &large}, rng, samples);
    const qint64 levels[] = {1000, 10000, 100000};
    for (int i = 0; i < 3; ++i)
        printDetail(QStringLiteral("log of %1 calls: one block costs %2 of CPU, %3 from write to painted "
                                   "(medians of %4)")
                        .arg(levels[i])
                        .arg(ms(costs[i].cpu, 3))
                        .arg(ms(costs[i].wall, 3))
                        .arg(samples));
    const double ratio = costs[2].cpu / costs[0].cpu;
    printFigure(
        "B2", QStringLiteral("one block: log of 100 000 vs 1 000 calls"),
        QStringLiteral("%1 / %2 = %3").arg(ms(costs[2].cpu, 3), ms(costs[0].cpu, 3)).arg(ratio, 0, 'f', 2),
        QStringLiteral("<= 1.2"), ratio <= 1.2);
    printDetail(QStringLiteral("the large log holds %1 blocks and %2 characters; the number area %3 blocks")
                    .arg(large.rx1->lines().lineCount())
                    .arg(large.rx1->lines().size())
                    .arg(large.phone->lines().lineCount()));

    WindowHarness& h = large;
    // B5 with the log at 100 000 blocks: a writer thread writes a block in two pieces at random moments, the
    // marker's last byte last; the window's thread notes when the number area has painted the new line. The
    // calls come as calls do, one at a time, a second or more apart: the areas show a call at once then. (In
    // a stream of blocks they take what has come once an interval instead; B3 measures that.)
    const int latencySamples = 80;
    QList<QByteArray> blocks;
    QList<qint64> phoneSizes; // what the number area has taken in once block i is in
    for (int i = 0; i < latencySamples; ++i) {
        blocks << realisticBlock(rng);
        h.expect(blocks.last());
        phoneSizes << h.phoneWatch->expected();
    }
    std::vector<Clock::time_point> written(latencySamples);
    std::atomic<int> writtenCount{0};
    std::atomic<int> shownCount{0};
    std::atomic<bool> failed{false};
    std::thread writer([&] {
        QRandomGenerator wrng(5);
        for (int i = 0; i < latencySamples; ++i) {
            while (shownCount.load() < i && !failed.load())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (failed.load())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(wrng.bounded(1000, 1400)));
            const QByteArray& b = blocks[i];
            const qsizetype cut = b.size() - 4; // "[FSK" with the first piece, "END]" with the second
            h.pty.write(QByteArrayView(b).first(cut));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            h.pty.write(QByteArrayView(b).sliced(cut));
            written[i] = Clock::now();
            writtenCount.store(i + 1);
        }
    });
    QList<double> latencies;
    for (int i = 0; i < latencySamples; ++i) {
        const bool ok = WindowHarness::pumpUntil(
            [&] { return writtenCount.load() > i && h.phoneWatch->painted() >= phoneSizes[i]; }, 10);
        if (!ok) {
            failed.store(true);
            writer.join();
            qFatal("bench: block %d was not shown within 10 s", i);
        }
        latencies << seconds(Clock::now() - written[i]);
        shownCount.store(i + 1);
    }
    writer.join();
    const double p50 = median(latencies);
    const double p99 = percentile(latencies, 99);
    printFigure("B5", QStringLiteral("marker's last byte to number painted"),
                QStringLiteral("median %1, p99 %2").arg(ms(p50), ms(p99)), QStringLiteral("p99 <= 20 ms"),
                p99 <= 0.020);
    printDetail(QStringLiteral("%1 calls at random gaps of 1-1.4 s, log at %2 calls, longest %3")
                    .arg(latencySamples)
                    .arg(h.expectedBlocks)
                    .arg(ms(percentile(latencies, 100))));
    return 0;
}

// The lines the areas hold after `calls` realistic calls (seed 2), as the areas show them, call by call.
struct CallLines {
    QStringList log;
    QStringList numbers;
    qint64 bytes = 0;
};

// A block's text as an area shows it, for a stock editor: each line end a "\n", control characters as their
// pictures. (A block never ends in a lone "\r": a marker ends it.)
QString shownLines(QStringView text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u'\r') {
            shown += u'\n';
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else if (c == u'\n') {
            shown += u'\n';
        } else {
            shown += QChar(telvora::shownCharacter(c, telvora::ShownIn::Area));
        }
    }
    return shown;
}

CallLines callLines(qint64 calls)
{
    QRandomGenerator rng(2);
    telvora::BlockCollector collector;
    CallLines out;
    while (out.log.size() < calls) {
        const QByteArray bytes = realisticBlock(rng);
        out.bytes += bytes.size();
        for (const telvora::CallerBlock& block : collector.feed(bytes).blocks) {
            out.log << shownLines(block.text);
            out.numbers << shownLines(telvora::numberLine(block.number) + QStringLiteral("\r\n"));
        }
    }
    return out;
}

// A plain text editor set up as the areas are, at the size of one.
class StockArea : public QPlainTextEdit {
public:
    StockArea(const QRect& place, const QString& startText)
    {
        LogView::setUpAsLogView(*this);
        setFont(japaneseUiFont());
        setGeometry(place);
        show();
        add(startText + u'\n');
    }
    void add(const QString& text)
    {
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.insertText(text);
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
};

// Two stock editors where the window has its log and its number area, each with its start-up line, shown.
struct StockAreas {
    StockArea log{telvora::twipsRect(90, 90, 3435, 2130, 96),
                  QStringLiteral("COMポートから受信したデータを表示する")};
    StockArea numbers{telvora::twipsRect(3645, 90, 2805, 2130, 96),
                      QStringLiteral("電話番号のみ抽出して表示する")};

    StockAreas()
    {
        if (!QTest::qWaitForWindowExposed(&log) || !QTest::qWaitForWindowExposed(&numbers))
            qFatal("bench: the stock editors were never exposed");
    }
};

constexpr qint64 kMemoryCalls = 50000;
constexpr qint64 kWarmCalls = 20;

// The floor: what two stock editors take to hold the lines both areas hold at 50 000 calls, given them as
// the calls come, each painted before the next (as a log shown live is). Prints the growth in bytes.
int runFloor()
{
    const CallLines lines = callLines(kWarmCalls + kMemoryCalls);
    StockAreas areas;
    StockArea& log = areas.log;
    StockArea& numbers = areas.numbers;
    qint64 start = 0;
    for (qsizetype i = 0; i < lines.log.size(); ++i) {
        if (i == kWarmCalls)
            start = residentBytes();
        log.add(lines.log[i]);
        numbers.add(lines.numbers[i]);
        QCoreApplication::processEvents();
    }
    layOutAll(&log);
    layOutAll(&numbers);
    std::printf("floor %lld blocks %d %d\n", residentBytes() - start, log.document()->blockCount(),
                numbers.document()->blockCount());
    return 0;
}

// What two stock editors, shown, spend taking in the lines `calls` short calls give the areas, in pieces of
// 16 K characters as the areas take them, and painting the end: the part of a burst no text area saves.
int runInsertion(qint64 calls)
{
    const QByteArray stream = shortStream(calls);
    telvora::BlockCollector collector;
    QString log;
    QString numbers;
    for (const telvora::CallerBlock& block : collector.feed(stream).blocks) {
        log += shownLines(block.text);
        numbers += shownLines(telvora::numberLine(block.number) + QStringLiteral("\r\n"));
    }
    StockAreas areas;
    StockArea& logArea = areas.log;
    StockArea& numberArea = areas.numbers;
    const double cpu0 = threadCpuSeconds();
    constexpr qsizetype kPiece = 16 * 1024;
    for (qsizetype at = 0; at < log.size(); at += kPiece)
        logArea.add(log.mid(at, kPiece));
    for (qsizetype at = 0; at < numbers.size(); at += kPiece)
        numberArea.add(numbers.mid(at, kPiece));
    QCoreApplication::processEvents();
    printDetail(QStringLiteral(
                    "two stock editors take the same lines (%1 and %2 blocks) in pieces of 16 K characters "
                    "and paint the end: %3 s")
                    .arg(logArea.document()->blockCount())
                    .arg(numberArea.document()->blockCount())
                    .arg(threadCpuSeconds() - cpu0, 0, 'f', 3));
    return 0;
}

int runMemory()
{
    // The floor first, in a process of its own, for the same lines.
    QProcess floorRun;
    floorRun.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    floorRun.start(QCoreApplication::applicationFilePath(), {QStringLiteral("floor")});
    if (!floorRun.waitForFinished(600000) || floorRun.exitCode() != 0)
        qFatal("bench: the floor did not run");
    const QList<QByteArray> floorReport = floorRun.readAllStandardOutput().trimmed().split(' ');
    const double floor = floorReport.value(1).toDouble();

    WindowHarness h;
    QRandomGenerator rng(2); // the same calls as the floor's
    const qint64 startAll = residentBytes();
    preload(h, rng, kWarmCalls);
    const qint64 start = residentBytes();
    const qint64 bytes = preload(h, rng, kWarmCalls + kMemoryCalls);
    // (The areas lay out only the lines on screen, however the lines came.)
    const double grown = double(residentBytes() - start);
    const double ratio = grown / floor;
    printFigure("B6", QStringLiteral("memory: resident growth at 50 000 calls vs the floor"),
                QStringLiteral("%1 / %2 = %3").arg(mb(grown), mb(floor)).arg(ratio, 0, 'f', 2),
                QStringLiteral("<= 1.3"), ratio <= 1.3);
    printFigure("B6", QStringLiteral("memory: the same, a byte received"),
                QStringLiteral("%1 / %2 = %3 x")
                    .arg(mb(grown), mb(double(bytes)))
                    .arg(grown / double(bytes), 0, 'f', 1),
                QStringLiteral("<= 4 x"), grown / double(bytes) <= 4);
    printDetail(
        QStringLiteral("the floor: two stock editors given the same lines as the calls come (%1 and %2 "
                       "blocks), each painted: %3, %4 a call; the window %5 a call")
            .arg(QString::fromLatin1(floorReport.value(3)), QString::fromLatin1(floorReport.value(4)))
            .arg(mb(floor))
            .arg(QStringLiteral("%1 KiB").arg(floor / double(kMemoryCalls) / 1024, 0, 'f', 2))
            .arg(QStringLiteral("%1 KiB").arg(grown / double(kMemoryCalls) / 1024, 0, 'f', 2)));

    // Both areas full.
    fillToCaps(h, rng);
    const double full = double(residentBytes());
    printFigure("B6", QStringLiteral("memory: the whole program, both areas full"),
                QStringLiteral("%1 MiB (%2 MiB at start)")
                    .arg(full / 1048576, 0, 'f', 1)
                    .arg(double(startAll) / 1048576, 0, 'f', 1),
                QStringLiteral("<= 45 MiB"), full <= 45 * 1048576.0);
    printDetail(
        QStringLiteral("after %1 calls, the log %2 lines, %3 characters; the number "
                       "area %4 lines, %5 characters")
            .arg(h.expectedBlocks)
            .arg(h.rx1->lines().lineCount())
            .arg(h.rx1->lines().size())
            .arg(h.phone->lines().lineCount())
            .arg(h.phone->lines().size()));
    // glibc's own count: allocated and not freed (small blocks and mapped ones), and freed but kept.
    const struct mallinfo2 heap = mallinfo2();
    printDetail(QStringLiteral("the heap: %1 MiB live, %2 MiB free but kept by glibc")
                    .arg(double(heap.uordblks + heap.hblkhd) / 1048576, 0, 'f', 1)
                    .arg(double(heap.fordblks) / 1048576, 0, 'f', 1));
    return 0;
}

// B4: `noise` bytes without a marker, written as fast as the line takes them, then one block. The window's
// thread meanwhile keeps a 10 ms timer and asks the number area to repaint at every tick: the longest gap
// between ticks and the longest wait for a paint say whether the window stayed alive.
struct Flood {
    double seconds = 0;
    double longestGap = 0;
    double longestPaintWait = 0;
};

Flood flood(WindowHarness& h, qsizetype size)
{
    const QByteArray noise = markerlessNoise(size, quint32(size));
    QRandomGenerator rng{quint32(size)};
    const QByteArray block = realisticBlock(rng);
    h.expect(noise);
    h.expect(block);

    Flood result;
    Clock::time_point lastTick = Clock::now();
    bool paintAsked = false;
    Clock::time_point askedAt;
    qint64 paintsAtAsk = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        result.longestGap = qMax(result.longestGap, seconds(now - lastTick));
        lastTick = now;
        if (paintAsked && h.phoneWatch->paints() > paintsAtAsk) {
            result.longestPaintWait =
                qMax(result.longestPaintWait, seconds(h.phoneWatch->lastPaint() - askedAt));
            paintAsked = false;
        }
        if (!paintAsked) {
            paintsAtAsk = h.phoneWatch->paints();
            askedAt = now;
            paintAsked = true;
            h.phone->viewport()->update();
        }
    });

    std::atomic<bool> started{false};
    Clock::time_point start;
    ticker.start(10);
    lastTick = Clock::now();
    std::thread writer([&] {
        start = Clock::now();
        started.store(true);
        for (qsizetype at = 0; at < noise.size(); at += 4096)
            h.pty.write(QByteArrayView(noise).sliced(at, qMin<qsizetype>(4096, noise.size() - at)));
        h.pty.write(block);
    });
    const bool ok = WindowHarness::pumpUntil([&] { return started.load() && h.shown(); }, 120);
    const Clock::time_point end = Clock::now();
    writer.join();
    ticker.stop();
    if (!ok)
        qFatal("bench: the block after a flood of %lld bytes was not shown within 120 s", qint64(size));
    result.seconds = seconds(end - start);
    result.longestGap = qMax(result.longestGap, seconds(end - lastTick));
    return result;
}

int runFlood()
{
    WindowHarness h;
    flood(h, 10 * 1000); // warm-up
    const Flood small = flood(h, 100 * 1000);
    const Flood large = flood(h, 1000 * 1000);
    const Flood huge = flood(h, 10 * 1000 * 1000);
    const double ratio = large.seconds / small.seconds;
    const double perByte = huge.seconds / 10 / large.seconds;
    const double stall =
        qMax(qMax(small.longestGap, large.longestGap), qMax(small.longestPaintWait, large.longestPaintWait));
    printFigure(
        "B4", QStringLiteral("flood without a marker: 1 MB vs 100 KB"),
        QStringLiteral("%1 / %2 = %3").arg(ms(large.seconds, 1), ms(small.seconds, 1)).arg(ratio, 0, 'f', 1),
        QStringLiteral("<= 12, 1 MB < 1 s"), ratio <= 12 && large.seconds < 1.0);
    printFigure("B4", QStringLiteral("longest event-loop stall in those floods"), ms(stall, 1),
                QStringLiteral("<= 100 ms"), stall <= 0.100);
    printFigure("B4", QStringLiteral("10 MB vs 1 MB, a byte"),
                QStringLiteral("%1 / 10 / %2 = %3")
                    .arg(ms(huge.seconds, 0), ms(large.seconds, 1))
                    .arg(perByte, 0, 'f', 2),
                QStringLiteral("<= 1.5"), perByte <= 1.5);
    const double hugeStall = qMax(huge.longestGap, huge.longestPaintWait);
    printFigure("B4", QStringLiteral("longest event-loop turn in 10 MB"), ms(hugeStall, 1),
                QStringLiteral("<= 50 ms"), hugeStall <= 0.050);
    // Select-all and copy, as a user does them, of the log the floods have filled to its bound.
    h.rx1->setFocus();
    Clock::time_point t0 = Clock::now();
    QTest::keyClick(h.rx1, Qt::Key_A, Qt::ControlModifier);
    QCoreApplication::processEvents();
    const double selectAll = secondsSince(t0);
    t0 = Clock::now();
    QTest::keyClick(h.rx1, Qt::Key_C, Qt::ControlModifier);
    const qsizetype copied = QGuiApplication::clipboard()->text().size();
    const double copy = secondsSince(t0);
    printFigure(
        "B4", QStringLiteral("select-all; copy, log of %1 M characters").arg(double(copied) / 1e6, 0, 'f', 1),
        QStringLiteral("%1; %2").arg(ms(selectAll, 1), ms(copy, 1)), QStringLiteral("< 1 s each"),
        selectAll < 1 && copy < 1);
    for (const auto& [name, f] :
         {std::pair{"100 KB", small}, std::pair{"1 MB", large}, std::pair{"10 MB", huge}})
        printDetail(
            QStringLiteral("%1: %2, longest gap between 10 ms ticks %3, longest wait for a paint %4")
                .arg(QLatin1String(name), ms(f.seconds, 1), ms(f.longestGap, 1), ms(f.longestPaintWait, 1)));
    return 0;
}

// B3: short calls stream in, `perSecond` a second or back to back at the line's rate, each call's bytes paced
// at the line rate in ticks of 4 ms. A writer thread notes when it writes each marker's last byte; the
// window's thread, when the number area first paints that call's number. remote, when given, is the
// number area of a listening desk that shows the same calls; remoteDelays gets its delays.
QList<double> streamDelays(WindowHarness& h, double perSecond, double duration, AreaWatch* remote = nullptr,
                           QList<double>* remoteDelays = nullptr)
{
    struct Call {
        QByteArray bytes;
        double due = 0;     // when its first byte goes out, in seconds from the start
        qint64 phoneAt = 0; // what the number area has taken in once it is in
        qint64 remoteAt = 0;
        Clock::time_point written;
        Clock::time_point shown;
        Clock::time_point remoteShown;
    };
    QList<Call> calls;
    double at = 0;
    while (at < duration) {
        Call c;
        c.bytes = shortBlock(calls.size());
        c.due = at;
        h.expect(c.bytes);
        c.phoneAt = h.phoneWatch->expected();
        if (remote) {
            telvora::BlockCollector collector;
            remote->expect(telvora::numberLine(collector.feed(c.bytes).blocks.value(0).number) +
                           QStringLiteral("\r\n"));
            c.remoteAt = remote->expected();
        }
        at = qMax(at + 1.0 / perSecond, at + double(c.bytes.size()) / kLineRate);
        calls << c;
    }
    qsizetype shown = 0;
    h.phoneWatch->onPaint = [&] {
        while (shown < calls.size() && h.phoneWatch->painted() >= calls[shown].phoneAt)
            calls[shown++].shown = h.phoneWatch->lastPaint();
    };
    qsizetype remoteShown = 0;
    if (remote)
        remote->onPaint = [&] {
            while (remoteShown < calls.size() && remote->painted() >= calls[remoteShown].remoteAt)
                calls[remoteShown++].remoteShown = remote->lastPaint();
        };
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const Clock::time_point start = Clock::now();
        const double tick = 0.004;
        qsizetype call = 0;
        qsizetype sent = 0; // of that call's bytes
        for (qint64 k = 0; call < calls.size(); ++k) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(double(k) * tick)));
            const double now = secondsSince(start);
            QByteArray piece;
            qsizetype last = -1; // the call whose marker ends in this piece
            while (call < calls.size() && now >= calls[call].due) {
                const Call& c = calls[call];
                const qsizetype due = qMin(c.bytes.size(), qsizetype((now - c.due) * kLineRate) + 1);
                piece += c.bytes.mid(sent, due - sent);
                sent = due;
                if (sent < c.bytes.size())
                    break;
                last = call++;
                sent = 0;
            }
            if (piece.isEmpty())
                continue;
            const Clock::time_point t = Clock::now();
            for (qsizetype i = last; i >= 0 && calls[i].written == Clock::time_point(); --i)
                calls[i].written = t;
            h.pty.write(piece);
        }
        done.store(true);
    });
    const bool ok = WindowHarness::pumpUntil(
        [&] { return done.load() && shown == calls.size() && (!remote || remoteShown == calls.size()); },
        duration + 30);
    writer.join();
    h.phoneWatch->onPaint = nullptr;
    if (remote)
        remote->onPaint = nullptr;
    if (!ok)
        qFatal("bench: %lld (%lld remote) of %lld calls were shown", qint64(shown), qint64(remoteShown),
               qint64(calls.size()));
    QList<double> delays;
    for (const Call& c : calls) {
        delays << seconds(c.shown - c.written);
        if (remoteDelays)
            *remoteDelays << seconds(c.remoteShown - c.written);
    }
    return delays;
}

int runDelay()
{
    const double duration = 20;
    QRandomGenerator rng(3);
    bool met = true;
    QStringList figures;
    for (const double perSecond : {10.0, 1000.0}) {
        WindowHarness h;
        preload(h, rng, 20);
        const QList<double> d = streamDelays(h, perSecond, duration);
        const double p99 = percentile(d, 99);
        met = met && p99 <= (perSecond < 100 ? 0.005 : 0.050);
        figures << QStringLiteral("%1 p99 %2")
                       .arg(perSecond < 100 ? QStringLiteral("10/s") : QStringLiteral("line rate"),
                            ms(p99, 1));
        printDetail(QStringLiteral("%1 calls, %2 a second: median %3, p99 %4, longest %5")
                        .arg(d.size())
                        .arg(double(d.size()) / duration, 0, 'f', 0)
                        .arg(ms(median(d), 1), ms(p99, 1), ms(percentile(d, 100), 1)));
    }
    printFigure("B3", QStringLiteral("marker's last byte to number painted, streaming"),
                figures.join(QStringLiteral(", ")), QStringLiteral("p99 <= 5 ms; <= 50 ms"), met);
    return 0;
}

telvora::BrokerOptions benchDesk(const char* name)
{
    telvora::BrokerOptions options;
    options.desk = QString::fromLatin1(name);
    return options;
}

// B8: the serial side beside a broker. Calls stream at 10 a second; the delay from a marker's last byte to
// its number painted, p99, without sharing, sharing to a broker that cannot be reached (every call waits in
// the queue, the connection is tried again and again), and sharing through a Mosquitto on loopback to a
// listening desk in the same process, whose number area is watched too.
int runShare()
{
    // Wakes the event loop now and then, so that waiting for the broker to listen ends.
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [] {});
    heartbeat.start(50);
    const double duration = 20;
    QRandomGenerator rng(7);
    QList<double> alone;
    {
        WindowHarness h;
        preload(h, rng, 20);
        alone = streamDelays(h, 10, duration);
    }
    QList<double> unreachable;
    {
        WindowHarness h;
        h.window.setBrokerOptions(benchDesk("bench-share"));
        h.window.shareTo(telvora::BrokerAddress::parse(
            QStringLiteral("mqtt://127.0.0.1:%1/bench/calls").arg(BenchBroker::freeLoopbackPort())));
        preload(h, rng, 20);
        unreachable = streamDelays(h, 10, duration);
    }
    QList<double> sharing;
    QList<double> listening;
    {
        BenchBroker broker;
        CID listener{CID::Notifications::Off};
        listener.setBrokerOptions(benchDesk("bench-listen"));
        listener.show();
        listener.startWith(broker.url());
        if (!WindowHarness::pumpUntil(
                [&] { return listener.findChild<BrokerClient*>(QStringLiteral("listener")); }))
            qFatal("bench: the listening desk did not open the broker");
        AreaWatch remote(listener.findChild<LogView*>(QStringLiteral("phone")));
        WindowHarness h;
        h.window.setBrokerOptions(benchDesk("bench-share"));
        h.window.shareTo(telvora::BrokerAddress::parse(broker.url()));
        if (!WindowHarness::pumpUntil([&] {
                auto* client = h.window.findChild<BrokerClient*>(QStringLiteral("share"));
                return client && client->state() == BrokerClient::State::Connected;
            }))
            qFatal("bench: the sharing desk did not reach the broker");
        sharing = streamDelays(h, 10, duration, &remote, &listening);
    }
    const double p0 = percentile(alone, 99);
    const double p1 = percentile(unreachable, 99);
    printFigure("B8", QStringLiteral("number delay p99, --share to an unreachable broker vs without"),
                QStringLiteral("%1 vs %2").arg(ms(p1, 2), ms(p0, 2)), QStringLiteral("within 1 ms"),
                p1 - p0 <= 0.001);
    const double own = percentile(sharing, 99);
    const double remoteP99 = percentile(listening, 99);
    printFigure("B8",
                QStringLiteral("marker to number on the listening desk, p99, vs the sharing desk's own"),
                QStringLiteral("%1 vs %2").arg(ms(remoteP99, 1), ms(own, 1)),
                QStringLiteral("at most 20 ms more"), remoteP99 - own <= 0.020);
    printDetail(QStringLiteral("medians: alone %1, unreachable %2, sharing %3, listening %4")
                    .arg(ms(median(alone), 2), ms(median(unreachable), 2), ms(median(sharing), 2),
                         ms(median(listening), 2)));
    return 0;
}

// B6: text without any marker, poured in as fast as the window takes it, for `duration` seconds, with no line
// end or one every MiB; the resident size at the start, each minute and at the end. A run that passes 1 GiB
// is stopped there.
int runPour(double duration, bool lines)
{
    WindowHarness h;
    QByteArray noise = markerlessNoise(1 << 20, 11);
    if (lines)
        noise.replace(noise.size() - 2, 2, "\r\n"); // 1 048 574 characters a line
    const auto mib = [](double bytes) { return QString::number(bytes / 1048576, 'f', 1) + QStringLiteral(" MiB"); };
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped{false};
    std::atomic<qint64> poured{0};
    std::thread writer([&] {
        for (qsizetype at = 0; !stop.load(); at = (at + 4096) % noise.size()) {
            if (!h.pty.write(QByteArrayView(noise).sliced(at, 4096)))
                break;
            poured += 4096;
        }
        stopped.store(true);
    });
    const Clock::time_point start = Clock::now();
    const qint64 first = residentBytes();
    qint64 last = first;
    qint64 highest = first;
    QStringList samples;
    double next = 60;
    bool tooBig = false;
    WindowHarness::pumpUntil(
        [&] {
            const double t = secondsSince(start);
            last = residentBytes();
            highest = qMax(highest, last);
            if (last > (qint64(1) << 30)) {
                tooBig = true;
                return true;
            }
            if (t >= next) {
                samples << QStringLiteral("%1 min %2").arg(int(next / 60)).arg(mb(double(last)));
                next += 60;
            }
            return t >= duration;
        },
        duration + 10);
    const double took = secondsSince(start);
    stop.store(true);
    WindowHarness::pumpUntil([&] { return stopped.load(); }); // the window reads: the writer gets to stop
    writer.join();
    const bool bounded = !tooBig && highest <= 64 * 1024 * 1024;
    printFigure("B6",
                QStringLiteral("memory: %1 s of text without a marker, %2")
                    .arg(took, 0, 'f', 0)
                    .arg(lines ? QStringLiteral("lines of 1 M chars") : QStringLiteral("no line end")),
                QStringLiteral("%1 at start, %2 at end, highest %3")
                    .arg(mib(double(first)), mib(double(last)), mib(double(highest))),
                QStringLiteral("<= 64 MiB"), bounded);
    printDetail(QStringLiteral("%1 poured in (%2/s)%3; %4")
                    .arg(mb(double(poured.load())))
                    .arg(mb(double(poured.load()) / took))
                    .arg(tooBig ? QStringLiteral(", stopped: over 1 GiB") : QString())
                    .arg(samples.join(QStringLiteral(", "))));
    return 0;
}

// Every widget's paint events and the pixels they covered, by class and name: what a call repaints.
class PaintCount : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            Count& c = m_counts[QStringLiteral("%1 %2").arg(QString::fromLatin1(watched->metaObject()->className()),
                                                             watched->objectName())];
            ++c.paints;
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                c.pixels += qint64(r.width()) * r.height();
        }
        return false;
    }
    void print(qint64 calls) const
    {
        for (auto it = m_counts.cbegin(); it != m_counts.cend(); ++it)
            std::printf("  %-50s %7.2f paints a call, %9.0f pixels a call\n", qPrintable(it.key()),
                        double(it->paints) / double(calls), double(it->pixels) / double(calls));
    }

private:
    struct Count {
        qint64 paints = 0;
        qint64 pixels = 0;
    };
    QMap<QString, Count> m_counts;
};

// A steady stream of short calls for a profiler to look at, or with PER_SECOND 0 a burst of SECONDS calls
// written at once; says what the window's thread spent a call.
int runStream(double perSecond, double duration)
{
    WindowHarness h;
    h.stopHeartbeat();
    const bool burst = perSecond <= 0;
    const auto calls =
        burst ? qint64(duration) : qint64(duration * qMin(perSecond, kLineRate / double(kShortBlockLength))) + 1;
    const QByteArray stream = shortStream(calls);
    h.expect(stream);
    std::atomic<bool> done{false};
    const double cpu0 = threadCpuSeconds();
    std::thread writer([&] {
        pthread_setname_np(pthread_self(), "writer");
        if (burst) {
            h.pty.write(stream);
            done.store(true);
            return;
        }
        const Clock::time_point start = Clock::now();
        qsizetype sent = 0;
        for (qint64 k = 1; sent < stream.size(); ++k) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(double(k) * 0.004)));
            const qsizetype due = qMin(stream.size(), shortBytesDue(secondsSince(start), perSecond));
            if (due > sent && h.pty.write(QByteArrayView(stream).sliced(sent, due - sent)))
                sent = due;
        }
        done.store(true);
    });
    PaintCount paints;
    qApp->installEventFilter(&paints);
    const bool ok = WindowHarness::pumpUntil([&] { return done.load() && h.shown(); }, burst ? 120 : duration + 30);
    qApp->removeEventFilter(&paints);
    writer.join();
    if (!ok)
        qFatal("bench: the stream was not shown");
    std::printf("%lld calls, %.3f ms of the window's thread a call; the log painted %lld times, the number "
                "area %lld\n",
                calls, (threadCpuSeconds() - cpu0) * 1e3 / double(calls), h.rxWatch->paints(),
                h.phoneWatch->paints());
    paints.print(calls);
    return 0;
}

// Both areas full to their bounds with realistic calls, a hundred an append, each area given a read's blocks
// as the window gives them, and shown.
void fillDirectly(WindowHarness& h)
{
    QRandomGenerator rng(2);
    telvora::BlockCollector collector;
    while (h.rx1->lines().lineCount() < h.rx1->maximumLineCount() ||
           h.phone->lines().lineCount() < h.phone->maximumLineCount()) {
        QByteArray burst;
        for (int i = 0; i < 100; ++i)
            burst += realisticBlock(rng);
        QString log;
        QString numbers;
        for (const telvora::CallerBlock& block : collector.feed(burst).blocks) {
            log += block.text;
            if (block.isCall())
                numbers += telvora::numberLine(block.number) + QStringLiteral("\r\n");
        }
        h.rxWatch->expect(log);
        h.phoneWatch->expect(numbers);
        h.rx1->append(log);
        h.phone->append(numbers);
        QCoreApplication::processEvents();
    }
    if (!WindowHarness::pumpUntil([&h] { return h.shown(); }))
        qFatal("bench: the full areas were not shown");
}

int runReceive(const QString& port, bool hidden, const QString& shareUrl, bool full)
{
    WindowHarness h(port);
    // The numbers shown from here on, one a line.
    qint64 numbers = 0;
    if (full) {
        fillDirectly(h);
        QObject::connect(h.phone, &LogView::linesAdded, [&h, &numbers](qsizetype added) {
            const telvora::LineStore& lines = h.phone->lines();
            numbers += lines.shown(lines.size() - qMin(added, lines.size()), lines.size()).count(u'\n');
        });
    }
    if (!shareUrl.isEmpty()) {
        // Sharing every call through a live broker, connected before the round starts.
        h.window.setBrokerOptions(benchDesk("bench-cpu"));
        h.window.shareTo(telvora::BrokerAddress::parse(shareUrl));
        if (!WindowHarness::pumpUntil([&] {
                auto* client = h.window.findChild<BrokerClient*>(QStringLiteral("share"));
                return client && client->state() == BrokerClient::State::Connected;
            }))
            qFatal("bench: the window did not reach the broker %s", qPrintable(shareUrl));
    }
    h.stopHeartbeat();
    if (hidden) {
        h.window.hide();
        QCoreApplication::processEvents();
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    // The program's own event loop, as the program runs it.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    QCoreApplication::exec();
    // What was logged: the lines in the number area beyond its start-up line (a hidden window takes them in
    // only now), and what the log took in.
    std::printf("blocks %lld log %lld paints %lld %lld\n",
                full ? numbers : qint64(h.phone->text().count(u'\n') - 1),
                h.rxWatch->taken(), h.rxWatch->paints(), h.phoneWatch->paints());
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    prepareOffscreen();
    QApplication app(argc, argv);
    setUpApplication(); // as the program sets itself up
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("log"))
        return runLog();
    if (mode == QLatin1String("memory"))
        return runMemory();
    if (mode == QLatin1String("insertion") && argc > 2)
        return runInsertion(std::atoll(argv[2]));
    if (mode == QLatin1String("floor"))
        return runFloor();
    if (mode == QLatin1String("flood"))
        return runFlood();
    if (mode == QLatin1String("delay"))
        return runDelay();
    if (mode == QLatin1String("share"))
        return runShare();
    if (mode == QLatin1String("pour"))
        return runPour(argc > 2 ? std::atof(argv[2]) : 600.0, argc > 3 && qstrcmp(argv[3], "lines") == 0);
    if (mode == QLatin1String("stream") && argc > 3)
        return runStream(std::atof(argv[2]), std::atof(argv[3]));
    if (mode == QLatin1String("receive") && argc > 2)
        return runReceive(QString::fromLocal8Bit(argv[2]), argc > 3 && qstrcmp(argv[3], "hidden") == 0,
                          argc > 4 && qstrcmp(argv[3], "share") == 0 ? QString::fromLocal8Bit(argv[4])
                                                                     : QString(),
                          argc > 3 && qstrcmp(argv[3], "full") == 0);
    std::fputs("usage: bench_window log|memory|floor|insertion CALLS|delay|share|flood|pour [SECONDS [lines]]|stream "
               "PER_SECOND SECONDS|receive PORT [hidden|share URL|full]\n",
               stderr);
    return 2;
}
