// telvora-broker: the Mosquitto of a test of the Windows build, which runs under wine and cannot start one
// itself. Beside telvora-line, started by tests/wine/run.sh for one test program; each connection to it
// is one broker (testbroker::Broker, as the Linux tests start theirs), made in a folder inside wine's root
// that the test reads and writes through drive Z:, and stopped, with its folder removed, when the
// connection closes.
//
//   telvora-broker ROOT    listens on a loopback port and prints its number, then serves until its
//                          standard input ends.
//
// One request a line, one answer a line ("ok [value]" or "error reason"):
//   broker    makes the broker and starts it: "ok PORT TLSPORT STORETLSPORT FOLDER", FOLDER as wine's root
//             has it
//   start     starts it again (after stop), on the same ports, and waits until it listens
//   stop      stops it as a system stops it (SIGTERM), so that its sessions and retained messages are kept
//   pause     freezes it (SIGSTOP): its connections stay open and nothing is answered, until stop
//   kill      ends it at once (SIGKILL), as a machine that goes away
//   running   "ok 1" or "ok 0"
// The broker's store CA goes into ROOT/etc/ssl/certs while the broker lives: wine's crypt32 builds the
// Windows store of trusted roots ("ROOT") from the certificates there when a program first opens it.

#include "testbroker.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// A request longer than this is no request of a test's.
constexpr qsizetype kMaxRequest = 4096;

class Served : public QObject {
public:
    Served(QTcpSocket* socket, QString root, QObject* parent)
        : QObject(parent), m_socket(socket), m_root(std::move(root))
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &Served::serve);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }
    ~Served() override
    {
        m_broker.reset();
        if (!m_trusted.isEmpty())
            QFile::remove(m_trusted);
    }

private:
    void serve()
    {
        while (m_socket->canReadLine()) {
            const QByteArray request = m_socket->readLine().trimmed();
            m_socket->write(answer(request) + '\n');
        }
        if (m_socket->bytesAvailable() > kMaxRequest)
            m_socket->disconnectFromHost();
    }

    QByteArray answer(const QByteArray& request)
    {
        if (request == "broker") {
            if (m_broker)
                return "error this connection has its broker already";
            m_broker = std::make_unique<testbroker::Broker>(m_root + QStringLiteral("/tmp"));
            if (!m_broker->isValid())
                return "error the broker did not start: " + m_broker->log().right(400).replace('\n', ' ');
            // Named after the broker's folder, so that brokers of tests run side by side each have theirs.
            const QString certs = m_root + QStringLiteral("/etc/ssl/certs");
            m_trusted = certs + QStringLiteral("/telvora-test-") + QFileInfo(m_broker->folder()).fileName() +
                        QStringLiteral(".crt");
            if (!QDir().mkpath(certs) ||
                !QFile::copy(m_broker->path(QStringLiteral("store-ca.crt")), m_trusted))
                return "error the store CA could not go into " + QFile::encodeName(certs);
            const QString inRoot = m_broker->folder().mid(m_root.size());
            return "ok " + QByteArray::number(m_broker->port()) + ' ' +
                   QByteArray::number(m_broker->tlsPort()) + ' ' +
                   QByteArray::number(m_broker->storeTlsPort()) + ' ' + QFile::encodeName(inRoot);
        }
        if (!m_broker)
            return "error no broker yet";
        if (request == "start")
            return m_broker->start() ? "ok" : "error " + m_broker->log().right(400).replace('\n', ' ');
        if (request == "stop") {
            m_broker->stop();
            return "ok";
        }
        if (request == "pause") {
            m_broker->pause();
            return "ok";
        }
        if (request == "kill") {
            m_broker->kill();
            return "ok";
        }
        if (request == "running")
            return m_broker->running() ? "ok 1" : "ok 0";
        return "error unknown request " + request.left(40);
    }

    QTcpSocket* m_socket;
    const QString m_root;
    std::unique_ptr<testbroker::Broker> m_broker;
    QString m_trusted;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: telvora-broker ROOT\n", stderr);
        return 2;
    }
    const QString root = QFileInfo(QFile::decodeName(argv[1])).absoluteFilePath();
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "telvora-broker: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, &root] {
        while (QTcpSocket* socket = server.nextPendingConnection())
            new Served(socket, root, &server); // deletes itself when the connection closes
    });
    // Whoever started it is done when its standard input ends; the brokers go with it.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char ignored[256];
        if (::read(STDIN_FILENO, ignored, sizeof ignored) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    std::printf("%d\n", server.serverPort());
    std::fflush(stdout);
    // What is still served ends with the server: its brokers stop and their folders go.
    return app.exec();
}
