#pragma once

#include "desktopnotifier.h"

#include <functional>

class QSystemTrayIcon;

// Notifications as Windows shows them: the program's icon in the notification area while a call waits to
// be seen, with a message from it for each call. Choosing the message asks for the window.
//
// Without a notification area, or one that shows no messages, nothing is shown and nothing is said: the
// task bar's alert is the only sign of a call. Qt would otherwise put up a message window of its own.
class TrayNotifier : public DesktopNotifier {
    Q_OBJECT

public:
    // What the desktop offers, asked at each call: a notification area can come and go (Explorer restarts).
    struct Support {
        std::function<bool()> trayAvailable;
        std::function<bool()> showsMessages;
        // The desktop's own answers.
        static Support desktop();
    };

    explicit TrayNotifier(QObject* parent = nullptr, Support support = Support::desktop());

    void show(const telvora::NoticeText& text) override;
    void close() override;

private:
    Support m_support;
    QSystemTrayIcon* m_icon;
};
