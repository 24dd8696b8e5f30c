// The message a call is shared in, and what a listening desk makes of whatever arrives on the topic.

#include "sharedcall.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using telvora::DeskState;
using telvora::SharedCall;
using telvora::SharedCallReading;
using Problem = SharedCallReading::Problem;

namespace {

// A block as a receiver sends it, in Shift_JIS: a name in kana, then the number field.
const QByteArray kBlock = QByteArray("\x83\x65\x83\x58\x83\x67:0312345678:[FSKEND]");

// Builds a message that reads without a problem and changes one field of it, so that a failing row
// points to that field. An undefined value takes the field out; another value replaces it or adds
// it. withField("seq", 3) puts in what is there already and so gives the sound message. The base
// has no number and no text field: a message may lack both.
QByteArray withField(const char* key, const QJsonValue& value)
{
    QJsonObject object{{QStringLiteral("raw"), QString::fromLatin1(kBlock.toBase64())},
                       {QStringLiteral("received"), QStringLiteral("2026-12-25T09:00:00.000+09:00")},
                       {QStringLiteral("desk"), QStringLiteral("reception")},
                       {QStringLiteral("run"), QStringLiteral("a1b2")},
                       {QStringLiteral("seq"), 3}};
    if (value.isUndefined())
        object.remove(QLatin1String(key));
    else
        object.insert(QLatin1String(key), value);
    return QJsonDocument(object).toJson();
}

} // namespace

// Qt Test finds the private slots by name and runs each test once for every row of the slot named
// like it with _data added. A new test with rows therefore needs both slots, under matching names.
class TestSharedCall : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void messageFields();
    void badMessages_data();
    void badMessages();
    void stillRinging_data();
    void stillRinging();
    void deskStates_data();
    void deskStates();
};

void TestSharedCall::roundTrip_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("number");
    QTest::newRow("kana and a number") << kBlock << QStringLiteral("0312345678");
    // The marker ends a block in lower case too, and without a colon the number stays empty.
    QTest::newRow("no number field") << QByteArray("NO DATA[fskend]") << QString();
    // 0x83 opens a two-byte Shift_JIS character, and '[' (0x5B) can be the second byte of one.
    // Decoding before looking for the marker could swallow its bracket; the block must still end
    // here.
    QTest::newRow("line ends and a stray lead byte")
        << QByteArray("\r\n:09011112222:\x83[FSKEND]") << QStringLiteral("09011112222");
    // With no second colon the number takes all that follows the first, the marker included.
    QTest::newRow("number runs to the end") << QByteArray("X:0120[FSKEND]") << QStringLiteral("0120[FSKEND]");
}

void TestSharedCall::roundTrip()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, number);
    telvora::BlockCollector collector;
    const telvora::BlockCollector::Update update = collector.feed(raw);
    // A failed QCOMPARE leaves the function, so front() below is reached only with a block there.
    QCOMPARE(update.blocks.size(), 1);
    const QDateTime received =
        QDateTime::fromString(QStringLiteral("2026-12-25T09:15:30.250+09:00"), Qt::ISODateWithMs);
    const SharedCall call = telvora::sharedCallFor(update.blocks.front(), received, QStringLiteral("受付"),
                                                   QStringLiteral("r1"), 7);
    QCOMPARE(call.number, number);

    const QByteArray payload = telvora::encodeSharedCall(call);
    // A payload above this limit is refused by the reader as TooLarge, so an ordinary call has to
    // stay below it.
    QVERIFY(payload.size() < telvora::kMaxSharedPayload);
    const SharedCallReading reading = telvora::readSharedCall(payload);
    QCOMPARE(reading.problem, Problem::None);
    QVERIFY(reading.call);
    QCOMPARE(*reading.call, call); // byte-exact, and the time with its zone
    // QDateTime's comparison looks at the moment only: 09:15 at +09:00 equals 00:15 UTC. The
    // offset needs this check of its own, or a message that lost the zone would pass.
    QCOMPARE(reading.call->received.offsetFromUtc(), 9 * 3600);
}

// Takes the message apart with Qt's JSON classes instead of readSharedCall: a field renamed in the
// encoder and the reader together would still pass roundTrip, but fails here.
void TestSharedCall::messageFields()
{
    // Other programs read the message: its fields by name, the time in ISO 8601 with the zone.
    telvora::BlockCollector collector;
    const QDateTime received =
        QDateTime::fromString(QStringLiteral("2026-12-25T09:15:30.250+09:00"), Qt::ISODateWithMs);
    const SharedCall call = telvora::sharedCallFor(collector.feed(kBlock).blocks.front(), received,
                                                   QStringLiteral("reception"), QStringLiteral("r1"), 1);
    const QJsonObject object = QJsonDocument::fromJson(telvora::encodeSharedCall(call)).object();
    QCOMPARE(object.value(QLatin1String("number")).toString(), QStringLiteral("0312345678"));
    QCOMPARE(object.value(QLatin1String("text")).toString(), QStringLiteral("テスト:0312345678:[FSKEND]"));
    QCOMPARE(object.value(QLatin1String("raw")).toString(), QString::fromLatin1(kBlock.toBase64()));
    QCOMPARE(object.value(QLatin1String("received")).toString(),
             QStringLiteral("2026-12-25T09:15:30.250+09:00"));
    QCOMPARE(object.value(QLatin1String("desk")).toString(), QStringLiteral("reception"));
    QCOMPARE(object.value(QLatin1String("run")).toString(), QStringLiteral("r1"));
    QCOMPARE(object.value(QLatin1String("seq")).toInteger(), 1);
    // The seven fields checked above and no more: adding one to the message means changing this
    // count too.
    QCOMPARE(object.size(), 7);
}

void TestSharedCall::badMessages_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<Problem>("problem");

    QTest::newRow("a sound message") << withField("seq", 3) << Problem::None;
    // The text alone is as long as the limit, so the other fields and the braces take the message
    // over it.
    QByteArray huge = withField("text", QString(telvora::kMaxSharedPayload, u'x'));
    QTest::newRow("over 1 MiB") << huge << Problem::TooLarge;
    QTest::newRow("not JSON") << QByteArray("0312345678") << Problem::NotJson;
    QTest::newRow("a JSON array") << QByteArray("[1,2]") << Problem::NotJson;
    // toJson() ends the indented object with a line end, a brace and another line end. Cutting
    // those three bytes leaves every field whole but the object unclosed.
    QTest::newRow("cut short") << withField("seq", 3).chopped(3) << Problem::NotJson;
    QTest::newRow("empty") << QByteArray() << Problem::NotJson;
    QTest::newRow("no raw") << withField("raw", QJsonValue::Undefined) << Problem::NoRaw;
    QTest::newRow("raw not base64") << withField("raw", QStringLiteral("!!notbase64")) << Problem::NotBase64;
    QTest::newRow("raw not text") << withField("raw", 12) << Problem::WrongField;
    // An empty string is valid base64 for no bytes, so it fails only later, as not being one call.
    QTest::newRow("raw empty") << withField("raw", QString()) << Problem::NotOneCall;
    QTest::newRow("raw without its marker")
        << withField("raw", QString::fromLatin1(QByteArray(":0312345678:").toBase64()))
        << Problem::NotOneCall;
    // The decoded bytes must be exactly one finished block: a single byte after the marker is
    // enough to refuse them.
    QTest::newRow("raw with text after the marker")
        << withField("raw", QString::fromLatin1((kBlock + "x").toBase64())) << Problem::NotOneCall;
    QTest::newRow("raw of two blocks")
        << withField("raw", QString::fromLatin1((kBlock + kBlock).toBase64())) << Problem::NotOneCall;
    // About 93,000 characters in base64, far below 1 MiB: the size limit lets this through, and
    // the collector's cap has to stop it.
    QTest::newRow("raw beyond the collector's cap")
        << withField("raw", QString::fromLatin1((QByteArray(70000, 'x') + "[FSKEND]").toBase64()))
        << Problem::NotOneCall;
    QTest::newRow("seq as text") << withField("seq", QStringLiteral("3")) << Problem::WrongField;
    QTest::newRow("seq zero") << withField("seq", 0) << Problem::WrongField;
    QTest::newRow("seq a fraction") << withField("seq", 2.5) << Problem::WrongField;
    QTest::newRow("no seq") << withField("seq", QJsonValue::Undefined) << Problem::WrongField;
    QTest::newRow("desk a number") << withField("desk", 1) << Problem::WrongField;
    QTest::newRow("no run") << withField("run", QJsonValue::Undefined) << Problem::WrongField;
    QTest::newRow("received not a time")
        << withField("received", QStringLiteral("yesterday")) << Problem::WrongField;
    // Number and text may be missing, but where they are present they must be text. Null counts as
    // present.
    QTest::newRow("number an object") << withField("number", QJsonObject()) << Problem::WrongField;
    QTest::newRow("text null") << withField("text", QJsonValue::Null) << Problem::WrongField;
}

void TestSharedCall::badMessages()
{
    QFETCH(QByteArray, payload);
    QFETCH(Problem, problem);
    const SharedCallReading reading = telvora::readSharedCall(payload);
    QCOMPARE(reading.problem, problem);
    // A reading holds a call exactly when it has no problem, so a caller may test either one.
    QCOMPARE(reading.call.has_value(), problem == Problem::None);
    if (reading.call)
        QCOMPARE(reading.call->raw, kBlock);
}

void TestSharedCall::stillRinging_data()
{
    // expiryLeft: the MQTT 5 message expiry left, -1 without one; received: seconds before now, by the
    // sharing desk's clock.
    QTest::addColumn<qint64>("expiryLeft");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<bool>("rings");

    // The age is the full hour less the expiry left: 3600 - 3540 = 60 seconds still rings, 3600 -
    // 3539 = 61 does not.
    QTest::newRow("expiry: just published") << qint64(3600) << qint64(0) << true;
    QTest::newRow("expiry: a minute late") << qint64(3540) << qint64(60) << true;
    QTest::newRow("expiry: over a minute late") << qint64(3539) << qint64(61) << false;
    QTest::newRow("expiry: held through a broker restart") << qint64(3300) << qint64(300) << false;
    // The broker's clock counts, whatever the sharing desk's clock said.
    QTest::newRow("expiry: the desks' clocks apart") << qint64(3590) << qint64(7200) << true;
    QTest::newRow("expiry: late, the clocks apart") << qint64(3000) << qint64(0) << false;
    // 3600 less 86400 is below zero; such a call counts as new and rings.
    QTest::newRow("expiry: longer than the hour") << qint64(86400) << qint64(0) << true;
    QTest::newRow("no expiry: just received") << qint64(-1) << qint64(0) << true;
    QTest::newRow("no expiry: a minute late") << qint64(-1) << qint64(60) << true;
    QTest::newRow("no expiry: over a minute late") << qint64(-1) << qint64(61) << false;
    QTest::newRow("no expiry: an hour late") << qint64(-1) << qint64(3600) << false;
    QTest::newRow("no expiry: the sharing desk's clock ahead") << qint64(-1) << qint64(-30) << true;
}

void TestSharedCall::stillRinging()
{
    QFETCH(qint64, expiryLeft);
    QFETCH(qint64, received);
    QFETCH(bool, rings);
    const QDateTime now =
        QDateTime::fromString(QStringLiteral("2026-12-25T09:00:00.250+09:00"), Qt::ISODateWithMs);
    // received counts backwards, hence the minus: 60 gives a minute before now, and -30 gives 30
    // seconds after it.
    QCOMPARE(telvora::stillRinging(expiryLeft, now.addSecs(-received), now), rings);
}

void TestSharedCall::deskStates_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("lineUp");
    QTest::addColumn<bool>("again");
    QTest::newRow("online, line up") << telvora::encodeDeskState({true, true}) << true << true << true
                                     << false;
    // The two flags travel independently: an offline desk's message can still say that its line is
    // up.
    QTest::newRow("offline") << telvora::encodeDeskState({false, true}) << true << false << true << false;
    QTest::newRow("line lost") << telvora::encodeDeskState({true, false}) << true << true << false << false;
    QTest::newRow("told again") << telvora::encodeDeskState({true, false}, true) << true << true << false
                                << true;
    QTest::newRow("as written by hand")
        << QByteArray(R"({"line": "lost", "state": "online"})") << true << true << false << false;
    // An "again" that is text and not true reads as false and spoils nothing, while an unknown
    // state, in the next row, makes the whole message unreadable.
    QTest::newRow("again not true: as it changed")
        << QByteArray(R"({"state":"online","line":"up","again":"yes"})") << true << true << true << false;
    // Where read is false, the other columns are only filler: deskStates returns before comparing
    // them.
    QTest::newRow("unknown state") << QByteArray(R"({"state":"away","line":"up"})") << false << false << false
                                   << false;
    QTest::newRow("not JSON") << QByteArray("online") << false << false << false << false;
}

void TestSharedCall::deskStates()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, read);
    QFETCH(bool, online);
    QFETCH(bool, lineUp);
    QFETCH(bool, again);
    const std::optional<telvora::DeskStateMessage> message = telvora::readDeskState(payload);
    QCOMPARE(message.has_value(), read);
    if (!message)
        return;
    // The outer parentheses keep the macro from taking the comma inside the braces as one between
    // its arguments.
    QCOMPARE(message->state, (DeskState{online, lineUp}));
    QCOMPARE(message->again, again);
}

QTEST_GUILESS_MAIN(TestSharedCall)
#include "tst_sharedcall.moc"
