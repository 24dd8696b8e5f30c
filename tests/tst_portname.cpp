/*
 * Checks how a port's name becomes a device path, how two names are found to mean one port, how a
 * name is shown, and when it is too long to use. Names such as "./line" or "~/cid" depend on the
 * working directory and the home folder, which belong to the whole process. So initTestCase points
 * both into a temporary folder before any row is built, and cleanupTestCase puts them back. Each
 * data function fills the rows for the test of the same name, with one set for Windows and one for
 * other systems.
 */
#include "portname.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <climits>

using telvora::absolutePortName;
using telvora::deviceLocation;
using telvora::portNameForNumber;
using telvora::portNameTooLong;
using telvora::samePort;
using telvora::userPortName;

namespace {

// "%cwd", "%up" and "%home" in a row stand for the working directory, the folder above it, and the home
// folder, which the test chooses apart from each other.
QString expanded(QString text)
{
    // Read at each call, so this must run after initTestCase has moved the program: with work/here
    // as the working directory, "%up" ends in work. Text with no placeholder comes back unchanged.
    const QString cwd = QDir::currentPath();
    return text.replace(QLatin1String("%cwd"), cwd)
        .replace(QLatin1String("%up"), cwd.left(cwd.lastIndexOf(u'/')))
        .replace(QLatin1String("%home"), QDir::homePath());
}

} // namespace

class TestPortName : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void portNumbers_data();
    void portNumbers();
    void namesAndTheirDevices_data();
    void namesAndTheirDevices();
    void portNamesAsUsersKnowThem_data();
    void portNamesAsUsersKnowThem();
    void linksLeadToTheirPort();
    void namesTooLongForAPort_data();
    void namesTooLongForAPort();

private:
    // Holds work/here, home and the files the link test makes. The folder is deleted with this
    // object, after cleanupTestCase has left it.
    QTemporaryDir m_dir;
    QString m_oldCwd;
    // Tells an unset HOME from an empty one, since the saved value is empty in both cases.
    bool m_hadHome = false;
    QByteArray m_oldHome;
};

void TestPortName::initTestCase()
{
    // A working directory two folders down and a home folder beside it: "~" and "." never mean the same.
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("work/here")) &&
            QDir(m_dir.path()).mkpath(QStringLiteral("home")));
    m_oldCwd = QDir::currentPath();
    m_hadHome = qEnvironmentVariableIsSet("HOME");
    m_oldHome = qgetenv("HOME");
    QVERIFY(QDir::setCurrent(m_dir.filePath(QStringLiteral("work/here"))));
    qputenv("HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
#ifndef Q_OS_WIN
    // The "%home" rows need HOME to be what Qt reports as the home folder. Windows takes that
    // folder from elsewhere first, so it is not checked there.
    QCOMPARE(QDir::homePath(), m_dir.filePath(QStringLiteral("home")));
#endif
}

void TestPortName::cleanupTestCase()
{
    // Leave the temporary folder before it is deleted: Windows does not remove a folder that is
    // some process's working directory.
    QDir::setCurrent(m_oldCwd);
    if (m_hadHome)
        qputenv("HOME", m_oldHome);
    else
        qunsetenv("HOME");
}

// Numbers count from 1. A COM name carries the number itself, while ttyS names count from 0, so 4
// is COM4 on Windows and /dev/ttyS3 elsewhere.
void TestPortName::portNumbers_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("typed"); // another name a user could type for it
#ifdef Q_OS_WIN
    QTest::newRow("the first") << 1 << QStringLiteral("COM1") << QStringLiteral("com1");
    QTest::newRow("the box as it starts") << 4 << QStringLiteral("COM4") << QStringLiteral("\\\\.\\COM4");
    QTest::newRow("two digits") << 10 << QStringLiteral("COM10") << QStringLiteral("\\\\.\\com10");
#else
    QTest::newRow("the first") << 1 << QStringLiteral("/dev/ttyS0") << QStringLiteral("ttyS0");
    QTest::newRow("the box as it starts") << 4 << QStringLiteral("/dev/ttyS3") << QStringLiteral("ttyS3");
    QTest::newRow("two digits") << 11 << QStringLiteral("/dev/ttyS10") << QStringLiteral("/dev//ttyS10");
#endif
}

void TestPortName::portNumbers()
{
    QFETCH(int, number);
    QFETCH(QString, name);
    QFETCH(QString, typed);
    QCOMPARE(portNameForNumber(number), name);
    QVERIFY(samePort(portNameForNumber(number), typed));
    // The next number must not match, or a samePort that always said yes would pass.
    QVERIFY(!samePort(portNameForNumber(number + 1), typed));
}

void TestPortName::namesAndTheirDevices_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("location"); // where its device is
    QTest::addColumn<QString>("absolute"); // the name the port goes by once chosen
    // Only the expected values are expanded. The name goes in as typed, so the functions under
    // test have to resolve it themselves.
    const auto row = [](const char* tag, const char* name, const char* location, const char* absolute) {
        QTest::newRow(tag) << QString::fromUtf8(name) << expanded(QString::fromUtf8(location))
                           << expanded(QString::fromUtf8(absolute));
    };
#ifdef Q_OS_WIN
    // A COM name has no folder: every name is the device's own.
    row("a name", "COM3", "COM3", "COM3");
    row("a device name", "\\\\.\\COM10", "\\\\.\\COM10", "\\\\.\\COM10");
    row("no home folder", "~/cid", "~/cid", "~/cid");
#else
    row("a path", "/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0");
    // A bare name gets /dev/ in front for its location, but stays bare as the chosen name because
    // it does not depend on the working directory.
    row("a bare name", "ttyUSB0", "/dev/ttyUSB0", "ttyUSB0");
    row("a bare name with a folder", "serial/by-id/usb-x", "/dev/serial/by-id/usb-x", "serial/by-id/usb-x");
    row("from the working directory", "./line", "%cwd/line", "%cwd/line");
    row("from above it", "../line", "%up/line", "%up/line");
    // Leading steps are used up one by one: ".." goes from here to work, then "." and the spare
    // slash change nothing.
    row("steps mixed", ".././/./line", "%up/line", "%up/line");
    // Once a real folder name is met, a later ".." is kept. If "a" were a link, removing "a/.." as
    // text could lead to another place.
    row("steps end, the rest as typed", "./a/../line", "%cwd/a/../line", "%cwd/a/../line");
    row("the working directory itself", "./", "%cwd", "%cwd");
    row("the home folder", "~", "%home", "%home");
    row("in the home folder", "~/cid", "%home/cid", "%home/cid");
    row("slashes after the home folder", "~//cid", "%home/cid", "%home/cid");
    row("deeper in the home folder", "~/lines/cid", "%home/lines/cid", "%home/lines/cid");
    row("the home folder, then up", "~/../cid", "%home/../cid", "%home/../cid");
    // Another user's folder is not looked up: the name is a bare one, as a name without '~' would be.
    row("another user's folder", "~user/cid", "/dev/~user/cid", "~user/cid");
    row("a tilde after the first character", "cid~", "/dev/cid~", "cid~");
    row("a tilde in a path", "/tmp/~/cid", "/tmp/~/cid", "/tmp/~/cid");
    row("a tilde after a step", "./~/cid", "%cwd/~/cid", "%cwd/~/cid");
    row("a tilde in the home folder", "~/~", "%home/~", "%home/~");
#endif
}

void TestPortName::namesAndTheirDevices()
{
    QFETCH(QString, name);
    QFETCH(QString, location);
    QFETCH(QString, absolute);
    QCOMPARE(deviceLocation(name), location);
    QCOMPARE(absolutePortName(name), absolute);
    // Made absolute, a name still leads where it led, wherever the program goes on to.
    QCOMPARE(deviceLocation(absolute), location);
    QVERIFY(samePort(name, absolute));
}

void TestPortName::portNamesAsUsersKnowThem_data()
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
    QTest::newRow("in the home folder")
        << QStringLiteral("~/cid") << QStringLiteral("~/cid") << expanded(QStringLiteral("%home/cid"));
#endif
}

void TestPortName::portNamesAsUsersKnowThem()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(QString, other);
    QCOMPARE(userPortName(name), shown);
    QVERIFY(samePort(name, other));
    // One more character makes another port: /dev/ttyS31 is not /dev/ttyS3, so a matching
    // beginning is not enough.
    QVERIFY(!samePort(name, other + u'1'));
}

void TestPortName::linksLeadToTheirPort()
{
#ifdef Q_OS_WIN
    QSKIP("Windows names a COM port by its name alone");
#else
    // A link and the file it leads to are the same port, by any of their names; two files are not.
    const QString target = m_dir.filePath(QStringLiteral("home/device"));
    const QString other = m_dir.filePath(QStringLiteral("home/other"));
    for (const QString& path : {target, other}) {
        // Opening for writing creates the empty file, and it is closed at the end of each pass.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QFile::link(target, m_dir.filePath(QStringLiteral("home/cid"))));
    QVERIFY(samePort(QStringLiteral("~/cid"), target));
    // From work/here, two steps up reach the temporary folder, so this relative name leads to the
    // link's target.
    QVERIFY(samePort(m_dir.filePath(QStringLiteral("home/cid")), QStringLiteral("../../home/device")));
    QVERIFY(!samePort(QStringLiteral("~/cid"), other));
#endif
}

void TestPortName::namesTooLongForAPort_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("tooLong");
    QTest::newRow("a short name") << QStringLiteral("ttyUSB0") << false;
#ifdef Q_OS_WIN
    QTest::newRow("any length") << QString(300, u'x') << false;
#else
    // The lock file is LCK.. and the path without /dev/: NAME_MAX allows 255 bytes in all.
    QTest::newRow("a lock name of NAME_MAX bytes") << QString(NAME_MAX - 5, u'x') << false;
    QTest::newRow("a lock name one byte over") << QString(NAME_MAX - 4, u'x') << true;
    // This character takes 3 bytes in UTF-8: 250 / 3 + 1 is 84 characters, or 252 bytes, and 257
    // with the prefix. Counted as characters it would be only 89.
    QTest::newRow("bytes, not characters") << QString((NAME_MAX - 5) / 3 + 1, u'電') << true;
    // 5 + 246 characters and the 5 of the prefix make 256, one over. Leaving out even one slash
    // would make it fit.
    QTest::newRow("each '/' counts") << QStringLiteral("/tmp/") + QString(NAME_MAX - 9, u'x') << true;
    // Every folder name here is a single byte, so only the length of the whole path can make it
    // too long.
    QTest::newRow("a path of PATH_MAX bytes")
        << QStringLiteral("/") + QStringLiteral("x/").repeated(PATH_MAX / 2) << true;
    // As typed the name would fit. With the home folder in place of "~" the path has 251
    // characters, and 256 with the prefix, so the name must be expanded before it is measured.
    QTest::newRow("a long name in the home folder")
        << QStringLiteral("~/") + QString(NAME_MAX - 5 - QDir::homePath().size(), u'x') << true;
#endif
}

void TestPortName::namesTooLongForAPort()
{
    QFETCH(QString, name);
    QFETCH(bool, tooLong);
    QCOMPARE(portNameTooLong(name), tooLong);
}

QTEST_GUILESS_MAIN(TestPortName)
#include "tst_portname.moc"
