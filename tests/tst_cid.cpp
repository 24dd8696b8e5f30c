#include "cid.h"
#include "commcontrol.h"
#include "logview.h"
#include "messages.h"
#include "permissionadvice.h"
#include "portbox.h"
#include "testline.h"
#include "showntext.h"
#include "twips.h"
#include "uifont.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QCompleter>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSerialPort>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

#include <condition_variable>
#include <memory>
#include <mutex>

Q_DECLARE_METATYPE(telvora::PermissionAdvice)

namespace {

const QString kLogStart = QStringLiteral("COMポートから受信したデータを表示する\n");
const QString kPhoneStart = QStringLiteral("電話番号のみ抽出して表示する\n");

template <typename T> T* control(CID& window, const char* name)
{
    return window.findChild<T*>(QString::fromLatin1(name));
}

// Types text key by key, as a keyboard or an input method would; QTest::keyClicks takes ASCII only.
void type(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// Counts the widgets made children of a window, a message window among them, however soon they go again: a
// window that was there for a moment may still have been announced by a screen reader.
class ChildWidgets : public QObject {
public:
    explicit ChildWidgets(QWidget* window) { window->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType())
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

// A window whose Start has opened a fresh pseudo-terminal.
struct Connected {
    Connected()
    {
        window.show();
        start(pty.path());
    }
    void start(const QString& port)
    {
        control<QLineEdit>(window, "comport")->setText(port);
        control<QPushButton>(window, "cominit")->click();
    }
    telvora::CommControl* comm() { return control<telvora::CommControl>(window, "MSComm1"); }
    bool ok() { return pty.isValid() && comm()->portOpen(); }
    QString log() { return control<LogView>(window, "rx1")->text(); }
    QString numbers() { return control<LogView>(window, "phone")->text(); }
    QString buffer() { return control<LogView>(window, "tmp")->text(); }
    QMessageBox* message(const char* name) { return control<QMessageBox>(window, name); }
    bool showing(const char* name) { return message(name) && message(name)->isVisible(); }

    TestLine pty;
    CID window;
};

} // namespace

class TestCid : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void startsAsCreated();
    void controlPicturesAreDrawn();
    void geometryInTwips_data();
    void geometryInTwips();
    void textsAreWhole_data();
    void textsAreWhole();
    void fixedWindowWithoutMinMax();
    void tabOrder();
    void areasAreReadOnlyButCopyable();
    void areasFollowTheNewestText();
    void receivePathEndToEnd_data();
    void receivePathEndToEnd();
    void numberWithLineEndsIsOneLine();
    void overlongBlockGoesToTheLog();
    void overlongBlockIsNoCall_data();
    void overlongBlockIsNoCall();
    void areasKeepTheNewest50000Calls();
    void printsTheCallsItShows();
    void printingHoldsNothingUp();
    void closingEndsTheProgramAndFreesThePort_data();
    void closingEndsTheProgramAndFreesThePort();
    void failedStarts_data();
    void failedStarts();
    void messagesNameThePortAsTheUserKnowsIt_data();
    void messagesNameThePortAsTheUserKnowsIt();
    void failureMessagesSayWhatToDo_data();
    void failureMessagesSayWhatToDo();
    void permissionMessagesFollowTheAdvice_data();
    void permissionMessagesFollowTheAdvice();
    void failedStartSaysWhatBecomesOfTheOtherPort_data();
    void failedStartSaysWhatBecomesOfTheOtherPort();
    void lineLostNamesThePort_data();
    void lineLostNamesThePort();
    void portBoxOffersThePorts();
    void portBoxSuggests_data();
    void portBoxSuggests();
    void portBoxToolTip_data();
    void portBoxToolTip();
    void portBoxStarts_data();
    void portBoxStarts();
    void secondStartOnTheSamePortChangesNothing();
    void switchingPorts();
    void unplugAndReplug_data();
    void unplugAndReplug();
};

void TestCid::initTestCase()
{
    QVERIFY2(hasJapaneseFont(), "no Japanese font installed: Japanese text would draw as boxes");
}

void TestCid::startsAsCreated()
{
    CID window;
    QCOMPARE(window.windowTitle(), QStringLiteral("TELVORA"));
    QCOMPARE(control<LogView>(window, "rx1")->text(), kLogStart);
    QCOMPARE(control<LogView>(window, "phone")->text(), kPhoneStart);
    QCOMPARE(control<LogView>(window, "tmp")->text(), QString());
    QCOMPARE(control<QLineEdit>(window, "comport")->text(), QStringLiteral("4"));
    QCOMPARE(control<QPushButton>(window, "cominit")->text(), QStringLiteral("スタート"));
    QCOMPARE(control<QLabel>(window, "Label3")->text(), QStringLiteral("COMポート番号"));
    QVERIFY(!control<telvora::CommControl>(window, "MSComm1")->portOpen());
    QCOMPARE(control<LogView>(window, "rx1")->accessibleName(), QStringLiteral("受信ログ"));
    QCOMPARE(control<LogView>(window, "phone")->accessibleName(), QStringLiteral("電話番号"));

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(control<LogView>(window, "rx1")->isVisible());
    QVERIFY(!control<LogView>(window, "tmp")->isVisible());
    // The start-up line shows as one line: "\r\n" is a single line break.
    QCOMPARE(control<LogView>(window, "rx1")->shownText(),
             QStringLiteral("COMポートから受信したデータを表示する\n"));

    // The window's font can draw Japanese, at 9 points.
    const QFontInfo info(window.font());
    QVERIFY2(QFontDatabase::families(QFontDatabase::Japanese).contains(info.family()),
             qPrintable(info.family()));
    QCOMPARE(window.font().pointSize(), 9);
    QCOMPARE(control<QLabel>(window, "Label3")->font(), window.font());
}

void TestCid::controlPicturesAreDrawn()
{
    // The areas show control characters as their symbols (U+2400 on): each must come from a face that has
    // it, or it draws as an empty box. The areas take the window's font; no control has one of its own.
    CID window;
    const QFont font = window.font();
    for (const char* name : {"rx1", "phone"})
        QCOMPARE(control<LogView>(window, name)->font(), font);
    const auto runsOf = [&font](const QString& text) {
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        return layout.glyphRuns();
    };
    for (char16_t c = 0x2400; c <= 0x2421; ++c) {
        const QList<QGlyphRun> runs = runsOf(QString(QChar(c)));
        QCOMPARE(runs.size(), 1);
        const QRawFont face = runs.first().rawFont();
        QVERIFY2(face.supportsCharacter(QChar(c)) && runs.first().glyphIndexes().value(0) != 0,
                 qPrintable(QStringLiteral("U+%1 from %2").arg(int(c), 4, 16).arg(face.familyName())));
    }
    // The symbols' face draws nothing else: Japanese text and digits come from the window's Japanese face.
    const QString japanese = QFontInfo(font).family();
    for (const QString& text : {QStringLiteral("電話番号"), QStringLiteral("NMBR:0312345678")}) {
        const QList<QGlyphRun> runs = runsOf(text);
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().rawFont().familyName(), japanese);
    }
}

void TestCid::geometryInTwips_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("pixels"); // at 96 dpi, 15 twips a pixel

    QTest::newRow("rx1") << QStringLiteral("rx1") << QRect(6, 6, 229, 142);
    QTest::newRow("phone") << QStringLiteral("phone") << QRect(243, 6, 187, 142);
    QTest::newRow("tmp") << QStringLiteral("tmp") << QRect(147, 150, 88, 22);
    QTest::newRow("Label3") << QStringLiteral("Label3") << QRect(9, 159, 81, 13);
    QTest::newRow("comport") << QStringLiteral("comport") << QRect(93, 156, 24, 16);
    QTest::newRow("cominit") << QStringLiteral("cominit") << QRect(342, 156, 88, 22);
}

void TestCid::geometryInTwips()
{
    QFETCH(QString, name);
    QFETCH(QRect, pixels);
    CID window;
    if (window.logicalDpiY() != 96)
        QSKIP("the screen is not at 96 dpi");
    QWidget* w = window.findChild<QWidget*>(name);
    QVERIFY(w);
    QCOMPARE(w->geometry(), pixels);
}

void TestCid::textsAreWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Label3") << QStringLiteral("Label3");
    QTest::newRow("cominit") << QStringLiteral("cominit");
    QTest::newRow("comport") << QStringLiteral("comport");
}

void TestCid::textsAreWhole()
{
    // Each control's text fits where it stands, in the window's font: none is cut.
    QFETCH(QString, name);
    CID window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget* w = window.findChild<QWidget*>(name);
    QVERIFY(w);
    QString text;
    int room = w->contentsRect().width();
    if (auto* label = qobject_cast<QLabel*>(w)) {
        text = label->text();
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        text = button->text();
    } else if (auto* box = qobject_cast<QLineEdit*>(w)) {
        text = box->text();
        const QMargins margins = box->textMargins();
        room -= margins.left() + margins.right();
    }
    QVERIFY(!text.isEmpty());
    QCOMPARE(w->font(), window.font());
    const int needed = w->fontMetrics().horizontalAdvance(text);
    QVERIFY2(needed <= room, qPrintable(QStringLiteral("%1: %2 px in %3 px, in %4")
                                            .arg(text)
                                            .arg(needed)
                                            .arg(room)
                                            .arg(QFontInfo(w->font()).family())));
}

void TestCid::fixedWindowWithoutMinMax()
{
    CID window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (window.logicalDpiY() == 96)
        QCOMPARE(window.size(), QSize(436, 184));
    QCOMPARE(window.minimumSize(), window.maximumSize());
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
}

void TestCid::tabOrder()
{
    CID window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget* rx1 = control<QWidget>(window, "rx1");
    rx1->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), rx1);
    QStringList order;
    for (int i = 0; i < 4; ++i) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(order, (QStringList{QStringLiteral("rx1"), QStringLiteral("cominit"), QStringLiteral("comport"),
                                 QStringLiteral("phone")}));
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("rx1")); // round again, tmp skipped
}

void TestCid::areasAreReadOnlyButCopyable()
{
    CID window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (const char* name : {"rx1", "phone"}) {
        LogView* area = control<LogView>(window, name);
        const QString before = area->text();
        area->setFocus();
        QTest::keyClicks(area, QStringLiteral("0120"));
        QTest::keyClick(area, Qt::Key_Return);
        QTest::keyClick(area, Qt::Key_Backspace);
        QCOMPARE(area->text(), before);
        QCOMPARE(area->shownText(), QString(before).replace(QLatin1String("\r\n"), QLatin1String("\n")));

        QApplication::clipboard()->clear();
        QTest::keyClick(area, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(area, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(),
                 QString(before).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    }
}

void TestCid::areasFollowTheNewestText()
{
    LogView area;
    area.resize(200, 100);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QScrollBar* bar = area.verticalScrollBar();
    for (int i = 0; i < 100; ++i)
        area.append(QStringLiteral("%1\r\n").arg(i));
    QVERIFY(area.text().endsWith(QStringLiteral("99\n")));
    // The text is in at once; the screen (and so the scroll bar) follows within a frame.
    QTRY_VERIFY(bar->maximum() >= 100 - 10);
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(3); // the user scrolls up to read
    int before = bar->maximum();
    area.append(QStringLiteral("new\r\n"));
    QTRY_VERIFY(bar->maximum() > before); // the screen has caught up with the new line
    QCOMPARE(bar->value(), 3);

    bar->setValue(bar->maximum()); // and back down: following again
    before = bar->maximum();
    area.append(QStringLiteral("newer\r\n"));
    QTRY_VERIFY(bar->maximum() > before);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(area.text().endsWith(QStringLiteral("99\nnew\nnewer\n")));
}

void TestCid::receivePathEndToEnd_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("numbers");
    QTest::addColumn<QString>("buffer");

    QTest::newRow("one block") << QList<QByteArray>{"A:0123456789:B[FSKEND]"}
                               << QStringLiteral("A:0123456789:B[FSKEND]") << QStringLiteral("0123456789\n")
                               << QString();
    QTest::newRow("in three pieces") << QList<QByteArray>{"A:0123", "456789:B[FSK", "END]"}
                                     << QStringLiteral("A:0123456789:B[FSKEND]")
                                     << QStringLiteral("0123456789\n") << QString();
    QTest::newRow("no second colon") << QList<QByteArray>{"A:0123456789[FSKEND]"}
                                     << QStringLiteral("A:0123456789[FSKEND]")
                                     << QStringLiteral("0123456789[FSKEND]\n") << QString();
    QTest::newRow("empty field, lower-case marker")
        << QList<QByteArray>{"A::[FSKEND]x:1:y[fskend]"} << QStringLiteral("A::[FSKEND]x:1:y[fskend]")
        << QStringLiteral("\n1\n") << QString();
    QTest::newRow("next call's start is kept")
        << QList<QByteArray>{"A:1:B[FSKEND]C:2:", "x[FSKEND]"} << QStringLiteral("A:1:B[FSKEND]C:2:x[FSKEND]")
        << QStringLiteral("1\n2\n") << QString();
    QTest::newRow("two blocks in one write")
        << QList<QByteArray>{"A:1:x[FSKEND]B:2:y[FSKEND]"} << QStringLiteral("A:1:x[FSKEND]B:2:y[FSKEND]")
        << QStringLiteral("1\n2\n") << QString();
    QTest::newRow("no colon, then a good block")
        << QList<QByteArray>{"RING[FSKEND]", "N:0311:[FSKEND]"}
        << QStringLiteral("RING[FSKEND]N:0311:[FSKEND]") << QStringLiteral("\n0311\n") << QString();
    QTest::newRow("Shift_JIS split across writes, line ends")
        << QList<QByteArray>{"\x93\x64", "\x98\x62:03\r", "\n12:[FSKEND]\x95\xf1"}
        << QStringLiteral("電話:03\n12:[FSKEND]") << QStringLiteral("03↵12\n") << QStringLiteral("報");
    QTest::newRow("control characters") << QList<QByteArray>{QByteArray("N:\0"
                                                                        "1\x7f:[FSKEND]",
                                                                        14)}
                                        << QString::fromUtf16(u"N:\0"
                                                              u"1\x7f:[FSKEND]",
                                                              14)
                                        << QString::fromUtf16(u"\0"
                                                              u"1\x7f\n",
                                                              4)
                                        << QString();
    QTest::newRow("incomplete block waits")
        << QList<QByteArray>{"A:0312"} << QString() << QString() << QStringLiteral("A:0312");
}

void TestCid::receivePathEndToEnd()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QString, logged);
    QFETCH(QString, numbers);
    QFETCH(QString, buffer);

    Connected c;
    QVERIFY(c.ok());
    // Each piece is taken by the window before the next is written, so that each comes in a read of its own
    // (a piece's line end with the next piece's, say): nothing waits on the line, and the control has told
    // the window about it, which takes everything waiting in the control at each OnComm.
    QSignalSpy onComm(c.comm(), &telvora::CommControl::OnComm);
    for (const QByteArray& bytes : writes) {
        const qsizetype before = onComm.count();
        QVERIFY(c.pty.write(bytes));
        QVERIFY(c.pty.waitUntilTaken());
        QTRY_VERIFY(onComm.count() > before);
    }
    QVERIFY(onComm.count() >= writes.size());
    QTRY_COMPARE(c.log(), kLogStart + logged);
    QTRY_COMPARE(c.numbers(), kPhoneStart + numbers);
    QTRY_COMPARE(c.buffer(), buffer);
}

void TestCid::numberWithLineEndsIsOneLine()
{
    Connected c;
    QVERIFY(c.ok());
    const QByteArray block = "NMBR:03\r\n12\r34\n56:DATE:0101[FSKEND]";
    QVERIFY(c.pty.write(block + "NMBR:0422:[FSKEND]"));
    const QString numbers = QStringLiteral("03↵12↵34↵56\n0422\n");
    QTRY_COMPARE(c.numbers(), kPhoneStart + numbers);
    // The log keeps the call as it came, each of its line ends a line end.
    QTRY_COMPARE(c.log(), kLogStart + QStringLiteral("NMBR:03\n12\n34\n56:DATE:0101[FSKEND]NMBR:0422:[FSKEND]"));

    // One line a call on screen, and in a copy.
    auto* phone = control<LogView>(c.window, "phone");
    QCOMPARE(phone->shownText(), kPhoneStart + numbers);
    phone->setFocus();
    QApplication::clipboard()->clear();
    QTest::keyClick(phone, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(phone, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), kPhoneStart + numbers);
}

void TestCid::overlongBlockGoesToTheLog()
{
    // More text without a marker than the receive buffer holds: the log gets all of it, in order, before
    // the call that follows, which still gives its number; the hidden area holds only what is pending.
    Connected c;
    QVERIFY(c.ok());
    const QByteArray line = "RING 0312345678 \x93\x64\x98\x62\r\n";
    const QString shown = QStringLiteral("RING 0312345678 電話\n");
    QString sent;
    for (int write = 0; write < 10; ++write) {
        // In pieces the line takes without the window reading, each waited for.
        QVERIFY(c.pty.write(line.repeated(400)));
        sent += shown.repeated(400);
        QTRY_COMPARE_WITH_TIMEOUT(c.log().size() - kLogStart.size() + c.buffer().size(), sent.size(), 10000);
    }
    QCOMPARE(c.log(), kLogStart + sent.left(c.log().size() - kLogStart.size()));
    QVERIFY(c.log().size() > kLogStart.size()); // some of it went to the log already
    QVERIFY(c.buffer().size() <= telvora::BlockCollector::kDefaultCap);
    QCOMPARE(c.numbers(), kPhoneStart); // and gave no number

    // The marker ends the overlong block, the call's text before it included: still no number. The block
    // after it is a call.
    QVERIFY(c.pty.write("N:0311:[FSKEND]N:0422:"));
    QTRY_COMPARE(c.log(), kLogStart + sent + QStringLiteral("N:0311:[FSKEND]"));
    QTRY_COMPARE(c.buffer(), QStringLiteral("N:0422:"));
    QVERIFY(c.pty.write("[FSKEND]waiting"));
    QTRY_COMPARE(c.numbers(), kPhoneStart + QStringLiteral("0422\n")); // and no line before it
    QTRY_COMPARE(c.log(), kLogStart + sent + QStringLiteral("N:0311:[FSKEND]N:0422:[FSKEND]"));
    QTRY_COMPARE(c.buffer(), QStringLiteral("waiting"));
}

void TestCid::overlongBlockIsNoCall_data()
{
    QTest::addColumn<QByteArray>("end"); // what ends the block after its 70 000 bytes of text
    QTest::newRow("the marker alone") << QByteArray("[FSKEND]");
    QTest::newRow("a number field, then the marker") << QByteArray(":TAIL:[FSKEND]");
}

void TestCid::overlongBlockIsNoCall()
{
    // A block longer than the receive buffer that begins as a call does: all of it goes to the log, up to
    // the marker that ends it, and it adds no line to the number area; the block after it is a call.
    QFETCH(QByteArray, end);
    Connected c;
    QVERIFY(c.ok());
    const QByteArray block = "NMBR:0312345678:" + QByteArray(70000, 'Z') + end;
    QVERIFY(block.size() > telvora::BlockCollector::kDefaultCap);
    // In pieces the line takes without the window reading, each taken before the next.
    for (qsizetype at = 0; at < block.size(); at += 4096) {
        QVERIFY(c.pty.write(QByteArrayView(block).sliced(at, qMin<qsizetype>(4096, block.size() - at))));
        QVERIFY(c.pty.waitUntilTaken());
    }
    QTRY_COMPARE_WITH_TIMEOUT(c.log(), kLogStart + QString::fromLatin1(block), 30000);
    QCOMPARE(c.buffer(), QString());

    // The number area then holds the call's number alone: a line for the block would come before it.
    QVERIFY(c.pty.write("NMBR:0422:[FSKEND]"));
    QTRY_COMPARE(c.numbers(), kPhoneStart + QStringLiteral("0422\n"));
    QTRY_COMPARE(c.log(), kLogStart + QString::fromLatin1(block) + QStringLiteral("NMBR:0422:[FSKEND]"));
}

// A run of months fills both areas: the oldest lines leave, and the newest 50 000 calls of two lines stay
// whole in the log, their 50 000 numbers in the number area.
namespace {

// Standard output as the printer's thread writes to it: what it took, and a reader that may stop reading
// (the write waits, as at a full pipe) or go away (the write fails).
struct PrintedOut {
    enum class Reader { Reading, Holding, Gone };
    std::mutex mutex;
    std::condition_variable changed;
    Reader reader = Reader::Reading;
    QByteArray got;
    int failed = 0; // writes told that the reader has gone

    telvora::LinePrinter::Write writer(const std::shared_ptr<PrintedOut>& self)
    {
        return [self](const QByteArray& text) {
            std::unique_lock lock(self->mutex);
            self->changed.wait(lock, [&] { return self->reader != Reader::Holding; });
            if (self->reader == Reader::Gone) {
                ++self->failed;
                return false;
            }
            self->got += text;
            return true;
        };
    }
    void set(Reader to)
    {
        const std::lock_guard lock(mutex);
        reader = to;
        changed.notify_all();
    }
    QByteArray taken()
    {
        const std::lock_guard lock(mutex);
        return got;
    }
    int failedWrites()
    {
        const std::lock_guard lock(mutex);
        return failed;
    }
};

} // namespace

void TestCid::printsTheCallsItShows()
{
    // Each call the number area gets is a line printed, as it is shown; a block that outgrew the buffer is
    // no call and gives none.
    Connected c;
    QVERIFY(c.ok());
    const auto out = std::make_shared<PrintedOut>();
    c.window.printCallsTo(out->writer(out));
    QVERIFY(c.pty.write("NMBR:0311:[FSKEND]\r\n"));
    QTRY_COMPARE(c.numbers(), kPhoneStart + QStringLiteral("0311\n"));
    QTRY_COMPARE(out->taken(), QByteArray("0311\tNMBR:0311:[FSKEND]\n"));
    const QByteArray overlong = "NMBR:0312345678:" + QByteArray(70000, 'Z') + "[FSKEND]";
    for (qsizetype at = 0; at < overlong.size(); at += 4096) {
        QVERIFY(c.pty.write(QByteArrayView(overlong).sliced(at, qMin<qsizetype>(4096, overlong.size() - at))));
        QVERIFY(c.pty.waitUntilTaken());
    }
    QVERIFY(c.pty.write("NMBR:0422:[FSKEND]"));
    QTRY_COMPARE(c.numbers(), kPhoneStart + QStringLiteral("0311\n0422\n"));
    QTRY_COMPARE(out->taken(), QByteArray("0311\tNMBR:0311:[FSKEND]\n0422\tNMBR:0422:[FSKEND]\n"));

    // A write that fails ends the printing: nothing is written after it, even where it would work again.
    out->set(PrintedOut::Reader::Gone);
    QVERIFY(c.pty.write("NMBR:0433:[FSKEND]"));
    QTRY_COMPARE(c.numbers(), kPhoneStart + QStringLiteral("0311\n0422\n0433\n"));
    QTRY_COMPARE(out->failedWrites(), 1);
    out->set(PrintedOut::Reader::Reading);
    QVERIFY(c.pty.write("NMBR:0444:[FSKEND]"));
    QTRY_COMPARE(c.numbers(), kPhoneStart + QStringLiteral("0311\n0422\n0433\n0444\n"));
    QCOMPARE(out->taken(), QByteArray("0311\tNMBR:0311:[FSKEND]\n0422\tNMBR:0422:[FSKEND]\n"));
}

void TestCid::printingHoldsNothingUp()
{
    // A reader that stops reading holds up neither the window nor the line: the calls are shown, the
    // printing leaves out what is past its bound and says so in the log, and goes on when the reader does.
    Connected c;
    QVERIFY(c.ok());
    const auto out = std::make_shared<PrintedOut>();
    c.window.printCallsTo(out->writer(out));
    out->set(PrintedOut::Reader::Holding);
    // Calls of 60 000 characters: twenty of them are more than the printer lets wait.
    const auto call = [](int i) {
        return QByteArray("NMBR:%1:").replace("%1", QByteArray::number(1000 + i)) + QByteArray(60000, 'Z') +
               "[FSKEND]";
    };
    QString numbers = kPhoneStart;
    for (int i = 0; i < 20; ++i) {
        const QByteArray bytes = call(i);
        for (qsizetype at = 0; at < bytes.size(); at += 4096) {
            QVERIFY(c.pty.write(QByteArrayView(bytes).sliced(at, qMin<qsizetype>(4096, bytes.size() - at))));
            QVERIFY(c.pty.waitUntilTaken());
        }
        numbers += QStringLiteral("%1\n").arg(1000 + i);
        QTRY_COMPARE(c.numbers(), numbers);
    }
    const QString notPrinted = messages::callsNotPrintedLine();
    QTRY_VERIFY(c.log().contains(notPrinted));
    QCOMPARE(c.log().count(notPrinted), 1);

    // The reader reads again: what waited comes whole and in order, and the next call is printed.
    // What waited goes to the writer as one text: once more than the line that was held up has come,
    // all of it has.
    out->set(PrintedOut::Reader::Reading);
    QTRY_VERIFY(out->taken().count('\n') > 1);
    const QList<QByteArray> printedLines = out->taken().split('\n');
    const qsizetype printed = printedLines.size() - 1;
    QVERIFY2(printed > 1 && printed < 20, QByteArray::number(printed));
    for (qsizetype i = 0; i < printed; ++i)
        QVERIFY(printedLines.at(i).startsWith(QByteArray::number(1000 + i) + '\t'));
    QVERIFY(c.pty.write("NMBR:0555:[FSKEND]"));
    QTRY_VERIFY(out->taken().endsWith("0555\tNMBR:0555:[FSKEND]\n"));
    QTRY_VERIFY(c.log().contains(messages::callsPrintedAgainLine(20 - printed)));
}

void TestCid::areasKeepTheNewest50000Calls()
{
    Connected c;
    QVERIFY(c.ok());
    const int calls = 50000 + 500;
    const auto call = [](int i) { return QStringLiteral("N:%1:x\r\nD\r\n[FSKEND]").arg(i); };
    QString newestCalls;
    QString newestNumbers;
    for (int i = calls - 50000; i < calls; ++i) {
        newestCalls += QString(call(i)).replace(QLatin1String("\r\n"), QLatin1String("\n"));
        newestNumbers += QStringLiteral("%1\n").arg(i);
    }
    // In pieces the line holds without the window reading, each waited for until the window has read.
    QSignalSpy reads(c.comm(), &telvora::CommControl::OnComm);
    for (int from = 0; from < calls; from += 150) {
        QByteArray piece;
        for (int i = from; i < qMin(calls, from + 150); ++i)
            piece += call(i).toLatin1();
        const qsizetype before = reads.count();
        QVERIFY(c.pty.write(piece));
        QTRY_VERIFY_WITH_TIMEOUT(reads.count() > before && c.pty.unreadBytes() == 0, 10000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(c.numbers().endsWith(QStringLiteral("%1\n").arg(calls - 1)), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(
        c.log().endsWith(QString(call(calls - 1)).replace(QLatin1String("\r\n"), QLatin1String("\n"))),
        60000);
    const QString log = c.log();
    const QString numbers = c.numbers();
    QVERIFY(!log.startsWith(kLogStart)); // the oldest have left
    QVERIFY(!numbers.startsWith(kPhoneStart));
    QVERIFY(log.endsWith(newestCalls));
    QVERIFY(numbers.endsWith(newestNumbers));
}

void TestCid::closingEndsTheProgramAndFreesThePort_data()
{
    // What else is up when the window is closed.
    QTest::addColumn<QString>("shown");
    QTest::newRow("nothing") << QString();
    QTest::newRow("the port box's tool tip") << QStringLiteral("tool tip");
    QTest::newRow("the log area's menu") << QStringLiteral("menu");
    QTest::newRow("a lost line's notice") << QStringLiteral("line notice");
    QTest::newRow("a failed Start's message") << QStringLiteral("start error");
}

void TestCid::closingEndsTheProgramAndFreesThePort()
{
    QFETCH(QString, shown);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = spareName(dir, QStringLiteral("receiver"));
    auto pty = std::make_unique<TestPty>();
    QVERIFY(pty->linkAs(link));
    auto window = std::make_unique<CID>();
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto* comport = control<QLineEdit>(*window, "comport");
    comport->setText(link);
    control<QPushButton>(*window, "cominit")->click();
    QVERIFY(control<telvora::CommControl>(*window, "MSComm1")->portOpen());

    // A menu runs an event loop of its own: the window is closed from within it, once it is up.
    bool up = shown.isEmpty() || shown == QStringLiteral("menu");
    const auto close = [&window] { window->close(); };
    if (shown == QStringLiteral("tool tip")) {
        QToolTip::showText(comport->mapToGlobal(QPoint(2, 2)), comport->toolTip(), comport);
        up = QToolTip::isVisible();
    } else if (shown == QStringLiteral("line notice")) {
        pty.reset(); // unplugged
        QTRY_VERIFY(window->findChild<QMessageBox*>(QStringLiteral("lineNotice")));
        up = window->findChild<QMessageBox*>(QStringLiteral("lineNotice"))->isVisible();
    } else if (shown == QStringLiteral("start error")) {
        comport->setText(dir.filePath(QStringLiteral("no-such-port")));
        control<QPushButton>(*window, "cominit")->click();
        auto* box = window->findChild<QMessageBox*>(QStringLiteral("startError"));
        up = box && box->isVisible();
        // A desktop's close request to a window that a modal one blocks never reaches the window.
        QCOMPARE(QGuiApplication::modalWindow(), nullptr);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
    }
    QVERIFY(up);

    // Closing ends the event loop with status 0, nothing asked.
    QTimer::singleShot(0, window.get(), [&] {
        if (shown != QStringLiteral("menu")) {
            close();
            return;
        }
        auto* log = control<LogView>(*window, "rx1");
        QTimer::singleShot(0, window.get(), [&up, close] {
            up = QApplication::activePopupWidget() != nullptr;
            close();
        });
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(5, 5),
                               log->viewport()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(log->viewport(), &menu);
    });
    QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(up);
    QVERIFY(!window->isVisible());

    window.reset();
    if (!pty)
        return;
    telvora::CommControl other;
    QVERIFY(other.setPortName(link));
    QVERIFY2(other.setPortOpen(true), qPrintable(other.errorString()));
}

void TestCid::failedStarts_data()
{
    // In typed and said, %1 stands for a scratch folder, %2 for a port held by another control, %3 for a name
    // no other run of the suite uses at the same time (QSerialPort takes a lock file named after a port even
    // when it is not there), %4 for such a port number, %5 for that number less one and %6 for the folder
    // above the working directory.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("said"); // what the message must contain

    const QString notUsable = QStringLiteral("ポート番号として使えません");
    QTest::newRow("empty") << QString() << QStringList{QStringLiteral("入力されていません")};
    QTest::newRow("zero") << QStringLiteral("0") << QStringList{QStringLiteral("「0」"), notUsable};
    QTest::newRow("negative") << QStringLiteral("-5") << QStringList{QStringLiteral("「-5」"), notUsable};
    QTest::newRow("beyond 16 bits") << QStringLiteral(" 32768 ")
                                    << QStringList{QStringLiteral("「32768」"), notUsable};
    QTest::newRow("a long number") << QString(200, u'9')
                                   << QStringList{QStringLiteral("「") + QString(39, u'9') + u'…', notUsable};
#ifdef Q_OS_WIN
    QTest::newRow("no such name") << QStringLiteral("%3") << QStringList{QStringLiteral("ポート %3 が見つかりません")};
    QTest::newRow("no such number") << QStringLiteral("%4")
                                    << QStringList{QStringLiteral("ポート %4（COM%4）が見つかりません")};
    QTest::newRow("in use") << QStringLiteral("%2")
                            << QStringList{QStringLiteral("ポート %2 は別のプログラムが使っています")};
#else
    QTest::newRow("no such device") << QStringLiteral("/dev/%3")
                                    << QStringList{QStringLiteral("ポート /dev/%3 が見つかりません")};
    QTest::newRow("no such bare name")
        << QStringLiteral("%3") << QStringList{QStringLiteral("ポート /dev/%3 が見つかりません")};
    // A name from the working directory is named by the path it stands for, as it was opened.
    QTest::newRow("no such name above the working directory")
        << QStringLiteral("../%3") << QStringList{QStringLiteral("ポート %6/%3 が見つかりません")};
    QTest::newRow("no such number") << QStringLiteral("%4")
                                    << QStringList{
                                           QStringLiteral("ポート %4（/dev/ttyS%5）が見つかりません")};
    QTest::newRow("a regular file") << QStringLiteral("%1/calls.txt")
                                    << QStringList{
                                           QStringLiteral("%1/calls.txt はシリアルポートではありません")};
    QTest::newRow("a folder") << QStringLiteral("%1")
                              << QStringList{QStringLiteral("%1 はシリアルポートではありません")};
    QTest::newRow("not a terminal") << QStringLiteral("%1/null")
                                    << QStringList{QStringLiteral("%1/null はシリアルポートではありません")};
    QTest::newRow("in use") << QStringLiteral("%2")
                            << QStringList{QStringLiteral("ポート %2 は別のプログラムが使っています")};
    // QSerialPort cannot take the lock of a port with a name this long, though the port is there.
    QTest::newRow("a link too long") << QStringLiteral("%1/") + QString(240, u'x')
                                     << QStringList{QStringLiteral("は名前が長すぎる")};
#endif
}

void TestCid::failedStarts()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, said);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("calls.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    TestLine held;
    telvora::CommControl holder;
    QVERIFY(holder.setPortName(held.path()) && holder.setPortOpen(true));
#ifdef Q_OS_WIN
    const QString missing = spareName(dir, QString());
#else
    // Through a link of its own, so that no other run locks the same name.
    QVERIFY(QFile::link(QStringLiteral("/dev/null"), dir.filePath(QStringLiteral("null"))));
    QVERIFY(held.linkAs(dir.filePath(QString(240, u'x'))));
    const QString missing = QStringLiteral("ttyTELVORA-") + QFileInfo(dir.path()).fileName();
#endif
    const int number = 10000 + int(QCoreApplication::applicationPid() % 20000);
    const auto fill = [&](QString text) {
        return text.replace(QLatin1String("%1"), dir.path())
            .replace(QLatin1String("%2"), held.path())
            .replace(QLatin1String("%3"), missing)
            .replace(QLatin1String("%4"), QString::number(number))
            .replace(QLatin1String("%5"), QString::number(number - 1))
            .replace(QLatin1String("%6"), QFileInfo(QDir::currentPath()).path());
    };
    typed = fill(typed);
    for (QString& part : said)
        part = fill(part);

    TestLine good;
    CID window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString log = control<LogView>(window, "rx1")->text();
    const QString numbers = control<LogView>(window, "phone")->text();
    const QRect place = window.geometry();

    control<QLineEdit>(window, "comport")->setText(typed);
    control<QPushButton>(window, "cominit")->click();
    auto* box = control<QMessageBox>(window, "startError");
#ifdef Q_OS_WIN
    if (qstrcmp(QTest::currentDataTag(), "in use") == 0 && !box &&
        control<telvora::CommControl>(window, "MSComm1")->portOpen())
        QSKIP("wine opened a COM port that another handle held (share mode 0): no \"in use\" to see here");
#endif
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    for (const QString& part : said)
        QVERIFY2(box->text().contains(part), qPrintable(box->text()));
    QCOMPARE(box->font().family(), window.font().family());

    // Nothing else changed, and the program goes on.
    QCOMPARE(control<LogView>(window, "rx1")->text(), log);
    QCOMPARE(control<LogView>(window, "phone")->text(), numbers);
    QCOMPARE(control<LogView>(window, "tmp")->text(), QString());
    QCOMPARE(control<QLineEdit>(window, "comport")->text(), typed);
    QCOMPARE(window.geometry(), place);
    QVERIFY(!control<telvora::CommControl>(window, "MSComm1")->portOpen());
    QVERIFY2(!box->text().contains(QStringLiteral("受信は、このまま続けています")), qPrintable(box->text()));
    box->close();

    // A good port afterwards works.
    control<QLineEdit>(window, "comport")->setText(good.path());
    control<QPushButton>(window, "cominit")->click();
    QVERIFY(control<telvora::CommControl>(window, "MSComm1")->portOpen());
    QVERIFY(good.write("N:0312345678:[FSKEND]"));
    QTRY_COMPARE(control<LogView>(window, "phone")->text(), numbers + QStringLiteral("0312345678\n"));
}

void TestCid::messagesNameThePortAsTheUserKnowsIt_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("label");
#ifdef Q_OS_WIN
    QTest::newRow("a number") << QStringLiteral("4") << QStringLiteral("4（COM4）");
    QTest::newRow("two digits") << QStringLiteral("10") << QStringLiteral("10（COM10）");
    QTest::newRow("a name") << QStringLiteral("COM10") << QStringLiteral("COM10");
    QTest::newRow("a device name") << QStringLiteral("\\\\.\\COM10") << QStringLiteral("COM10");
#else
    QTest::newRow("a number") << QStringLiteral("4") << QStringLiteral("4（/dev/ttyS3）");
    QTest::newRow("a path") << QStringLiteral("/dev/ttyUSB0") << QStringLiteral("/dev/ttyUSB0");
    QTest::newRow("a bare name") << QStringLiteral("ttyUSB0") << QStringLiteral("/dev/ttyUSB0"); // as opened
#endif
}

void TestCid::messagesNameThePortAsTheUserKnowsIt()
{
    QFETCH(QString, typed);
    QFETCH(QString, label);
    QCOMPARE(messages::portLabel(telvora::PortChoice::parse(typed)), label);
}

void TestCid::failureMessagesSayWhatToDo_data()
{
    using Error = telvora::CommControl::Error;
    QTest::addColumn<Error>("error");
    QTest::addColumn<QString>("port"); // as the window labels it
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<bool>("detailed"); // with Qt's own words, for a failure the text cannot name

    const QString path = QStringLiteral("/dev/ttyUSB7");
    const QString number = QStringLiteral("4（/dev/ttyS3）");
    // A blank sets off a name in ASCII from the particle after it; none follows a full-width bracket.
    QTest::newRow("no such port") << Error::NoSuchPort << path
                                  << QStringList{QStringLiteral("ポート /dev/ttyUSB7 が見つかりません"),
                                                 QStringLiteral("ケーブル")}
                                  << false;
    QTest::newRow("no such port number")
        << Error::NoSuchPort << number
        << QStringList{QStringLiteral("ポート 4（/dev/ttyS3）が見つかりません")} << false;
    // Where nothing could be learnt of the device, no group is guessed at.
    QTest::newRow("permission") << Error::PermissionDenied << path
                                << QStringList{QStringLiteral("ポート /dev/ttyUSB7 を開く権限がありません"),
                                               QStringLiteral("管理している人に")}
                                << false;
    QTest::newRow("permission number")
        << Error::PermissionDenied << number
        << QStringList{QStringLiteral("ポート 4（/dev/ttyS3）を開く権限")} << false;
    QTest::newRow("in use") << Error::InUse << path
                            << QStringList{QStringLiteral("ポート /dev/ttyUSB7 は別のプログラム"),
                                           QStringLiteral("終了して")}
                            << false;
    QTest::newRow("in use number") << Error::InUse << number
                                   << QStringList{QStringLiteral("ポート 4（/dev/ttyS3）は別のプログラム")}
                                   << false;
    QTest::newRow("not serial") << Error::NotSerialPort << path
                                << QStringList{QStringLiteral("/dev/ttyUSB7 はシリアルポートではありません")}
                                << false;
    QTest::newRow("not serial number")
        << Error::NotSerialPort << number
        << QStringList{QStringLiteral("4（/dev/ttyS3）はシリアルポートでは")} << false;
    QTest::newRow("too long") << Error::NameTooLong << path
                              << QStringList{QStringLiteral("ポート /dev/ttyUSB7 は名前が長すぎる")} << false;
    QTest::newRow("other") << Error::Other << path
                           << QStringList{QStringLiteral("ポート /dev/ttyUSB7 を開けませんでした")} << true;
    QTest::newRow("other number") << Error::Other << number
                                  << QStringList{QStringLiteral("ポート 4（/dev/ttyS3）を開けませんでした")}
                                  << true;
}

void TestCid::failureMessagesSayWhatToDo()
{
    QFETCH(telvora::CommControl::Error, error);
    QFETCH(QString, port);
    QFETCH(QStringList, said);
    QFETCH(bool, detailed);
    const QString text = messages::openFailedText(error, port, QStringLiteral("Some reason"));
    for (const QString& part : said)
        QVERIFY2(text.contains(part), qPrintable(text));
    QCOMPARE(text.contains(QStringLiteral("（詳細: Some reason）")), detailed);
}

void TestCid::permissionMessagesFollowTheAdvice_data()
{
    using Kind = telvora::PermissionAdvice::Kind;
    QTest::addColumn<telvora::PermissionAdvice>("advice");
    QTest::addColumn<QStringList>("said");
    QTest::addColumn<QStringList>("unsaid");

    const QString join = QStringLiteral("sudo usermod -aG");
    QTest::newRow("join its group")
        << telvora::PermissionAdvice{Kind::JoinGroup, QStringLiteral("uucp"), {}, {}}
        << QStringList{QStringLiteral("uucp グループに加えてください"),
                       QStringLiteral("sudo usermod -aG uucp $USER"), QStringLiteral("ログインし直して")}
        << QStringList{QStringLiteral("dialout")};
    QTest::newRow("log in again")
        << telvora::PermissionAdvice{Kind::LogInAgain, QStringLiteral("dialout"), {}, {}}
        << QStringList{QStringLiteral("すでに dialout グループに加えられています"),
                       QStringLiteral("ログインし直して")}
        << QStringList{join};
    QTest::newRow("only its owner")
        << telvora::PermissionAdvice{Kind::AskAdministrator, {}, QStringLiteral("root"), {}}
        << QStringList{QStringLiteral("持ち主（root）など限られたユーザーしか開けない"),
                       QStringLiteral("グループに加わっても開けません"), QStringLiteral("udev の規則")}
        << QStringList{join, QStringLiteral("dialout")};
    QTest::newRow("an owner with no name")
        << telvora::PermissionAdvice{Kind::AskAdministrator, {}, {}, {}}
        << QStringList{QStringLiteral("このポートは限られたユーザーしか開けない")}
        << QStringList{QStringLiteral("持ち主"), join};
    // The user owns the device and may give themselves the read bit: no administrator, no group.
    QTest::newRow("the owner may not read")
        << telvora::PermissionAdvice{Kind::GiveOwnerRead, {}, {}, QStringLiteral("/dev/ttyUSB7")}
        << QStringList{QStringLiteral("持ち主はこのユーザー"), QStringLiteral("\n  chmod u+r /dev/ttyUSB7")}
        << QStringList{QStringLiteral("管理している人"), QStringLiteral("sudo"), QStringLiteral("グループ")};
    // The command is one a shell runs as it is shown.
    QTest::newRow("the owner may not read, a path with a blank and quotes")
        << telvora::PermissionAdvice{Kind::GiveOwnerRead, {}, {}, QStringLiteral("/home/taro/my 'cid'")}
        << QStringList{QStringLiteral("\n  chmod u+r '/home/taro/my '\\''cid'\\'''")}
        << QStringList{QStringLiteral("管理している人")};
    // A group's name goes in as it is, after the port: nothing in it is taken for a place-holder.
    QTest::newRow("a group named like a place-holder")
        << telvora::PermissionAdvice{Kind::JoinGroup, QStringLiteral("%1x"), {}, {}}
        << QStringList{QStringLiteral("ポート /dev/ttyUSB7 を開く"), QStringLiteral("%1x グループに加えて")}
        << QStringList();
}

void TestCid::permissionMessagesFollowTheAdvice()
{
    QFETCH(telvora::PermissionAdvice, advice);
    QFETCH(QStringList, said);
    QFETCH(QStringList, unsaid);
    const QString text = messages::openFailedText(telvora::CommControl::Error::PermissionDenied,
                                                  QStringLiteral("/dev/ttyUSB7"), QStringLiteral("Some reason"),
                                                  advice);
    QVERIFY2(text.startsWith(QStringLiteral("ポート /dev/ttyUSB7 を開く権限がありません。\n")), qPrintable(text));
    for (const QString& part : said)
        QVERIFY2(text.contains(part), qPrintable(text));
    for (const QString& part : unsaid)
        QVERIFY2(!text.contains(part), qPrintable(text));
}

void TestCid::failedStartSaysWhatBecomesOfTheOtherPort_data()
{
    using State = telvora::CommControl::State;
    QTest::addColumn<State>("state"); // of the port the control had before the Start
    QTest::addColumn<QString>("port"); // as it was given
    QTest::addColumn<QString>("said"); // added to the message

    const QString path = QStringLiteral("/dev/ttyUSB0");
    QTest::newRow("none") << State::Closed << QString() << QString();
    QTest::newRow("open") << State::Open << path
                          << QStringLiteral("\n\nポート /dev/ttyUSB0 からの受信は、このまま続けています。");
    QTest::newRow("lost") << State::Lost << path
                          << QStringLiteral("\n\n接続が切れたポート /dev/ttyUSB0 を引き続き待っています。"
                                            "受信機がつながると、自動的に受信を再開します。");
#ifndef Q_OS_WIN
    QTest::newRow("lost, a bare name") << State::Lost << QStringLiteral("ttyUSB0")
                                       << QStringLiteral("\n\n接続が切れたポート /dev/ttyUSB0 を"
                                                         "引き続き待っています。受信機がつながると、"
                                                         "自動的に受信を再開します。");
#endif
}

void TestCid::failedStartSaysWhatBecomesOfTheOtherPort()
{
    QFETCH(telvora::CommControl::State, state);
    QFETCH(QString, port);
    QFETCH(QString, said);
    QCOMPARE(messages::otherPortText(state, port), said);
}

void TestCid::lineLostNamesThePort_data()
{
    QTest::addColumn<QString>("port"); // as it was given
    QTest::addColumn<QString>("said");

    QTest::newRow("path") << QStringLiteral("/dev/ttyUSB0") << QStringLiteral("ポート /dev/ttyUSB0 の受信機");
#ifdef Q_OS_WIN
    QTest::newRow("bare name") << QStringLiteral("COM5") << QStringLiteral("ポート COM5 の受信機");
#else
    QTest::newRow("bare name") << QStringLiteral("ttyUSB0") << QStringLiteral("ポート /dev/ttyUSB0 の受信機");
#endif
    QTest::newRow("long") << QStringLiteral("/dev/serial/by-id/") + QString(100, u'x')
                          << QStringLiteral("ポート /dev/serial/by-id/") + QString(21, u'x') + u'…' +
                                 QString(40, u'x') + QStringLiteral(" の受信機");
}

void TestCid::lineLostNamesThePort()
{
    QFETCH(QString, port);
    QFETCH(QString, said);
    const QString text = messages::lineLostText(port, false);
    QVERIFY2(text.contains(said), qPrintable(text));
}

void TestCid::portBoxOffersThePorts()
{
    CID window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* box = control<QLineEdit>(window, "comport");
#ifdef Q_OS_WIN
    QVERIFY(box->toolTip().contains(QStringLiteral("COM4")));
#else
    QVERIFY(box->toolTip().contains(QStringLiteral("/dev/ttyS(n-1)")));
#endif
    const QStringList ports = telvora::portSuggestions(telvora::CommControl::availablePortNames());
    if (ports.isEmpty())
        QSKIP("this machine lists no serial ports");

    // Typing the start of a port this machine lists suggests the rest of one.
    const QString part = ports.front().chopped(1);
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    type(box, part);
    QVERIFY2(ports.contains(box->text()), qPrintable(box->text()));
    QVERIFY(box->text().startsWith(part));
    QCOMPARE(box->selectedText(), box->text().mid(part.size()));
}

void TestCid::portBoxSuggests_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<int>>("keys"); // pressed after typing, each a key with its modifiers
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("selected"); // the suggested rest, which typing on replaces

    const QList<int> none;
    QTest::newRow("number") << QStringLiteral("4") << none << QStringLiteral("4") << QString();
    QTest::newRow("number a name starts with")
        << QStringLiteral("1") << none << QStringLiteral("1") << QString();
    QTest::newRow("full-width number")
        << QStringLiteral("１２") << none << QStringLiteral("１２") << QString();
    QTest::newRow("path") << QStringLiteral("/dev/ttyU") << none << QStringLiteral("/dev/ttyUSB0")
                          << QStringLiteral("SB0");
#ifdef Q_OS_LINUX
    QTest::newRow("bare name") << QStringLiteral("ttyA") << none << QStringLiteral("ttyACM0")
                               << QStringLiteral("CM0");
#endif
    const int down = (Qt::ControlModifier | Qt::Key_Down).toCombined();
    const int up = (Qt::ControlModifier | Qt::Key_Up).toCombined();
    QTest::newRow("Ctrl+Down: the next") << QStringLiteral("/dev/ttyU") << QList<int>{down}
                                         << QStringLiteral("/dev/ttyUSB1") << QStringLiteral("SB1");
    QTest::newRow("Ctrl+Down, Ctrl+Up: back") << QStringLiteral("/dev/ttyU") << QList<int>{down, down, up}
                                              << QStringLiteral("/dev/ttyUSB1") << QStringLiteral("SB1");
    QTest::newRow("typed in full") << QStringLiteral("/dev/ttyUSB1") << none << QStringLiteral("/dev/ttyUSB1")
                                   << QString();
    QTest::newRow("typing on past it")
        << QStringLiteral("/dev/ttyUSB07") << none << QStringLiteral("/dev/ttyUSB07") << QString();
    QTest::newRow("stable name") << QStringLiteral("/dev/serial/") << none
                                 << QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0")
                                 << QStringLiteral("by-id/usb-FTDI_FT232R-if00-port0");
    QTest::newRow("no such name") << QStringLiteral("/dev/pts/3") << none << QStringLiteral("/dev/pts/3")
                                  << QString();
    QTest::newRow("backspace takes the suggestion away")
        << QStringLiteral("/dev/ttyU") << QList<int>{Qt::Key_Backspace} << QStringLiteral("/dev/ttyU")
        << QString();
    QTest::newRow("emptied") << QStringLiteral("tty")
                             << QList<int>{Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace,
                                           Qt::Key_Backspace}
                             << QString() << QString();
    // The box is given ports named like the URLs typed, as no platform names one: a URL is never matched
    // against the ports at all.
    QTest::newRow("a broker's URL") << QStringLiteral("mqtt://o") << none << QStringLiteral("mqtt://o")
                                    << QString();
    QTest::newRow("a broker's URL with TLS")
        << QStringLiteral("mqtts://o") << none << QStringLiteral("mqtts://o") << QString();
    QTest::newRow("a broker's URL in capitals")
        << QStringLiteral("MQTT://o") << none << QStringLiteral("MQTT://o") << QString();
    QTest::newRow("a broker's URL, Ctrl+Down")
        << QStringLiteral("mqtt://o") << QList<int>{down} << QStringLiteral("mqtt://o") << QString();
    QTest::newRow("back from a URL to a path")
        << QStringLiteral("mqtt://o")
        << QList<int>{Qt::Key_Home, Qt::Key_Delete, Qt::Key_Delete, Qt::Key_Delete, Qt::Key_Delete,
                      Qt::Key_Delete, Qt::Key_Delete, Qt::Key_Delete, Qt::Key_Delete, Qt::Key_Slash}
        << QStringLiteral("/dev/1wire") << QStringLiteral("dev/1wire");
#ifndef Q_OS_WIN
    QTest::newRow("a path's case counts")
        << QStringLiteral("/DEV/tty") << none << QStringLiteral("/DEV/tty") << QString();
#endif
}

void TestCid::portBoxSuggests()
{
    QFETCH(QString, typed);
    QFETCH(QList<int>, keys);
    QFETCH(QString, text);
    QFETCH(QString, selected);

    PortBox box;
    box.setPortLister([] {
        return QStringList{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1"),
                           QStringLiteral("/dev/ttyACM0"), QStringLiteral("/dev/1wire"),
                           QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"),
                           QStringLiteral("mqtt://office/calls"), QStringLiteral("mqtts://office/calls"),
                           QStringLiteral("MQTT://office/calls")};
    });
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.setFocus();
    type(&box, typed);
    for (const int key : keys)
        QTest::keyClick(&box, Qt::Key(key & ~Qt::KeyboardModifierMask),
                        Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
    QCOMPARE(box.text(), text);
    QCOMPARE(box.selectedText(), selected);
    // Inline only: nothing pops up to stand between the user and the button.
    QVERIFY(!QApplication::activePopupWidget());
    QCOMPARE(box.completer()->completionMode(), QCompleter::InlineCompletion);
}

void TestCid::portBoxToolTip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown"); // above the hint; empty when the text fits the box

    QTest::newRow("a number fits") << QStringLiteral("4") << QString();
    QTest::newRow("two digits fit") << QStringLiteral("12") << QString();
    QTest::newRow("a path does not") << QStringLiteral("/dev/ttyUSB0") << QStringLiteral("/dev/ttyUSB0");
    QTest::newRow("a stable name")
        << QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXY12-if00-port0")
        << QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXY12-if00-port0");
    QTest::newRow("far too long") << QString(4096, u'a') << QString(149, u'a') + u'…' + QString(150, u'a');
}

void TestCid::portBoxToolTip()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);

    CID window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* box = control<QLineEdit>(window, "comport");
    const QString hint = messages::portBoxHint();
    QCOMPARE(box->toolTip(), hint);
    box->setText(text);
    QCOMPARE(box->toolTip(), shown.isEmpty() ? hint : shown + u'\n' + hint);
    QCOMPARE(box->width(), telvora::twipsToPixels(360, window.logicalDpiY())); // the box keeps its size
    box->setText(QStringLiteral("4"));
    QCOMPARE(box->toolTip(), hint);
}

void TestCid::portBoxStarts_data()
{
    // In typed, %1 stands for a pseudo-terminal, %2 for a link to it, %3 for a name no other run of the
    // suite uses at the same time (QSerialPort takes a lock file named after the port even when it is not
    // there), %4 for a port number no other run uses, %5 for the number less one, %6 for the
    // pseudo-terminal's name under /dev, %7 for the home folder, which holds the link. suggested: the box
    // suggests the last three characters.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("suggested");
    QTest::addColumn<bool>("byEnter");     // or by a click on スタート
    QTest::addColumn<QString>("opened");   // the port that opens, or empty when none does
    QTest::addColumn<QStringList>("said"); // what the message says
    QTest::addColumn<QStringList>("notSaid");

    const QStringList noDetail{QStringLiteral("詳細"), QStringLiteral("No such file")};
    for (const bool byEnter : {true, false}) {
        const auto row = [byEnter](const char* name) -> QTestData& {
            return QTest::newRow(
                qPrintable(QString::fromLatin1(name) + QLatin1String(byEnter ? " by Enter" : " by click")));
        };
#ifdef Q_OS_WIN
        row("number") << QStringLiteral("%4") << false << byEnter << QString()
                      << QStringList{QStringLiteral("ポート %4（COM%4）が見つかりません")} << noDetail;
        row("name") << QStringLiteral("%2") << false << byEnter << QStringLiteral("%2") << QStringList()
                    << QStringList();
        row("name missing") << QStringLiteral("%3") << false << byEnter << QString()
                            << QStringList{QStringLiteral("ポート %3 が見つかりません")} << noDetail;
#else
        row("number") << QStringLiteral("%4") << false << byEnter << QString()
                      << QStringList{QStringLiteral("ポート %4（/dev/ttyS%5）が見つかりません")} << noDetail;
        row("path") << QStringLiteral("%1") << false << byEnter << QStringLiteral("%1") << QStringList()
                    << QStringList();
        row("bare name") << QStringLiteral("pts/%6") << false << byEnter << QStringLiteral("pts/%6")
                         << QStringList() << QStringList();
        row("bare name missing") << QStringLiteral("%3") << false << byEnter << QString()
                                 << QStringList{QStringLiteral("ポート /dev/%3 が見つかりません")}
                                 << noDetail;
        row("in the home folder") << QStringLiteral("~/receiver") << false << byEnter
                                  << QStringLiteral("%7/receiver") << QStringList() << QStringList();
        row("in the home folder, missing")
            << QStringLiteral("~/%3") << false << byEnter << QString()
            << QStringList{QStringLiteral("ポート %7/%3 が見つかりません")} << noDetail;
#endif
        row("empty") << QString() << false << byEnter << QString()
                     << QStringList{QStringLiteral("入力されていません")} << QStringList();
        row("blanks") << QStringLiteral("  ") << false << byEnter << QString()
                      << QStringList{QStringLiteral("入力されていません")} << QStringList();
#ifndef Q_OS_WIN // a name too long to be a path or a lock file's: Windows has neither limit
        row("too long") << QStringLiteral("%3") + QString(4096 - 40, u'a') << false << byEnter << QString()
                        << QStringList{QStringLiteral("ポート /dev/%3"), QStringLiteral("…"),
                                       QStringLiteral("aaaa は名前が長すぎる")}
                        << QStringList{QStringLiteral("dialout"), QStringLiteral("権限"),
                                       QStringLiteral("詳細")};
#endif
        row("suggestion") << QStringLiteral("%2") << true << byEnter << QStringLiteral("%2") << QStringList()
                          << QStringList();
    }
}

void TestCid::portBoxStarts()
{
    QFETCH(QString, typed);
    QFETCH(bool, suggested);
    QFETCH(bool, byEnter);
    QFETCH(QString, opened);
    QFETCH(QStringList, said);
    QFETCH(QStringList, notSaid);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TestPty pty;
    const QString link = spareName(dir, QStringLiteral("receiver"));
    QVERIFY(pty.linkAs(link));
#ifdef Q_OS_WIN
    const QString unique = spareName(dir, QString());
#else
    const QString unique = QStringLiteral("ttyTELVORA-") + QFileInfo(dir.path()).fileName();
#endif
    const int number = 10000 + int(QCoreApplication::applicationPid() % 20000);
    const auto fill = [&](QString text) {
        return text.replace(QLatin1String("%1"), pty.slavePath())
            .replace(QLatin1String("%2"), link)
            .replace(QLatin1String("%3"), unique)
            .replace(QLatin1String("%4"), QString::number(number))
            .replace(QLatin1String("%5"), QString::number(number - 1))
            .replace(QLatin1String("%6"), pty.slavePath().section(u'/', -1))
            .replace(QLatin1String("%7"), dir.path());
    };
    typed = fill(typed);
    opened = fill(opened);

    CID window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* box = window.findChild<PortBox*>(QStringLiteral("comport"));
    QVERIFY(box);
    box->setPortLister([&link] { return QStringList{link}; });
    auto* comm = control<telvora::CommControl>(window, "MSComm1");
#ifndef Q_OS_WIN
    // The home folder, for names typed from it, is the test's folder.
    const bool hadHome = qEnvironmentVariableIsSet("HOME");
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(dir.path()));
    const auto restoreHome = qScopeGuard([hadHome, &home] {
        if (hadHome)
            qputenv("HOME", home);
        else
            qunsetenv("HOME");
    });
#endif

    // Typed as a user types: into the box, over its "4".
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    if (suggested) {
        type(box, typed.left(typed.size() - 3));
        QCOMPARE(box->text(), typed);
        QCOMPARE(box->selectedText(), typed.right(3));
    } else {
        type(box, typed);
        QCOMPARE(box->text(), typed);
        QVERIFY(box->selectedText().isEmpty());
    }
    QVERIFY(!QApplication::activePopupWidget());

    // One press starts, with nothing in the way.
    if (byEnter)
        QTest::keyClick(box, Qt::Key_Return);
    else
        QTest::mouseClick(control<QPushButton>(window, "cominit"), Qt::LeftButton);
    if (!opened.isEmpty()) {
        QVERIFY2(comm->portOpen(), qPrintable(comm->errorString()));
        QCOMPARE(comm->openPortName(), opened);
        QCOMPARE(box->text(), typed);
        QVERIFY(!control<QMessageBox>(window, "startError"));
        QVERIFY(pty.write("N:0312:[FSKEND]"));
        QTRY_COMPARE(control<LogView>(window, "phone")->text(), kPhoneStart + QStringLiteral("0312\n"));
        return;
    }
    QVERIFY(!comm->portOpen());
    auto* message = control<QMessageBox>(window, "startError");
    QVERIFY(message);
    QTRY_VERIFY(message->isVisible());
    for (const QString& part : said)
        QVERIFY2(message->text().contains(fill(part)), qPrintable(message->text()));
    for (const QString& part : notSaid)
        QVERIFY2(!message->text().contains(part), qPrintable(message->text()));
    // Every line of it fits on a screen.
    for (const QString& line : message->text().split(u'\n'))
        QVERIFY2(line.size() <= 120, qPrintable(line));
}

void TestCid::secondStartOnTheSamePortChangesNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Connected c;
    QVERIFY(c.ok());
    const QSerialPort* port = c.comm()->findChild<QSerialPort*>();
    QVERIFY(c.pty.write("A:031"));
    QTRY_COMPARE(c.buffer(), QStringLiteral("A:031"));

    // The same path, and the same device through a link to it: no reopen, no message.
#ifdef Q_OS_WIN
    const QStringList names{c.pty.path().toLower(), QStringLiteral("\\\\.\\") + c.pty.path()};
#else
    const QString link = dir.filePath(QStringLiteral("receiver"));
    QVERIFY(c.pty.linkAs(link));
    const QStringList names{c.pty.slavePath(), link};
#endif
    for (const QString& same : names) {
        c.start(same);
        QVERIFY(c.comm()->portOpen());
        QCOMPARE(c.comm()->findChild<QSerialPort*>(), port);
        QVERIFY(!c.showing("startError"));
    }
    QVERIFY(c.pty.write("2:[FSKEND]"));
    QTRY_COMPARE(c.numbers(), kPhoneStart + QStringLiteral("0312\n"));
}

void TestCid::switchingPorts()
{
    Connected c;
    QVERIFY(c.ok());
    TestLine second;
    QVERIFY(second.isValid());

    // Another port that works: reception moves to it and the first one is let go.
    c.start(second.path());
    QVERIFY(!c.showing("startError"));
    QCOMPARE(c.comm()->openPortName(), second.path());
    QVERIFY(second.write("A:1:[FSKEND]"));
    QTRY_COMPARE(c.numbers(), kPhoneStart + QStringLiteral("1\n"));
    telvora::CommControl other;
    QVERIFY(other.setPortName(c.pty.path()));
    QVERIFY2(other.setPortOpen(true), qPrintable(other.errorString()));

    // Another port that fails: the message, and the open port goes on receiving.
    // A name of the test's own: Qt takes a lock file named after a port even when it is not there, and a
    // fixed name would meet the lock of another run of the suite beside this one.
    QTemporaryDir dir;
    const QString missing = spareName(dir, QStringLiteral("missing"));
    c.start(missing);
    QTRY_VERIFY(c.showing("startError"));
    const QString said = c.message("startError")->text();
    QVERIFY2(said.startsWith(QStringLiteral("ポート %1 が見つかりません。").arg(missing)), qPrintable(said));
    QVERIFY2(said.endsWith(QStringLiteral("\n\nポート %1 からの受信は、このまま続けています。").arg(second.path())),
             qPrintable(said));
    QVERIFY(c.comm()->portOpen());
    QCOMPARE(c.comm()->openPortName(), second.path());
    QVERIFY(second.write("B:2:[FSKEND]"));
    QTRY_COMPARE(c.numbers(), kPhoneStart + QStringLiteral("1\n2\n"));
}

void TestCid::unplugAndReplug_data()
{
    QTest::addColumn<QByteArray>("written"); // before the line goes
    QTest::addColumn<QString>("shown");      // what the log and the hidden area show of it, together
    QTest::addColumn<QString>("logged");     // what the log has of it once the line is gone
    QTest::addColumn<bool>("partCall");      // the notice says part of a call went to the log
    QTest::addColumn<bool>("repointed");     // the link is pointed at another device, the old one still there

    const QString call = QStringLiteral("N:0311:[FSKEND]");
    QTest::newRow("after a whole call") << QByteArray("N:0311:[FSKEND]") << call << call + u'\n' << false
                                        << false;
    QTest::newRow("after its line end") << QByteArray("N:0311:[FSKEND]\r\n") << call + u'\n' << call + u'\n'
                                        << false << false;
    QTest::newRow("after blanks") << QByteArray("N:0311:[FSKEND]\r\n  ") << call + QStringLiteral("\n  ")
                                  << call + QStringLiteral("\n  \n") << false << false;
    QTest::newRow("in the middle of a call")
        << QByteArray("N:0311:[FSKEND]\r\nN:0312") << call + QStringLiteral("\nN:0312")
        << call + QStringLiteral("\nN:0312\n") << true << false;
    QTest::newRow("link re-pointed in the middle of a call")
        << QByteArray("N:0311:[FSKEND]\r\nN:03") << call + QStringLiteral("\nN:03")
        << call + QStringLiteral("\nN:03\n") << true << true;
}

void TestCid::unplugAndReplug()
{
    QFETCH(QByteArray, written);
    QFETCH(QString, shown);
    QFETCH(QString, logged);
    QFETCH(bool, partCall);
    QFETCH(bool, repointed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = spareName(dir, QStringLiteral("receiver"));
    auto pty = std::make_unique<TestPty>();
    QVERIFY(pty->linkAs(link));

    Connected c;
    c.start(link);
    QVERIFY(c.comm()->portOpen());
    QSignalSpy lost(c.comm(), &telvora::CommControl::lineLost);
    QSignalSpy restored(c.comm(), &telvora::CommControl::lineRestored);
    QSignalSpy switched(c.comm(), &telvora::CommControl::lineSwitched);
    const ChildWidgets windows(&c.window);
    QVERIFY(pty->write(written));
    QTRY_COMPARE(c.log() + c.buffer(), kLogStart + shown);

    auto next = std::make_unique<TestPty>();
    if (repointed) {
#ifdef Q_OS_WIN
        // On Windows the watch judges an open port by the port list alone, and wine lists no dosdevices link.
        QVERIFY(!telvora::CommControl::availablePortNames().contains(link, Qt::CaseInsensitive));
        QSKIP("wine does not list the COM ports of dosdevices links: the watch cannot see a name re-pointed");
#endif
        // A second adapter behind the same name: followed at once, and no notice was ever made.
        QVERIFY(next->linkAs(link));
        QTRY_COMPARE_WITH_TIMEOUT(switched.count(), 1, 30000);
        QCOMPARE(windows.count, 0);
    } else {
        pty.reset(); // unplugged
        QTRY_VERIFY(c.showing("lineNotice"));
        const QString notice = c.message("lineNotice")->text();
        QVERIFY2(notice.contains(link), qPrintable(notice));
        QCOMPARE(notice.contains(QStringLiteral("番号を付けずにログに残しました")), partCall);
        QVERIFY(!c.message("lineNotice")->isModal()); // the window behind it keeps working
        QVERIFY(!c.comm()->portOpen());

        // A Start that fails meanwhile leaves the lost port waited for, and says so.
        const QString missing = spareName(dir, QStringLiteral("missing"));
        c.start(missing);
        QTRY_VERIFY(c.showing("startError"));
        const QString said = c.message("startError")->text();
        QVERIFY2(said.endsWith(messages::otherPortText(telvora::CommControl::State::Lost, link)),
                 qPrintable(said));
        QCOMPARE(c.comm()->lostPortName(), link);
        c.message("startError")->close();

        // Plugged in again, as a new device behind the same link: picked up without a press.
        QVERIFY(next->linkAs(link));
        QTRY_VERIFY_WITH_TIMEOUT(c.comm()->portOpen(), 30000);
        QTRY_VERIFY(!c.showing("lineNotice"));
    }
    // Nothing received was dropped, the half call gave no number, and the next call has a line of its own.
    QTRY_COMPARE(c.log(), kLogStart + logged);
    QTRY_COMPARE(c.buffer(), QString());
    QVERIFY(next->write("N:0422:[FSKEND]"));
    QTRY_COMPARE(c.numbers(), kPhoneStart + QStringLiteral("0311\n0422\n"));
    QTRY_COMPARE(c.log(), kLogStart + logged + QStringLiteral("N:0422:[FSKEND]"));
    // Lost once, however long the line was gone: a port left open on a hung-up line reports it over and over.
    QCOMPARE(lost.count(), repointed ? 0 : 1);
    QCOMPARE(windows.count, repointed ? 0 : 2); // the notice and the failed Start's message, nothing else
}

QTEST_MAIN(TestCid)
#include "tst_cid.moc"
