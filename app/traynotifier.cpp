#include "traynotifier.h"

#include "appicon.h"

#include <QSystemTrayIcon>

TrayNotifier::Support TrayNotifier::Support::desktop()
{
    return {&QSystemTrayIcon::isSystemTrayAvailable, &QSystemTrayIcon::supportsMessages};
}

TrayNotifier::TrayNotifier(QObject* parent, Support support)
    : DesktopNotifier(parent), m_support(std::move(support)),
      m_icon(new QSystemTrayIcon(telvora::appIcon(), this))
{
    m_icon->setObjectName(QStringLiteral("trayIcon"));
    connect(m_icon, &QSystemTrayIcon::messageClicked, this, &DesktopNotifier::activationRequested);
}

void TrayNotifier::show(const telvora::NoticeText& text)
{
    if (!m_support.trayAvailable() || !m_support.showsMessages()) {
        m_icon->hide();
        return;
    }
    m_icon->setToolTip(QStringLiteral("TELVORA: ") + text.summary);
    m_icon->show();
    // Windows decides itself how long the message stays; the icon stays until the window is active.
    // The tray's own icon: a new one made for each message would leave its image in Qt's pixmap cache.
    m_icon->showMessage(text.summary, text.body, m_icon->icon(), 0);
}

void TrayNotifier::close()
{
    m_icon->hide();
}
