#pragma once

#include "ptypair.h"

#include <QTemporaryDir>

// A pseudo-terminal as a test opens it: through a link in a folder of its own. Qt names a port's lock file
// after the path it is opened by and lets the lock go only just after the line; the kernel hands a
// pseudo-terminal's number on as soon as the line is let go. Opened by its /dev/pts name, a line of one run
// could thus meet the lock of another run's line beside it.
class TestLine : public PtyPair {
public:
    TestLine()
    {
        if (isValid() && !(m_dir.isValid() && linkAs(path())))
            closeMaster();
    }
    QString path() const { return m_dir.filePath(QStringLiteral("line")); }

private:
    QTemporaryDir m_dir;
};
