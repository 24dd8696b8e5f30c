#pragma once

#include "brokeraddress.h"
#include "reconnectdelay.h"
#include "waitingmessages.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

struct mosquitto; // libmosquitto's instance, where the library is built in

// One connection to a broker, kept up for as long as the client lives. The library (libmosquitto) runs its
// network loop on a thread of its own; so does the connect, which looks the host up and may wait for a
// TLS handshake: neither ever holds up the window or the serial line. What the library reports comes to
// the client's thread through queued calls.
//
// MQTT 5 first; a broker that refuses it (CONNACK 132, or a connection closed before any CONNACK) gets
// MQTT 3.1.1 from then on. Of a URL's several hosts, the first that answers is used, for as long as its
// connection stands. An attempt that fails goes on to the next host at once; once every host has failed
// in a round, the next round waits a pause that starts at 1 s and doubles up to 60 s. A connection that is
// lost goes on to the next host after 1 s (telvora::HostRotation). The pauses start over once a connection
// stands.
class BrokerClient : public QObject {
    Q_OBJECT

public:
    enum class State {
        Connecting, // an attempt is under way, at one of the hosts
        Connected,  // the broker accepted the connection
        Waiting,    // the last attempt failed or the connection dropped: the next one is due
        Stopped,    // stop() was called: no more attempts
    };
    // Why an attempt failed, as the user can do something about it.
    enum class Failure {
        HostUnknown,
        Refused,         // nothing listens at the port
        Unreachable,     // no route, timed out, or the connection closed at once
        TlsUntrusted,    // the broker's certificate is not signed by a trusted CA
        TlsHostMismatch, // the certificate is for another name
        TlsOther,
        CredentialsRefused, // wrong user or password, or the user may not connect
        ClientFiles,        // the CA, certificate or key file could not be used
        Other,
    };
    enum class Protocol { V5, V311 };

    struct Will {
        QString topic;
        QByteArray payload; // retained, QoS 1
    };
    struct Settings {
        telvora::BrokerAddress address;
        telvora::BrokerOptions options;
        QString clientId;
        bool keepSession = false; // a listening desk's session lives on for 600 s after a drop
        Will will;
    };

    BrokerClient(Settings settings, QObject* parent = nullptr);
    // A clean stop: what stop() sends is sent, then the connection is closed.
    ~BrokerClient() override;

    void start();
    // Publishes finalMessage (retained, QoS 1) if connected, then disconnects cleanly, so that the broker
    // does not send the will.
    void stop(const QString& finalTopic = QString(), const QByteArray& finalMessage = QByteArray());

    State state() const { return m_state; }
    // The protocol spoken with the host in use, or the one tried next.
    Protocol protocol() const { return m_protocols.value(m_rotation.host(), Protocol::V5); }
    const Settings& settings() const { return m_settings; }
    // The broker as messages name it (BrokerAddress::label): the host of the attempt under way or of the
    // connection that stands, also while connectFailed and lost are emitted for it; all of them otherwise.
    QString label() const { return m_settings.address.label(m_attemptHost); }

    // QoS 1. Returns the message id that published() will report, or -1 when not connected. expirySeconds
    // (MQTT 5 only): the message expiry interval; 0 for none.
    int publish(const QString& topic, const QByteArray& payload, bool retain, quint32 expirySeconds = 0,
                const QByteArray& contentType = QByteArray());
    // QoS 1 subscriptions to each filter; returns the id subscribed() reports, or -1.
    int subscribe(const QStringList& filters);

    // The messages received and not yet taken by this client's thread, and those dropped in the flood under
    // way (see messagesDropped); from any thread.
    struct Backlog {
        qsizetype messages = 0;
        qsizetype bytes = 0;
        qsizetype dropped = 0;
    };
    Backlog backlog() const;

signals:
    void stateChanged(BrokerClient::State state);
    // sessionPresent: the broker kept this client's session (its subscriptions and messages).
    void connected(bool sessionPresent);
    // An attempt failed; detail is the library's or OpenSSL's own words, for a log. everyHostFailed: each of
    // the URL's hosts has now failed once in this round, and the next attempt waits.
    void connectFailed(BrokerClient::Failure failure, const QString& detail, bool everyHostFailed);
    // A connection that stood was lost.
    void lost();
    // The broker acknowledged a publish; reason is its MQTT 5 reason code (0 under 3.1.1).
    void published(int mid, int reason);
    // granted: one QoS (0..2) or failure reason (128 and up) per filter.
    void subscribed(int mid, const QList<int>& granted);
    // A payload over telvora::kMaxSharedPayload comes cut to one byte past it.
    // expiryLeft: the MQTT 5 message expiry left, in seconds; -1 without. retained: a message the broker kept
    // from before this subscription, not one published now.
    void messageArrived(const QString& topic, const QByteArray& payload, qint64 expiryLeft, bool retained);
    // Messages came faster than this thread took them, past telvora::WaitingMessages's bounds: count of them
    // were dropped, the first on topic. Once a flood, after the messages that waited before it.
    void messagesDropped(const QString& topic, qsizetype count);

public:
    struct Inbox; // the messages waiting for this thread, counted; shared with the library's threads

    struct Attempt; // one library instance, from its connect to its end, shared with the library's threads

private:
    void setState(State state);
    void attempt();
    void attemptStarted(const std::shared_ptr<Attempt>& attempt);
    void attemptFailed(Failure failure, const QString& detail);
    void connack(const std::shared_ptr<Attempt>& attempt, int reason, bool sessionPresent);
    void dropped(const std::shared_ptr<Attempt>& attempt, bool hadConnack);
    void endAttempt();
    // The library instance of a connection that stands, or none.
    mosquitto* connectedInstance() const;
    // The next attempt, after pause seconds (0: at once).
    void retryIn(int pause);

    Settings m_settings;
    State m_state = State::Waiting;
    telvora::HostRotation m_rotation{1};
    QList<Protocol> m_protocols;        // for each host: a broker that refused MQTT 5 gets 3.1.1 from then on
    qsizetype m_attemptHost = -1;       // the host of the attempt under way or the connection standing
    std::shared_ptr<Attempt> m_attempt; // the attempt under way or standing
    std::shared_ptr<Inbox> m_inbox;     // the same for every attempt: what an old one handed over counts too
    QTimer m_retry;
};
