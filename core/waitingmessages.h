#pragma once

#include <QtGlobal>

namespace telvora {

// The messages a broker client's network thread has handed to the window and the window has not yet taken,
// counted so that a flood on the topic cannot grow the program without end: at most kMaxMessages or
// kMaxBytes wait, whichever comes first. Over that, the newest arrivals are dropped and counted. Newest and
// not oldest: what waits is already acknowledged to the broker (QoS 1), so nothing will deliver it again,
// and a desk shows its calls in the order they came; what comes later is just as lost either way, and
// dropping it keeps the calls of before the flood.
//
// The drops of one flood are said once: the first drop starts a flood (admit() says so, and the client
// posts one notice behind the messages already waiting), and takeFlood() ends it with its count.
//
// Plain: the caller guards it when two threads use it.
class WaitingMessages {
public:
    static constexpr qsizetype kMaxMessages = 1000;
    static constexpr qsizetype kMaxBytes = 16 * 1024 * 1024;

    enum class Admission {
        Taken,        // it waits for the window now
        Dropped,      // no room: dropped and counted, in a flood already under way
        FloodStarted, // no room: dropped and counted, the first of a flood
    };

    explicit WaitingMessages(qsizetype maxMessages = kMaxMessages, qsizetype maxBytes = kMaxBytes)
        : m_maxMessages(maxMessages), m_maxBytes(maxBytes)
    {
    }

    // A message of bytes bytes arrives.
    Admission admit(qsizetype bytes);
    // The window took one of bytes bytes that admit() let in.
    void taken(qsizetype bytes);
    // The messages dropped in the flood under way, which ends here; 0 without one.
    qsizetype takeFlood();

    qsizetype messages() const { return m_messages; }
    qsizetype bytes() const { return m_bytes; }
    qsizetype dropped() const { return m_dropped; }

private:
    qsizetype m_maxMessages;
    qsizetype m_maxBytes;
    qsizetype m_messages = 0;
    qsizetype m_bytes = 0;
    qsizetype m_dropped = 0; // in the flood under way
    bool m_flood = false;
};

} // namespace telvora
