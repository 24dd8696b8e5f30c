/*
 * Checks how CallNotice turns received numbers into the text of a notice, and when it asks for one
 * to be shown or closed. The static text functions run against tables of input and expected
 * output, in which a cut body is compared by characters rather than UTF-16 units. The stateful
 * side is tested by replaying short runs of window and call events on a fresh object, then
 * comparing the reactions, the end state and the call count. A last test follows one object
 * through two absences to tie the count and the newest number to the finished text.
 */
#include "callnotice.h"

#include <QTest>

using telvora::CallNotice;
using Reaction = telvora::CallNotice::Reaction;
using State = telvora::CallNotice::State;

Q_DECLARE_METATYPE(Reaction)
Q_DECLARE_METATYPE(State)

namespace {

// U+20BB7, one character of two UTF-16 units.
const QString kWide = QString::fromUcs4(U"\U00020BB7");

// Counts code points: toUcs4() joins each surrogate pair into one element, so kWide counts as 1
// here although its size() is 2.
qsizetype characters(const QString& text)
{
    return text.toUcs4().size();
}

} // namespace

class TestCallNotice : public QObject {
    Q_OBJECT

private slots:
    void body_data();
    void body();
    void cutKeepsPairsWhole_data();
    void cutKeepsPairsWhole();
    void markupEscaped_data();
    void markupEscaped();
    void summary_data();
    void summary();
    void reactions_data();
    void reactions();
    void textIsOfTheNewestCall();
};

// QTest calls this once before body() and then runs body() for each row, filling both columns by
// name.
void TestCallNotice::body_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("body");

    QTest::newRow("plain number") << QStringLiteral("0312345678") << QStringLiteral("0312345678");
    QTest::newRow("P") << QStringLiteral("P") << QStringLiteral("P（非通知）");
    QTest::newRow("O") << QStringLiteral("O") << QStringLiteral("O（表示圏外）");
    QTest::newRow("C") << QStringLiteral("C") << QStringLiteral("C（公衆電話）");
    QTest::newRow("S") << QStringLiteral("S") << QStringLiteral("S（表示圏外）");
    QTest::newRow("E") << QStringLiteral("E") << QStringLiteral("E（受信エラー）");
    QTest::newRow("empty") << QString() << QString();
    // body() leaves markup alone; escaping is the separate step that markupEscaped() tests.
    QTest::newRow("markup stays as received")
        << QStringLiteral("<b>03</b>&amp;") << QStringLiteral("<b>03</b>&amp;");
    QTest::newRow("line end") << QStringLiteral("0312\r\n") << QStringLiteral("0312↵");
    QTest::newRow("lone CR and LF") << QStringLiteral("03\r12\n") << QStringLiteral("03↵12↵");
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, so
    // "\x0103" would be read as a single character.
    QTest::newRow("other controls as pictures") << QStringLiteral("\x01"
                                                                  "03\t\x1b\x7f")
                                                << QStringLiteral("␁03␉␛␡");
    // Built from a QChar so that the string has length 1 and really holds the NUL.
    QTest::newRow("NUL") << QString(QChar(0)) << QStringLiteral("␀");
    // Only the whole text is a code: a code letter in a longer text, or in lower case, is no code.
    QTest::newRow("code in a longer text") << QStringLiteral("P0312") << QStringLiteral("P0312");
    QTest::newRow("lower case") << QStringLiteral("p") << QStringLiteral("p");
    // The line end makes this text longer than the bare code, so it gets its ↵ but not the note
    // that "P" alone gets.
    QTest::newRow("code with line end") << QStringLiteral("P\r\n") << QStringLiteral("P↵");
    QTest::newRow("other letter") << QStringLiteral("X") << QStringLiteral("X");
    QTest::newRow("Japanese") << QStringLiteral("非通知") << QStringLiteral("非通知");
    QTest::newRow("199") << QString(199, u'1') << QString(199, u'1');
    QTest::newRow("200") << QString(200, u'1') << QString(200, u'1');
    // The first length that is cut: 199 characters are kept and the … is the 200th, so the result
    // is no longer than the uncut row of 200.
    QTest::newRow("201") << QString(201, u'1') << QString(199, u'1') + u'…';
    QTest::newRow("1000") << QString(1000, u'1') << QString(199, u'1') + u'…';
    // The cut counts the characters shown: a line end shown as one ↵ counts once.
    QTest::newRow("200 with CR LF") << QString(199, u'1') + QStringLiteral("\r\n")
                                    << QString(199, u'1') + u'↵';
}

void TestCallNotice::body()
{
    QFETCH(QString, number);
    QFETCH(QString, body);
    QCOMPARE(CallNotice::body(number), body);
}

// Mixes one-unit and two-unit characters around the limit. A cut made by UTF-16 units would
// shorten these texts too early or split a pair.
void TestCallNotice::cutKeepsPairsWhole_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("body");

    // 200 characters but 400 UTF-16 units, and still whole.
    QTest::newRow("200 wide characters") << kWide.repeated(200) << kWide.repeated(200);
    QTest::newRow("201 wide characters") << kWide.repeated(201) << kWide.repeated(199) + u'…';
    QTest::newRow("1000 wide characters") << kWide.repeated(1000) << kWide.repeated(199) + u'…';
    // The 200th character is two units at the 200th and 201st UTF-16 unit.
    QTest::newRow("wide as the 200th") << QString(199, u'1') + kWide << QString(199, u'1') + kWide;
    QTest::newRow("wide after the 199th") << QString(199, u'1') + kWide + u'2' << QString(199, u'1') + u'…';
    // 201 characters in 202 units. The 199 kept characters take 200 units, because the last of
    // them is a pair, and the … follows it.
    QTest::newRow("wide as the 199th")
        << QString(198, u'1') + kWide + QStringLiteral("23") << QString(198, u'1') + kWide + u'…';
}

void TestCallNotice::cutKeepsPairsWhole()
{
    QFETCH(QString, number);
    QFETCH(QString, body);
    const QString made = CallNotice::body(number);
    QCOMPARE(made, body);
    // The limit is in characters, so made.size() would be the wrong measure: 200 wide characters
    // have a size of 400.
    QVERIFY(characters(made) <= CallNotice::kMaxBodyLength);
    for (qsizetype i = 0; i < made.size(); ++i) {
        // A high surrogate must be followed by its low half, which the ++i consumes. The bound is
        // tested first, so a high surrogate at the very end fails the check instead of being read
        // past. A low surrogate that reaches the else branch therefore has no partner.
        if (made[i].isHighSurrogate())
            QVERIFY(i + 1 < made.size() && made[++i].isLowSurrogate());
        else
            QVERIFY(!made[i].isLowSurrogate());
    }
}

void TestCallNotice::markupEscaped_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("escaped");

    QTest::newRow("plain") << QStringLiteral("0312345678") << QStringLiteral("0312345678");
    QTest::newRow("tags") << QStringLiteral("<b>03</b>") << QStringLiteral("&lt;b&gt;03&lt;/b&gt;");
    // The ampersand itself is escaped, so text that was received looking like an entity is
    // displayed literally instead of being decoded.
    QTest::newRow("entity") << QStringLiteral("&amp;") << QStringLiteral("&amp;amp;");
    QTest::newRow("quote") << QStringLiteral("a\"b") << QStringLiteral("a&quot;b");
    QTest::newRow("Japanese and pictures") << QStringLiteral("非通知␁↵") << QStringLiteral("非通知␁↵");
}

void TestCallNotice::markupEscaped()
{
    QFETCH(QString, body);
    QFETCH(QString, escaped);
    QCOMPARE(CallNotice::markupEscaped(body), escaped);
}

// A single call gives the bare word; the count appears from two calls on.
void TestCallNotice::summary_data()
{
    QTest::addColumn<int>("calls");
    QTest::addColumn<QString>("summary");
    QTest::newRow("one") << 1 << QStringLiteral("着信");
    QTest::newRow("two") << 2 << QStringLiteral("着信 2 件");
    QTest::newRow("twelve") << 12 << QStringLiteral("着信 12 件");
}

void TestCallNotice::summary()
{
    QFETCH(int, calls);
    QFETCH(QString, summary);
    QCOMPARE(CallNotice::summary(calls), summary);
}

void TestCallNotice::reactions_data()
{
    // A run of events: 'a' the window activated, 'd' deactivated, a digit that many numbers added. Each event
    // gives one reaction: for 'a' whether a notice was up to close ("close" or "-"), for a digit the
    // reaction.
    QTest::addColumn<QString>("events");
    QTest::addColumn<QStringList>("reactions");
    QTest::addColumn<State>("end");
    QTest::addColumn<int>("calls");

    const QString none = QStringLiteral("none"), alert = QStringLiteral("alert+show"),
                  show = QStringLiteral("show"), close = QStringLiteral("close"), dash = QStringLiteral("-");
    // A new CallNotice starts in State::Away, so a call that comes before any activation already
    // alerts.
    QTest::newRow("before the window is first active")
        << QStringLiteral("1") << QStringList{alert} << State::Called << 1;
    QTest::newRow("while active") << QStringLiteral("a11") << QStringList{dash, none, none} << State::Watched
                                  << 0;
    QTest::newRow("away, two calls") << QStringLiteral("ad11") << QStringList{dash, dash, alert, show}
                                     << State::Called << 2;
    // Two numbers added at once give one reaction but count as two calls.
    QTest::newRow("two in one read") << QStringLiteral("ad2") << QStringList{dash, dash, alert}
                                     << State::Called << 2;
    QTest::newRow("nothing added") << QStringLiteral("ad0") << QStringList{dash, dash, none} << State::Away
                                   << 0;
    QTest::newRow("back at the window")
        << QStringLiteral("ad11a") << QStringList{dash, dash, alert, show, close} << State::Watched << 0;
    // The count reaches 1 + 2 = 3, activation resets it to 0, and the next call alerts again and
    // counts as 1.
    QTest::newRow("counted afresh after coming back")
        << QStringLiteral("ad12ad1") << QStringList{dash, dash, alert, show, close, dash, alert}
        << State::Called << 1;
    QTest::newRow("away without calls")
        << QStringLiteral("adad") << QStringList{dash, dash, dash, dash} << State::Away << 0;
    // A second deactivation with no activation between keeps the notice and its count: the next
    // call gives show, not another alert, and the total is 2.
    QTest::newRow("deactivated twice")
        << QStringLiteral("ad1d1") << QStringList{dash, dash, alert, dash, show} << State::Called << 2;
}

// Replays the events in order on one object, turning each into a string so that the whole run is
// compared at once and a mismatch shows its position in the list.
void TestCallNotice::reactions()
{
    QFETCH(QString, events);
    QFETCH(QStringList, reactions);
    QFETCH(State, end);
    QFETCH(int, calls);

    CallNotice notice;
    QCOMPARE(notice.state(), State::Away);
    QStringList got;
    for (const QChar event : events) {
        if (event == u'a') {
            got << (notice.windowActivated() ? QStringLiteral("close") : QStringLiteral("-"));
        } else if (event == u'd') {
            notice.windowDeactivated();
            got << QStringLiteral("-");
        } else {
            // Any event other than 'a' or 'd' is taken as a digit, so '2' adds two numbers. The
            // number text is the same throughout, as this test looks only at reactions, state and
            // count.
            switch (notice.numbersAdded(event.digitValue(), QStringLiteral("0312"))) {
            case Reaction::None:
                got << QStringLiteral("none");
                break;
            case Reaction::AlertAndShow:
                got << QStringLiteral("alert+show");
                break;
            case Reaction::Show:
                got << QStringLiteral("show");
                break;
            }
        }
    }
    QCOMPARE(got, reactions);
    QCOMPARE(notice.state(), end);
    QCOMPARE(notice.calls(), qsizetype(calls));
}

// Here the count and the text are checked together: 1 call and then 2 more make 3, while the body
// comes from the latest number passed, "P", with its note.
void TestCallNotice::textIsOfTheNewestCall()
{
    CallNotice notice;
    QCOMPARE(notice.numbersAdded(1, QStringLiteral("0312")), Reaction::AlertAndShow);
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    QCOMPARE(notice.text(), (telvora::NoticeText{QStringLiteral("着信"), QStringLiteral("0312")}));
    QCOMPARE(notice.numbersAdded(2, QStringLiteral("P")), Reaction::Show);
    QCOMPARE(notice.text(),
             (telvora::NoticeText{QStringLiteral("着信 3 件"), QStringLiteral("P（非通知）")}));
    // True because a notice was up. After this the next call starts a new count, so the summary
    // below has no number in it.
    QVERIFY(notice.windowActivated());
    notice.windowDeactivated();
    QCOMPARE(notice.numbersAdded(1, QString(1000, u'9')), Reaction::AlertAndShow);
    QCOMPARE(notice.text(), (telvora::NoticeText{QStringLiteral("着信"), QString(199, u'9') + u'…'}));
}

// Runs without creating an application object, as these tests need no event loop or window.
QTEST_APPLESS_MAIN(TestCallNotice)
#include "tst_callnotice.moc"
