// B3 and B4: what the program's CPU costs, beside a bare reader's in the same run. Children, each on a
// pseudo-terminal of its own: the program's window (bench_window receive), shown and hidden, and a bare
// QSerialPort reader (bench_bare_reader), plain and in a widget application. This process writes the same
// short calls (39 bytes, two lines and the marker) to all of them at the same moments and reads their CPU
// time from /proc (the scheduler's run time of every thread, in nanoseconds) before and after. The children
// run on the platform QT_QPA_PLATFORM names (offscreen unless set; xcb under Xvfb, say).
//   bench_cpu rate PER_SECOND [SECONDS] [ROUNDS]
//       calls at PER_SECOND (1000: back to back, the line full, 98 a second), each call's bytes at the line
//       rate in pieces every 4 ms: CPU a call and the share of a core
//   bench_cpu burst CALLS [ROUNDS]
//       CALLS calls written as fast as the children read them: CPU from the first byte until idle
// With BENCH_SHARE=1, one more child is the window sharing every call through a Mosquitto on loopback that
// this process starts, fed the same bytes: B8's CPU of the whole process, all threads, against the window
// that does not share.
// With BENCH_OTHER_WINDOW naming another build's bench_window (the one before a change, say), that window is
// a fifth child, shown and fed the same bytes, and its figure is printed beside this build's, round by round;
// bench/cutecom-child.sh puts CuteCom there (B9: at most half its CPU). With BENCH_FULL=1 one more child is
// the window with both areas full to their bounds, fed the same bytes: B9's flat, the CPU a call with the
// areas full against the window whose areas start empty, round by round.
//   bench_cpu idle SECONDS [ROUNDS]
//       nothing written: the CPU of each child at rest, a share of a core
//
// A round's ratio moves by a tenth or more from one round to the next on a shared machine, with where the
// scheduler puts each process, so several rounds are run (fresh children each, five unless told) and the
// round with the median figure is shown, with the figures of all.

#include "benchbroker.h"
#include "benchcommon.h"
#include "blockcollector.h"
#include "ptypair.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <QThread>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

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

// One round: all four children fed the same calls.
struct Round {
    double shown = 0, hidden = 0, bare = 0, bareGui = 0, other = 0, sharing = 0, full = 0; // CPU seconds
    double wall = 0;
    qint64 calls = 0;
    double figure() const { return shown; } // the rounds are ranked by the window's CPU
};

class Children {
public:
    static constexpr int kMax = 7;

    Children()
    {
        // The window as the user has it; the same window hidden, which takes the text in but lays out and
        // paints nothing: the receive path alone; and the floor, also as it is for a widget application,
        // whose event loop costs more at every wake-up.
        const QString dir = QCoreApplication::applicationDirPath();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QString otherWindow = qEnvironmentVariable("BENCH_OTHER_WINDOW");
        const QString shareUrl = qEnvironmentVariable("BENCH_SHARE_URL");
        m_hasOther = !otherWindow.isEmpty();
        m_hasSharing = !shareUrl.isEmpty();
        m_hasFull = qEnvironmentVariableIntValue("BENCH_FULL") == 1;
        for (Child& c : m_children) {
            if (!c.pty.isValid())
                qFatal("bench: no pseudo-terminal");
            c.process.setProcessEnvironment(env);
        }
        shown().name = QStringLiteral("the window");
        shown().start(dir + QStringLiteral("/bench_window"),
                      {QStringLiteral("receive"), shown().pty.slavePath()});
        hidden().name = QStringLiteral("the hidden window");
        hidden().start(dir + QStringLiteral("/bench_window"),
                       {QStringLiteral("receive"), hidden().pty.slavePath(), QStringLiteral("hidden")});
        bare().name = QStringLiteral("the bare reader");
        bare().start(dir + QStringLiteral("/bench_bare_reader"), {bare().pty.slavePath()});
        bareGui().name = QStringLiteral("the bare reader in a widget application");
        bareGui().start(dir + QStringLiteral("/bench_bare_reader"),
                        {QStringLiteral("--gui"), bareGui().pty.slavePath()});
        if (hasOther()) {
            other().name = QStringLiteral("the other window");
            other().start(otherWindow, {QStringLiteral("receive"), other().pty.slavePath()});
        }
        if (hasSharing()) {
            sharing().name = QStringLiteral("the sharing window");
            sharing().start(
                dir + QStringLiteral("/bench_window"),
                {QStringLiteral("receive"), sharing().pty.slavePath(), QStringLiteral("share"), shareUrl});
        }
        if (hasFull()) {
            full().name = QStringLiteral("the full window");
            full().start(dir + QStringLiteral("/bench_window"),
                         {QStringLiteral("receive"), full().pty.slavePath(), QStringLiteral("full")});
        }
    }

    Child& shown() { return m_children[0]; }
    Child& hidden() { return m_children[1]; }
    Child& bare() { return m_children[2]; }
    Child& bareGui() { return m_children[3]; }
    Child& other() { return m_children[4]; }
    Child& sharing() { return m_children[5]; }
    Child& full() { return m_children[6]; }
    bool hasOther() const { return m_hasOther; }
    bool hasSharing() const { return m_hasSharing; }
    bool hasFull() const { return m_hasFull; }
    // The children in use: the places of those not asked for stay empty.
    bool inUse(int i) const
    {
        return i < 4 || (i == 4 && m_hasOther) || (i == 5 && m_hasSharing) || (i == 6 && m_hasFull);
    }

    template <typename F> void forEach(F f)
    {
        for (int i = 0; i < kMax; ++i)
            if (inUse(i))
                f(m_children[i]);
    }
    void writeAll(QByteArrayView piece)
    {
        forEach([piece](Child& c) { c.pty.write(piece); });
    }
    void noteCpu(double (&cpu)[kMax])
    {
        for (int i = 0; i < kMax; ++i)
            cpu[i] = inUse(i) ? processCpuSeconds(m_children[i].process.processId()) : 0;
    }
    // Ends the children and checks that each took all of `sent` in.
    Round finish(const double (&cpu0)[kMax], QByteArrayView sent)
    {
        Round round;
        double cpu[kMax];
        noteCpu(cpu);
        round.shown = cpu[0] - cpu0[0];
        round.hidden = cpu[1] - cpu0[1];
        round.bare = cpu[2] - cpu0[2];
        round.bareGui = cpu[3] - cpu0[3];
        if (hasOther())
            round.other = cpu[4] - cpu0[4];
        if (hasSharing())
            round.sharing = cpu[5] - cpu0[5];
        if (hasFull())
            round.full = cpu[6] - cpu0[6];
        forEach([](Child& c) { c.finish(); });
        telvora::BlockCollector mirror;
        round.calls = mirror.feed(sent).blocks.size();
        QList<Child*> windows{&shown(), &hidden()};
        if (hasOther())
            windows << &other();
        if (hasSharing())
            windows << &sharing();
        if (hasFull())
            windows << &full();
        for (Child* c : windows) {
            if (c->report.split(' ').value(1).toLongLong() != round.calls)
                qWarning("bench: %s logged %s blocks, %lld were sent", qPrintable(c->name),
                         c->report.split(' ').value(1).constData(), round.calls);
        }
        for (Child* c : {&bare(), &bareGui()}) {
            if (c->report != "bytes " + QByteArray::number(sent.size()))
                qWarning("bench: %s says '%s', %lld bytes were sent", qPrintable(c->name),
                         c->report.constData(), qint64(sent.size()));
        }
        return round;
    }

private:
    Child m_children[kMax];
    bool m_hasOther = false;
    bool m_hasSharing = false;
    bool m_hasFull = false;
};

// Calls at `perSecond` for `duration` seconds, after a second of warm-up.
Round runRate(double perSecond, double duration)
{
    const double warmUp = 1.0;
    const double tick = 0.004;
    Children children;
    const QByteArray stream =
        shortStream(qint64((warmUp + duration + 1) * qMin(perSecond, kLineRate / 39)) + 1);

    qsizetype sent = 0;
    qsizetype sentAtStart = 0;
    double cpu0[Children::kMax] = {};
    Clock::time_point measuredFrom;
    bool measuring = false;
    const Clock::time_point start = Clock::now();
    for (qint64 k = 1;; ++k) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(double(k) * tick)));
        const double elapsed = secondsSince(start);
        if (!measuring && elapsed >= warmUp) {
            measuring = true;
            measuredFrom = Clock::now();
            sentAtStart = sent;
            children.noteCpu(cpu0);
        }
        if (elapsed >= warmUp + duration)
            break;
        const qsizetype target = qMin(stream.size(), shortBytesDue(elapsed, perSecond));
        if (target > sent) {
            children.writeAll(QByteArrayView(stream).sliced(sent, target - sent));
            sent = target;
        }
    }
    // Let the last pieces be read and shown (a call goes on screen at most frameIntervalMs after it came).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double wall = secondsSince(measuredFrom);
    Round round = children.finish(cpu0, QByteArrayView(stream).first(sent));
    round.wall = wall;
    round.calls = (sent - sentAtStart) / kShortBlockLength; // those measured
    return round;
}

// `calls` calls written at once to each child, by a thread each (a pseudo-terminal holds only a few KB); the
// CPU taken from the first byte until every child has gone idle: 200 ms without 2 ms of CPU.
Round runBurst(qint64 calls)
{
    Children children;
    QThread::msleep(500); // the children's start-up is over
    const QByteArray stream = shortStream(calls);
    double cpu0[Children::kMax] = {};
    children.noteCpu(cpu0);
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> writers;
    children.forEach(
        [&writers, &stream](Child& c) { writers.emplace_back([&c, &stream] { c.pty.write(stream); }); });
    for (std::thread& w : writers)
        w.join();
    double before[Children::kMax] = {};
    children.noteCpu(before);
    for (;;) {
        QThread::msleep(200);
        double now[Children::kMax] = {};
        children.noteCpu(now);
        bool idle = true;
        for (int i = 0; i < Children::kMax; ++i)
            idle = idle && now[i] - before[i] < 0.002;
        if (idle)
            break;
        std::copy(std::begin(now), std::end(now), std::begin(before));
    }
    const double wall = secondsSince(start);
    Round round = children.finish(cpu0, stream);
    round.wall = wall;
    return round;
}

// Nothing written for `duration` seconds, after a second of rest.
Round runIdle(double duration)
{
    Children children;
    QThread::msleep(1000);
    double cpu0[Children::kMax] = {};
    children.noteCpu(cpu0);
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(duration));
    const double wall = secondsSince(start);
    Round round = children.finish(cpu0, QByteArrayView());
    round.wall = wall;
    return round;
}

// The ratio of the medians of two figures over the rounds.
double ratioOfMedians(const QList<Round>& all, const std::function<double(const Round&)>& mine,
                      const std::function<double(const Round&)>& theirs)
{
    QList<double> a, b;
    for (const Round& x : all) {
        a << mine(x);
        b << theirs(x);
    }
    return median(a) / median(b);
}

QString platform()
{
    const QString name = qEnvironmentVariable("QT_QPA_PLATFORM");
    return name.isEmpty() ? QStringLiteral("offscreen") : name;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const bool burst = mode == QLatin1String("burst");
    const bool idle = mode == QLatin1String("idle");
    if ((!burst && !idle && mode != QLatin1String("rate")) || argc < 3) {
        std::fputs("usage: bench_cpu rate PER_SECOND [SECONDS] [ROUNDS] | burst CALLS [ROUNDS] | idle SECONDS "
                   "[ROUNDS]\n",
                   stderr);
        return 2;
    }
    const double amount = std::atof(argv[2]); // calls a second, or calls
    const double duration = !burst && argc > 3 ? std::atof(argv[3]) : 10.0;
    const int roundsAt = burst || idle ? 3 : 4;
    const int rounds = qMax(1, argc > roundsAt ? std::atoi(argv[roundsAt]) : 5);

    std::unique_ptr<BenchBroker> broker;
    if (qEnvironmentVariableIntValue("BENCH_SHARE") == 1) {
        broker = std::make_unique<BenchBroker>();
        qputenv("BENCH_SHARE_URL", broker->url().toUtf8());
    }
    QList<Round> all;
    for (int i = 0; i < rounds; ++i)
        all << (idle ? runIdle(amount) : burst ? runBurst(qint64(amount)) : runRate(amount, duration));
    QList<Round> sorted = all;
    std::sort(sorted.begin(), sorted.end(),
              [](const Round& a, const Round& b) { return a.figure() < b.figure(); });
    const Round& r = sorted[(sorted.size() - 1) / 2];
    QStringList each;
    const QString where = platform();
    if (idle) {
        const auto share = [](const Round& x, double Round::*child) { return x.*child / x.wall * 100; };
        const auto shareOf = [&](double Round::*child) {
            QList<double> v;
            for (const Round& x : all)
                v << share(x, child);
            return median(v);
        };
        QStringList others;
        if (!qEnvironmentVariableIsEmpty("BENCH_OTHER_WINDOW"))
            others << QStringLiteral("the other window %1 %").arg(shareOf(&Round::other), 0, 'f', 3);
        if (qEnvironmentVariableIntValue("BENCH_FULL") == 1)
            others << QStringLiteral("the window with both areas full %1 %").arg(shareOf(&Round::full), 0, 'f', 3);
        printFigure("B9", QStringLiteral("the window at rest, a core (%1)").arg(where),
                    QStringLiteral("%1 %").arg(shareOf(&Round::shown), 0, 'f', 3), QStringLiteral("as low as can be"),
                    true);
        printDetail(QStringLiteral("medians of %1 rounds of %2 s: %3; the hidden window %4 %, the bare reader "
                                   "(GUI) %5 %")
                        .arg(rounds)
                        .arg(amount, 0, 'f', 0)
                        .arg(others.join(QStringLiteral(", ")))
                        .arg(shareOf(&Round::hidden), 0, 'f', 3)
                        .arg(shareOf(&Round::bareGui), 0, 'f', 3));
        return 0;
    }

    // The other window beside this one, round by round, and the ratio of the medians.
    QString what;
    const auto printOther = [&all, &what, &where](const char* unit,
                                                   const std::function<double(const Round&, double)>& figure) {
        if (all.first().other <= 0)
            return;
        QStringList pairs;
        QList<double> mine, theirs;
        for (const Round& x : all) {
            mine << figure(x, x.shown);
            theirs << figure(x, x.other);
            pairs << QStringLiteral("%1 / %2").arg(mine.last(), 0, 'f', 3).arg(theirs.last(), 0, 'f', 3);
        }
        std::sort(mine.begin(), mine.end());
        std::sort(theirs.begin(), theirs.end());
        const qsizetype mid = (mine.size() - 1) / 2;
        printDetail(QStringLiteral("this window / the other window (%1), round by round: %2; medians %3 / %4 = %5")
                        .arg(QString::fromLatin1(unit), pairs.join(QStringLiteral(", ")))
                        .arg(mine[mid], 0, 'f', 3)
                        .arg(theirs[mid], 0, 'f', 3)
                        .arg(mine[mid] / theirs[mid], 0, 'f', 2));
        printFigure("B9", QStringLiteral("%1 (%2), this window / the other").arg(what, where),
                    QStringLiteral("%1 / %2 %3 = %4")
                        .arg(mine[mid], 0, 'f', 3)
                        .arg(theirs[mid], 0, 'f', 3)
                        .arg(QString::fromLatin1(unit))
                        .arg(mine[mid] / theirs[mid], 0, 'f', 2),
                    QStringLiteral("<= 0.5"), mine[mid] / theirs[mid] <= 0.5);
    };

    if (burst) {
        printFigure(
            "B4", QStringLiteral("burst of %1 calls, CPU until idle (%2)").arg(r.calls).arg(where),
            QStringLiteral("%1 s; bare reader (GUI) %2 s").arg(r.shown, 0, 'f', 3).arg(r.bareGui, 0, 'f', 3),
            QStringLiteral("<= 0.2 s"), r.shown <= 0.2);
        for (const Round& x : all)
            each << QString::number(x.shown, 'f', 3);
        printDetail(
            QStringLiteral("the round with the median of %1 (in order: %2 s); idle %3 s after the first "
                           "byte; the hidden window %4 s, the bare reader %5 s")
                .arg(rounds)
                .arg(each.join(QStringLiteral(", ")))
                .arg(r.wall, 0, 'f', 1)
                .arg(r.hidden, 0, 'f', 3)
                .arg(r.bare, 0, 'f', 3));
        what = QStringLiteral("burst of %1 calls, CPU until idle").arg(r.calls);
        printOther("s", [](const Round&, double cpu) { return cpu; });
        return 0;
    }
    if (all.first().sharing > 0) {
        QList<double> ratios;
        QStringList pairs;
        for (const Round& x : all) {
            ratios << x.sharing / x.shown;
            pairs << QString::number(ratios.last(), 'f', 2);
        }
        std::sort(ratios.begin(), ratios.end());
        const double ratio = ratios[(ratios.size() - 1) / 2];
        printFigure("B8",
                    QStringLiteral("CPU of the whole process sharing through a live broker vs not (%1, %2)")
                        .arg(burst ? QStringLiteral("burst") : QStringLiteral("%1/s").arg(amount), where),
                    QStringLiteral("%1 x").arg(ratio, 0, 'f', 2), QStringLiteral("<= 1.2 x"), ratio <= 1.2);
        printDetail(QStringLiteral("median of %1 rounds (in order: %2)")
                        .arg(rounds)
                        .arg(pairs.join(QStringLiteral(", "))));
    }
    const bool lineRate = amount * kShortBlockLength >= kLineRate;
    const auto share = [&r](double cpu) { return cpu / r.wall * 100; };
    const auto perCall = [&r](double cpu) { return cpu / double(r.calls) * 1e3; };
    if (lineRate) {
        printFigure("B3", QStringLiteral("CPU at the line rate, a core (%1)").arg(where),
                    QStringLiteral("%1 %; bare reader (GUI) %2 %")
                        .arg(share(r.shown), 0, 'f', 2)
                        .arg(share(r.bareGui), 0, 'f', 2),
                    QStringLiteral("<= 1.5 %"), share(r.shown) <= 1.5);
        for (const Round& x : all)
            each << QString::number(x.shown / x.wall * 100, 'f', 2);
    } else {
        printFigure("B3", QStringLiteral("CPU a call at %1 a second (%2)").arg(amount).arg(where),
                    QStringLiteral("%1 ms; bare reader (GUI) %2 ms")
                        .arg(perCall(r.shown), 0, 'f', 3)
                        .arg(perCall(r.bareGui), 0, 'f', 3),
                    QStringLiteral("<= 0.8 ms"), perCall(r.shown) <= 0.8);
        for (const Round& x : all)
            each << QString::number(x.shown / double(x.calls) * 1e3, 'f', 3);
    }
    if (lineRate) {
        what = QStringLiteral("share of a core at the line rate");
        printOther("% of a core", [](const Round& x, double cpu) { return cpu / x.wall * 100; });
    } else {
        what = QStringLiteral("CPU a call at %1 a second").arg(amount);
        printOther("ms a call", [](const Round& x, double cpu) { return cpu / double(x.calls) * 1e3; });
    }
    if (all.first().full > 0) {
        // Both windows in the same rounds, fed the same bytes at the same moments.
        QStringList pairs;
        for (const Round& x : all)
            pairs << QStringLiteral("%1 / %2").arg(x.full / double(x.calls) * 1e3, 0, 'f', 3)
                         .arg(x.shown / double(x.calls) * 1e3, 0, 'f', 3);
        const double ratio = ratioOfMedians(
            all, [](const Round& x) { return x.full / double(x.calls); },
            [](const Round& x) { return x.shown / double(x.calls); });
        printFigure("B9", QStringLiteral("flat: CPU a call, both areas full / empty (%1)").arg(where),
                    QStringLiteral("%1 x").arg(ratio, 0, 'f', 3), QStringLiteral("within 5 %"),
                    std::abs(ratio - 1) <= 0.05);
        printDetail(QStringLiteral("ms a call, full / empty, round by round: %1").arg(pairs.join(QStringLiteral(", "))));
    }
    printDetail(QStringLiteral("the round with the median of %1 (in order: %2); the window is %3 x the bare "
                               "reader (GUI)")
                    .arg(rounds)
                    .arg(each.join(QStringLiteral(", ")))
                    .arg(r.shown / r.bareGui, 0, 'f', 2));
    printDetail(
        QStringLiteral("the hidden window (the text kept, nothing laid out or painted): %1 % of a core; "
                       "the bare reader in a plain Qt application %2 %")
            .arg(share(r.hidden), 0, 'f', 2)
            .arg(share(r.bare), 0, 'f', 2));
    printDetail(QStringLiteral("%1 s, %2 calls of 39 bytes (%3 a second), in pieces every 4 ms at %4 chars/s")
                    .arg(r.wall, 0, 'f', 1)
                    .arg(r.calls)
                    .arg(double(r.calls) / r.wall, 0, 'f', 1)
                    .arg(kLineRate, 0, 'f', 0));
    return 0;
}
