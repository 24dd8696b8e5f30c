// libFuzzer target for the block collector and its decoder. The first byte of an input chooses how the rest,
// the stream, is cut into reads, and how small the receive buffer is; the stream is fed whole, one byte at a
// time and in those pieces. Whatever the bytes:
// - nothing crashes, and neither sanitizer (address, undefined behaviour) finds anything;
// - the decoder gives what the plain reference decoder gives, and the same in any pieces;
// - the entries handed out, byte for byte, followed by what is still pending, are the stream, and nothing
//   more than the cap is ever pending;
// - each block ends at the first end marker (any case) after the one before and each overflow entry where
//   the buffer was full, as a plain walk through the stream finds them; the text and number of each are
//   what decoding its bytes as a whole gives;
// - no number ever comes from a block that was cut: after an overflow entry, everything up to the next
//   marker is that block's (overflow entries, then its tail), with no number, and a call is never longer
//   than the buffer;
// - every way of cutting the stream gives the same entries and pending bytes, and the same pending text as
//   the window builds it from each read's.
// Nothing is kept from one input to the next: each run builds its own collectors and decoders.

#include "blockcollector.h"
#include "plaindecoder.h"

#include <QList>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using telvora::BlockCollector;
using telvora::CallerBlock;
using telvora::EntryKind;
using telvora::ShiftJisDecoder;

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

Result feedPieces(QByteArrayView stream, const QList<qsizetype>& pieces, qsizetype cap)
{
    Result result;
    BlockCollector collector(cap);
    qsizetype at = 0;
    for (qsizetype n : pieces) {
        const BlockCollector::Update update = collector.feed(stream.sliced(at, n));
        result.blocks += update.blocks;
        if (update.pendingReplaced)
            result.pendingText = update.pendingText;
        else
            result.pendingText += update.pendingText;
        require(collector.pending().size() <= cap, "more than the cap is pending");
        require(collector.feed(QByteArrayView()).blocks.isEmpty(), "an empty read completed a block");
        at += n;
    }
    result.pending = collector.pending().toByteArray();
    return result;
}

struct Piece {
    qsizetype end;
    EntryKind kind;
};

// Where entries end, by walking through the stream as it arrives, one byte at a time.
QList<Piece> plainFrame(QByteArrayView stream, qsizetype cap)
{
    const QByteArrayView marker = BlockCollector::kMarker;
    QList<Piece> pieces;
    qsizetype start = 0;
    // Whether the pending block has been cut.
    bool cut = false;
    for (qsizetype n = 1; n <= stream.size(); ++n) { // n bytes have arrived
        if (n - start > cap) {
            // Whole characters go, up to the last marker-length bytes; a lead byte just before those waits.
            const QByteArrayView head = stream.sliced(start, n - marker.size() - start);
            qsizetype length = 0;
            while (length < head.size() && !(length + 1 == head.size() && plainIsLead(uchar(head[length]))))
                length += plainCharacterAt(head, length).length;
            start += length;
            pieces.append({start, EntryKind::Overflow});
            cut = true;
        }
        if (n - start >= marker.size() &&
            qstrnicmp(stream.data() + n - marker.size(), marker.size(), marker.data(), marker.size()) == 0) {
            pieces.append({n, cut ? EntryKind::OverflowTail : EntryKind::Call});
            start = n;
            cut = false;
        }
    }
    return pieces;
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
    block.text = ShiftJisDecoder::decodeAll(body) + marker;
    const qsizetype first = body.indexOf(':');
    if (first >= 0) {
        const qsizetype second = body.indexOf(':', first + 1);
        block.number = second >= 0 ? ShiftJisDecoder::decodeAll(body.sliced(first + 1, second - first - 1))
                                   : ShiftJisDecoder::decodeAll(body.sliced(first + 1)) + marker;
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
    // Small buffers, so that overlong blocks are common, and now and then the program's own.
    const qsizetype cap = seed >> 3 == 31 ? BlockCollector::kDefaultCap : 16 + 8 * qsizetype(seed >> 3);

    // Pieces of 1 to 2^k bytes as the seed says.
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

    const QString decoded = ShiftJisDecoder::decodeAll(stream);
    require(decoded == plainDecode(stream), "decoding differs from the plain decoder's");
    {
        ShiftJisDecoder decoder;
        QString text;
        qsizetype at = 0;
        for (qsizetype n : pieces) {
            decoder.decode(stream.sliced(at, n), text);
            at += n;
        }
        decoder.finish(text);
        require(text == decoded, "decoding in pieces differs from decoding the whole");
    }

    const Result whole =
        feedPieces(stream, stream.isEmpty() ? QList<qsizetype>{} : QList<qsizetype>{stream.size()}, cap);

    QByteArray joined;
    for (const CallerBlock& block : whole.blocks)
        joined += block.raw;
    joined += whole.pending;
    require(joined == stream, "the entries and what is pending are not the stream");
    const QString shownPending = plainDecode(whole.pending);
    require(shownPending == whole.pendingText ||
                shownPending == whole.pendingText + QChar::ReplacementCharacter,
            "the pending text is not the pending bytes decoded");

    const QList<Piece> ends = plainFrame(stream, cap);
    require(ends.size() == whole.blocks.size(), "not as many entries as end markers and cuts");
    qsizetype start = 0;
    for (qsizetype i = 0; i < ends.size(); ++i) {
        const CallerBlock& got = whole.blocks[i];
        const QByteArrayView raw = stream.sliced(start, ends[i].end - start);
        require(got.raw == raw, "an entry does not end at the next marker or cut");
        require(got.kind == ends[i].kind, "an entry is not what it should be: a call, a cut or a cut's tail");
        // Whatever the walk says: a number only ever comes from a block that was never cut.
        const bool afterCut = i > 0 && whole.blocks[i - 1].kind == EntryKind::Overflow;
        require(got.kind == EntryKind::Overflow || (got.kind == EntryKind::OverflowTail) == afterCut,
                "a marker after a cut ends a call, or one after a whole block ends a tail");
        require(got.isCall() ? raw.size() <= cap : got.number.isEmpty(),
                "a number came from a block that was cut");
        if (got.kind == EntryKind::Overflow) {
            require(got.text == plainDecode(raw), "a cut's text is not its bytes decoded");
        } else if (got.kind == EntryKind::OverflowTail) {
            require(got.text == expectedBlock(raw).text, "a cut block's tail is not its bytes decoded");
        } else {
            const CallerBlock expected = expectedBlock(raw);
            require(got.text == expected.text, "a block's text is not its bytes decoded");
            require(got.number == expected.number, "a block's number is not its field 1");
        }
        start = ends[i].end;
    }

    // The same stream one byte at a time, and in the seed's pieces.
    const Result single = feedPieces(stream, QList<qsizetype>(stream.size(), 1), cap);
    require(single.blocks == whole.blocks, "one byte at a time gives other entries");
    require(single.pending == whole.pending, "one byte at a time leaves other bytes pending");
    require(single.pendingText == whole.pendingText, "one byte at a time shows other pending text");

    const Result cut = feedPieces(stream, pieces, cap);
    require(cut.blocks == whole.blocks, "another cutting gives other entries");
    require(cut.pending == whole.pending, "another cutting leaves other bytes pending");
    require(cut.pendingText == whole.pendingText, "another cutting shows other pending text");
    return 0;
}
