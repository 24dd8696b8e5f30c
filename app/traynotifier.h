#pragma once

#include "desktopnotifier.h"

class QSystemTrayIcon;

// Notifications as Windows shows them: the program's icon in the notification area while a call waits to
// be seen, with a message from it for each call. Choosing the message asks for the window.
class TrayNotifier : public DesktopNotifier {
    Q_OBJECT

public:
    explicit TrayNotifier(QObject* parent = nullptr);

    void show(const telvora::NoticeText& text) override;
    void close() override;

private:
    QSystemTrayIcon* m_icon;
};
