#include "remoteline.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

// telvora-line, the helper that makes the serial lines of the Windows build's tests under wine, driven here
// through the same client, with a folder of the test's own for wine's dosdevices.
class TestLineHelper : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void aLineBehindAName();
    void namesAreEachRunsOwn();
    void hangingUpTakesTheNameAlong();
    void refusesNamesNotItsOwn_data();
    void refusesNamesNotItsOwn();

private:
    QString linkOf(const QString& name) const { return m_dir->filePath(name.toLower()); }
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_helper;
};

void TestLineHelper::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_helper = std::make_unique<QProcess>();
    m_helper->start(QStringLiteral(TELVORA_LINE_HELPER), {m_dir->path()});
    QVERIFY(m_helper->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_helper->canReadLine(), 30000);
    const int port = m_helper->readLine().trimmed().toInt();
    QVERIFY(port > 0);
    qputenv("TELVORA_LINE", QByteArray::number(port));
}

void TestLineHelper::cleanup()
{
    // Its standard input ends: it goes, and its names with it.
    m_helper->closeWriteChannel();
    QVERIFY(m_helper->waitForFinished(30000));
    QCOMPARE(m_helper->exitCode(), 0);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());
}

void TestLineHelper::aLineBehindAName()
{
    RemoteLine line;
    QVERIFY2(line.isValid(), qPrintable(line.errorString()));
    QString error;
    const QString name = RemoteLine::reserveName(&error);
    QVERIFY2(name.startsWith(QLatin1String("COM")), qPrintable(error));
    QVERIFY(!QFileInfo::exists(linkOf(name))); // leads nowhere yet
    QVERIFY(QFileInfo(linkOf(name)).isSymLink());
    QVERIFY(line.linkAs(name));
    QCOMPARE(QFileInfo(linkOf(name)).symLinkTarget(), line.slavePath());

    // Opened through the name, as wine opens it.
    QCOMPARE(line.slaveOpeners(), 0);
    const int reader = ::open(QFile::encodeName(linkOf(name)).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const int second = ::open(QFile::encodeName(linkOf(name)).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QCOMPARE(line.slaveOpeners(), 2);
    ::close(second);
    QCOMPARE(line.slaveOpeners(), 1);
    QCOMPARE(line.settings(), QStringLiteral("38400 38400 8 none 1 raw"));

    const QByteArray bytes("N:0312\0\xff[FSKEND]\r\n", 18);
    QVERIFY(line.write(bytes));
    QCOMPARE(line.unreadBytes(), bytes.size());
    QByteArray got(64, '\0');
    got.resize(::read(reader, got.data(), got.size()));
    QCOMPARE(got, bytes);
    QCOMPARE(line.unreadBytes(), 0);
    ::close(reader);
    QCOMPARE(line.slaveOpeners(), 0);
}

void TestLineHelper::namesAreEachRunsOwn()
{
    // A name that another run holds (its link is there) is passed over.
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), linkOf(QStringLiteral("COM10"))));
    const QString first = RemoteLine::reserveName();
    const QString second = RemoteLine::reserveName();
    QCOMPARE(first, QStringLiteral("COM11"));
    QCOMPARE(second, QStringLiteral("COM12"));
    QVERIFY(QFile::remove(linkOf(QStringLiteral("COM10"))));
}

void TestLineHelper::hangingUpTakesTheNameAlong()
{
    // A name left leading to a hung-up line's number would lead to whichever line gets that number next.
    const QString name = RemoteLine::reserveName();
    RemoteLine line;
    QVERIFY(line.linkAs(name));
    const QString slave = line.slavePath();
    RemoteLine next;
    QVERIFY(!next.removeLink(name)); // not next's to take away
    line.closeMaster();
    QVERIFY(!line.isValid());
    QVERIFY(QFileInfo(linkOf(name)).isSymLink());
    QVERIFY(QFileInfo(linkOf(name)).symLinkTarget() != slave);
    QVERIFY(!QFileInfo::exists(linkOf(name)));
    // Plugged in again: another line behind the same name.
    QVERIFY(next.linkAs(name));
    QCOMPARE(QFileInfo(linkOf(name)).symLinkTarget(), next.slavePath());
    QVERIFY(next.removeLink(name));
    QVERIFY(!QFileInfo::exists(linkOf(name)));
}

void TestLineHelper::refusesNamesNotItsOwn_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("not reserved") << QStringLiteral("COM200");
    QTest::newRow("a path") << QStringLiteral("../escape");
    QTest::newRow("not a COM name") << QStringLiteral("LPT1");
}

void TestLineHelper::refusesNamesNotItsOwn()
{
    QFETCH(QString, name);
    RemoteLine line;
    QVERIFY(line.isValid());
    QVERIFY(!line.linkAs(name));
    QVERIFY(line.errorString().contains(QLatin1String("not a name of this run")));
    QVERIFY(!QFileInfo(m_dir->filePath(name)).isSymLink());
}

QTEST_GUILESS_MAIN(TestLineHelper)
#include "tst_linehelper.moc"
