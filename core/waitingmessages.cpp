/*
 * Counts messages in with admit() and out with taken(), which needs the size admitted. A flood
 * lasts until takeFlood(), even when messages find room meanwhile.
 */
#include "waitingmessages.h"

namespace telvora {

WaitingMessages::Admission WaitingMessages::admit(qsizetype bytes)
{
    // Comparing with the room left avoids a sum that could overflow.
    if (m_messages < m_maxMessages && bytes <= m_maxBytes - m_bytes) {
        ++m_messages;
        m_bytes += bytes;
        return Admission::Taken;
    }
    ++m_dropped;
    if (m_flood)
        return Admission::Dropped;
    m_flood = true;
    return Admission::FloodStarted;
}

void WaitingMessages::taken(qsizetype bytes)
{
    m_messages = qMax<qsizetype>(0, m_messages - 1);
    m_bytes = qMax<qsizetype>(0, m_bytes - bytes);
}

qsizetype WaitingMessages::takeFlood()
{
    const qsizetype dropped = m_dropped;
    m_dropped = 0;
    m_flood = false;
    return dropped;
}

} // namespace telvora
