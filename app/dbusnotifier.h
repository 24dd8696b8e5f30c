#pragma once

#include "desktopnotifier.h"

#include <QDBusConnection>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

class QDBusError;
class QDBusPendingCallWatcher;

// Notifications through the freedesktop notification service (org.freedesktop.Notifications) on the
// session bus, as Linux desktops show them.
//
// Every call to the service is asynchronous: a service that is slow, or hangs, never holds up the window.
// One request is out at a time; what is wanted meanwhile is kept, the newest only, and sent once the reply is
// in. Each request first asks the service what it can do, so that the body goes as markup, escaped, only to
// a service that reads it so, and the default action only to one that offers actions.
//
// When the service is restarted, what was up goes to the new one. Without a session bus or a service on it
// nothing is shown and the window works as before; the first failure is reported in one line on standard
// error, later ones not at all.
class FreedesktopNotifier : public DesktopNotifier {
    Q_OBJECT

public:
    // bus gives the connection to use, at the first notification: until then the bus is not touched.
    using Bus = std::function<QDBusConnection()>;
    explicit FreedesktopNotifier(QObject* parent = nullptr, Bus bus = &QDBusConnection::sessionBus);
    ~FreedesktopNotifier() override;

    void show(const telvora::NoticeText& text) override;
    void close() override;

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);
    void serviceOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);

private:
    enum class State {
        Idle,      // no request out
        Asking,    // the service's capabilities asked for
        Notifying, // a notification sent, its id not yet known
    };

    bool connected();
    void update();
    void ask();
    void capabilitiesReplied(QDBusPendingCallWatcher* watcher);
    void notifyReplied(QDBusPendingCallWatcher* watcher);
    void sendClose(uint id);
    void failed(const QDBusError& error);

    Bus m_bus;
    std::optional<QDBusConnection> m_connection; // from the first notification on
    State m_state = State::Idle;
    std::optional<telvora::NoticeText> m_wanted;  // what should be up: nothing, or this
    std::optional<telvora::NoticeText> m_shown;   // what the service was last given and has up
    std::optional<telvora::NoticeText> m_sending; // what the request that is out carries
    // The icon's image, made once: each image made from a new icon would stay in Qt's pixmap cache, up to its
    // 10 MiB, with the window in the background.
    const QVariant m_image;
    uint m_id = 0;           // the service's id of the notification up, 0 for none
    bool m_reported = false; // a failure has been reported
};
