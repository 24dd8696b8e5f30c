#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace telvora {

// The calls a sharing desk has not yet seen the broker acknowledge, oldest first: the newest kMax, none
// older than kMaxAge. A call stays until the broker's acknowledgement of its latest publish; at each new
// connection every call left is published again (a listening desk shows a call it sees twice once).
class SendQueue {
public:
    static constexpr qsizetype kMax = 1000;
    static constexpr qint64 kMaxAgeSeconds = 3600;

    struct Entry {
        qint64 seq = 0;
        QByteArray payload;
        QDateTime received;
        int mid = -1; // the id of its latest publish; -1 while not published on this connection
    };

    // Adds a call; the oldest goes when there are more than kMax.
    void add(qint64 seq, const QByteArray& payload, const QDateTime& received);
    // Drops the calls older than kMaxAge at now.
    void dropExpired(const QDateTime& now);
    // The broker acknowledged the publish mid: its call is off the queue. Whether it was one of ours.
    bool acknowledged(int mid);
    // A new connection: nothing is published on it yet.
    void connectionLost();

    QList<Entry>& entries() { return m_entries; }
    qsizetype size() const { return m_entries.size(); }
    // How many calls were dropped (too many, too old, or refused) since the count was last taken.
    qsizetype takeDropped();
    void countDropped(qsizetype n) { m_dropped += n; }

private:
    QList<Entry> m_entries;
    qsizetype m_dropped = 0;
};

// The calls a listening desk has shown, by desk, run and count, so that a call the broker delivers again
// is shown once. The newest kMax are kept.
class SeenCalls {
public:
    static constexpr qsizetype kMax = 10000;
    // Whether the call is new; it is remembered from now on.
    bool add(const QString& desk, const QString& run, qint64 seq);

private:
    QSet<QString> m_seen;
    QList<QString> m_order;
};

} // namespace telvora
