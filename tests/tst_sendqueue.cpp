// What a sharing desk keeps while the broker has not acknowledged its calls, and how a listening desk
// knows a call it was given twice.

#include "sendqueue.h"

#include <QTest>

using telvora::SeenCalls;
using telvora::SendQueue;

class TestSendQueue : public QObject {
    Q_OBJECT

private slots:
    void keepsTheNewest1000();
    void dropsCallsOlderThanAnHour();
    void acknowledgementTakesACallOff();
    void seenCallsOnce();
};

namespace {
const QDateTime kStart = QDateTime::fromString(QStringLiteral("2026-12-25T09:00:00+09:00"), Qt::ISODate);
}

void TestSendQueue::keepsTheNewest1000()
{
    SendQueue queue;
    for (qint64 seq = 1; seq <= SendQueue::kMax + 5; ++seq)
        queue.add(seq, QByteArray::number(seq), kStart.addSecs(seq));
    QCOMPARE(queue.size(), SendQueue::kMax);
    QCOMPARE(queue.entries().first().seq, 6);
    QCOMPARE(queue.entries().last().seq, SendQueue::kMax + 5);
    QCOMPARE(queue.takeDropped(), 5);
    QCOMPARE(queue.takeDropped(), 0); // taken once
}

void TestSendQueue::dropsCallsOlderThanAnHour()
{
    SendQueue queue;
    queue.add(1, "a", kStart);
    queue.add(2, "b", kStart.addSecs(600));
    queue.add(3, "c", kStart.addSecs(1200));
    queue.dropExpired(kStart.addSecs(3600)); // the first is an hour old: not older than an hour
    QCOMPARE(queue.size(), 3);
    queue.dropExpired(kStart.addSecs(3600 + 601));
    QCOMPARE(queue.size(), 1);
    QCOMPARE(queue.entries().first().seq, 3);
    QCOMPARE(queue.takeDropped(), 2);
}

void TestSendQueue::acknowledgementTakesACallOff()
{
    SendQueue queue;
    queue.add(1, "a", kStart);
    queue.add(2, "b", kStart);
    queue.entries()[0].mid = 10;
    queue.entries()[1].mid = 11;
    QVERIFY(queue.acknowledged(11));
    QVERIFY(!queue.acknowledged(11));
    QCOMPARE(queue.size(), 1);
    queue.connectionLost(); // the broker's acknowledgement of the old connection's publish never comes
    QCOMPARE(queue.entries().first().mid, -1);
    QVERIFY(!queue.acknowledged(10));
    QCOMPARE(queue.size(), 1);
}

void TestSendQueue::seenCallsOnce()
{
    SeenCalls seen;
    QVERIFY(seen.add(QStringLiteral("reception"), QStringLiteral("r1"), 1));
    QVERIFY(!seen.add(QStringLiteral("reception"), QStringLiteral("r1"), 1));
    QVERIFY(seen.add(QStringLiteral("reception"), QStringLiteral("r2"), 1)); // a new run counts from 1 again
    QVERIFY(seen.add(QStringLiteral("office"), QStringLiteral("r1"), 1));
    for (qint64 seq = 2; seq <= SeenCalls::kMax + 1; ++seq)
        QVERIFY(seen.add(QStringLiteral("reception"), QStringLiteral("r1"), seq));
    // The oldest have been forgotten: memory stays bounded.
    QVERIFY(seen.add(QStringLiteral("reception"), QStringLiteral("r1"), 1));
    QVERIFY(!seen.add(QStringLiteral("reception"), QStringLiteral("r1"), SeenCalls::kMax + 1));
}

QTEST_GUILESS_MAIN(TestSendQueue)
#include "tst_sendqueue.moc"
