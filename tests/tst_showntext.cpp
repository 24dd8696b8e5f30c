/*
 * Checks how received text is turned into what a user sees: control characters as visible
 * pictures, line ends as marks, the printed line of a call, a long text cut in the middle, and the
 * port names offered. Each slot whose name ends in _data fills a table, and Qt Test runs the slot
 * of the same name once for each of its rows. The columns are matched to QFETCH by name and type,
 * so a column renamed or retyped has to change in both slots. Only the control character round
 * trip has no table and loops over its inputs itself. The slots share no state and can run in any
 * order.
 */
#include "showntext.h"

#include <QTest>

using telvora::ShownIn;

// Makes ShownIn known to Qt's meta-type system, through which the test tables store their values,
// so it can be a column and be fetched again. It stands outside any namespace and ahead of the
// first addColumn that uses it.
Q_DECLARE_METATYPE(ShownIn)

class TestShownText : public QObject {
    Q_OBJECT

private slots:
    void shownCharacter_data();
    void shownCharacter();
    void everyControlComesBackAsReceived();
    void numberLine_data();
    void numberLine();
    void printedCallLine_data();
    void printedCallLine();
    void shortenedMiddle_data();
    void shortenedMiddle();
    void portSuggestions_data();
    void portSuggestions();
};

void TestShownText::shownCharacter_data()
{
    // Characters are held as int, so a mismatch is reported as plain numbers, even for characters
    // that do not draw.
    QTest::addColumn<int>("received");
    QTest::addColumn<ShownIn>("where");
    QTest::addColumn<int>("shown");

    for (const ShownIn where : {ShownIn::Area, ShownIn::Notification, ShownIn::PrintedLine}) {
        // Goes into the row's name, so the same character in the three places gives three rows
        // that can be told apart.
        const char* const in = where == ShownIn::Area           ? "area"
                               : where == ShownIn::Notification ? "notification"
                                                                : "printed line";
        // Hands back the new row itself, so the values can be streamed into it in the order of the
        // columns: received, where, shown.
        const auto row = [in](const char* what) -> QTestData& {
            return QTest::addRow("%s in the %s", what, in);
        };
        // The picture of a control below 0x20 is 0x2400 plus its code: ESC, 0x1b, gives 0x241b.
        // DEL does not follow that sum; its picture is 0x2421.
        row("NUL") << 0x00 << where << 0x2400; // ␀
        row("SOH") << 0x01 << where << 0x2401; // ␁
        row("VT") << 0x0b << where << 0x240b;  // ␋
        row("CR") << 0x0d << where << 0x240d;  // ␍: the callers end lines before
        row("LF") << 0x0a << where << 0x240a;  // ␊
        row("ESC") << 0x1b << where << 0x241b; // ␛
        row("US") << 0x1f << where << 0x241f;  // ␟, the last C0 control
        row("DEL") << 0x7f << where << 0x2421; // ␡
        row("space") << 0x20 << where << 0x20;
        row("a digit") << int(u'0') << where << int(u'0');
        row("a C1 control") << 0x85 << where << 0x85;
        row("kanji") << int(u'電') << where << int(u'電');
        row("half-width kana") << int(u'ｱ') << where << int(u'ｱ');
        // A picture that was itself received stays as it is. In a notification it then looks the
        // same as a converted TAB, so the way back is exact for ASCII, not for the pictures.
        row("a picture") << 0x2409 << where << 0x2409;
    }
    // The one difference between the places.
    QTest::newRow("TAB in the area") << 0x09 << ShownIn::Area << 0x09;
    QTest::newRow("TAB in the notification") << 0x09 << ShownIn::Notification << 0x2409; // ␉
    QTest::newRow("TAB in the printed line") << 0x09 << ShownIn::PrintedLine << 0x2409;
}

void TestShownText::shownCharacter()
{
    QFETCH(int, received);
    QFETCH(ShownIn, where);
    QFETCH(int, shown);
    QCOMPARE(int(telvora::shownCharacter(char16_t(received), where)), shown);
}

// Whatever control character came, what is shown of it draws as something and gives it back: copying from
// an area gives the text as received.
void TestShownText::everyControlComesBackAsReceived()
{
    for (const ShownIn where : {ShownIn::Area, ShownIn::Notification, ShownIn::PrintedLine}) {
        for (char16_t c = 0; c < 0x80; ++c) {
            const char16_t shown = telvora::shownCharacter(c, where);
            // A TAB kept in an area is 0x09, below the printable range, so it needs its own
            // exception in the check that follows.
            const bool keptTab = where == ShownIn::Area && c == u'\t';
            QVERIFY2((shown >= 0x20 && shown != 0x7f) || keptTab, qPrintable(QString::number(c, 16)));
            // The way back is not told the place, so one mapping has to serve all three: both 0x09
            // and 0x2409 must give TAB.
            QCOMPARE(int(telvora::receivedCharacter(shown)), int(c));
        }
    }
}

void TestShownText::numberLine_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("line");

    QTest::newRow("plain") << QStringLiteral("0312345678") << QStringLiteral("0312345678");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("CR LF") << QStringLiteral("03\r\n12") << QStringLiteral("03↵12");
    QTest::newRow("lone CR") << QStringLiteral("03\r12") << QStringLiteral("03↵12");
    QTest::newRow("lone LF") << QStringLiteral("03\n12") << QStringLiteral("03↵12");
    QTest::newRow("LF CR is two") << QStringLiteral("03\n\r12") << QStringLiteral("03↵↵12");
    // Read from the left: the first CR has no LF after it and counts alone, then CR LF counts as
    // one.
    QTest::newRow("CR CR LF is two") << QStringLiteral("03\r\r\n12") << QStringLiteral("03↵↵12");
    QTest::newRow("at both ends") << QStringLiteral("\r\n0312[FSKEND]\r") << QStringLiteral("↵0312[FSKEND]↵");
    // The literal is broken after \x02 because a hex escape takes in every hex digit that follows:
    // unbroken, the 2 would become part of the escape.
    QTest::newRow("other controls stay") << QStringLiteral("03\t1\x02"
                                                           "2\x0b")
                                         << QStringLiteral("03\t1\x02"
                                                           "2\x0b");
    QTest::newRow("Japanese") << QStringLiteral("非通知\r\n") << QStringLiteral("非通知↵");
}

void TestShownText::numberLine()
{
    QFETCH(QString, number);
    QFETCH(QString, line);
    QCOMPARE(telvora::numberLine(number), line);
}

void TestShownText::printedCallLine_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");

    // The number goes first, then one TAB, then the text of the block. Line ends at either end of
    // the text are dropped, while those inside it become marks.
    QTest::newRow("a call") << QStringLiteral("0312345678") << QStringLiteral("NMBR:0312345678:[FSKEND]")
                            << QStringLiteral("0312345678\tNMBR:0312345678:[FSKEND]");
    // The line end the receiver sent after the call before comes at the start of this one's block.
    QTest::newRow("line ends around the block")
        << QStringLiteral("P") << QStringLiteral("\r\n\nNMBR:P:[FSKEND]\r") << QStringLiteral("P\tNMBR:P:[FSKEND]");
    QTest::newRow("line ends inside") << QStringLiteral("03\r\n12") << QStringLiteral("N:03\r\n12:\rD\n[FSKEND]")
                                      << QStringLiteral("03↵12\tN:03↵12:↵D↵[FSKEND]");
    // No tab but the one between the two: a reader can split the line at it.
    QTest::newRow("tabs and controls") << QStringLiteral("03\t12") << QStringLiteral("N:03\t12:\x1b\x7f[FSKEND]")
                                       << QStringLiteral("03␉12\tN:03␉12:␛␡[FSKEND]");
    // The TAB is there even with no number, so splitting at it still gives two fields, the first
    // one empty.
    QTest::newRow("empty number") << QString() << QStringLiteral("N::[FSKEND]") << QStringLiteral("\tN::[FSKEND]");
    QTest::newRow("Japanese") << QStringLiteral("非通知") << QStringLiteral("番号:非通知:[FSKEND]")
                              << QStringLiteral("非通知\t番号:非通知:[FSKEND]");
}

void TestShownText::printedCallLine()
{
    QFETCH(QString, number);
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(telvora::printedCallLine(number, text), line);
}

void TestShownText::shortenedMiddle_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("shortened");

    const QString eighty = QString(40, u'a') + QString(40, u'b');
    QTest::newRow("short") << QStringLiteral("/dev/ttyUSB0") << 80 << QStringLiteral("/dev/ttyUSB0");
    QTest::newRow("exactly the limit") << eighty << 80 << eighty;
    // 81 units against a limit of 80: the mark takes one and leaves 79, of which the head gets 39
    // and the tail the odd one more, 40.
    QTest::newRow("one over") << eighty + u'c' << 80 << QString(39, u'a') + u'…' + QString(39, u'b') + u'c';
    QTest::newRow("4096") << QString(2048, u'x') + QString(2048, u'y') << 80
                          << QString(39, u'x') + u'…' + QString(40, u'y');
    QTest::newRow("tiny limit") << QStringLiteral("abcdef") << 3 << QStringLiteral("a…f");
    QTest::newRow("limit one") << QStringLiteral("abcdef") << 1 << QStringLiteral("…");
    // U+20BB7 is two UTF-16 units: the cut goes before or after it, never through it.
    const QString wide = QString::fromUcs4(U"\U00020BB7");
    QTest::newRow("pair at the head's end")
        << QStringLiteral("ab") + wide + QStringLiteral("cdefgh") << 6 << QStringLiteral("ab…fgh");
    // Of the 5 units left beside the mark the tail would get 3, which starts on the second half of
    // the pair. It gives that half up and keeps "gh", so the result has 5 units, one under the
    // limit.
    QTest::newRow("pair at the tail's start")
        << QStringLiteral("abcdef") + wide + QStringLiteral("gh") << 6 << QStringLiteral("ab…gh");
}

void TestShownText::shortenedMiddle()
{
    QFETCH(QString, text);
    QFETCH(int, maxLength);
    QFETCH(QString, shortened);
    const QString result = telvora::shortenedMiddle(text, maxLength);
    QCOMPARE(result, shortened);
    // Not an equality: short texts stay as they are, and a cut moved off a surrogate pair leaves
    // the result shorter than the limit.
    QVERIFY(result.size() <= maxLength);
}

void TestShownText::portSuggestions_data()
{
    QTest::addColumn<QStringList>("locations");
    QTest::addColumn<QStringList>("suggested");

    QTest::newRow("none") << QStringList() << QStringList();
#ifdef Q_OS_LINUX
    // The result is sorted, whatever order the devices came in; the full paths come first because
    // a slash sorts before letters.
    QTest::newRow("devices and their bare names")
        << QStringList{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyS0")}
        << QStringList{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0"), QStringLiteral("ttyS0"),
                       QStringLiteral("ttyUSB0")};
    QTest::newRow("a stable name has no bare name")
        << QStringList{QStringLiteral("/dev/serial/by-id/usb-FTDI-if00-port0")}
        << QStringList{QStringLiteral("/dev/serial/by-id/usb-FTDI-if00-port0")};
    QTest::newRow("each once") << QStringList{QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/ttyACM0")}
                               << QStringList{QStringLiteral("/dev/ttyACM0"), QStringLiteral("ttyACM0")};
    // The full paths stay, since they start with a slash, but 1wire, ４x, -x and .x are not
    // offered. A full-width digit counts as a digit here.
    QTest::newRow("bare names that start as numbers")
        << QStringList{QStringLiteral("/dev/1wire"), QStringLiteral("/dev/４x"), QStringLiteral("/dev/-x"),
                       QStringLiteral("/dev/.x")}
        << QStringList{QStringLiteral("/dev/-x"), QStringLiteral("/dev/.x"), QStringLiteral("/dev/1wire"),
                       QStringLiteral("/dev/４x")};
#endif
    // The same rule applies to a location that is no path: it is left out altogether, not just its
    // bare form.
    QTest::newRow("names that start as numbers")
        << QStringList{QStringLiteral("COM3"), QStringLiteral("12"), QStringLiteral("３COM"),
                       QStringLiteral("+1"), QStringLiteral(".5")}
        << QStringList{QStringLiteral("COM3")};
}

void TestShownText::portSuggestions()
{
    QFETCH(QStringList, locations);
    QFETCH(QStringList, suggested);
    // Lists are compared element by element, so the order of the suggestions is checked as well as
    // their content.
    QCOMPARE(telvora::portSuggestions(locations), suggested);
}

// No application object is created, so the functions tested here have to work without one.
QTEST_APPLESS_MAIN(TestShownText)
#include "tst_showntext.moc"
