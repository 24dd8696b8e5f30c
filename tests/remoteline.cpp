/*
 * Talks to the line helper over one blocking loopback TCP connection, opened by the constructor
 * and closed by the destructor. Each operation sends one line of text through request() and waits
 * for one line back. An answer of "ok", with or without a value after it, is success; any other
 * answer becomes the error text. The constructor asks for the slave's path at once, and without
 * that path the object is not valid even though it is connected.
 */
#include "remoteline.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace {

// The helper answers at once; a test waiting longer has lost it.
constexpr int kAnswerLimitSeconds = 60;

QString lastSocketError()
{
#ifdef Q_OS_WIN
    return QStringLiteral("socket error %1").arg(WSAGetLastError());
#else
    return QString::fromLocal8Bit(std::strerror(errno));
#endif
}

template <typename Socket> void closeSocket(Socket socket)
{
#ifdef Q_OS_WIN
    ::closesocket(SOCKET(socket));
#else
    ::close(int(socket));
#endif
}

} // namespace

RemoteLine::RemoteLine()
{
    // An unset or non-numeric variable reads as 0, so it ends in the same error as a port out of
    // range.
    const int port = qEnvironmentVariableIntValue("TELVORA_LINE");
    if (port <= 0 || port > 65535) {
        m_error = QStringLiteral("TELVORA_LINE names no helper port");
        return;
    }
#ifdef Q_OS_WIN
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        m_error = lastSocketError();
        return;
    }
#endif
    const Socket socket = Socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket == kNoSocket || ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Taken before the socket is closed, as closing may overwrite the last error.
        m_error = lastSocketError();
        if (socket != kNoSocket)
            closeSocket(socket);
        return;
    }
#ifdef Q_OS_WIN
    // Winsock takes this limit in milliseconds, POSIX systems as a timeval.
    const DWORD limit = kAnswerLimitSeconds * 1000;
#else
    const timeval limit{kAnswerLimitSeconds, 0};
#endif
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    // Set before the first request, which refuses to run while there is no socket.
    m_socket = socket;
    bool ok = false;
    const QByteArray path = request("path", &ok);
    if (ok)
        m_slavePath = QString::fromUtf8(path);
}

RemoteLine::~RemoteLine()
{
    if (m_socket != kNoSocket)
        closeSocket(m_socket);
#ifdef Q_OS_WIN
    WSACleanup();
#endif
}

QByteArray RemoteLine::request(const QByteArray& line, bool* ok) const
{
    *ok = false;
    if (m_socket == kNoSocket) {
        m_error = QStringLiteral("no connection to the line helper");
        return {};
    }
    const QByteArray sent = line + '\n';
    // One send may take only part of the line, so it goes on from where the last one stopped.
    for (qsizetype at = 0; at < sent.size();) {
        const int n = int(::send(m_socket, sent.constData() + at, int(sent.size() - at), 0));
        if (n <= 0) {
            m_error = lastSocketError();
            return {};
        }
        at += n;
    }
    QByteArray answer;
    // Read byte by byte, so that nothing past the newline is taken and no buffer has to be kept
    // between requests.
    while (!answer.endsWith('\n')) {
        char c = 0;
        if (::recv(m_socket, &c, 1, 0) != 1) {
            m_error = QStringLiteral("the line helper did not answer: ") + lastSocketError();
            return {};
        }
        answer += c;
    }
    answer.chop(1);
    if (answer == "ok" || answer.startsWith("ok ")) {
        *ok = true;
        // "ok 12" gives "12"; a bare "ok" is shorter than three bytes and gives an empty value.
        return answer.mid(3);
    }
    m_error = QString::fromUtf8(answer);
    return {};
}

bool RemoteLine::write(QByteArrayView bytes)
{
    bool ok = false;
    // As hex, a newline among the bytes (0a) cannot end the request early.
    request("write " + bytes.toByteArray().toHex(), &ok);
    return ok;
}

void RemoteLine::closeMaster()
{
    bool ok = false;
    request("hangup", &ok);
    // Cleared whatever the answer, so isValid() is false from here on, though the connection stays
    // open.
    m_slavePath.clear();
}

int RemoteLine::slaveOpeners() const
{
    bool ok = false;
    const QByteArray count = request("openers", &ok);
    return ok ? count.toInt() : 0;
}

qint64 RemoteLine::unreadBytes() const
{
    bool ok = false;
    const QByteArray count = request("unread", &ok);
    // Unlike slaveOpeners(), where a failure counts as 0, -1 keeps a failure apart from an empty
    // line.
    return ok ? count.toLongLong() : -1;
}

QString RemoteLine::settings() const
{
    bool ok = false;
    const QByteArray settings = request("settings", &ok);
    return ok ? QString::fromLatin1(settings) : QString();
}

bool RemoteLine::linkAs(const QString& name)
{
    bool ok = false;
    request("link " + name.toLatin1(), &ok);
    return ok;
}

bool RemoteLine::removeLink(const QString& name)
{
    bool ok = false;
    request("unlink " + name.toLatin1(), &ok);
    return ok;
}

QString RemoteLine::reserveName(QString* error)
{
    RemoteLine helper;
    bool ok = false;
    const QByteArray name = helper.request("reserve", &ok);
    if (!ok && error)
        *error = helper.errorString();
    return ok ? QString::fromLatin1(name) : QString();
}
