#include "ptypair.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // Raw from the start, so nothing written before the program sets the line up is echoed or cooked.
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    const int notices = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notices < 0 || ::inotify_add_watch(notices, name, IN_OPEN | IN_CLOSE) < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(master);
        ::close(slave);
        if (notices >= 0)
            ::close(notices);
        return;
    }
    m_master = master;
    m_slave = slave;
    m_notices = notices;
    m_slavePath = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    closeMaster();
}

bool PtyPair::write(QByteArrayView bytes)
{
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0 && m_master >= 0) {
        const ssize_t n = ::write(m_master, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        data += n;
        left -= n;
    }
    return left == 0;
}

void PtyPair::closeMaster()
{
    for (int* fd : {&m_master, &m_slave, &m_notices}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

bool PtyPair::isSlaveOpen() const
{
    if (m_master < 0)
        return false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_notices, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN)
                ++m_opens;
            if (event->mask & IN_CLOSE)
                --m_opens;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return m_opens > 0;
}

qint64 PtyPair::unreadBytes() const
{
    if (m_slave < 0)
        return -1;
    // Bytes written to the master reach the slave's input queue a moment later, handed over by a kernel
    // worker, and only there are they counted. Asking whether the slave is readable finishes that hand-over
    // first when the queue is empty, so the count after it is 0 only when nothing is on its way.
    pollfd look{m_slave, POLLIN, 0};
    if (::poll(&look, 1, 0) < 0)
        return -1;
    int unread = 0;
    if (::ioctl(m_slave, FIONREAD, &unread) != 0)
        return -1;
    return unread;
}

bool PtyPair::linkAs(const QString& linkPath)
{
    const QByteArray link = QFile::encodeName(linkPath);
    struct stat st {};
    if (::lstat(link.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        m_error = QStringLiteral("%1 exists and is not a symbolic link").arg(linkPath);
        return false;
    }
    const QByteArray temp = link + ".new";
    ::unlink(temp.constData());
    if (::symlink(QFile::encodeName(m_slavePath).constData(), temp.constData()) != 0 ||
        ::rename(temp.constData(), link.constData()) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

bool PtyPair::removeLink(const QString& linkPath)
{
    const QByteArray link = QFile::encodeName(linkPath);
    char target[4096];
    const ssize_t n = ::readlink(link.constData(), target, sizeof target);
    if (n < 0 || QFile::decodeName(QByteArray(target, n)) != m_slavePath)
        return false;
    return ::unlink(link.constData()) == 0;
}
