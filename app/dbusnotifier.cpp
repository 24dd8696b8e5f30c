#include "dbusnotifier.h"

#include "appicon.h"
#include "version.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDebug>
#include <QImage>
#include <QTimer>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
// The program's icon by its name in the icon theme, as installed.
const QString kIconName = QStringLiteral("telvora");
// The icon's image goes with each notification, so that it shows wherever the program runs from.
constexpr int kImageSize = 64;

// The image of the "image-data" hint: raw RGBA rows, D-Bus type (iiibiiay).
struct NotificationImage {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray data;
};

QDBusArgument& operator<<(QDBusArgument& argument, const NotificationImage& image)
{
    argument.beginStructure();
    argument << image.width << image.height << image.rowStride << image.hasAlpha << image.bitsPerSample
             << image.channels << image.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, NotificationImage& image)
{
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >> image.bitsPerSample >>
        image.channels >> image.data;
    argument.endStructure();
    return argument;
}

NotificationImage iconImage()
{
    const QImage icon = telvora::appIcon()
                            .pixmap(QSize(kImageSize, kImageSize))
                            .toImage()
                            .convertToFormat(QImage::Format_RGBA8888);
    NotificationImage image;
    image.width = icon.width();
    image.height = icon.height();
    image.rowStride = int(icon.bytesPerLine());
    image.data = QByteArray(reinterpret_cast<const char*>(icon.constBits()), icon.sizeInBytes());
    return image;
}

QDBusMessage serviceCall(const QString& method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

} // namespace

Q_DECLARE_METATYPE(NotificationImage)

FreedesktopNotifier::FreedesktopNotifier(QObject* parent, Bus bus, std::chrono::milliseconds ownerWait)
    : DesktopNotifier(parent), m_bus(std::move(bus)), m_ownerWait(new QTimer(this)),
      m_image(QVariant::fromValue(iconImage()))
{
    qDBusRegisterMetaType<NotificationImage>();
    m_ownerWait->setSingleShot(true);
    m_ownerWait->setInterval(ownerWait);
    connect(m_ownerWait, &QTimer::timeout, this, &FreedesktopNotifier::giveUp);
}

FreedesktopNotifier::~FreedesktopNotifier()
{
    // A notification that never expires goes with the window. The request is only queued: a service that
    // does not answer cannot hold up the end of the program.
    if (m_id != 0)
        sendClose(m_id);
}

void FreedesktopNotifier::show(const telvora::NoticeText& text)
{
    m_wanted = text;
    if (connected())
        update();
}

void FreedesktopNotifier::close()
{
    m_wanted.reset();
    update();
}

bool FreedesktopNotifier::connected()
{
    if (!m_connection) {
        m_connection = m_bus();
        if (m_connection->isConnected()) {
            m_connection->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                  SLOT(actionInvoked(uint, QString)));
            m_connection->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                                  SLOT(notificationClosed(uint, uint)));
            auto* watcher = new QDBusServiceWatcher(kService, *m_connection,
                                                    QDBusServiceWatcher::WatchForOwnerChange, this);
            connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                    &FreedesktopNotifier::serviceOwnerChanged);
        }
    }
    if (m_connection->isConnected())
        return true;
    failed(m_connection->lastError());
    m_wanted.reset();
    return false;
}

// Brings what the service has up in line with what is wanted; with a request out, its reply does.
void FreedesktopNotifier::update()
{
    if (m_state != State::Idle)
        return;
    if (m_wanted) {
        if (m_wanted == m_shown)
            return;
        if (m_capabilities)
            notify();
        else
            ask();
    } else if (m_id != 0) {
        sendClose(m_id);
        m_id = 0;
        m_shown.reset();
    }
}

void FreedesktopNotifier::ask()
{
    m_state = State::Asking;
    m_sentAt = m_ownerChanges;
    auto* watcher = new QDBusPendingCallWatcher(
        m_connection->asyncCall(serviceCall(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &FreedesktopNotifier::capabilitiesReplied);
}

void FreedesktopNotifier::capabilitiesReplied(QDBusPendingCallWatcher* watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<QStringList> reply = *watcher;
    if (reply.isError()) {
        requestFailed(reply.error());
        return;
    }
    m_state = State::Idle;
    // What a service that has gone since could do says nothing of the one there now: that one is asked.
    if (m_ownerChanges == m_sentAt)
        m_capabilities = reply.value();
    update();
}

void FreedesktopNotifier::notify()
{
    m_sending = m_wanted;
    QStringList actions;
    if (m_capabilities->contains(QStringLiteral("actions")))
        actions << kDefaultAction << QStringLiteral("表示");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(telvora::kAppId));
    hints.insert(QStringLiteral("image-data"), m_image);
    // Received text is never markup: to a service that reads markup the body goes escaped.
    const QString body = m_capabilities->contains(QStringLiteral("body-markup"))
                             ? telvora::CallNotice::markupEscaped(m_sending->body)
                             : m_sending->body;
    QDBusMessage call = serviceCall(QStringLiteral("Notify"));
    // The notification stays until the user comes to the window (an expire timeout of 0).
    call << QString::fromLatin1(telvora::kAppName) << m_id << kIconName << m_sending->summary << body
         << actions << hints << 0;
    m_state = State::Notifying;
    m_sentAt = m_ownerChanges;
    auto* watcher = new QDBusPendingCallWatcher(m_connection->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &FreedesktopNotifier::notifyReplied);
}

void FreedesktopNotifier::notifyReplied(QDBusPendingCallWatcher* watcher)
{
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
        m_sending.reset();
        requestFailed(reply.error());
        return;
    }
    m_state = State::Idle;
    m_retried = false;
    // A service that has ended since answered: what it showed went with it, and goes to the one there now.
    if (m_ownerChanges == m_sentAt || watcher->reply().service() == m_owner) {
        m_id = reply.value();
        m_shown = m_sending;
    }
    m_sending.reset();
    update();
}

// A request failed. No service to take it is a failure; so is any on a service that is still there. But a
// service that had it may have ended (a notification daemon restarted), and the failure and the news of its
// end come in either order: the bus, asked now, answers after it has told of any change before.
void FreedesktopNotifier::requestFailed(const QDBusError& error)
{
    m_failure = error;
    if (m_retried || error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::Disconnected) {
        giveUp();
        return;
    }
    m_state = State::CheckingOwner;
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                       QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"))
        << kService;
    auto* watcher = new QDBusPendingCallWatcher(m_connection->asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &FreedesktopNotifier::ownerChecked);
}

void FreedesktopNotifier::ownerChecked(QDBusPendingCallWatcher* watcher)
{
    watcher->deleteLater();
    if (m_ownerChanges == m_sentAt) {
        giveUp();
        return;
    }
    // Once more, on the service there now or on the next one.
    m_retried = true;
    const QDBusPendingReply<QString> owner = *watcher;
    if (owner.isError() || owner.value().isEmpty()) {
        m_state = State::WaitingForOwner;
        m_ownerWait->start();
        return;
    }
    m_state = State::Idle;
    update();
}

void FreedesktopNotifier::giveUp()
{
    m_ownerWait->stop();
    m_state = State::Idle;
    m_retried = false;
    failed(m_failure);
    m_failure = QDBusError();
    m_wanted.reset();
    update();
}

void FreedesktopNotifier::sendClose(uint id)
{
    QDBusMessage call = serviceCall(QStringLiteral("CloseNotification"));
    call << id;
    // Closing needs no service started for it; its reply, or error, says nothing the program needs.
    call.setAutoStartService(false);
    m_connection->send(call);
}

void FreedesktopNotifier::actionInvoked(uint id, const QString& action)
{
    if (id != 0 && id == m_id && action == kDefaultAction)
        emit activationRequested();
}

void FreedesktopNotifier::notificationClosed(uint id, uint /*reason*/)
{
    // The user dismissed it, or the service let it go. With a notification on its way the reply says what is
    // up; before that, the next one goes as a new notification.
    if (id == 0 || id != m_id || m_state == State::Notifying)
        return;
    m_id = 0;
    m_shown.reset();
    if (m_state == State::Idle)
        m_wanted.reset();
}

void FreedesktopNotifier::serviceOwnerChanged(const QString& /*service*/, const QString& /*oldOwner*/,
                                              const QString& newOwner)
{
    // The service ended, or another took its place (a notification daemon restarted): it holds nothing of
    // this program's, and an id of the old one could name another program's notification in the new one.
    // It is asked what it can do, and what is wanted goes to it.
    ++m_ownerChanges;
    m_owner = newOwner;
    m_id = 0;
    m_shown.reset();
    m_capabilities.reset();
    if (newOwner.isEmpty())
        return;
    if (m_state == State::WaitingForOwner) {
        m_ownerWait->stop();
        m_state = State::Idle;
    }
    update();
}

void FreedesktopNotifier::failed(const QDBusError& error)
{
    if (m_reported)
        return;
    m_reported = true;
    QString reason = error.message().simplified();
    if (reason.isEmpty())
        reason = error.name();
    // A connection to a bus that has gone carries no error of its own.
    if (reason.isEmpty())
        reason = m_connection && !m_connection->isConnected() ? QStringLiteral("the session bus has gone")
                                                              : QStringLiteral("no reason given");
    qWarning().noquote() << QStringLiteral(
                                "telvora: デスクトップ通知を出せません。着信はウィンドウにだけ表示されます / "
                                "cannot show desktop notifications, calls show in the window only: %1")
                                .arg(reason);
}
