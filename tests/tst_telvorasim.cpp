// telvora-sim, run as its own process and read as TELVORA reads a port: a CommControl on the path it prints,
// its bytes framed by the window's block collector.

#include "blockcollector.h"
#include "commcontrol.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>

using telvora::BlockCollector;
using telvora::CallerBlock;
using telvora::CommControl;

namespace {

const QString kSimulator = QStringLiteral(TELVORA_SIM_PATH);
// How long a test waits for the simulator, a process of its own, to do what it should: long enough for a
// machine under any load; a simulator that works answers in milliseconds.
constexpr int kPatienceMs = 30000;

const QStringList kSampleNumbers{QStringLiteral("0312345678"), QStringLiteral("09012345678"),
                                 QStringLiteral("P"), QStringLiteral("O"), QStringLiteral("C")};

// The simulator as a child process. Dropping it ends the process, so a failed test leaves nothing behind.
class Simulator {
public:
    explicit Simulator(const QStringList& arguments, const QString& workingDirectory = QString())
    {
        m_process.setProgram(kSimulator);
        m_process.setArguments(arguments);
        if (!workingDirectory.isEmpty())
            m_process.setWorkingDirectory(workingDirectory);
        m_process.start();
    }
    ~Simulator()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kPatienceMs);
        }
    }

    // The next path it prints for the port box; empty if none comes.
    QString nextPath()
    {
        const QDeadlineTimer deadline(kPatienceMs);
        while (!m_process.canReadLine() && !deadline.hasExpired() &&
               m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(50);
        return QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }
    void type(const QByteArray& input) { m_process.write(input); }
    void endInput() { m_process.closeWriteChannel(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Exited by itself, with this code.
    int exitCode() const
    {
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QByteArray said() { return m_process.readAllStandardError(); }
    // Everything said up to now, kept for the next call.
    QString saidSoFar()
    {
        m_said += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_said;
    }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    QString m_said;
};

// The receiving end, set up as the window's Start sets its port up; keeps every read apart.
class Reader {
public:
    Reader()
    {
        QObject::connect(&m_comm, &CommControl::OnComm, &m_comm, [this] {
            const QByteArray bytes = m_comm.input();
            if (!bytes.isEmpty())
                reads.append(bytes);
        });
        QObject::connect(&m_comm, &CommControl::lineLost, &m_comm, [this] {
            lost = true;
            lostAtMs = m_clock.elapsed();
            if (onLost)
                onLost();
        });
        m_clock.start();
    }

    bool open(const QString& path)
    {
        openedAtMs = m_clock.elapsed();
        return m_comm.setPortName(path) && m_comm.setSettings(QStringLiteral("38400,N,8,1")) &&
               (m_comm.setRThreshold(1), m_comm.setInputLen(0), m_comm.setPortOpen(true));
    }
    QString errorString() const { return m_comm.errorString(); }

    QByteArray all() const { return reads.join(); }
    QList<CallerBlock> blocks() const
    {
        BlockCollector collector;
        return collector.feed(all()).blocks;
    }
    QStringList numbers() const
    {
        QStringList numbers;
        for (const CallerBlock& block : blocks())
            numbers.append(block.number);
        return numbers;
    }

    QList<QByteArray> reads;
    qint64 openedAtMs = -1;
    qint64 lostAtMs = -1;
    bool lost = false;
    std::function<void()> onLost;

private:
    CommControl m_comm;
    QElapsedTimer m_clock;
};

} // namespace

class TestTelvoraSim : public QObject {
    Q_OBJECT

private slots:
    void callsArrive_data();
    void callsArrive();
    void splitCallsArriveInPieces_data();
    void splitCallsArriveInPieces();
    void callsWaitForTheReader();
    void linkNamesTheLine_data();
    void linkNamesTheLine();
    void unplugAndReplug_data();
    void unplugAndReplug();
    void saysOnceThatItQuits_data();
    void saysOnceThatItQuits();
    void stopSignalTakesTheLinkAway_data();
    void stopSignalTakesTheLinkAway();
    void refusesBadUsage_data();
    void refusesBadUsage();
};

void TestTelvoraSim::callsArrive_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input"); // typed, then the input ends; null: left open
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<QByteArray>("exactly"); // every byte received; empty: the sample form is checked instead
    // The line stays up at least this long after it was opened: the calls go out no closer than their
    // interval. (A reader's read times would not do: a busy reader reads late and several calls at once.)
    QTest::addColumn<int>("spreadMs");

    const QStringList samples = kSampleNumbers;
    QTest::newRow("a sample per Enter")
        << QStringList{} << QByteArray("\n\n") << samples.mid(0, 2) << QByteArray() << 0;
    QTest::newRow("the sample set") << QStringList{QStringLiteral("--count"), QStringLiteral("5")}
                                    << QByteArray() << samples << QByteArray() << 0;
    QTest::newRow("the sample set repeats")
        << QStringList{QStringLiteral("--count"), QStringLiteral("6")} << QByteArray()
        << samples + QStringList{samples.first()} << QByteArray() << 0;
    QTest::newRow("every interval") << QStringList{QStringLiteral("--interval"), QStringLiteral("0.4"),
                                                   QStringLiteral("--count"), QStringLiteral("3")}
                                    << QByteArray() << samples.mid(0, 3) << QByteArray() << 800;
    QTest::newRow("blocks given") << QStringList{QStringLiteral("A:1:B[FSKEND]"),
                                                 QStringLiteral("x:2:y[fskend]")}
                                  << QByteArray() << QStringList{QStringLiteral("1"), QStringLiteral("2")}
                                  << QByteArray("A:1:B[FSKEND]\r\nx:2:y[fskend]\r\n") << 0;
    QTest::newRow("a block given, repeated")
        << QStringList{QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("Q:7:[FSKEND]")}
        << QByteArray() << QStringList{QStringLiteral("7"), QStringLiteral("7"), QStringLiteral("7")}
        << QByteArray("Q:7:[FSKEND]\r\nQ:7:[FSKEND]\r\nQ:7:[FSKEND]\r\n") << 0;
    QTest::newRow("blocks from standard input")
        << QStringList{QStringLiteral("--stdin")} << QByteArray("N:111:D[FSKEND]\r\n\nN:222:D[FSKEND]")
        << QStringList{QStringLiteral("111"), QStringLiteral("222")}
        << QByteArray("N:111:D[FSKEND]\r\nN:222:D[FSKEND]\r\n") << 0;
    QTest::newRow("a block typed, then Enter")
        << QStringList{} << QByteArray("NMBR:0451234567:DATE:01010000[FSKEND]\n\n")
        << QStringList{QStringLiteral("0451234567"), samples.first()} << QByteArray() << 0;
}

void TestTelvoraSim::callsArrive()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QStringList, numbers);
    QFETCH(QByteArray, exactly);
    QFETCH(int, spreadMs);

    const QDateTime started = QDateTime::currentDateTime();
    Simulator sim(arguments);
    // Typed before anyone has the port open: it must wait for the reader, not go astray.
    if (!input.isNull()) {
        sim.type(input);
        sim.endInput();
    }
    const QString path = sim.nextPath();
    QVERIFY2(!path.isEmpty(), sim.said().constData());
    Reader reader;
    QVERIFY2(reader.open(path), qPrintable(reader.errorString()));

    // It stops by itself once the calls are out, and hangs the line up.
    QTRY_VERIFY2_WITH_TIMEOUT(!sim.running(), sim.said().constData(), kPatienceMs);
    QCOMPARE(sim.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(reader.lost, kPatienceMs);
    QCOMPARE(reader.numbers(), numbers);

    if (!exactly.isEmpty()) {
        QCOMPARE(reader.all(), exactly);
    } else {
        // A sample reads one block a line, stamped with the time it went out.
        QVERIFY(reader.all().endsWith("[FSKEND]\r\n"));
        const QString now = QDateTime::currentDateTime().toString(QStringLiteral("MMddHHmm"));
        const QString then = started.toString(QStringLiteral("MMddHHmm"));
        const QRegularExpression form(QStringLiteral("^(\r\n)?NMBR:([^:\r\n]+):DATE:(\\d{8})\\[FSKEND\\]$"));
        for (const CallerBlock& block : reader.blocks()) {
            const QRegularExpressionMatch match = form.match(block.text);
            QVERIFY2(match.hasMatch(), qPrintable(block.text));
            if (kSampleNumbers.contains(match.captured(2))) // not a block typed in
                QVERIFY2(match.captured(3) == then || match.captured(3) == now, qPrintable(block.text));
        }
    }
    if (spreadMs > 0)
        QVERIFY2(reader.lostAtMs - reader.openedAtMs >= spreadMs,
                 qPrintable(QStringLiteral("%1 ms").arg(reader.lostAtMs - reader.openedAtMs)));
}

void TestTelvoraSim::splitCallsArriveInPieces_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QStringList>("numbers"); // of the blocks the last piece completes

    QTest::newRow("a block given") << QStringList{QStringLiteral("A:0123456789:B[FSKEND]")}
                                   << QList<QByteArray>{"A:01234", "56789:B[FSK", "END]\r\n"}
                                   << QStringList{QStringLiteral("0123456789")};
    QTest::newRow("a number without a closing field")
        << QStringList{QStringLiteral("A:0123[FSKEND]")} << QList<QByteArray>{"A:01", "23[FSK", "END]\r\n"}
        << QStringList{QStringLiteral("0123[FSKEND]")};
    QTest::newRow("a marker but no field")
        << QStringList{QStringLiteral("abcdef[FSKEND]")} << QList<QByteArray>{"abcde", "f[FSK", "END]\r\n"}
        << QStringList{QString()};
    QTest::newRow("neither field nor marker")
        << QStringList{QStringLiteral("abcdef")} << QList<QByteArray>{"ab", "cde", "f\r\n"} << QStringList{};
}

void TestTelvoraSim::splitCallsArriveInPieces()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QStringList, numbers);

    Simulator sim(QStringList{QStringLiteral("--split")} + arguments);
    const QString path = sim.nextPath();
    Reader reader;
    QVERIFY2(reader.open(path), qPrintable(reader.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(!sim.running(), kPatienceMs);
    QCOMPARE(sim.exitCode(), 0);
    QCOMPARE(reader.reads, pieces);

    // Read by read, as the window gets them: nothing is complete before the last piece.
    BlockCollector collector;
    for (const QByteArray& read : std::as_const(reader.reads)) {
        const QList<CallerBlock> blocks = collector.feed(read).blocks;
        if (&read != &reader.reads.constLast()) {
            QCOMPARE(blocks.size(), 0);
            continue;
        }
        QStringList completed;
        for (const CallerBlock& block : blocks)
            completed.append(block.number);
        QCOMPARE(completed, numbers);
    }
}

void TestTelvoraSim::callsWaitForTheReader()
{
    constexpr int intervalMs = 50;
    Simulator sim({QStringLiteral("--interval"), QString::number(intervalMs / 1000.0), QStringLiteral("--count"),
                   QStringLiteral("2")});
    const QString path = sim.nextPath();
    QVERIFY(!path.isEmpty());
    // The first call is due at once: with no one on the line the simulator says it holds it back, where a
    // simulator that sent to no one would have said what it sent.
    QTRY_VERIFY_WITH_TIMEOUT(sim.saidSoFar().contains(QStringLiteral("ポートが開かれたら送ります。")), kPatienceMs);
    QVERIFY2(!sim.saidSoFar().contains(QStringLiteral("送信")), qPrintable(sim.saidSoFar()));
    QVERIFY(sim.running());

    Reader reader;
    QVERIFY(reader.open(path));
    QTRY_VERIFY_WITH_TIMEOUT(!sim.running(), kPatienceMs);
    QCOMPARE(reader.numbers(), kSampleNumbers.mid(0, 2));
}

void TestTelvoraSim::linkNamesTheLine_data()
{
    QTest::addColumn<bool>("relative");
    QTest::newRow("an absolute path") << false;
    QTest::newRow("a path in the working directory") << true;
}

void TestTelvoraSim::linkNamesTheLine()
{
    QFETCH(bool, relative);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("cid"));

    Simulator sim({QStringLiteral("--link"), relative ? QStringLiteral("cid") : link,
                   QStringLiteral("--count"), QStringLiteral("1")},
                  dir.path());
    // The path printed is the link's, whole, so it can be typed from anywhere.
    QCOMPARE(sim.nextPath(), link);
    const QFileInfo info(link);
    QVERIFY(info.isSymLink());
    QVERIFY2(info.symLinkTarget().startsWith(QLatin1String("/dev/pts/")), qPrintable(info.symLinkTarget()));

    Reader reader;
    QVERIFY2(reader.open(link), qPrintable(reader.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(!sim.running(), kPatienceMs);
    QCOMPARE(reader.numbers(), kSampleNumbers.mid(0, 1));
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(!QFileInfo::exists(link));
}

void TestTelvoraSim::unplugAndReplug_data()
{
    QTest::addColumn<bool>("byCommand");
    QTest::newRow("by options") << false;
    QTest::newRow("by commands") << true;
}

void TestTelvoraSim::unplugAndReplug()
{
    QFETCH(bool, byCommand);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("cid"));
    const QStringList arguments = byCommand
                                      ? QStringList{QStringLiteral("--link"), link}
                                      : QStringList{QStringLiteral("--link"),         link,
                                                    QStringLiteral("--count"),        QStringLiteral("2"),
                                                    QStringLiteral("--unplug-after"), QStringLiteral("1"),
                                                    QStringLiteral("--replug-after"), QStringLiteral("0.4")};
    Simulator sim(arguments);
    QCOMPARE(sim.nextPath(), link);

    Reader first;
    bool linkAtLoss = true;
    first.onLost = [&] { linkAtLoss = QFileInfo(link).isSymLink(); };
    QVERIFY2(first.open(link), qPrintable(first.errorString()));
    if (byCommand)
        sim.type("\n");
    QTRY_COMPARE_WITH_TIMEOUT(first.numbers(), kSampleNumbers.mid(0, 1), kPatienceMs);

    // Unplugged: the line hangs up under the reader, and the name is gone by the time it notices.
    if (byCommand)
        sim.type("u\n");
    QTRY_VERIFY_WITH_TIMEOUT(first.lost, kPatienceMs);
    QVERIFY(!linkAtLoss);
    if (byCommand) {
        // Unplugged with no time to plug back in: it says it waits to be told, and the name stays away.
        QTRY_VERIFY_WITH_TIMEOUT(sim.saidSoFar().contains(QStringLiteral("受信機を抜きました。r で挿し直します。")),
                                 kPatienceMs);
        QVERIFY(!QFileInfo(link).isSymLink());
        sim.type("r\n");
    }

    // Plugged back in: the same name leads to a new line that works.
    QCOMPARE(sim.nextPath(), link);
    QVERIFY(QFileInfo(link).isSymLink());
    Reader second;
    QVERIFY2(second.open(link), qPrintable(second.errorString()));
    if (byCommand)
        sim.type("\n");
    QTRY_COMPARE_WITH_TIMEOUT(second.numbers(), kSampleNumbers.mid(1, 1), kPatienceMs);
    QCOMPARE(first.numbers(), kSampleNumbers.mid(0, 1));

    if (byCommand)
        sim.type("q\n");
    QTRY_VERIFY_WITH_TIMEOUT(!sim.running(), kPatienceMs);
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(second.lost);
    QVERIFY(!QFileInfo(link).isSymLink());

    // Told that the receiver is back and that the reader takes it up again by itself; the press of スタート
    // is asked for only when it is first plugged in.
    const QString said = sim.saidSoFar();
    QVERIFY2(said.contains(QStringLiteral("受信機を挿し直しました: ") + link), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("自動的に受信を再開します")), qPrintable(said));
    QCOMPARE(said.count(QStringLiteral("「スタート」を押してください")), 1);
    QCOMPARE(said.count(QStringLiteral("終了します。")), 1);
}

void TestTelvoraSim::saysOnceThatItQuits_data()
{
    QTest::addColumn<bool>("reader");      // a reader has the line open and takes a call first
    QTest::addColumn<QByteArray>("input"); // typed, and then the input ends

    QTest::newRow("q") << false << QByteArray("q\n");
    QTest::newRow("q after a call") << true << QByteArray("\nq\n");
    QTest::newRow("the input ends") << false << QByteArray();
    QTest::newRow("the input ends after a call") << true << QByteArray("\n");
}

void TestTelvoraSim::saysOnceThatItQuits()
{
    QFETCH(bool, reader);
    QFETCH(QByteArray, input);
    Simulator sim({});
    const QString path = sim.nextPath();
    QVERIFY(!path.isEmpty());
    Reader line;
    if (reader) {
        QVERIFY2(line.open(path), qPrintable(line.errorString()));
        sim.type("\n");
        QTRY_COMPARE_WITH_TIMEOUT(line.numbers(), kSampleNumbers.mid(0, 1), kPatienceMs);
    }
    sim.type(input);
    sim.endInput();
    QTRY_VERIFY_WITH_TIMEOUT(!sim.running(), kPatienceMs);
    QCOMPARE(sim.exitCode(), 0);
    const QString said = sim.saidSoFar() + QString::fromLocal8Bit(sim.said());
    QCOMPARE(said.count(QStringLiteral("終了します。")), 1);
    QVERIFY2(said.trimmed().endsWith(QStringLiteral("終了します。")), qPrintable(said));
}

void TestTelvoraSim::stopSignalTakesTheLinkAway_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("terminate") << int(SIGTERM);
    QTest::newRow("Ctrl+C") << int(SIGINT);
    QTest::newRow("terminal closed") << int(SIGHUP);
}

void TestTelvoraSim::stopSignalTakesTheLinkAway()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("cid"));
    Simulator sim({QStringLiteral("--link"), link});
    QCOMPARE(sim.nextPath(), link);
    QVERIFY(QFileInfo(link).isSymLink());

    QCOMPARE(::kill(pid_t(sim.process().processId()), signal), 0);
    QVERIFY(sim.process().waitForFinished(kPatienceMs));
    QCOMPARE(sim.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestTelvoraSim::refusesBadUsage_data()
{
    QTest::addColumn<QStringList>("arguments");

    const auto row = [](const char* name, std::initializer_list<const char*> arguments) {
        QStringList list;
        for (const char* a : arguments)
            list.append(QString::fromLatin1(a));
        QTest::newRow(name) << list;
    };
    row("no calls", {"--count", "0"});
    row("a count that is no number", {"--count", "many"});
    row("a negative interval", {"--interval", "-1"});
    row("an interval that is no number", {"--interval", "soon"});
    row("unplug before the first call", {"--unplug-after", "0"});
    row("a negative replug time", {"--replug-after", "-0.5"});
    row("blocks and standard input together", {"--stdin", "A:1:[FSKEND]"});
    row("an empty block", {""});
    row("a link over a file", {"--link", "%1/file"});
    row("a link in a missing folder", {"--link", "%1/missing/cid"});
}

void TestTelvoraSim::refusesBadUsage()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep");
    file.close();
    for (QString& a : arguments)
        a.replace(QLatin1String("%1"), dir.path());

    Simulator sim(arguments);
    QVERIFY(sim.process().waitForFinished(kPatienceMs));
    QVERIFY(sim.exitCode() > 0);
    QCOMPARE(sim.process().readAllStandardOutput(), QByteArray()); // no path to open
    QVERIFY(sim.said().startsWith("telvora-sim: "));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep"));
}

QTEST_GUILESS_MAIN(TestTelvoraSim)
#include "tst_telvorasim.moc"
