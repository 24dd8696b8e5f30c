// The pauses between a broker client's attempts, as the attempts fail and connections stand.

#include "reconnectdelay.h"

#include <QTest>

using telvora::ReconnectDelay;

class TestReconnectDelay : public QObject {
    Q_OBJECT

private slots:
    void schedule_data();
    void schedule();
};

void TestReconnectDelay::schedule_data()
{
    // events: f for an attempt that failed (or a connection lost), c for a connection that stood. pauses:
    // the pause after each f, in seconds.
    QTest::addColumn<QString>("events");
    QTest::addColumn<QList<int>>("pauses");

    QTest::newRow("first failure") << QStringLiteral("f") << QList<int>{1};
    QTest::newRow("doubling to a minute")
        << QStringLiteral("ffffffff") << QList<int>{1, 2, 4, 8, 16, 32, 60, 60};
    QTest::newRow("a broker away for an hour is asked once a minute")
        << QStringLiteral("f").repeated(70) << [] {
               QList<int> pauses{1, 2, 4, 8, 16, 32};
               while (pauses.size() < 70)
                   pauses << 60;
               return pauses;
           }();
    QTest::newRow("a connection starts over") << QStringLiteral("fffcff") << QList<int>{1, 2, 4, 1, 2};
    QTest::newRow("after the longest pause too")
        << QStringLiteral("fffffffcf") << QList<int>{1, 2, 4, 8, 16, 32, 60, 1};
    QTest::newRow("a connection each time") << QStringLiteral("fcfcfc") << QList<int>{1, 1, 1};
    QTest::newRow("connections that stand change nothing") << QStringLiteral("ccf") << QList<int>{1};
}

void TestReconnectDelay::schedule()
{
    QFETCH(QString, events);
    QFETCH(QList<int>, pauses);

    ReconnectDelay delay;
    QList<int> seen;
    for (const QChar event : events) {
        if (event == u'f')
            seen << delay.next();
        else
            delay.reset();
    }
    QCOMPARE(seen, pauses);
}

QTEST_APPLESS_MAIN(TestReconnectDelay)
#include "tst_reconnectdelay.moc"
