#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// A serial line made outside this process by telvora-line, for the tests that run under wine: a Windows
// program cannot make a pseudo-terminal, but wine opens one as a COM port through a link in its dosdevices
// folder. It offers what PtyPair offers, by asking the helper over a loopback connection whose port the
// environment variable TELVORA_LINE gives; closing it (or this process ending) hangs the line up.
class RemoteLine {
public:
    RemoteLine();
    ~RemoteLine();
    RemoteLine(const RemoteLine&) = delete;
    RemoteLine& operator=(const RemoteLine&) = delete;

    bool isValid() const { return m_socket != kNoSocket && !m_slavePath.isEmpty(); }
    QString errorString() const { return m_error; }
    // The slave's path on the helper's side.
    QString slavePath() const { return m_slavePath; }

    bool write(QByteArrayView bytes);
    // Hangs the line up; the names that led to it lead nowhere from then on.
    void closeMaster();
    bool isSlaveOpen() const { return slaveOpeners() > 0; }
    int slaveOpeners() const;
    qint64 unreadBytes() const;
    // The line as the reader set it up, as PtyPair::settings says it.
    QString settings() const;

    // Points a name this run reserved (reserveName) at this line; the name is a COM port's, COM10 say.
    bool linkAs(const QString& name);
    // The name leads nowhere again, if it led to this line.
    bool removeLink(const QString& name);

    // A COM port name that is this run's own until the helper ends, leading nowhere as yet; empty (and the
    // reason in error) when there is none.
    static QString reserveName(QString* error = nullptr);

private:
    // One request, one answer; empty optional-like: ok is false and m_error says why.
    QByteArray request(const QByteArray& line, bool* ok) const;

#ifdef _WIN64
    using Socket = unsigned long long;
#else
    using Socket = int;
#endif
    static constexpr Socket kNoSocket = Socket(-1);
    Socket m_socket = kNoSocket;
    QString m_slavePath;
    mutable QString m_error;
};
