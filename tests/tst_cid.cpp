#include "cid.h"
#include "commcontrol.h"
#include "ptypair.h"
#include "textarea.h"
#include "uifont.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

const QString kLogStart = QStringLiteral("COMポートから受信したデータを表示する\r\n");
const QString kPhoneStart = QStringLiteral("電話番号のみ抽出して表示する\r\n");

template <typename T> T* control(CID& window, const char* name)
{
    return window.findChild<T*>(QString::fromLatin1(name));
}

// A window whose Start has opened a fresh pseudo-terminal.
struct Connected {
    Connected()
    {
        window.show();
        control<QLineEdit>(window, "comport")->setText(pty.slavePath());
        control<QPushButton>(window, "cominit")->click();
    }
    bool ok() { return pty.isValid() && control<telvora::CommControl>(window, "MSComm1")->portOpen(); }
    QString log() { return control<TextArea>(window, "rx1")->text(); }
    QString numbers() { return control<TextArea>(window, "phone")->text(); }
    QString buffer() { return control<TextArea>(window, "tmp")->text(); }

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
};

void TestCid::initTestCase()
{
    QVERIFY2(hasJapaneseFont(), "no Japanese font installed: Japanese text would draw as boxes");
}

void TestCid::startsAsCreated()
{
    CID window;
    QCOMPARE(window.windowTitle(), QStringLiteral("TELVORA"));
    QCOMPARE(control<TextArea>(window, "rx1")->text(), kLogStart);
    QCOMPARE(control<TextArea>(window, "phone")->text(), kPhoneStart);
    QCOMPARE(control<TextArea>(window, "tmp")->text(), QString());
    QCOMPARE(control<QLineEdit>(window, "comport")->text(), QStringLiteral("4"));
    QCOMPARE(control<QPushButton>(window, "cominit")->text(), QStringLiteral("スタート"));
    QCOMPARE(control<QLabel>(window, "Label3")->text(), QStringLiteral("COMポート番号"));
    QVERIFY(!control<telvora::CommControl>(window, "MSComm1")->portOpen());

    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(control<TextArea>(window, "rx1")->isVisible());
    QVERIFY(!control<TextArea>(window, "tmp")->isVisible());
    // The start-up line shows as one line: "\r\n" is a single line break.
    QCOMPARE(control<TextArea>(window, "rx1")->toPlainText(), QStringLiteral("COMポートから受信したデータを表示する\n"));

    // The window's font can draw Japanese, at 9 points.
    const QFontInfo info(window.font());
    QVERIFY2(QFontDatabase::families(QFontDatabase::Japanese).contains(info.family()), qPrintable(info.family()));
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
        TextArea* area = control<TextArea>(window, name);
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
        QCOMPARE(QApplication::clipboard()->text(), QString(before).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    }
}

void TestCid::areasFollowTheNewestText()
{
    TextArea area;
    area.resize(200, 100);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QScrollBar* bar = area.verticalScrollBar();
    for (int i = 0; i < 100; ++i)
        area.append(QStringLiteral("%1\r\n").arg(i));
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(3); // the user scrolls up to read
    area.append(QStringLiteral("new\r\n"));
    QCOMPARE(bar->value(), 3);

    bar->setValue(bar->maximum()); // and back down: following again
    area.append(QStringLiteral("newer\r\n"));
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(area.text().endsWith(QStringLiteral("99\r\nnew\r\nnewer\r\n")));
}

void TestCid::receivePathEndToEnd_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("numbers");
    QTest::addColumn<QString>("buffer");

    QTest::newRow("one block") << QList<QByteArray>{"A:0123456789:B[FSKEND]"}
                               << QStringLiteral("A:0123456789:B[FSKEND]") << QStringLiteral("0123456789\r\n")
                               << QString();
    QTest::newRow("in three pieces") << QList<QByteArray>{"A:0123", "456789:B[FSK", "END]"}
                                     << QStringLiteral("A:0123456789:B[FSKEND]")
                                     << QStringLiteral("0123456789\r\n") << QString();
    QTest::newRow("no second colon") << QList<QByteArray>{"A:0123456789[FSKEND]"}
                                     << QStringLiteral("A:0123456789[FSKEND]")
                                     << QStringLiteral("0123456789[FSKEND]\r\n") << QString();
    QTest::newRow("empty field, lower-case marker") << QList<QByteArray>{"A::[FSKEND]x:1:y[fskend]"}
                                                    << QStringLiteral("A::[FSKEND]x:1:y[fskend]")
                                                    << QStringLiteral("\r\n1\r\n") << QString();
    QTest::newRow("next call's start is kept") << QList<QByteArray>{"A:1:B[FSKEND]C:2:", "x[FSKEND]"}
                                               << QStringLiteral("A:1:B[FSKEND]C:2:x[FSKEND]")
                                               << QStringLiteral("1\r\n2\r\n") << QString();
    QTest::newRow("two blocks in one write") << QList<QByteArray>{"A:1:x[FSKEND]B:2:y[FSKEND]"}
                                             << QStringLiteral("A:1:x[FSKEND]B:2:y[FSKEND]")
                                             << QStringLiteral("1\r\n2\r\n") << QString();
    QTest::newRow("no colon, then a good block") << QList<QByteArray>{"RING[FSKEND]", "N:0311:[FSKEND]"}
                                                 << QStringLiteral("RING[FSKEND]N:0311:[FSKEND]")
                                                 << QStringLiteral("\r\n0311\r\n") << QString();
    QTest::newRow("Shift_JIS split across writes, line ends")
        << QList<QByteArray>{"\x93\x64", "\x98\x62:03\r", "\n12:[FSKEND]\x95\xf1"}
        << QStringLiteral("電話:03\r\n12:[FSKEND]") << QStringLiteral("03\r\n12\r\n") << QStringLiteral("報");
    QTest::newRow("incomplete block waits") << QList<QByteArray>{"A:0312"} << QString() << QString()
                                            << QStringLiteral("A:0312");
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
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);

    window.reset();
    telvora::CommControl other;
    QVERIFY(other.setPortName(pty.slavePath()));
    QVERIFY2(other.setPortOpen(true), qPrintable(other.errorString()));
}

QTEST_MAIN(TestCid)
#include "tst_cid.moc"
