#include "callalerts.h"

#include "desktopnotifier.h"

#include <QApplication>
#include <QWidget>

CallAlerts::CallAlerts(QWidget* window, DesktopNotifier* notifier)
    : QObject(window), m_window(window), m_notifier(notifier)
{
    if (m_notifier) {
        m_notifier->setParent(this);
        connect(m_notifier, &DesktopNotifier::activationRequested, this, &CallAlerts::bringWindow);
    }
}

void CallAlerts::activationChanged(bool active)
{
    if (!active) {
        m_notice.windowDeactivated();
        return;
    }
    if (m_notice.windowActivated() && m_notifier)
        m_notifier->close();
}

void CallAlerts::numbersAdded(qsizetype count, QStringView newest)
{
    const telvora::CallNotice::Reaction reaction = m_notice.numbersAdded(count, newest);
    if (reaction == telvora::CallNotice::Reaction::None)
        return;
    // Once: the alert lasts until the user comes to the window.
    if (reaction == telvora::CallNotice::Reaction::AlertAndShow)
        QApplication::alert(m_window);
    if (m_notifier)
        m_notifier->show(m_notice.text());
}

void CallAlerts::bringWindow()
{
    // A desktop may refuse to hand the focus over; the alert then stays on the task bar entry.
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
