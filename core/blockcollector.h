#pragma once

#include "shiftjis.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace telvora {

// What the collector takes off the receive buffer, in the order received. All of it goes to the log; only a
// call gives a number. A block that outgrew the buffer is no call, however it ends: it leaves as overflow
// pieces, then its tail.
enum class EntryKind {
    Call,         // a whole block, within the buffer: one caller's
    Overflow,     // the oldest text of a pending block that outgrew the buffer, cut off it
    OverflowTail, // the rest of such a block, up to and including the marker that ends it
};

// One caller-ID block as the receiver sent it, or a part of one that outgrew the receive buffer.
struct CallerBlock {
    QString text;   // the entry's text, exactly as received (a block's up to and including its end marker)
    QString number; // a call's text after the first ':' up to the next ':' (or to the block's end); empty
                    // without ':', and always for a part of a block that outgrew the buffer
    QByteArray raw; // the entry's bytes as they came off the line, a block's end marker included
    EntryKind kind = EntryKind::Call;

    bool isCall() const { return kind == EntryKind::Call; }

    friend bool operator==(const CallerBlock& a, const CallerBlock& b)
    {
        return a.text == b.text && a.number == b.number && a.raw == b.raw && a.kind == b.kind;
    }
};

// The receive buffer. Bytes go in as the line delivers them, in pieces of any size; each block comes out
// once its end marker "[FSKEND]" (any case) has arrived, and text after the last marker waits for the next.
//
// Framing works on the raw bytes, before decoding: in Shift_JIS the '[' of the marker can be read as the
// second byte of a character, so a stray lead byte just before it would hide the marker in decoded text.
// The marker search resumes where the last one stopped, so a feed costs in proportion to what it brings.
//
// The pending block holds at most `cap` bytes, hundreds of times any real block, so that a line that never
// sends a marker cannot fill the memory. When a byte would take it past the cap, its oldest text goes out
// as an overflow entry, up to a character boundary and short of the last bytes, which could begin a marker.
// Where the cuts fall depends on the bytes only, never on how the line cut them into reads. Once a block is
// cut, everything up to the marker that ends it is still that block: it leaves as its tail, with no number,
// and the block after that marker is a call again.
class BlockCollector {
public:
    static constexpr QByteArrayView kMarker{"[FSKEND]"};
    static constexpr qsizetype kDefaultCap = 64 * 1024;

    enum class State {
        Block,    // what is pending is the start of a block, whole so far
        Overlong, // what is pending is the rest of a block that outgrew the buffer and was cut
    };

    struct Update {
        // What this feed takes off the buffer, in the order received: the blocks it completed (calls), and
        // where a pending block outgrew the cap, its overflow entries and, at its marker, its tail.
        QList<CallerBlock> blocks;
        // Decoded text of what is still pending: it replaces the previous pending text when anything was
        // taken off the buffer, otherwise it follows it.
        QString pendingText;
        bool pendingReplaced = false;
    };

    explicit BlockCollector(qsizetype cap = kDefaultCap);

    Update feed(QByteArrayView bytes);
    // Takes the pending, incomplete block off the buffer, decoded as a whole (a line that was lost can never
    // complete it, and the next call must not be joined to it); the block after it is a call again.
    QString takePending();

    QByteArrayView pending() const { return m_pending; }
    qsizetype cap() const { return m_cap; }
    State state() const { return m_state; }

private:
    // What moves the state: a marker ending the pending block, a cut off it, or its being taken whole.
    enum class Event { Marker, Cut, Taken };
    // Moves the state for the event, and says what kind of entry the event takes off the buffer.
    EntryKind advance(Event event);

    static CallerBlock makeBlock(QByteArrayView block, EntryKind kind);
    static CallerBlock cutOverflow(QByteArrayView window);

    const qsizetype m_cap;
    State m_state = State::Block;
    QByteArray m_pending;
    qsizetype m_scanFrom = 0;         // no marker starts before this offset of m_pending
    ShiftJisDecoder m_pendingDecoder; // streams the pending text; holds a lead byte that ends a read
};

} // namespace telvora
