#include "blockcollector.h"

#include <QtGlobal>

#include <cstring>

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

QString fixSubstitutes(QString text, const QStringDecoder& decoder)
{
    if (decoder.hasError())
        text.replace(QChar(kDecoderSubstitute), QChar::ReplacementCharacter);
    return text;
}

} // namespace

BlockCollector::BlockCollector() : m_pendingDecoder(kEncoding) {}

QString BlockCollector::decode(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
    // A stateful decoder holds back a lead byte at the end, waiting for its partner; a line end after the
    // bytes makes it give the lead byte up as undecodable, and is dropped again.
    QStringDecoder decoder(kEncoding);
    QByteArray terminated;
    terminated.reserve(bytes.size() + 1);
    terminated.append(bytes).append('\n');
    QString text = decoder(terminated);
    text.chop(1);
    return fixSubstitutes(std::move(text), decoder);
}

CallerBlock BlockCollector::makeBlock(QByteArrayView block)
{
    // block ends with the marker, which holds no ':' and is pure ASCII: it is kept apart from the decoding
    // so that no byte before it can merge with it.
    const qsizetype markerAt = block.size() - kMarker.size();
    const QString marker = QString::fromLatin1(block.sliced(markerAt));
    const QByteArrayView body = block.first(markerAt);

    CallerBlock result;
    result.text = decode(body) + marker;

    const qsizetype first = body.indexOf(':');
    if (first < 0)
        return result; // no number field: the block still gets its (empty) number line
    const qsizetype second = body.indexOf(':', first + 1);
    if (second >= 0)
        result.number = decode(body.sliced(first + 1, second - first - 1));
    else
        result.number = decode(body.sliced(first + 1)) + marker; // the field runs to the block's end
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
        m_pendingDecoder = QStringDecoder(kEncoding);
        update.pendingText = fixSubstitutes(m_pendingDecoder(m_pending), m_pendingDecoder);
        update.pendingReplaced = true;
    } else {
        update.pendingText = fixSubstitutes(m_pendingDecoder(bytes), m_pendingDecoder);
    }
    // A marker that starts this far back would have been complete and found.
    m_scanFrom = qMax<qsizetype>(0, m_pending.size() - (kMarker.size() - 1));
    return update;
}

void BlockCollector::clear()
{
    m_pending.clear();
    m_scanFrom = 0;
    m_pendingDecoder = QStringDecoder(kEncoding);
}

} // namespace telvora
