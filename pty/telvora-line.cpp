// telvora-line: serial lines for the tests of the Windows build, which run under wine and cannot make a
// pseudo-terminal themselves. Each connection to it is one line: a pseudo-terminal whose slave wine opens
// as a COM port, through a link COMn in the wine prefix's dosdevices folder. The test, at the other end of
// the connection, says what to write down the line, asks what is still unread and who has it open, hangs
// it up, and points names at it.
//
//   telvora-line DOSDEVICES    listens on a loopback port and prints its number, then serves until its
//                              standard input ends; every name it made goes with it.
//
// One request a line, one answer a line ("ok [value]" or "error reason"):
//   path            the slave's path                        reserve       a COM name of this run's own
//   link COMn       points the name at this line            unlink COMn   the name leads nowhere again
//   write HEX       writes the bytes                        unread        bytes not yet taken by the reader
//   openers         how many others hold the slave open     hangup        hangs the line up
//   settings        the line as the reader set it up: "SPEED SPEED BITS PARITY STOPS raw|cooked"
// A reserved name that leads nowhere is a link to a file that is never there, so that it stays this run's
// while its line is unplugged; closing a connection hangs its line up.

#include "ptypair.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// COM250 and above are left to the tests that need a port that is not there.
constexpr int kFirstName = 10;
constexpr int kLastName = 249;
constexpr char kNowhere[] = ".telvora-line-unplugged"; // inside dosdevices, never made
// A request longer than this is no request of a test's.
constexpr qsizetype kMaxRequest = 1 << 20;

class Server {
public:
    explicit Server(QString dosdevices) : m_dir(std::move(dosdevices)) {}
    ~Server()
    {
        for (const QString& name : m_names)
            ::unlink(QFile::encodeName(linkOf(name)).constData());
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool listen(QString* error);
    int run();

private:
    struct Connection {
        int fd = -1;
        QByteArray in;
        std::unique_ptr<PtyPair> line = std::make_unique<PtyPair>();
    };

    QByteArray answer(Connection& c, const QByteArray& request);
    QString linkOf(const QString& name) const { return m_dir + u'/' + name.toLower(); }
    bool leadsTo(const QString& name, const QString& target) const;
    bool pointAt(const QString& name, const QString& target);
    void letGo(Connection& c);

    const QString m_dir;
    int m_listener = -1;
    std::map<int, Connection> m_connections;
    QList<QString> m_names; // reserved by this run
};

bool Server::listen(QString* error)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    return true;
}

bool Server::leadsTo(const QString& name, const QString& target) const
{
    char buffer[4096];
    const ssize_t n = ::readlink(QFile::encodeName(linkOf(name)).constData(), buffer, sizeof buffer);
    return n > 0 && QFile::decodeName(QByteArray(buffer, n)) == target;
}

bool Server::pointAt(const QString& name, const QString& target)
{
    const QByteArray link = QFile::encodeName(linkOf(name));
    const QByteArray temp = link + ".new";
    ::unlink(temp.constData());
    if (::symlink(QFile::encodeName(target).constData(), temp.constData()) != 0 ||
        ::rename(temp.constData(), link.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

// A line that hangs up takes its names with it: a name left leading to its number would lead to the next
// pseudo-terminal the system hands that number to, another test's.
void Server::letGo(Connection& c)
{
    if (!c.line->isValid())
        return;
    for (const QString& name : std::as_const(m_names)) {
        if (leadsTo(name, c.line->slavePath()))
            pointAt(name, QString::fromLatin1(kNowhere));
    }
    c.line->closeMaster();
}

QByteArray Server::answer(Connection& c, const QByteArray& request)
{
    const qsizetype blank = request.indexOf(' ');
    const QByteArray verb = blank < 0 ? request : request.left(blank);
    const QByteArray argument = blank < 0 ? QByteArray() : request.mid(blank + 1);
    const auto failed = [&c] { return "error " + c.line->errorString().toUtf8(); };
    static const QRegularExpression comName(QStringLiteral("^COM([0-9]+)$"));
    const QString name = QString::fromLatin1(argument);

    if (verb == "reserve") {
        for (int n = kFirstName; n <= kLastName; ++n) {
            const QString candidate = QStringLiteral("COM%1").arg(n);
            // Taken by another run when the link is there already: making it is the reservation.
            if (::symlink(kNowhere, QFile::encodeName(linkOf(candidate)).constData()) == 0) {
                m_names.append(candidate);
                return "ok " + candidate.toLatin1();
            }
            if (errno != EEXIST)
                return "error " + QByteArray(std::strerror(errno));
        }
        return "error no free COM name left";
    }
    if ((verb == "link" || verb == "unlink") && !(comName.match(name).hasMatch() && m_names.contains(name)))
        return "error " + argument + " is not a name of this run";
    if (!c.line->isValid())
        return failed();
    if (verb == "path")
        return "ok " + QFile::encodeName(c.line->slavePath());
    if (verb == "link")
        return pointAt(name, c.line->slavePath()) ? "ok" : "error " + QByteArray(std::strerror(errno));
    if (verb == "unlink") {
        if (!leadsTo(name, c.line->slavePath()))
            return "error " + argument + " does not lead to this line";
        return pointAt(name, QString::fromLatin1(kNowhere)) ? "ok" : "error " + QByteArray(std::strerror(errno));
    }
    if (verb == "write")
        return c.line->write(QByteArray::fromHex(argument)) ? "ok" : failed();
    if (verb == "unread")
        return "ok " + QByteArray::number(c.line->unreadBytes());
    if (verb == "openers")
        return "ok " + QByteArray::number(c.line->slaveOpeners());
    if (verb == "settings")
        return "ok " + c.line->settings().toLatin1();
    if (verb == "hangup") {
        letGo(c);
        return "ok";
    }
    return "error unknown request " + verb.left(40);
}

int Server::run()
{
    for (;;) {
        std::vector<pollfd> polled{{STDIN_FILENO, POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const auto& [fd, c] : m_connections)
            polled.push_back({fd, POLLIN, 0});
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("telvora-line: poll");
            return 1;
        }
        if (polled[0].revents) {
            char ignored[256];
            if (::read(STDIN_FILENO, ignored, sizeof ignored) <= 0)
                break; // whoever started it is done
        }
        if (polled[1].revents & POLLIN) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                m_connections[fd].fd = fd;
        }
        for (size_t i = 2; i < polled.size(); ++i) {
            if (!polled[i].revents)
                continue;
            Connection& c = m_connections.at(polled[i].fd);
            char buffer[65536];
            const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
            if (n > 0)
                c.in.append(buffer, n);
            bool done = n <= 0 || c.in.size() > kMaxRequest;
            for (qsizetype end = c.in.indexOf('\n'); !done && end >= 0; end = c.in.indexOf('\n')) {
                QByteArray request = c.in.left(end);
                c.in.remove(0, end + 1);
                if (request.endsWith('\r'))
                    request.chop(1);
                const QByteArray reply = answer(c, request) + '\n';
                done = ::send(c.fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL) != reply.size();
            }
            if (done) {
                letGo(c);
                ::close(c.fd);
                m_connections.erase(c.fd);
            }
        }
    }
    for (auto& [fd, c] : m_connections) {
        letGo(c);
        ::close(fd);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: telvora-line DOSDEVICES\n", stderr);
        return 2;
    }
    Server server(QFile::decodeName(argv[1]));
    QString error;
    if (!server.listen(&error)) {
        std::fprintf(stderr, "telvora-line: %s\n", qPrintable(error));
        return 1;
    }
    return server.run();
}
