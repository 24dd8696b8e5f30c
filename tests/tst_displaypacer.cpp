#include "displaypacer.h"

#include <QTest>

using telvora::DisplayPacer;

namespace {

// Text arrives at each of `arrivals` (ms, ascending); what the display does with it, as a text area does:
// shows it at once when the pacer says so, or waits for the pacer's delay, taking along whatever arrives
// meanwhile. Returns the times the display caught up.
QList<qint64> showTimes(DisplayPacer pacer, const QList<qint64>& arrivals)
{
    QList<qint64> shows;
    qint64 due = -1; // a catch-up that is waiting
    for (const qint64 t : arrivals) {
        if (due >= 0 && due <= t) {
            pacer.shownAt(due, true);
            shows << due;
            due = -1;
        }
        if (due >= 0)
            continue; // goes with the waiting one
        const qint64 delay = pacer.delayAt(t);
        if (delay == 0) {
            pacer.shownAt(t, false);
            shows << t;
        } else {
            due = t + delay;
        }
    }
    if (due >= 0)
        shows << due;
    return shows;
}

QList<qint64> every(qint64 from, qint64 step, int count)
{
    QList<qint64> times;
    for (int i = 0; i < count; ++i)
        times << from + step * i;
    return times;
}

} // namespace

class TestDisplayPacer : public QObject {
    Q_OBJECT

private slots:
    void pacing_data();
    void pacing();
    void clockSetBack();
};

void TestDisplayPacer::pacing_data()
{
    QTest::addColumn<qint64>("interval");
    QTest::addColumn<int>("burst");
    QTest::addColumn<QList<qint64>>("arrivals");
    QTest::addColumn<QList<qint64>>("shows");

    QTest::newRow("a lone call") << qint64(1000) << 3 << QList<qint64>{5000} << QList<qint64>{5000};
    QTest::newRow("calls seconds apart")
        << qint64(1000) << 3 << QList<qint64>{0, 1000, 2500, 9000} << QList<qint64>{0, 1000, 2500, 9000};
    QTest::newRow("a quick run of three")
        << qint64(1000) << 3 << QList<qint64>{0, 120, 300} << QList<qint64>{0, 120, 300};
    // The fourth finds the bucket empty; by 1000 one update has come back.
    QTest::newRow("a fourth waits") << qint64(1000) << 3 << QList<qint64>{0, 120, 300, 400, 700}
                                    << QList<qint64>{0, 120, 300, 1000};
    // 60 a second for three seconds: three at once, then once a second.
    QTest::newRow("a stream") << qint64(1000) << 3 << every(0, 16, 188)
                              << QList<qint64>{0, 16, 32, 1000, 2000, 3000};
    // One that lasts: after three catch-ups it waited for, once every two seconds.
    QTest::newRow("a lasting stream") << qint64(1000) << 3 << every(0, 16, 625)
                                      << QList<qint64>{0, 16, 32, 1000, 2000, 3000, 5000, 7000, 9000, 11000};
    // A call a second or more after the stream's last catch-up is a call again: shown at once.
    QTest::newRow("a call after a lasting stream")
        << qint64(1000) << 3 << every(0, 16, 375) + QList<qint64>{8500, 8600}
        << QList<qint64>{0, 16, 32, 1000, 2000, 3000, 5000, 7000, 8500, 8600};
    // Text soon after it still belongs to the stream.
    QTest::newRow("text just after a lasting stream")
        << qint64(1000) << 3 << every(0, 16, 375) + QList<qint64>{7500}
        << QList<qint64>{0, 16, 32, 1000, 2000, 3000, 5000, 7000, 9000};
    // A quiet spell fills the bucket again, but no fuller than it holds.
    QTest::newRow("quiet spell") << qint64(1000) << 3
                                 << QList<qint64>{0, 10, 20, 30, 10000, 10010, 10020, 10030, 10040}
                                 << QList<qint64>{0, 10, 20, 1000, 10000, 10010, 10020, 11000};
    // Half an interval gives back half an update: the next waits for the other half.
    QTest::newRow("partly refilled") << qint64(1000) << 1 << QList<qint64>{0, 500, 1200, 1700}
                                     << QList<qint64>{0, 1000, 2000};
    QTest::newRow("no pacing") << qint64(0) << 1 << every(0, 1, 5) << every(0, 1, 5);
}

void TestDisplayPacer::pacing()
{
    QFETCH(qint64, interval);
    QFETCH(int, burst);
    QFETCH(QList<qint64>, arrivals);
    QFETCH(QList<qint64>, shows);
    QCOMPARE(showTimes(DisplayPacer(interval, burst), arrivals), shows);
}

// A steady clock should not go back, but if a time before the last update comes, nothing waits longer than
// an interval.
void TestDisplayPacer::clockSetBack()
{
    DisplayPacer pacer(1000, 1);
    pacer.shownAt(50000, false);
    QCOMPARE(pacer.delayAt(50000), qint64(1000));
    QCOMPARE(pacer.delayAt(0), qint64(1000));
    QCOMPARE(pacer.delayAt(51000), qint64(0));
}

QTEST_APPLESS_MAIN(TestDisplayPacer)
#include "tst_displaypacer.moc"
