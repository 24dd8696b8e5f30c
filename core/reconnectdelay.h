#pragma once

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

} // namespace telvora
