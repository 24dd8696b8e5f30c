// Runs the built program the way a user does from a terminal. Its command line is Qt's parser with help,
// version, --no-notify, --print-calls, --port and the options of sharing calls through a broker: everything else, and
// any value those cannot take, is refused before any window opens. Qt's own texts in it are Japanese,
// from Qt's translation, which the program loads before it reads its arguments.

#include "testline.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// No display at all, as over ssh, with what is given set on top.
QProcessEnvironment noDisplay(const QStringList& set = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    for (const QString& assignment : set)
        env.insert(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));
    return env;
}

// The program of this build; or, where TELVORA_PROGRAM names one, that program: the Windows zip's, unpacked,
// which must find what it carries beside itself as the build's does.
QString telvoraProgram()
{
    const QString named = qEnvironmentVariable("TELVORA_PROGRAM");
    return named.isEmpty() ? QStringLiteral(TELVORA_BINARY) : named;
}

// Answering the command line must not need a display.
Run runTelvora(const QStringList& args, const QProcessEnvironment& env = noDisplay())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(telvoraProgram(), args);
    Run run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("telvora did not finish");
        return run;
    }
    if (process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
#ifdef Q_OS_WIN
    // Standard output is in text mode there: every line ends in CR LF.
    run.out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    run.err.replace(QLatin1String("\r\n"), QLatin1String("\n"));
#endif
    return run;
}

// A text as the program's output carries it. On Windows that is the ANSI code page, where the Japanese
// ones can show it; wine's, under C.UTF-8, has no Japanese, and every such character becomes '?'.
QString asWritten(const QString& text)
{
#ifdef Q_OS_WIN
    return QString::fromLocal8Bit(text.toLocal8Bit());
#else
    return text;
#endif
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void version_data();
    void version();
    void help_data();
    void help();
    void unknownOptionsAreRefused_data();
    void unknownOptionsAreRefused();
    void argumentsAreRefused_data();
    void argumentsAreRefused();
    void refusedValues_data();
    void refusedValues();
    void needsADesktop_data();
    void needsADesktop();
    void unreachableDisplayIsNamed_data();
    void unreachableDisplayIsNamed();
    void startsWithANamedPlatform_data();
    void startsWithANamedPlatform();
    void printsTheCallsItShows();
};

void TestCommandLine::version_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("long") << QStringLiteral("--version");
    QTest::newRow("short") << QStringLiteral("-v");
}

void TestCommandLine::version()
{
    QFETCH(QString, option);
    const Run run = runTelvora({option});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QStringLiteral("TELVORA 1.00\n"));
}

void TestCommandLine::help_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("long") << QStringLiteral("--help");
    QTest::newRow("short") << QStringLiteral("-h");
    QTest::newRow("all") << QStringLiteral("--help-all"); // there are no Qt options to add
}

void TestCommandLine::help()
{
    QFETCH(QString, option);
    const Run run = runTelvora({option});
    QCOMPARE(run.exitCode, 0);

    const QStringList lines = run.out.split(QLatin1Char('\n'));
    QVERIFY2(lines.size() > 3, qPrintable(run.out));
#ifdef Q_OS_WIN
    const QString program = QStringLiteral("TELVORA\\.exe");
#else
    const QString program = QStringLiteral("telvora");
#endif
    QVERIFY2(QRegularExpression(QRegularExpression::escape(asWritten(QStringLiteral("使い方: "))) +
                                QStringLiteral("\\S*%1 ").arg(program) +
                                QRegularExpression::escape(asWritten(QStringLiteral("[オプション]"))) + u'$')
                 .match(lines[0])
                 .hasMatch(),
             qPrintable(lines[0]));
    QVERIFY2(!lines[1].trimmed().isEmpty(), "no description");

    // The options the parser lists, by their names: help, version, turning notifications off, the port to
    // start on and the broker's, nothing else, no arguments. The first four are described in Japanese:
    // version as Qt's translation has it, the others in the program's own words (Qt's translation has none
    // for its help options).
    const QRegularExpression optionLine(QStringLiteral("^  (-\\S.*?)  +(\\S.*)$"));
    QStringList options;
    QStringList descriptions;
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = optionLine.match(line);
        if (m.hasMatch()) {
            options << m.captured(1);
            descriptions << m.captured(2);
        }
    }
#ifdef Q_OS_WIN
    const QString helpOptions = QStringLiteral("-?, -h, --help"); // Qt adds the Windows custom there
#else
    const QString helpOptions = QStringLiteral("-h, --help");
#endif
    QCOMPARE(options, QStringList({helpOptions, QStringLiteral("--help-all"), QStringLiteral("-v, --version"),
                                   QStringLiteral("--no-notify"), QStringLiteral("--print-calls"),
                                   QStringLiteral("--port <TEXT>"),
                                   QStringLiteral("--share <URL>"), QStringLiteral("--password-file <FILE>"),
                                   QStringLiteral("--ca <FILE>"), QStringLiteral("--cert <FILE>"),
                                   QStringLiteral("--key <FILE>"), QStringLiteral("--desk <NAME>")}));
    QStringList expected{
        QStringLiteral("この説明を表示します。"), QStringLiteral("この説明を表示します（-h と同じです）。"),
        QStringLiteral("バージョン情報を表示する。"),
        QStringLiteral("着信をデスクトップの通知で知らせません（タスクバーでは知らせます）。"),
        QStringLiteral("ウィンドウに表示した着信を 1 件 1 行（番号、タブ、受信したブロック）で標準出力に書きます。")};
    for (QString& description : expected)
        description = asWritten(description);
    QCOMPARE(descriptions.mid(0, expected.size()), expected);
    QVERIFY(lines.contains(asWritten(QStringLiteral("オプション:"))));
    QVERIFY(!lines.contains(QStringLiteral("Arguments:")));
}

// Every refusal is one line that begins as the program's other lines do and points to --help.
const QString kSeeHelp = QStringLiteral("使い方は --help で確かめてください。\n");

void TestCommandLine::unknownOptionsAreRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("line"); // on standard error
    // Qt's messages, as Qt's translation has them.
    QTest::newRow("long") << QStringList{QStringLiteral("--serial=4")}
                          << QStringLiteral("telvora: 'serial' は未知のオプションです。") + kSeeHelp;
    QTest::newRow("short") << QStringList{QStringLiteral("-x")}
                           << QStringLiteral("telvora: 'x' は未知のオプションです。") + kSeeHelp;
    QTest::newRow("with a known one")
        << QStringList{QStringLiteral("--verbose"), QStringLiteral("--version")}
        << QStringLiteral("telvora: 'verbose' は未知のオプションです。") + kSeeHelp;
    QTest::newRow("a value to a switch")
        << QStringList{QStringLiteral("--no-notify=yes")}
        << QStringLiteral("telvora: '--no-notify' の後が予期せぬ値です。") + kSeeHelp;
}

void TestCommandLine::unknownOptionsAreRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, line);
    const Run run = runTelvora(args);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, asWritten(line));
    QVERIFY(run.out.isEmpty());
}

void TestCommandLine::argumentsAreRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named"); // the arguments, as the line names them
    QTest::newRow("a device") << QStringList{QStringLiteral("/dev/ttyUSB0")}
                              << QStringLiteral("'/dev/ttyUSB0'");
    QTest::newRow("a COM name") << QStringList{QStringLiteral("COM3")} << QStringLiteral("'COM3'");
    QTest::newRow("a number, after an option")
        << QStringList{QStringLiteral("--no-notify"), QStringLiteral("4")} << QStringLiteral("'4'");
    QTest::newRow("two") << QStringList{QStringLiteral("4"), QStringLiteral("5")}
                         << QStringLiteral("'4', '5'");
    QTest::newRow("after --") << QStringList{QStringLiteral("--"), QStringLiteral("--no-notify")}
                              << QStringLiteral("'--no-notify'");
    // Refused rather than answered: the user learns at once that the argument was not taken.
    QTest::newRow("with --help") << QStringList{QStringLiteral("--help"), QStringLiteral("COM3")}
                                 << QStringLiteral("'COM3'");
}

void TestCommandLine::argumentsAreRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    const Run run = runTelvora(args);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, asWritten(QStringLiteral("telvora: 引数 %1 は受け付けません。"
                                               "ポートは --port で渡すか、ウィンドウの「COMポート番号」の欄に入力します。")
                                    .arg(named) +
                                kSeeHelp));
    QVERIFY(run.out.isEmpty());
}

void TestCommandLine::refusedValues_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("complaint");

    static QTemporaryDir dir;
    const auto file = [](const QString& name, QFileDevice::Permissions permissions) {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write("secret\n");
        f.close();
        f.setPermissions(permissions);
        return path;
    };
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QString shared =
        file(QStringLiteral("shared"), ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const QString own = file(QStringLiteral("own"), ownerOnly);
    const QString missing = dir.filePath(QStringLiteral("missing"));
    const QString share = QStringLiteral("--share=mqtt://desk@127.0.0.1/office/calls");

    QTest::newRow("a URL without a topic")
        << QStringList{QStringLiteral("--share=mqtt://host")}
        << QStringLiteral("--share: 「mqtt://host」はブローカーの URL として使えません");
    QTest::newRow("not a broker's URL") << QStringList{QStringLiteral("--share=http://host/t")}
                                        << QStringLiteral("mqtt:// か mqtts:// で始めてください");
    QTest::newRow("sharing with a broker as the source")
        << QStringList{share, QStringLiteral("--port=mqtt://127.0.0.1/office/calls")}
        << QStringLiteral("--share と、ブローカーを受信元にする --port は同時に使えません");
#ifndef Q_OS_WIN
    QTest::newRow("a password file others may read")
        << QStringList{share, QStringLiteral("--password-file=") + shared}
        << QStringLiteral("持ち主以外も読めるため使えません");
#endif
    QTest::newRow("no such password file")
        << QStringList{share, QStringLiteral("--password-file=") + missing}
        << QStringLiteral("--password-file のファイル %1 を読めません").arg(missing);
    QTest::newRow("a certificate without its key")
        << QStringList{share, QStringLiteral("--cert=") + own}
        << QStringLiteral("--cert と --key は一緒に指定してください");
    QTest::newRow("no such CA file") << QStringList{QStringLiteral("--ca=") + missing}
                                     << QStringLiteral("--ca のファイル %1 を読めません").arg(missing);
    QTest::newRow("a desk name with a slash") << QStringList{share, QStringLiteral("--desk=front/back")}
                                              << QStringLiteral("「front/back」には / + # を使えません");
    QTest::newRow("a desk name with a wildcard")
        << QStringList{QStringLiteral("--desk=desk#1")} << QStringLiteral("/ + # を使えません");
    QTest::newRow("an empty desk name")
        << QStringList{QStringLiteral("--desk=")} << QStringLiteral("--desk の名前が空です");
}

void TestCommandLine::refusedValues()
{
    QFETCH(QStringList, args);
    QFETCH(QString, complaint);
    // Refused before anything looks for a display: none is set.
    const Run run = runTelvora(args);
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.endsWith(u'\n') && run.err.count(u'\n') == 1, qPrintable(run.err));
    QVERIFY2(run.err.startsWith(QStringLiteral("telvora: ")), qPrintable(run.err));
    QVERIFY2(run.err.contains(asWritten(complaint)), qPrintable(run.err));
    QVERIFY2(run.err.endsWith(asWritten(kSeeHelp)), qPrintable(run.err));
}

void TestCommandLine::needsADesktop_data()
{
    QTest::addColumn<QStringList>("set"); // on top of no display at all
    QTest::newRow("nothing set") << QStringList();
    QTest::newRow("all empty") << QStringList{QStringLiteral("DISPLAY="), QStringLiteral("WAYLAND_DISPLAY="),
                                              QStringLiteral("QT_QPA_PLATFORM=")};
}

void TestCommandLine::needsADesktop()
{
#ifndef Q_OS_LINUX
    QSKIP("only a Linux desktop is found through DISPLAY and WAYLAND_DISPLAY");
#endif
    QFETCH(QStringList, set);
    const Run run = runTelvora({}, noDisplay(set));
    QCOMPARE(run.exitCode, 1); // refused, not aborted inside Qt
    QVERIFY(run.out.isEmpty());
    // One line, in Japanese and in English.
    QVERIFY2(run.err.endsWith(u'\n') && run.err.count(u'\n') == 1, qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("グラフィカルなデスクトップが必要です")), qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("needs a graphical desktop")), qPrintable(run.err));
}

// An X display number that no server on this machine has: neither its socket nor its lock file is there.
QString unusedXDisplay()
{
    for (int n = 239; n < 1000; ++n) {
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
            !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
    return QString();
}

void TestCommandLine::unreachableDisplayIsNamed_data()
{
    QTest::addColumn<QStringList>("set"); // on top of no display at all
    QTest::addColumn<QString>("named");   // how the message names the display

    const QString x = unusedXDisplay();
    QTest::newRow("an X display with no server") << QStringList{QStringLiteral("DISPLAY=") + x}
                                                 << QStringLiteral("DISPLAY=") + x;
    // A socket path in a folder of the test's own, so that no compositor can be listening there.
    static QTemporaryDir dir;
    const QString socket = dir.filePath(QStringLiteral("wayland-0"));
    QTest::newRow("only a Wayland socket that is not there")
        << QStringList{QStringLiteral("WAYLAND_DISPLAY=") + socket} << QStringLiteral("WAYLAND_DISPLAY=") + socket;
    QTest::newRow("xcb asked for, no display")
        << QStringList{QStringLiteral("QT_QPA_PLATFORM=xcb")} << QStringLiteral("QT_QPA_PLATFORM=xcb");
}

void TestCommandLine::unreachableDisplayIsNamed()
{
#ifndef Q_OS_LINUX
    QSKIP("only a Linux desktop is found through DISPLAY and WAYLAND_DISPLAY");
#endif
    QFETCH(QStringList, set);
    QFETCH(QString, named);
    QVERIFY2(!named.endsWith(u'='), "no unused X display number found");
    const Run run = runTelvora({}, noDisplay(set));
    QCOMPARE(run.exitCode, 1); // refused, not aborted inside Qt (134)
    QVERIFY(run.out.isEmpty());
    // One line, in Japanese and in English, naming the display; none of Qt's advice to reinstall.
    QVERIFY2(run.err.endsWith(u'\n') && run.err.count(u'\n') == 1, qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("グラフィカルなデスクトップが必要です（ディスプレイ %1 に接続できません）")
                                  .arg(named)),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("cannot connect to the display %1").arg(named)), qPrintable(run.err));
}

void TestCommandLine::startsWithANamedPlatform_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no arguments") << QStringList();
    QTest::newRow("notifications off") << QStringList{QStringLiteral("--no-notify")};
}

void TestCommandLine::startsWithANamedPlatform()
{
    QFETCH(QStringList, args);
    // A platform asked for by name needs no display: the window opens and stays until closed.
    QProcess process;
    process.setProcessEnvironment(noDisplay({QStringLiteral("QT_QPA_PLATFORM=offscreen")}));
    process.start(telvoraProgram(), args);
    QVERIFY(process.waitForStarted(30000));
    QVERIFY(!process.waitForFinished(1000)); // a quiet second: it does not end by itself
    process.terminate();
    process.waitForFinished(30000);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    QVERIFY2(!QString::fromLocal8Bit(process.readAllStandardError()).contains(QStringLiteral("desktop")),
             "refused for want of a desktop");
}

void TestCommandLine::printsTheCallsItShows()
{
#ifndef Q_OS_LINUX
    QSKIP("the line is a pseudo-terminal of this machine's own, the reader a named pipe");
#else
    // The program as a user pipes it into another: each call the window shows is a line on standard
    // output as soon as it is shown, and nothing else is. Standard output is a named pipe, read here
    // without waiting, so that closing it is a reader that goes away.
    TestLine line;
    QVERIFY(line.isValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray pipePath = QFile::encodeName(dir.filePath(QStringLiteral("out")));
    QCOMPARE(::mkfifo(pipePath.constData(), 0600), 0);
    int reader = ::open(pipePath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([&reader] {
        if (reader >= 0)
            ::close(reader);
    });
    QByteArray out;
    const auto readOut = [&reader, &out] {
        char buffer[4096];
        for (qint64 got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
            out.append(buffer, got);
        return out;
    };

    QProcess process;
    process.setProcessEnvironment(noDisplay({QStringLiteral("QT_QPA_PLATFORM=offscreen")}));
    process.setStandardOutputFile(QFile::decodeName(pipePath));
    process.start(telvoraProgram(), {QStringLiteral("--no-notify"), QStringLiteral("--print-calls"),
                                     QStringLiteral("--port"), line.path()});
    QVERIFY(process.waitForStarted(30000));
    const auto end = qScopeGuard([&process] {
        process.kill();
        process.waitForFinished(30000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(line.settings().startsWith(QLatin1String("38400 38400 8 none 1")), 30000);

    // Two calls in one read, the second with what the line sends between calls before it and a tab and
    // a control character in its number; Shift_JIS text comes out in the local encoding.
    QVERIFY(line.write("NMBR:0312345678:DATE:12251035[FSKEND]\r\nNMBR:03\t12\x1b:\x93\x64\x98\x62[FSKEND]"));
    QTRY_VERIFY_WITH_TIMEOUT(readOut().count('\n') >= 2, 30000);
    QCOMPARE(QString::fromLocal8Bit(out), QStringLiteral("0312345678\tNMBR:0312345678:DATE:12251035[FSKEND]\n"
                                                         "03␉12␛\tNMBR:03␉12␛:電話[FSKEND]\n"));
    // Text with no end marker yet is no call.
    QVERIFY(line.write("\r\nNMBR:0422"));
    QVERIFY(line.waitUntilTaken());
    QCOMPARE(readOut().count('\n'), 2);

    // A reader that goes away ends the printing, not the program. The window handles each read from the
    // line as it reads it: once it has read the call after the one it could not print, it has handled
    // that one, and would have been ended by writing it.
    ::close(reader);
    reader = -1;
    QVERIFY(line.write(":[FSKEND]"));
    QVERIFY(line.waitUntilTaken());
    QVERIFY(line.write("NMBR:0433:[FSKEND]"));
    QVERIFY(line.waitUntilTaken());
    QCOMPARE(process.state(), QProcess::Running);
    QVERIFY2(!QString::fromLocal8Bit(process.readAllStandardError()).contains(QStringLiteral("telvora:")),
             "the program said something of its own");
#endif
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
