/*
 * Works out the pauses between connection attempts and moves on through the hosts.
 */
#include "reconnectdelay.h"

#include <algorithm>

namespace telvora {

int ReconnectDelay::next()
{
    const int pause = m_seconds;
    // 32 doubles to 64, held at 60.
    m_seconds = std::min(kMaxSeconds, m_seconds * 2);
    return pause;
}

int HostRotation::failed()
{
    advance();
    // With two hosts, failures in a row give 0, 1, 0, 2.
    if (++m_failedInRound < m_hosts)
        return 0;
    m_failedInRound = 0;
    return m_delay.next();
}

void HostRotation::connected()
{
    m_failedInRound = 0;
    m_delay.reset();
}

int HostRotation::lost()
{
    advance();
    m_failedInRound = 0;
    return m_delay.next();
}

} // namespace telvora
