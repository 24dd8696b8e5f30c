#pragma once

#include "callnotice.h"

#include <QObject>
#include <QStringView>

class DesktopNotifier;
class QWidget;

// Tells the user of calls that arrive while the window is not the active one: the first asks the desktop to
// draw attention to the window, and each shows in a desktop notification, which the user can choose to come
// to the window. Coming to the window takes the notification away.
class CallAlerts : public QObject {
    Q_OBJECT

public:
    // notifier: the desktop's notifications, owned from here on; none for the attention alone.
    CallAlerts(QWidget* window, DesktopNotifier* notifier);

    // The window became the active one, or stopped being it.
    void activationChanged(bool active);
    // count numbers were added to the number area, newest the last, as the receiver sent it.
    void numbersAdded(qsizetype count, QStringView newest);

private:
    void bringWindow();

    QWidget* m_window;
    DesktopNotifier* m_notifier;
    telvora::CallNotice m_notice;
};
