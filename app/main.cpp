#include "appsetup.h"
#include "cid.h"
#include "uifont.h"
#include "version.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

void nameApplication()
{
    QCoreApplication::setApplicationName(QString::fromLatin1(telvora::kAppName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(telvora::kVersion));
}

// Answers --help and --version, and refuses anything else, before there is any window: a GUI
// application object would need a display just to print the version. Returns whether calls are to show in
// desktop notifications.
bool processCommandLine(int& argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    nameApplication();
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("シリアルポートにつないだ発信者番号受信機から、着信の番号を表示します。"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption noNotify(
        QStringLiteral("no-notify"),
        QStringLiteral("着信をデスクトップの通知で知らせません（タスクバーでは知らせます）。"));
    parser.addOption(noNotify);
    parser.process(app);
    return !parser.isSet(noNotify);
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
    const bool notify = processCommandLine(argc, argv);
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
    setUpApplication();

    if (!hasJapaneseFont())
        std::fputs("telvora: no Japanese font is installed; Japanese text will show as boxes "
                   "(install fonts-ipafont-gothic)\n",
                   stderr);
    CID window(notify ? CID::Notifications::Desktop : CID::Notifications::Off);
    window.show();
    return QApplication::exec();
}
