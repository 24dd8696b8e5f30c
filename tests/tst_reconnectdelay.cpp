// The pauses between a broker client's attempts, as the attempts fail and connections stand, and which of
// a URL's hosts each attempt goes to.

#include "reconnectdelay.h"

#include <QTest>

using telvora::HostRotation;
using telvora::ReconnectDelay;

class TestReconnectDelay : public QObject {
    Q_OBJECT

private slots:
    void schedule_data();
    void schedule();
    void rotation_data();
    void rotation();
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

void TestReconnectDelay::rotation_data()
{
    // events: f for an attempt that failed, l for a connection lost, c for a connection that stood. next:
    // after each f and l, the host the next attempt goes to and the pause before it ("1@0": host 1 at once).
    QTest::addColumn<int>("hosts");
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("next");

    QTest::newRow("one host: as the pauses alone")
        << 1 << QStringLiteral("fffclff") << QStringLiteral("0@1 0@2 0@4 0@1 0@2 0@4");
    QTest::newRow("first down: the second at once") << 2 << QStringLiteral("fc") << QStringLiteral("1@0");
    QTest::newRow("all down: a round, then the pause doubles")
        << 3 << QStringLiteral("fffffffff") << QStringLiteral("1@0 2@0 0@1 1@0 2@0 0@2 1@0 2@0 0@4");
    QTest::newRow("lost: the next host after the first pause, the lost one last")
        << 3 << QStringLiteral("clfff") << QStringLiteral("1@1 2@0 0@0 1@2");
    QTest::newRow("lost on the second host: on to the first")
        << 2 << QStringLiteral("fclf") << QStringLiteral("1@0 0@1 1@0");
    QTest::newRow("all down after a loss: the pause doubles from there")
        << 2 << QStringLiteral("clffffff") << QStringLiteral("1@1 0@0 1@2 0@0 1@4 0@0 1@8");
    QTest::newRow("a broker that takes and drops the desk: once a second, not faster")
        << 2 << QStringLiteral("clclclcl") << QStringLiteral("1@1 0@1 1@1 0@1");
    QTest::newRow("a connection in the middle of a round starts a round of its own")
        << 3 << QStringLiteral("fcff") << QStringLiteral("1@0 2@0 0@0");
    QTest::newRow("an hour with every host down: once a minute a round")
        << 2 << QStringLiteral("ff").repeated(10)
        << QStringLiteral(
               "1@0 0@1 1@0 0@2 1@0 0@4 1@0 0@8 1@0 0@16 1@0 0@32 1@0 0@60 1@0 0@60 1@0 0@60 1@0 0@60");
}

void TestReconnectDelay::rotation()
{
    QFETCH(int, hosts);
    QFETCH(QString, events);
    QFETCH(QString, next);

    HostRotation rotation(hosts);
    QCOMPARE(rotation.host(), qsizetype(0));
    QStringList seen;
    for (const QChar event : events) {
        if (event == u'c') {
            rotation.connected();
            continue;
        }
        const int pause = event == u'f' ? rotation.failed() : rotation.lost();
        seen << QStringLiteral("%1@%2").arg(rotation.host()).arg(pause);
    }
    QCOMPARE(seen.join(u' '), next);
}

QTEST_APPLESS_MAIN(TestReconnectDelay)
#include "tst_reconnectdelay.moc"
