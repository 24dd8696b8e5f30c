#pragma once

#include "showntext.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace telvora {

// How received text becomes the blocks of a log view. Each line is a block, whatever ends it ("\r\n", a
// lone "\r" or "\n"); a "\r" at the end of a piece waits for the next piece to show whether "\n" follows.
// A run without a line end is cut into blocks of blockLength characters, so that no block's layout grows
// with a flood. Every other character is shown as an area shows it (telvora::shownCharacter): a control
// character as its Control Picture, a tab as it is.
class LogLines {
public:
    static constexpr qsizetype blockLength = 1000;

    struct Blocks {
        // For the view: the first block goes on at the end of the view's last; each '\n' starts a block.
        QString text;
        qsizetype breaks = 0;       // the '\n's in text
        QList<qsizetype> continued; // which of them (0 for the first) are cuts, where the line goes on
    };

    Blocks take(QStringView text);
    void clear() { *this = LogLines(); }
    // Whether the text taken so far ends at a line end (a held "\r" is one; no text at all counts too).
    bool endsWithLineEnd() const { return m_state != State::InLine; }

    // The character received, for a character shown (telvora::receivedCharacter).
    static char16_t received(char16_t shown) { return receivedCharacter(shown); }

private:
    enum class State { LineStart, InLine, HeldCr };
    State m_state = State::LineStart;
    qsizetype m_blockUsed = 0; // characters in the last block
};

} // namespace telvora
