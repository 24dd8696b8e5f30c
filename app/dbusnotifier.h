#pragma once

#include "desktopnotifier.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <functional>
#include <optional>

class QDBusPendingCallWatcher;
class QTimer;

// Notifications through the freedesktop notification service (org.freedesktop.Notifications) on the
// session bus, as Linux desktops show them.
//
// Every call to the service is asynchronous: a service that is slow, or hangs, never holds up the window.
// One request is out at a time; what is wanted meanwhile is kept, the newest only, and sent once the reply is
// in. The service is asked once what it can do (again when another takes its place), so that the body goes
// as markup, escaped, only to a service that reads it so, and the default action only to one that offers
// actions.
//
// When the service is restarted, what was up goes to the new one, even when a request was out to the old
// one: its failure waits for the next service, for ownerWait at most, and the request is made once more
// there. Without a session bus or a service on it nothing is shown and the window works as before; the
// first failure is reported in one line on standard error, later ones not at all.
class FreedesktopNotifier : public DesktopNotifier {
    Q_OBJECT

public:
    // bus gives the connection to use, at the first notification: until then the bus is not touched.
    using Bus = std::function<QDBusConnection()>;
    // A restarted notification daemon takes its name again within a second or two.
    static constexpr std::chrono::milliseconds kOwnerWait{30000};
    explicit FreedesktopNotifier(QObject* parent = nullptr, Bus bus = &QDBusConnection::sessionBus,
                                 std::chrono::milliseconds ownerWait = kOwnerWait);
    ~FreedesktopNotifier() override;

    void show(const telvora::NoticeText& text) override;
    void close() override;

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);
    void serviceOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);

private:
    enum class State {
        Idle,            // no request out
        Asking,          // the service's capabilities asked for
        Notifying,       // a notification sent, its id not yet known
        CheckingOwner,   // a request failed: the bus asked whether the service that had it is still there
        WaitingForOwner, // a request failed on a service that has gone: no other there yet
    };

    bool connected();
    void update();
    void ask();
    void notify();
    void capabilitiesReplied(QDBusPendingCallWatcher* watcher);
    void notifyReplied(QDBusPendingCallWatcher* watcher);
    void requestFailed(const QDBusError& error);
    void ownerChecked(QDBusPendingCallWatcher* watcher);
    void giveUp();
    void sendClose(uint id);
    void failed(const QDBusError& error);

    Bus m_bus;
    std::optional<QDBusConnection> m_connection; // from the first notification on
    QTimer* m_ownerWait;                         // how long a failed request waits for the next service
    State m_state = State::Idle;
    std::optional<QStringList> m_capabilities;    // what the service there now can do, once asked
    QString m_owner;                              // the service's owner since it last changed, if one
    quint64 m_ownerChanges = 0;                   // how often the service's owner has changed
    quint64 m_sentAt = 0;                         // m_ownerChanges when the request out was sent
    bool m_retried = false;                       // the request out is the one retry of a failed one
    QDBusError m_failure;                         // why the last request failed, while that is looked into
    std::optional<telvora::NoticeText> m_wanted;  // what should be up: nothing, or this
    std::optional<telvora::NoticeText> m_shown;   // what the service was last given and has up
    std::optional<telvora::NoticeText> m_sending; // what the request that is out carries
    // The icon's image, made once: each image made from a new icon would stay in Qt's pixmap cache, up to its
    // 10 MiB, with the window in the background.
    const QVariant m_image;
    uint m_id = 0;           // the service's id of the notification up, 0 for none
    bool m_reported = false; // a failure has been reported
};
