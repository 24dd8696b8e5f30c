#pragma once

// A Mosquitto of the test's own, as an office runs one: Debian's broker started on free loopback ports with
// a configuration in a folder of the test's, holding a plain listener and a TLS one (a CA and a server
// certificate made here with openssl), a password file made with mosquitto_passwd, an ACL, and persistence
// in that folder. It is stopped with SIGTERM, as a system stops it, so that a restart keeps the sessions and
// retained messages; start() brings it back on the same ports.
//
// Users: "desk" (password "desk-secret") may read and write the test topic and its desk states; "reader"
// ("reader-secret") may only read them. Anonymous clients may connect on the plain listener and use
// "open/#".
//
// A third listener, TLS too, has a certificate from a CA of its own, the "store CA" (store-ca.crt): one
// that a system may trust without --ca. Under wine it is in the Windows certificate store: a test of the
// Windows build cannot start a Mosquitto, so telvora-broker (tests/wine/telvora-broker.cpp), a program on
// the Linux side, starts and stops the test's broker for it, and puts the store CA among the certificates
// that wine builds its store of trusted roots from.
//
// Also a broker that speaks MQTT 3.1.1 only, as RabbitMQ does: a small proxy in front of the real one that
// answers a version-5 CONNECT with "unsupported protocol version" and hands every other connection over.

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>

#ifndef Q_OS_WIN
#include <csignal>

#include <unistd.h>
#endif

namespace testbroker {

inline const QString kTopic = QStringLiteral("office/calls");
inline const QString kUser = QStringLiteral("desk");
inline const QString kPassword = QStringLiteral("desk-secret");
inline const QString kReader = QStringLiteral("reader");
inline const QString kReaderPassword = QStringLiteral("reader-secret");

// A loopback port that nothing listens on at the moment of asking, taken from below the range the system
// hands out as the local ends of outgoing connections: a port of that range, free when asked, can become
// any connection's own end (another test's client, run beside this one) before the broker binds it, or
// while a broker is stopped and about to start again on the same port.
inline quint16 freePort()
{
    int outgoingFrom = 32768; // Linux's default, and below Windows' 49152
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        const int first = range.readAll().simplified().split(' ').value(0).toInt();
        if (first > 1024)
            outgoingFrom = first;
    }
    const int low = qMin(10000, outgoingFrom / 2);
    for (int tries = 0; tries < 500; ++tries) {
        const auto port = quint16(low + QRandomGenerator::global()->bounded(outgoingFrom - low));
        QTcpServer server;
        if (server.listen(QHostAddress::LocalHost, port))
            return port;
    }
    QTcpServer server; // every try taken: any free port, as the system picks it
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// Runs a tool to its end; whether it succeeded. What it said is shown only when it failed.
inline bool run(const QString& program, const QStringList& args, const QString& dir)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    const bool finished = process.waitForFinished(60000);
    if (!finished) {
        process.kill();
        process.waitForFinished();
    }
    const bool ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok)
        qWarning("%s failed: %s", qPrintable(program), process.readAll().constData());
    return ok;
}

inline bool writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// What a test asks of its broker, however it was started.
class BrokerBase {
public:
    quint16 port() const { return m_port; }
    quint16 tlsPort() const { return m_tlsPort; }
    // The TLS listener whose certificate comes from the store CA.
    quint16 storeTlsPort() const { return m_storeTlsPort; }
    QString caFile() const { return path(QStringLiteral("ca.crt")); }
    QString folder() const { return m_folder; }
    QString path(const QString& name) const { return m_folder + u'/' + name; }
    // Whatever the broker logged, for a failing test to show.
    QByteArray log() const
    {
        QFile file(path(QStringLiteral("mosquitto.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The plain listener as a host of a URL that names several, as 127.0.0.1:port.
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    // The URL of the plain or the TLS listener with the test topic, as a desk is given it.
    QString url(const QString& user = kUser, bool tls = false) const
    {
        const QString userPart = user.isEmpty() ? QString() : user + u'@';
        // TLS by the name in the broker's certificate; plain by the address, as an office often writes it.
        return QStringLiteral("%1://%2%3:%4/%5")
            .arg(tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), userPart,
                 tls ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1"))
            .arg(tls ? m_tlsPort : m_port)
            .arg(kTopic);
    }
    // A password file as --password-file wants it: readable by its owner only.
    QString passwordFile(const QString& password = kPassword) const
    {
        const QString file = path(QStringLiteral("password-%1").arg(qHash(password)));
        writeFile(file, password.toUtf8() + '\n');
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return file;
    }

protected:
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
    quint16 m_storeTlsPort = 0;
    QString m_folder;
};

#ifndef Q_OS_WIN
class Broker : public BrokerBase {
public:
    // In a folder of its own under parentFolder (the system's temporary folder if empty).
    explicit Broker(const QString& parentFolder = QString())
        : m_dir(parentFolder.isEmpty() ? QDir::tempPath() + QStringLiteral("/telvora-broker-XXXXXX")
                                       : parentFolder + QStringLiteral("/telvora-broker-XXXXXX"))
    {
        m_folder = m_dir.path();
        if (!m_dir.isValid() || !makeCertificates())
            return;
        // A port free when asked can be taken by a test run beside this one before the broker binds it:
        // the broker then starts on other ports.
        for (int tries = 0; tries < 5 && !m_ok; ++tries) {
            m_port = freePort();
            m_tlsPort = freePort();
            m_storeTlsPort = freePort();
            const bool portsApart =
                m_port != m_tlsPort && m_storeTlsPort != m_port && m_storeTlsPort != m_tlsPort;
            if (m_port == 0 || m_tlsPort == 0 || m_storeTlsPort == 0 || !portsApart)
                continue;
            QFile::remove(path(QStringLiteral("mosquitto.out")));
            if (!makeConfig())
                return;
            m_ok = start();
            if (m_ok)
                break;
            stop();
            QFile out(path(QStringLiteral("mosquitto.out")));
            if (!out.open(QIODevice::ReadOnly) || !out.readAll().contains("Address already in use"))
                return;
        }
    }
    ~Broker() { stop(); }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    bool isValid() const { return m_ok; }
    bool running() const { return m_process && m_process->state() == QProcess::Running; }

    // Starts the broker and waits until its listeners take connections.
    bool start()
    {
        if (running())
            return true;
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setStandardOutputFile(path(QStringLiteral("mosquitto.out")), QIODevice::Append);
        m_process->start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), path(kConfig)});
        if (!m_process->waitForStarted(30000)) {
            qWarning("mosquitto did not start: %s", qPrintable(m_process->errorString()));
            return false;
        }
        // Listening is the condition; each try that fails is a refused connection, which is immediate.
        const bool listening = QTest::qWaitFor(
            [this] {
                return !running() || (accepts(m_port) && accepts(m_tlsPort) && accepts(m_storeTlsPort));
            },
            60000);
        if (listening && running())
            return true;
        QFile out(path(QStringLiteral("mosquitto.out")));
        out.open(QIODevice::ReadOnly);
        qWarning("mosquitto is not listening: %s", out.readAll().constData());
        return false;
    }
    // The broker's machine freezes: connections stay open, and nothing is answered.
    void pause()
    {
        if (running() && m_process->processId() > 0)
            ::kill(pid_t(m_process->processId()), SIGSTOP);
    }
    // The broker's machine goes away at once: what it had not saved is gone, and its connections are reset.
    void kill()
    {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished(30000);
        m_process.reset();
    }
    // SIGTERM, so that the broker saves its sessions and retained messages as it does when a system stops.
    void stop()
    {
        if (!m_process)
            return;
        if (running() && m_process->processId() > 0) // a paused broker, too, stops as told
            ::kill(pid_t(m_process->processId()), SIGCONT);
        m_process->terminate();
        if (!m_process->waitForFinished(30000)) {
            m_process->kill();
            m_process->waitForFinished();
        }
        m_process.reset();
    }

private:
    static bool accepts(quint16 port)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(5000);
    }

    // A CA (PREFIXca.crt), and a certificate for localhost (the name the tests connect by) that it signs
    // (PREFIXserver.crt, .key).
    bool makeCertificates(const QString& prefix, const QString& caName)
    {
        const QString dir = m_dir.path();
        const QString openssl = QStringLiteral("openssl");
        const QString ca = prefix + QStringLiteral("ca");
        const QString server = prefix + QStringLiteral("server");
        return run(openssl,
                   {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                    QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + caName,
                    QStringLiteral("-keyout"), ca + QStringLiteral(".key"), QStringLiteral("-out"),
                    ca + QStringLiteral(".crt")},
                   dir) &&
               run(openssl,
                   {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                    QStringLiteral("-nodes"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                    QStringLiteral("-keyout"), server + QStringLiteral(".key"), QStringLiteral("-out"),
                    server + QStringLiteral(".csr")},
                   dir) &&
               writeFile(path(QStringLiteral("server.ext")), "subjectAltName=DNS:localhost\n") &&
               run(openssl,
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    server + QStringLiteral(".csr"), QStringLiteral("-CA"), ca + QStringLiteral(".crt"),
                    QStringLiteral("-CAkey"), ca + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                    QStringLiteral("server.ext"), QStringLiteral("-out"), server + QStringLiteral(".crt")},
                   dir);
    }
    bool makeCertificates()
    {
        return makeCertificates(QString(), QStringLiteral("TELVORA test CA")) &&
               makeCertificates(QStringLiteral("store-"), QStringLiteral("TELVORA test store CA"));
    }

    bool makeConfig()
    {
        const QString passwords = path(QStringLiteral("passwords"));
        if (!run(QStringLiteral("mosquitto_passwd"),
                 {QStringLiteral("-c"), QStringLiteral("-b"), passwords, kUser, kPassword}, m_dir.path()) ||
            !run(QStringLiteral("mosquitto_passwd"),
                 {QStringLiteral("-b"), passwords, kReader, kReaderPassword}, m_dir.path()))
            return false;
        const QByteArray acl = QStringLiteral("topic readwrite open/#\n"
                                              "user %1\n"
                                              "topic readwrite %3\n"
                                              "topic readwrite %3/desk/#\n"
                                              "user %2\n"
                                              "topic read %3\n"
                                              "topic read %3/desk/#\n")
                                   .arg(kUser, kReader, kTopic)
                                   .toUtf8();
        const QByteArray config =
            QStringLiteral("per_listener_settings false\n"
                           "allow_anonymous true\n"
                           "password_file %1\n"
                           "acl_file %2\n"
                           "persistence true\n"
                           "persistence_location %3/\n"
                           "persistent_client_expiration 1h\n"
                           // A flood test sends more than Mosquitto queues for one client by default
                           // (1000): none is lost before it reaches the desk. (0, for no bound, makes
                           // Mosquitto 2.0.11 drop a client whose publish the ACL refuses, again and again.)
                           "max_queued_messages 100000\n"
                           "log_dest file %4\n"
                           "log_type all\n"
                           "listener %5 127.0.0.1\n"
                           "listener %6 127.0.0.1\n"
                           "cafile %7\n"
                           "certfile %8\n"
                           "keyfile %9\n"
                           "listener %10 127.0.0.1\n"
                           "cafile %11\n"
                           "certfile %12\n"
                           "keyfile %13\n")
                .arg(passwords, path(QStringLiteral("acl")), m_dir.path(),
                     path(QStringLiteral("mosquitto.log")))
                .arg(m_port)
                .arg(m_tlsPort)
                .arg(caFile(), path(QStringLiteral("server.crt")), path(QStringLiteral("server.key")))
                .arg(m_storeTlsPort)
                .arg(path(QStringLiteral("store-ca.crt")), path(QStringLiteral("store-server.crt")),
                     path(QStringLiteral("store-server.key")))
                .toUtf8();
        // Started by root, Mosquitto would become the user "mosquitto", who may not read the test's folder.
        const QByteArray user = ::geteuid() == 0 ? QByteArray("user root\n") : QByteArray();
        return writeFile(path(QStringLiteral("acl")), acl) && writeFile(path(kConfig), user + config);
    }

    static inline const QString kConfig = QStringLiteral("mosquitto.conf");
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    bool m_ok = false;
};
#else
// Under wine: the broker is telvora-broker's, on the Linux side, asked over a loopback connection whose
// port the environment variable TELVORA_BROKER gives; closing it (or this process ending) stops the broker
// and removes its folder. The folder is inside wine's root, which this program sees as drive Z:.
class Broker : public BrokerBase {
public:
    Broker()
    {
        const int helper = qEnvironmentVariableIntValue("TELVORA_BROKER");
        if (helper <= 0 || helper > 65535) {
            qWarning("TELVORA_BROKER names no broker helper");
            return;
        }
        m_helper.connectToHost(QHostAddress::LocalHost, quint16(helper));
        if (!m_helper.waitForConnected(kAnswerLimit)) {
            qWarning("no broker helper: %s", qPrintable(m_helper.errorString()));
            return;
        }
        // "ok PORT TLSPORT STORETLSPORT FOLDER", once the broker listens.
        const QList<QByteArray> answer = ask("broker").split(' ');
        if (answer.size() != 5 || answer[0] != "ok")
            return;
        m_port = quint16(answer[1].toUInt());
        m_tlsPort = quint16(answer[2].toUInt());
        m_storeTlsPort = quint16(answer[3].toUInt());
        m_folder = QStringLiteral("Z:") + QString::fromUtf8(answer[4]);
        m_ok = m_port != 0 && m_tlsPort != 0 && m_storeTlsPort != 0;
    }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    bool isValid() const { return m_ok; }
    bool running() const { return ask("running") == "ok 1"; }
    bool start() { return ask("start") == "ok"; }
    void pause() { ask("pause"); }
    void kill() { ask("kill"); }
    void stop() { ask("stop"); }

private:
    // One request, one answer line. Starting a broker may take a while on a busy machine.
    QByteArray ask(const QByteArray& request) const
    {
        if (m_helper.state() != QAbstractSocket::ConnectedState)
            return QByteArray();
        m_helper.write(request + '\n');
        if (!m_helper.waitForBytesWritten(kAnswerLimit))
            return QByteArray();
        while (!m_helper.canReadLine()) {
            if (!m_helper.waitForReadyRead(kAnswerLimit)) {
                qWarning("the broker helper did not answer %s", request.constData());
                return QByteArray();
            }
        }
        const QByteArray answer = m_helper.readLine().trimmed();
        if (!answer.startsWith("ok"))
            qWarning("the broker helper, asked %s: %s", request.constData(), answer.constData());
        return answer;
    }

    static constexpr int kAnswerLimit = 120000;
    mutable QTcpSocket m_helper;
    bool m_ok = false;
};
#endif

// A broker that speaks MQTT 3.1.1 only. A client's first packet is read whole: a CONNECT of protocol
// level 5 gets the refusal (by default an MQTT 5 CONNACK with reason 132, "unsupported protocol version")
// and the connection is closed; any other connection is handed over, bytes as they come both ways, to the
// real broker behind.
class Mqtt311Only : public QObject {
public:
    // How brokers that do not speak 5 answer it.
    static QByteArray connack132() { return QByteArray::fromHex("2003008400"); }
    // A 3.1.1 CONNACK, "unacceptable protocol version", as a broker that knows nothing of 5 sends.
    static QByteArray connack311Version() { return QByteArray::fromHex("20020001"); }
    // Nothing: the connection is closed before any CONNACK.
    static QByteArray closed() { return QByteArray(); }

    explicit Mqtt311Only(quint16 behind, QByteArray refusal = connack132())
        : m_behind(behind), m_refusal(std::move(refusal))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection())
                serve(client);
        });
    }
    bool isValid() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    int refusedVersion5() const { return m_refused; }
    int handedOver() const { return m_handed; }

private:
    // The level is at a fixed place after the fixed header: the packet type, the remaining length (one to
    // four bytes), the protocol name "MQTT" with its length, then the level.
    static int protocolLevel(const QByteArray& data)
    {
        qsizetype at = 1;
        while (at < data.size() && at < 5 && (static_cast<unsigned char>(data[at]) & 0x80))
            ++at;
        ++at;
        const qsizetype level = at + 6;
        return level < data.size() ? static_cast<unsigned char>(data[level]) : -1;
    }

    void serve(QTcpSocket* client)
    {
        client->setParent(this);
        connect(client, &QTcpSocket::readyRead, this, [this, client] {
            if (client->property("upstream").isValid())
                return;
            const QByteArray head = client->peek(64);
            const int level = protocolLevel(head);
            if (level < 0)
                return; // not all of it yet
            if (level == 5) {
                ++m_refused;
                client->write(m_refusal);
                client->disconnectFromHost();
                return;
            }
            ++m_handed;
            auto* upstream = new QTcpSocket(client);
            client->setProperty("upstream", true);
            connect(upstream, &QTcpSocket::connected, client,
                    [client, upstream] { upstream->write(client->readAll()); });
            connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
                if (upstream->state() == QAbstractSocket::ConnectedState)
                    upstream->write(client->readAll());
            });
            connect(upstream, &QTcpSocket::readyRead, client,
                    [client, upstream] { client->write(upstream->readAll()); });
            connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            upstream->connectToHost(QHostAddress::LocalHost, m_behind);
        });
    }

    QTcpServer m_server;
    quint16 m_behind;
    QByteArray m_refusal;
    int m_refused = 0;
    int m_handed = 0;
};

// A broker that accepts every connection and refuses every subscription (SUBACK "not authorised"), as a
// broker with an ACL that checks subscriptions answers a user who may not read the topic. Mosquitto 2.0
// grants every subscription and leaves out of it what the user may not read, so it cannot show this. It
// speaks just enough MQTT 5 and 3.1.1 for that: CONNECT, SUBSCRIBE, PINGREQ, DISCONNECT.
class RefusingSubscriptions : public QObject {
public:
    RefusingSubscriptions()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection()) {
                client->setParent(this);
                connect(client, &QTcpSocket::readyRead, this, [this, client] { serve(client); });
            }
        });
    }
    bool isValid() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    int refused() const { return m_refused; }

private:
    void serve(QTcpSocket* client)
    {
        QByteArray& in = m_buffers[client];
        in += client->readAll();
        for (;;) {
            // The fixed header: the type, then the remaining length, seven bits a byte.
            qsizetype at = 1;
            qsizetype length = 0;
            int shift = 0;
            while (at < in.size() && at <= 4) {
                const auto byte = static_cast<unsigned char>(in[at++]);
                length |= qsizetype(byte & 0x7f) << shift;
                shift += 7;
                if (!(byte & 0x80))
                    break;
            }
            if (at > in.size() || in.size() < at + length || in.isEmpty() ||
                (static_cast<unsigned char>(in[at - 1]) & 0x80))
                return; // not all of it yet
            const auto type = static_cast<unsigned char>(in[0]) >> 4;
            const QByteArray body = in.mid(at, length);
            in.remove(0, at + length);
            if (type == 1) { // CONNECT: the level follows the protocol name
                m_v5[client] = body.size() > 6 && body[6] == 5;
                client->write(m_v5[client] ? QByteArray::fromHex("2003000000")
                                           : QByteArray::fromHex("20020000"));
            } else if (type == 8) { // SUBSCRIBE: the packet id, properties (5), then filter and options pairs
                const bool v5 = m_v5.value(client);
                qsizetype p = 2;
                if (v5) {
                    qsizetype props = 0;
                    int s = 0;
                    while (p < body.size()) {
                        const auto byte = static_cast<unsigned char>(body[p++]);
                        props |= qsizetype(byte & 0x7f) << s;
                        s += 7;
                        if (!(byte & 0x80))
                            break;
                    }
                    p += props;
                }
                int filters = 0;
                while (p + 2 <= body.size()) {
                    const qsizetype n = (qsizetype(static_cast<unsigned char>(body[p])) << 8) |
                                        static_cast<unsigned char>(body[p + 1]);
                    p += 2 + n + 1;
                    ++filters;
                }
                QByteArray suback;
                suback += char(0x90);
                suback += char(2 + (v5 ? 1 : 0) + filters);
                suback += body.left(2);
                if (v5)
                    suback += char(0);
                suback += QByteArray(filters, char(v5 ? 0x87 : 0x80));
                client->write(suback);
                ++m_refused;
            } else if (type == 12) { // PINGREQ
                client->write(QByteArray::fromHex("d000"));
            } else if (type == 14) { // DISCONNECT
                client->disconnectFromHost();
                return;
            }
        }
    }

    QTcpServer m_server;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QHash<QTcpSocket*, bool> m_v5;
    int m_refused = 0;
};

} // namespace testbroker
