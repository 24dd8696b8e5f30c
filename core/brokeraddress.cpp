/*
 * Turns a broker URL into a BrokerAddress, writes it back as a label, and vets desk names and the
 * password file. BrokerAddress::parse cuts the text from the outside in: scheme, then topic, then
 * user, then the hosts, each handed to parseHost. The first problem met ends the parse through
 * refused, so a bad host is reported before a missing topic. Nothing is kept between calls;
 * results carry their own problem value.
 */
#include "brokeraddress.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

namespace telvora {

namespace {

constexpr QLatin1String kPlain("mqtt://");
constexpr QLatin1String kTls("mqtts://");
constexpr quint16 kPlainPort = 1883;
constexpr quint16 kTlsPort = 8883;
// A password longer than this is no password file's first line.
constexpr qint64 kPasswordMax = 4096;

// The result starts afresh, so a refused address holds no user, hosts or topic from the part
// already parsed.
BrokerAddress refused(BrokerAddress::Problem problem, qsizetype host = -1, QStringView text = {})
{
    BrokerAddress address;
    address.problem = problem;
    address.problemHost = host;
    address.problemText = text.toString();
    return address;
}

// One host of the list, [IPv6]:port or name:port, the port left out for the scheme's default.
BrokerAddress::Problem parseHost(QStringView text, quint16 defaultPort, BrokerAddress::Host& host)
{
    using Problem = BrokerAddress::Problem;
    QStringView portText;
    bool hasPort = false;
    // For "[::1]:1884" the bracket closes at index 4, so the name is "::1" and what follows is
    // ":1884". Only a colon or nothing may come after the bracket.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return Problem::NoHost;
        host.name = text.sliced(1, close - 1).toString();
        const QStringView after = text.sliced(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':'))
                return Problem::NoHost;
            portText = after.sliced(1);
            hasPort = true;
        }
    } else {
        // The first colon ends the name, so IPv6 needs its brackets: "fe80::1" would give the name
        // "fe80" and the port text ":1", refused as BadPort.
        const qsizetype colon = text.indexOf(u':');
        host.name = (colon < 0 ? text : text.first(colon)).toString();
        if (colon >= 0) {
            portText = text.sliced(colon + 1);
            hasPort = true;
        }
    }
    if (host.name.isEmpty())
        return Problem::NoHost;
    host.port = defaultPort;
    host.portGiven = hasPort;
    if (!hasPort)
        return Problem::None;
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    // toUInt alone would also take a sign or blanks, as in "+1883", so each character must be a
    // digit. A colon with nothing after it is BadPort, not the default port.
    const bool digits = !portText.isEmpty() && std::all_of(portText.begin(), portText.end(),
                                                           [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (!ok || !digits || port == 0 || port > 65535)
        return Problem::BadPort;
    host.port = static_cast<quint16>(port);
    return Problem::None;
}

QString written(const BrokerAddress::Host& host, bool withPort)
{
    // A colon in the name can only come from a bracketed host, so the brackets go back on: "::1"
    // with a given port 1884 is written "[::1]:1884".
    const QString name = host.name.contains(u':') ? u'[' + host.name + u']' : host.name;
    return withPort && host.portGiven ? name + u':' + QString::number(host.port) : name;
}

} // namespace

QString BrokerAddress::label(qsizetype host) const
{
    // An index outside the list, such as -1 while no host is in use, falls back to the label that
    // names every host.
    if (host < 0 || host >= hosts.size())
        return label();
    return (hosts.size() == 1 ? hosts.at(host).name : written(hosts.at(host), true)) + u'/' + topic;
}

QString BrokerAddress::label() const
{
    if (hosts.size() == 1)
        return hosts.front().name + u'/' + topic;
    QStringList names;
    for (const Host& host : hosts)
        names << written(host, true);
    return names.join(u',') + u'/' + topic;
}

bool BrokerAddress::looksLikeBroker(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    return trimmed.startsWith(kPlain, Qt::CaseInsensitive) || trimmed.startsWith(kTls, Qt::CaseInsensitive);
}

BrokerAddress BrokerAddress::parse(QStringView text)
{
    QStringView rest = text.trimmed();
    BrokerAddress address;
    if (rest.startsWith(kTls, Qt::CaseInsensitive)) {
        address.tls = true;
        rest = rest.sliced(kTls.size());
    } else if (rest.startsWith(kPlain, Qt::CaseInsensitive)) {
        rest = rest.sliced(kPlain.size());
    } else {
        return refused(Problem::NotBroker);
    }

    // The topic is split off before '@' and ',' are looked for, so either may stand in a topic
    // without being taken for part of the hosts.
    const qsizetype slash = rest.indexOf(u'/');
    QStringView authority = slash < 0 ? rest : rest.first(slash);
    const QStringView topic = slash < 0 ? QStringView() : rest.sliced(slash + 1);

    // The last '@' counts, so a user name may hold one itself: "a@b@host" gives the user "a@b".
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        address.user = authority.first(at).toString();
        authority = authority.sliced(at + 1);
    }
    // A comma never is part of a host name nor of an IPv6 address.
    const QList<QStringView> parts = authority.split(u',');
    if (parts.size() > kMaxHosts)
        return refused(Problem::TooManyHosts);
    const quint16 defaultPort = address.tls ? kTlsPort : kPlainPort;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        Host host;
        const Problem problem = parseHost(parts.at(i), defaultPort, host);
        // With a single host there is nothing to tell apart, so problemHost stays -1 and
        // problemText empty.
        if (problem != Problem::None)
            return parts.size() == 1 ? refused(problem) : refused(problem, i, parts.at(i));
        address.hosts.append(host);
    }
    if (topic.isEmpty() || topic == u"/")
        return refused(Problem::NoTopic);
    if (topic.contains(u'+') || topic.contains(u'#'))
        return refused(Problem::Wildcard);
    address.topic = topic.toString();
    return address;
}

DeskNameProblem checkDeskName(const QString& name)
{
    // Trimming serves this test only: blanks around a name count towards its length below and
    // remain part of it.
    if (name.trimmed().isEmpty())
        return DeskNameProblem::Empty;
    if (name.size() > kDeskNameMax)
        return DeskNameProblem::TooLong;
    if (name.contains(u'/') || name.contains(u'+') || name.contains(u'#') || name.contains(QChar(0)))
        return DeskNameProblem::Reserved;
    return DeskNameProblem::None;
}

QString defaultDeskName(const QString& hostName)
{
    // What comes out passes checkDeskName: the steps below see to length, reserved characters and
    // blankness in turn.
    QString name = hostName.trimmed();
    if (name.size() > kDeskNameMax)
        name = name.section(u'.', 0, 0);
    for (QChar& c : name) {
        if (c == u'/' || c == u'+' || c == u'#' || c == QChar(0))
            c = u'-';
    }
    // Length is in UTF-16 units. If the last unit kept, at index 63, opens a surrogate pair, the
    // cut falls one earlier, at 63 units, so no half character is left.
    if (name.size() > kDeskNameMax)
        name.truncate(name.at(kDeskNameMax - 1).isHighSurrogate() ? kDeskNameMax - 1 : kDeskNameMax);
    if (name.trimmed().isEmpty())
        return QStringLiteral("desk");
    return name;
}

PasswordFile PasswordFile::read(const QString& path)
{
    PasswordFile result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.problem = Problem::Unreadable;
        return result;
    }
#ifndef Q_OS_WIN
    // Windows keeps who may read a file in its access lists, which a mode does not show.
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (QFileInfo(path).permissions() & others) {
        result.problem = Problem::OthersMayRead;
        return result;
    }
#endif
    QByteArray line = file.read(kPasswordMax);
    const qsizetype end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end);
    // A file with Windows line ends gives "secret\r" here; the '\r' must not become part of the
    // password. Other blanks are kept, as they may belong to it.
    if (line.endsWith('\r'))
        line.chop(1);
    result.password = QString::fromUtf8(line);
    if (result.password.isEmpty())
        result.problem = Problem::Empty;
    return result;
}

} // namespace telvora
