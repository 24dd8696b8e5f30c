#include "ptypair.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The kernel's own form of the line's settings, with the speed as a number: wine sets the speed so (BOTHER),
// which the C library of Debian 12 cannot read back.
struct KernelTermios {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed, c_ospeed;
};
constexpr unsigned long kGetKernelTermios = _IOR('T', 0x2A, KernelTermios); // TCGETS2
constexpr speed_t kSpeedAsNumber = 0010000;                              // BOTHER

int baud(speed_t speed)
{
    switch (speed) {
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return -int(speed);
    }
}

} // namespace

QString PtyPair::settings() const
{
    termios tio{};
    if (m_slave < 0 || ::tcgetattr(m_slave, &tio) != 0)
        return {};
    const tcflag_t size = tio.c_cflag & CSIZE;
    const int bits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    const char* parity = !(tio.c_cflag & PARENB) ? "none" : (tio.c_cflag & PARODD) ? "odd" : "even";
    const bool raw = !(tio.c_lflag & (ICANON | ECHO | ISIG)) && !(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON));
    int in = baud(::cfgetispeed(&tio));
    int out = baud(::cfgetospeed(&tio));
    KernelTermios kernel{};
    if ((tio.c_cflag & CBAUD) == kSpeedAsNumber && ::ioctl(m_slave, kGetKernelTermios, &kernel) == 0) {
        in = int(kernel.c_ispeed);
        out = int(kernel.c_ospeed);
    }
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(in)
        .arg(out)
        .arg(bits)
        .arg(QLatin1String(parity))
        .arg(tio.c_cflag & CSTOPB ? 2 : 1)
        .arg(QLatin1String(raw ? "raw" : "cooked"));
}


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
    return slaveOpeners() > 0;
}

int PtyPair::slaveOpeners() const
{
    if (m_master < 0)
        return 0;
    // The notices only say that something changed; the descriptors say what is. The notices are taken
    // before the count, so a change during the count leaves a notice for the next call.
    alignas(inotify_event) char buffer[4096];
    while (::read(m_notices, buffer, sizeof buffer) > 0)
        m_recount = true;
    if (!m_recount)
        return m_openers;
    m_recount = false;

    struct stat slave {};
    if (::fstat(m_slave, &slave) != 0)
        return m_openers = 0;
    // Pseudo-terminals of different devpts instances may share a device number: the file system counts too.
    const QByteArray pts = "/pts/" + QFile::encodeName(m_slavePath).split('/').last();
    const pid_t self = ::getpid();
    int openers = 0;
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return m_openers;
    while (const dirent* process = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(process->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const QByteArray fds = "/proc/" + QByteArray(process->d_name) + "/fd/";
        DIR* dir = ::opendir(fds.constData());
        if (!dir)
            continue; // gone, or not ours to look at
        while (const dirent* fd = ::readdir(dir)) {
            if (fd->d_name[0] == '.')
                continue;
            if (pid == self && std::atoi(fd->d_name) == m_slave)
                continue; // this side's own
            const QByteArray path = fds + fd->d_name;
            char target[4096];
            const ssize_t n = ::readlink(path.constData(), target, sizeof target);
            // Seen from here, a process in another root has the node under that root's path.
            if (n <= 0 || !QByteArrayView(target, n).endsWith(pts))
                continue;
            struct stat st {};
            if (::stat(path.constData(), &st) == 0 && st.st_rdev == slave.st_rdev && st.st_dev == slave.st_dev)
                ++openers;
        }
        ::closedir(dir);
    }
    ::closedir(processes);
    return m_openers = openers;
}

qint64 PtyPair::unreadBytes() const
{
    // What the master side has written reaches the slave's input a moment later, by the kernel's own work
    // queue, and is counted only from then on; a poll of the slave waits for that work to be done.
    pollfd slave{m_slave, POLLIN, 0};
    int unread = 0;
    if (m_slave < 0 || ::poll(&slave, 1, 0) < 0 || ::ioctl(m_slave, FIONREAD, &unread) != 0)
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
