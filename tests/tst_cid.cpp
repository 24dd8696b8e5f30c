#include "cid.h"
#include "commcontrol.h"
#include "logview.h"
#include "messages.h"
#include "linkname.h"
#include "ptypair.h"
#include "uifont.h"

#include <QApplication>
#include <QClipboard>
#include <QCompleter>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QString kLogStart = QStringLiteral("COMポートから受信したデータを表示する\n");
const QString kPhoneStart = QStringLiteral("電話番号のみ抽出して表示する\n");

template <typename T> T* control(CID& window, const char* name)
{
    return window.findChild<T*>(QString::fromLatin1(name));
}

// A window whose Start has opened a fresh pseudo-terminal.
struct Connected {
    Connected()
    {
        window.show();
        start(pty.slavePath());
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

    PtyPair pty;
    CID window;
};

} // namespace

class TestCid : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void startsAsCreated();
    void geometryInTwips_data();
    void geometryInTwips();
    void fixedWindowWithoutMinMax();
    void tabOrder();
    void areasAreReadOnlyButCopyable();
    void areasFollowTheNewestText();
    void receivePathEndToEnd_data();
    void receivePathEndToEnd();
    void closingEndsTheProgramAndFreesThePort();
    void failedStarts_data();
    void failedStarts();
    void failureMessagesSayWhatToDo_data();
    void failureMessagesSayWhatToDo();
    void portBoxOffersThePorts();
    void secondStartOnTheSamePortChangesNothing();
    void switchingPorts();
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
    QCOMPARE(control<LogView>(window, "rx1")->toPlainText(),
             QStringLiteral("COMポートから受信したデータを表示する\n"));

    // The window's font can draw Japanese, at 9 points.
    const QFontInfo info(window.font());
    QVERIFY2(QFontDatabase::families(QFontDatabase::Japanese).contains(info.family()),
             qPrintable(info.family()));
    QCOMPARE(window.font().pointSize(), 9);
    QCOMPARE(control<QLabel>(window, "Label3")->font(), window.font());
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
        QCOMPARE(area->toPlainText(), QString(before).replace(QLatin1String("\r\n"), QLatin1String("\n")));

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
    QTRY_VERIFY(area.text().endsWith(QStringLiteral("99\n")));
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(3); // the user scrolls up to read
    area.append(QStringLiteral("new\r\n"));
    QTRY_VERIFY(area.text().endsWith(QStringLiteral("new\n")));
    QCOMPARE(bar->value(), 3);

    bar->setValue(bar->maximum()); // and back down: following again
    area.append(QStringLiteral("newer\r\n"));
    QTRY_VERIFY(area.text().endsWith(QStringLiteral("newer\n")));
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
        << QStringLiteral("電話:03\n12:[FSKEND]") << QStringLiteral("03\n12\n") << QStringLiteral("報");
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
    for (const QByteArray& bytes : writes) {
        QVERIFY(c.pty.write(bytes));
        QTest::qWait(20);
    }
    QTRY_COMPARE(c.log(), kLogStart + logged);
    QTRY_COMPARE(c.numbers(), kPhoneStart + numbers);
    QTRY_COMPARE(c.buffer(), buffer);
}

void TestCid::closingEndsTheProgramAndFreesThePort()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    auto window = std::make_unique<CID>();
    window->show();
    control<QLineEdit>(*window, "comport")->setText(pty.slavePath());
    control<QPushButton>(*window, "cominit")->click();
    QVERIFY(control<telvora::CommControl>(*window, "MSComm1")->portOpen());

    // Closing ends the event loop with status 0, nothing asked.
    QTimer::singleShot(0, window.get(), [&window] { window->close(); });
    QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);

    window.reset();
    telvora::CommControl other;
    QVERIFY(other.setPortName(pty.slavePath()));
    QVERIFY2(other.setPortOpen(true), qPrintable(other.errorString()));
}

void TestCid::failedStarts_data()
{
    QTest::addColumn<QString>(
        "typed"); // %1 stands for a scratch folder, %2 for a port held by another control
    QTest::addColumn<QStringList>("said"); // what the message must contain

    const QString notUsable = QStringLiteral("ポート番号として使えません");
    QTest::newRow("empty") << QString() << QStringList{QStringLiteral("入力されていません")};
    QTest::newRow("zero") << QStringLiteral("0") << QStringList{QStringLiteral("「0」"), notUsable};
    QTest::newRow("negative") << QStringLiteral("-5") << QStringList{QStringLiteral("「-5」"), notUsable};
    QTest::newRow("beyond 16 bits") << QStringLiteral(" 32768 ")
                                    << QStringList{QStringLiteral("「32768」"), notUsable};
    QTest::newRow("no such device") << QStringLiteral("/dev/ttyTELVORA9")
                                    << QStringList{QStringLiteral("/dev/ttyTELVORA9"),
                                                   QStringLiteral("見つかりません")};
    QTest::newRow("no such number") << QStringLiteral("32000")
                                    << QStringList{QStringLiteral("32000（/dev/ttyS31999）"),
                                                   QStringLiteral("見つかりません")};
    QTest::newRow("a regular file") << QStringLiteral("%1/calls.txt")
                                    << QStringList{QStringLiteral("calls.txt"),
                                                   QStringLiteral("シリアルポートではありません")};
    QTest::newRow("a folder") << QStringLiteral("%1")
                              << QStringList{QStringLiteral("シリアルポートではありません")};
    QTest::newRow("not a terminal") << QStringLiteral("/dev/null")
                                    << QStringList{QStringLiteral("/dev/null"),
                                                   QStringLiteral("シリアルポートではありません")};
    QTest::newRow("in use") << QStringLiteral("%2")
                            << QStringList{QStringLiteral("別のプログラムが使っています")};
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
    PtyPair held;
    telvora::CommControl holder;
    QVERIFY(holder.setPortName(held.slavePath()) && holder.setPortOpen(true));
    typed = typed.replace(QLatin1String("%1"), dir.path()).replace(QLatin1String("%2"), held.slavePath());

    PtyPair good;
    CID window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QString log = control<LogView>(window, "rx1")->text();
    const QString numbers = control<LogView>(window, "phone")->text();
    const QRect place = window.geometry();

    control<QLineEdit>(window, "comport")->setText(typed);
    control<QPushButton>(window, "cominit")->click();
    auto* box = control<QMessageBox>(window, "startError");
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
    box->close();

    // A good port afterwards works.
    control<QLineEdit>(window, "comport")->setText(good.slavePath());
    control<QPushButton>(window, "cominit")->click();
    QVERIFY(control<telvora::CommControl>(window, "MSComm1")->portOpen());
    QVERIFY(good.write("N:0312345678:[FSKEND]"));
    QTRY_COMPARE(control<LogView>(window, "phone")->text(), numbers + QStringLiteral("0312345678\n"));
}

void TestCid::failureMessagesSayWhatToDo_data()
{
    using Error = telvora::CommControl::Error;
    QTest::addColumn<Error>("error");
    QTest::addColumn<QStringList>("said");

    QTest::newRow("no such port") << Error::NoSuchPort
                                  << QStringList{QStringLiteral("見つかりません"),
                                                 QStringLiteral("ケーブル")};
    QTest::newRow("permission") << Error::PermissionDenied
                                << QStringList{QStringLiteral("権限がありません"), QStringLiteral("dialout"),
                                               QStringLiteral("sudo usermod -aG dialout $USER"),
                                               QStringLiteral("ログインし直して")};
    QTest::newRow("in use") << Error::InUse
                            << QStringList{QStringLiteral("別のプログラム"), QStringLiteral("終了して")};
    QTest::newRow("not serial") << Error::NotSerialPort
                                << QStringList{QStringLiteral("シリアルポートではありません")};
    QTest::newRow("other") << Error::Other << QStringList{QStringLiteral("開けませんでした")};
}

void TestCid::failureMessagesSayWhatToDo()
{
    QFETCH(telvora::CommControl::Error, error);
    QFETCH(QStringList, said);
    const QString text =
        messages::openFailedText(error, QStringLiteral("/dev/ttyUSB7"), QStringLiteral("Some reason"));
    QVERIFY2(text.contains(QStringLiteral("/dev/ttyUSB7")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Some reason")), qPrintable(text));
    for (const QString& part : said)
        QVERIFY2(text.contains(part), qPrintable(text));
}

void TestCid::portBoxOffersThePorts()
{
    CID window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* box = control<QLineEdit>(window, "comport");
    QVERIFY(box->toolTip().contains(QStringLiteral("/dev/ttyS(n-1)")));
    const QStringList ports = telvora::CommControl::availablePortNames();
    if (ports.isEmpty())
        QSKIP("this machine lists no serial ports");

    // Typing part of a name, anywhere in it and in any case, offers the ports that hold it.
    const QString part = ports.front().mid(ports.front().lastIndexOf(u'/') + 1).left(4).toUpper();
    box->setFocus();
    box->clear();
    QTest::keyClicks(box, part);
    QCompleter* completer = box->completer();
    QVERIFY(completer);
    QStringList offered;
    for (int row = 0; row < completer->completionModel()->rowCount(); ++row)
        offered << completer->completionModel()->index(row, 0).data().toString();
    QVERIFY2(offered.contains(ports.front()), qPrintable(offered.join(u' ')));
    for (const QString& name : offered)
        QVERIFY(name.contains(part, Qt::CaseInsensitive));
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
    const QString link = uniqueLinkPath(dir, QStringLiteral("receiver"));
    QVERIFY(c.pty.linkAs(link));
    for (const QString& same : {c.pty.slavePath(), link}) {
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
    PtyPair second;
    QVERIFY(second.isValid());

    // Another port that works: reception moves to it and the first one is let go.
    c.start(second.slavePath());
    QVERIFY(!c.showing("startError"));
    QCOMPARE(c.comm()->openPortName(), second.slavePath());
    QVERIFY(second.write("A:1:[FSKEND]"));
    QTRY_COMPARE(c.numbers(), kPhoneStart + QStringLiteral("1\n"));
    telvora::CommControl other;
    QVERIFY(other.setPortName(c.pty.slavePath()));
    QVERIFY2(other.setPortOpen(true), qPrintable(other.errorString()));

    // Another port that fails: the message, and the open port goes on receiving.
    c.start(QStringLiteral("/dev/ttyTELVORA9"));
    QTRY_VERIFY(c.showing("startError"));
    QVERIFY(c.comm()->portOpen());
    QCOMPARE(c.comm()->openPortName(), second.slavePath());
    QVERIFY(second.write("B:2:[FSKEND]"));
    QTRY_COMPARE(c.numbers(), kPhoneStart + QStringLiteral("1\n2\n"));
}

void TestCid::unplugAndReplug()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = uniqueLinkPath(dir, QStringLiteral("receiver"));
    auto pty = std::make_unique<PtyPair>();
    QVERIFY(pty->linkAs(link));

    Connected c;
    c.start(link);
    QVERIFY(c.comm()->portOpen());
    QSignalSpy lost(c.comm(), &telvora::CommControl::lineLost);
    QVERIFY(pty->write("N:0312"));
    QTRY_COMPARE(c.buffer(), QStringLiteral("N:0312"));

    pty.reset(); // unplugged in the middle of a block
    QTRY_VERIFY(c.showing("lineNotice"));
    QVERIFY(c.message("lineNotice")->text().contains(link));
    QVERIFY(
        c.message("lineNotice")->text().contains(QStringLiteral("破棄しました"))); // the half call is gone
    QVERIFY(!c.message("lineNotice")->isModal()); // the window behind it keeps working
    QVERIFY(!c.comm()->portOpen());
    QCOMPARE(c.buffer(), QString());
    QTest::qWait(300);
    QCOMPARE(lost.count(), 1); // closed once, no storm of errors

    // Plugged in again, as a new device behind the same link: picked up without a press.
    pty = std::make_unique<PtyPair>();
    QVERIFY(pty->linkAs(link));
    QTRY_VERIFY_WITH_TIMEOUT(c.comm()->portOpen(), 30000);
    QTRY_VERIFY(!c.showing("lineNotice"));
    QVERIFY(pty->write("N:0422:[FSKEND]"));
    QTRY_COMPARE(c.numbers(), kPhoneStart + QStringLiteral("0422\n"));
    QCOMPARE(c.log(), kLogStart + QStringLiteral("N:0422:[FSKEND]"));
    QCOMPARE(lost.count(), 1);
}

QTEST_MAIN(TestCid)
#include "tst_cid.moc"
