// A broker as the user writes it (--share, --port, the port box), a desk's name, and the password file.

#include "brokeraddress.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using telvora::BrokerAddress;
using telvora::DeskNameProblem;
using telvora::PasswordFile;
using Problem = BrokerAddress::Problem;

class TestBrokerAddress : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void looksLikeBroker_data();
    void looksLikeBroker();
    void deskNames_data();
    void deskNames();
    void defaultDeskNames_data();
    void defaultDeskNames();
    void passwordFile_data();
    void passwordFile();
};

void TestBrokerAddress::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Problem>("problem");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("topic");

    const auto ok = [](const char* row, const char* text, bool tls, const char* user, const char* host,
                       int port, const char* topic) {
        QTest::newRow(row) << QString::fromUtf8(text) << Problem::None << tls << QString::fromUtf8(user)
                           << QString::fromUtf8(host) << port << QString::fromUtf8(topic);
    };
    const auto bad = [](const char* row, const char* text, Problem problem) {
        QTest::newRow(row) << QString::fromUtf8(text) << problem << false << QString() << QString() << 0
                           << QString();
    };
    ok("plain, default port", "mqtt://nas.local/office/calls", false, "", "nas.local", 1883, "office/calls");
    ok("TLS, default port", "mqtts://nas.local/calls", true, "", "nas.local", 8883, "calls");
    ok("user and port", "mqtt://desk@192.168.1.10:11883/calls", false, "desk", "192.168.1.10", 11883,
       "calls");
    ok("scheme in capitals, blanks around", "  MQTTS://broker/calls ", true, "", "broker", 8883, "calls");
    ok("IPv6 with a port", "mqtt://[fe80::1]:1884/t", false, "", "fe80::1", 1884, "t");
    ok("IPv6, default port", "mqtts://[::1]/t", true, "", "::1", 8883, "t");
    ok("a user with @ in it", "mqtt://a@b@host/t", false, "a@b", "host", 1883, "t");
    ok("a deep topic in Japanese", "mqtt://h/事務所/着信", false, "", "h", 1883, "事務所/着信");
    bad("a serial port", "/dev/ttyUSB0", Problem::NotBroker);
    bad("another scheme", "http://host/t", Problem::NotBroker);
    bad("no host", "mqtt:///calls", Problem::NoHost);
    bad("only a user", "mqtt://desk@/calls", Problem::NoHost);
    bad("unclosed IPv6", "mqtt://[::1/calls", Problem::NoHost);
    bad("port empty", "mqtt://host:/calls", Problem::BadPort);
    bad("port zero", "mqtt://host:0/calls", Problem::BadPort);
    bad("port too large", "mqtt://host:65536/calls", Problem::BadPort);
    bad("port with a sign", "mqtt://host:+80/calls", Problem::BadPort);
    bad("port not a number", "mqtt://host:abc/calls", Problem::BadPort);
    bad("no topic", "mqtt://host", Problem::NoTopic);
    bad("only a slash", "mqtt://host:1883/", Problem::NoTopic);
    bad("topic of a slash", "mqtt://host//", Problem::NoTopic);
    bad("single-level wildcard", "mqtt://host/office/+", Problem::Wildcard);
    bad("multi-level wildcard", "mqtt://host/#", Problem::Wildcard);
}

void TestBrokerAddress::parse()
{
    QFETCH(QString, text);
    QFETCH(Problem, problem);
    const BrokerAddress address = BrokerAddress::parse(text);
    QCOMPARE(address.problem, problem);
    if (problem != Problem::None)
        return;
    QFETCH(bool, tls);
    QFETCH(QString, user);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, topic);
    QCOMPARE(address.tls, tls);
    QCOMPARE(address.user, user);
    QCOMPARE(address.host, host);
    QCOMPARE(int(address.port), port);
    QCOMPARE(address.topic, topic);
    QCOMPARE(address.label(), host + u'/' + topic);
    QCOMPARE(address.deskTopic(QStringLiteral("受付")), topic + QStringLiteral("/desk/受付"));
}

void TestBrokerAddress::looksLikeBroker_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("broker");
    QTest::newRow("plain") << QStringLiteral("mqtt://h/t") << true;
    QTest::newRow("TLS, capitals, blank before") << QStringLiteral(" Mqtts://h") << true;
    QTest::newRow("a port number") << QStringLiteral("4") << false;
    QTest::newRow("a device") << QStringLiteral("/dev/ttyUSB0") << false;
    QTest::newRow("scheme without slashes") << QStringLiteral("mqtt:h") << false;
}

void TestBrokerAddress::looksLikeBroker()
{
    QFETCH(QString, text);
    QFETCH(bool, broker);
    QCOMPARE(BrokerAddress::looksLikeBroker(text), broker);
}

void TestBrokerAddress::deskNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<DeskNameProblem>("problem");
    QTest::newRow("host name") << QStringLiteral("reception-pc") << DeskNameProblem::None;
    QTest::newRow("Japanese, blanks inside") << QStringLiteral("受付 1") << DeskNameProblem::None;
    QTest::newRow("empty") << QString() << DeskNameProblem::Empty;
    QTest::newRow("blanks") << QStringLiteral("  ") << DeskNameProblem::Empty;
    QTest::newRow("a slash") << QStringLiteral("a/b") << DeskNameProblem::Reserved;
    QTest::newRow("a plus") << QStringLiteral("a+") << DeskNameProblem::Reserved;
    QTest::newRow("a hash") << QStringLiteral("#1") << DeskNameProblem::Reserved;
    QTest::newRow("longest") << QString(telvora::kDeskNameMax, u'd') << DeskNameProblem::None;
    QTest::newRow("too long") << QString(telvora::kDeskNameMax + 1, u'd') << DeskNameProblem::TooLong;
}

void TestBrokerAddress::deskNames()
{
    QFETCH(QString, name);
    QFETCH(DeskNameProblem, problem);
    QCOMPARE(telvora::checkDeskName(name), problem);
}

void TestBrokerAddress::defaultDeskNames_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("desk");
    const QString longest(telvora::kDeskNameMax, u'h');
    QTest::newRow("a host name") << QStringLiteral("reception-pc") << QStringLiteral("reception-pc");
    QTest::newRow("with its domain") << QStringLiteral("reception.office.example")
                                     << QStringLiteral("reception.office.example");
    QTest::newRow("the longest") << longest << longest;
    QTest::newRow("too long: its first part")
        << QStringLiteral("reception.") + longest + QStringLiteral(".example") << QStringLiteral("reception");
    QTest::newRow("too long, in one part") << longest + u'h' << longest;
    QTest::newRow("too long, cut before a pair")
        << QString(telvora::kDeskNameMax - 1, u'h') + QStringLiteral("𠮷") << QString(telvora::kDeskNameMax - 1, u'h');
    QTest::newRow("what a desk's name may not hold") << QStringLiteral("a/b+c#d") << QStringLiteral("a-b-c-d");
    QTest::newRow("none") << QString() << QStringLiteral("desk");
    QTest::newRow("blanks") << QStringLiteral(" ") << QStringLiteral("desk");
}

void TestBrokerAddress::defaultDeskNames()
{
    QFETCH(QString, host);
    QFETCH(QString, desk);
    QCOMPARE(telvora::defaultDeskName(host), desk);
    QCOMPARE(telvora::checkDeskName(telvora::defaultDeskName(host)), DeskNameProblem::None);
}

void TestBrokerAddress::passwordFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("mode"); // -1: no such file
    QTest::addColumn<PasswordFile::Problem>("problem");
    QTest::addColumn<QString>("password");
    using P = PasswordFile::Problem;
    QTest::newRow("owner only, line end")
        << QByteArray("s3cret\n") << 0600 << P::None << QStringLiteral("s3cret");
    QTest::newRow("read-only, CR LF, more lines")
        << QByteArray("pässword\r\nnext\n") << 0400 << P::None << QStringLiteral("pässword");
    QTest::newRow("no such file") << QByteArray() << -1 << P::Unreadable << QString();
    QTest::newRow("empty") << QByteArray("\n") << 0600 << P::Empty << QString();
#ifndef Q_OS_WIN
    QTest::newRow("group may read") << QByteArray("s3cret\n") << 0640 << P::OthersMayRead << QString();
    QTest::newRow("everyone may read") << QByteArray("s3cret\n") << 0644 << P::OthersMayRead << QString();
#endif
}

void TestBrokerAddress::passwordFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, mode);
    QFETCH(PasswordFile::Problem, problem);
    QFETCH(QString, password);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("password"));
    if (mode >= 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        QFileDevice::Permissions permissions;
        if (mode & 0400)
            permissions |= QFileDevice::ReadOwner;
        if (mode & 0200)
            permissions |= QFileDevice::WriteOwner;
        if (mode & 0040)
            permissions |= QFileDevice::ReadGroup;
        if (mode & 0004)
            permissions |= QFileDevice::ReadOther;
        QVERIFY(file.setPermissions(permissions));
    }
    const PasswordFile read = PasswordFile::read(path);
    QCOMPARE(read.problem, problem);
    if (problem == PasswordFile::Problem::None)
        QCOMPARE(read.password, password);
}

QTEST_GUILESS_MAIN(TestBrokerAddress)
#include "tst_brokeraddress.moc"
