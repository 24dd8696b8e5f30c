#include "commcontrol.h"
#include "testline.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>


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
            readEnds.append(received.size());
        });
    }
    QByteArray received;
    int notifications = 0;
    QList<qsizetype> readEnds; // where each read ended, in received
};

#ifdef Q_OS_WIN
// Under wine the control's port list is wine's, read from its registry; the COM names the tests' lines go by
// are links in its dosdevices folder, which that list never holds.
bool wineListsPort(const QString& name)
{
    return CommControl::availablePortNames().contains(name, Qt::CaseInsensitive);
}
#endif

} // namespace

class TestCommControl : public QObject {
    Q_OBJECT

private slots:
    void portNumbersNameThePlatformsPorts();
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
    void whatTheDeviceStillHoldsIsReadAtTheLoss_data();
    void whatTheDeviceStillHoldsIsReadAtTheLoss();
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

void TestCommControl::settingsReachTheLine()
{
    // Looked at on the pseudo-terminal itself (under wine, by the line's helper), through a descriptor that
    // the exclusive-use lock does not keep out. First settings other than the line's own 38400 8N1, then
    // the window's, set on the open port. (A pseudo-terminal keeps 8 data bits and no parity, whatever it
    // is told.)
    TestLine pty;
    QVERIFY2(pty.isValid(), qPrintable(pty.errorString()));
    CommControl comm;
    QVERIFY(comm.setPortName(pty.path()) && comm.setSettings(QStringLiteral("9600,N,8,2")));
    QVERIFY2(comm.setPortOpen(true), qPrintable(comm.errorString()));
    QCOMPARE(pty.settings(), QStringLiteral("9600 9600 8 none 2 raw"));
    QVERIFY2(comm.setSettings(QStringLiteral("38400,N,8,1")), qPrintable(comm.errorString()));
    QCOMPARE(pty.settings(), QStringLiteral("38400 38400 8 none 1 raw")); // raw: bytes arrive untouched
}

void TestCommControl::receivesEverythingInOrder()
{
    TestLine pty;
    QVERIFY(pty.isValid());
    CommControl comm;
    QVERIFY2(startOn(comm, pty.path()), qPrintable(comm.errorString()));
    Receiver receiver(comm);

    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += char(i); // every byte value, NUL and 0xff included
    all += QByteArrayLiteral("\r\nA:0312345678:B[FSKEND]");
    // In pieces, each taken by the control before the next is written: each comes in reads of its own.
    QList<qsizetype> pieceEnds;
    for (qsizetype at = 0; at < all.size(); at += 37) {
        const qsizetype end = qMin<qsizetype>(at + 37, all.size());
        QVERIFY(pty.write(QByteArrayView(all).sliced(at, end - at)));
        QVERIFY(pty.waitUntilTaken());
        QTRY_COMPARE(receiver.received.size(), end);
        pieceEnds.append(end);
    }
    QCOMPARE(receiver.received, all);
    for (const qsizetype end : std::as_const(pieceEnds))
        QVERIFY2(receiver.readEnds.contains(end), "a read ran across two pieces");
    QVERIFY(receiver.notifications >= pieceEnds.size());
}

void TestCommControl::thresholdAndInputLength()
{
    TestLine pty;
    QVERIFY(pty.isValid());
    CommControl comm;
    QVERIFY2(startOn(comm, pty.path()), qPrintable(comm.errorString()));
    QSignalSpy onComm(&comm, &CommControl::OnComm);

    comm.setRThreshold(0); // no receive notifications at all
    QVERIFY(pty.write("abc"));
    QVERIFY(pty.waitUntilTaken()); // off the line
    // On Linux the bytes are in the control once they are off the line; on Windows the system may still be
    // handing them over, in pieces. So they are taken as they come, never more than InputLen allows at a
    // time, until two are there: a read that gave more than InputLen would overshoot.
    QByteArray first;
    const auto takeUpToTwo = [&] { // asked again once it has them: it then takes nothing more
        if (first.size() < 2) {
            comm.setInputLen(int(2 - first.size()));
            first += comm.input();
        }
        return first;
    };
    QTRY_COMPARE(takeUpToTwo(), QByteArray("ab"));
    QCOMPARE(onComm.count(), 0);
    comm.setInputLen(0);
    QByteArray rest;
    QTRY_COMPARE(rest += comm.input(), QByteArray("c"));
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
    TestLine first;
    TestLine second;
    QVERIFY(first.isValid() && second.isValid());
    CommControl holder;
    QVERIFY2(startOn(holder, first.path()), qPrintable(holder.errorString()));

    CommControl comm;
    // Windows opens a COM port for one handle at a time; wine lets a second open of a held port succeed.
    const bool secondOpenSucceeds = startOn(comm, first.path());
    if (secondOpenSucceeds) {
#ifdef Q_OS_WIN
        QVERIFY(comm.setPortOpen(false));
#else
        QFAIL("a port held by another control opened a second time");
#endif
    } else {
        QCOMPARE(comm.error(), Error::InUse);
    }

    // Switching from a working port to another: the new one is opened, the old one let go.
    Receiver receiver(holder);
    QVERIFY2(startOn(holder, second.path()), qPrintable(holder.errorString()));
    QCOMPARE(holder.openPortName(), second.path());
    QVERIFY(second.write("new"));
    QTRY_COMPARE(receiver.received, QByteArray("new"));
    QTRY_VERIFY(!first.isSlaveOpen());
    QVERIFY2(startOn(comm, first.path()), qPrintable(comm.errorString()));
    if (secondOpenSucceeds)
        QSKIP("wine opened a COM port that another handle held (share mode 0): no \"in use\" to see here");
}

void TestCommControl::hangUpClosesThePortOnce()
{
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
    QFETCH(QString, typed);
#ifdef Q_OS_WIN
    if (typed.startsWith(u'.'))
        QSKIP("a COM port has no path from the working directory");
#endif
    // The stable name of an adapter goes away when it is unplugged, while the line itself may raise no
    // error at all: the once-a-second check notices, and picks the port up again when the name is back.
    // A name from the working directory is watched and looked for under the path it stood for at Start.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
#ifdef Q_OS_WIN
    const QString link = spareName(dir, QStringLiteral("by-id-receiver"));
    typed = link;
#else
    // As the system gives the working directory: with no links in it.
    const QString link = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/by-id-receiver");
    typed.replace(QLatin1String("%2"), dir.path()).replace(QLatin1String("%3"), QFileInfo(dir.path()).fileName());
#endif
    TestPty pty;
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

#ifdef Q_OS_WIN
    // Windows lists an adapter's port while it is plugged in; wine's list is its registry's, which holds no
    // port whose name is a dosdevices link: a name that goes away there leaves nothing to notice.
    QVERIFY(comm.portOpen());
    QVERIFY2(!wineListsPort(link), qPrintable(CommControl::availablePortNames().join(u' ')));
    QSKIP("wine does not list the COM ports of dosdevices links: the watch cannot see a name go");
#endif
    QVERIFY(pty.removeLink(link));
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
    // A stable name that now leads to another adapter, the first one still there: the control lets the old
    // line go and opens the new one at once. The line was never lost.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = spareName(dir, QStringLiteral("by-id-receiver"));
    TestPty first;
    TestPty second;
    QVERIFY(first.linkAs(link));
    CommControl comm;
    QVERIFY2(startOn(comm, link), qPrintable(comm.errorString()));
#ifdef Q_OS_WIN
    // On Windows the watch judges an open port by the port list alone, and wine lists no dosdevices link.
    QVERIFY2(!wineListsPort(link), qPrintable(CommControl::availablePortNames().join(u' ')));
    QSKIP("wine does not list the COM ports of dosdevices links: the watch cannot see a name re-pointed");
#endif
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
    QFETCH(QString, how);
    QFETCH(QString, after);
#ifdef Q_OS_WIN
    // On Windows the watch judges an open port by the port list alone, and wine lists no dosdevices link.
    if (how != QLatin1String("hang up"))
        QSKIP("wine does not list the COM ports of dosdevices links: the watch cannot see a name go or move");
#endif
    // A call that arrived just before the line went is the receiver's, though fewer bytes wait than the
    // threshold asks for: OnComm is raised for it before the line is let go.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = spareName(dir, QStringLiteral("receiver"));
    auto first = std::make_unique<TestPty>();
    TestPty second;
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
    QTRY_COMPARE(first->unreadBytes(), 0); // taken off the line, waiting in the control
    QVERIFY(heard.isEmpty());

    if (how == QLatin1String("hang up"))
        first.reset();
    else if (how == QLatin1String("remove"))
        QVERIFY(first->removeLink(link));
    else
        QVERIFY(second.linkAs(link));
    QTRY_VERIFY_WITH_TIMEOUT(!heard.isEmpty() && !heard.constLast().startsWith(u"OnComm"), 30000);
    QCOMPARE(heard, (QStringList{QStringLiteral("OnComm ") + QString::fromLatin1(call), after}));
    QCOMPARE(comm.input(), QByteArray());
}

void TestCommControl::whatTheDeviceStillHoldsIsReadAtTheLoss_data()
{
    QTest::addColumn<QString>("how");   // the name goes away, or leads to another device
    QTest::addColumn<QString>("after"); // what the control says once it has delivered what was waiting
    QTest::newRow("its name gone") << QStringLiteral("remove") << QStringLiteral("lineLost");
    QTest::newRow("its name re-pointed") << QStringLiteral("re-point") << QStringLiteral("lineSwitched");
}

void TestCommControl::whatTheDeviceStillHoldsIsReadAtTheLoss()
{
    QFETCH(QString, how);
    QFETCH(QString, after);
#ifdef Q_OS_WIN
    // On Windows Qt reads everything into its buffer as it comes, and the watch cannot see a name go or move
    // under wine, which lists no dosdevices link.
    QSKIP("Windows reads no device out at a loss: what it holds is in Qt's buffer already");
#endif
    // The device lives on when its name goes away or is pointed elsewhere, and still holds what the control
    // has not taken from it: here, all but the first few bytes of a call, as the control's buffer is full
    // and the threshold above it is never reached. They are read from the device at the loss, and OnComm is
    // raised for the call whole. (A hang-up would have discarded them: no row for it here.)
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = spareName(dir, QStringLiteral("receiver"));
    TestPty first;
    TestPty second;
    QVERIFY(first.linkAs(link));
    CommControl comm;
    constexpr int kHeld = 5;
    comm.setInBufferSize(kHeld);
    QCOMPARE(comm.inBufferSize(), kHeld);
    QVERIFY2(startOn(comm, link), qPrintable(comm.errorString()));
    const QByteArray call("N:0312345678:[FSKEND]\r\n");
    comm.setRThreshold(int(call.size()));

    QStringList heard;
    connect(&comm, &CommControl::OnComm, &comm,
            [&] { heard << QStringLiteral("OnComm ") + QString::fromLatin1(comm.input()); });
    connect(&comm, &CommControl::lineLost, &comm, [&] { heard << QStringLiteral("lineLost"); });
    connect(&comm, &CommControl::lineSwitched, &comm, [&] { heard << QStringLiteral("lineSwitched"); });

    QVERIFY(first.write(call));
    // The control takes what its buffer has room for, and then nothing more: the device keeps the rest.
    QTRY_COMPARE(first.unreadBytes(), call.size() - kHeld);
    QVERIFY(heard.isEmpty());

    if (how == QLatin1String("remove"))
        QVERIFY(first.removeLink(link));
    else
        QVERIFY(second.linkAs(link));
    QTRY_VERIFY_WITH_TIMEOUT(!heard.isEmpty() && !heard.constLast().startsWith(u"OnComm"), 30000);
    // Everything, in one OnComm: the bytes the device held (call.size() - kHeld of them) were read from it
    // when the line went.
    QCOMPARE(heard, (QStringList{QStringLiteral("OnComm ") + QString::fromLatin1(call), after}));
    if (how == QLatin1String("re-point")) {
        // The new device is opened with the same limit: its bytes come at most kHeld at a time.
        QCOMPARE(comm.inBufferSize(), kHeld);
        comm.setRThreshold(1);
        QVERIFY(second.write(call));
        const qsizetype prefix = QStringLiteral("OnComm ").size();
        const auto sinceSwitch = [&] {
            QString text;
            for (const QString& read : heard.mid(2))
                text += read.mid(prefix);
            return text;
        };
        QTRY_COMPARE(sinceSwitch(), QString::fromLatin1(call));
        for (const QString& read : heard.mid(2))
            QVERIFY2(read.size() - prefix <= kHeld, qPrintable(read));
    }
}

QTEST_GUILESS_MAIN(TestCommControl)
#include "tst_commcontrol.moc"
