#include "logview.h"
#include "uifont.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QWindow>

namespace {

// A plain text editor set up as a log view is, that takes the same lines in at once once it is shown: what a
// view is to look like.
class Reference : public QPlainTextEdit {
public:
    Reference()
    {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setUndoRedoEnabled(false);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setFont(japaneseUiFont());
    }
    void hold(const QString& text)
    {
        QTextCursor(document()).insertText(text);
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
};

// The text as a view gives it back: each line end a "\n".
QString asCopied(QString text)
{
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
}

QString words(int count, quint32 seed)
{
    QRandomGenerator rng(seed);
    static const QStringList pool{QStringLiteral("NMBR"),
                                  QStringLiteral("0312345678"),
                                  QStringLiteral("電話"),
                                  QStringLiteral("[FSK]"),
                                  QStringLiteral("a"),
                                  QStringLiteral("テルヴォー"),
                                  QStringLiteral("DATE:1222:0935"),
                                  QStringLiteral("xxxxxxxxxxxxxxxxxxxxxxxx")};
    QString text;
    for (int i = 0; i < count; ++i)
        text += pool[rng.bounded(int(pool.size()))] + (rng.bounded(4) ? QStringLiteral(" ") : QString());
    return text;
}

QString lines(int count, quint32 seed)
{
    QRandomGenerator rng(seed);
    QString text;
    for (int i = 0; i < count; ++i)
        text += words(rng.bounded(0, 12), seed + quint32(i)) + QStringLiteral("\r\n");
    return text;
}

// Shows an area at the size of the window's log area, and waits until it is on screen.
bool showAtAreaSize(QWidget& w)
{
    w.resize(229, 142);
    w.show();
    return QTest::qWaitForWindowExposed(&w);
}

QImage shot(QWidget& w)
{
    QCoreApplication::processEvents();
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Where two shots differ: the smallest rectangle that holds every pixel that differs.
QRect difference(const QImage& a, const QImage& b)
{
    QRect where;
    for (int y = 0; y < qMin(a.height(), b.height()); ++y)
        for (int x = 0; x < qMin(a.width(), b.width()); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                where |= QRect(x, y, 1, 1);
    return where;
}

QByteArray describe(const QRect& r)
{
    return QStringLiteral("shots differ in %1,%2 %3x%4")
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .toLatin1();
}

// The line at the top of a view.
QString topLine(const QPlainTextEdit& edit)
{
    return edit.cursorForPosition(QPoint(0, 0)).block().text();
}

// Lays every paragraph out. An editor lays out the paragraphs of a long append only once they are shown, and
// counts one line for each until then: its scroll bar is an estimate until all has been shown once.
void layOutAll(QPlainTextEdit& edit)
{
    QTextDocument* doc = edit.document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        doc->documentLayout()->blockBoundingRect(b);
    QCoreApplication::processEvents();
}

} // namespace

class TestLogView : public QObject {
    Q_OBJECT

private slots:
    void looksAsAPlainEditor_data();
    void looksAsAPlainEditor();
    void tripleClickSelectsALine();
    void longRunGoesInBetweenEvents();
    void showsACallAtOnceAndAStreamTogether();
    void controlsShowAsPicturesAndCopyAsReceived();
    void screenReaderGetsTheLines_data();
    void screenReaderGetsTheLines();
    void oldestLinesLeaveFirst_data();
    void oldestLinesLeaveFirst();
    void waitingTextStaysWithinTheBound_data();
    void waitingTextStaysWithinTheBound();
    void hiddenViewTakesInWhenShown();
    void screenShowsTheAreaAsItIs_data();
    void screenShowsTheAreaAsItIs();
    void pagesAsAPlainEditor();
};

void TestLogView::looksAsAPlainEditor_data()
{
    QTest::addColumn<QStringList>("appends");

    QTest::newRow("short lines") << QStringList{QStringLiteral("a\r\nbc\r\n"), QStringLiteral("d\r\n")};
    QTest::newRow("empty lines, lone CR and LF")
        << QStringList{QStringLiteral("a\r\n\r\nb\rc\nd\n\ne\r\r"), QStringLiteral("f")};
    QTest::newRow("CR and LF in two appends") << QStringList{QStringLiteral("a\r"), QStringLiteral("\nb")};
    QTest::newRow("a start-up line, then blocks")
        << QStringList{QStringLiteral("COMポートから受信したデータを表示する\r\n"),
                       QStringLiteral("[FSK]NMBR:0312345678:DATE 1222\r\nNAME:田中ｱｲｳ\r\n[FSKEND]"),
                       QStringLiteral("[FSK]NMBR:P:DATE 0101\r\nNAME:\r\n[FSKEND]")};
    QTest::newRow("many lines, one append") << QStringList{lines(3000, 1)};
    QStringList many;
    for (int i = 0; i < 400; ++i)
        many << lines(3, quint32(i));
    QTest::newRow("many lines, many appends") << many;
    const QString longest = words(250, 2).left(int(telvora::LogLines::blockLength) - 1);
    QTest::newRow("lines just shorter than a block") << QStringList{
        longest + QStringLiteral("\r\n") + QString(999, u'あ'), QStringLiteral("\r\n") + longest};
    QStringList pieces;
    for (qsizetype at = 0; at < longest.size(); at += 37)
        pieces << longest.mid(at, 37);
    QTest::newRow("a line in many appends") << (QStringList{lines(50, 3)} + pieces);
}

void TestLogView::looksAsAPlainEditor()
{
    QFETCH(QStringList, appends);

    LogView area;
    area.setFont(japaneseUiFont()); // the window's
    QVERIFY(showAtAreaSize(area));
    for (const QString& text : appends)
        area.append(text);
    const QString all = appends.join(QString());
    Reference reference;
    QVERIFY(showAtAreaSize(reference));
    reference.hold(all);
    QTRY_COMPARE(area.text(), asCopied(all));
    // TELVORA_LOGVIEW_SHOTS=folder keeps pictures of both views there, to look at when they differ.
    const QString shotFolder = qEnvironmentVariable("TELVORA_LOGVIEW_SHOTS");
    const auto keep = [&shotFolder](const QImage& image, const QString& what) {
        if (!shotFolder.isEmpty())
            image.save(
                QDir(shotFolder)
                    .filePath(
                        QStringLiteral("%1-%2.png").arg(what, QString::fromLatin1(QTest::currentDataTag()))));
    };
    const auto compareShots = [&](const QString& where) {
        const QImage a = shot(area);
        const QImage r = shot(reference);
        if (a != r) {
            keep(a, QStringLiteral("area-") + where);
            keep(r, QStringLiteral("ref-") + where);
        }
        return difference(a, r);
    };
    // The newest lines at the bottom, as soon as they are in.
    QRect differ = compareShots(QStringLiteral("first"));
    QVERIFY2(differ.isEmpty(), describe(differ));
    layOutAll(area);
    layOutAll(reference);

    // The same lines, wrapped the same, at the bottom and at every tenth of the way down.
    QScrollBar* bar = area.verticalScrollBar();
    QScrollBar* refBar = reference.verticalScrollBar();
    QCOMPARE(bar->maximum(), refBar->maximum());
    QCOMPARE(bar->value(), bar->maximum());
    for (int step = 0; step <= 10; ++step) {
        bar->setValue(bar->maximum() * step / 10);
        refBar->setValue(refBar->maximum() * step / 10);
        differ = compareShots(QString::number(step));
        QVERIFY2(differ.isEmpty(), describe(differ) + " scrolled to " + QByteArray::number(bar->value()));
    }

    // Copying everything gives what the editor gives, and so does a selection that starts and ends inside
    // lines.
    reference.selectAll();
    reference.copy();
    const QString expected = QApplication::clipboard()->text();
    area.selectAll();
    area.copy();
    QCOMPARE(QApplication::clipboard()->text(), expected);
    QTextCursor c = reference.textCursor();
    c.setPosition(reference.document()->characterCount() / 3);
    c.setPosition(reference.document()->characterCount() * 2 / 3, QTextCursor::KeepAnchor);
    reference.setTextCursor(c);
    reference.copy();
    const QString expectedPart = QApplication::clipboard()->text();
    c = QTextCursor(area.document());
    c.setPosition(reference.textCursor().anchor());
    c.setPosition(reference.textCursor().position(), QTextCursor::KeepAnchor);
    area.setTextCursor(c);
    area.copy();
    QCOMPARE(QApplication::clipboard()->text(), expectedPart);
}

void TestLogView::tripleClickSelectsALine()
{
    LogView area;
    QVERIFY(showAtAreaSize(area));
    area.append(QStringLiteral("first line\r\nsecond line\r\nthird line\r\n"));
    QTRY_COMPARE(area.document()->blockCount(), 4);
    QTextCursor inSecond(area.document());
    inSecond.setPosition(14); // "first line", its line end, then "sec"
    const QPoint at = area.cursorRect(inSecond).center();
    QTest::mouseDClick(area.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseClick(area.viewport(), Qt::LeftButton, {}, at);
    area.copy();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("second line\n"));
}

// A megabyte without a line end goes in a slice at a time, the event loop turning between slices, as blocks
// of bounded length; copying gives it back whole.
void TestLogView::longRunGoesInBetweenEvents()
{
    LogView area;
    QVERIFY(showAtAreaSize(area));
    const QString flood = words(150000, 9);
    int turns = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
    ticker.start(0);
    area.append(flood + QStringLiteral("\r\nend"));
    QVERIFY(area.text().size() < flood.size());
    QTRY_VERIFY_WITH_TIMEOUT(area.text().endsWith(QStringLiteral("end")), 30000);
    ticker.stop();
    QVERIFY2(turns > 1, qPrintable(QString::number(turns)));
    QCOMPARE(area.text(), flood + QStringLiteral("\nend"));

    const int blocks = area.document()->blockCount();
    QCOMPARE(blocks,
             int((flood.size() + telvora::LogLines::blockLength - 1) / telvora::LogLines::blockLength) + 1);
    for (QTextBlock b = area.document()->begin(); b.isValid(); b = b.next()) {
        QVERIFY(b.length() - 1 <= telvora::LogLines::blockLength);
        QCOMPARE(b.userState() > 0, b.blockNumber() > 0 && b.blockNumber() < blocks - 1);
    }
    QScrollBar* bar = area.verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());

    // A selection across the end of a block: the break is no line end.
    QTextCursor c(area.document());
    const int cut = area.document()->begin().next().position();
    c.setPosition(cut - 10);
    c.setPosition(cut + 10, QTextCursor::KeepAnchor);
    area.setTextCursor(c);
    area.copy();
    QCOMPARE(QApplication::clipboard()->text(), flood.mid(cut - 10, 19));
}

// A call after a quiet spell shows at once: here the first, into an area that has taken nothing in yet, so
// the spell has lasted as long as the area. Appends that come quicker go in together, at most once every
// takeIntervalMs: counted against the time all took, a bound no load can break.
void TestLogView::showsACallAtOnceAndAStreamTogether()
{
    LogView area;
    QVERIFY(showAtAreaSize(area));
    area.append(QStringLiteral("call\r\n"));
    QCOMPARE(area.text(), QStringLiteral("call\n"));

    QSignalSpy takes(area.document(), &QTextDocument::contentsChange);
    QElapsedTimer clock;
    clock.start();
    QString all = QStringLiteral("call\r\n");
    for (int i = 0; i < 300; ++i) {
        const QString line = QStringLiteral("stream %1\r\n").arg(i);
        all += line;
        area.append(line);
        if (i % 30 == 0)
            QCoreApplication::processEvents();
    }
    QTRY_COMPARE(area.text(), asCopied(all));
    const qint64 took = clock.elapsed();
    QVERIFY2(takes.count() <= 2 + took / LogView::takeIntervalMs,
             qPrintable(QStringLiteral("%1 takes in %2 ms").arg(takes.count()).arg(took)));
    QScrollBar* bar = area.verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
}

void TestLogView::controlsShowAsPicturesAndCopyAsReceived()
{
    LogView area;
    QVERIFY(showAtAreaSize(area));
    const QString received = QString::fromUtf16(u"N:\0\x1b"
                                                u"12\x7f\tx\r\nnext",
                                                13);
    area.append(received);
    QTRY_COMPARE(area.document()->blockCount(), 2);
    QCOMPARE(area.document()->firstBlock().text(), QString::fromUtf16(u"N:\u2400\u241b12\u2421\tx"));
    area.selectAll();
    area.copy();
    QCOMPARE(QApplication::clipboard()->text(), asCopied(received));
    QCOMPARE(area.text(), asCopied(received));
}

void TestLogView::screenReaderGetsTheLines_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<QStringList>("lines"); // as a screen reader is to get them, the text as shown

    QTest::newRow("short lines") << QString::fromUtf16(u"A:1:\0[FSKEND]\r\nB:2:[FSKEND]\r\nC", 30)
                                 << QStringList{QStringLiteral("A:1:\u2400[FSKEND]"), QStringLiteral("B:2:[FSKEND]"),
                                                QStringLiteral("C")};
    // Kept in blocks of a thousand characters, and still one line.
    QString line;
    for (int i = 0; line.size() < 50000; ++i)
        line += QStringLiteral("NMBR:%1 ").arg(i, 6, 10, QChar(u'0'));
    line[30000] = QChar(0);
    QString shown = line;
    shown[30000] = QChar(0x2400);
    QTest::newRow("a line of 50 000 characters")
        << line + QStringLiteral("\r\nnext") << QStringList{shown, QStringLiteral("next")};
}

// Each area its own name; the text between lines "\n", a NUL byte no end of it, and where a long line goes on
// from one block in the next, no end of it either.
void TestLogView::screenReaderGetsTheLines()
{
    QFETCH(QString, received);
    QFETCH(QStringList, lines);
    LogView area;
    area.setAccessibleName(QStringLiteral("受信ログ"));
    QVERIFY(showAtAreaSize(area));
    area.append(received);
    QTRY_COMPARE(area.text(), asCopied(received));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&area);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("受信ログ"));
    QAccessibleTextInterface* text = accessible->textInterface();
    QVERIFY(text);

    // Offsets are the document's positions, as in Qt's own notices of changes and of the cursor: where a
    // block goes on in the next, its break is an invisible word joiner, no line end.
    const QTextDocument* document = area.document();
    QCOMPARE(text->characterCount(), document->characterCount() - 1);
    const QString all = text->text(0, text->characterCount());
    QCOMPARE(QString(all).remove(QChar(0x2060)).split(u'\n'), lines);
    int joiners = 0;
    for (QTextBlock b = document->begin(); b.next().isValid(); b = b.next()) {
        const int at = b.position() + b.length() - 1;
        const bool goesOn = b.next().userState() > 0;
        joiners += goesOn;
        QCOMPARE(all.at(at), goesOn ? QChar(0x2060) : QChar(u'\n'));
        QCOMPARE(all.mid(b.position(), b.length() - 1), b.text());
    }
    QCOMPARE(all.count(QChar(0x2060)), joiners);
    QCOMPARE(joiners > 0, lines.first().size() > telvora::LogLines::blockLength); // the cuts were there

    // Each line is read whole, wherever in it the reader is; and line by line, as many lines as there are.
    int start = 0;
    int end = 0;
    int lineStart = 0;
    for (const QString& line : lines) {
        const int lineEnd = lineStart + int(line.size()) + int(line.size() - 1) / int(telvora::LogLines::blockLength);
        for (const int at : {lineStart, (lineStart + lineEnd) / 2, lineEnd}) {
            QCOMPARE(text->textAtOffset(at, QAccessible::ParagraphBoundary, &start, &end).remove(QChar(0x2060)),
                     line);
            QCOMPARE(start, lineStart);
            QCOMPARE(end, lineEnd);
        }
        lineStart = lineEnd + 1;
    }
    QStringList read;
    for (int at = 0; read.size() <= lines.size();) {
        read << text->textAtOffset(at, QAccessible::ParagraphBoundary, &start, &end).remove(QChar(0x2060));
        text->textAfterOffset(at, QAccessible::ParagraphBoundary, &start, &end);
        if (start >= text->characterCount())
            break;
        QVERIFY2(start > at, qPrintable(QStringLiteral("the line after %1 starts at %2").arg(at).arg(start)));
        at = start;
    }
    QCOMPARE(read, lines);
}

void TestLogView::oldestLinesLeaveFirst_data()
{
    QTest::addColumn<int>("maximumBlocks");
    QTest::addColumn<int>("maximumCharacters");
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<bool>("reading"); // the user has scrolled up and reads there

    QTest::newRow("by lines") << 200 << LogView::defaultMaximumCharacters << 10 << false;
    QTest::newRow("by characters") << LogView::defaultMaximumBlocks << 20000 << 700 << false;
    QTest::newRow("by lines, a reader") << 200 << LogView::defaultMaximumCharacters << 10 << true;
    QTest::newRow("by characters, a reader") << LogView::defaultMaximumBlocks << 20000 << 700 << true;
}

void TestLogView::oldestLinesLeaveFirst()
{
    QFETCH(int, maximumBlocks);
    QFETCH(int, maximumCharacters);
    QFETCH(int, lineLength);
    QFETCH(bool, reading);

    LogView area;
    area.setMaximumBlockCount(maximumBlocks);
    area.setMaximumCharacterCount(maximumCharacters);
    QVERIFY(showAtAreaSize(area));
    const auto line = [lineLength](int i) {
        return QStringLiteral("line %1 ").arg(i, 5).leftJustified(lineLength, u'.');
    };
    QString text;
    int n = 0;
    for (; n < 250; ++n)
        text += line(n) + QStringLiteral("\r\n");
    area.append(text);
    QTRY_VERIFY(area.text().endsWith(line(n - 1) + u'\n'));
    QScrollBar* bar = area.verticalScrollBar();
    QString readLine;
    if (reading) {
        bar->setValue(bar->maximum() / 2);
        readLine = topLine(area);
    }
    for (int round = 0; round < 20; ++round) {
        text.clear();
        for (int i = 0; i < 5; ++i, ++n)
            text += line(n) + QStringLiteral("\r\n");
        area.append(text);
        QTRY_VERIFY(area.text().endsWith(line(n - 1) + u'\n'));
        if (reading && round < 2)
            QCOMPARE(topLine(area), readLine);
    }
    // The newest lines whole, the oldest gone, whole lines at the start.
    QVERIFY(area.document()->blockCount() <= maximumBlocks);
    QVERIFY(area.document()->characterCount() <= maximumCharacters);
    const QStringList kept = area.text().split(u'\n');
    QVERIFY(kept.size() > 20);
    for (qsizetype i = 0; i + 1 < kept.size(); ++i)
        QCOMPARE(kept[i], line(n - int(kept.size()) + 1 + int(i)));
    if (reading)
        QCOMPARE(bar->value() == bar->maximum(), false);
    else
        QCOMPARE(bar->value(), bar->maximum());
}

// Text that comes faster than the area takes it in (a slice a turn) waits no more than the area keeps: what
// the area would drop at once leaves before it goes in, and what is kept is the newest.
void TestLogView::waitingTextStaysWithinTheBound_data()
{
    QTest::addColumn<int>("maximumBlocks");
    QTest::addColumn<int>("maximumCharacters");
    QTest::addColumn<QString>("piece"); // appended again and again, 64 K characters a turn
    QTest::newRow("one endless line")
        << LogView::defaultMaximumBlocks << 300000 << QStringLiteral("0123456789");
    QTest::newRow("short lines") << 2000 << LogView::defaultMaximumCharacters
                                 << QStringLiteral("NMBR:031\r\n");
}

void TestLogView::waitingTextStaysWithinTheBound()
{
    QFETCH(int, maximumBlocks);
    QFETCH(int, maximumCharacters);
    QFETCH(QString, piece);

    LogView area;
    area.setMaximumBlockCount(maximumBlocks);
    area.setMaximumCharacterCount(maximumCharacters);
    QVERIFY(showAtAreaSize(area));
    qint64 tookIn = 0;
    connect(area.document(), &QTextDocument::contentsChange, this,
            [&tookIn](int, int, int added) { tookIn += added; });
    const qsizetype perTurn = 64 * 1024;
    const QString turn = piece.repeated(perTurn / piece.size());
    // Shown, one block a line and one character a character received but the line end.
    const qsizetype lineLength = piece.endsWith(QLatin1String("\r\n")) ? piece.size() - 1 : 1000 + 1;
    const qsizetype bound = qMin<qsizetype>(maximumCharacters, qsizetype(maximumBlocks) * lineLength);
    qint64 appended = 0;
    qsizetype longest = 0;
    for (int i = 0; i < 200; ++i) {
        area.append(turn);
        appended += turn.size();
        QCoreApplication::processEvents();
        longest = qMax(longest, area.waitingLength());
        QVERIFY2(area.waitingLength() <= bound,
                 qPrintable(QStringLiteral("turn %1: %2 waiting").arg(i).arg(area.waitingLength())));
    }
    QVERIFY2(longest > bound / 2, qPrintable(QString::number(longest))); // the text did come faster
    area.append(QStringLiteral("end"));
    QTRY_COMPARE(area.waitingLength(), 0);
    QVERIFY(tookIn < appended); // some of it never went in
    const QString text = area.text();
    QVERIFY(text.endsWith(QStringLiteral("end")));
    QVERIFY(area.document()->blockCount() <= maximumBlocks);
    QVERIFY(area.document()->characterCount() <= maximumCharacters);
    QVERIFY2(text.size() > bound / 2, qPrintable(QString::number(text.size())));
    // The newest text, whole: the pieces in order up to the end.
    const QString copiedPiece = QString(piece).replace(QLatin1String("\r\n"), QLatin1String("\n"));
    const QString body = text.chopped(3);
    const qsizetype start = body.size() % copiedPiece.size();
    QVERIFY2(copiedPiece.endsWith(body.first(start)), qPrintable(body.first(20)));
    QCOMPARE(body.sliced(start), copiedPiece.repeated(body.size() / copiedPiece.size()));
}

// An area nobody sees takes nothing into its document; what it was given goes in once it is shown, and its
// text is there whenever it is asked for.
void TestLogView::hiddenViewTakesInWhenShown()
{
    LogView area;
    area.append(QStringLiteral("A:1:x[FSKEND]\r\nB:"));
    area.append(QStringLiteral("2"));
    QCoreApplication::processEvents();
    QVERIFY(area.document()->isEmpty());
    QVERIFY(area.waitingLength() > 0);
    QVERIFY(showAtAreaSize(area));
    QTRY_COMPARE(area.waitingLength(), 0);
    QCOMPARE(area.document()->blockCount(), 2);
    QCOMPARE(area.text(), QStringLiteral("A:1:x[FSKEND]\nB:2"));

    LogView hidden;
    hidden.append(QStringLiteral("pending\r"));
    QCOMPARE(hidden.text(), QStringLiteral("pending"));
    QVERIFY(hidden.endsWithLineEnd());
    hidden.setText(QStringLiteral("a"));
    QCOMPARE(hidden.text(), QStringLiteral("a"));
}

// The area as the screen shows it, after each change to the text, is what the area paints for where its view
// stands then.
void TestLogView::screenShowsTheAreaAsItIs_data()
{
    QTest::addColumn<bool>("reading"); // the user has scrolled to the top and reads there
    QTest::addColumn<bool>("setAnew"); // the last change sets the text anew, shorter
    QTest::newRow("following the newest lines") << false << false;
    QTest::newRow("reading the oldest lines") << true << false;
    QTest::newRow("text set anew") << false << true;
}

void TestLogView::screenShowsTheAreaAsItIs()
{
    QFETCH(bool, reading);
    QFETCH(bool, setAnew);

    LogView area;
    QVERIFY(showAtAreaSize(area));
    QScrollBar* bar = area.verticalScrollBar();
    const auto onScreen = [&] {
        QCoreApplication::processEvents();
        return area.screen()
            ->grabWindow(area.windowHandle()->winId(), 0, 0, area.width(), area.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const auto painted = [&] { return area.grab().toImage().convertToFormat(QImage::Format_RGB32); };

    QString all = lines(6, 1);
    area.append(all);
    QTRY_COMPARE(area.text(), asCopied(all));
    if (reading)
        bar->setValue(0);
    QCOMPARE(onScreen(), painted());
    const int value = bar->value();
    // The handle shrinks step by step, and ends up at its shortest.
    for (int i = 0; i < 40; ++i) {
        const QString more = lines(2, quint32(i + 2));
        all += more;
        area.append(more);
        QTRY_COMPARE(area.text(), asCopied(all));
        QVERIFY2(onScreen() == painted(), qPrintable(QStringLiteral("after append %1").arg(i)));
    }
    QCOMPARE(bar->value(), reading ? value : bar->maximum());
    if (setAnew) {
        area.setText(lines(10, 99));
        QTRY_COMPARE(area.text(), asCopied(lines(10, 99)));
        QCOMPARE(onScreen(), painted());
    }
}

// A page down or up through the scroll bar (a click in its track) moves the view as a plain editor's does.
void TestLogView::pagesAsAPlainEditor()
{
    LogView area;
    const QString text = lines(300, 11);
    Reference reference;
    area.setFont(reference.font());
    QVERIFY(showAtAreaSize(area));
    QVERIFY(showAtAreaSize(reference));
    reference.hold(text);
    area.append(text);
    QTRY_COMPARE(area.text(), asCopied(text));
    layOutAll(area);
    layOutAll(reference);
    QScrollBar* bar = area.verticalScrollBar();
    QScrollBar* refBar = reference.verticalScrollBar();
    bar->setValue(0);
    refBar->setValue(0);
    for (const auto action : {QAbstractSlider::SliderPageStepAdd, QAbstractSlider::SliderPageStepAdd,
                              QAbstractSlider::SliderPageStepSub}) {
        bar->triggerAction(action);
        refBar->triggerAction(action);
        QCoreApplication::processEvents();
        QVERIFY(bar->value() > 0);
        QCOMPARE(bar->value(), refBar->value());
        const QRect differ = difference(shot(area), shot(reference));
        QVERIFY2(differ.isEmpty(), describe(differ));
    }
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
