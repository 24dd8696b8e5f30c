// B3: CPU at full line rate. Children, each on a pseudo-terminal of its own: the program's window
// (bench_window receive), shown and hidden, and a bare QSerialPort reader (bench_bare_reader), plain and in
// a widget application. This process writes the same
// stream of realistic blocks to both, paced at 3840 characters a second, and reads their CPU time from
// /proc (the scheduler's run time of every thread, in nanoseconds) before and after.
//   bench_cpu [SECONDS] [TICK_MS]

#include "benchcommon.h"
#include "blockcollector.h"
#include "ptypair.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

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

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const double duration = argc > 1 ? std::atof(argv[1]) : 10.0;
    const double tick = (argc > 2 ? std::atof(argv[2]) : 4.0) / 1000.0;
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
    const double wall = secondsSince(measuredFrom);
    for (int i = 0; i < kChildren; ++i)
        children[i].cpu = processCpuSeconds(children[i].process.processId()) - cpu0[i];
    for (Child& c : children)
        c.finish();

    // Check that each took all of it in.
    telvora::BlockCollector mirror;
    const qsizetype blocks = mirror.feed(QByteArrayView(stream).first(sent)).blocks.size();
    for (const Child* c : {&shown, &hidden}) {
        if (c->report.split(' ').value(1).toLongLong() != blocks)
            qWarning("bench: %s logged %s blocks, %lld were sent", qPrintable(c->name),
                     c->report.split(' ').value(1).constData(), qint64(blocks));
    }
    for (const Child* c : {&bare, &bareGui}) {
        if (c->report != "bytes " + QByteArray::number(sent))
            qWarning("bench: %s says '%s', %lld bytes were sent", qPrintable(c->name), c->report.constData(),
                     qint64(sent));
    }

    const auto share = [wall](const Child& c) { return c.cpu / wall; };
    const double ratio = shown.cpu / bare.cpu;
    printFigure("B3", QStringLiteral("CPU at line rate: window vs bare reader"),
                QStringLiteral("%1 % / %2 % of a core = %3")
                    .arg(share(shown) * 100, 0, 'f', 2)
                    .arg(share(bare) * 100, 0, 'f', 2)
                    .arg(ratio, 0, 'f', 2),
                QStringLiteral("<= 1.5, <= 2 %"), ratio <= 1.5 && share(shown) <= 0.02);
    printDetail(QStringLiteral(
                    "the receive path alone (the window hidden: the text kept, nothing laid out or painted): "
                    "%1 % of a core = %2 x the bare reader")
                    .arg(share(hidden) * 100, 0, 'f', 2)
                    .arg(hidden.cpu / bare.cpu, 0, 'f', 2));
    printDetail(
        QStringLiteral("the bare reader in a widget application: %1 % of a core; the window is %2 x that")
            .arg(share(bareGui) * 100, 0, 'f', 2)
            .arg(shown.cpu / bareGui.cpu, 0, 'f', 2));
    printDetail(
        QStringLiteral("%1 s at %2 chars/s in pieces every %3 ms: %4 bytes, %5 blocks, %6 blocks a second")
            .arg(wall, 0, 'f', 1)
            .arg(kLineRate, 0, 'f', 0)
            .arg(tick * 1000, 0, 'f', 0)
            .arg(sent)
            .arg(blocks)
            .arg(double(blocks) / (warmUp + duration), 0, 'f', 0));
    return 0;
}
