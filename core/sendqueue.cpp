#include "sendqueue.h"

#include <utility>

namespace telvora {

void SendQueue::add(qint64 seq, const QByteArray& payload, const QDateTime& received)
{
    m_entries.append(Entry{seq, payload, received, -1});
    if (m_entries.size() > kMax) {
        m_entries.removeFirst();
        ++m_dropped;
    }
}

void SendQueue::dropExpired(const QDateTime& now)
{
    const QDateTime oldest = now.addSecs(-kMaxAgeSeconds);
    qsizetype n = 0;
    while (n < m_entries.size() && m_entries.at(n).received < oldest)
        ++n;
    m_entries.remove(0, n);
    m_dropped += n;
}

bool SendQueue::acknowledged(int mid)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).mid == mid) {
            m_entries.remove(i);
            return true;
        }
    }
    return false;
}

void SendQueue::connectionLost()
{
    for (Entry& entry : m_entries)
        entry.mid = -1;
}

qsizetype SendQueue::takeDropped()
{
    return std::exchange(m_dropped, 0);
}

bool SeenCalls::add(const QString& desk, const QString& run, qint64 seq)
{
    // The parts are joined with a character neither a desk's name nor a run may hold unnoticed: a desk
    // name has no '/', and the count is last.
    const QString key = desk + u'/' + run + u'/' + QString::number(seq);
    if (m_seen.contains(key))
        return false;
    m_seen.insert(key);
    m_order.append(key);
    if (m_order.size() > kMax)
        m_seen.remove(m_order.takeFirst());
    return true;
}

} // namespace telvora
