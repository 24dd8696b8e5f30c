#pragma once

#include <QByteArrayView>
#include <QString>

// A pseudo-terminal: this side holds the master, the program under test (or the user) opens the slave by
// its path as if it were a serial port. Closing the master hangs the line up, as unplugging an adapter does.
//
// This side also keeps a descriptor of the slave, opened before anyone else can hold the line exclusively:
// through it, it sees what waits unread on the reader's side. Who else has the slave open it counts from the
// descriptors that processes hold on it, looked at again whenever the system notices an open or a close of
// the slave's node. The notices alone cannot be counted: two opens (or two closes) that come before the
// notices are read arrive as one.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isValid() const { return m_master >= 0; }
    QString errorString() const { return m_error; }
    QString slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }
    // This side's descriptor of the slave: the line as the reader has it set up.
    int slaveFd() const { return m_slave; }

    // Writes all of bytes to the line; false when the line is gone.
    bool write(QByteArrayView bytes);
    // Hangs the line up; the slave's node goes away with it.
    void closeMaster();

    // Whether anyone else has the slave open. Bytes written while no one does wait in the line until someone
    // opens it, and are lost if the line is hung up first. Only processes whose descriptors this one may
    // look at count (its user's own; every one for root).
    bool isSlaveOpen() const;
    // How many others hold the slave open, as isSlaveOpen counts them.
    int slaveOpeners() const;
    // How many of the bytes written wait unread on the slave side, those still on their way through the
    // pseudo-terminal included: 0 means the reader has taken everything written. -1 when the line is gone.
    qint64 unreadBytes() const;

    // The line as the reader set it up: "38400 38400 8 none 1 raw" (input and output speed, data bits,
    // parity, stop bits, and whether bytes pass untouched); empty when the line is gone.
    QString settings() const;

    // Points a symbolic link at the slave, replacing whatever link stands there; refuses to replace
    // anything that is not a link.
    bool linkAs(const QString& linkPath);
    // Removes the link at linkPath if it still points at this line's slave; leaves anything else alone.
    bool removeLink(const QString& linkPath);

private:
    int m_master = -1;
    int m_slave = -1;
    int m_notices = -1;          // inotify, on the slave's node
    mutable int m_openers = 0;    // as last counted
    mutable bool m_recount = true; // an open or a close was noticed since
    QString m_slavePath;
    QString m_error;
};
