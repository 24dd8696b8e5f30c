// A broker as the user writes it (--share, --port, the port box), a desk's name, and the password file.

#include "brokeraddress.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using telvora::BrokerAddress;
using telvora::DeskNameProblem;
using telvora::PasswordFile;
using Problem = BrokerAddress::Problem;

// Checks how broker URLs, desk names and password files are read, with tables of inputs and the
// results expected of each. Qt Test runs a slot once for every row that the slot of the same name
// ending in _data has filled in, and QFETCH takes the row's values by column name and type. A URL
// row goes through BrokerAddress::parse, and the address that comes back is checked field by field
// or by its labels. Rows share no state, and the password rows make a temporary directory each, so
// they can run in any order.
class TestBrokerAddress : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void labels_data();
    void labels();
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
    QTest::addColumn<int>("problemHost"); // which host the problem is with; -1 for the URL as a whole
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("hosts"); // "name port" each, joined by ", "
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("label"); // of the URL, before any host is in use

    // The hosts go in as one flat string, which parse() rebuilds from the parsed list. fromUtf8 is
    // needed because some rows hold Japanese text.
    const auto ok = [](const char* row, const char* text, bool tls, const char* user, const char* hosts,
                       const char* topic, const char* label) {
        QTest::newRow(row) << QString::fromUtf8(text) << Problem::None << -1 << tls << QString::fromUtf8(user)
                           << QString::fromUtf8(hosts) << QString::fromUtf8(topic)
                           << QString::fromUtf8(label);
    };
    // The columns after the host are only fillers here: parse() returns before it fetches them for
    // a row with a problem.
    const auto bad = [](const char* row, const char* text, Problem problem, int host = -1) {
        QTest::newRow(row) << QString::fromUtf8(text) << problem << host << false << QString() << QString()
                           << QString() << QString();
    };
    ok("plain, default port", "mqtt://nas.local/office/calls", false, "", "nas.local 1883", "office/calls",
       "nas.local/office/calls");
    ok("TLS, default port", "mqtts://nas.local/calls", true, "", "nas.local 8883", "calls",
       "nas.local/calls");
    ok("user and port", "mqtt://desk@192.168.1.10:11883/calls", false, "desk", "192.168.1.10 11883", "calls",
       "192.168.1.10/calls");
    ok("scheme in capitals, blanks around", "  MQTTS://broker/calls ", true, "", "broker 8883", "calls",
       "broker/calls");
    ok("IPv6 with a port", "mqtt://[fe80::1]:1884/t", false, "", "fe80::1 1884", "t", "fe80::1/t");
    ok("IPv6, default port", "mqtts://[::1]/t", true, "", "::1 8883", "t", "::1/t");
    // The last @ ends the user, so "a@b@host" is user "a@b" at "host", not user "a" at "b@host".
    ok("a user with @ in it", "mqtt://a@b@host/t", false, "a@b", "host 1883", "t", "host/t");
    ok("a deep topic in Japanese", "mqtt://h/事務所/着信", false, "", "h 1883", "事務所/着信",
       "h/事務所/着信");
    // With several hosts the label keeps the ports that were written, while a single host's label
    // drops its port, as in the row "user and port".
    ok("two hosts, each with its port", "mqtts://user@a.example:8883,b.example:8884/topic", true, "user",
       "a.example 8883, b.example 8884", "topic", "a.example:8883,b.example:8884/topic");
    ok("IPv6 and a default port", "mqtt://[::1]:1883,127.0.0.1/t", false, "", "::1 1883, 127.0.0.1 1883", "t",
       "[::1]:1883,127.0.0.1/t");
    ok("three nodes, IPv6 without a port", "mqtt://n1,[fd00::2],n3:1884/t", false, "",
       "n1 1883, fd00::2 1883, n3 1884", "t", "n1,[fd00::2],n3:1884/t");
    // Sixteen hosts are the most accepted. Repeated hosts are kept, not merged, so the parsed list
    // has sixteen entries as well.
    ok("the most hosts", "mqtt://h,h,h,h,h,h,h,h,h,h,h,h,h,h,h,h/t", false, "",
       "h 1883, h 1883, h 1883, h 1883, h 1883, h 1883, h 1883, h 1883, h 1883, h 1883, h 1883, h 1883, "
       "h 1883, h 1883, h 1883, h 1883",
       "t", "h,h,h,h,h,h,h,h,h,h,h,h,h,h,h,h/t");
    bad("a serial port", "/dev/ttyUSB0", Problem::NotBroker);
    bad("another scheme", "http://host/t", Problem::NotBroker);
    bad("no host", "mqtt:///calls", Problem::NoHost);
    bad("only a user", "mqtt://desk@/calls", Problem::NoHost);
    bad("unclosed IPv6", "mqtt://[::1/calls", Problem::NoHost);
    bad("port empty", "mqtt://host:/calls", Problem::BadPort);
    bad("port zero", "mqtt://host:0/calls", Problem::BadPort);
    // 65535 is the highest port there is, so this is the first number out of range.
    bad("port too large", "mqtt://host:65536/calls", Problem::BadPort);
    // 80 would be in range; it is the sign that has to be refused.
    bad("port with a sign", "mqtt://host:+80/calls", Problem::BadPort);
    bad("port not a number", "mqtt://host:abc/calls", Problem::BadPort);
    bad("no topic", "mqtt://host", Problem::NoTopic);
    bad("only a slash", "mqtt://host:1883/", Problem::NoTopic);
    // What follows the slash after the host is "/", and a topic of nothing but a slash counts as
    // none.
    bad("topic of a slash", "mqtt://host//", Problem::NoTopic);
    bad("single-level wildcard", "mqtt://host/office/+", Problem::Wildcard);
    bad("multi-level wildcard", "mqtt://host/#", Problem::Wildcard);
    // Hosts are counted from 0, and an empty one keeps its place: in "a,,b" the gap is host 1.
    bad("an empty host between commas", "mqtt://a,,b/t", Problem::NoHost, 1);
    bad("a comma before the topic", "mqtt://a,/t", Problem::NoHost, 1);
    bad("a comma first", "mqtt://u@,a/t", Problem::NoHost, 0);
    bad("the second host's port", "mqtts://a:8883,b:99999/t", Problem::BadPort, 1);
    bad("the third host's IPv6 unclosed", "mqtt://a,b,[::1:1883/t", Problem::NoHost, 2);
    // Two things are wrong here, the port "x" and the missing topic. Only one problem can be
    // reported, and this row fixes which.
    bad("a bad host and no topic: the host first", "mqtt://a,b:x", Problem::BadPort, 1);
    // One host more than the longest list accepted above. The fault lies with the list and not
    // with one entry, hence host -1.
    bad("more hosts than a cluster has", "mqtt://h,h,h,h,h,h,h,h,h,h,h,h,h,h,h,h,h/t", Problem::TooManyHosts);
}

void TestBrokerAddress::parse()
{
    QFETCH(QString, text);
    QFETCH(Problem, problem);
    QFETCH(int, problemHost);
    const BrokerAddress address = BrokerAddress::parse(text);
    QCOMPARE(address.problem, problem);
    QCOMPARE(address.problemHost, qsizetype(problemHost));
    if (problemHost >= 0) // the message names the host as written
        QCOMPARE(address.problemText, text.section(u'/', 2, 2).section(u'@', -1).split(u',').at(problemHost));
    if (problem != Problem::None)
        return;
    QFETCH(bool, tls);
    QFETCH(QString, user);
    QFETCH(QString, hosts);
    QFETCH(QString, topic);
    QFETCH(QString, label);
    QCOMPARE(address.tls, tls);
    QCOMPARE(address.user, user);
    // Joined into one string, the hosts' number, order, names and ports are all checked by a
    // single comparison.
    QStringList parsed;
    for (const BrokerAddress::Host& host : address.hosts)
        parsed << host.name + u' ' + QString::number(host.port);
    QCOMPARE(parsed.join(QStringLiteral(", ")), hosts);
    QCOMPARE(address.topic, topic);
    QCOMPARE(address.label(), label);
    // Index -1 stands for no host in use and must give the same label as no argument.
    QCOMPARE(address.label(-1), label);
    QCOMPARE(address.deskTopic(QStringLiteral("受付")), topic + QStringLiteral("/desk/受付"));
}

void TestBrokerAddress::labels_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("labels"); // of each host, as messages name the one in use
    QTest::newRow("one host: its port left out, as before")
        << QStringLiteral("mqtt://127.0.0.1:1884/office/calls")
        << QStringList{QStringLiteral("127.0.0.1/office/calls")};
    QTest::newRow("two on one machine, told apart by their ports")
        << QStringLiteral("mqtt://127.0.0.1:1884,127.0.0.1:1885/t")
        << QStringList{QStringLiteral("127.0.0.1:1884/t"), QStringLiteral("127.0.0.1:1885/t")};
    // 8883 is the TLS default, yet it stays in the second label because it was written. The first
    // host gets the same port without its label showing it.
    QTest::newRow("as written: a default port left out, IPv6 in brackets")
        << QStringLiteral("mqtts://a.example,[::1]:8883/t")
        << QStringList{QStringLiteral("a.example/t"), QStringLiteral("[::1]:8883/t")};
}

void TestBrokerAddress::labels()
{
    QFETCH(QString, text);
    QFETCH(QStringList, labels);
    const BrokerAddress address = BrokerAddress::parse(text);
    // Checked first, so that a URL refused by mistake is reported as such and not as a difference
    // in the labels.
    QVERIFY(address.isValid());
    QStringList seen;
    for (qsizetype i = 0; i < address.hosts.size(); ++i)
        seen << address.label(i);
    QCOMPARE(seen, labels);
}

void TestBrokerAddress::looksLikeBroker_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("broker");
    QTest::newRow("plain") << QStringLiteral("mqtt://h/t") << true;
    // Only the start of the text counts: this one has no topic, which parse() would refuse, and
    // still looks like a broker.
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
    // A desk's name becomes a level of an MQTT topic (see deskTopic in parse()). There a slash
    // would start another level, and + and # are wildcards.
    QTest::newRow("a slash") << QStringLiteral("a/b") << DeskNameProblem::Reserved;
    QTest::newRow("a plus") << QStringLiteral("a+") << DeskNameProblem::Reserved;
    QTest::newRow("a hash") << QStringLiteral("#1") << DeskNameProblem::Reserved;
    // The limit itself is allowed and one more is not. Both rows are built from the constant, so
    // they follow it if it changes.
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
    // The whole name is over the limit, so it is cut at the first dot. Names that fit keep their
    // domain, as in the row "with its domain".
    QTest::newRow("too long: its first part")
        << QStringLiteral("reception.") + longest + QStringLiteral(".example") << QStringLiteral("reception");
    // There is no dot to cut at, so the one character too many is dropped from the end.
    QTest::newRow("too long, in one part") << longest + u'h' << longest;
    // The last character takes two UTF-16 units, which makes the name one unit too long. A cut at
    // the limit would leave half of the pair, so the result ends one unit short of it.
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
    // Whatever the host is called, the default made from it must itself pass as a desk's name.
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
    // Only the first line is the password, without its CR LF, and its bytes are read as UTF-8.
    // Read permission for the owner is enough.
    QTest::newRow("read-only, CR LF, more lines")
        << QByteArray("pässword\r\nnext\n") << 0400 << P::None << QStringLiteral("pässword");
    QTest::newRow("no such file") << QByteArray() << -1 << P::Unreadable << QString();
    // A first line with nothing on it is reported as a problem, not taken as an empty password.
    QTest::newRow("empty") << QByteArray("\n") << 0600 << P::Empty << QString();
#ifndef Q_OS_WIN
    // One read bit beyond the owner's is enough for a refusal. These rows need Unix permission
    // bits, which Windows files do not have.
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
    // Removed with its contents when the row ends, so no row finds the file of an earlier one.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("password"));
    if (mode >= 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        // Qt's flags do not have the values of the octal mode, so each bit is translated: 0640
        // becomes ReadOwner, WriteOwner and ReadGroup. They are set after the writing, since a
        // file of mode 0400 could not be opened for it.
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

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestBrokerAddress)
#include "tst_brokeraddress.moc"
