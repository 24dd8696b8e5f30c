#pragma once

#include <QByteArrayView>
#include <QString>

namespace telvora {

// Shift_JIS as a Japanese Windows system writes it (code page 932; 0x8740 is ①), read by the rules browsers
// use. A byte up to 0x80 is itself, 0xA1-0xDF the half-width katakana; 0xA0 and 0xFD-0xFF do not decode.
// A lead byte (0x81-0x9F, 0xE0-0xFC) and its trail byte (0x40-0x7E, 0x80-0xFC) are looked up in kPairs;
// the user-defined area 0xF040-0xF9FC reads as U+E000 onward. Whatever does not decode becomes U+FFFD, and
// an ASCII byte after a lead byte is then read again on its own, so a stray lead byte never takes a '[' or
// a ':' with it.
//
// The only state is a lead byte waiting for its trail byte, so any cutting of the bytes gives the same text.
class ShiftJisDecoder {
public:
    // Appends the text of the bytes to `out`. A lead byte at the end waits for the next call.
    void decode(QByteArrayView bytes, QString& out);
    // Ends the text: a lead byte still waiting does not decode.
    void finish(QString& out);
    void reset() { m_lead = 0; }
    // No lead byte is waiting: the bytes so far end with a whole character.
    bool atBoundary() const { return m_lead == 0; }

    // The text of bytes as a whole, a lead byte at the end included.
    static QString decodeAll(QByteArrayView bytes);

    // kPairs is indexed by pointer, as the lead byte's row (60 rows) and the trail byte's column (188).
    static constexpr int kLeads = 60;
    static constexpr int kTrails = 188;
    static constexpr int leadOf(int pointer)
    {
        return pointer / kTrails + (pointer / kTrails < 31 ? 0x81 : 0xc1);
    }
    static constexpr int trailOf(int pointer)
    {
        return pointer % kTrails + (pointer % kTrails < 0x3f ? 0x40 : 0x41);
    }
    static const char16_t kPairs[kLeads * kTrails]; // 0 where no character is assigned; core/sjistable.cpp

private:
    uchar m_lead = 0;
};

} // namespace telvora
