// B1: the block collector alone, on realistic blocks cut into pieces of random size.

#include "benchcommon.h"
#include "blockcollector.h"

#include <QCoreApplication>

using namespace bench;

namespace {

struct Run {
    double seconds = 0;
    qsizetype blocks = 0;
};

// Feeds the stream in the given pieces `rounds` times over, to a fresh collector each round.
Run feedAll(const QByteArray& stream, const QList<qsizetype>& pieces, int rounds)
{
    Run run;
    const Clock::time_point start = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        telvora::BlockCollector collector;
        qsizetype at = 0;
        for (qsizetype n : pieces) {
            run.blocks += collector.feed(QByteArrayView(stream).sliced(at, n)).blocks.size();
            at += n;
        }
    }
    run.seconds = secondsSince(start);
    return run;
}

QList<qsizetype> randomPieces(qsizetype total, int largest, quint32 seed)
{
    QRandomGenerator rng(seed);
    QList<qsizetype> pieces;
    for (qsizetype at = 0; at < total;) {
        const qsizetype n = qMin<qsizetype>(rng.bounded(1, largest + 1), total - at);
        pieces << n;
        at += n;
    }
    return pieces;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);

    const QByteArray stream = realisticStream(4 * 1024 * 1024);
    // A serial reader is woken with whatever has arrived: from one byte to a few dozen at line rate, more
    // after a stall. Pieces of 1 to 64 bytes, uniformly.
    const QList<qsizetype> pieces = randomPieces(stream.size(), 64, 42);

    feedAll(stream, pieces, 1); // warm-up
    QList<double> rates;
    qsizetype blocks = 0;
    for (int i = 0; i < 5; ++i) {
        const Run run = feedAll(stream, pieces, 2);
        rates << double(stream.size()) * 2 / run.seconds;
        blocks = run.blocks / 2;
    }
    const double rate = median(rates);
    const double multiple = rate / kLineRate;

    printFigure(
        "B1", QStringLiteral("collector throughput, reads of 1-64 bytes"),
        QStringLiteral("%1 MB/s = %2 x line rate").arg(rate / 1e6, 0, 'f', 1).arg(multiple, 0, 'f', 0),
        QStringLiteral(">= 10000 x"), multiple >= 10000);

    // The worst case for the per-call overhead: one byte a call.
    const QByteArray small = stream.first(256 * 1024);
    const QList<qsizetype> ones(small.size(), 1);
    const Run single = feedAll(small, ones, 4);
    const double singleRate = double(small.size()) * 4 / single.seconds;
    printDetail(QStringLiteral("%1 blocks of %2 bytes on average; one byte a call: %3 MB/s = %4 x line rate")
                    .arg(blocks)
                    .arg(double(stream.size()) / double(blocks), 0, 'f', 1)
                    .arg(singleRate / 1e6, 0, 'f', 1)
                    .arg(singleRate / kLineRate, 0, 'f', 0));
    return 0;
}
