#include "blockcollector.h"

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace telvora {

namespace {

// What a Japanese Windows system calls Shift_JIS (0x8740 is ①).
constexpr char kEncoding[] = "Shift_JIS";
// What the decoder puts in place of bytes it cannot decode.
constexpr char16_t kDecoderSubstitute = 0x1A;

qsizetype findMarker(QByteArrayView data, qsizetype from)
{
    const QByteArrayView marker = BlockCollector::kMarker;
    const qsizetype last = data.size() - marker.size(); // last offset at which a marker fits
    const char* begin = data.data();
    for (qsizetype i = from; i <= last; ++i) {
        const void* hit = std::memchr(begin + i, marker.front(), static_cast<size_t>(last - i + 1));
        if (!hit)
            return -1;
        i = static_cast<const char*>(hit) - begin;
        if (qstrnicmp(begin + i + 1, marker.size() - 1, marker.data() + 1, marker.size() - 1) == 0)
            return i;
    }
    return -1;
}

std::unique_ptr<QStringDecoder> newDecoder()
{
    return std::make_unique<QStringDecoder>(kEncoding);
}

// Makes a decoder as good as new. Opening a converter costs far more than decoding a block, so a decoder is
// reset rather than replaced; but resetState() leaves hasError() set (Qt 6.4), so one that has seen an error
// is replaced.
//
// Replaced, never moved: Qt 6.4's ICU decoder counts undecodable bytes through a pointer to where it was
// built, and after a move it points into the stack of the decoding call instead. A moved decoder then never
// reports an error, and each undecodable byte is counted into memory that is not its own. So the decoders
// live on the heap, each where it was built, for as long as it is used.
void renew(std::unique_ptr<QStringDecoder>& decoder)
{
    if (decoder->hasError())
        decoder = newDecoder();
    else
        decoder->resetState();
}

// The decoder's table swaps three control codes (0x1A reads as U+001C, 0x1C as U+007F, 0x7F as U+001A), as
// IBM's code pages do; Windows keeps them as they are. Each is given to the decoder as the byte that it reads
// as the intended character. None of them is ever part of a two-byte character, so nothing else changes.
QByteArrayView unswapControls(QByteArrayView bytes, QByteArray& scratch)
{
    const auto swapped = [](char c) { return c == '\x1a' || c == '\x1c' || c == '\x7f'; };
    if (std::none_of(bytes.begin(), bytes.end(), swapped))
        return bytes;
    scratch = bytes.toByteArray();
    for (char& c : scratch) {
        if (c == '\x1a')
            c = '\x7f';
        else if (c == '\x1c')
            c = '\x1a';
        else if (c == '\x7f')
            c = '\x1c';
    }
    return scratch;
}

// Shift_JIS in a table taken from the decoder: a lookup a character, where the decoder costs far more for the
// few bytes that a read brings. Only what the decoder reads as one character, with no error, is in it; bytes
// it does not hold (an undecodable byte, a character cut off at the end) are left to the decoder.
class CharacterTable {
public:
    CharacterTable()
    {
        m_single.fill(kNone);
        m_pair.assign(size_t(kLeads) * kTrails, kNone);
        std::unique_ptr<QStringDecoder> decoder = newDecoder();
        QByteArray scratch;
        // A line end after the bytes makes the decoder give up a lead byte that waits for its partner.
        const auto one = [&](QByteArrayView bytes) -> char16_t {
            char16_t out[8];
            auto* end = reinterpret_cast<char16_t*>(
                decoder->appendToBuffer(reinterpret_cast<QChar*>(out), unswapControls(bytes, scratch)));
            end = reinterpret_cast<char16_t*>(
                decoder->appendToBuffer(reinterpret_cast<QChar*>(end), QByteArrayView("\n", 1)));
            const bool character = end - out == 2 && out[1] == u'\n' && !QChar::isSurrogate(out[0]) &&
                                   !(out[0] == kDecoderSubstitute && decoder->hasError());
            if (decoder->hasError())
                decoder = newDecoder();
            return character ? out[0] : kNone;
        };
        for (int b = 0; b < 256; ++b) {
            const char byte = char(b);
            m_single[size_t(b)] = one(QByteArrayView(&byte, 1));
        }
        for (int lead = 0; lead < 256; ++lead) {
            if (leadIndex(uchar(lead)) < 0 || m_single[size_t(lead)] != kNone)
                continue;
            for (int trail = kFirstTrail; trail < kFirstTrail + kTrails; ++trail) {
                const char pair[2] = {char(lead), char(trail)};
                m_pair[size_t(leadIndex(uchar(lead)) * kTrails + trail - kFirstTrail)] =
                    one(QByteArrayView(pair, 2));
            }
        }
    }

    // The text of the bytes, or nothing if the table does not hold all of them. With `cutLead`, a lead byte
    // at the very end, whose partner has not come yet, is left out of the text and said so, as a decoder
    // that streams holds it back.
    std::optional<QString> decode(QByteArrayView bytes, bool* cutLead = nullptr) const
    {
        QString text(bytes.size(), Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(text.data());
        const qsizetype n = bytes.size();
        if (cutLead)
            *cutLead = false;
        for (qsizetype i = 0; i < n; ++i) {
            const auto byte = uchar(bytes[i]);
            char16_t c = m_single[byte];
            if (c == kNone) {
                const int lead = leadIndex(byte);
                if (lead >= 0 && i + 1 == n && cutLead) {
                    *cutLead = true;
                    break;
                }
                if (lead < 0 || i + 1 == n)
                    return std::nullopt;
                const int trail = uchar(bytes[++i]) - kFirstTrail;
                if (trail < 0 || trail >= kTrails)
                    return std::nullopt;
                c = m_pair[size_t(lead * kTrails + trail)];
                if (c == kNone)
                    return std::nullopt;
            }
            *out++ = c;
        }
        text.truncate(out - reinterpret_cast<const char16_t*>(text.constData()));
        return text;
    }

private:
    static constexpr char16_t kNone = 0xffff; // a noncharacter: no byte decodes to it
    static constexpr int kFirstTrail = 0x40;
    static constexpr int kTrails = 0xfd - kFirstTrail;
    static constexpr int kLeads = (0xa0 - 0x81) + (0xfd - 0xe0);

    static int leadIndex(uchar byte)
    {
        if (byte >= 0x81 && byte < 0xa0)
            return byte - 0x81;
        if (byte >= 0xe0 && byte < 0xfd)
            return (0xa0 - 0x81) + byte - 0xe0;
        return -1;
    }

    std::array<char16_t, 256> m_single;
    std::vector<char16_t> m_pair; // by lead byte, then trail byte
};

// Built once, the first time it is needed, and never changed: every collector reads the same table.
const CharacterTable& characterTable()
{
    static const CharacterTable table;
    return table;
}

// Feeds bytes to the decoder and appends what it gives. It gives U+001A for bytes it cannot decode, and also
// for a SUB control byte: each SUB byte goes in on its own, so that the one is told from the other, and the
// former become U+FFFD.
void decodeInto(QStringDecoder& decoder, QByteArrayView bytes, QString& out)
{
    QByteArray scratch;
    const auto feed = [&](QByteArrayView piece, bool sub) {
        const qsizetype from = out.size();
        out.resize(from + decoder.requiredSpace(piece.size()));
        const QChar* end = decoder.appendToBuffer(out.data() + from, unswapControls(piece, scratch));
        out.truncate(end - out.constData());
        const qsizetype last = sub ? out.size() - 1 : out.size(); // the SUB byte's own character comes last
        for (qsizetype i = from; i < last; ++i) {
            if (out[i] == QChar(kDecoderSubstitute))
                out[i] = QChar::ReplacementCharacter;
        }
    };
    qsizetype run = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\x1a')
            continue;
        feed(bytes.sliced(run, i - run), false);
        feed(bytes.sliced(i, 1), true);
        run = i + 1;
    }
    feed(bytes.sliced(run), false);
}

QString decodeStream(QStringDecoder& decoder, QByteArrayView bytes)
{
    QString text;
    decodeInto(decoder, bytes, text);
    return text;
}

// Decodes bytes as a whole with a decoder as good as new, and leaves it so.
QString decodeWhole(std::unique_ptr<QStringDecoder>& decoder, QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
    if (std::optional<QString> text = characterTable().decode(bytes))
        return *std::move(text);
    // A stateful decoder holds back a lead byte at the end, waiting for its partner; a line end after the
    // bytes makes it give the lead byte up as undecodable, and is dropped again.
    QString text;
    decodeInto(*decoder, bytes, text);
    decodeInto(*decoder, QByteArrayView("\n", 1), text);
    text.chop(1);
    renew(decoder);
    return text;
}

} // namespace

BlockCollector::BlockCollector() : m_pendingDecoder(newDecoder()), m_blockDecoder(newDecoder())
{
    characterTable(); // built at start-up rather than when the first call comes in
}

QString BlockCollector::decode(QByteArrayView bytes)
{
    std::unique_ptr<QStringDecoder> decoder = newDecoder();
    return decodeWhole(decoder, bytes);
}

CallerBlock BlockCollector::makeBlock(QByteArrayView block)
{
    // block ends with the marker, which holds no ':' and is pure ASCII: it is kept apart from the decoding
    // so that no byte before it can merge with it.
    const qsizetype markerAt = block.size() - kMarker.size();
    const QString marker = QString::fromLatin1(block.sliced(markerAt));
    const QByteArrayView body = block.first(markerAt);

    CallerBlock result;
    result.raw = block.toByteArray();
    result.text = decodeWhole(m_blockDecoder, body) + marker;

    const qsizetype first = body.indexOf(':');
    if (first < 0)
        return result; // no number field: the block still gets its (empty) number line
    const qsizetype second = body.indexOf(':', first + 1);
    if (second >= 0)
        result.number = decodeWhole(m_blockDecoder, body.sliced(first + 1, second - first - 1));
    else // the field runs to the block's end
        result.number = decodeWhole(m_blockDecoder, body.sliced(first + 1)) + marker;
    return result;
}

BlockCollector::Update BlockCollector::feed(QByteArrayView bytes)
{
    Update update;
    if (bytes.isEmpty())
        return update;
    m_pending.append(bytes);

    qsizetype blockStart = 0;
    for (qsizetype at = findMarker(m_pending, m_scanFrom); at >= 0; at = findMarker(m_pending, m_scanFrom)) {
        const qsizetype end = at + kMarker.size();
        update.blocks.append(makeBlock(QByteArrayView(m_pending).sliced(blockStart, end - blockStart)));
        blockStart = end;
        m_scanFrom = end;
    }

    if (blockStart > 0) {
        // What is left lies after the last marker, so within this feed: restarting costs no more than it.
        m_pending.remove(0, blockStart);
        renewPendingDecoder();
        update.pendingText = decodePending(m_pending);
        update.pendingReplaced = true;
    } else {
        update.pendingText = decodePending(bytes);
    }
    // A marker that starts this far back would have been complete and found.
    m_scanFrom = qMax<qsizetype>(0, m_pending.size() - (kMarker.size() - 1));
    return update;
}

QString BlockCollector::decodePending(QByteArrayView bytes)
{
    // While the decoder is as good as new, the table decodes in its place, and holds back a lead byte that
    // ends a read until its partner comes, as the decoder would. Anything the table does not hold goes to the
    // decoder, with the byte held back, and the decoder goes on until the next block starts it anew.
    QByteArray joined; // the held byte and the new ones
    if (m_pendingDecoderClean) {
        if (m_heldLead >= 0) {
            joined.reserve(bytes.size() + 1);
            joined.append(char(m_heldLead)).append(bytes);
            bytes = joined;
            m_heldLead = -1;
        }
        bool cutLead = false;
        if (std::optional<QString> text = characterTable().decode(bytes, &cutLead)) {
            if (cutLead)
                m_heldLead = uchar(bytes.back());
            return *std::move(text);
        }
        m_pendingDecoderClean = false;
    }
    return decodeStream(*m_pendingDecoder, bytes);
}

void BlockCollector::clear()
{
    m_pending.clear();
    m_scanFrom = 0;
    renewPendingDecoder();
}

void BlockCollector::renewPendingDecoder()
{
    m_heldLead = -1;
    if (m_pendingDecoderClean)
        return; // only the table was used since it was last renewed
    renew(m_pendingDecoder);
    m_pendingDecoderClean = true;
}

} // namespace telvora
