#include "appicon.h"
#include "cid.h"
#include "uifont.h"
#include "version.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(telvora::kAppName));
    QApplication::setApplicationVersion(QString::fromLatin1(telvora::kVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("シリアルポートにつないだ発信者番号受信機から、着信の番号を表示します。"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);

    // A Wayland compositor takes the program's name and icon from the desktop entry named here.
    QApplication::setDesktopFileName(QString::fromLatin1(telvora::kAppId));
    QApplication::setWindowIcon(telvora::appIcon());

    if (!hasJapaneseFont())
        std::fputs("telvora: no Japanese font is installed; Japanese text will show as boxes "
                   "(install fonts-ipafont-gothic)\n",
                   stderr);

    // Every window, message boxes included, in the Japanese face the main window uses.
    QApplication::setFont(japaneseUiFont());
    CID window;
    window.show();
    return QApplication::exec();
}
