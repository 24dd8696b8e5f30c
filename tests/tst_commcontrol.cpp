#include "commcontrol.h"
#include "needspty.h"
#include "testline.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

using telvora::CommControl;
using Error = CommControl::Error;

namespace {

// Sets a control up as the window's Start does, on the given port name.
bool startOn(CommControl& comm, const QString& name)
{
    return comm.setPortName(name) && comm.setSettings(QStringLiteral("38400,N,8,1")) &&
           (comm.setRThreshold(1), comm.setInputLen(0), comm.setPortOpen(true));
}

// Collects everything the control delivers through OnComm + Input, as the receive handler does.
struct Receiver {
    explicit Receiver(CommControl& comm)
    {
        QObject::connect(&comm, &CommControl::OnComm, &comm, [this, &comm] {
            ++notifications;
            received += comm.input();
        });
    }
    QByteArray received;
    int notifications = 0;
};

} // namespace

class TestCommControl : public QObject {
    Q_OBJECT

private slots:
    void portNumbersNameThePlatformsPorts();
    void portNamesAsUsersKnowThem_data();
    void portNamesAsUsersKnowThem();
    void settingsReachTheLine();
    void receivesEverythingInOrder();
    void thresholdAndInputLength();
    void refusedOpens_data();
    void refusedOpens();
    void refusedSettingsLeaveTheControlAsItWas();
    void portHeldByAnotherControlIsInUse();
    void hangUpClosesThePortOnce();
    void lossWithoutAnErrorIsNoticedToo_data();
    void lossWithoutAnErrorIsNoticedToo();
    void repointedLinkIsFollowed();
    void whatThePortHoldsIsDeliveredFirst_data();
    void whatThePortHoldsIsDeliveredFirst();
};

void TestCommControl::portNumbersNameThePlatformsPorts()
{
#ifdef Q_OS_WIN
    const QString fourth = QStringLiteral("COM4");
    const QString first = QStringLiteral("COM1");
#else
    const QString fourth = QStringLiteral("/dev/ttyS3");
    const QString first = QStringLiteral("/dev/ttyS0");
#endif
    CommControl comm;
    QVERIFY(comm.setCommPort(4));
    QCOMPARE(comm.commPort(), 4);
    QCOMPARE(comm.portName(), fourth);
    QVERIFY(comm.setCommPort(1));
    QCOMPARE(comm.portName(), first);
    QVERIFY(!comm.setCommPort(0));
    QCOMPARE(comm.error(), Error::InvalidPort);
    QCOMPARE(comm.portName(), first); // refused: unchanged
    QVERIFY(comm.setPortName(QStringLiteral("ttyUSB0")));
    QCOMPARE(comm.commPort(), 0);
}

void TestCommControl::portNamesAsUsersKnowThem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("other"); // another name of the same port
#ifdef Q_OS_WIN
    QTest::newRow("a name") << QStringLiteral("COM10") << QStringLiteral("COM10") << QStringLiteral("com10");
    QTest::newRow("a device name") << QStringLiteral("\\\\.\\COM10") << QStringLiteral("COM10")
                                   << QStringLiteral("COM10");
    QTest::newRow("with slashes") << QStringLiteral("//./COM3") << QStringLiteral("COM3")
                                  << QStringLiteral("\\\\.\\com3");
#else
    QTest::newRow("a path") << QStringLiteral("/dev/ttyUSB0") << QStringLiteral("/dev/ttyUSB0")
                            << QStringLiteral("ttyUSB0");
    QTest::newRow("untidy") << QStringLiteral("/dev//ttyS3") << QStringLiteral("/dev//ttyS3")
                            << QStringLiteral("/dev/ttyS3");
#endif
}

void TestCommControl::portNamesAsUsersKnowThem()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(QString, other);
    QCOMPARE(CommControl::userPortName(name), shown);
    QVERIFY(CommControl::samePort(name, other));
    QVERIFY(!CommControl::samePort(name, other + u'1'));
}

void TestCommControl::settingsReachTheLine()
{
    TELVORA_NEEDS_PTY();
#ifdef Q_OS_UNIX
    TestLine pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    CommControl comm;
    QVERIFY2(startOn(comm, pty.path()), qPrintable(comm.errorString()));
    QVERIFY(comm.portOpen());

    // Looked at through the pair's own descriptor of the slave, which the exclusive-use lock does not keep out.
    termios tio{};
    QCOMPARE(::tcgetattr(pty.slaveFd(), &tio), 0);
    QCOMPARE(::cfgetispeed(&tio), speed_t(B38400));
    QCOMPARE(::cfgetospeed(&tio), speed_t(B38400));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(tio.c_cflag & CSTOPB, tcflag_t(0));
    QCOMPARE(tio.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0)); // raw: bytes arrive untouched
    QCOMPARE(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON), tcflag_t(0));
#endif
}

void TestCommControl::receivesEverythingInOrder()
{
    TELVORA_NEEDS_PTY();
    TestLine pty;
    QVERIFY(pty.isValid());
    CommControl comm;
    QVERIFY2(startOn(comm, pty.path()), qPrintable(comm.errorString()));
    Receiver receiver(comm);

    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += char(i); // every byte value, NUL and 0xff included
    all += QByteArrayLiteral("\r\nA:0312345678:B[FSKEND]");
    for (qsizetype at = 0; at < all.size(); at += 37) {
        QVERIFY(pty.write(QByteArrayView(all).sliced(at, qMin<qsizetype>(37, all.size() - at))));
        QTest::qWait(2);
    }
    QTRY_COMPARE(receiver.received.size(), all.size());
    QCOMPARE(receiver.received, all);
    QVERIFY(receiver.notifications >= 1);
}

void TestCommControl::thresholdAndInputLength()
{
    TELVORA_NEEDS_PTY();
    TestLine pty;
    QVERIFY(pty.isValid());
    CommControl comm;
    QVERIFY2(startOn(comm, pty.path()), qPrintable(comm.errorString()));
    QSignalSpy onComm(&comm, &CommControl::OnComm);

    comm.setRThreshold(0); // no receive notifications at all
    QVERIFY(pty.write("abc"));
    QTRY_COMPARE(comm.inBufferCount(), 3);
    QCOMPARE(onComm.count(), 0);
    comm.setInputLen(2);
    const QByteArray first = comm.input();
    QCOMPARE(first, QByteArray("ab"));
    comm.setInputLen(0);
    QCOMPARE(comm.input(), QByteArray("c"));
    QCOMPARE(comm.input(), QByteArray());
    QCOMPARE(first, QByteArray("ab")); // what a caller keeps stays its own

    comm.setRThreshold(1);
    QVERIFY(pty.write("d"));
    QTRY_VERIFY(onComm.count() >= 1);
    QCOMPARE(comm.input(), QByteArray("d"));
}

void TestCommControl::refusedOpens_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Error>("error");

#ifdef Q_OS_WIN
    QTest::newRow("no such port") << QStringLiteral("COM250") << Error::NoSuchPort;
    QTest::newRow("no such device name") << QStringLiteral("\\\\.\\COM251") << Error::NoSuchPort;
#else
    // Qt takes a lock file named after the port even for one that is not there, so each name is this run's
    // own (%1 the test's folder, %2 a name made from it): another run beside it would be refused the lock.
    QTest::newRow("no such device") << QStringLiteral("/dev/%2") << Error::NoSuchPort;
    QTest::newRow("no such bare name") << QStringLiteral("%2") << Error::NoSuchPort;
    QTest::newRow("a regular file") << QStringLiteral("%1/file") << Error::NotSerialPort;
    QTest::newRow("a directory") << QStringLiteral("%1") << Error::NotSerialPort;
    QTest::newRow("not a terminal") << QStringLiteral("%1/null") << Error::NotSerialPort;
#endif
}

void TestCommControl::refusedOpens()
{
    QFETCH(QString, name);
    QFETCH(Error, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), dir.filePath(QStringLiteral("null"))));
    name.replace(QLatin1String("%1"), dir.path())
        .replace(QLatin1String("%2"), QStringLiteral("ttyTELVORA-") + QFileInfo(dir.path()).fileName());

    CommControl comm;
    QVERIFY(!startOn(comm, name));
    QCOMPARE(comm.error(), error);
    QVERIFY(!comm.errorString().isEmpty());
    QVERIFY(!comm.portOpen());
}

void TestCommControl::refusedSettingsLeaveTheControlAsItWas()
{
    CommControl comm;
    QVERIFY(comm.setSettings(QStringLiteral("38400,N,8,1")));
    QVERIFY(!comm.setSettings(QStringLiteral("38400,N,8")));
    QCOMPARE(comm.error(), Error::InvalidSettings);
    QCOMPARE(comm.settings(), QStringLiteral("38400,N,8,1"));
}

void TestCommControl::portHeldByAnotherControlIsInUse()
{
    TELVORA_NEEDS_PTY();
    TestLine first;
    TestLine second;
    QVERIFY(first.isValid() && second.isValid());
    CommControl holder;
    QVERIFY2(startOn(holder, first.path()), qPrintable(holder.errorString()));

    CommControl comm;
    QVERIFY(!startOn(comm, first.path()));
    QCOMPARE(comm.error(), Error::InUse);

    // Switching from a working port to another: the new one is opened, the old one let go.
    Receiver receiver(holder);
    QVERIFY2(startOn(holder, second.path()), qPrintable(holder.errorString()));
    QCOMPARE(holder.openPortName(), second.path());
    QVERIFY(second.write("new"));
    QTRY_COMPARE(receiver.received, QByteArray("new"));
    QVERIFY2(startOn(comm, first.path()), qPrintable(comm.errorString()));
}

void TestCommControl::hangUpClosesThePortOnce()
{
    TELVORA_NEEDS_PTY();
    auto pty = std::make_unique<TestLine>();
    QVERIFY(pty->isValid());
    CommControl comm;
    QVERIFY2(startOn(comm, pty->path()), qPrintable(comm.errorString()));
    QSignalSpy lost(&comm, &CommControl::lineLost);
    QSignalSpy onComm(&comm, &CommControl::OnComm);

    pty.reset(); // the adapter is unplugged
    QTRY_COMPARE(lost.count(), 1);
    QVERIFY(!comm.portOpen());
    QCOMPARE(comm.error(), Error::LineLost);
    const int notificationsAtLoss = int(onComm.count());
    // A port left open would report the hung-up line over and over, and the watch would find it lost again:
    // waited out for one look of the watch at the lost port, which comes within its interval.
    auto* watch = comm.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(watch && watch->isActive());
    QSignalSpy looked(watch, &QTimer::timeout);
    QVERIFY(looked.wait(30000));
    QCOMPARE(lost.count(), 1);
    QCOMPARE(onComm.count(), notificationsAtLoss);
}

void TestCommControl::lossWithoutAnErrorIsNoticedToo_data()
{
    QTest::addColumn<QString>("typed"); // the link's name, from the working directory %1 below its folder
    QTest::newRow("a path") << QStringLiteral("%2/by-id-receiver");
    QTest::newRow("from the working directory") << QStringLiteral("./by-id-receiver");
    QTest::newRow("from above it") << QStringLiteral(".././%3/by-id-receiver");
}

void TestCommControl::lossWithoutAnErrorIsNoticedToo()
{
    TELVORA_NEEDS_PTY();
    QFETCH(QString, typed);
    // The stable name of an adapter goes away when it is unplugged, while the line itself may raise no
    // error at all: the once-a-second check notices, and picks the port up again when the name is back.
    // A name from the working directory is watched and looked for under the path it stood for at Start.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // As the system gives the working directory: with no links in it.
    const QString link = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/by-id-receiver");
    typed.replace(QLatin1String("%2"), dir.path()).replace(QLatin1String("%3"), QFileInfo(dir.path()).fileName());
    PtyPair pty;
    QVERIFY(pty.linkAs(link));
    CommControl comm;
    {
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const bool started = startOn(comm, typed);
        QVERIFY(QDir::setCurrent(before)); // the working directory changes after Start; the port does not
        QVERIFY2(started, qPrintable(comm.errorString()));
    }
    const QString opened = typed.startsWith(u'.') ? link : typed;
    QCOMPARE(comm.openPortName(), opened);
    QSignalSpy lost(&comm, &CommControl::lineLost);
    QSignalSpy restored(&comm, &CommControl::lineRestored);
    Receiver receiver(comm);

    QVERIFY(QFile::remove(link));
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 30000);
    QVERIFY(!comm.portOpen());
    QCOMPARE(comm.state(), CommControl::State::Lost);
    QCOMPARE(comm.lostPortName(), opened);
    QCOMPARE(comm.openPortName(), QString());

    QVERIFY(pty.linkAs(link));
    QTRY_COMPARE_WITH_TIMEOUT(restored.count(), 1, 30000);
    QVERIFY(comm.portOpen());
    QCOMPARE(comm.settings(), QStringLiteral("38400,N,8,1"));
    QVERIFY(pty.write("back"));
    QTRY_COMPARE(receiver.received, QByteArray("back"));
    QCOMPARE(lost.count(), 1);
}

void TestCommControl::repointedLinkIsFollowed()
{
    TELVORA_NEEDS_PTY();
    // A stable name that now leads to another adapter, the first one still there: the control lets the old
    // line go and opens the new one at once. The line was never lost.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("by-id-receiver"));
    PtyPair first;
    PtyPair second;
    QVERIFY(first.linkAs(link));
    CommControl comm;
    QVERIFY2(startOn(comm, link), qPrintable(comm.errorString()));
    QSignalSpy lost(&comm, &CommControl::lineLost);
    QSignalSpy restored(&comm, &CommControl::lineRestored);
    QSignalSpy switched(&comm, &CommControl::lineSwitched);
    Receiver receiver(comm);

    QVERIFY(second.linkAs(link));
    QTRY_COMPARE_WITH_TIMEOUT(switched.count(), 1, 30000);
    QCOMPARE(lost.count(), 0);
    QCOMPARE(restored.count(), 0);
    QCOMPARE(comm.state(), CommControl::State::Open);
    QCOMPARE(comm.openPortName(), link);
    QTRY_VERIFY(!first.isSlaveOpen()); // the old line is let go
    QVERIFY(second.write("new"));
    QTRY_COMPARE(receiver.received, QByteArray("new"));
}

void TestCommControl::whatThePortHoldsIsDeliveredFirst_data()
{
    QTest::addColumn<QString>("how");   // the line goes: hung up, its name gone, or its name re-pointed
    QTest::addColumn<QString>("after"); // what the control says once it has delivered what was waiting
    QTest::newRow("hung up") << QStringLiteral("hang up") << QStringLiteral("lineLost");
    QTest::newRow("its name gone") << QStringLiteral("remove") << QStringLiteral("lineLost");
    QTest::newRow("its name re-pointed") << QStringLiteral("re-point") << QStringLiteral("lineSwitched");
}

void TestCommControl::whatThePortHoldsIsDeliveredFirst()
{
    TELVORA_NEEDS_PTY();
    QFETCH(QString, how);
    QFETCH(QString, after);
    // A call that arrived just before the line went is the receiver's, though fewer bytes wait than the
    // threshold asks for: OnComm is raised for it before the line is let go.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("receiver"));
    auto first = std::make_unique<PtyPair>();
    PtyPair second;
    QVERIFY(first->linkAs(link));
    CommControl comm;
    QVERIFY2(startOn(comm, link), qPrintable(comm.errorString()));
    const QByteArray call("N:0312345678:[FSKEND]\r\n");
    comm.setRThreshold(int(call.size()) + 1);

    QStringList heard;
    connect(&comm, &CommControl::OnComm, &comm,
            [&] { heard << QStringLiteral("OnComm ") + QString::fromLatin1(comm.input()); });
    for (const auto signal : {&CommControl::lineLost, &CommControl::lineSwitched, &CommControl::lineRestored}) {
        connect(&comm, signal, &comm, [&, signal] {
            heard << (signal == &CommControl::lineLost       ? QStringLiteral("lineLost")
                      : signal == &CommControl::lineSwitched ? QStringLiteral("lineSwitched")
                                                             : QStringLiteral("lineRestored"));
        });
    }

    QVERIFY(first->write(call));
    QTRY_COMPARE(comm.inBufferCount(), call.size()); // taken off the line, waiting in the control
    QCOMPARE(first->unreadBytes(), 0);
    QVERIFY(heard.isEmpty());

    if (how == QLatin1String("hang up"))
        first.reset();
    else if (how == QLatin1String("remove"))
        QVERIFY(QFile::remove(link));
    else
        QVERIFY(second.linkAs(link));
    QTRY_VERIFY_WITH_TIMEOUT(!heard.isEmpty() && !heard.constLast().startsWith(u"OnComm"), 30000);
    QCOMPARE(heard, (QStringList{QStringLiteral("OnComm ") + QString::fromLatin1(call), after}));
    QCOMPARE(comm.inBufferCount(), 0);
}

QTEST_GUILESS_MAIN(TestCommControl)
#include "tst_commcontrol.moc"
