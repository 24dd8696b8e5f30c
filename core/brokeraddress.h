#pragma once

#include <QString>
#include <QStringView>

namespace telvora {

// A broker and topic as the user writes them: mqtt://[user@]host[:port]/topic, or mqtts:// for TLS. The
// topic is everything after the first '/' that follows the host; an IPv6 host is written in brackets.
struct BrokerAddress {
    enum class Problem {
        None,
        NotBroker, // not mqtt:// nor mqtts://
        NoHost,
        BadPort,  // not a number in 1..65535
        NoTopic,  // nothing after the host, or only '/'
        Wildcard, // '+' or '#' in the topic: calls are published on one topic, not a pattern
    };

    Problem problem = Problem::None;
    bool tls = false;
    QString user;
    QString host;
    quint16 port = 0;
    QString topic;

    bool isValid() const { return problem == Problem::None; }
    // The broker as messages name it: host/topic.
    QString label() const { return host + u'/' + topic; }
    // The topic a sharing desk's state is kept on, and the filter a listening desk reads them with.
    QString deskTopic(const QString& desk) const { return topic + QLatin1String("/desk/") + desk; }
    QString deskFilter() const { return topic + QLatin1String("/desk/+"); }

    // Whether text is meant as a broker, not a serial port: it starts with mqtt:// or mqtts:// (any case).
    static bool looksLikeBroker(QStringView text);
    // Blanks around the text are ignored.
    static BrokerAddress parse(QStringView text);
};

// The settings that reach a broker, from the command line: the credentials and TLS options apply to a
// broker given to --share and to one typed into the port box alike.
struct BrokerOptions {
    QString password; // from --password-file
    QString caFile;   // --ca: a private CA; mqtts:// trusts the system's CAs otherwise
    QString certFile; // --cert and --key: a client certificate
    QString keyFile;
    QString desk; // --desk, or the host name
};

// A desk's name goes into topics and the client id: one level of a topic, with no wildcard in it.
enum class DeskNameProblem { None, Empty, TooLong, Reserved };
DeskNameProblem checkDeskName(const QString& name);
constexpr qsizetype kDeskNameMax = 64;
// The name a desk goes by without --desk: the host name, or its first part where the whole is too long, with
// any character a desk's name may not hold made a '-'. A machine's name never keeps the program from
// starting: only a name the user gives is refused.
QString defaultDeskName(const QString& hostName);

// The password of --password-file: its first line. Where a file's mode means anything, a file that others
// than its owner may read is refused, as the password would not be this user's secret.
struct PasswordFile {
    enum class Problem { None, Unreadable, OthersMayRead, Empty };
    Problem problem = Problem::None;
    QString password;
    static PasswordFile read(const QString& path);
};

} // namespace telvora
