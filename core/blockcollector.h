#pragma once

#include "shiftjis.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace telvora {

// One caller-ID block as the receiver sent it, or the oldest part of one that outgrew the receive buffer.
struct CallerBlock {
    QString text; // the whole block, up to and including its end marker, exactly as received
    QString
        number; // the text after the first ':' up to the next ':' (or to the block's end); empty without ':'
    QByteArray raw;        // the block's bytes as they came off the line, its end marker included
    bool overflow = false; // not a block but text cut off an overlong pending block: logged, with no number

    friend bool operator==(const CallerBlock& a, const CallerBlock& b)
    {
        return a.text == b.text && a.number == b.number && a.raw == b.raw && a.overflow == b.overflow;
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
// Where the cuts fall depends on the bytes only, never on how the line cut them into reads.
class BlockCollector {
public:
    static constexpr QByteArrayView kMarker{"[FSKEND]"};
    static constexpr qsizetype kDefaultCap = 64 * 1024;

    struct Update {
        // What this feed takes off the buffer, in the order received: the blocks it completed, and overflow
        // entries where the pending block outgrew the cap.
        QList<CallerBlock> blocks;
        // Decoded text of what is still pending: it replaces the previous pending text when anything was
        // taken off the buffer, otherwise it follows it.
        QString pendingText;
        bool pendingReplaced = false;
    };

    explicit BlockCollector(qsizetype cap = kDefaultCap);

    Update feed(QByteArrayView bytes);
    // Takes the pending, incomplete block off the buffer, decoded as a whole (a line that was lost can never
    // complete it, and the next call must not be joined to it).
    QString takePending();

    QByteArrayView pending() const { return m_pending; }
    qsizetype cap() const { return m_cap; }

private:
    static CallerBlock makeBlock(QByteArrayView block);
    static CallerBlock cutOverflow(QByteArrayView window);

    const qsizetype m_cap;
    QByteArray m_pending;
    qsizetype m_scanFrom = 0;         // no marker starts before this offset of m_pending
    ShiftJisDecoder m_pendingDecoder; // streams the pending text; holds a lead byte that ends a read
};

} // namespace telvora
