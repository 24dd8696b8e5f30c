/*
 * Remembers the latest state of each desk, with m_order and m_states holding the same names so
 * that the oldest can be dropped, and drives the timer that makes a state due again.
 */
#include "deskstates.h"

namespace telvora {

bool DeskStates::heard(const QString& desk, const DeskState& state, Heard how)
{
    const auto known = m_states.constFind(desk);
    const bool isKnown = known != m_states.constEnd();
    // Must be settled before the insert below overwrites the state it compares with.
    const bool news = isKnown ? !(*known == state) : how == Heard::AsItChanged;
    if (isKnown)
        m_order.removeOne(desk);
    m_order.append(desk);
    m_states.insert(desk, state);
    // The desk just heard is last in the order, so a 257th pushes out another, not itself.
    if (m_order.size() > kMax)
        m_states.remove(m_order.takeFirst());
    return news;
}

void DeskStates::forget(const QString& desk)
{
    if (m_states.remove(desk))
        m_order.removeOne(desk);
}

std::optional<DeskState> DeskStates::state(const QString& desk) const
{
    const auto known = m_states.constFind(desk);
    if (known == m_states.constEnd())
        return std::nullopt;
    return *known;
}

StateRepeat::StateRepeat(std::chrono::milliseconds period, QObject* parent) : QObject(parent)
{
    m_timer.setInterval(period);
    connect(&m_timer, &QTimer::timeout, this, &StateRepeat::due);
}

void StateRepeat::connected()
{
    m_timer.start();
    emit due();
}

void StateRepeat::lost()
{
    m_timer.stop();
}

} // namespace telvora
