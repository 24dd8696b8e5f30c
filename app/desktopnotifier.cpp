/*
 * Chooses the notifier class at compile time, including only that one's header.
 */
#include "desktopnotifier.h"

#ifdef TELVORA_FREEDESKTOP_NOTIFICATIONS
#include "dbusnotifier.h"
#else
#include "traynotifier.h"
#endif

DesktopNotifier* makeDesktopNotifier(QObject* parent)
{
#ifdef TELVORA_FREEDESKTOP_NOTIFICATIONS
    // With a null parent, the caller must delete it.
    return new FreedesktopNotifier(parent);
#else
    return new TrayNotifier(parent);
#endif
}
