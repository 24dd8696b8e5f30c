#pragma once

#include "callnotice.h"

#include <QObject>

// The desktop's own way of telling the user of a call: one notification at a time, which each new call
// replaces, until the program takes it away.
class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Shows text in place of what this notifier showed before.
    virtual void show(const telvora::NoticeText& text) = 0;
    // Takes the notification away, if one is up.
    virtual void close() = 0;

signals:
    // The user chose the notification: they want the window.
    void activationRequested();
};

// The notifier of the platform the program was built for: the freedesktop notification service on Linux,
// the system tray elsewhere.
DesktopNotifier* makeDesktopNotifier(QObject* parent);
