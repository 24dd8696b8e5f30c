#include "brokerclient.h"

#include "sharedcall.h"

#include <QMetaObject>
#include <QStringList>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#ifdef Q_OS_WIN
#include <winsock2.h> // WSAGetLastError; before any windows.h

#include "windowsroots.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#endif

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <thread>
#include <vector>

namespace {

constexpr int kKeepAliveSeconds = 30;
// What is kept of the library's warnings, for the reason of a failure.
constexpr qsizetype kMaxErrorText = 4096;
// How long an attempt may take from its start to the broker's answer (CONNACK).
constexpr int kAnswerSeconds = 20;
#ifdef Q_OS_WIN
constexpr int kConnectionRefused = WSAECONNREFUSED;
#else
constexpr int kConnectionRefused = ECONNREFUSED;
#endif
// A listening desk's session outlives a drop of a few minutes, and no more: a new run starts with nothing.
constexpr quint32 kSessionExpirySeconds = 600;

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

const char* orNull(const QByteArray& text)
{
    return text.isEmpty() ? nullptr : text.constData();
}

std::once_flag libraryStarted;

} // namespace

// Anyone who may publish on the topic could otherwise grow the queue of calls to the window without end: the
// network thread counts each message it hands over, and drops the newest past the bounds.
struct BrokerClient::Inbox {
    mutable std::mutex mutex;
    telvora::WaitingMessages waiting; // guarded by mutex
    QString floodTopic;               // guarded by mutex: the topic of the first drop of the flood under way

    // One message handed to the window, counted from its arrival until the window has taken it or the call
    // that carries it is thrown away unrun (the attempt or the client went first).
    struct Ticket {
        Ticket(std::shared_ptr<Inbox> inbox, qsizetype bytes) : inbox(std::move(inbox)), bytes(bytes) {}
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        const std::shared_ptr<Inbox> inbox;
        const qsizetype bytes;
        ~Ticket()
        {
            const std::lock_guard lock(inbox->mutex);
            inbox->waiting.taken(bytes);
        }
    };
};

// Shared by the client, the thread that connects, and the library's network thread. The client lets go of
// it (client set to null) when the attempt ends, after which nothing reaches the client from it.
struct BrokerClient::Attempt {
    std::shared_ptr<Inbox> inbox;
    std::mutex mutex;
    BrokerClient* client = nullptr; // guarded by mutex
    mosquitto* mosq = nullptr;      // guarded by mutex: set once the connect succeeded
    QString lastError;              // guarded by mutex: the library's last error or warning
    bool connacked = false;         // the network thread's own
    bool tlsEnded = false;          // the network thread's own: a TLS error ended its loop

    // Runs call on the client's thread, if the client still wants this attempt.
    template <typename Call> void post(const std::shared_ptr<Attempt>& self, Call call)
    {
        const std::lock_guard lock(mutex);
        if (client)
            QMetaObject::invokeMethod(
                client,
                [self, call] {
                    if (self->client && self->client->m_attempt == self)
                        call(self->client);
                },
                Qt::QueuedConnection);
    }
    // Runs call on the client's thread whether or not the client still wants this attempt; whether it is
    // on its way.
    template <typename Call> bool postAnyway(Call call)
    {
        const std::lock_guard lock(mutex);
        if (!client)
            return false;
        QMetaObject::invokeMethod(
            client, [client = client, call] { call(client); }, Qt::QueuedConnection);
        return true;
    }
    QString error()
    {
        const std::lock_guard lock(mutex);
        return lastError;
    }
};

namespace {

// The library's callbacks get the attempt's shared pointer through its user data.
using AttemptPtr = std::shared_ptr<BrokerClient::Attempt>;

AttemptPtr& attemptOf(void* userData)
{
    return *static_cast<AttemptPtr*>(userData);
}

// Cuts an attempt off from the client: its callbacks find no client any more, and the library instance, if
// there still is one, is handed to the caller to end.
mosquitto* detach(const AttemptPtr& attempt)
{
    if (!attempt)
        return nullptr;
    mosquitto* mosq = nullptr;
    const std::lock_guard lock(attempt->mutex);
    attempt->client = nullptr;
    std::swap(mosq, attempt->mosq);
    return mosq;
}

// Ends an instance whose network thread runs, once the thread has seen the DISCONNECT (sent if a connection
// stands) or the keepalive has closed a connection that never stood. The thread is never cancelled: the
// library's loop can be cancelled inside close(), after the socket has gone and before it forgets it, and
// would then close the same number again, by then another part of the program's.
void endInstance(mosquitto* mosq)
{
    void* userData = mosquitto_userdata(mosq);
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    delete static_cast<AttemptPtr*>(userData);
}

BrokerClient::Failure tlsFailure(const QString& error)
{
    if (error.contains(QLatin1String("hostname"), Qt::CaseInsensitive) ||
        error.contains(QLatin1String("host name"), Qt::CaseInsensitive))
        return BrokerClient::Failure::TlsHostMismatch;
    if (error.contains(QLatin1String("certificate verify failed"), Qt::CaseInsensitive))
        return BrokerClient::Failure::TlsUntrusted;
    return BrokerClient::Failure::TlsOther;
}

} // namespace

BrokerClient::BrokerClient(Settings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_rotation(m_settings.address.hosts.size()),
      m_protocols(qMax<qsizetype>(1, m_settings.address.hosts.size()), Protocol::V5),
      m_inbox(std::make_shared<Inbox>())
{
    std::call_once(libraryStarted, [] { mosquitto_lib_init(); });
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &BrokerClient::attempt);
}

BrokerClient::~BrokerClient()
{
    if (m_state != State::Stopped)
        stop();
}

void BrokerClient::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void BrokerClient::start()
{
    if (m_state == State::Waiting && !m_attempt && !m_retry.isActive())
        attempt();
}

void BrokerClient::attempt()
{
    auto attempt = std::make_shared<Attempt>();
    attempt->inbox = m_inbox;
    attempt->client = this;
    m_attempt = attempt;
    m_attemptHost = m_rotation.host();
    setState(State::Connecting);

    // The connect looks the host up and, for TLS, shakes hands (checking the certificate against this
    // host's name): on a thread of its own, which ends with it. At the program's end it may still be waiting
    // for a host that does not answer; it then goes with the process, and never touches the client again.
    const telvora::BrokerAddress::Host target = m_settings.address.hosts.value(m_attemptHost);
    std::thread([attempt, settings = m_settings, target, protocol = protocol()] {
        const telvora::BrokerAddress& address = settings.address;
        const QByteArray clientId = utf8(settings.clientId);
        auto* userData = new AttemptPtr(attempt);
        mosquitto* mosq = mosquitto_new(clientId.constData(), !settings.keepSession, userData);
        const auto fail = [&](Failure failure, const QString& detail) {
            if (mosq)
                mosquitto_destroy(mosq);
            delete userData;
            attempt->post(
                attempt, [failure, detail](BrokerClient* client) { client->attemptFailed(failure, detail); });
        };
        if (!mosq)
            return fail(Failure::Other, QString::fromLocal8Bit(std::strerror(errno)));

        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION,
                             protocol == Protocol::V5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
        mosquitto_log_callback_set(mosq, [](mosquitto*, void* data, int level, const char* text) {
            if (!(level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)))
                return;
            const AttemptPtr& self = attemptOf(data);
            const QString line = QString::fromUtf8(text);
            QString seen;
            {
                const std::lock_guard lock(self->mutex);
                self->lastError += (self->lastError.isEmpty() ? QString() : QStringLiteral("; ")) + line;
                // A connection that stands for months may hear many warnings: the newest are what a
                // failure's reason is read from.
                if (self->lastError.size() > kMaxErrorText)
                    self->lastError = self->lastError.right(kMaxErrorText);
                seen = self->lastError;
            }
            // A TLS error ends the library's network loop with no callback but this line: the handshake
            // failed, or a connection that stood is gone.
            if (!line.startsWith(QLatin1String("OpenSSL Error")) || self->tlsEnded)
                return;
            self->tlsEnded = true;
            if (self->connacked)
                self->post(self, [self](BrokerClient* client) { client->dropped(self, true); });
            else
                self->post(self,
                           [seen](BrokerClient* client) { client->attemptFailed(tlsFailure(seen), seen); });
        });
        mosquitto_connect_v5_callback_set(
            mosq, [](mosquitto* m, void* data, int reason, int flags, const mosquitto_property*) {
                const AttemptPtr& self = attemptOf(data);
                if (reason == 0)
                    self->connacked = true;
                else
                    mosquitto_disconnect(m); // no reconnecting of the library's own: the client decides
                const bool session = flags & 1;
                self->post(self, [self, reason, session](BrokerClient* client) {
                    client->connack(self, reason, session);
                });
            });
        mosquitto_disconnect_v5_callback_set(
            mosq, [](mosquitto* m, void* data, int, const mosquitto_property*) {
                const AttemptPtr& self = attemptOf(data);
                mosquitto_disconnect(m);
                const bool had = self->connacked;
                self->post(self, [self, had](BrokerClient* client) { client->dropped(self, had); });
            });
        mosquitto_publish_v5_callback_set(mosq, [](mosquitto*, void* data, int mid, int reason,
                                                   const mosquitto_property*) {
            const AttemptPtr& self = attemptOf(data);
            self->post(self, [mid, reason](BrokerClient* client) { emit client->published(mid, reason); });
        });
        mosquitto_subscribe_v5_callback_set(mosq, [](mosquitto*, void* data, int mid, int count,
                                                     const int* granted, const mosquitto_property*) {
            const AttemptPtr& self = attemptOf(data);
            QList<int> codes(granted, granted + count);
            self->post(self, [mid, codes](BrokerClient* client) { emit client->subscribed(mid, codes); });
        });
        mosquitto_message_v5_callback_set(mosq, [](mosquitto*, void* data, const mosquitto_message* message,
                                                   const mosquitto_property* properties) {
            const AttemptPtr& self = attemptOf(data);
            uint32_t expiry = 0;
            const qint64 left =
                mosquitto_property_read_int32(properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &expiry, false)
                    ? qint64(expiry)
                    : -1;
            const QString topic = QString::fromUtf8(message->topic);
            // No message a desk reads is longer than a call: a longer one is handed over cut to one byte past
            // that bound, still too long to be read, so that what waits for the window stays small.
            const int length = int(qMin<qsizetype>(message->payloadlen, telvora::kMaxSharedPayload + 1));
            const QByteArray payload(static_cast<const char*>(message->payload), length);
            const bool retained = message->retain;
            const std::shared_ptr<Inbox>& inbox = self->inbox;
            const qsizetype bytes = payload.size() + topic.size() * qsizetype(sizeof(QChar));
            telvora::WaitingMessages::Admission admission;
            {
                const std::lock_guard lock(inbox->mutex);
                admission = inbox->waiting.admit(bytes);
                if (admission == telvora::WaitingMessages::Admission::FloodStarted)
                    inbox->floodTopic = topic;
            }
            switch (admission) {
            case telvora::WaitingMessages::Admission::Taken: {
                auto ticket = std::make_shared<const Inbox::Ticket>(inbox, bytes);
                self->post(self, [ticket, topic, payload, left, retained](BrokerClient* client) {
                    emit client->messageArrived(topic, payload, left, retained);
                });
                break;
            }
            case telvora::WaitingMessages::Admission::FloodStarted: {
                // One notice a flood, behind the messages that waited before it: the window says how many
                // it lost once it has shown those. Drops until then count into it.
                const bool posted = self->postAnyway([inbox](BrokerClient* client) {
                    qsizetype count = 0;
                    QString first;
                    {
                        const std::lock_guard lock(inbox->mutex);
                        count = inbox->waiting.takeFlood();
                        first = inbox->floodTopic;
                    }
                    emit client->messagesDropped(first, count);
                });
                if (!posted) { // nobody to tell: the next flood is a new one
                    const std::lock_guard lock(inbox->mutex);
                    inbox->waiting.takeFlood();
                }
                break;
            }
            case telvora::WaitingMessages::Admission::Dropped:
                break;
            }
        });

        const QByteArray user = utf8(address.user);
        const QByteArray password = utf8(settings.options.password);
        if (!user.isEmpty())
            mosquitto_username_pw_set(mosq, user.constData(), orNull(password));
        if (address.tls) {
            const QByteArray ca = utf8(settings.options.caFile);
            const QByteArray cert = utf8(settings.options.certFile);
            const QByteArray key = utf8(settings.options.keyFile);
            int rc = MOSQ_ERR_SUCCESS;
#ifdef Q_OS_WIN
            // OpenSSL reads no Windows certificate store: a context of ours holds the system's trusted
            // roots, and the library sets it up on top as its own (the CA file, the client certificate, its
            // check of the host name), which it does only when given a CA file or folder: --ca, or else
            // OpenSSL's default folder. The library keeps a reference of its own to the context.
            SSL_CTX* context = windowsroots::newClientContext();
            if (!context)
                return fail(Failure::TlsOther, QStringLiteral("no TLS context"));
            // A handshake whose connection is reset (a TLS client at a plain listener) would never end: the
            // library takes a failed read (SSL_ERROR_SYSCALL) for one to try again, and tries at once, a
            // core's worth, until its keepalive closes the connection. The attempt fails at the first.
            SSL_CTX_set_app_data(context, userData);
            SSL_CTX_set_info_callback(context, [](const SSL* ssl, int where, int ret) {
                if (!(where & SSL_CB_EXIT) || ret > 0 || !SSL_in_init(ssl) ||
                    SSL_get_error(ssl, ret) != SSL_ERROR_SYSCALL)
                    return;
                const int error = WSAGetLastError();
                const AttemptPtr& self = attemptOf(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
                if (self->tlsEnded)
                    return;
                self->tlsEnded = true;
                const QString detail = QStringLiteral("TLS handshake: ") + qt_error_string(error);
                self->post(self, [detail](BrokerClient* client) {
                    client->attemptFailed(Failure::TlsOther, detail);
                });
            });
            rc = mosquitto_void_option(mosq, MOSQ_OPT_SSL_CTX, context);
            SSL_CTX_free(context);
            if (rc == MOSQ_ERR_SUCCESS)
                rc = mosquitto_int_option(mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 1);
            if (rc == MOSQ_ERR_SUCCESS)
                rc = mosquitto_tls_set(mosq, orNull(ca), ca.isEmpty() ? X509_get_default_cert_dir() : nullptr,
                                       orNull(cert), orNull(key), nullptr);
#else
            if (ca.isEmpty())
                rc = mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            // The library takes a client certificate only together with a CA file or folder.
            if (rc == MOSQ_ERR_SUCCESS && (!ca.isEmpty() || !cert.isEmpty()))
                rc = mosquitto_tls_set(mosq, orNull(ca), ca.isEmpty() ? "/etc/ssl/certs" : nullptr,
                                       orNull(cert), orNull(key), nullptr);
#endif
            if (rc != MOSQ_ERR_SUCCESS)
                return fail(Failure::ClientFiles, QString::fromUtf8(mosquitto_strerror(rc)));
        }
        if (!settings.will.topic.isEmpty()) {
            const QByteArray topic = utf8(settings.will.topic);
            mosquitto_will_set(mosq, topic.constData(), int(settings.will.payload.size()),
                               settings.will.payload.constData(), 1, true);
        }
        mosquitto_property* properties = nullptr;
        if (protocol == Protocol::V5 && settings.keepSession)
            mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                         kSessionExpirySeconds);
        const QByteArray host = utf8(target.name);
        errno = 0;
        const int rc = mosquitto_connect_bind_v5(mosq, host.constData(), target.port, kKeepAliveSeconds,
                                                 nullptr, properties);
        const int connectErrno = errno;
        mosquitto_property_free_all(&properties);
        switch (rc) {
        case MOSQ_ERR_SUCCESS:
            break;
        case MOSQ_ERR_EAI:
            return fail(Failure::HostUnknown, QString());
        case MOSQ_ERR_ERRNO:
            // On Windows the library's errno is the socket's error code (WSAECONNREFUSED, ...), which only
            // the system's own messages name.
            return fail(connectErrno == kConnectionRefused ? Failure::Refused : Failure::Unreachable,
                        qt_error_string(connectErrno));
        case MOSQ_ERR_TLS: {
            const QString error = attempt->error();
            return fail(tlsFailure(error), error);
        }
        case MOSQ_ERR_AUTH:
        case MOSQ_ERR_CONN_REFUSED: {
            return fail(Failure::CredentialsRefused, QString::fromUtf8(mosquitto_strerror(rc)));
        }
        default:
            return fail(Failure::Other, QString::fromUtf8(mosquitto_strerror(rc)));
        }
        {
            const std::lock_guard lock(attempt->mutex);
            if (!attempt->client) { // the client gave up on this attempt meanwhile
                mosquitto_disconnect(mosq);
                mosquitto_destroy(mosq);
                delete userData;
                return;
            }
            attempt->mosq = mosq;
        }
        if (mosquitto_loop_start(mosq) != MOSQ_ERR_SUCCESS)
            attempt->post(attempt, [](BrokerClient* client) {
                client->attemptFailed(Failure::Other, QStringLiteral("no network thread"));
            });
    }).detach();

    // A broker that took the connection and never answers would leave the attempt under way for good: on
    // Windows the library goes on with a TLS handshake whose connection the other end has reset (a TLS
    // client at a plain listener). The attempt is given up, and tried again as any failed one.
    QTimer::singleShot(kAnswerSeconds * 1000, this, [this, weak = std::weak_ptr<Attempt>(attempt)] {
        const std::shared_ptr<Attempt> late = weak.lock();
        if (late && late == m_attempt && m_state == State::Connecting)
            attemptFailed(m_settings.address.tls ? Failure::TlsOther : Failure::Unreachable,
                          QStringLiteral("no answer from the broker in %1 s").arg(kAnswerSeconds));
    });
}

void BrokerClient::attemptFailed(Failure failure, const QString& detail)
{
    endAttempt();
    const int pause = m_rotation.failed();
    emit connectFailed(failure, detail, pause > 0);
    retryIn(pause);
}

void BrokerClient::connack(const std::shared_ptr<Attempt>& attempt, int reason, bool sessionPresent)
{
    Q_UNUSED(attempt);
    if (reason == 0) {
        m_rotation.connected();
        setState(State::Connected);
        emit connected(sessionPresent);
        return;
    }
    endAttempt();
    if (reason == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION && protocol() == Protocol::V5) {
        m_protocols[m_rotation.host()] = Protocol::V311;
        this->attempt();
        return;
    }
    // Mosquitto answers a wrong password with "not authorised", as some brokers answer an unknown user:
    // the user cannot tell them apart, and does the same about either.
    Failure failure = Failure::Other;
    switch (reason) {
    case CONNACK_REFUSED_BAD_USERNAME_PASSWORD:
    case CONNACK_REFUSED_NOT_AUTHORIZED:
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
    case MQTT_RC_NOT_AUTHORIZED:
        failure = Failure::CredentialsRefused;
        break;
    default:
        break;
    }
    attemptFailed(failure, QString::fromUtf8(mosquitto_reason_string(reason)));
}

void BrokerClient::dropped(const std::shared_ptr<Attempt>& attempt, bool hadConnack)
{
    const QString error = attempt->error();
    endAttempt();
    if (hadConnack) {
        const int pause = m_rotation.lost();
        emit lost();
        retryIn(pause);
        return;
    }
    // Closed before any CONNACK: a broker that does not speak MQTT 5 may answer so.
    if (protocol() == Protocol::V5) {
        m_protocols[m_rotation.host()] = Protocol::V311;
        this->attempt();
        return;
    }
    attemptFailed(Failure::Unreachable, error);
}

void BrokerClient::endAttempt()
{
    mosquitto* const mosq = detach(std::exchange(m_attempt, nullptr));
    if (!mosq)
        return;
    // The network thread is joined and the instance freed on a thread of their own, so that the window
    // never waits for them. An attempt the broker never answered ends at the keepalive (30 s after its
    // connect), when the library closes the connection: no attempt's threads outlive it.
    std::thread([mosq] { endInstance(mosq); }).detach();
}

void BrokerClient::retryIn(int pause)
{
    if (m_state == State::Stopped) // stopped by whoever heard of the failure or the loss
        return;
    m_attemptHost = -1;
    if (pause == 0) {
        attempt();
        return;
    }
    setState(State::Waiting);
    m_retry.start(pause * 1000);
}

void BrokerClient::stop(const QString& finalTopic, const QByteArray& finalMessage)
{
    m_retry.stop();
    mosquitto* const mosq = detach(std::exchange(m_attempt, nullptr));
    setState(State::Stopped);
    if (!mosq)
        return;
    // Here and now: the last message and the DISCONNECT go out in order before the network thread ends.
    if (!finalTopic.isEmpty()) {
        const QByteArray topic = utf8(finalTopic);
        mosquitto_publish(mosq, nullptr, topic.constData(), int(finalMessage.size()),
                          finalMessage.constData(), 1, true);
    }
    // An attempt with no answer yet ends at its keepalive, as endAttempt says.
    endInstance(mosq);
}

mosquitto* BrokerClient::connectedInstance() const
{
    if (m_state != State::Connected || !m_attempt)
        return nullptr;
    const std::lock_guard lock(m_attempt->mutex);
    return m_attempt->mosq;
}

int BrokerClient::publish(const QString& topic, const QByteArray& payload, bool retain, quint32 expirySeconds,
                          const QByteArray& contentType)
{
    mosquitto* const mosq = connectedInstance();
    if (!mosq)
        return -1;
    mosquitto_property* properties = nullptr;
    if (protocol() == Protocol::V5) {
        if (expirySeconds > 0)
            mosquitto_property_add_int32(&properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, expirySeconds);
        if (!contentType.isEmpty())
            mosquitto_property_add_string(&properties, MQTT_PROP_CONTENT_TYPE, contentType.constData());
    }
    const QByteArray topicBytes = utf8(topic);
    int mid = -1;
    const int rc = mosquitto_publish_v5(mosq, &mid, topicBytes.constData(), int(payload.size()),
                                        payload.constData(), 1, retain, properties);
    mosquitto_property_free_all(&properties);
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}

BrokerClient::Backlog BrokerClient::backlog() const
{
    const std::lock_guard lock(m_inbox->mutex);
    return {m_inbox->waiting.messages(), m_inbox->waiting.bytes(), m_inbox->waiting.dropped()};
}

int BrokerClient::subscribe(const QStringList& filters)
{
    mosquitto* const mosq = connectedInstance();
    if (!mosq)
        return -1;
    std::vector<QByteArray> bytes;
    std::vector<char*> pointers;
    for (const QString& filter : filters)
        bytes.push_back(utf8(filter));
    for (QByteArray& b : bytes)
        pointers.push_back(b.data());
    int mid = -1;
    const int rc =
        mosquitto_subscribe_multiple(mosq, &mid, int(pointers.size()), pointers.data(), 1, 0, nullptr);
    return rc == MOSQ_ERR_SUCCESS ? mid : -1;
}
