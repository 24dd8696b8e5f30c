#include "reconnectdelay.h"

#include <algorithm>

namespace telvora {

int ReconnectDelay::next()
{
    const int pause = m_seconds;
    m_seconds = std::min(kMaxSeconds, m_seconds * 2);
    return pause;
}

} // namespace telvora
