#include "blockcollector.h"

#include <QtGlobal>

#include <cstring>

namespace telvora {

namespace {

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

} // namespace

BlockCollector::BlockCollector(qsizetype cap) : m_cap(qMax(cap, 2 * kMarker.size())) {}

EntryKind BlockCollector::advance(Event event)
{
    // The only place the state changes. What it returns is what the event takes off the buffer: a cut, or
    // the pending block ended (by its marker, or taken whole), a tail if it had been cut.
    const State before = m_state;
    switch (event) {
    case Event::Cut:
        m_state = State::Overlong;
        return EntryKind::Overflow;
    case Event::Marker:
    case Event::Taken:
        m_state = State::Block;
        break;
    }
    return before == State::Overlong ? EntryKind::OverflowTail : EntryKind::Call;
}

CallerBlock BlockCollector::makeBlock(QByteArrayView block, EntryKind kind)
{
    // block ends with the marker, which holds no ':' and is pure ASCII: it is kept apart from the decoding
    // so that no byte before it can merge with it.
    const qsizetype markerAt = block.size() - kMarker.size();
    const QString marker = QString::fromLatin1(block.sliced(markerAt));
    const QByteArrayView body = block.first(markerAt);

    CallerBlock result;
    result.raw = block.toByteArray();
    result.text = ShiftJisDecoder::decodeAll(body) + marker;
    result.kind = kind;
    if (kind != EntryKind::Call)
        return result; // the tail of a cut block: whatever it holds is no caller's number

    const qsizetype first = body.indexOf(':');
    if (first < 0)
        return result; // no number field: the block still gets its (empty) number line
    const qsizetype second = body.indexOf(':', first + 1);
    if (second >= 0)
        result.number = ShiftJisDecoder::decodeAll(body.sliced(first + 1, second - first - 1));
    else // the field runs to the block's end
        result.number = ShiftJisDecoder::decodeAll(body.sliced(first + 1)) + marker;
    return result;
}

CallerBlock BlockCollector::cutOverflow(QByteArrayView window)
{
    // window is the pending block as it stood when one byte took it past the cap. Its last marker-length
    // bytes stay, as they could begin a marker; the cut goes back one more byte if it would split a
    // character.
    CallerBlock result;
    result.kind = EntryKind::Overflow;
    ShiftJisDecoder decoder;
    decoder.decode(window.first(window.size() - kMarker.size()), result.text);
    result.raw = window.first(window.size() - kMarker.size() - (decoder.atBoundary() ? 0 : 1)).toByteArray();
    return result;
}

BlockCollector::Update BlockCollector::feed(QByteArrayView bytes)
{
    Update update;
    if (bytes.isEmpty())
        return update;
    m_pending.append(bytes);
    const QByteArrayView pending(m_pending);

    // As if the bytes came one at a time: a marker that completes within the cap ends a block; otherwise the
    // byte that takes the block past the cap cuts its oldest text off.
    qsizetype start = 0; // where the pending block now starts
    qsizetype at = findMarker(pending, m_scanFrom);
    for (;;) {
        if (at >= 0 && at + kMarker.size() - start <= m_cap) {
            const EntryKind kind = advance(Event::Marker);
            update.blocks.append(makeBlock(pending.sliced(start, at + kMarker.size() - start), kind));
            start = at + kMarker.size();
            at = findMarker(pending, start);
        } else if (pending.size() - start > m_cap) {
            advance(Event::Cut);
            update.blocks.append(cutOverflow(pending.sliced(start, m_cap + 1)));
            start += update.blocks.back().raw.size();
        } else {
            break;
        }
    }

    if (start > 0) {
        // What is left lies after the last marker or cut, so within this feed: restarting costs no more.
        m_pending.remove(0, start);
        m_pendingDecoder.reset();
        m_pendingDecoder.decode(m_pending, update.pendingText);
        update.pendingReplaced = true;
    } else {
        m_pendingDecoder.decode(bytes, update.pendingText);
    }
    // A marker that starts this far back would have been complete and found.
    m_scanFrom = qMax<qsizetype>(0, m_pending.size() - (kMarker.size() - 1));
    return update;
}

QString BlockCollector::takePending()
{
    const QString text = ShiftJisDecoder::decodeAll(m_pending);
    m_pending.clear();
    m_scanFrom = 0;
    m_pendingDecoder.reset();
    advance(Event::Taken);
    return text;
}

} // namespace telvora
