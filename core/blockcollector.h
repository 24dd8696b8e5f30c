#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringDecoder>

#include <memory>

namespace telvora {

// One caller-ID block as the receiver sent it.
struct CallerBlock {
    QString text;   // the whole block, up to and including its end marker, exactly as received
    QString number; // the text after the first ':' up to the next ':' (or to the block's end); empty without ':'
    QByteArray raw; // the block's bytes as they came off the line, its end marker included

    friend bool operator==(const CallerBlock& a, const CallerBlock& b)
    {
        return a.text == b.text && a.number == b.number && a.raw == b.raw;
    }
};

// The receive buffer. Bytes go in as the line delivers them, in pieces of any size; each block comes out
// once its end marker "[FSKEND]" (any case) has arrived, and text after the last marker waits for the next.
//
// Framing works on the raw bytes, before decoding: in Shift_JIS the '[' of the marker can be read as the
// second byte of a character, so a stray lead byte just before it would hide the marker in decoded text.
// The marker search resumes where the last one stopped, so a feed costs in proportion to what it brings.
class BlockCollector {
public:
    static constexpr QByteArrayView kMarker{"[FSKEND]"};

    struct Update {
        QList<CallerBlock> blocks; // blocks completed by this feed, in order
        // Decoded text of what is still pending: it replaces the previous pending text when blocks were
        // completed, otherwise it follows it.
        QString pendingText;
        bool pendingReplaced = false;
    };

    BlockCollector();

    Update feed(QByteArrayView bytes);
    // Drops the pending, incomplete block (a line that was lost can never complete it).
    void clear();

    QByteArrayView pending() const { return m_pending; }

    // Decodes received bytes as a whole: bytes that do not decode become U+FFFD, and a character cut off
    // at the end is not held back for more.
    static QString decode(QByteArrayView bytes);

private:
    CallerBlock makeBlock(QByteArrayView block);
    QString decodePending(QByteArrayView bytes);
    void renewPendingDecoder();

    QByteArray m_pending;
    qsizetype m_scanFrom = 0;        // no marker starts before this offset of m_pending
    // Decoders stay where they were built (see renew() in the source).
    std::unique_ptr<QStringDecoder> m_pendingDecoder; // streams the pending text; a split character decodes whole
    std::unique_ptr<QStringDecoder> m_blockDecoder;   // decodes each completed block, and its number, as a whole
    bool m_pendingDecoderClean = true; // m_pendingDecoder is as good as new: it holds no part of a character
    int m_heldLead = -1; // a lead byte the table holds back for its partner, as the decoder would; or -1
};

} // namespace telvora
