#include "textarea.h"
#include "uifont.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QWindow>

namespace {

// A plain text editor set up as a text area is, that takes each append into its document as it comes: what
// a text area is to look like.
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
    }
    void append(const QString& text)
    {
        QScrollBar* bar = verticalScrollBar();
        const bool following = bar->value() == bar->maximum();
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.insertText(text);
        if (following)
            bar->setValue(bar->maximum());
    }
};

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
    return w.grab().toImage();
}

// Whether two shots of an area show the same: the frame and scroll bar alike, the text alike or moved by one
// pixel up or down. The editor places a line that starts the view inside a paragraph at the bottom of the
// line before, rounded (a line is 12.9 pixels high but laid out 13 apart), and one that starts a paragraph
// exactly: where paragraphs begin and end, the view can stand a pixel apart.
bool sameView(const QImage& a, const QImage& b, const QRect& viewport)
{
    if (a.size() != b.size())
        return false;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            if (!viewport.contains(col, row) && x.pixel(col, row) != y.pixel(col, row))
                return false;
    for (int dy : {0, 1, -1}) {
        bool same = true;
        for (int row = viewport.top() + 1; same && row < viewport.bottom(); ++row)
            for (int col = viewport.left(); same && col <= viewport.right(); ++col)
                same = x.pixel(col, row) == y.pixel(col, row + dy);
        if (same)
            return true;
    }
    return false;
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

class TestTextArea : public QObject {
    Q_OBJECT

private slots:
    void looksAsAPlainEditor_data();
    void looksAsAPlainEditor();
    void tripleClickSelectsALine();
    void longAppendGoesInBetweenEvents();
    void catchesUpWithAStream();
    void slowsDownInALastingStream();
    void screenShowsTheAreaAsItIs_data();
    void screenShowsTheAreaAsItIs();
    void pagesAsAPlainEditor();
};

void TestTextArea::looksAsAPlainEditor_data()
{
    // Each append on screen as it comes, unless paced: then most of them go in together, as a stream does.
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<bool>("paced");

    QTest::newRow("short lines") << QStringList{QStringLiteral("a\r\nbc\r\n"), QStringLiteral("d\r\n")}
                                 << false;
    QTest::newRow("empty lines, lone CR and LF")
        << QStringList{QStringLiteral("a\r\n\r\nb\rc\nd\n\ne\r\r"), QStringLiteral("f")} << false;
    QTest::newRow("CR and LF in two appends")
        << QStringList{QStringLiteral("a\r"), QStringLiteral("\nb")} << false;
    QTest::newRow("a start-up line, then blocks")
        << QStringList{QStringLiteral("COMポートから受信したデータを表示する\r\n"),
                       QStringLiteral("\x02[FSK]NMBR:0312345678:DATE 1222\r\nNAME:田中\r\n[FSKEND]"),
                       QStringLiteral("\x02[FSK]NMBR:P:DATE 0101\r\nNAME:\r\n[FSKEND]")}
        << false;
    QTest::newRow("many lines, one append") << QStringList{lines(3000, 1)} << false;
    QStringList many;
    for (int i = 0; i < 400; ++i)
        many << lines(3, quint32(i));
    QTest::newRow("many lines, many appends") << many << false;
    QTest::newRow("many lines, many appends, paced") << many << true;
    QTest::newRow("a long line with spaces") << QStringList{words(6000, 2)} << false;
    QTest::newRow("a long line without spaces") << QStringList{QString(30000, u'x')} << false;
    QTest::newRow("long lines among short ones")
        << QStringList{lines(50, 3), words(3000, 4), lines(50, 5),
                       QString(9000, u'あ') + QStringLiteral("\r\n"), words(2500, 6)}
        << false;
    QStringList pieces;
    const QString line = words(1500, 7); // the editor takes it in, in time that grows with the square of it
    for (qsizetype at = 0; at < line.size(); at += 37)
        pieces << line.mid(at, 37);
    QTest::newRow("a long line in many appends") << pieces << false;
    QTest::newRow("a long line in many appends, paced") << pieces << true;
}

void TestTextArea::looksAsAPlainEditor()
{
    QFETCH(QStringList, appends);
    QFETCH(bool, paced);

    TextArea area;
    if (!paced)
        area.setDisplayPacing(0, 1);
    Reference reference;
    for (QWidget* w : {static_cast<QWidget*>(&area), static_cast<QWidget*>(&reference)}) {
        w->setFont(japaneseUiFont()); // the window's
        QVERIFY(showAtAreaSize(*w));
    }
    QString all;
    for (const QString& text : appends) {
        area.append(text);
        reference.append(text);
        all += text;
    }
    QTRY_VERIFY(!area.displayPending());
    QCOMPARE(area.text(), all);
    // The newest lines at the bottom, as soon as they are in, before anything else has been laid out.
    QVERIFY(sameView(shot(area), shot(reference), area.viewport()->geometry()));
    layOutAll(area);
    layOutAll(reference);
    // TEXTAREA_SHOTS=folder keeps pictures of both views there, to look at when they differ.
    const QString shotFolder = qEnvironmentVariable("TEXTAREA_SHOTS");
    const auto keep = [&shotFolder](const QImage& image, const QString& what) {
        if (!shotFolder.isEmpty())
            image.save(
                QDir(shotFolder)
                    .filePath(
                        QStringLiteral("%1-%2.png").arg(what, QString::fromLatin1(QTest::currentDataTag()))));
    };
    keep(shot(area), QStringLiteral("area"));
    keep(shot(reference), QStringLiteral("ref"));

    // The same lines, wrapped the same, at the bottom and at every tenth of the way down.
    QScrollBar* bar = area.verticalScrollBar();
    QScrollBar* refBar = reference.verticalScrollBar();
    QCOMPARE(bar->maximum(), refBar->maximum());
    QCOMPARE(bar->value(), bar->maximum());
    const QRect viewport = area.viewport()->geometry();
    QVERIFY(sameView(shot(area), shot(reference), viewport));
    for (int step = 0; step <= 10; ++step) {
        bar->setValue(bar->maximum() * step / 10);
        refBar->setValue(refBar->maximum() * step / 10);
        const QImage a = shot(area);
        const QImage r = shot(reference);
        if (a != r) {
            keep(a, QStringLiteral("area-%1").arg(step));
            keep(r, QStringLiteral("ref-%1").arg(step));
        }
        QVERIFY2(sameView(a, r, viewport), qPrintable(QStringLiteral("scrolled to %1").arg(bar->value())));
    }

    // Copying everything gives what the editor gives.
    reference.selectAll();
    reference.copy();
    const QString expected = QApplication::clipboard()->text();
    area.selectAll();
    area.copy();
    QCOMPARE(QApplication::clipboard()->text(), expected);

    // And so does a selection that starts and ends inside lines. The area's document holds each line end
    // as the editor's does, one character, and cuts besides: walk both to find the same places.
    const int from = reference.document()->characterCount() / 3;
    const int to = reference.document()->characterCount() * 2 / 3;
    const auto isBreak = [](QChar c) { return c == QChar::LineSeparator || c == QChar::ParagraphSeparator; };
    int areaFrom = -1;
    int areaTo = -1;
    for (int i = 0, j = 0; j <= to; ++i) {
        const QChar a = area.document()->characterAt(i);
        const QChar r = reference.document()->characterAt(j);
        if (j == from && areaFrom < 0)
            areaFrom = i;
        if (j == to)
            areaTo = i;
        if (a == r || (isBreak(a) && isBreak(r)))
            ++j;
        else
            QVERIFY2(a == QChar::ParagraphSeparator, qPrintable(QStringLiteral("at %1").arg(i)));
    }
    QTextCursor c = reference.textCursor();
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    reference.setTextCursor(c);
    reference.copy();
    const QString expectedPart = QApplication::clipboard()->text();
    c = area.textCursor();
    c.setPosition(areaFrom);
    c.setPosition(areaTo, QTextCursor::KeepAnchor);
    area.setTextCursor(c);
    area.copy();
    QCOMPARE(QApplication::clipboard()->text(), expectedPart);
}

void TestTextArea::tripleClickSelectsALine()
{
    TextArea area;
    QVERIFY(showAtAreaSize(area));
    area.append(QStringLiteral("first line\r\nsecond line\r\nthird line\r\n"));
    QTextCursor inSecond(area.document());
    inSecond.setPosition(14); // "first line", its line end, then "sec"
    const QPoint at = area.cursorRect(inSecond).center();
    QTest::mouseDClick(area.viewport(), Qt::LeftButton, {}, at);
    QTest::mouseClick(area.viewport(), Qt::LeftButton, {}, at);
    area.copy();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("second line\n"));
}

void TestTextArea::longAppendGoesInBetweenEvents()
{
    TextArea area;
    QVERIFY(showAtAreaSize(area));
    const QString flood = words(150000, 9); // about a megabyte without a line end
    QElapsedTimer clock;
    clock.start();
    area.append(flood + QStringLiteral("\r\nend"));
    QCOMPARE(area.text(), flood + QStringLiteral("\r\nend"));
    QVERIFY(area.displayPending());
    QTRY_VERIFY_WITH_TIMEOUT(!area.displayPending(), 20000);
    QScrollBar* bar = area.verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(area.document()->blockCount() > 100); // cut into short paragraphs

    // However many slices it took, that was one catch-up: a call right after it shows at once.
    area.append(QStringLiteral("call\r\n"));
    QVERIFY(!area.displayPending());
}

// A stream of appends: the first few go on screen at once, the rest together a moment later. Text that the
// area has not shown yet is no less its text.
void TestTextArea::catchesUpWithAStream()
{
    TextArea area;
    QVERIFY(showAtAreaSize(area));
    QString all;
    for (int i = 0; i < TextArea::displayBurst; ++i) {
        all += QStringLiteral("call %1\r\n").arg(i);
        area.append(QStringLiteral("call %1\r\n").arg(i));
        QVERIFY(!area.displayPending());
        QCOMPARE(area.toPlainText(), QString(all).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    }
    for (int i = TextArea::displayBurst; i < 50; ++i) {
        all += QStringLiteral("call %1\r\n").arg(i);
        area.append(QStringLiteral("call %1\r\n").arg(i));
    }
    QVERIFY(area.displayPending());
    QCOMPARE(area.text(), all);

    QTRY_VERIFY_WITH_TIMEOUT(!area.displayPending(), int(3 * TextArea::displayIntervalMs));
    QCOMPARE(area.toPlainText(), QString(all).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    QScrollBar* bar = area.verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
}

// A stream that goes on is shown at half the pace once the display has waited for it a few times. Only lower
// bounds are checked: a busy machine can only make the gaps longer.
void TestTextArea::slowsDownInALastingStream()
{
    constexpr qint64 interval = 100;
    constexpr int wanted = 1 + telvora::DisplayPacer::streamWaits + 4; // at once, the waits, then a few more
    TextArea area;
    area.setDisplayPacing(interval, 1);
    QVERIFY(showAtAreaSize(area));
    QElapsedTimer clock;
    clock.start();
    QList<qint64> catchUps;
    int shown = area.document()->characterCount();
    qint64 lastAppend = 0;
    qint64 longestPause = 0; // between two appends
    while (catchUps.size() < wanted && clock.elapsed() < 100 * interval) {
        longestPause = qMax(longestPause, clock.elapsed() - lastAppend);
        lastAppend = clock.elapsed();
        area.append(QStringLiteral("x\r\n"));
        QTest::qWait(2);
        if (area.document()->characterCount() != shown) {
            shown = area.document()->characterCount();
            catchUps << clock.elapsed();
        }
    }
    QCOMPARE(catchUps.size(), wanted);
    if (longestPause > interval / 2)
        QSKIP("the test stalled: the text stopped coming for a while, which ends a stream");
    // At once, then three waits of an interval, then two intervals apart.
    for (qsizetype i = 1 + telvora::DisplayPacer::streamWaits + 1; i < catchUps.size(); ++i)
        QVERIFY2(catchUps[i] - catchUps[i - 1] >= interval * 3 / 2,
                 qPrintable(QStringLiteral("catch-up %1 came %2 ms after the one before")
                                .arg(i)
                                .arg(catchUps[i] - catchUps[i - 1])));
}

// The area as the screen shows it, after each change to the text, is what the area paints for where its view
// stands then: a scroll bar that skipped a paint it needed would show its handle where it was before, a view
// moved without a repaint the lines it showed before.
void TestTextArea::screenShowsTheAreaAsItIs_data()
{
    QTest::addColumn<bool>("reading"); // the user has scrolled to the top and reads there
    QTest::addColumn<bool>("setAnew"); // the last change sets the text anew, shorter
    QTest::newRow("following the newest lines") << false << false;
    QTest::newRow("reading the oldest lines") << true << false;
    QTest::newRow("text set anew") << false << true;
}

void TestTextArea::screenShowsTheAreaAsItIs()
{
    QFETCH(bool, reading);
    QFETCH(bool, setAnew);

    TextArea area;
    area.setDisplayPacing(0, 1);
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

    area.append(lines(6, 1));
    if (reading)
        bar->setValue(0);
    QCOMPARE(onScreen(), painted());
    const int value = bar->value();
    // The handle shrinks step by step, and ends up at its shortest.
    for (int i = 0; i < 40; ++i) {
        area.append(lines(2, quint32(i + 2)));
        QVERIFY2(onScreen() == painted(), qPrintable(QStringLiteral("after append %1").arg(i)));
    }
    QCOMPARE(bar->value(), reading ? value : bar->maximum());
    if (setAnew) {
        area.setText(lines(10, 99));
        QCOMPARE(onScreen(), painted());
    }
}

// A page down or up through the scroll bar (a click in its track) moves the view as a plain editor's does.
void TestTextArea::pagesAsAPlainEditor()
{
    TextArea area;
    area.setDisplayPacing(0, 1);
    Reference reference;
    const QString text = lines(300, 11);
    for (QWidget* w : {static_cast<QWidget*>(&area), static_cast<QWidget*>(&reference)}) {
        QVERIFY(showAtAreaSize(*w));
    }
    area.append(text);
    reference.append(text);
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
        QVERIFY(sameView(shot(area), shot(reference), area.viewport()->geometry()));
    }
}

QTEST_MAIN(TestTextArea)
#include "tst_textarea.moc"
