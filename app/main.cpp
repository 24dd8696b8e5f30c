#include "appsetup.h"
#include "brokeraddress.h"
#include "cid.h"
#include "messages.h"
#include "uifont.h"
#include "version.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTimer>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

void nameApplication()
{
    QCoreApplication::setApplicationName(QString::fromLatin1(telvora::kAppName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(telvora::kVersion));
}

struct StartOptions {
    bool notify = true;
    bool printCalls = false;
    QString port; // --port: into the port box, and started
    std::optional<telvora::BrokerAddress> share;
    telvora::BrokerOptions broker;
};

// How a port is given, told where an argument is refused: it may well have been meant as the port.
QString howToGivePort()
{
    return QStringLiteral("ポートは --port で渡すか、ウィンドウの「COMポート番号」の欄に入力します。");
}

#ifdef Q_OS_WIN
// Whether a line on standard error would be seen: a program started from Explorer or a shortcut has no
// console and no handles handed to it. The test Qt's own parser makes before its message boxes.
bool hasTerminal()
{
    if (GetConsoleWindow())
        return true;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    GetStartupInfoW(&startup);
    return (startup.dwFlags & STARTF_USESTDHANDLES) != 0;
}
#endif

// Refuses the command line in one line that says what is wrong and where the options are told, and exits
// 1. On Windows without a terminal the line is a message box, as Qt shows --help there.
[[noreturn]] void refuse(const QString& what)
{
    const QString line =
        QStringLiteral("telvora: ") + what + QStringLiteral("使い方は --help で確かめてください。");
#ifdef Q_OS_WIN
    if (!hasTerminal()) {
        MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(line.utf16()), L"TELVORA",
                    MB_OK | MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
        std::exit(1);
    }
#endif
    std::fputs(qPrintable(line + u'\n'), stderr);
    std::exit(1);
}

QString quoted(const QStringList& arguments)
{
    QStringList each;
    for (const QString& argument : arguments)
        each << u'\'' + argument + u'\'';
    return each.join(QLatin1String(", "));
}

// A file an option names must be there to be read, now: a typing mistake is found before any window.
void requireReadable(const QString& option, const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        refuse(QStringLiteral("--%1 のファイル %2 を読めません。").arg(option, path));
}

// Answers --help and --version, and refuses anything else, before there is any window: a GUI
// application object would need a display just to print the version. Qt's texts in the parser's messages
// are Japanese once qtTexts is installed; its help options' are not in Qt's translation, so the help
// options are the program's own. A refused option or value gets one line and exit 1.
StartOptions processCommandLine(int& argc, char* argv[], QTranslator& qtTexts)
{
    QCoreApplication app(argc, argv);
    nameApplication();
    installQtTranslation(qtTexts, qtTranslationsFolder());
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("シリアルポートにつないだ発信者番号受信機から、着信の番号を表示します。"));
#ifdef Q_OS_WIN
    const QStringList helpNames{QStringLiteral("?"), QStringLiteral("h"), QStringLiteral("help")};
#else
    const QStringList helpNames{QStringLiteral("h"), QStringLiteral("help")};
#endif
    const QCommandLineOption help(helpNames, QStringLiteral("この説明を表示します。"));
    // Kept for those used to Qt programs; TELVORA takes none of Qt's own options, so it shows the same.
    const QCommandLineOption helpAll(QStringLiteral("help-all"),
                                     QStringLiteral("この説明を表示します（-h と同じです）。"));
    parser.addOption(help);
    parser.addOption(helpAll);
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption noNotify(
        QStringLiteral("no-notify"),
        QStringLiteral("着信をデスクトップの通知で知らせません（タスクバーでは知らせます）。"));
    const QCommandLineOption printCalls(
        QStringLiteral("print-calls"),
        QStringLiteral("ウィンドウに表示した着信を 1 件 1 行（番号、タブ、受信したブロック）で"
                       "標準出力に書きます。"));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("ポートの欄に TEXT を入れ、ウィンドウが出たら「スタート」を押したように始めます。"
                       "TEXT がブローカーの URL なら、そこから着信を受けます。"),
        QStringLiteral("TEXT"));
    const QCommandLineOption share(
        QStringLiteral("share"),
        QStringLiteral("この席の受信機の着信を MQTT ブローカーで共有します。URL は "
                       "mqtt://[ユーザー名@]ホスト[:ポート]/トピック（既定のポート 1883）か、"
                       "TLS の mqtts://…（8883）。"),
        QStringLiteral("URL"));
    const QCommandLineOption passwordFile(
        QStringLiteral("password-file"),
        QStringLiteral("ブローカーのパスワードを FILE の 1 行目から読みます（持ち主だけが読めるファイル）。"),
        QStringLiteral("FILE"));
    const QCommandLineOption ca(QStringLiteral("ca"),
                                QStringLiteral("mqtts:// でブローカーの証明書を確かめる CA の証明書。"
                                               "ないときはシステムの CA を使います。"),
                                QStringLiteral("FILE"));
    const QCommandLineOption cert(QStringLiteral("cert"),
                                  QStringLiteral("ブローカーに示すクライアント証明書（--key と共に）。"),
                                  QStringLiteral("FILE"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("クライアント証明書の秘密鍵。"),
                                 QStringLiteral("FILE"));
    const QCommandLineOption desk(QStringLiteral("desk"),
                                  QStringLiteral("この席の名前（既定: ホスト名）。/ + # は使えません。"),
                                  QStringLiteral("NAME"));
    parser.addOptions({noNotify, printCalls, port, share, passwordFile, ca, cert, key, desk});

    if (!parser.parse(QCoreApplication::arguments()))
        refuse(parser.errorText());
    if (const QStringList arguments = parser.positionalArguments(); !arguments.isEmpty())
        refuse(QStringLiteral("引数 %1 は受け付けません。").arg(quoted(arguments)) + howToGivePort());
    if (parser.isSet(help) || parser.isSet(helpAll))
        parser.showHelp(0);
    if (parser.isSet(version))
        parser.showVersion();
    StartOptions options;
    options.notify = !parser.isSet(noNotify);
    options.printCalls = parser.isSet(printCalls);
    options.port = parser.value(port);
    const bool brokerSource = telvora::BrokerAddress::looksLikeBroker(options.port);
    if (parser.isSet(share)) {
        const telvora::BrokerAddress address = telvora::BrokerAddress::parse(parser.value(share));
        if (!address.isValid())
            refuse(QStringLiteral("--share: ") +
                   messages::badBrokerText(address, parser.value(share)).replace(u'\n', u' '));
        if (brokerSource)
            refuse(QStringLiteral("--share と、ブローカーを受信元にする --port は同時に使えません。"));
        options.share = address;
    }
    if (parser.isSet(passwordFile)) {
        const QString path = parser.value(passwordFile);
        const telvora::PasswordFile read = telvora::PasswordFile::read(path);
        switch (read.problem) {
        case telvora::PasswordFile::Problem::None:
            break;
        case telvora::PasswordFile::Problem::Unreadable:
            refuse(QStringLiteral("--password-file のファイル %1 を読めません。").arg(path));
        case telvora::PasswordFile::Problem::OthersMayRead:
            refuse(QStringLiteral("--password-file のファイル %1 は持ち主以外も読めるため使えません。"
                                  "chmod 600 %1 で持ち主だけが読めるようにしてください。")
                       .arg(path));
        case telvora::PasswordFile::Problem::Empty:
            refuse(QStringLiteral("--password-file のファイル %1 の 1 行目が空です。").arg(path));
        }
        options.broker.password = read.password;
    }
    if (parser.isSet(cert) != parser.isSet(key))
        refuse(QStringLiteral("--cert と --key は一緒に指定してください。"));
    for (const QCommandLineOption* file : {&ca, &cert, &key}) {
        if (parser.isSet(*file))
            requireReadable(file->names().constFirst(), parser.value(*file));
    }
    options.broker.caFile = parser.value(ca);
    options.broker.certFile = parser.value(cert);
    options.broker.keyFile = parser.value(key);
    options.broker.desk = parser.isSet(desk) ? parser.value(desk)
                                             : telvora::defaultDeskName(QSysInfo::machineHostName());
    switch (telvora::checkDeskName(options.broker.desk)) {
    case telvora::DeskNameProblem::None:
        break;
    case telvora::DeskNameProblem::Empty:
        refuse(QStringLiteral("--desk の名前が空です。"));
    case telvora::DeskNameProblem::TooLong:
        refuse(QStringLiteral("--desk の名前は %1 文字までです。").arg(telvora::kDeskNameMax));
    case telvora::DeskNameProblem::Reserved:
        refuse(QStringLiteral("--desk の名前「%1」には / + # を使えません。").arg(options.broker.desk));
    }
    return options;
}

// Which display the environment names, as the user set it: "DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0", or
// both; empty when neither is set. A platform that is asked for by name (such as offscreen) needs none.
QString namedDisplay()
{
    QStringList named;
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            named << QString::fromLatin1(variable) + u'=' + value;
    }
    return named.join(QLatin1String(", "));
}

bool haveDisplay()
{
#ifdef Q_OS_LINUX
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !namedDisplay().isEmpty();
#else
    return true;
#endif
}

// While the application object is made, Qt reaches the display; when it cannot (no server there, no
// Wayland plug-in, no authorisation) it ends with a fatal message about reinstalling. Qt offers no way to
// ask first, so its messages are held back while it tries: at a fatal one the program says in one line
// which display it could not reach and exits 1; otherwise the held messages are passed on as they came.
// Qt's message handler is a plain function, so what it holds lives here, for that one call only.
class DisplayConnection {
public:
    DisplayConnection() : m_previous(qInstallMessageHandler(&DisplayConnection::handle)) { s_current = this; }
    ~DisplayConnection()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
        for (const Held& message : m_held)
            m_previous(message.type, QMessageLogContext(nullptr, 0, nullptr, message.category.constData()),
                       message.text);
    }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;

private:
    struct Held {
        QtMsgType type;
        QByteArray category;
        QString text;
    };

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type == QtFatalMsg) {
            QString display = namedDisplay();
            if (display.isEmpty())
                display = QStringLiteral("QT_QPA_PLATFORM=") + qEnvironmentVariable("QT_QPA_PLATFORM");
            const QByteArray named = display.toLocal8Bit();
            std::fprintf(
                stderr,
                "telvora: グラフィカルなデスクトップが必要です（ディスプレイ %s に接続できません） / "
                "TELVORA needs a graphical desktop (cannot connect to the display %s)\n",
                named.constData(), named.constData());
            std::fflush(stderr);
            std::_Exit(1);
        }
        if (s_current && s_current->m_held.size() < kHeldMax)
            s_current->m_held.push_back({type, QByteArray(context.category), text});
    }

    static constexpr qsizetype kHeldMax = 100;
    static inline DisplayConnection* s_current = nullptr;
    QtMessageHandler m_previous;
    QList<Held> m_held;
};

} // namespace

int main(int argc, char* argv[])
{
    // Outlives both application objects, each of which it is installed in.
    QTranslator qtTexts;
    const StartOptions options = processCommandLine(argc, argv, qtTexts);
    if (!haveDisplay()) {
        std::fputs(
            "telvora: グラフィカルなデスクトップが必要です（DISPLAY も WAYLAND_DISPLAY もありません） / "
            "TELVORA needs a graphical desktop (neither DISPLAY nor WAYLAND_DISPLAY is set)\n",
            stderr);
        return 1;
    }
#ifdef Q_OS_LINUX
    std::optional<DisplayConnection> connecting(std::in_place);
#endif
    QApplication app(argc, argv);
#ifdef Q_OS_LINUX
    connecting.reset();
#endif
    nameApplication();
    installQtTranslation(qtTexts, qtTranslationsFolder());
    setUpApplication();

    if (!hasJapaneseFont())
        std::fputs("telvora: no Japanese font is installed; Japanese text will show as boxes "
                   "(install fonts-ipafont-gothic)\n",
                   stderr);
    CID window(options.notify ? CID::Notifications::Desktop : CID::Notifications::Off);
    if (options.printCalls) {
#ifndef Q_OS_WIN
        // A reader that goes away ends the printing, not the program.
        std::signal(SIGPIPE, SIG_IGN);
#endif
        // Written straight to standard output's descriptor, a call at a time, so that a reader at the
        // other end of a pipe has each line as soon as the window shows the call. Only the printer's
        // thread writes to it.
        window.printCallsTo([](const QByteArray& text) {
            QFile out;
            return out.open(1, QIODevice::WriteOnly | QIODevice::Unbuffered) && out.write(text) == text.size();
        });
    }
    window.setBrokerOptions(options.broker);
    if (options.share)
        window.shareTo(*options.share);
    window.show();
    if (!options.port.isEmpty()) {
        const QString port = options.port;
        // Once the window shows, as if the user had typed it and pressed Start.
        QTimer::singleShot(0, &window, [&window, port] { window.startWith(port); });
    }
    window.show();
    return QApplication::exec();
}
