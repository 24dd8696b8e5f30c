/*
 * Runs a private Mosquitto process for as long as the object lives. The constructor picks a port,
 * writes a configuration into a temporary directory, starts the broker on it and returns only once
 * a TCP connection succeeds, so url() can be used at once. Any failure on the way ends the program
 * through qFatal.
 */
#pragma once

#include "benchcommon.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace bench {

// A Mosquitto of the benchmark's own on a free loopback port, anonymous, nothing kept.
class BenchBroker {
public:
    BenchBroker()
    {
        m_port = freeLoopbackPort();
        QFile config(m_dir.filePath(QStringLiteral("mosquitto.conf")));
        if (!config.open(QIODevice::WriteOnly))
            qFatal("bench: no broker configuration");
        // Started as root, Mosquitto would otherwise switch to an unprivileged account, and the
        // temporary directory is open to its owner only.
        if (::geteuid() == 0)
            config.write("user root\n");
        config.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n").arg(m_port).toUtf8());
        config.close();
        // Merged, stderr follows stdout into the null device.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), config.fileName()});
        if (!m_process.waitForStarted(30000))
            qFatal("bench: mosquitto did not start (scripts/setup.sh --test installs it)");
        // Polled: the broker says nothing when it listens.
        const Clock::time_point start = Clock::now();
        while (!accepts(m_port)) {
            if (secondsSince(start) > 30 || m_process.state() != QProcess::Running)
                qFatal("bench: mosquitto does not listen");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~BenchBroker()
    {
        // Waiting lets the broker exit on SIGTERM; destroying a running QProcess would kill it.
        m_process.terminate();
        m_process.waitForFinished(30000);
    }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1/bench/calls").arg(m_port); }

    // Binding with sin_port left at 0 makes the kernel choose a port, which getsockname reads
    // back; closing the socket frees it for the broker.
    static quint16 freeLoopbackPort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }
    static bool accepts(quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

private:
    // Declared before m_process, so the directory is removed after the process object is gone.
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QProcess m_process;
};

} // namespace bench
