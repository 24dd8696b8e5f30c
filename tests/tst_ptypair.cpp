#include "needspty.h"
#include "ptypair.h"

#include <QTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

class TestPtyPair : public QObject {
    Q_OBJECT

private slots:
    void unreadCountsWhatIsOnItsWay();
};

void TestPtyPair::unreadCountsWhatIsOnItsWay()
{
    TELVORA_NEEDS_PTY();
#ifdef Q_OS_UNIX
    // The simulator trusts this count to tell when the reader has read everything: a byte written a moment
    // ago and still on its way inside the pseudo-terminal must count as unread. Here this side reads, through
    // its own descriptor of the slave, and each look comes right after its write, many times over.
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    QCOMPARE(pty.unreadBytes(), 0);
    for (int round = 0; round < 2000; ++round) {
        QVERIFY(pty.write("x"));
        QCOMPARE(pty.unreadBytes(), 1);
        char byte = 0;
        QCOMPARE(::read(pty.slaveFd(), &byte, 1), ssize_t(1));
        QCOMPARE(byte, 'x');
        QCOMPARE(pty.unreadBytes(), 0);
    }
    pty.closeMaster();
    QCOMPARE(pty.unreadBytes(), -1);
#endif
}

QTEST_GUILESS_MAIN(TestPtyPair)
#include "tst_ptypair.moc"
