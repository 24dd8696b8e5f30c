#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace telvora {

// A broker and topic as the user writes them: mqtt://[user@]host[:port][,host[:port]…]/topic, or mqtts://
// for TLS. Several hosts are the nodes of one broker (a cluster), or brokers that stand in for each other: a
// client uses one at a time, the first that answers. The topic is everything after the first '/' that
// follows the hosts; an IPv6 host is written in brackets.
struct BrokerAddress {
    enum class Problem {
        None,
        NotBroker, // not mqtt:// nor mqtts://
        NoHost,    // none, or an empty one between commas (problemHost says which)
        BadPort,   // not a number in 1..65535 (problemHost says whose)
        NoTopic,   // nothing after the host, or only '/'
        Wildcard,  // '+' or '#' in the topic: calls are published on one topic, not a pattern
        TooManyHosts,
    };
    // More hosts than an office has broker nodes: a URL that names more is a mistake.
    static constexpr qsizetype kMaxHosts = 16;

    struct Host {
        QString name; // without the brackets of an IPv6 address
        quint16 port = 0;
        bool portGiven = false; // written in the URL, not the scheme's default
        friend bool operator==(const Host& a, const Host& b) { return a.name == b.name && a.port == b.port; }
    };

    Problem problem = Problem::None;
    // For NoHost and BadPort in a URL of several hosts: which one (from 0), and its text as written.
    qsizetype problemHost = -1;
    QString problemText;
    bool tls = false;
    QString user;
    QList<Host> hosts;
    QString topic;

    bool isValid() const { return problem == Problem::None; }
    // The broker as messages name it, host/topic: the host in use, or all of them (comma-separated) where
    // none is yet. Where the URL names one host, its port is left out; of several, each is written as in the
    // URL, so that two on one machine are told apart.
    QString label(qsizetype host) const;
    QString label() const;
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
