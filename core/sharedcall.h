#pragma once

#include "blockcollector.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <optional>

namespace telvora {

// A call as desks share it through the broker: one JSON object a message. The listening desk reads raw
// alone, through a block collector of its own; number and text are there for other programs.
struct SharedCall {
    QByteArray raw;     // the block's bytes as received, its end marker included
    QString number;     // as the block collector reads it from raw
    QString text;       // the decoded block
    QDateTime received; // when the sharing desk received it, with its zone
    QString desk;       // the sharing desk's name
    QString run;        // made at the sharing desk's start: a new run counts its calls from 1 again
    qint64 seq = 0;     // from 1 in each run

    friend bool operator==(const SharedCall& a, const SharedCall& b)
    {
        return a.raw == b.raw && a.number == b.number && a.text == b.text && a.received == b.received &&
               a.desk == b.desk && a.run == b.run && a.seq == b.seq;
    }
};

// What a message on the calls topic held, or why it could not be read. Anyone allowed to publish on the
// topic can send anything: nothing here trusts the payload.
struct SharedCallReading {
    enum class Problem {
        None,
        TooLarge,   // over kMaxPayload
        NotJson,    // not a JSON object
        NoRaw,      // no "raw"
        NotBase64,  // "raw" is not base64
        NotOneCall, // "raw" is not exactly one block ending in its marker
        WrongField, // a field missing or of the wrong type: desk, run, seq, received, number, text
    };
    Problem problem = Problem::None;
    std::optional<SharedCall> call;
};

// A sharing desk never publishes more: a block is at most the collector's cap.
constexpr qsizetype kMaxSharedPayload = 1024 * 1024;

// The message for a completed block; received is kept to the millisecond.
QByteArray encodeSharedCall(const SharedCall& call);
// number and text come from raw, as this desk's collector reads it, whatever the message says.
SharedCallReading readSharedCall(QByteArrayView payload);
// A call for a block as this desk received it.
SharedCall sharedCallFor(const CallerBlock& block, const QDateTime& received, const QString& desk,
                         const QString& run, qint64 seq);

// Whether a call a listening desk is handed now still rings, so that it draws attention to the window; an
// older one is only logged. How old it is comes from the MQTT 5 message expiry left (expiryLeft, -1 without
// one), as a sharing desk sets it to what is left of the hour since it received the call, and so by the
// broker's clock; without one, from received by this desk's clock, which needs the desks' clocks in step.
constexpr qint64 kRingingSeconds = 60;
bool stillRinging(qint64 expiryLeft, const QDateTime& received, const QDateTime& now);

// A sharing desk's state on topic/desk/NAME: retained as it changes, and told again, not retained, as it
// stands ("again": true), for brokers that keep a retained message only on the node that took it or send
// none to a wildcard subscription.
struct DeskState {
    bool online = false;
    bool lineUp = true;
    friend bool operator==(const DeskState& a, const DeskState& b)
    {
        return a.online == b.online && a.lineUp == b.lineUp;
    }
};
struct DeskStateMessage {
    DeskState state;
    bool again = false; // told again as it stands, not as it changed
};
QByteArray encodeDeskState(const DeskState& state, bool again = false);
std::optional<DeskStateMessage> readDeskState(QByteArrayView payload);

} // namespace telvora
