#pragma once

#include <QtGlobal>

namespace telvora {

// How long a broker client waits before it tries again: 1 s after the first failure, twice as long after
// each one that follows, never more than a minute, and 1 s again once a connection has stood. An office's
// broker that is back is found within a minute; one that stays away is asked once a minute, not flooded.
class ReconnectDelay {
public:
    static constexpr int kFirstSeconds = 1;
    static constexpr int kMaxSeconds = 60;

    // The pause before the next attempt, in seconds; the one after it is longer.
    int next();
    // A connection stood: the next failure starts over at kFirstSeconds.
    void reset() { m_seconds = kFirstSeconds; }

private:
    int m_seconds = kFirstSeconds;
};

// Which of a URL's hosts a broker client tries next, and after what pause. The hosts are tried in turn, in
// rounds: an attempt that fails goes on to the next host at once, until every host has failed once in the
// round; then the client waits as ReconnectDelay says (1 s, 2, 4, … 60) before the next round, which goes
// on in the same order. A connection that stood and is lost goes on to the next host too, after the first
// pause (1 s): a broker that accepts and then drops a desk is asked once a second at most, as a single
// broker is, however many hosts the list holds. The host in use is kept for as long as its connection
// stands; one that comes back meanwhile changes nothing. The first attempt goes to the first host.
class HostRotation {
public:
    explicit HostRotation(qsizetype hosts) : m_hosts(qMax<qsizetype>(1, hosts)) {}

    // The host the next attempt goes to (from 0).
    qsizetype host() const { return m_host; }
    // The attempt at host() failed: the pause in seconds before the attempt at the next host, 0 for at once.
    int failed();
    // A connection to host() stood: the next loss or failure starts over.
    void connected();
    // The connection to host() was lost: the pause before the attempt at the next host.
    int lost();

private:
    void advance() { m_host = (m_host + 1) % m_hosts; }

    qsizetype m_hosts;
    qsizetype m_host = 0;
    qsizetype m_failedInRound = 0;
    ReconnectDelay m_delay;
};

} // namespace telvora
