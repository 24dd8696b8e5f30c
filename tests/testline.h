#pragma once

#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include "remoteline.h"
// Under wine the line is a pseudo-terminal that telvora-line makes outside the test, behind a COM name.
using TestPty = RemoteLine;
#else
#include "ptypair.h"
using TestPty = PtyPair;
#endif

// A name for a port of the test's own that leads to no line yet: a path in the test's folder, or under
// wine a COM name that no other run uses.
inline QString spareName(const QTemporaryDir& dir, const QString& base)
{
#ifdef Q_OS_WIN
    Q_UNUSED(dir);
    Q_UNUSED(base);
    return RemoteLine::reserveName();
#else
    return dir.filePath(base);
#endif
}

// A pseudo-terminal as a test opens it: through a name of its own. Qt names a port's lock file after the
// path it is opened by and lets the lock go only just after the line; the kernel hands a pseudo-terminal's
// number on as soon as the line is let go. Opened by its /dev/pts name, a line of one run could thus meet
// the lock of another run's line beside it.
class TestLine : public TestPty {
public:
    TestLine() : m_name(spareName(m_dir, QStringLiteral("line")))
    {
        if (isValid() && !(m_dir.isValid() && !m_name.isEmpty() && linkAs(m_name)))
            closeMaster();
    }
    QString path() const { return m_name; }

    // Waits until the reader has taken everything written so far: nothing is left unread on the line.
    // Bytes written after that come to the reader in a read of their own.
    bool waitUntilTaken(int timeoutMs = 30000)
    {
        return QTest::qWaitFor([this] { return unreadBytes() == 0; }, timeoutMs);
    }

private:
    QTemporaryDir m_dir;
    QString m_name;
};
