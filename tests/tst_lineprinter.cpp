// The printer of --print-calls: its writer runs on a thread of its own, so a reader that stops reading
// holds up nothing; what waits for it is bounded, and what does not fit is left out and counted.

#include "lineprinter.h"

#include <QTest>

#include <condition_variable>
#include <memory>
#include <mutex>

using telvora::LinePrinter;
using Flow = LinePrinter::Flow;

namespace {

// The other end of a pipe: takes what is written while it reads, and holds the writer up while it does
// not, as a full pipe does. Shared with the printer's thread, which may outlive a failing test.
struct Reader {
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = true;
    bool gone = false;
    int writesHeld = 0; // writes under way while not reading
    QByteArray got;

    LinePrinter::Write writer(const std::shared_ptr<Reader>& self)
    {
        return [self](const QByteArray& text) {
            std::unique_lock lock(self->mutex);
            if (!self->reading) {
                ++self->writesHeld;
                self->changed.notify_all();
                self->changed.wait(lock, [&] { return self->reading || self->gone; });
            }
            if (self->gone)
                return false;
            self->got += text;
            self->changed.notify_all();
            return true;
        };
    }
    void setReading(bool on)
    {
        const std::lock_guard lock(mutex);
        reading = on;
        changed.notify_all();
    }
    void goAway()
    {
        const std::lock_guard lock(mutex);
        gone = true;
        changed.notify_all();
    }
    // Waits, with a generous limit, until the condition on what the reader holds is true.
    template <typename Condition> bool waitFor(Condition condition)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return condition(*this); });
    }
};

QByteArray line(int i)
{
    return QByteArray::number(i).rightJustified(9, '0') + '\n'; // ten bytes
}

} // namespace

class TestLinePrinter : public QObject {
    Q_OBJECT

private slots:
    void printsInOrder();
    void readerThatStopsReading();
    void textLongerThanTheBound();
    void readerThatGoesAway();
};

void TestLinePrinter::printsInOrder()
{
    const auto reader = std::make_shared<Reader>();
    LinePrinter printer(reader->writer(reader), 100);
    QByteArray all;
    for (int i = 0; i < 1000; ++i) {
        // Each wait for the reader keeps what waits under the bound: nothing is left out.
        QVERIFY(reader->waitFor([&](const Reader& r) { return r.got == all; }));
        all += line(i);
        QCOMPARE(printer.print(line(i)), Flow::Flowing);
    }
    QVERIFY(reader->waitFor([&](const Reader& r) { return r.got == all; }));
    QCOMPARE(printer.leftOutLastTime(), 0);
}

void TestLinePrinter::readerThatStopsReading()
{
    const auto reader = std::make_shared<Reader>();
    LinePrinter printer(reader->writer(reader), 100);
    reader->setReading(false);
    // The first line goes to the writer, which the reader holds up; print() never waits for it.
    QCOMPARE(printer.print(line(0)), Flow::Flowing);
    QVERIFY(reader->waitFor([](const Reader& r) { return r.writesHeld == 1; }));
    // Ten lines wait, to the bound; the eleventh and all after it are left out.
    for (int i = 1; i <= 10; ++i)
        QCOMPARE(printer.print(line(i)), Flow::Flowing);
    QCOMPARE(printer.print(line(11)), Flow::LeavingOut);
    for (int i = 12; i < 5000; ++i)
        QCOMPARE(printer.print(line(i) + line(i)), Flow::LeavingOut); // two lines a text
    QCOMPARE(printer.leftOutLastTime(), 0); // the spell has not ended

    // The reader reads again: what waited comes whole, and the text after it flows again once the writer
    // has taken it, with the spell's count of lines.
    reader->setReading(true);
    QByteArray expected;
    for (int i = 0; i <= 10; ++i)
        expected += line(i);
    QVERIFY(reader->waitFor([&](const Reader& r) { return r.got == expected; }));
    QCOMPARE(printer.print(line(6000)), Flow::Flowing);
    QCOMPARE(printer.leftOutLastTime(), 1 + 2 * (5000 - 12));
    QVERIFY(reader->waitFor([&](const Reader& r) { return r.got == expected + line(6000); }));
    QCOMPARE(reader->writesHeld, 1);
}

void TestLinePrinter::textLongerThanTheBound()
{
    // Nothing waits: a text over the bound is still taken, or it would never be printed.
    const auto reader = std::make_shared<Reader>();
    LinePrinter printer(reader->writer(reader), 100);
    const QByteArray longLine = QByteArray(500, 'x') + '\n';
    QCOMPARE(printer.print(longLine), Flow::Flowing);
    QVERIFY(reader->waitFor([&](const Reader& r) { return r.got == longLine; }));
}

void TestLinePrinter::readerThatGoesAway()
{
    const auto reader = std::make_shared<Reader>();
    {
        LinePrinter printer(reader->writer(reader), 100);
        reader->setReading(false);
        QCOMPARE(printer.print(line(0)), Flow::Flowing);
        QVERIFY(reader->waitFor([](const Reader& r) { return r.writesHeld == 1; }));
        QCOMPARE(printer.print(line(1)), Flow::Flowing);
        reader->goAway(); // the write under way fails
        QTRY_COMPARE_WITH_TIMEOUT(printer.flow(), Flow::Ended, 60000);
        QCOMPARE(printer.print(line(2)), Flow::Ended);
    }
    QCOMPARE(reader->got, QByteArray()); // nothing after the failed write, not even what waited
}

QTEST_APPLESS_MAIN(TestLinePrinter)
#include "tst_lineprinter.moc"
