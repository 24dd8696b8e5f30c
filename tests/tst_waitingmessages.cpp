// The count of the messages that wait for the window: the bounds by number and by bytes, the drops of a
// flood said once, and the count going down as the window takes each.

#include "waitingmessages.h"

#include <QTest>

using telvora::WaitingMessages;

class TestWaitingMessages : public QObject {
    Q_OBJECT

private slots:
    void bounds_data();
    void bounds();
    void fullBounds();
};

void TestWaitingMessages::bounds_data()
{
    // events: +N a message of N bytes arrives, -N the window takes one of N bytes, f the flood's notice is
    // handled. outcomes, one per event: T taken, F dropped and a flood starts, d dropped, a number for f.
    QTest::addColumn<qsizetype>("maxMessages");
    QTest::addColumn<qsizetype>("maxBytes");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<qsizetype>("messages"); // waiting at the end
    QTest::addColumn<qsizetype>("bytes");

    const auto split = [](const char* text) { return QString::fromLatin1(text).split(u' '); };
    QTest::newRow("under both bounds") << qsizetype(3) << qsizetype(100) << split("+10 +10 +10")
                                       << split("T T T") << qsizetype(3) << qsizetype(30);
    QTest::newRow("by count: the newest dropped") << qsizetype(3) << qsizetype(100) << split("+1 +1 +1 +1 +1")
                                                  << split("T T T F d") << qsizetype(3) << qsizetype(3);
    QTest::newRow("by bytes: the newest dropped, a smaller one still fits")
        << qsizetype(10) << qsizetype(100) << split("+60 +30 +20 +10 +1") << split("T T F T d")
        << qsizetype(3) << qsizetype(100);
    QTest::newRow("one too big for an empty bound") << qsizetype(10) << qsizetype(100) << split("+101 +100")
                                                    << split("F T") << qsizetype(1) << qsizetype(100);
    QTest::newRow("the count goes down as the window takes each")
        << qsizetype(2) << qsizetype(100) << split("+5 +7 +1 -5 +3 -7 -3") << split("T T F T T T T")
        << qsizetype(0) << qsizetype(0);
    QTest::newRow("bytes come back as the window takes them")
        << qsizetype(10) << qsizetype(100) << split("+90 +20 -90 +20 +70 +11") << split("T F T T T d")
        << qsizetype(2) << qsizetype(90);
    QTest::newRow("a flood's drops said once, with their count")
        << qsizetype(2) << qsizetype(100) << split("+1 +1 +1 +1 +1 -1 -1 f") << split("T T F d d T T 3")
        << qsizetype(0) << qsizetype(0);
    QTest::newRow("drops after the notice are a flood of their own")
        << qsizetype(1) << qsizetype(100) << split("+1 +1 +1 f +1 -1 +1 +1 f f")
        << split("T F d 2 F T T d 2 0") << qsizetype(1) << qsizetype(1);
    QTest::newRow("no flood, nothing to say") << qsizetype(2) << qsizetype(100) << split("+1 -1 f")
                                              << split("T T 0") << qsizetype(0) << qsizetype(0);
}

void TestWaitingMessages::bounds()
{
    QFETCH(qsizetype, maxMessages);
    QFETCH(qsizetype, maxBytes);
    QFETCH(QStringList, events);
    QFETCH(QStringList, outcomes);
    QFETCH(qsizetype, messages);
    QFETCH(qsizetype, bytes);

    WaitingMessages waiting(maxMessages, maxBytes);
    QStringList seen;
    for (const QString& event : events) {
        const qsizetype n = event.sliced(1).toLongLong();
        if (event.startsWith(u'+')) {
            switch (waiting.admit(n)) {
            case WaitingMessages::Admission::Taken:
                seen << QStringLiteral("T");
                break;
            case WaitingMessages::Admission::FloodStarted:
                seen << QStringLiteral("F");
                break;
            case WaitingMessages::Admission::Dropped:
                seen << QStringLiteral("d");
                break;
            }
        } else if (event.startsWith(u'-')) {
            waiting.taken(n);
            seen << QStringLiteral("T");
        } else {
            seen << QString::number(waiting.takeFlood());
        }
    }
    QCOMPARE(seen, outcomes);
    QCOMPARE(waiting.messages(), messages);
    QCOMPARE(waiting.bytes(), bytes);
}

// The bounds a desk runs with: 1 000 messages, or 16 MiB of the largest payloads a desk takes.
void TestWaitingMessages::fullBounds()
{
    WaitingMessages byCount;
    for (int i = 0; i < WaitingMessages::kMaxMessages; ++i)
        QCOMPARE(byCount.admit(100), WaitingMessages::Admission::Taken);
    QCOMPARE(byCount.admit(1), WaitingMessages::Admission::FloodStarted);
    QCOMPARE(byCount.messages(), 1000);

    WaitingMessages byBytes;
    const qsizetype largest = 1024 * 1024 + 1 + 64; // a payload cut to one byte past 1 MiB, and its topic
    qsizetype taken = 0;
    while (byBytes.admit(largest) == WaitingMessages::Admission::Taken)
        ++taken;
    QCOMPARE(taken, 15);
    QVERIFY(byBytes.bytes() <= 16 * 1024 * 1024);
    QCOMPARE(byBytes.dropped(), 1);
}

QTEST_APPLESS_MAIN(TestWaitingMessages)
#include "tst_waitingmessages.moc"
