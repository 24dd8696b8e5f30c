// telvora-sim: a caller-ID receiver on a pseudo-terminal, for trying TELVORA without one.

#include "receiversim.h"
#include "version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <optional>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// The options are kept as objects because configFrom() asks the parser about the same ones main()
// registers. Those given a value name as third argument take a value; the other two are plain
// switches.
struct Options {
    QCommandLineOption link{
        QStringLiteral("link"),
        QStringLiteral("擬似端末を指すシンボリックリンクを PATH に置く。抜き差しの後も同じ "
                       "PATH で開ける。"),
        QStringLiteral("PATH")};
    QCommandLineOption interval{
        QStringLiteral("interval"),
        QStringLiteral("サンプル着信を SECONDS 秒ごとに送る。ブロックの指定や --stdin "
                       "では、ブロックとブロックの間隔。"),
        QStringLiteral("SECONDS")};
    QCommandLineOption count{
        QStringLiteral("count"),
        QStringLiteral("N 件送ったら終了する。サンプルも指定のブロックも、足りなければ最初から"
                       "繰り返す。Enter を待たずに送る。"),
        QStringLiteral("N")};
    QCommandLineOption fromStdin{
        QStringLiteral("stdin"),
        QStringLiteral("標準入力の各行を 1 件のブロックとして送り、入力の終わりで終了する。")};
    QCommandLineOption split{
        QStringLiteral("split"),
        QStringLiteral("各ブロックを番号の途中と [FSKEND] の途中で切り、少しずつ間をおいて"
                       "書く。")};
    QCommandLineOption unplugAfter{
        QStringLiteral("unplug-after"),
        QStringLiteral("N 件目を送った後で受信機を抜く(回線を切り、リンクを消す)。"), QStringLiteral("N")};
    QCommandLineOption replugAfter{
        QStringLiteral("replug-after"),
        QStringLiteral("抜いてから SECONDS 秒後に、新しい擬似端末で挿し直す(リンクは"
                       "新しい方を指す)。"),
        QStringLiteral("SECONDS")};
};

std::optional<int> positive(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    // Text that is no whole number or does not fit an int fails in toInt(). Zero is refused as
    // well, since SimConfig reads 0 as "no limit" or "only on the command".
    return ok && value >= 1 ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> milliseconds(const QString& text)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // too. The limit of one day is 86,400,000 ms, which fits an int.
    if (!ok || !(seconds >= 0.0) || seconds > 24 * 3600.0)
        return std::nullopt;
    // Fractions are allowed: 1.5 becomes 1500, and anything under half a millisecond becomes 0.
    return qRound(seconds * 1000.0);
}

// Turns the parsed command line into a configuration, or returns nothing and leaves the reason in
// *error. The source is settled first, because the defaults for count, onEnter and commands depend
// on it.
std::optional<SimConfig> configFrom(const QCommandLineParser& parser, const Options& o, QString* error)
{
    SimConfig config;
    const QStringList blocks = parser.positionalArguments();
    if (parser.isSet(o.fromStdin) && !blocks.isEmpty()) {
        *error = QStringLiteral("--stdin とブロックの指定は一緒に使えません");
        return std::nullopt;
    }
    for (const QString& block : blocks) {
        if (block.isEmpty()) {
            *error = QStringLiteral("空のブロックは送れません");
            return std::nullopt;
        }
        config.blocks.append(block.toLocal8Bit());
    }
    if (parser.isSet(o.fromStdin))
        config.source = SimConfig::Source::StandardInput;
    else if (!blocks.isEmpty())
        config.source = SimConfig::Source::Arguments;

    // An option that was not given leaves the default in *into and counts as success; a bad value
    // sets the error text and leaves *into alone.
    const auto number = [&](const QCommandLineOption& option, auto convert, int* into) {
        if (!parser.isSet(option))
            return true;
        const std::optional<int> value = convert(parser.value(option));
        if (!value)
            *error = QStringLiteral("--%1 の値 \"%2\" は使えません")
                         .arg(option.names().constFirst(), parser.value(option));
        else
            *into = *value;
        return value.has_value();
    };
    // The chain stops at the first bad value, so the error names that option and no later one
    // overwrites it.
    if (!number(o.interval, milliseconds, &config.gapMs) || !number(o.count, positive, &config.count) ||
        !number(o.unplugAfter, positive, &config.unplugAfter) ||
        !number(o.replugAfter, milliseconds, &config.replugAfterMs))
        return std::nullopt;

    // Without --count each block goes out once: three blocks give a count of 3. With two blocks
    // and --count 5 they go out as first, second, first, second, first.
    if (config.source == SimConfig::Source::Arguments && config.count == 0)
        config.count = int(config.blocks.size());
    // Either option makes the samples go out by themselves; otherwise each waits for Enter.
    config.onEnter =
        config.source == SimConfig::Source::Samples && !parser.isSet(o.interval) && !parser.isSet(o.count);
    config.split = parser.isSet(o.split);
    config.commands = config.source != SimConfig::Source::StandardInput;
    // Made absolute because the program that opens the printed path may run in another directory.
    // A link already at that path is not followed, so the name stays the one given.
    if (parser.isSet(o.link))
        config.linkPath = QFileInfo(parser.value(o.link)).absoluteFilePath();
    return config;
}

// Owns a descriptor for as long as the program runs.
struct Descriptor {
    int fd;
    // A negative value stands for no descriptor and is not closed.
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

int main(int argc, char* argv[])
{
    // The stop signals are taken as events, so an interrupted simulator still takes its link away. They
    // are blocked before anything can start a thread that would otherwise receive them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stopSignals, s);
    // Threads started later inherit this mask. signalfd needs it as well: an unblocked signal
    // would take its default action and end the process before the descriptor could be read.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a reader of the printed path may go away, as `| head -1` does
    // The failed read reaches ReceiverSim as the end of standard input.
    std::signal(SIGTTIN, SIG_IGN); // in the background, reading the terminal fails instead of stopping us

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("telvora-sim"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(telvora::kVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "TELVORA を受信機なしで試すための、発信者番号受信機のシミュレーター。\n"
        "擬似端末を開いてそのパスを標準出力に書き、TELVORA がそのポートを開くと着信のブロックを"
        "送る。\n"
        "既定では Enter ごとにサンプル着信(固定電話、携帯電話、非通知 P、表示圏外 O、公衆電話 C)"
        "を 1 件送る。\n"
        "対話コマンド: Enter 次の着信 / u 抜く / r 挿し直す / q 終了 / ':' を含む行はその"
        "ままブロックとして送る。"));
    parser.addHelpOption();
    parser.addVersionOption();
    const Options options;
    parser.addOptions({options.link, options.interval, options.count, options.fromStdin, options.split,
                       options.unplugAfter, options.replugAfter});
    parser.addPositionalArgument(QStringLiteral("BLOCK"),
                                 QStringLiteral("送るブロック(例: NMBR:0312345678:DATE:12221035[FSKEND])。"
                                                "行末に CR LF を付けて、指定の順に送る。"),
                                 QStringLiteral("[BLOCK...]"));
    // Handles --help, --version and unknown options by itself and ends the process there, so the
    // code below sees only a command line that parsed.
    parser.process(app);

    QString error;
    const std::optional<SimConfig> config = configFrom(parser, options, &error);
    if (!config) {
        std::fputs(qPrintable(QStringLiteral("telvora-sim: %1\n").arg(error)), stderr);
        // Exit code 2 stands for a bad command line, 1 for a simulator that could not start.
        return 2;
    }

    // Declared before the notifier, so it is destroyed after it and the descriptor stays open as
    // long as it is being watched. SFD_NONBLOCK is what lets the draining loop below end.
    const Descriptor stopFd{::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK)};
    ReceiverSim sim(*config);
    QSocketNotifier signalNotifier(stopFd.fd, QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        signalfd_siginfo info{};
        // Reads until nothing is left, as a pending signal would make the notifier fire again.
        // Which signal it was makes no difference.
        while (::read(stopFd.fd, &info, sizeof info) > 0) {
        }
        // An interrupt does not wait for the reader to take its bytes, unlike the q command, which
        // goes through finish().
        sim.stop();
        QCoreApplication::exit(0);
    });
    // Carries the simulator's exit code to exec() below, and so to the shell.
    QObject::connect(&sim, &ReceiverSim::finished, &app, &QCoreApplication::exit);
    if (!sim.start()) {
        std::fputs(qPrintable(QStringLiteral("telvora-sim: %1\n").arg(sim.errorString())), stderr);
        return 1;
    }
    return QCoreApplication::exec();
}
