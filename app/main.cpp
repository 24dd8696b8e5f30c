#include "appicon.h"
#include "cid.h"
#include "uifont.h"
#include "version.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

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

// Whether there is a desktop to show the window on. Without one Qt's default platform aborts the program
// with a message about plugins; say what is missing instead. A platform that is asked for by name (such as
// offscreen) needs no display.
bool haveDisplay()
{
#ifdef Q_OS_LINUX
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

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
    QApplication app(argc, argv);
    nameApplication();

    // A Wayland compositor takes the program's name and icon from the desktop entry named here.
    QApplication::setDesktopFileName(QString::fromLatin1(telvora::kAppId));
    QApplication::setWindowIcon(telvora::appIcon());

    if (!hasJapaneseFont())
        std::fputs("telvora: no Japanese font is installed; Japanese text will show as boxes "
                   "(install fonts-ipafont-gothic)\n",
                   stderr);

    // Every window, message boxes included, in the Japanese face the main window uses.
    QApplication::setFont(japaneseUiFont());
    CID window(notify ? CID::Notifications::Desktop : CID::Notifications::Off);
    window.show();
    return QApplication::exec();
}
