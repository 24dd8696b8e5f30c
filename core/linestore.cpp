/*
 * Holds the text in fixed-size chunks, with a deque of piece starts beside it. append() gathers
 * shown characters in runs, put() copies each run to the end, startPiece() notes where a piece
 * begins, and dropFirstPiece() takes text off the front. Inside, offsets are absolute and never go
 * back; the positions callers use are relative to m_begin. At least one piece is held at all
 * times, and append() and pieceAt() rely on it.
 */
#include "linestore.h"

#include "showntext.h"

#include <QChar>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>

namespace telvora {

LineStore::LineStore(qsizetype maximumLines, qsizetype maximumCharacters)
    : m_maximumLines(maximumLines), m_maximumCharacters(maximumCharacters)
{
    // Makes the first, empty piece; without it append() would ask for the start of piece -1.
    clear();
}

void LineStore::clear()
{
    // Positions and pieces go on counting, so that whatever a view kept of the old text names nothing held.
    m_chunks.clear();
    m_begin = m_end;
    // Chunks are counted from here, so the next character opens a new chunk at offset 0, wherever
    // m_end stands.
    m_chunksFrom = m_end;
    // Must come before the pieces are cleared, as it counts them all as gone.
    m_firstPiece += qint64(m_pieces.size());
    m_pieces.clear();
    m_lines = 0;
    m_state = State::LineStart;
    startPiece(m_end, false);
}

void LineStore::startPiece(qint64 at, bool continues)
{
    // A piece at offset 10 is kept as 20 when it starts a line and as 21 when it goes on with one.
    // Starts are added in rising order, which the search in pieceAt() needs.
    m_pieces.push_back((at << 1) | (continues ? 1 : 0));
    if (!continues)
        ++m_lines;
}

qsizetype LineStore::pieceLength(qsizetype piece) const
{
    if (piece + 1 == pieceCount())
        return qsizetype(m_end - startOf(piece));
    // One less for the '\n' between two lines; a cut inside a line stores no character. In
    // "ab\ncd" the pieces start at 0 and 3, so the first has 3 - 0 - 1 = 2 characters.
    return qsizetype(startOf(piece + 1) - startOf(piece)) - (continuesLine(piece + 1) ? 0 : 1);
}

qsizetype LineStore::pieceAt(qsizetype position) const
{
    // The last piece that starts at or before position; a line end belongs to the piece it ends.
    const qint64 key = ((m_begin + position) << 1) | 1;
    // With its lowest bit set, the key is not below a piece starting at the position itself,
    // whichever flag that piece has. For "ab\ncd", position 2 gives key 5, which stops before the
    // second piece's 6: piece 0. Position 3 gives 7 and piece 1.
    const auto after = std::upper_bound(m_pieces.begin(), m_pieces.end(), key);
    return qMax<qsizetype>(0, qsizetype(after - m_pieces.begin()) - 1);
}

qsizetype LineStore::lineStart(qsizetype position) const
{
    qsizetype piece = pieceAt(position);
    while (piece > 0 && continuesLine(piece))
        --piece;
    return pieceStart(piece);
}

qsizetype LineStore::lineEnd(qsizetype position) const
{
    qsizetype piece = pieceAt(position);
    while (piece + 1 < pieceCount() && continuesLine(piece + 1))
        ++piece;
    return pieceStart(piece) + pieceLength(piece);
}

void LineStore::put(const char16_t* text, qsizetype n)
{
    while (n > 0) {
        const qint64 used = m_end - m_chunksFrom;
        const qsizetype into = qsizetype(used % kChunk);
        if (into == 0 && used / kChunk == qint64(m_chunks.size()))
            m_chunks.push_back(std::make_unique<char16_t[]>(size_t(kChunk)));
        const qsizetype take = qMin(n, kChunk - into);
        std::memcpy(m_chunks[size_t(used / kChunk)].get() + into, text, size_t(take) * sizeof(char16_t));
        text += take;
        n -= take;
        m_end += take;
    }
}

void LineStore::read(qint64 from, qsizetype n, char16_t* out) const
{
    while (n > 0) {
        const qint64 offset = from - m_chunksFrom;
        const qsizetype into = qsizetype(offset % kChunk);
        // Never past the end of a chunk: 5 characters from offset 8190 are read as 2 and then 3.
        const qsizetype take = qMin(n, kChunk - into);
        std::memcpy(out, m_chunks[size_t(offset / kChunk)].get() + into, size_t(take) * sizeof(char16_t));
        out += take;
        from += take;
        n -= take;
    }
}

char16_t LineStore::at(qsizetype position) const
{
    // Unlike shown(), this bounds nothing: position must lie in 0 to size() - 1.
    const qint64 offset = m_begin + position - m_chunksFrom;
    return m_chunks[size_t(offset / kChunk)][size_t(offset % kChunk)];
}

QString LineStore::shown(qsizetype from, qsizetype to) const
{
    from = qBound<qsizetype>(0, from, size());
    // Bounded from below by from, so a reversed range gives an empty text.
    to = qBound(from, to, size());
    QString text(to - from, Qt::Uninitialized);
    read(m_begin + from, to - from, reinterpret_cast<char16_t*>(text.data()));
    return text;
}

QString LineStore::copied(qsizetype from, qsizetype to) const
{
    QString text = shown(from, to);
    // Characters are replaced one for one, so offsets in the copy match those in the shown text.
    for (QChar& c : text)
        c = QChar(receivedCharacter(c.unicode()));
    return text;
}

void LineStore::dropFirstPiece(QString* dropped)
{
    // Read before the piece goes, and up to the next piece's start, so that a line end goes with
    // it. The callers make sure that a second piece exists.
    if (dropped)
        *dropped += shown(0, pieceStart(1));
    m_pieces.pop_front();
    ++m_firstPiece;
    m_begin = startOf(0);
    // A chunk is freed only once m_begin has passed all of it, so fewer than kChunk dropped
    // characters stay in memory.
    while (m_begin - m_chunksFrom >= kChunk) {
        m_chunks.pop_front();
        m_chunksFrom += kChunk;
    }
}

LineStore::Change LineStore::append(QStringView received, QString* dropped)
{
    Change change;
    const qsizetype piecesBefore = pieceCount();
    const qint64 lastStart = startOf(piecesBefore - 1);
    const qint64 endBefore = m_end;
    qsizetype used = qsizetype(m_end - lastStart); // in the last piece

    // Shown text goes out in runs, each piece's start recorded as the run reaches it.
    QVarLengthArray<char16_t, 1024> run;
    const auto flush = [&] {
        put(run.constData(), run.size());
        run.clear();
    };
    const auto lineEnd = [&] {
        run.append(u'\n');
        // The run must be stored first: startPiece() takes m_end as the new start, which has to
        // lie just after the '\n'.
        flush();
        startPiece(m_end, false);
        used = 0;
        m_state = State::LineStart;
    };
    for (const QChar ch : received) {
        const char16_t c = ch.unicode();
        // Nothing was stored for the "\r" yet. "a\r" followed by "\nb" gives one line end, "a\r"
        // followed by "b" gives one too, and "\r\r" gives two.
        if (m_state == State::HeldCr) {
            lineEnd();
            if (c == u'\n')
                continue; // "\r\n" is one line end
        }
        if (c == u'\r') {
            m_state = State::HeldCr;
            continue;
        }
        if (c == u'\n') {
            lineEnd();
            continue;
        }
        // A low surrogate stays with the half before it, so a pair across the limit makes a piece
        // of 4097 characters.
        if (used >= maximumPieceLength && !QChar::isLowSurrogate(c)) {
            flush();
            startPiece(m_end, true);
            used = 0;
        }
        run.append(shownCharacter(c, ShownIn::Area));
        ++used;
        m_state = State::InLine;
        if (run.size() == run.capacity())
            flush();
    }
    flush();
    change.characters = qsizetype(m_end - endBefore);
    change.addedPieces = pieceCount() - piecesBefore;
    // Worked out before anything is dropped, while piecesBefore - 1 still names the old last
    // piece. Appending "\n" after "ab" adds a piece but leaves the old one at length 2, so it has
    // not grown, although characters is 1.
    change.lastGrew = change.addedPieces > 0 ? pieceLength(piecesBefore - 1) > qsizetype(endBefore - lastStart)
                                             : m_end > endBefore;

    // The oldest lines leave, whole, while the bounds are passed; then, of a single line too long, its
    // oldest pieces.
    const auto over = [this] {
        return (m_maximumLines > 0 && m_lines > m_maximumLines) || size() > m_maximumCharacters;
    };
    while (over() && m_lines > 1) {
        // More than one line is held, so a piece that starts a line is sure to follow and end this
        // loop.
        do {
            dropFirstPiece(dropped);
            ++change.droppedPieces;
        } while (continuesLine(0));
        --m_lines;
    }
    // m_lines stays as it is, since the rest of the line is still held. The last piece never
    // leaves: with a bound of 100, a single line of 300 characters is kept whole.
    while (size() > m_maximumCharacters && pieceCount() > 1) {
        dropFirstPiece(dropped);
        ++change.droppedPieces;
        m_pieces.front() &= ~qint64(1); // the line now starts here
    }
    return change;
}

} // namespace telvora
