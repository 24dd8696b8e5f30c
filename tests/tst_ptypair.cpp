#include "ptypair.h"

#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

// The pseudo-terminal pair's own counts, which the tests and the simulator wait on: what the reader has not
// taken, and who holds the line open.
class TestPtyPair : public QObject {
    Q_OBJECT

private slots:
    void unreadCountsBytesOnTheirWay();
    void openersSurviveRepeatedOpens_data();
    void openersSurviveRepeatedOpens();
};

void TestPtyPair::unreadCountsBytesOnTheirWay()
{
    PtyPair pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    const int reader = ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    QVERIFY(reader >= 0);
    // Written bytes reach the reader's side by a work queue of the kernel's, a moment after the write:
    // counted from the write on, or a wait for "nothing unread" could end before they were read.
    for (int i = 0; i < 2000; ++i) {
        QVERIFY(pty.write("12345678"));
        QCOMPARE(pty.unreadBytes(), 8);
        char buffer[16];
        QCOMPARE(::read(reader, buffer, sizeof buffer), ssize_t(8));
        QCOMPARE(pty.unreadBytes(), 0);
    }
    ::close(reader);
    pty.closeMaster();
    QCOMPARE(pty.unreadBytes(), -1);
}

void TestPtyPair::openersSurviveRepeatedOpens_data()
{
    // o: another open of the slave; c: the oldest open closed. The system merges two like notices that come
    // before they are read, so "oo" gives one notice of an open.
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<int>("openers");
    QTest::newRow("none") << QByteArray() << 0;
    QTest::newRow("one") << QByteArray("o") << 1;
    QTest::newRow("two at once") << QByteArray("oo") << 2;
    QTest::newRow("two, one closed") << QByteArray("ooc") << 1;
    QTest::newRow("two, both closed") << QByteArray("oocc") << 0;
    QTest::newRow("reopened") << QByteArray("ococo") << 1;
    QTest::newRow("three, one closed") << QByteArray("oooc") << 2;
}

void TestPtyPair::openersSurviveRepeatedOpens()
{
    QFETCH(QByteArray, steps);
    QFETCH(int, openers);
    PtyPair pty;
    QVERIFY(pty.isValid());
    QCOMPARE(pty.slaveOpeners(), 0);
    QVERIFY(!pty.isSlaveOpen());
    std::vector<int> open;
    for (const char step : std::as_const(steps)) {
        if (step == 'o') {
            const int fd = ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            open.push_back(fd);
        } else {
            ::close(open.front());
            open.erase(open.begin());
        }
    }
    QCOMPARE(pty.slaveOpeners(), openers);
    QCOMPARE(pty.isSlaveOpen(), openers > 0);
    for (const int fd : open)
        ::close(fd);
    QCOMPARE(pty.slaveOpeners(), 0);
}

QTEST_GUILESS_MAIN(TestPtyPair)
#include "tst_ptypair.moc"
