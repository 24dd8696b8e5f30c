/*
 * Turns calls and desk states into compact JSON and back. readSharedCall() checks in steps, size,
 * JSON, base64, block and then the remaining fields, and the first step that fails names the
 * problem. The raw bytes are what counts: number and text are sent along, but the reader takes
 * both from the block it collects from raw. stillRinging() judges a call by its age.
 */
#include "sharedcall.h"

#include "sendqueue.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace telvora {

namespace {

using Problem = SharedCallReading::Problem;

SharedCallReading refused(Problem problem)
{
    SharedCallReading reading;
    reading.problem = problem;
    return reading;
}

bool optionalString(const QJsonObject& object, QLatin1String key)
{
    // The key may be missing, but a JSON null is present and not a string, so it is refused.
    return !object.contains(key) || object.value(key).isString();
}

// Up to here a double holds every whole number; 2^53 + 1 is the first it cannot.
constexpr double kLargestExactCount = 9007199254740992.0; // 2^53

} // namespace

SharedCall sharedCallFor(const CallerBlock& block, const QDateTime& received, const QString& desk,
                         const QString& run, qint64 seq)
{
    return SharedCall{block.raw, block.number, block.text, received, desk, run, seq};
}

QByteArray encodeSharedCall(const SharedCall& call)
{
    QJsonObject object;
    object.insert(QLatin1String("number"), call.number);
    object.insert(QLatin1String("text"), call.text);
    // A JSON string holds Unicode text, not arbitrary bytes; base64 brings each byte through
    // unchanged.
    object.insert(QLatin1String("raw"), QString::fromLatin1(call.raw.toBase64()));
    object.insert(QLatin1String("received"), call.received.toString(Qt::ISODateWithMs));
    object.insert(QLatin1String("desk"), call.desk);
    object.insert(QLatin1String("run"), call.run);
    object.insert(QLatin1String("seq"), call.seq);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

SharedCallReading readSharedCall(QByteArrayView payload)
{
    // Checked first, so that a payload that is too large is neither copied nor parsed.
    if (payload.size() > kMaxSharedPayload)
        return refused(Problem::TooLarge);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return refused(Problem::NotJson);
    const QJsonObject object = document.object();

    const QJsonValue rawValue = object.value(QLatin1String("raw"));
    if (rawValue.isUndefined())
        return refused(Problem::NoRaw);
    if (!rawValue.isString())
        return refused(Problem::WrongField);
    // Without the abort option the decoder would skip characters that are not base64 and return
    // whatever was left.
    const auto decoded = QByteArray::fromBase64Encoding(rawValue.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return refused(Problem::NotBase64);

    // One message, one block: through a collector of its own, the bytes must make exactly one block, end in
    // its marker, and leave nothing over.
    BlockCollector collector;
    const BlockCollector::Update update = collector.feed(*decoded);
    // The size is tested first, as front() needs a block to exist.
    if (update.blocks.size() != 1 || !update.blocks.front().isCall() || !collector.pending().isEmpty())
        return refused(Problem::NotOneCall);

    const QJsonValue seq = object.value(QLatin1String("seq"));
    const QJsonValue received = object.value(QLatin1String("received"));
    // A missing or non-string value becomes an empty string here and so an invalid date, which the
    // check below refuses.
    const QDateTime when = QDateTime::fromString(received.toString(), Qt::ISODateWithMs);
    // JSON numbers are doubles: a count is whole, from 1, and exact as a double.
    const double count = seq.toDouble(-1);
    // The range is tested before the cast, because converting a double that does not fit a qint64
    // is undefined. 1.5 passes the range but is cast to 1, which differs, so it is refused; -1
    // stands for a value that is not a number.
    const bool wholeCount = seq.isDouble() && count >= 1 && count <= kLargestExactCount &&
                            count == static_cast<double>(static_cast<qint64>(count));
    if (!object.value(QLatin1String("desk")).isString() || !object.value(QLatin1String("run")).isString() ||
        !wholeCount || !when.isValid() || !optionalString(object, QLatin1String("number")) ||
        !optionalString(object, QLatin1String("text")))
        return refused(Problem::WrongField);

    const CallerBlock& block = update.blocks.front();
    SharedCallReading reading;
    // The message's own number and text were checked for their type only and are not used, so a
    // message whose text disagrees with its raw bytes shows what the bytes say.
    reading.call = sharedCallFor(block, when, object.value(QLatin1String("desk")).toString(),
                                 object.value(QLatin1String("run")).toString(), static_cast<qint64>(count));
    return reading;
}

bool stillRinging(qint64 expiryLeft, const QDateTime& received, const QDateTime& now)
{
    // A negative expiryLeft means there is none to go by, and the two times are compared instead.
    // Otherwise the age is the part of the hour already used up: 3590 seconds left make an age of
    // 10, whatever the clocks say. A received time later than now gives a negative age, which
    // counts as ringing.
    const qint64 age = expiryLeft >= 0 ? SendQueue::kMaxAgeSeconds - expiryLeft : received.secsTo(now);
    return age <= kRingingSeconds;
}

QByteArray encodeDeskState(const DeskState& state, bool again)
{
    QJsonObject object;
    object.insert(QLatin1String("state"), state.online ? QLatin1String("online") : QLatin1String("offline"));
    object.insert(QLatin1String("line"), state.lineUp ? QLatin1String("up") : QLatin1String("lost"));
    // Left out rather than sent as false; readDeskState() takes a missing key as false.
    if (again)
        object.insert(QLatin1String("again"), true);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<DeskStateMessage> readDeskState(QByteArrayView payload)
{
    if (payload.size() > 4096)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(payload.toByteArray());
    if (!document.isObject())
        return std::nullopt;
    const QString state = document.object().value(QLatin1String("state")).toString();
    const QString line = document.object().value(QLatin1String("line")).toString();
    // A missing or non-string field has become an empty string, which matches none of these words,
    // so both fields are required.
    if ((state != QLatin1String("online") && state != QLatin1String("offline")) ||
        (line != QLatin1String("up") && line != QLatin1String("lost")))
        return std::nullopt;
    // Anything but true is a state as it changed: what an older desk, or another program, sends.
    return DeskStateMessage{DeskState{state == QLatin1String("online"), line == QLatin1String("up")},
                            document.object().value(QLatin1String("again")).toBool(false)};
}

} // namespace telvora
