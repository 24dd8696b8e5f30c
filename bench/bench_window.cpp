// The whole window on a real pseudo-terminal.
//   bench_window log      B2 cost of one block against the length of the log, B6 memory, B5 latency
//   bench_window flood    B4 floods without a marker
//   bench_window receive PORT [hidden]
//                         the program's receive path as a child of bench_cpu (B3): takes what comes until
//                         standard input closes, then says what it logged

#include "windowharness.h"

#include <QApplication>
#include <QScrollBar>
#include <QSocketNotifier>

#include <atomic>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace bench;

namespace {

// B2: one block written on the line of each window in turn, each timed from its write to both areas
// painted with it, `count` rounds. Taking the windows in turn, with logs of different lengths, lets whatever
// else the machine does weigh on all lengths alike. Returns, for each window, the median CPU time of the
// windows' thread and the median wall time. This is the cost of a block, not how often the areas catch up
// with a stream: each block goes on screen as it comes.
struct Cost {
    double cpu = 0;
    double wall = 0;
};

QList<Cost> costOfOneBlock(const QList<WindowHarness*>& windows, QRandomGenerator& rng, int count)
{
    QList<QList<double>> cpu(windows.size());
    QList<QList<double>> wall(windows.size());
    for (WindowHarness* h : windows)
        h->setDisplayPacing(0, 1);
    for (int i = 0; i < count; ++i) {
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
    for (WindowHarness* h : windows)
        h->setDisplayPacing();
    QList<Cost> costs;
    for (qsizetype w = 0; w < windows.size(); ++w)
        costs << Cost{median(cpu[w]), median(wall[w])};
    return costs;
}

// Brings the log to `blocks` blocks, one block a read as at line rate (each write waits for the window to
// have taken the one before). BENCH_PRELOAD_BATCH=n writes n blocks at a time instead: quicker, but a
// read of many blocks costs the document less than as many reads of one.
qint64 preload(WindowHarness& h, QRandomGenerator& rng, qint64 blocks)
{
    static const int perWrite = qMax(1, qEnvironmentVariableIntValue("BENCH_PRELOAD_BATCH"));
    qint64 bytes = 0;
    while (h.expectedBlocks < blocks) {
        QByteArray batch;
        for (int i = 0; i < perWrite && h.expectedBlocks + i < blocks; ++i)
            batch += realisticBlock(rng);
        h.expect(batch);
        bytes += batch.size();
        if (!h.pty.write(batch))
            qFatal("bench: write failed");
        if (!WindowHarness::pumpUntil([&h] { return h.taken(); }))
            qFatal("bench: preloading stalled");
    }
    WindowHarness::pumpUntil([&h] { return h.shown(); }, 5);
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
    // Three windows, each on a line of its own, their logs at 1 000, 10 000 and 100 000 blocks.
    WindowHarness small;
    WindowHarness medium;
    WindowHarness large;
    QRandomGenerator rng(1);
    preload(small, rng, 1000);
    preload(medium, rng, 10000);
    // B6: the large window from its start-up (and a few blocks, which warm the font caches up as any run that
    // has shown a block has) to 100 000 blocks.
    preload(large, rng, 20);
    const qint64 rssStart = residentBytes();
    const qint64 blocksStart = large.expectedBlocks;
    const qint64 textBytes = preload(large, rng, 100000);
    const qint64 grown = residentBytes() - rssStart;
    const double rssRatio = double(grown) / double(textBytes);
    printDetail(QStringLiteral("B6 measured: resident size grew %1 for %2 blocks, %3 of text")
                    .arg(mb(double(grown)))
                    .arg(large.expectedBlocks - blocksStart)
                    .arg(mb(double(textBytes))));

    const int samples = 300;
    const QList<Cost> costs = costOfOneBlock({&small, &medium, &large}, rng, samples);
    const qint64 levels[] = {1000, 10000, 100000};
    for (int i = 0; i < 3; ++i)
        printDetail(QStringLiteral("log of %1 blocks: one block costs %2 of CPU, %3 from write to painted "
                                   "(medians of %4)")
                        .arg(levels[i])
                        .arg(ms(costs[i].cpu, 3))
                        .arg(ms(costs[i].wall, 3))
                        .arg(samples));
    const double ratio = costs[2].cpu / costs[0].cpu;
    printFigure(
        "B2", QStringLiteral("one block: log of 100 000 vs 1 000 blocks"),
        QStringLiteral("%1 / %2 = %3").arg(ms(costs[2].cpu, 3), ms(costs[0].cpu, 3)).arg(ratio, 0, 'f', 2),
        QStringLiteral("<= 1.2"), ratio <= 1.2);
    printFigure("B6", QStringLiteral("memory: RSS growth / text, 100 000 blocks"),
                QStringLiteral("%1 x").arg(rssRatio, 0, 'f', 1), QStringLiteral("<= 12 x"), rssRatio <= 12);

    WindowHarness& h = large;
    // B5 with the log at 100 000 blocks: a writer thread writes a block in two pieces at random moments, the
    // marker's last byte last; the window's thread notes when the number area has painted the new line. The
    // calls come as calls do, one at a time, a second or more apart: the areas show a call at once then. (In
    // a stream of blocks they catch up once a second instead; B3 measures that.)
    const int latencySamples = 80;
    QList<QByteArray> blocks;
    QList<qsizetype> phoneSizes; // the number area's size once block i is in
    for (int i = 0; i < latencySamples; ++i) {
        blocks << realisticBlock(rng);
        h.expect(blocks.last());
        phoneSizes << h.expectedPhone;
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
            [&] { return writtenCount.load() > i && h.phoneWatch->paintedSize() >= phoneSizes[i]; }, 10);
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
    printDetail(QStringLiteral("%1 calls at random gaps of 1-1.4 s, log at %2 blocks, longest %3")
                    .arg(latencySamples)
                    .arg(h.expectedBlocks)
                    .arg(ms(percentile(latencies, 100))));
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
    const double ratio = large.seconds / small.seconds;
    const double stall =
        qMax(qMax(small.longestGap, large.longestGap), qMax(small.longestPaintWait, large.longestPaintWait));
    printFigure(
        "B4", QStringLiteral("flood without a marker: 1 MB vs 100 KB"),
        QStringLiteral("%1 / %2 = %3").arg(ms(large.seconds, 1), ms(small.seconds, 1)).arg(ratio, 0, 'f', 1),
        QStringLiteral("<= 12, 1 MB < 1 s"), ratio <= 12 && large.seconds < 1.0);
    printFigure("B4", QStringLiteral("longest event-loop stall in the floods"), ms(stall, 1),
                QStringLiteral("<= 100 ms"), stall <= 0.100);
    printDetail(QStringLiteral("100 KB: %1, longest tick gap %2, longest wait for a paint %3")
                    .arg(ms(small.seconds, 1), ms(small.longestGap, 1), ms(small.longestPaintWait, 1)));
    printDetail(QStringLiteral("1 MB:   %1, longest tick gap %2, longest wait for a paint %3")
                    .arg(ms(large.seconds, 1), ms(large.longestGap, 1), ms(large.longestPaintWait, 1)));
    return 0;
}

int runReceive(const QString& port, bool hidden)
{
    WindowHarness h(port);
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
    // What was logged: the number of lines in the number area beyond its start-up line, and the log's size.
    std::printf("blocks %lld log %lld paints %lld %lld\n",
                qint64(h.phone->text().count(QStringLiteral("\r\n")) - 1), qint64(h.rx1->text().size()),
                h.rxWatch->paints(), h.phoneWatch->paints());
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    prepareOffscreen();
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("log"))
        return runLog();
    if (mode == QLatin1String("flood"))
        return runFlood();
    if (mode == QLatin1String("receive") && argc > 2)
        return runReceive(QString::fromLocal8Bit(argv[2]), argc > 3 && qstrcmp(argv[3], "hidden") == 0);
    std::fputs("usage: bench_window log|flood|receive PORT [hidden]\n", stderr);
    return 2;
}
