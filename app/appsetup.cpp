#include "appsetup.h"

#include "appicon.h"
#include "uifont.h"
#include "version.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QThreadPool>
#include <QTranslator>

void setUpApplication()
{
    // A Wayland compositor takes the program's name and icon from the desktop entry named here.
    QApplication::setDesktopFileName(QString::fromLatin1(telvora::kAppId));
    QApplication::setWindowIcon(telvora::appIcon());
    QApplication::setFont(japaneseUiFont());

#if QT_VERSION >= QT_VERSION_CHECK(6, 4, 0) && QT_VERSION < QT_VERSION_CHECK(6, 5, 0)
    // Measured on Qt 6.4's raster engine only: its painting hands every fill of 96 rows or more, such as a
    // scroll bar's groove, to the global thread pool in pieces, one thread a core by default. A call
    // repaints both scroll bars: a few thousand pixels, which woke a dozen threads, and those wake-ups cost
    // the program more than all its own work for the call. One helper thread takes the pieces in turn.
    // Nothing else here uses the pool. Another Qt paints otherwise, and keeps its own default until
    // measured.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
#endif
}

QString qtTranslationsFolder()
{
#ifdef Q_OS_WIN
    // Qt's DLLs sit beside the program there, with no Qt installation to point to.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
#else
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#endif
}

bool installQtTranslation(QTranslator& translator, const QString& folder)
{
    if (translator.isEmpty()) {
        // That file only: QTranslator would try shorter names after it (qtbase.qm), which are not Japanese.
        const QString file = QDir(folder).filePath(QStringLiteral("qtbase_ja.qm"));
        if (!QFileInfo(file).isFile() || !translator.load(file))
            return false;
    }
    return QCoreApplication::installTranslator(&translator);
}
