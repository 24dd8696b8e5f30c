#include "ptypair.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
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
    // The slave end is left to whoever opens it by path; holding it here would keep the line up after
    // the master closes.
    ::close(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    m_master = master;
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
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

bool PtyPair::isSlaveOpen() const
{
    // A master whose slave no one holds polls as hung up; the flag clears as soon as the slave is opened.
    if (m_master < 0)
        return false;
    pollfd fd{m_master, 0, 0};
    return ::poll(&fd, 1, 0) >= 0 && (fd.revents & POLLHUP) == 0;
}

qint64 PtyPair::unreadBytes() const
{
    if (m_master < 0)
        return -1;
    // The count belongs to the line, not to a descriptor: a second one shows what the reader's holds.
    const int fd = ::open(QFile::encodeName(m_slavePath).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int unread = 0;
    const bool ok = ::ioctl(fd, FIONREAD, &unread) == 0;
    ::close(fd);
    return ok ? unread : -1;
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
