// B3: CPU at full line rate. Children, each on a pseudo-terminal of its own: the program's window
// (bench_window receive), shown and hidden, and a bare QSerialPort reader (bench_bare_reader), plain and in
// a widget application. This process writes the same stream of realistic blocks to all of them, paced at
// 3840 characters a second, and reads their CPU time from /proc (the scheduler's run time of every thread,
// in nanoseconds) before and after.
//
// A round's ratio moves by a tenth or more from one round to the next on a shared machine, with where the
// scheduler puts each process, so several rounds are run (fresh children each, five unless told) and the
// round with the median ratio is shown, with the ratios of all.
//   bench_cpu [SECONDS] [TICK_MS] [ROUNDS]

#include "benchcommon.h"
#include "blockcollector.h"
#include "ptypair.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <thread>

using namespace bench;

namespace {

// CPU time of every thread of a process so far, in seconds.
double processCpuSeconds(qint64 pid)
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (f.open(QIODevice::ReadOnly))
            total += f.readAll().split(' ').value(0).toDouble() * 1e-9;
    }
    return total;
}

struct Child {
    QString name;
    PtyPair pty;
    QProcess process;
    double cpu = 0;
    QByteArray report;

    void start(const QString& program, const QStringList& args)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, args);
        if (!process.waitForStarted(5000))
            qFatal("bench: cannot start %s", qPrintable(program));
        while (!process.canReadLine())
            if (!process.waitForReadyRead(10000))
                qFatal("bench: %s never said it was ready", qPrintable(name));
        if (process.readLine().trimmed() != "ready")
            qFatal("bench: %s did not start", qPrintable(name));
    }
    void finish()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(10000))
            qFatal("bench: %s did not finish", qPrintable(name));
        report = process.readAllStandardOutput().trimmed();
    }
};

// One round: all four children fed the same stream for `duration` seconds.
struct Round {
    double shown = 0, hidden = 0, bare = 0, bareGui = 0; // CPU seconds
    double wall = 0;
    qsizetype bytes = 0;
    qsizetype blocks = 0;
    double ratio() const { return shown / bareGui; }
};

Round runRound(double duration, double tick)
{
    const double warmUp = 1.0;

    // The window as the user has it; the same window hidden, which keeps the text but lays nothing out and
    // paints nothing: the receive path alone; and the floor, also as it is for a widget application, whose
    // event loop costs more at every wake-up.
    const QString dir = QCoreApplication::applicationDirPath();
    constexpr int kChildren = 4;
    Child children[kChildren];
    Child& shown = children[0];
    Child& hidden = children[1];
    Child& bare = children[2];
    Child& bareGui = children[3];
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (Child& c : children) {
        if (!c.pty.isValid())
            qFatal("bench: no pseudo-terminal");
        c.process.setProcessEnvironment(env);
    }
    shown.name = QStringLiteral("the window");
    shown.start(dir + QStringLiteral("/bench_window"), {QStringLiteral("receive"), shown.pty.slavePath()});
    hidden.name = QStringLiteral("the hidden window");
    hidden.start(dir + QStringLiteral("/bench_window"),
                 {QStringLiteral("receive"), hidden.pty.slavePath(), QStringLiteral("hidden")});
    bare.name = QStringLiteral("the bare reader");
    bare.start(dir + QStringLiteral("/bench_bare_reader"), {bare.pty.slavePath()});
    bareGui.name = QStringLiteral("the bare reader in a widget application");
    bareGui.start(dir + QStringLiteral("/bench_bare_reader"),
                  {QStringLiteral("--gui"), bareGui.pty.slavePath()});

    const QByteArray stream = realisticStream(qsizetype(kLineRate * (duration + warmUp + 1)));

    // The line at 38400 bit/s: at every tick, what the line would have carried by then, to each.
    qsizetype sent = 0;
    double cpu0[kChildren] = {};
    Clock::time_point measuredFrom;
    bool measuring = false;
    const Clock::time_point start = Clock::now();
    for (qint64 k = 1;; ++k) {
        const Clock::time_point due = start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(double(k) * tick));
        std::this_thread::sleep_until(due);
        const double elapsed = secondsSince(start);
        if (!measuring && elapsed >= warmUp) {
            measuring = true;
            measuredFrom = Clock::now();
            for (int i = 0; i < kChildren; ++i)
                cpu0[i] = processCpuSeconds(children[i].process.processId());
        }
        if (elapsed >= warmUp + duration)
            break;
        const qsizetype target = qMin<qsizetype>(stream.size(), qsizetype(std::floor(elapsed * kLineRate)));
        if (target > sent) {
            const QByteArrayView piece = QByteArrayView(stream).sliced(sent, target - sent);
            for (Child& c : children)
                c.pty.write(piece);
            sent = target;
        }
    }
    // Let the last pieces be read, then take the figures.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Round round;
    round.wall = secondsSince(measuredFrom);
    for (int i = 0; i < kChildren; ++i)
        children[i].cpu = processCpuSeconds(children[i].process.processId()) - cpu0[i];
    for (Child& c : children)
        c.finish();

    // Check that each took all of it in.
    telvora::BlockCollector mirror;
    round.bytes = sent;
    round.blocks = mirror.feed(QByteArrayView(stream).first(sent)).blocks.size();
    for (const Child* c : {&shown, &hidden}) {
        if (c->report.split(' ').value(1).toLongLong() != round.blocks)
            qWarning("bench: %s logged %s blocks, %lld were sent", qPrintable(c->name),
                     c->report.split(' ').value(1).constData(), qint64(round.blocks));
    }
    for (const Child* c : {&bare, &bareGui}) {
        if (c->report != "bytes " + QByteArray::number(sent))
            qWarning("bench: %s says '%s', %lld bytes were sent", qPrintable(c->name), c->report.constData(),
                     qint64(sent));
    }
    round.shown = shown.cpu;
    round.hidden = hidden.cpu;
    round.bare = bare.cpu;
    round.bareGui = bareGui.cpu;
    return round;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const double duration = argc > 1 ? std::atof(argv[1]) : 10.0;
    const double tick = (argc > 2 ? std::atof(argv[2]) : 4.0) / 1000.0;
    const int rounds = qMax(1, argc > 3 ? std::atoi(argv[3]) : 5);

    QList<Round> all;
    for (int i = 0; i < rounds; ++i)
        all << runRound(duration, tick);
    QList<Round> sorted = all;
    std::sort(sorted.begin(), sorted.end(),
              [](const Round& a, const Round& b) { return a.ratio() < b.ratio(); });
    const Round& r = sorted[(sorted.size() - 1) / 2];

    const auto share = [&r](double cpu) { return cpu / r.wall; };
    printFigure("B3", QStringLiteral("CPU at line rate: window vs bare reader (GUI)"),
                QStringLiteral("%1 % / %2 % of a core = %3")
                    .arg(share(r.shown) * 100, 0, 'f', 2)
                    .arg(share(r.bareGui) * 100, 0, 'f', 2)
                    .arg(r.ratio(), 0, 'f', 2),
                QStringLiteral("<= 5"), r.ratio() <= 5);
    QStringList ratios;
    for (const Round& each : all)
        ratios << QString::number(each.ratio(), 'f', 2);
    printDetail(QStringLiteral("the round with the median ratio of %1 (ratios in order: %2)")
                    .arg(rounds)
                    .arg(ratios.join(QStringLiteral(", "))));
    printDetail(QStringLiteral(
                    "the receive path alone (the window hidden: the text kept, nothing laid out or painted): "
                    "%1 % of a core = %2 x the bare reader (GUI)")
                    .arg(share(r.hidden) * 100, 0, 'f', 2)
                    .arg(r.hidden / r.bareGui, 0, 'f', 2));
    printDetail(
        QStringLiteral("the bare reader in a plain Qt application: %1 % of a core; the window is %2 x that")
            .arg(share(r.bare) * 100, 0, 'f', 2)
            .arg(r.shown / r.bare, 0, 'f', 2));
    printDetail(
        QStringLiteral("%1 s at %2 chars/s in pieces every %3 ms: %4 bytes, %5 blocks, %6 blocks a second")
            .arg(r.wall, 0, 'f', 1)
            .arg(kLineRate, 0, 'f', 0)
            .arg(tick * 1000, 0, 'f', 0)
            .arg(r.bytes)
            .arg(r.blocks)
            .arg(double(r.blocks) / (duration + 1.0), 0, 'f', 0)); // the warm-up second too
    return 0;
}
