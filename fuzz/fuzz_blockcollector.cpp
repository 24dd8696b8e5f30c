// libFuzzer target for the block collector. The first byte of an input chooses how the rest, the stream, is
// cut into reads; the stream is fed whole, one byte at a time and in those pieces. Whatever the bytes:
// - nothing crashes, and neither sanitizer (address, undefined behaviour) finds anything;
// - the blocks handed out, byte for byte, followed by what is still pending, are the stream;
// - each block ends at the first end marker (any case) after the one before, as a plain search finds them;
//   its text and number are what decoding its bytes as a whole gives;
// - decoding gives what a plain Shift_JIS decoder gives (for bytes without the control codes that are
//   mended on the way in, which the tests cover);
// - every way of cutting the stream gives the same blocks, numbers and pending bytes, and the same pending
//   text as the window builds it from each read's.

#include "blockcollector.h"
#include "plaindecoder.h"

#include <QList>
#include <QtGlobal>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using telvora::BlockCollector;
using telvora::CallerBlock;

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "block collector: %s\n", what);
        std::abort();
    }
}

struct Result {
    QList<CallerBlock> blocks;
    QByteArray pending;
    QString pendingText; // as the window's mirror of the buffer builds it
};

Result feedPieces(QByteArrayView stream, const QList<qsizetype>& pieces)
{
    Result result;
    BlockCollector collector;
    qsizetype at = 0;
    for (qsizetype n : pieces) {
        const BlockCollector::Update update = collector.feed(stream.sliced(at, n));
        result.blocks += update.blocks;
        result.pendingText =
            update.pendingReplaced ? update.pendingText : result.pendingText + update.pendingText;
        require(collector.feed(QByteArrayView()).blocks.isEmpty(), "an empty read completed a block");
        at += n;
    }
    result.pending = collector.pending().toByteArray();
    return result;
}

// Where blocks end, by the plainest search there is.
QList<qsizetype> blockEnds(QByteArrayView stream)
{
    const QByteArrayView marker = BlockCollector::kMarker;
    QList<qsizetype> ends;
    for (qsizetype i = 0; i + marker.size() <= stream.size();) {
        if (qstrnicmp(stream.data() + i, marker.size(), marker.data(), marker.size()) == 0) {
            i += marker.size();
            ends << i;
        } else {
            ++i;
        }
    }
    return ends;
}

// A block as its definition reads: the text is the bytes before the marker decoded as a whole, then the
// marker; the number is field 1 of the text split at ':', up to the block's end (marker and all) when no
// second ':' follows.
CallerBlock expectedBlock(QByteArrayView raw)
{
    const qsizetype markerAt = raw.size() - BlockCollector::kMarker.size();
    const QByteArrayView body = raw.first(markerAt);
    const QString marker = QString::fromLatin1(raw.sliced(markerAt));
    CallerBlock block;
    block.raw = raw.toByteArray();
    block.text = BlockCollector::decode(body) + marker;
    const qsizetype first = body.indexOf(':');
    if (first >= 0) {
        const qsizetype second = body.indexOf(':', first + 1);
        block.number = second >= 0 ? BlockCollector::decode(body.sliced(first + 1, second - first - 1))
                                   : BlockCollector::decode(body.sliced(first + 1)) + marker;
    }
    return block;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned seed = data[0];
    const QByteArrayView stream(reinterpret_cast<const char*>(data) + 1, qsizetype(size) - 1);

    const auto mended = [](char c) { return c == '\x1a' || c == '\x1c' || c == '\x7f'; };
    if (std::none_of(stream.begin(), stream.end(), mended))
        require(BlockCollector::decode(stream) == plainDecode(stream), "decoding differs from the decoder's");

    const Result whole =
        feedPieces(stream, stream.isEmpty() ? QList<qsizetype>{} : QList<qsizetype>{stream.size()});

    QByteArray joined;
    for (const CallerBlock& block : whole.blocks)
        joined += block.raw;
    joined += whole.pending;
    require(joined == stream, "the blocks and what is pending are not the stream");

    const QList<qsizetype> ends = blockEnds(stream);
    require(ends.size() == whole.blocks.size(), "not as many blocks as end markers");
    qsizetype start = 0;
    for (qsizetype i = 0; i < ends.size(); ++i) {
        const QByteArrayView raw = stream.sliced(start, ends[i] - start);
        require(whole.blocks[i].raw == raw, "a block does not end at the first marker after the last one");
        const CallerBlock expected = expectedBlock(raw);
        require(whole.blocks[i].text == expected.text, "a block's text is not its bytes decoded");
        require(whole.blocks[i].number == expected.number, "a block's number is not its field 1");
        start = ends[i];
    }

    // The same stream one byte at a time, and in pieces of 1 to 2^k bytes as the seed says.
    QList<qsizetype> ones(stream.size(), 1);
    const Result single = feedPieces(stream, ones);
    require(single.blocks == whole.blocks, "one byte at a time gives other blocks");
    require(single.pending == whole.pending, "one byte at a time leaves other bytes pending");
    require(single.pendingText == whole.pendingText, "one byte at a time shows other pending text");

    QList<qsizetype> pieces;
    quint32 state = seed * 2654435761u + 1;
    const quint32 largest = 1u << (seed % 8); // 1 to 128 bytes a read
    for (qsizetype at = 0; at < stream.size();) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const qsizetype n = qMin<qsizetype>(1 + qsizetype(state % largest), stream.size() - at);
        pieces << n;
        at += n;
    }
    const Result cut = feedPieces(stream, pieces);
    require(cut.blocks == whole.blocks, "another cutting gives other blocks");
    require(cut.pending == whole.pending, "another cutting leaves other bytes pending");
    require(cut.pendingText == whole.pendingText, "another cutting shows other pending text");
    return 0;
}
