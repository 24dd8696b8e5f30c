/*
 * Checks how LogLines turns received text into blocks for a view: line ends become breaks, runs
 * longer than blockLength are cut into continued blocks, and controls become pictures. viewOf
 * plays the view, passing pieces to take in order and building its blocks from the text, break
 * count and continued indexes that come back. LogLines carries state from one call to the next,
 * such as a CR that may yet be half of a CR LF, so one object serves one stream of text.
 */
#include "loglines.h"

#include <QTest>

using telvora::LogLines;

namespace {

constexpr qsizetype kLength = LogLines::blockLength;

// What a view holds after taking these pieces in: its blocks, each continued one marked with a leading '+'.
QStringList viewOf(LogLines& lines, const QStringList& pieces)
{
    QStringList blocks{QString()};
    for (const QString& piece : pieces) {
        const LogLines::Blocks taken = lines.take(piece);
        const QStringList parts = taken.text.split(u'\n');
        // Continued breaks are "\n" in the text too, so the count covers both kinds. The lambda is
        // there because a failing QCOMPARE returns without a value.
        [&] { QCOMPARE(parts.size() - 1, taken.breaks); }();
        // A view has one block from the start, so text before the first break goes on in the last
        // block, and only later parts open new ones.
        blocks.last() += parts.first();
        // Break k - 1 stands before parts[k]; if continued names it, no line end was received
        // there and the block gets its '+'.
        for (qsizetype k = 1; k < parts.size(); ++k)
            blocks << (taken.continued.contains(k - 1) ? QStringLiteral("+") : QString()) + parts[k];
    }
    return blocks;
}

QString x(qsizetype n)
{
    return QString(n, u'x');
}

} // namespace

class TestLogLines : public QObject {
    Q_OBJECT

private slots:
    void blocks_data();
    void blocks();
    void anyCutGivesTheSameBlocks();
    void controlsComeBackAsReceived();
};

void TestLogLines::blocks_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<bool>("endsWithLineEnd");

    QTest::newRow("nothing") << QStringList{} << QStringList{QString()} << true;
    QTest::newRow("CR LF, a lone CR, a lone LF")
        << QStringList{QStringLiteral("a\r\nb\rc\nd")}
        << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}
        << false;
    QTest::newRow("CR and LF in two pieces")
        << QStringList{QStringLiteral("a\r"), QStringLiteral("\nb")}
        << QStringList{QStringLiteral("a"), QStringLiteral("b")} << false;
    QTest::newRow("a held CR is a line end once more comes")
        << QStringList{QStringLiteral("a\r"), QStringLiteral("b")}
        << QStringList{QStringLiteral("a"), QStringLiteral("b")} << false;
    QTest::newRow("a CR waits for what follows")
        << QStringList{QStringLiteral("a\r")} << QStringList{QStringLiteral("a")} << true;
    QTest::newRow("CR CR, the second held") << QStringList{QStringLiteral("a\r"), QStringLiteral("\r")}
                                            << QStringList{QStringLiteral("a"), QString()} << true;
    QTest::newRow("LF CR is two line ends")
        << QStringList{QStringLiteral("a\n\rb")}
        << QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")} << false;
    QTest::newRow("empty lines") << QStringList{QStringLiteral("\r\n\r\n")}
                                 << QStringList{QString(), QString(), QString()} << true;
    // Controls below 0x20 map to 0x2400 plus their code, but 0x7f has its own picture, U+2421. The
    // length 8 keeps the leading NUL from ending the text.
    QTest::newRow("controls as pictures, tab as it is")
        << QStringList{QString::fromUtf16(u"\0a\x02\tb\x1b\x7f\x1f", 8)}
        << QStringList{QString::fromUtf16(u"\u2400a\u2402\tb\u241b\u2421\u241f")} << false;
    QTest::newRow("a long run in continued blocks")
        << QStringList{x(2 * kLength + 500)}
        << QStringList{x(kLength), QLatin1Char('+') + x(kLength), QLatin1Char('+') + x(500)} << false;
    // A full block is not cut until more of the same line comes, so the line end here leaves no
    // empty continued block.
    QTest::newRow("a line of exactly a block") << QStringList{x(kLength) + QStringLiteral("\ny")}
                                               << QStringList{x(kLength), QStringLiteral("y")} << false;
    // The second piece fills the block with 100 of its 300 characters and carries 200 over. The
    // line end starts the count anew, so the last kLength + 1 characters make a full block and one
    // "x".
    QTest::newRow("a run over several pieces")
        << QStringList{x(kLength - 100), x(300), QStringLiteral("\r\n") + x(kLength + 1)}
        << QStringList{x(kLength), QStringLiteral("+") + x(200), x(kLength), QStringLiteral("+x")} << false;
    // The block grows to kLength + 1 units to keep the pair whole.
    QTest::newRow("a character in two code units is never cut")
        << QStringList{x(kLength - 1) + QStringLiteral("😀z")}
        << QStringList{x(kLength - 1) + QStringLiteral("😀"), QStringLiteral("+z")} << false;
}

void TestLogLines::blocks()
{
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, blocks);
    QFETCH(bool, endsWithLineEnd);
    LogLines lines;
    QCOMPARE(viewOf(lines, pieces), blocks);
    QCOMPARE(lines.endsWithLineEnd(), endsWithLineEnd);
}

// However the text comes in pieces, the view ends up the same.
void TestLogLines::anyCutGivesTheSameBlocks()
{
    const QString text = QStringLiteral("ab\r\n\r\rc\n") + x(kLength + 3) + QStringLiteral("\r") +
                         QString::fromUtf16(u"\0\x7f\r\n", 4) + x(kLength - 2) + QStringLiteral("😀😀\n\r");
    LogLines whole;
    const QStringList expected = viewOf(whole, {text});
    // The first cut falls at every position, so it also comes between a CR and its LF and between
    // the halves of an emoji. The second moves on in steps of 97 to keep the number of rounds
    // down.
    for (qsizetype at = 0; at <= text.size(); ++at) {
        for (qsizetype second = at; second <= text.size(); second += 97) {
            LogLines lines;
            const QStringList got =
                viewOf(lines, {text.first(at), text.sliced(at, second - at), text.sliced(second)});
            QVERIFY2(got == expected, qPrintable(QStringLiteral("cut at %1 and %2").arg(at).arg(second)));
            QCOMPARE(lines.endsWithLineEnd(), whole.endsWithLineEnd());
        }
    }
}

void TestLogLines::controlsComeBackAsReceived()
{
    QString all;
    for (char16_t c = 0; c < 0x80; ++c)
        if (c != u'\r' && c != u'\n')
            all += QChar(c);
    all += QStringLiteral("電話ｱ①");
    LogLines lines;
    const QString shown = lines.take(all).text;
    // The 126 ASCII characters and 4 others must fit in one block, since a continued break would
    // add a "\n" and make the sizes differ.
    QCOMPARE(shown.size(), all.size());
    QString back;
    for (const QChar c : shown) {
        QVERIFY2(c == u'\t' || c.unicode() >= 0x20, qPrintable(QString::number(c.unicode(), 16)));
        QVERIFY(c.unicode() != 0x7f);
        back += QChar(LogLines::received(c.unicode()));
    }
    QCOMPARE(back, all);
}

QTEST_APPLESS_MAIN(TestLogLines)
#include "tst_loglines.moc"
