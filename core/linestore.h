#pragma once

#include <QString>
#include <QStringView>

#include <deque>
#include <memory>

namespace telvora {

// The lines of a log area as received, each whole however long. Each line ends at "\r\n", a lone "\r" or
// "\n"; a "\r" at the end of an append waits for the next to show whether "\n" follows. The text is kept as
// shown (control characters through shownCharacter()) in chunks of one buffer, each line end a '\n' in it, so
// that a position is an offset in the text copying gives; beside it one offset a piece of a line. A line is
// kept in pieces of at most maximumPieceLength characters, the unit a view lays out, so that no layout grows with
// the line; the pieces are the view's business: lines, their text and copies of it are whole.
//
// Appending costs what is appended. Once more than maximumLines lines (the empty line after a line end
// counts; 0 for no bound) or maximumCharacters characters (line ends included) are held, the oldest lines leave, a line in
// constant time; a single line longer than the characters allowed loses its oldest pieces.
class LineStore {
public:
    static constexpr qsizetype maximumPieceLength = 4096;

    // What an append did, for a view that keeps something for each piece: the pieces added are counted
    // as if they came before the oldest left, so some of them may have left too.
    struct Change {
        qsizetype droppedPieces = 0; // left at the start
        qsizetype addedPieces = 0;   // new at the end
        bool lastGrew = false;       // the piece that was last before the append has more text now
        qsizetype characters = 0;    // appended, as held
    };

    LineStore(qsizetype maximumLines, qsizetype maximumCharacters);

    // With dropped, the text that left (as shown) is put there too, for those who must tell of it.
    Change append(QStringView received, QString* dropped = nullptr);
    void clear();
    // New bounds apply from the next append.
    void setMaximumLines(qsizetype lines) { m_maximumLines = lines; }
    void setMaximumCharacters(qsizetype characters) { m_maximumCharacters = characters; }
    qsizetype maximumLines() const { return m_maximumLines; }
    qsizetype maximumCharacters() const { return m_maximumCharacters; }

    // Whether the text ends at a line end (a held "\r" is one; no text at all counts too).
    bool endsWithLineEnd() const { return m_state != State::InLine; }
    qsizetype size() const { return qsizetype(m_end - m_begin); }   // characters, line ends included
    qsizetype lineCount() const { return m_lines; }                 // at least one, maybe empty
    // Where position 0 is counted from the store's creation: a position plus origin() names the same
    // character for as long as the store lives. Characters that left, or were cleared, lie before it.
    qint64 origin() const { return m_begin; }
    // The same for pieces: the number, counted from the store's creation, of piece 0.
    qint64 firstPiece() const { return m_firstPiece; }

    qsizetype pieceCount() const { return qsizetype(m_pieces.size()); }
    qsizetype pieceStart(qsizetype piece) const { return qsizetype(startOf(piece) - m_begin); }
    // Without the line end after it.
    qsizetype pieceLength(qsizetype piece) const;
    // Whether the piece goes on with the line of the piece before it.
    bool continuesLine(qsizetype piece) const { return m_pieces[size_t(piece)] & 1; }
    // The piece that holds the character at position (a line end belongs to the piece before it).
    qsizetype pieceAt(qsizetype position) const;
    QString pieceText(qsizetype piece) const { return shown(pieceStart(piece), pieceStart(piece) + pieceLength(piece)); }

    // The line around position: its start and its end, before its line end.
    qsizetype lineStart(qsizetype position) const;
    qsizetype lineEnd(qsizetype position) const;

    char16_t at(qsizetype position) const;
    // The text between two positions as shown, each line end a '\n'.
    QString shown(qsizetype from, qsizetype to) const;
    // The same text as received: what copying gives.
    QString copied(qsizetype from, qsizetype to) const;

private:
    enum class State { LineStart, InLine, HeldCr };
    static constexpr qsizetype kChunk = 8192;

    qint64 startOf(qsizetype piece) const { return m_pieces[size_t(piece)] >> 1; }
    void startPiece(qint64 at, bool continues);
    void put(const char16_t* text, qsizetype n);
    void dropFirstPiece(QString* dropped);
    void read(qint64 from, qsizetype n, char16_t* out) const;

    qsizetype m_maximumLines;
    qsizetype m_maximumCharacters;
    State m_state = State::LineStart;
    // The text from m_begin to m_end; the first chunk starts at m_chunksFrom.
    std::deque<std::unique_ptr<char16_t[]>> m_chunks;
    qint64 m_chunksFrom = 0;
    qint64 m_begin = 0;
    qint64 m_end = 0;
    qint64 m_firstPiece = 0;
    // Each piece's start, shifted left by one, the lowest bit set where the piece goes on with a line.
    std::deque<qint64> m_pieces;
    qsizetype m_lines = 0;
};

} // namespace telvora
