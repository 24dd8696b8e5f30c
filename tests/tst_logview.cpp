#include "logview.h"
#include "uifont.h"

#include <QAbstractTextDocumentLayout>
#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLibraryInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTranslator>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QWindow>

#include <functional>
#include <memory>

namespace {

// A plain text editor set up as a log view is, that takes the same lines in at once once it is shown: what a
// view is to look like.
class Reference : public QPlainTextEdit {
public:
    Reference()
    {
        LogView::setUpAsLogView(*this);
        setFont(japaneseUiFont());
    }
    void hold(const QString& text)
    {
        QTextCursor(document()).insertText(text);
        showRow(verticalScrollBar()->maximum());
    }
    // Puts this row at the top, on a whole row. The stock editor scrolls its viewport by whole pixels and
    // carries the fraction of a row's height that is left (rows of this font are not a whole number of
    // pixels high) into where it draws next, so that after scrolls its rows may stand up to a pixel lower
    // than a fresh layout puts them, by an amount that depends on how it got there. A view always puts its
    // top row on a whole row; with the viewport hidden the stock editor does too, and so the two compare.
    void showRow(int row)
    {
        viewport()->hide();
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(row == bar->maximum() ? row - 1 : row + 1); // a change, so that the top is set anew
        bar->setValue(row);
        viewport()->show();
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

// Shows an area at the size of the window's log area (or another width), and waits until it is on screen.
bool showAtAreaSize(QWidget& w, int width = 229)
{
    w.resize(width, 142);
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

// The line at the top of a view, whole.
QString topLine(const LogView& view)
{
    const int at = view.positionAt(QPoint(0, 0));
    return view.lines().copied(view.lines().lineStart(at), view.lines().lineEnd(at));
}

// Lays every line out. Either area lays out a line only once it is shown, and counts one row for it until
// then: its scroll bar is an estimate until all has been shown once.
void layOutAll(QPlainTextEdit& edit)
{
    QTextDocument* doc = edit.document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        doc->documentLayout()->blockBoundingRect(b);
    QCoreApplication::processEvents();
}

void layOutAll(LogView& view)
{
    for (qsizetype piece = 0; piece < view.lines().pieceCount(); ++piece)
        view.rowRange(int(view.lines().pieceStart(piece))); // lays the piece out to find its rows
    QCoreApplication::processEvents();
}

// Puts a view's top row on a whole row, as Reference::showRow puts the stock editor's: scrolling by whole
// pixels leaves either with a fraction of a row that depends on how it got there.
void onWholeRow(LogView& view)
{
    QScrollBar* bar = view.verticalScrollBar();
    const int row = bar->value();
    bar->setValue(row == bar->maximum() ? row - 1 : row + 1);
    bar->setValue(row);
}

// Whether two areas show the same rows in their viewports.
bool sameRows(QAbstractScrollArea& a, QAbstractScrollArea& b)
{
    QCoreApplication::processEvents();
    const QImage x = a.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage y = b.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString shotFolder = qEnvironmentVariable("TELVORA_LOGVIEW_SHOTS");
    if (x != y && !shotFolder.isEmpty()) {
        const QString tag = QString::fromLatin1(QTest::currentTestFunction()) + u'-' +
                            QString::fromLatin1(QTest::currentDataTag());
        x.save(QDir(shotFolder).filePath(QStringLiteral("rows-area-%1.png").arg(tag)));
        y.save(QDir(shotFolder).filePath(QStringLiteral("rows-ref-%1.png").arg(tag)));
    }
    return x == y;
}

// Counts the paints of a viewport.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* viewport) { viewport->installEventFilter(this); }
    int paints = 0;
    QRegion painted;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
};

// Where the centre of position's cell is, in the viewport.
QPoint pointOf(const LogView& view, int position)
{
    const QRect caret = view.caretRect(position);
    return QPoint(caret.left() + 2, caret.center().y());
}

} // namespace

class TestLogView : public QObject {
    Q_OBJECT

private slots:
    void looksAsAPlainEditor_data();
    void looksAsAPlainEditor();
    void scrolledRowByRowAsAPlainEditor_data();
    void scrolledRowByRowAsAPlainEditor();
    void aLongLineWrapsInPieces();
    void tripleClickSelectsALine();
    void selectsAndCopiesAsAPlainEditor_data();
    void selectsAndCopiesAsAPlainEditor();
    void mouseSelectsAsAPlainEditor_data();
    void mouseSelectsAsAPlainEditor();
    void tabLeavesTheArea();
    void dragScrollsTheView();
    void contextMenuHasQtsTexts();
    void aLongLineIsOneLine();
    void showsACallAtOnceAndAStreamTogether();
    void anAppendPaintsOnlyWhatChanged();
    void scrollBarRepaintsWhenItsPictureChanges();
    void controlsShowAsPicturesAndCopyAsReceived();
    void screenReaderReadsAsAPlainEditor_data();
    void screenReaderReadsAsAPlainEditor();
    void screenReaderFindsCharactersOnScreen_data();
    void screenReaderFindsCharactersOnScreen();
    void screenReaderGetsTheLines_data();
    void screenReaderGetsTheLines();
    void oldestLinesLeaveFirst_data();
    void oldestLinesLeaveFirst();
    void selectionSurvivesAppends();
    void hiddenViewDrawsNothing();
    void screenShowsTheAreaAsItIs_data();
    void screenShowsTheAreaAsItIs();
    void pagesAsAPlainEditor();
    void wheelScrollsAsAPlainEditor();
};

void TestLogView::looksAsAPlainEditor_data()
{
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<int>("width");

    QTest::newRow("short lines") << QStringList{QStringLiteral("a\r\nbc\r\n"), QStringLiteral("d\r\n")} << 229;
    QTest::newRow("empty lines, lone CR and LF")
        << QStringList{QStringLiteral("a\r\n\r\nb\rc\nd\n\ne\r\r"), QStringLiteral("f")} << 229;
    QTest::newRow("CR and LF in two appends") << QStringList{QStringLiteral("a\r"), QStringLiteral("\nb")} << 229;
    QTest::newRow("a start-up line, then blocks")
        << QStringList{QStringLiteral("COMポートから受信したデータを表示する\r\n"),
                       QStringLiteral("[FSK]NMBR:0312345678:DATE 1222\r\nNAME:田中ｱｲｳ\r\n[FSKEND]"),
                       QStringLiteral("[FSK]NMBR:P:DATE 0101\r\nNAME:\r\n[FSKEND]")}
        << 229;
    QTest::newRow("many lines, one append") << QStringList{lines(3000, 1)} << 229;
    QStringList many;
    for (int i = 0; i < 400; ++i)
        many << lines(3, quint32(i));
    QTest::newRow("many lines, many appends") << many << 229;
    QTest::newRow("many lines, narrow") << many << 120;
    QTest::newRow("many lines, wide") << many << 400;
    const QString longest = words(250, 2).left(999);
    QTest::newRow("wrapped lines") << QStringList{
        longest + QStringLiteral("\r\n") + QString(999, u'あ'), QStringLiteral("\r\n") + longest} << 229;
    QStringList pieces;
    for (qsizetype at = 0; at < longest.size(); at += 37)
        pieces << longest.mid(at, 37);
    QTest::newRow("a line in many appends") << (QStringList{lines(50, 3)} + pieces) << 229;
    QTest::newRow("the end of a full area") << QStringList{lines(400, 5), lines(400, 6)} << 229;
}

void TestLogView::looksAsAPlainEditor()
{
    QFETCH(QStringList, appends);
    QFETCH(int, width);

    LogView area;
    area.setFont(japaneseUiFont()); // the window's
    area.setFocusPolicy(Qt::NoFocus); // no caret in either
    const bool full = QByteArray(QTest::currentDataTag()).contains("full");
    if (full)
        area.setMaximumLineCount(301);
    QVERIFY(showAtAreaSize(area, width));
    for (const QString& text : appends)
        area.append(text);
    QString all = appends.join(QString());
    if (full) // what a stock editor with as many blocks at most keeps
        all = asCopied(all).split(u'\n').mid(800 - 300).join(u'\n');
    Reference reference;
    reference.setFocusPolicy(Qt::NoFocus);
    QVERIFY(showAtAreaSize(reference, width));
    reference.hold(all);
    QCOMPARE(area.text(), asCopied(all));
    QScrollBar* bar = area.verticalScrollBar();
    QScrollBar* refBar = reference.verticalScrollBar();
    // Once the area has caught up with its appends, it shows the same rows. (The scroll bars' handles may
    // differ until every line has been laid out: each counts a line it has not laid out as one row, and
    // the stock editor lays out a few more than those shown.)
    QTRY_VERIFY((onWholeRow(area), sameRows(area, reference)));
    // TELVORA_LOGVIEW_SHOTS=folder keeps pictures of both views there, to look at when they differ.
    const QString shotFolder = qEnvironmentVariable("TELVORA_LOGVIEW_SHOTS");
    const auto keep = [&shotFolder](const QImage& image, const QString& what) {
        if (!shotFolder.isEmpty())
            image.save(
                QDir(shotFolder)
                    .filePath(
                        QStringLiteral("%1-%2.png").arg(what, QString::fromLatin1(QTest::currentDataTag()))));
    };
    const auto compareShots = [&](const QString& where, bool whole = true) {
        const QImage a = shot(whole ? static_cast<QWidget&>(area) : *area.viewport());
        const QImage r = shot(whole ? static_cast<QWidget&>(reference) : *reference.viewport());
        if (a != r) {
            keep(a, QStringLiteral("area-") + where);
            keep(r, QStringLiteral("ref-") + where);
        }
        return difference(a, r);
    };
    // The newest lines at the bottom, as soon as they are in: the rows (the handles may still differ, as
    // above; the whole widgets, frame and scroll bar included, are compared below).
    QRect differ = compareShots(QStringLiteral("first"), false);
    QVERIFY2(differ.isEmpty(), describe(differ));

    // The same rows, wrapped the same, at the bottom and at every tenth of the way up, once both have laid
    // every line out (a line not laid out yet counts as one row in either).
    layOutAll(area);
    layOutAll(reference);
    QCOMPARE(bar->value(), bar->maximum());
    for (int step = 10; step >= 0; --step) {
        bar->setValue(bar->maximum() * step / 10);
        reference.showRow(refBar->maximum() * step / 10);
        differ = compareShots(QString::number(step));
        QVERIFY2(differ.isEmpty(), describe(differ) + " scrolled to " + QByteArray::number(bar->value()));
        QCOMPARE(bar->maximum(), refBar->maximum());
    }

    // Copying everything gives what the editor gives, and so does a selection that starts and ends inside
    // lines; both look the same.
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
    area.setSelection(c.anchor(), c.position());
    area.copy();
    QCOMPARE(QApplication::clipboard()->text(), expectedPart);
    bar->setValue(0);
    reference.showRow(0);
    for (int step = 0; step < 4; ++step) {
        bar->setValue(bar->value() + 3);
        reference.showRow(refBar->value() + 3);
        differ = compareShots(QStringLiteral("selected-%1").arg(step));
        QVERIFY2(differ.isEmpty(), describe(differ) + " selected, at " + QByteArray::number(bar->value()));
    }
}

void TestLogView::scrolledRowByRowAsAPlainEditor_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    const QString wrapped = words(120, 31);
    QTest::newRow("the first line wrapped") << wrapped + QStringLiteral("\r\n") + lines(20, 32) << 229;
    QTest::newRow("wrapped lines, narrow") << lines(30, 33) << 120;
    QTest::newRow("wrapped lines, wide") << lines(60, 34) << 400;
    QTest::newRow("a wrapped line last") << lines(10, 35) + wrapped << 229;
}

// Each row at the top in turn, from the first to the last page, shows as the stock editor shows it there.
void TestLogView::scrolledRowByRowAsAPlainEditor()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    LogView area;
    area.setFont(japaneseUiFont());
    area.setFocusPolicy(Qt::NoFocus);
    QVERIFY(showAtAreaSize(area, width));
    area.append(text);
    Reference reference;
    reference.setFocusPolicy(Qt::NoFocus);
    QVERIFY(showAtAreaSize(reference, width));
    reference.hold(text);
    layOutAll(area);
    layOutAll(reference);
    QScrollBar* bar = area.verticalScrollBar();
    QTRY_COMPARE(bar->maximum(), reference.verticalScrollBar()->maximum());
    QVERIFY(bar->maximum() > 10);
    for (int row = 0; row <= bar->maximum(); ++row) {
        bar->setValue(row);
        reference.showRow(row);
        QVERIFY2(sameRows(area, reference), qPrintable(QStringLiteral("row %1 at the top").arg(row)));
    }
}

// A line longer than a piece of the store is laid out a piece at a time: until the first piece's end it
// wraps as in the stock editor; there the view starts a row, where the stock editor may wrap elsewhere, and
// the rows after it follow from there. (So that a row deep inside a line of a million characters costs no
// more than those on screen.) The text stays one line: copied whole, a word across the cut one word.
void TestLogView::aLongLineWrapsInPieces()
{
    const int piece = int(telvora::LineStore::maximumPieceLength);
    QString line = words(piece, 41).left(piece * 2);
    line[piece - 3] = u'x'; // a word across the end of the first piece
    line[piece - 2] = u'y';
    line[piece - 1] = u'z';
    line[piece] = u'w';
    line[piece + 1] = u' ';
    LogView area;
    area.setFont(japaneseUiFont());
    area.setFocusPolicy(Qt::NoFocus);
    QVERIFY(showAtAreaSize(area));
    area.append(line);
    Reference reference;
    reference.setFocusPolicy(Qt::NoFocus);
    QVERIFY(showAtAreaSize(reference));
    reference.hold(line);
    layOutAll(area);
    layOutAll(reference);
    QCOMPARE(area.text(), line);
    QCOMPARE(area.lines().lineCount(), 1);

    // The row the first piece ends in.
    QScrollBar* bar = area.verticalScrollBar();
    bar->setValue(0);
    const QPair<int, int> lastOfPiece = area.rowRange(piece - 1);
    QCOMPARE(lastOfPiece.second, piece); // the piece's last row ends at the piece's end
    int cutRow = 0;
    while (area.rowRange(area.positionAt(QPoint(10, 5))).second < piece) {
        ++cutRow;
        bar->setValue(cutRow);
    }
    // Every page that ends before the row the cut is in looks as the stock editor's.
    QVERIFY(cutRow > 2 * bar->pageStep());
    for (int row = 0; row + bar->pageStep() < cutRow; ++row) {
        bar->setValue(row);
        reference.showRow(row);
        QVERIFY2(sameRows(area, reference), qPrintable(QStringLiteral("row %1 at the top").arg(row)));
    }
    // With the cut's row at the top, the view has "xyz" end the row and "w" start the next; the stock editor
    // keeps the word on one row. (TELVORA_LOGVIEW_SHOTS=folder keeps pictures of both.)
    bar->setValue(cutRow);
    reference.showRow(cutRow);
    QVERIFY(!sameRows(area, reference));
    QCOMPARE(area.rowRange(piece).first, piece);
    // A double click on the word across the cut takes it whole.
    bar->setValue(cutRow);
    QCoreApplication::processEvents();
    QTest::mouseDClick(area.viewport(), Qt::LeftButton, {}, pointOf(area, piece - 2));
    QCOMPARE(area.selectedText(),
             line.mid(area.anchorPosition(), area.caretPosition() - area.anchorPosition()));
    QVERIFY2(area.selectedText().endsWith(QStringLiteral("xyzw")), qPrintable(area.selectedText()));
}

void TestLogView::tripleClickSelectsALine()
{
    LogView area;
    QVERIFY(showAtAreaSize(area));
    area.append(QStringLiteral("first line\r\nsecond line\r\nthird line\r\n"));
    const QPoint at = pointOf(area, 14); // "first line", its line end, then "sec"
    QTest::mouseDClick(area.viewport(), Qt::LeftButton, {}, at);
    area.copy();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("second"));
    QTest::mouseClick(area.viewport(), Qt::LeftButton, {}, at);
    area.copy();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("second line\n"));
    if (QApplication::clipboard()->supportsSelection())
        QCOMPARE(QApplication::clipboard()->text(QClipboard::Selection), QStringLiteral("second line\n"));
}

// Keys and clicks select as in a read-only plain-text editor given the same text, and copying gives the same.
void TestLogView::selectsAndCopiesAsAPlainEditor_data()
{
    QTest::addColumn<int>("start"); // where a click puts the caret first
    QTest::addColumn<QList<QKeyCombination>>("keys");

    const auto keys = [](std::initializer_list<QKeyCombination> list) { return QList<QKeyCombination>(list); };
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers shiftControl = Qt::ShiftModifier | Qt::ControlModifier;
    QTest::newRow("Shift+Right") << 2 << keys({shift | Qt::Key_Right, shift | Qt::Key_Right});
    QTest::newRow("Shift+Left across a line end") << 14 << keys({shift | Qt::Key_Left, shift | Qt::Key_Left,
                                                                 shift | Qt::Key_Left, shift | Qt::Key_Left});
    QTest::newRow("Shift+Down, Shift+Up") << 3 << keys({shift | Qt::Key_Down, shift | Qt::Key_Down,
                                                        shift | Qt::Key_Up});
    QTest::newRow("Shift+End") << 5 << keys({shift | Qt::Key_End});
    QTest::newRow("Shift+Home") << 25 << keys({shift | Qt::Key_Home});
    QTest::newRow("Ctrl+Shift+End") << 20 << keys({shiftControl | Qt::Key_End});
    QTest::newRow("Ctrl+Shift+Home") << 20 << keys({shiftControl | Qt::Key_Home});
    QTest::newRow("Ctrl+Shift+Right, words") << 0 << keys({shiftControl | Qt::Key_Right, shiftControl | Qt::Key_Right});
    QTest::newRow("moves, then selects") << 0 << keys({Qt::Key_Down, Qt::Key_Right, Qt::Key_End,
                                                       shift | Qt::Key_Down});
    QTest::newRow("Shift+PgDown") << 0 << keys({shift | Qt::Key_PageDown});
    QTest::newRow("Ctrl+A") << 7 << keys({Qt::ControlModifier | Qt::Key_A});
    const Qt::KeyboardModifiers control = Qt::ControlModifier;
    QTest::newRow("Right, Left, no selection") << 3 << keys({Qt::Key_Right, Qt::Key_Right, Qt::Key_Left});
    QTest::newRow("Left after a selection goes to its start")
        << 5 << keys({shift | Qt::Key_Right, shift | Qt::Key_Right, Qt::Key_Left});
    QTest::newRow("Right after a selection goes to its end")
        << 5 << keys({shift | Qt::Key_Left, shift | Qt::Key_Left, Qt::Key_Right});
    QTest::newRow("Down keeps the column, Up")
        << 9 << keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up});
    QTest::newRow("Down through wrapped rows")
        << 60
        << keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, shift | Qt::Key_Down});
    QTest::newRow("Up at the top, Down at the end") << 2 << keys({Qt::Key_Up, shift | Qt::Key_Up});
    QTest::newRow("Home, End") << 20 << keys({Qt::Key_End, shift | Qt::Key_Home});
    QTest::newRow("End and Home on a wrapped row")
        << 75 << keys({Qt::Key_End, Qt::Key_Down, Qt::Key_End, shift | Qt::Key_Home});
    QTest::newRow("Ctrl+End, Ctrl+Home")
        << 20 << keys({control | Qt::Key_End, control | Qt::Key_Home, shift | Qt::Key_Right});
    QTest::newRow("Ctrl+Left, Ctrl+Right, words")
        << 22 << keys({control | Qt::Key_Left, control | Qt::Key_Left, shiftControl | Qt::Key_Right});
    QTest::newRow("Ctrl+Shift+Left across a line end")
        << 17 << keys({shiftControl | Qt::Key_Left, shiftControl | Qt::Key_Left});
    QTest::newRow("PgDown, PgUp") << 3 << keys({Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageUp});
    QTest::newRow("PgDown, Shift+PgUp")
        << 3 << keys({Qt::Key_PageDown, Qt::Key_PageDown, shift | Qt::Key_PageUp});
    QTest::newRow("Shift+PgDown to the end")
        << 3
        << keys({shift | Qt::Key_PageDown, shift | Qt::Key_PageDown, shift | Qt::Key_PageDown,
                 shift | Qt::Key_PageDown, shift | Qt::Key_PageDown, shift | Qt::Key_PageDown,
                 shift | Qt::Key_PageDown, shift | Qt::Key_PageDown});
    QTest::newRow("PgUp at the top goes to the first row")
        << 60 << keys({Qt::Key_PageUp, shift | Qt::Key_Right});
    QTest::newRow("PgDown, PgUp past the top")
        << 60 << keys({Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_PageUp});
    QTest::newRow("PgDown past the end goes to the last row")
        << 3 << keys({control | Qt::Key_End, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, shift | Qt::Key_PageDown});
    QTest::newRow("a key that types nothing")
        << 4 << keys({shift | Qt::Key_Right, Qt::Key_X, Qt::Key_Return});
}

void TestLogView::selectsAndCopiesAsAPlainEditor()
{
    QFETCH(int, start);
    QFETCH(QList<QKeyCombination>, keys);
    const QString text = QStringLiteral("NMBR:0312345678\r\nDATE 1222 0935\r\nNAME 田中 ｱｲｳ\r\nshort\r\n") +
                         lines(40, 8);
    LogView area;
    area.setFont(japaneseUiFont());
    QVERIFY(showAtAreaSize(area));
    area.append(text);
    Reference reference;
    QVERIFY(showAtAreaSize(reference));
    reference.hold(text);
    QTRY_VERIFY(sameRows(area, reference));
    layOutAll(area);
    layOutAll(reference);
    QCOMPARE(area.verticalScrollBar()->maximum(), reference.verticalScrollBar()->maximum());
    area.verticalScrollBar()->setValue(0);
    reference.showRow(0);
    QTextCursor at(reference.document());
    at.setPosition(start);

    const auto copied = [](QWidget* widget, const std::function<void()>& copy) {
        QApplication::clipboard()->clear();
        widget->setFocus();
        copy();
        return QApplication::clipboard()->text();
    };
    // A click puts the caret where it is, in both.
    area.activateWindow();
    QTest::mouseClick(area.viewport(), Qt::LeftButton, {}, pointOf(area, start));
    QCOMPARE(area.caretPosition(), start);
    reference.setTextCursor(at);
    for (const QKeyCombination key : keys) {
        QTest::keyClick(&area, key.key(), key.keyboardModifiers());
        QTest::keyClick(&reference, key.key(), key.keyboardModifiers());
    }
    QCOMPARE(area.caretPosition(), reference.textCursor().position());
    QCOMPARE(area.anchorPosition(), reference.textCursor().anchor());
    const QString expected = copied(&reference, [&] { QTest::keyClick(&reference, Qt::Key_C, Qt::ControlModifier); });
    QCOMPARE(copied(&area, [&] { QTest::keyClick(&area, Qt::Key_C, Qt::ControlModifier); }), expected);
    QCOMPARE(copied(&area, [&] { QTest::keyClick(&area, Qt::Key_Insert, Qt::ControlModifier); }), expected);
    QCOMPARE(area.hasSelection(), !expected.isEmpty());

    // Shift and a click extend the selection to there.
    area.verticalScrollBar()->setValue(0);
    QTest::mouseClick(area.viewport(), Qt::LeftButton, Qt::ShiftModifier, pointOf(area, 30));
    QCOMPARE(area.caretPosition(), 30);
    QCOMPARE(area.anchorPosition(), reference.textCursor().anchor());
}

// Clicks and drags select as in a read-only plain-text editor given the same text, and copying gives the
// same.
void TestLogView::mouseSelectsAsAPlainEditor_data()
{
    QTest::addColumn<QString>("action"); // steps: "press at", "move to", "release at", "click at",
                                         // "double at", "Shift+click at", at a position or a point "x y"
    QTest::newRow("a click") << QStringLiteral("click 7");
    QTest::newRow("a click past a line's end") << QStringLiteral("click 200 20");
    QTest::newRow("a click below the last line") << QStringLiteral("click 20 130");
    QTest::newRow("a drag across lines") << QStringLiteral("press 3, move 10, move 40, release 40");
    QTest::newRow("a drag backwards") << QStringLiteral("press 40, move 20, release 5");
    QTest::newRow("a double click on a word") << QStringLiteral("double 1");
    QTest::newRow("a double click on a number") << QStringLiteral("double 8");
    QTest::newRow("a double click on a colon") << QStringLiteral("double 4");
    QTest::newRow("a double click on Japanese") << QStringLiteral("double 38");
    QTest::newRow("a double click on a space") << QStringLiteral("double 20");
    QTest::newRow("a double click, then a drag by words") << QStringLiteral("double 18, move 35, release 35");
    QTest::newRow("a double click, then a drag back by words")
        << QStringLiteral("double 35, move 18, release 18");
    QTest::newRow("a triple click") << QStringLiteral("double 22, click 22");
    QTest::newRow("a triple click on the last line") << QStringLiteral("double 50, click 50");
    QTest::newRow("a double click past a line's end") << QStringLiteral("double 200 20");
    QTest::newRow("a double click, then a drag inside the word")
        << QStringLiteral("double 8, move 12, release 12");
    QTest::newRow("a double click, then a drag to a word's end")
        << QStringLiteral("double 1, move 23, move 24, release 24");
    QTest::newRow("a double click, then Shift+click by words") << QStringLiteral("double 1, Shift+click 27");
    QTest::newRow("a triple click, then a drag to the next lines")
        << QStringLiteral("double 3, click 3, move 40, release 40");
    QTest::newRow("a triple click, then a drag back")
        << QStringLiteral("double 40, click 40, move 20, release 20");
    QTest::newRow("a click in a selection") << QStringLiteral("press 3, move 30, release 30, click 10");
    QTest::newRow("Shift+click after a click") << QStringLiteral("click 5, Shift+click 30");
    QTest::newRow("Shift+click before a drag's start")
        << QStringLiteral("press 20, move 30, release 30, Shift+click 2");
}

void TestLogView::mouseSelectsAsAPlainEditor()
{
    QFETCH(QString, action);
    // The last line wraps at the width: 49 is on its first row, 50 on its second.
    const QString text =
        QStringLiteral("NMBR:0312345678\r\nDATE 1222 0935\r\nNAME 田中 ｱｲｳ\r\n") + words(30, 21);
    LogView area;
    area.setFont(japaneseUiFont());
    QVERIFY(showAtAreaSize(area));
    area.append(text);
    Reference reference;
    QVERIFY(showAtAreaSize(reference));
    reference.hold(text);
    area.verticalScrollBar()->setValue(0);
    reference.showRow(0);
    QTRY_VERIFY(sameRows(area, reference));

    const auto play = [&](QWidget* viewport, const std::function<QPoint(int)>& pointAt) {
        for (const QString& step : action.split(QStringLiteral(", "))) {
            const QStringList words = step.split(u' ');
            const QPoint at =
                words.size() == 3 ? QPoint(words[1].toInt(), words[2].toInt()) : pointAt(words[1].toInt());
            if (words[0] == QLatin1String("press"))
                QTest::mousePress(viewport, Qt::LeftButton, {}, at);
            else if (words[0] == QLatin1String("move"))
                QTest::mouseMove(viewport, at);
            else if (words[0] == QLatin1String("release"))
                QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
            else if (words[0] == QLatin1String("click"))
                QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
            else if (words[0] == QLatin1String("double"))
                QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
            else if (words[0] == QLatin1String("Shift+click"))
                QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, at);
        }
    };
    play(area.viewport(), [&](int position) { return pointOf(area, position); });
    play(reference.viewport(), [&](int position) {
        QTextCursor c(reference.document());
        c.setPosition(position);
        const QRect r = reference.cursorRect(c);
        return QPoint(r.left() + 2, r.center().y());
    });
    QCOMPARE(area.caretPosition(), reference.textCursor().position());
    QCOMPARE(area.anchorPosition(), reference.textCursor().anchor());
    QApplication::clipboard()->clear();
    reference.copy();
    const QString expected = QApplication::clipboard()->text();
    QApplication::clipboard()->clear();
    area.copy();
    QCOMPARE(QApplication::clipboard()->text(), expected);
}

// Tab and Shift+Tab go on to the next control and back, as in the stock area set to change focus with Tab:
// a read-only area has no use for a tab of its own.
void TestLogView::tabLeavesTheArea()
{
    QWidget window;
    auto* before = new QPlainTextEdit(&window);
    auto* area = new LogView(&window);
    auto* after = new QPlainTextEdit(&window);
    area->move(0, 40);
    after->move(0, 200);
    area->append(QStringLiteral("NMBR:0312345678\r\n"));
    window.resize(300, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    area->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), area);
    QTest::keyClick(area, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), after);
    area->setFocus();
    QTest::keyClick(area, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), before);
    QCOMPARE(area->text(), QStringLiteral("NMBR:0312345678\n"));
}

// A drag selects, and past the bottom of the view it scrolls on, selecting as it goes.
void TestLogView::dragScrollsTheView()
{
    LogView area;
    QVERIFY(showAtAreaSize(area));
    area.append(lines(200, 4));
    QScrollBar* bar = area.verticalScrollBar();
    bar->setValue(0);
    QTest::mousePress(area.viewport(), Qt::LeftButton, {}, pointOf(area, 0));
    QMouseEvent out(QEvent::MouseMove, QPointF(20, area.viewport()->height() + 30), QPointF(), Qt::NoButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area.viewport(), &out);
    QTRY_VERIFY(area.selectedText().count(u'\n') > 10);
    QTest::mouseRelease(area.viewport(), Qt::LeftButton, {}, QPoint(20, area.viewport()->height() + 30));
    QCOMPARE(area.anchorPosition(), 0);
    QVERIFY(area.caretPosition() > 100);
    const int value = bar->value();
    QCoreApplication::processEvents(); // released: no more scrolling
    QCOMPARE(bar->value(), value);
}

// The menu has Qt's own texts, in the language of the translation loaded, and copies only a selection.
void TestLogView::contextMenuHasQtsTexts()
{
    LogView area;
    QVERIFY(showAtAreaSize(area));
    std::unique_ptr<QMenu> menu(area.createContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text().section(u'\t', 0, 0);
    QCOMPARE(texts, (QStringList{QCoreApplication::translate("QWidgetTextControl", "&Copy"),
                                 QCoreApplication::translate("QWidgetTextControl", "Select All")}));
    QVERIFY(!menu->actions().first()->isEnabled()); // nothing selected
    QVERIFY(!menu->actions().last()->isEnabled());  // nothing there

    area.append(QStringLiteral("0312345678\r\n"));
    area.setSelection(2, 6);
    menu.reset(area.createContextMenu());
    QVERIFY(menu->actions().first()->isEnabled());
    QApplication::clipboard()->clear();
    menu->actions().first()->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("1234"));
    menu->actions().last()->trigger();
    QCOMPARE(area.selectedText(), QStringLiteral("0312345678\n"));

    // With Qt's Japanese, the texts that a stock read-only editor shows.
    QTranslator japanese;
    if (!japanese.load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QSKIP("Qt's Japanese translation is not installed");
    QCoreApplication::installTranslator(&japanese);
    menu.reset(area.createContextMenu());
    QCOMPARE(menu->actions().first()->text().section(u'\t', 0, 0), QStringLiteral("コピー(&C)"));
    QCOMPARE(menu->actions().last()->text().section(u'\t', 0, 0), QStringLiteral("すべてを選択"));
    QCoreApplication::removeTranslator(&japanese);
}

// A line of a million characters is one line: drawn at the end as the view follows it, copied whole, and a
// row deep inside it costs only its piece.
void TestLogView::aLongLineIsOneLine()
{
    LogView area;
    QVERIFY(showAtAreaSize(area));
    PaintCount count(area.viewport());
    QString flood;
    for (int i = 0; flood.size() < 1000000; ++i)
        flood += QStringLiteral("NMBR:%1 ").arg(i, 7, 10, QChar(u'0'));
    for (qsizetype at = 0; at < flood.size(); at += 65536)
        area.append(flood.mid(at, 65536));
    area.append(QStringLiteral("\r\nend"));
    QCOMPARE(area.text(), flood + QStringLiteral("\nend"));
    QTRY_VERIFY(count.paints > 0);
    QScrollBar* bar = area.verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    QCOMPARE(topLine(area), flood); // the rows on screen are the line's last
    area.selectAll();
    area.copy();
    QCOMPARE(QApplication::clipboard()->text(), flood + QStringLiteral("\nend"));
    // A selection across the end of a piece is one run of text.
    const int cut = int(telvora::LineStore::maximumPieceLength);
    area.setSelection(cut - 10, cut + 10);
    QCOMPARE(area.selectedText(), flood.mid(cut - 10, 20));
    bar->setValue(bar->maximum() / 2);
    QCoreApplication::processEvents();
    QCOMPARE(topLine(area), flood);
}

// A call after a quiet spell shows at once: here the first. Appends that come quicker show together, at most
// once every frameIntervalMs: counted against the time all took, a bound no load can break.
void TestLogView::showsACallAtOnceAndAStreamTogether()
{
    LogView area;
    QVERIFY(showAtAreaSize(area));
    QCoreApplication::processEvents();
    PaintCount count(area.viewport());
    area.append(QStringLiteral("call\r\n"));
    QCOMPARE(area.text(), QStringLiteral("call\n"));
    QCoreApplication::processEvents(); // the paint that was asked for at once
    QCOMPARE(count.paints, 1);

    QSignalSpy added(&area, &LogView::linesAdded);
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
    QCOMPARE(added.count(), 300);
    QCOMPARE(added.last().first().value<qsizetype>(), qsizetype(QStringLiteral("stream 299\n").size()));
    QCOMPARE(area.text(), asCopied(all));
    QScrollBar* bar = area.verticalScrollBar();
    QTRY_COMPARE(bar->value(), bar->maximum());
    // The newest rows on screen: a page of them, the last the empty line after the final line end.
    QTRY_COMPARE(topLine(area), QStringLiteral("stream %1").arg(301 - bar->pageStep()));
    const qint64 took = clock.elapsed();
    QVERIFY2(count.paints <= 3 + took / LogView::frameIntervalMs,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(count.paints).arg(took)));
}

// While the view follows, an append scrolls what is on screen and paints the new rows only.
void TestLogView::anAppendPaintsOnlyWhatChanged()
{
    LogView area;
    QVERIFY(showAtAreaSize(area));
    area.append(lines(50, 12));
    QTRY_VERIFY(area.verticalScrollBar()->maximum() > 20);
    QCoreApplication::processEvents();
    PaintCount count(area.viewport());
    area.append(QStringLiteral("new line\r\n"));
    QTRY_VERIFY(count.paints > 0);
    const QRect painted = count.painted.boundingRect();
    const int rowHeight = area.caretRect(area.lines().size()).height();
    QVERIFY2(painted.height() <= 3 * rowHeight,
             qPrintable(QStringLiteral("painted %1 rows high").arg(painted.height())));
    QVERIFY(painted.bottom() >= area.viewport()->height() - 1);
}

// The scroll bar repaints when its handle moves or changes length, and not when the range grows under a handle
// at its shortest at the bottom, as it does while the view follows a log: the screen shows it as it is.
void TestLogView::scrollBarRepaintsWhenItsPictureChanges()
{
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
    PaintCount view(area.viewport());
    PaintCount handle(bar);

    // A few lines: each one shortens the handle.
    area.append(lines(3, 5));
    QTRY_VERIFY(handle.paints > 0);
    QTRY_COMPARE(onScreen(), painted());
    for (int i = 0; i < 3; ++i) {
        handle.paints = view.paints = 0;
        area.append(QStringLiteral("line %1\r\n").arg(i));
        QTRY_VERIFY(view.paints > 0);
        QTRY_VERIFY2(handle.paints > 0, qPrintable(QStringLiteral("append %1").arg(i)));
        QTRY_COMPARE(onScreen(), painted());
    }

    // Many lines: the handle at its shortest, at the bottom. The viewport's paint for a new line is the whole
    // of the change, whatever its range; the scroll bar's own paints would come with it.
    area.append(lines(400, 6));
    QTRY_COMPARE(bar->value(), bar->maximum());
    QTRY_COMPARE(onScreen(), painted());
    for (int i = 0; i < 5; ++i) {
        const int maximum = bar->maximum();
        handle.paints = view.paints = 0;
        area.append(QStringLiteral("more %1\r\n").arg(i));
        QTRY_VERIFY(view.paints > 0);
        QCOMPARE(bar->maximum(), maximum + 1);
        QCOMPARE(handle.paints, 0);
        QCOMPARE(onScreen(), painted());
    }

    // The reader scrolls up: the handle moves.
    handle.paints = 0;
    bar->setValue(bar->maximum() / 2);
    QTRY_VERIFY(handle.paints > 0);
    QTRY_COMPARE(onScreen(), painted());
}

void TestLogView::controlsShowAsPicturesAndCopyAsReceived()
{
    LogView area;
    QVERIFY(showAtAreaSize(area));
    const QString received = QString::fromUtf16(u"N:\0\x1b"
                                                u"12\x7f\tx\r\nnext",
                                                15);
    area.append(received);
    QCOMPARE(area.lines().lineCount(), 2);
    QCOMPARE(area.shownText(), QString::fromUtf16(u"N:\u2400\u241b12\u2421\tx\nnext"));
    area.selectAll();
    area.copy();
    QCOMPARE(QApplication::clipboard()->text(), asCopied(received));
    QCOMPARE(area.text(), asCopied(received));
}

void TestLogView::screenReaderReadsAsAPlainEditor_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("boundary");
    const QString calls =
        QStringLiteral("NMBR:0312345678\r\nDATE 1222 0935\r\n\r\nNAME 田中 ｱｲｳ. Next one!\r\n") +
        words(40, 51) + QStringLiteral("\r\nlast");
    QTest::newRow("characters") << calls << int(QAccessible::CharBoundary);
    QTest::newRow("words") << calls << int(QAccessible::WordBoundary);
    QTest::newRow("sentences") << calls << int(QAccessible::SentenceBoundary);
    QTest::newRow("rows") << calls << int(QAccessible::LineBoundary);
    QTest::newRow("lines") << calls << int(QAccessible::ParagraphBoundary);
    QTest::newRow("all") << calls << int(QAccessible::NoBoundary);
    QTest::newRow("words, ending in a line end") << lines(6, 52) << int(QAccessible::WordBoundary);
    QTest::newRow("rows, ending in a line end") << lines(6, 52) << int(QAccessible::LineBoundary);
}

// The text at each offset, by each unit, as the stock editor's accessible interface gives it for the same
// text (its line ends, U+2029, read as "\n"), but for one thing: a row as drawn holds the spaces it wraps
// after, so that the rows make up the text, where the stock editor leaves them out of every row. Reading on
// and back from there goes unit by unit: the stock editor's gives the same unit again at the ends of a unit,
// so that a reader reading on from there would never get past it.
void TestLogView::screenReaderReadsAsAPlainEditor()
{
    QFETCH(QString, text);
    QFETCH(int, boundary);
    const auto type = QAccessible::TextBoundaryType(boundary);
    LogView area;
    area.setFont(japaneseUiFont());
    QVERIFY(showAtAreaSize(area));
    area.append(text);
    Reference reference;
    QVERIFY(showAtAreaSize(reference));
    reference.hold(text);
    layOutAll(area);
    layOutAll(reference);
    QAccessibleTextInterface* ours = QAccessible::queryAccessibleInterface(&area)->textInterface();
    QAccessibleTextInterface* stock = QAccessible::queryAccessibleInterface(&reference)->textInterface();
    QVERIFY(ours && stock);
    const int count = ours->characterCount();
    QCOMPARE(count, stock->characterCount());
    const QString all = ours->text(0, count);
    QStringList differ;
    int start = -1;
    int end = -1;
    for (int offset = 0; offset <= count; ++offset) {
        int stockStart = -1;
        int stockEnd = -1;
        const QString got = ours->textAtOffset(offset, type, &start, &end);
        stock->textAtOffset(offset, type, &stockStart, &stockEnd);
        if (type == QAccessible::LineBoundary)
            while (stockEnd < count && all[stockEnd] == u' ')
                ++stockEnd;
        if (start != stockStart || end != stockEnd || got != all.mid(start, end - start))
            differ << QStringLiteral("at %1: [%2, %3) \"%4\", the stock editor [%5, %6) \"%7\"")
                          .arg(offset)
                          .arg(start)
                          .arg(end)
                          .arg(got)
                          .arg(stockStart)
                          .arg(stockEnd)
                          .arg(all.mid(stockStart, stockEnd - stockStart));
    }
    QVERIFY2(differ.isEmpty(),
             qPrintable(differ.mid(0, 12).join(u'\n') + QStringLiteral("\n(%1 in all)").arg(differ.size())));

    // On from the first unit and back from the last: each unit once, in order, as textAtOffset gives it.
    QList<QPair<int, int>> forth;
    ours->textAtOffset(0, type, &start, &end);
    while (start < count && forth.size() <= count) {
        if (end > start || forth.isEmpty())
            forth << QPair<int, int>{start, end};
        const int was = start;
        ours->textAfterOffset(start, type, &start, &end);
        QVERIFY2(start > was || start >= count,
                 qPrintable(QStringLiteral("after %1: %2").arg(was).arg(start)));
    }
    if (forth.first().first == forth.first().second)
        forth.removeFirst(); // no unit at the very start (a line that starts with spaces has no word there)
    QVERIFY(forth.size() > (type == QAccessible::NoBoundary ? 0 : 2));
    for (const auto& [from, to] : forth) {
        int atStart = -1;
        int atEnd = -1;
        ours->textAtOffset(from, type, &atStart, &atEnd);
        QCOMPARE((QPair<int, int>{atStart, atEnd}), (QPair<int, int>{from, to}));
    }
    QList<QPair<int, int>> back{forth.last()};
    start = forth.last().first;
    while (start > 0 && back.size() <= forth.size()) {
        ours->textBeforeOffset(start, type, &start, &end);
        if (end > start)
            back.prepend({start, end});
    }
    QCOMPARE(back, forth);
}

void TestLogView::screenReaderFindsCharactersOnScreen_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("top"); // the row at the top, of every ten
    QTest::newRow("the top") << lines(40, 61) << 0;
    QTest::newRow("scrolled") << lines(40, 61) << 5;
    QTest::newRow("the end") << lines(40, 61) << 10;
    QTest::newRow("Japanese, a tab, controls")
        << QString::fromUtf16(u"NAME\t田中 ｱｲｳ\r\n\x1b[FSK]\0NMBR 電話番号の表示\r\n", 34) + lines(20, 62)
        << 0;
}

// Each character on screen has a rectangle where it is drawn, on its row, and the point in its middle is its
// offset; a point outside the area is on no character.
void TestLogView::screenReaderFindsCharactersOnScreen()
{
    QFETCH(QString, text);
    QFETCH(int, top);
    LogView area;
    area.setFont(japaneseUiFont());
    QVERIFY(showAtAreaSize(area));
    area.append(text);
    layOutAll(area);
    QScrollBar* bar = area.verticalScrollBar();
    bar->setValue(bar->maximum() * top / 10);
    QCoreApplication::processEvents();
    QAccessibleTextInterface* reader = QAccessible::queryAccessibleInterface(&area)->textInterface();
    const QRect screen(area.viewport()->mapToGlobal(QPoint(0, 0)), area.viewport()->size());
    int seen = 0;
    for (int offset = 0; offset < reader->characterCount(); ++offset) {
        const QRect cell = reader->characterRect(offset);
        if (!screen.contains(cell))
            continue; // off screen, or not whole on it
        ++seen;
        const QRect caret = area.caretRect(offset);
        const QString where =
            QStringLiteral("offset %1 (%2)").arg(offset).arg(reader->text(offset, offset + 1));
        QVERIFY2(cell.width() > 0, qPrintable(where));
        QCOMPARE(cell.topLeft(), area.viewport()->mapToGlobal(caret.topLeft()));
        QCOMPARE(cell.height(), caret.height());
        QVERIFY2(reader->offsetAtPoint(cell.center() - QPoint(cell.width() / 4, 0)) == offset,
                 qPrintable(where));
    }
    QVERIFY2(seen > 100, qPrintable(QString::number(seen)));
    QCOMPARE(reader->offsetAtPoint(screen.topLeft() - QPoint(1, 1)), -1);
    QCOMPARE(reader->offsetAtPoint(screen.bottomRight() + QPoint(1, 1)), -1);
}

void TestLogView::screenReaderGetsTheLines_data()
{
    QTest::addColumn<QString>("received");
    QTest::addColumn<QStringList>("lines"); // as a screen reader is to get them, the text as shown

    QTest::newRow("short lines") << QString::fromUtf16(u"A:1:\0[FSKEND]\r\nB:2:[FSKEND]\r\nC", 30)
                                 << QStringList{QStringLiteral("A:1:\u2400[FSKEND]"), QStringLiteral("B:2:[FSKEND]"),
                                                QStringLiteral("C")};
    QString line;
    for (int i = 0; line.size() < 50000; ++i)
        line += QStringLiteral("NMBR:%1 ").arg(i, 6, 10, QChar(u'0'));
    line[30000] = QChar(0);
    QString shown = line;
    shown[30000] = QChar(0x2400);
    QTest::newRow("a line of 50 000 characters")
        << line + QStringLiteral("\r\nnext") << QStringList{shown, QStringLiteral("next")};
}

// Each area its own name; the text between lines "\n", a NUL byte no end of it, a long line one line, at
// the offsets of the text copying gives.
void TestLogView::screenReaderGetsTheLines()
{
    QFETCH(QString, received);
    QFETCH(QStringList, lines);
    LogView area;
    area.setAccessibleName(QStringLiteral("受信ログ"));
    QVERIFY(showAtAreaSize(area));
    area.append(received);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&area);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("受信ログ"));
    QAccessibleTextInterface* text = accessible->textInterface();
    QVERIFY(text);

    QCOMPARE(text->characterCount(), area.text().size());
    const QString all = text->text(0, text->characterCount());
    QCOMPARE(all.split(u'\n'), lines);

    // Each line is read whole, wherever in it the reader is; and line by line, as many lines as there are.
    int start = 0;
    int end = 0;
    int lineStart = 0;
    for (const QString& line : lines) {
        const int lineEnd = lineStart + int(line.size());
        for (const int at : {lineStart, (lineStart + lineEnd) / 2, lineEnd}) {
            QCOMPARE(text->textAtOffset(at, QAccessible::ParagraphBoundary, &start, &end), line);
            QCOMPARE(start, lineStart);
            QCOMPARE(end, lineEnd);
        }
        lineStart = lineEnd + 1;
    }
    QStringList read;
    for (int at = 0; read.size() <= lines.size();) {
        read << text->textAtOffset(at, QAccessible::ParagraphBoundary, &start, &end);
        text->textAfterOffset(at, QAccessible::ParagraphBoundary, &start, &end);
        if (start >= text->characterCount())
            break;
        QVERIFY2(start > at, qPrintable(QStringLiteral("the line after %1 starts at %2").arg(at).arg(start)));
        at = start;
    }
    QCOMPARE(read, lines);

    // Words, characters, the caret and the selection, a character's place and the character at a point.
    const QString word = text->textAtOffset(6, QAccessible::WordBoundary, &start, &end);
    QCOMPARE(word, lines.first().mid(start, end - start));
    QVERIFY(start <= 6 && end > 6 && !word.contains(u' '));
    QCOMPARE(text->textAtOffset(3, QAccessible::CharBoundary, &start, &end), lines.first().mid(3, 1));
    QCOMPARE(start, 3);
    text->setSelection(0, 2, 5);
    QCOMPARE(area.selectedText(), area.text().mid(2, 3));
    text->selection(0, &start, &end);
    QCOMPARE(start, 2);
    QCOMPARE(end, 5);
    QCOMPARE(text->cursorPosition(), 5);
    area.verticalScrollBar()->setValue(0);
    QCoreApplication::processEvents();
    const QRect cell = text->characterRect(2);
    QVERIFY(!cell.isEmpty());
    QCOMPARE(text->offsetAtPoint(cell.center() - QPoint(cell.width() / 4, 0)), 2);
}

void TestLogView::oldestLinesLeaveFirst_data()
{
    QTest::addColumn<int>("maximumLines");
    QTest::addColumn<int>("maximumCharacters");
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<bool>("reading"); // the user has scrolled up and reads there

    QTest::newRow("by lines") << 200 << LogView::defaultMaximumCharacters << 10 << false;
    QTest::newRow("by characters") << LogView::defaultMaximumLines << 20000 << 700 << false;
    QTest::newRow("by lines, a reader") << 200 << LogView::defaultMaximumCharacters << 10 << true;
    QTest::newRow("by characters, a reader") << LogView::defaultMaximumLines << 60000 << 700 << true; // the line read stays held
}

void TestLogView::oldestLinesLeaveFirst()
{
    QFETCH(int, maximumLines);
    QFETCH(int, maximumCharacters);
    QFETCH(int, lineLength);
    QFETCH(bool, reading);

    LogView area;
    area.setMaximumLineCount(maximumLines);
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
    QScrollBar* bar = area.verticalScrollBar();
    // The area has caught up: a line not laid out yet counts one row, so long lines count one each here.
    QTRY_VERIFY(bar->maximum() > area.lines().lineCount() / 2);
    QString readLine;
    int readAt = 0; // where the line read starts on screen: the top row may be one of its later rows
    const auto startOnScreen = [&area](const QString& line) {
        return area.caretRect(int(area.text().indexOf(line + u'\n'))).top();
    };
    if (reading) {
        bar->setValue(bar->maximum() / 2);
        readLine = topLine(area);
        readAt = startOnScreen(readLine);
    }
    int roundsRead = 0;
    for (int round = 0; round < 20; ++round) {
        text.clear();
        for (int i = 0; i < 5; ++i, ++n)
            text += line(n) + QStringLiteral("\r\n");
        area.append(text);
        QVERIFY(area.text().endsWith(line(n - 1) + u'\n'));
        QCoreApplication::processEvents();
        if (!reading)
            continue;
        // The line read stays where it is on screen while it is held (once it is the first line held, below
        // the document's margin, as the top of a plain-text editor's document is); once it has left, the
        // oldest line held is at the top.
        if (area.text().contains(readLine + u'\n')) {
            ++roundsRead;
            QCOMPARE(topLine(area), readLine);
            const bool first = area.text().startsWith(readLine + u'\n');
            QCOMPARE(startOnScreen(readLine), readAt + (first ? int(QTextDocument().documentMargin()) : 0));
        } else {
            QCOMPARE(topLine(area), area.text().section(u'\n', 0, 0));
        }
    }
    if (reading) // the line read was held for a while, and left before the end
        QVERIFY2(roundsRead >= 2 && roundsRead < 20, qPrintable(QString::number(roundsRead)));
    // The newest lines whole, the oldest gone, whole lines at the start.
    QVERIFY(area.lines().lineCount() <= maximumLines);
    QVERIFY(area.lines().size() <= maximumCharacters);
    const QStringList kept = area.text().split(u'\n');
    QVERIFY(kept.size() > 20);
    for (qsizetype i = 0; i + 1 < kept.size(); ++i)
        QCOMPARE(kept[i], line(n - int(kept.size()) + 1 + int(i)));
    QTRY_COMPARE(bar->value() == bar->maximum(), !reading);
}

// A selection stays on the text it was made on while lines come; what of it leaves with the oldest lines is
// gone from it.
void TestLogView::selectionSurvivesAppends()
{
    LogView area;
    area.setMaximumLineCount(4);
    QVERIFY(showAtAreaSize(area));
    area.append(QStringLiteral("one\r\ntwo\r\nthree\r\n"));
    area.setSelection(1, 9); // "ne\ntwo\nt"
    area.append(QStringLiteral("four"));
    QCOMPARE(area.selectedText(), QStringLiteral("ne\ntwo\nt"));
    area.append(QStringLiteral("\r\n")); // "one" leaves
    QCOMPARE(area.text(), QStringLiteral("two\nthree\nfour\n"));
    QCOMPARE(area.selectedText(), QStringLiteral("two\nt"));
    QCOMPARE(area.anchorPosition(), 0);
    area.append(QStringLiteral("five\r\nsix\r\n")); // all of it leaves
    QCOMPARE(area.selectedText(), QString());
    QVERIFY(!area.hasSelection());
}

// An area nobody sees draws nothing; its text is there whenever it is asked for, and is drawn once shown.
void TestLogView::hiddenViewDrawsNothing()
{
    LogView area;
    PaintCount count(area.viewport());
    area.append(QStringLiteral("A:1:x[FSKEND]\r\nB:"));
    area.append(QStringLiteral("2"));
    QCoreApplication::processEvents();
    QCOMPARE(count.paints, 0);
    QCOMPARE(area.text(), QStringLiteral("A:1:x[FSKEND]\nB:2"));
    QVERIFY(showAtAreaSize(area));
    QTRY_VERIFY(count.paints > 0);
    QCOMPARE(topLine(area), QStringLiteral("A:1:x[FSKEND]"));

    LogView hidden;
    hidden.append(QStringLiteral("pending\r"));
    QCOMPARE(hidden.text(), QStringLiteral("pending"));
    QVERIFY(hidden.endsWithLineEnd());
    hidden.setText(QStringLiteral("a"));
    QCOMPARE(hidden.text(), QStringLiteral("a"));
}

// The area as the screen shows it, after each change to the text, is what the area paints for where its view
// stands then: what an append scrolls instead of painting is what painting would give.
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
    if (reading)
        bar->setValue(0);
    QTRY_COMPARE(onScreen(), painted());
    const int value = bar->value();
    // The handle shrinks step by step, and ends up at its shortest.
    for (int i = 0; i < 40; ++i) {
        const QString more = lines(2, quint32(i + 2));
        all += more;
        area.append(more);
        QTRY_VERIFY2(onScreen() == painted(), qPrintable(QStringLiteral("after append %1").arg(i)));
    }
    QCOMPARE(area.text(), asCopied(all));
    QCOMPARE(bar->value(), reading ? value : bar->maximum());
    if (setAnew) {
        area.setText(lines(10, 99));
        QCOMPARE(area.text(), asCopied(lines(10, 99)));
        QTRY_COMPARE(onScreen(), painted());
    }
}

// A page down or up through the scroll bar (a click in its track) moves the view as a plain editor's does.
void TestLogView::pagesAsAPlainEditor()
{
    LogView area;
    const QString text = lines(300, 11);
    Reference reference;
    area.setFont(reference.font());
    area.setFocusPolicy(Qt::NoFocus);
    reference.setFocusPolicy(Qt::NoFocus);
    QVERIFY(showAtAreaSize(area));
    QVERIFY(showAtAreaSize(reference));
    reference.hold(text);
    area.append(text);
    QTRY_VERIFY(sameRows(area, reference));
    layOutAll(area);
    layOutAll(reference);
    QScrollBar* bar = area.verticalScrollBar();
    QScrollBar* refBar = reference.verticalScrollBar();
    QCOMPARE(bar->maximum(), refBar->maximum());
    bar->setValue(0);
    refBar->setValue(0);
    for (const auto action : {QAbstractSlider::SliderPageStepAdd, QAbstractSlider::SliderPageStepAdd,
                              QAbstractSlider::SliderPageStepSub}) {
        bar->triggerAction(action);
        refBar->triggerAction(action);
        reference.showRow(refBar->value());
        QCoreApplication::processEvents();
        QVERIFY(bar->value() > 0);
        QCOMPARE(bar->value(), refBar->value());
        const QRect differ = difference(shot(area), shot(reference));
        QVERIFY2(differ.isEmpty(), describe(differ));
    }
}

// A turn of the wheel scrolls as in the stock editor: the same rows at the top, down and back up, and the
// view follows the newest lines again once back at the end.
void TestLogView::wheelScrollsAsAPlainEditor()
{
    LogView area;
    const QString text = lines(200, 71);
    Reference reference;
    area.setFont(reference.font());
    area.setFocusPolicy(Qt::NoFocus);
    reference.setFocusPolicy(Qt::NoFocus);
    QVERIFY(showAtAreaSize(area));
    QVERIFY(showAtAreaSize(reference));
    reference.hold(text);
    area.append(text);
    layOutAll(area);
    layOutAll(reference);
    QScrollBar* bar = area.verticalScrollBar();
    QScrollBar* refBar = reference.verticalScrollBar();
    QTRY_COMPARE(bar->maximum(), refBar->maximum());
    const auto turn = [](QWidget* viewport, int notches) {
        const QPoint at(20, 20);
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    };
    for (const int notches : {1, 2, -1, -2, 5}) {
        turn(area.viewport(), notches);
        turn(reference.viewport(), notches);
        reference.showRow(refBar->value());
        QCOMPARE(bar->value(), refBar->value());
        QVERIFY(sameRows(area, reference));
    }
    QVERIFY(bar->value() < bar->maximum());
    turn(area.viewport(), -1000);
    QCOMPARE(bar->value(), bar->maximum());
    area.append(QStringLiteral("newest\r\n"));
    QTRY_COMPARE(area.caretRect(area.lines().size()).bottom() < area.viewport()->height(), true);
    QTRY_COMPARE(bar->value(), bar->maximum());
}

QTEST_MAIN(TestLogView)
#include "tst_logview.moc"
