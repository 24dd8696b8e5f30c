#include "appsetup.h"

#include "appicon.h"
#include "uifont.h"
#include "version.h"

#include <QApplication>
#include <QThreadPool>

void setUpApplication()
{
    // A Wayland compositor takes the program's name and icon from the desktop entry named here.
    QApplication::setDesktopFileName(QString::fromLatin1(telvora::kAppId));
    QApplication::setWindowIcon(telvora::appIcon());
    QApplication::setFont(japaneseUiFont());

    // Qt's raster painting hands every fill of 96 rows or more, such as a scroll bar's groove, to the global
    // thread pool in pieces, one thread a core by default. A call repaints both scroll bars: a few thousand
    // pixels, which woke a dozen threads, and those wake-ups cost the program more than all its own work
    // for the call. One helper thread takes the pieces in turn. Nothing else here uses the pool.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
}
