/*
 * Checks LineStore from outside: text goes in whole or cut up, and lines, copies, counts and
 * pieces are compared with what is expected. In several tests Mirror stands between the test and
 * the store; it forwards an append, replays the returned Change on its own list of pieces, and
 * fails if a piece changed that the Change did not name. The helpers all and linesOf read the
 * store back in two ways, as one copy and line by line, so both can be held against the same
 * expected text.
 */
#include "linestore.h"

#include <QTest>

using telvora::LineStore;

namespace {

constexpr qsizetype kPiece = LineStore::maximumPieceLength;

// Follows the store's pieces the way a view does, through what each append says changed: one entry a piece,
// its text as it was when the view last heard of it.
class Mirror {
public:
    // Takes over a store that still has its single first piece. From then on appends must go
    // through this object, since one made directly on the store would leave the list behind. The
    // store is held by reference and must outlive it.
    explicit Mirror(LineStore& store) : m_store(store) { m_pieces << store.pieceText(0); }
    void append(QStringView text)
    {
        const LineStore::Change change = m_store.append(text);
        // The order matters: the piece that grew is the last one from before the append, so it is
        // marked before new ones are added. Pieces are dropped last, because one append may add
        // more than the store can hold and so drop pieces it has just added.
        if (change.lastGrew)
            m_pieces.last() = QStringLiteral("?");
        for (qsizetype i = 0; i < change.addedPieces; ++i)
            m_pieces << QStringLiteral("?");
        m_pieces.remove(0, qMin(change.droppedPieces, m_pieces.size()));
        // Only what the change named as new or grown may differ from what is held.
        [&] {
            QCOMPARE(m_pieces.size(), m_store.pieceCount());
            for (qsizetype i = 0; i < m_pieces.size(); ++i) {
                // A "?" is filled in from the store. An entry without one still has its old text,
                // so the comparison below catches a change that was not announced.
                if (m_pieces[i] == QStringLiteral("?"))
                    m_pieces[i] = m_store.pieceText(i);
                QCOMPARE(m_pieces[i], m_store.pieceText(i));
            }
        }();
    }

private:
    LineStore& m_store;
    QStringList m_pieces;
};

// Everything held, as copying gives it, and line by line.
QString all(const LineStore& store)
{
    return store.copied(0, store.size());
}

QStringList linesOf(const LineStore& store)
{
    QStringList lines;
    // A line end takes one position, so the next line starts at lineEnd + 1. For "a\n" the first
    // line ends at 1 and the size is 2; the second round starts at 2, adds an empty line and
    // stops.
    for (qsizetype at = 0;; at = store.lineEnd(at) + 1) {
        // QCOMPARE returns without a value when it fails, which a function returning a list cannot
        // do, so it runs inside a lambda. The failure is still recorded, and the loop goes on.
        [&] { QCOMPARE(store.lineStart(at), at); }();
        lines << store.copied(at, store.lineEnd(at));
        if (store.lineEnd(at) >= store.size())
            break;
    }
    return lines;
}

QString x(qsizetype n)
{
    return QString(n, u'x');
}

} // namespace

class TestLineStore : public QObject {
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void anyCutGivesTheSameLines();
    void aLineOfAMillionCharacters();
    void oldestLinesLeave_data();
    void oldestLinesLeave();
    void positionsAcrossDroppedLines();
    void controlsShowAsPicturesAndCopyAsReceived();
    void clearLeavesNothingNamed();
};

void TestLineStore::lines_data()
{
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("endsWithLineEnd");

    QTest::newRow("nothing") << QStringList{} << QStringList{QString()} << true;
    QTest::newRow("CR LF, a lone CR, a lone LF")
        << QStringList{QStringLiteral("a\r\nb\rc\nd")}
        << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}
        << false;
    QTest::newRow("ends with a line end") << QStringList{QStringLiteral("a\r\nb\r\n")}
                                          << QStringList{QStringLiteral("a"), QStringLiteral("b"), QString()}
                                          << true;
    QTest::newRow("CR and LF in two appends") << QStringList{QStringLiteral("a\r"), QStringLiteral("\nb")}
                                              << QStringList{QStringLiteral("a"), QStringLiteral("b")} << false;
    QTest::newRow("a held CR is a line end once more comes")
        << QStringList{QStringLiteral("a\r"), QStringLiteral("b")}
        << QStringList{QStringLiteral("a"), QStringLiteral("b")} << false;
    // The held CR already counts for endsWithLineEnd, but it adds no empty line yet: the store has
    // one line, "a", where "a\n" would have two.
    QTest::newRow("a CR waits for what follows")
        << QStringList{QStringLiteral("a\r")} << QStringList{QStringLiteral("a")} << true;
    // The second CR settles the first as a line end, which opens the empty line, and is then held
    // itself.
    QTest::newRow("CR CR, the second held") << QStringList{QStringLiteral("a\r"), QStringLiteral("\r")}
                                            << QStringList{QStringLiteral("a"), QString()} << true;
    QTest::newRow("LF CR is two line ends")
        << QStringList{QStringLiteral("a\n\rb")}
        << QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")} << false;
    QTest::newRow("a line in many appends")
        << QStringList{QStringLiteral("NMBR:"), QStringLiteral("0312"), QStringLiteral("345678\r"),
                       QStringLiteral("\nDATE")}
        << QStringList{QStringLiteral("NMBR:0312345678"), QStringLiteral("DATE")} << false;
    // The first two appends make one line of kPiece - 1 + 2 = kPiece + 1 characters, so the second
    // append runs over the end of a piece. The line end comes only with the third.
    QTest::newRow("lines longer than a piece, whole")
        << QStringList{x(kPiece - 1), x(2), QStringLiteral("\r\n") + x(3 * kPiece) + QStringLiteral("\n")}
        << QStringList{x(kPiece + 1), x(3 * kPiece), QString()} << true;
    // The pair's first half is at index kPiece - 1 and its second at kPiece, just where a plain
    // cut would fall.
    QTest::newRow("a character in two code units across a piece's end")
        << QStringList{x(kPiece - 1) + QStringLiteral("😀z")}
        << QStringList{x(kPiece - 1) + QStringLiteral("😀z")} << false;
}

void TestLineStore::lines()
{
    QFETCH(QStringList, appends);
    QFETCH(QStringList, lines);
    QFETCH(bool, endsWithLineEnd);
    LineStore store(100, 1000000);
    Mirror mirror(store);
    for (const QString& text : appends)
        mirror.append(text);
    QCOMPARE(linesOf(store), lines);
    QCOMPARE(all(store), lines.join(u'\n'));
    QCOMPARE(store.lineCount(), lines.size());
    QCOMPARE(store.endsWithLineEnd(), endsWithLineEnd);
    // No piece is longer than a piece may be, and none cuts a character in two.
    for (qsizetype i = 0; i < store.pieceCount(); ++i) {
        // The one unit over kPiece allows for a surrogate pair that is kept whole at the end of a
        // piece.
        QVERIFY(store.pieceLength(i) <= kPiece + 1);
        if (store.continuesLine(i))
            QVERIFY(!QChar::isLowSurrogate(store.at(store.pieceStart(i))));
    }
}

// However the text comes in appends, the store ends up the same.
void TestLineStore::anyCutGivesTheSameLines()
{
    // Puts the awkward cases in one text: mixed line ends, a line just over a piece, controls, and
    // a CR at the very end. After kPiece - 2 characters the first emoji fills its piece exactly
    // and the second starts the next. The length 4 is passed because fromUtf16 would otherwise
    // stop at the leading NUL.
    const QString text = QStringLiteral("ab\r\n\r\rc\n") + x(kPiece + 3) + QStringLiteral("\r") +
                         QString::fromUtf16(u"\0\x7f\r\n", 4) + x(kPiece - 2) + QStringLiteral("😀😀\n\r");
    LineStore whole(100, 1000000);
    whole.append(text);
    for (qsizetype at = 0; at <= text.size(); at += 7) {
        // Starting at the first cut makes the middle append empty in the first round, so an append
        // of nothing is covered too.
        for (qsizetype second = at; second <= text.size(); second += 997) {
            LineStore store(100, 1000000);
            Mirror mirror(store);
            mirror.append(QStringView(text).first(at));
            mirror.append(QStringView(text).sliced(at, second - at));
            mirror.append(QStringView(text).sliced(second));
            QVERIFY2(all(store) == all(whole), qPrintable(QStringLiteral("cut at %1 and %2").arg(at).arg(second)));
            QCOMPARE(store.pieceCount(), whole.pieceCount());
            QCOMPARE(store.endsWithLineEnd(), whole.endsWithLineEnd());
        }
    }
}

// A million characters without a line end are one line, in pieces that a view lays out one by one; any
// part of it is there at once.
void TestLineStore::aLineOfAMillionCharacters()
{
    QString line;
    // A round adds 13 characters, so the line ends up 76924 * 13 = 1000012 long. The running
    // number makes the text differ from place to place, so that a copy from a wrong position
    // shows.
    for (int i = 0; line.size() < 1000000; ++i)
        line += QStringLiteral("NMBR:%1 ").arg(i, 7, 10, QChar(u'0'));
    LineStore store(100, 6000000);
    Mirror mirror(store);
    for (qsizetype at = 0; at < line.size(); at += 65536)
        mirror.append(QStringView(line).sliced(at, qMin<qsizetype>(65536, line.size() - at)));
    mirror.append(u"\r\nnext");
    QCOMPARE(store.lineCount(), 2);
    // The long line's length is divided by kPiece and rounded up, and "next" adds one more piece.
    // The line end takes no piece of its own.
    QCOMPARE(store.pieceCount(), (line.size() + kPiece - 1) / kPiece + 1);
    QCOMPARE(linesOf(store), (QStringList{line, QStringLiteral("next")}));
    // The last position, line.size(), is that of the line end itself, which still belongs to the
    // line it closes.
    for (const qsizetype at : {qsizetype(0), qsizetype(500000), line.size() - 1, line.size()}) {
        QCOMPARE(store.lineStart(at), 0);
        QCOMPARE(store.lineEnd(at), line.size());
    }
    QCOMPARE(store.copied(654321, 654340), line.mid(654321, 19));
    const qsizetype piece = store.pieceAt(654321);
    QVERIFY(store.continuesLine(piece));
    // Dividing and multiplying rounds down to a multiple of kPiece. This holds because nothing has
    // been dropped and the text has no surrogate pairs that could shift a cut.
    QCOMPARE(store.pieceStart(piece), 654321 / kPiece * kPiece);
}

void TestLineStore::oldestLinesLeave_data()
{
    QTest::addColumn<int>("maximumLines");
    QTest::addColumn<int>("maximumCharacters");
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<QString>("kept");

    QTest::newRow("by lines") << 3 << 1000 << QStringList{QStringLiteral("a\nb\nc\nd\ne")}
                              << QStringLiteral("c\nd\ne");
    // "a\nb\nc\n" makes four lines with the empty last one, so one has to leave to get down to
    // three.
    QTest::newRow("by lines, the empty last one counts")
        << 3 << 1000 << QStringList{QStringLiteral("a\r\nb\r\n"), QStringLiteral("c\r\n")}
        << QStringLiteral("b\nc\n");
    // The text is 13 characters long with its line ends; without "aaa\n" it is 9, which fits in
    // 10.
    QTest::newRow("by characters, line ends counted")
        << 100 << 10 << QStringList{QStringLiteral("aaa\nbbb\nccc\nd")} << QStringLiteral("bbb\nccc\nd");
    QTest::newRow("a long line counts once") << 2 << 1000000
                                             << QStringList{x(3 * kPiece) + u'\n', QStringLiteral("y")}
                                             << x(3 * kPiece) + QStringLiteral("\ny");
    // The first line alone is over the bound, but newer lines follow it, so it goes entirely and
    // no tail of it is kept.
    QTest::newRow("a long line leaves whole")
        << 100 << int(2 * kPiece) << QStringList{x(2 * kPiece + 10) + u'\n' + QStringLiteral("yy\nz")}
        << QStringLiteral("yy\nz");
    // With "old" gone, 3 * kPiece + 3 characters are left. Dropping one piece makes 2 * kPiece +
    // 3, within the bound of 2 * kPiece + 5.
    QTest::newRow("a single line too long keeps its newest pieces")
        << 100 << int(2 * kPiece + 5) << QStringList{QStringLiteral("old\n"), x(3 * kPiece) + QStringLiteral("end")}
        << x(2 * kPiece) + QStringLiteral("end");
    QTest::newRow("no bound on lines") << 0 << 1000 << QStringList{QStringLiteral("a\n").repeated(200)}
                                       << QStringLiteral("a\n").repeated(200);
}

void TestLineStore::oldestLinesLeave()
{
    QFETCH(int, maximumLines);
    QFETCH(int, maximumCharacters);
    QFETCH(QStringList, appends);
    QFETCH(QString, kept);
    LineStore store(maximumLines, maximumCharacters);
    Mirror mirror(store);
    for (const QString& text : appends)
        mirror.append(text);
    QCOMPARE(all(store), kept);
    QVERIFY(maximumLines == 0 || store.lineCount() <= maximumLines);
    QVERIFY(store.size() <= maximumCharacters);
    // The first piece held counts as the start of a line even when the front of its line has left.
    QVERIFY(!store.continuesLine(0));
}

// What leaves moves the origin: a place kept as origin() + position names the same character after older
// lines have gone, and a range that started in them keeps only what is still held.
void TestLineStore::positionsAcrossDroppedLines()
{
    LineStore store(5, 1000000);
    store.append(u"line 0\nline 1\nline 2\n");
    const qint64 inTwo = store.origin() + 14 + 3; // "lin|e 2"
    const qint64 inZero = store.origin() + 2;
    QCOMPARE(store.at(qsizetype(inTwo - store.origin())), u'e');
    store.append(u"line 3\nline 4\nline 5\n"); // lines 0 and 1 leave
    QCOMPARE(store.lineCount(), 5);
    // Six lines and the empty last one make seven; two leave to keep five, and they take 2 * 7 =
    // 14 characters with them.
    QCOMPARE(store.origin(), 14);
    QCOMPARE(store.at(qsizetype(inTwo - store.origin())), u'e');
    QVERIFY(inZero < store.origin());
    // The start, 2, is before the origin, so it moves up to 14 and from becomes 0. The end is 17 -
    // 14 = 3, which leaves "lin".
    const qsizetype from = qsizetype(qMax(inZero, store.origin()) - store.origin());
    QCOMPARE(store.copied(from, qsizetype(inTwo - store.origin())), QStringLiteral("lin"));
    QCOMPARE(store.copied(-5, 3), QStringLiteral("lin")); // ranges are held to what is there
    QCOMPARE(store.copied(store.size() - 2, store.size() + 9), QStringLiteral("5\n"));

    // Pieces are numbered the same way.
    const qint64 firstPiece = store.firstPiece();
    QString dropped;
    store.append(u"line 6\n", &dropped);
    QCOMPARE(store.firstPiece(), firstPiece + 1);
    QCOMPARE(dropped, QStringLiteral("line 2\n")); // what left, for a screen reader to be told of
}

void TestLineStore::controlsShowAsPicturesAndCopyAsReceived()
{
    QString received;
    // CR and LF are left out because they are line ends, which a copy gives back as "\n" and not
    // as received.
    for (char16_t c = 0; c < 0x80; ++c)
        if (c != u'\r' && c != u'\n')
            received += QChar(c);
    received += QStringLiteral("電話ｱ①");
    LineStore store(10, 1000);
    store.append(received);
    const QString shown = store.shown(0, store.size());
    // A picture takes one code unit, as the control does, so a position in the shown text is the
    // same position in the store.
    QCOMPARE(shown.size(), received.size());
    for (const QChar c : shown) {
        QVERIFY2(c == u'\t' || c.unicode() >= 0x20, qPrintable(QString::number(c.unicode(), 16)));
        QVERIFY(c.unicode() != 0x7f);
    }
    QCOMPARE(shown.left(3), QString::fromUtf16(u"\u2400\u2401\u2402"));
    QCOMPARE(store.copied(0, store.size()), received);
}

void TestLineStore::clearLeavesNothingNamed()
{
    LineStore store(10, 1000);
    store.append(u"a\nb");
    const qint64 before = store.origin() + store.size();
    store.clear();
    QCOMPARE(store.size(), 0);
    QCOMPARE(store.lineCount(), 1);
    // The new origin is at or past the old end, so a place kept from before the clear is below it
    // and cannot be taken for new text.
    QVERIFY(store.origin() >= before);
    QVERIFY(store.endsWithLineEnd());
    store.append(u"c");
    QCOMPARE(all(store), QStringLiteral("c"));
}

QTEST_APPLESS_MAIN(TestLineStore)
#include "tst_linestore.moc"
