// What a listening desk makes of the sharing desks' states, and when a sharing desk tells its state again.

#include "deskstates.h"

#include <QSignalSpy>
#include <QTest>

using telvora::DeskState;
using telvora::DeskStates;
using telvora::StateRepeat;
using namespace std::chrono_literals;

class TestDeskStates : public QObject {
    Q_OBJECT

private slots:
    void news_data();
    void news();
    void bounded();
    void repeat();
};

void TestDeskStates::news_data()
{
    // events: "desk state how" each, ", " between: state up (online, receiver up), lost (online, receiver
    // lost) or off (offline); how c (as it changed), s (as it stands: retained, or told again), or the word
    // forget (an empty retained message). news: for each event but a forget, 1 where the user hears of it.
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("news");
    QTest::newRow("how a desk was before: no news, kept or told again")
        << QStringLiteral("a lost s, b off s") << QStringLiteral("0 0");
    QTest::newRow("a change of a desk not known yet is news")
        << QStringLiteral("a lost c") << QStringLiteral("1");
    QTest::newRow("told again every minute: news once")
        << QStringLiteral("a up s, a lost c, a lost s, a lost s, a lost s") << QStringLiteral("0 1 0 0 0");
    QTest::newRow("a change missed while away, told again: news")
        << QStringLiteral("a up s, a lost s, a up s") << QStringLiteral("0 1 1");
    QTest::newRow("a change that repeats what is known: none")
        << QStringLiteral("a up s, a up c, a off c, a off c, a up c") << QStringLiteral("0 0 1 0 1");
    QTest::newRow("each desk its own")
        << QStringLiteral("a up s, b lost s, a lost s, b lost c") << QStringLiteral("0 0 1 0");
    QTest::newRow("a cleared desk is not known any more")
        << QStringLiteral("a up s, a forget, a lost s") << QStringLiteral("0 0");
}

void TestDeskStates::news()
{
    QFETCH(QString, events);
    QFETCH(QString, news);
    DeskStates states;
    QStringList heard;
    for (const QString& event : events.split(QStringLiteral(", "))) {
        const QStringList parts = event.split(u' ');
        if (parts.at(1) == u"forget") {
            states.forget(parts.at(0));
            QVERIFY(!states.state(parts.at(0)));
            continue;
        }
        const DeskState state{parts.at(1) != u"off", parts.at(1) != u"lost"};
        const bool isNews = states.heard(parts.at(0), state,
                                         parts.at(2) == u"c" ? DeskStates::Heard::AsItChanged
                                                             : DeskStates::Heard::AsItStands);
        heard << (isNews ? QStringLiteral("1") : QStringLiteral("0"));
        QCOMPARE(states.state(parts.at(0)), std::optional<DeskState>(state));
    }
    QCOMPARE(heard.join(u' '), news);
}

void TestDeskStates::bounded()
{
    DeskStates states;
    const DeskState lost{true, false};
    for (qsizetype n = 0; n < DeskStates::kMax; ++n)
        states.heard(QStringLiteral("desk%1").arg(n), lost, DeskStates::Heard::AsItStands);
    // desk0 is heard of again: desk1 is now the one heard of longest ago, and goes first.
    QVERIFY(!states.heard(QStringLiteral("desk0"), lost, DeskStates::Heard::AsItStands));
    states.heard(QStringLiteral("made-up"), lost, DeskStates::Heard::AsItStands);
    QCOMPARE(states.size(), DeskStates::kMax);
    QVERIFY(states.state(QStringLiteral("desk0")));
    QVERIFY(!states.state(QStringLiteral("desk1")));
    QVERIFY(states.state(QStringLiteral("made-up")));
    // Forgotten: how it stands is no news again.
    QVERIFY(!states.heard(QStringLiteral("desk1"), DeskState{true, true}, DeskStates::Heard::AsItStands));
}

void TestDeskStates::repeat()
{
    constexpr auto period = 50ms;
    StateRepeat repeat(period);
    QSignalSpy due(&repeat, &StateRepeat::due);
    repeat.connected();
    QCOMPARE(due.count(), 1); // at the connection itself
    QVERIFY(due.wait(30000));
    QVERIFY(due.wait(30000));
    QVERIFY(due.count() >= 3); // and every period while it stands

    repeat.lost();
    due.clear();
    // A timer started now, of four periods, fires after the repeat would have come at least three times.
    QTimer outlast;
    outlast.setSingleShot(true);
    QSignalSpy over(&outlast, &QTimer::timeout);
    outlast.start(4 * period);
    QVERIFY(over.wait(30000));
    QCOMPARE(due.count(), 0);

    repeat.connected();
    QCOMPARE(due.count(), 1);
    QVERIFY(due.wait(30000));
}

QTEST_GUILESS_MAIN(TestDeskStates)
#include "tst_deskstates.moc"
