// What a screen reader hears of a log view, beside a stock plain-text editor set up as the areas were and
// given the same text. Qt hands a widget's accessibility events on only while an accessibility bridge is
// active, so this test runs as a desktop with a screen reader has it: on the xcb platform, under an X server
// of its own (Xvfb), with an AT-SPI bus (at-spi-bus-launcher) on a session bus of its own, and the bridge
// told to be on.

#include "logview.h"
#include "privatebus.h"
#include "showntext.h"
#include "uifont.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>

#include <csignal>
#include <functional>
#include <memory>

#include <sys/prctl.h>

using telvora::testing::PrivateBus;

namespace {

// What a screen reader hears: one event, as the bridge would hand it on.
struct Heard {
    QAccessible::Event type;
    int position; // where the text changed, the caret, or the selection's anchor
    int end;      // the selection's other end; the length of text inserted or removed
    QString text; // inserted; removed, when the widget knows what it was
    bool operator==(const Heard& other) const
    {
        return type == other.type && position == other.position && end == other.end;
    }
};

char* describe(const QList<Heard>& heard)
{
    QStringList said;
    for (const Heard& h : heard) {
        const char* name = h.type == QAccessible::TextInserted           ? "inserted"
                           : h.type == QAccessible::TextRemoved          ? "removed"
                           : h.type == QAccessible::TextCaretMoved       ? "caret"
                           : h.type == QAccessible::TextSelectionChanged ? "selection"
                                                                         : "other";
        said << QStringLiteral("%1 %2 %3 \"%4\"")
                    .arg(QLatin1String(name))
                    .arg(h.position)
                    .arg(h.end)
                    .arg(h.text);
    }
    return qstrdup(qPrintable(said.join(QStringLiteral("; "))));
}

} // namespace

Q_DECLARE_METATYPE(Heard)

namespace QTest {
template <> char* toString(const Heard& heard)
{
    return describe({heard});
}
} // namespace QTest

namespace {

// Takes the text events Qt hands on for one widget while it lives. An update handler is Qt's public hook
// for them: the bridge calls it in place of sending each event to the bus, and only while it is active.
class Listener {
public:
    explicit Listener(QObject* of) : m_of(of)
    {
        s_current = this;
        m_previous = QAccessible::installUpdateHandler(&Listener::hear);
    }
    ~Listener()
    {
        QAccessible::installUpdateHandler(m_previous);
        s_current = nullptr;
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // What was heard since the last call, and forgotten.
    QList<Heard> take() { return std::exchange(m_heard, {}); }
    // Only the changes to the text; only the caret and the selection.
    static QList<Heard> ofText(const QList<Heard>& heard) { return only(heard, true); }
    static QList<Heard> ofCaret(const QList<Heard>& heard) { return only(heard, false); }

private:
    static QList<Heard> only(const QList<Heard>& heard, bool text)
    {
        QList<Heard> kept;
        for (const Heard& h : heard)
            if ((h.type == QAccessible::TextInserted || h.type == QAccessible::TextRemoved) == text)
                kept << h;
        return kept;
    }
    static void hear(QAccessibleEvent* event)
    {
        if (!s_current || event->object() != s_current->m_of)
            return;
        QList<Heard>& heard = s_current->m_heard;
        switch (event->type()) {
        case QAccessible::TextInserted: {
            auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
            // A document names its line ends U+2029, the paragraph separator; the view "\n".
            const QString text = QString(e->textInserted()).replace(QChar(0x2029), u'\n');
            heard << Heard{event->type(), e->changePosition(), int(text.size()), text};
            break;
        }
        case QAccessible::TextRemoved: {
            auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
            heard << Heard{event->type(), e->changePosition(), int(e->textRemoved().size()),
                           e->textRemoved()};
            break;
        }
        case QAccessible::TextCaretMoved:
            heard << Heard{
                event->type(), static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition(), 0, {}};
            break;
        case QAccessible::TextSelectionChanged: {
            auto* e = static_cast<QAccessibleTextSelectionEvent*>(event);
            heard << Heard{event->type(), e->selectionStart(), e->selectionEnd(), {}};
            break;
        }
        default:
            break;
        }
    }

    static inline Listener* s_current = nullptr;
    QObject* m_of;
    QAccessible::UpdateHandler m_previous = nullptr;
    QList<Heard> m_heard;
};

// A stock plain-text editor set up as the areas were, that takes appends as they did: each line end ("\r\n",
// a lone "\r" or "\n") a block, control characters as their pictures, a "\r" at the end held for what
// follows.
class Stock : public QPlainTextEdit {
public:
    explicit Stock(int maximumLines)
    {
        LogView::setUpAsLogView(*this);
        setTabChangesFocus(true);
        setFont(japaneseUiFont());
        setMaximumBlockCount(maximumLines);
    }
    void append(QString text)
    {
        text.prepend(std::exchange(m_heldCr, QString()));
        if (text.endsWith(u'\r')) {
            text.chop(1);
            m_heldCr = QStringLiteral("\r");
        }
        text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
        for (QChar& c : text)
            if (c != u'\n')
                c = QChar(telvora::shownCharacter(c.unicode(), telvora::ShownIn::Area));
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.insertText(text);
    }

private:
    QString m_heldCr;
};

bool showAtAreaSize(QWidget& w)
{
    w.resize(229, 142);
    w.show();
    return QTest::qWaitForWindowExposed(&w);
}

QPoint pointOf(const LogView& view, int position)
{
    const QRect caret = view.caretRect(position);
    return QPoint(caret.left() + 2, caret.center().y());
}

} // namespace

namespace {

// Where the caret was said to go, in order.
QList<int> caretMoves(const QList<Heard>& heard)
{
    QList<int> moves;
    for (const Heard& h : heard)
        if (h.type == QAccessible::TextCaretMoved)
            moves << h.position;
    return moves;
}

// The selections told of, in order, each once: the stock editor also tells of an empty one at a click
// where there was none, and of a Shift+click's twice (at the press and the release), which says nothing new.
QList<QPair<int, int>> selections(const QList<Heard>& heard)
{
    QList<QPair<int, int>> told;
    QPair<int, int> last{0, 0};
    for (const Heard& h : heard) {
        if (h.type != QAccessible::TextSelectionChanged)
            continue;
        const QPair<int, int> now{h.position, h.end};
        const bool nothingNew = now == last || (now.first == now.second && last.first == last.second);
        if (!nothingNew)
            told << now;
        last = now;
    }
    return told;
}

} // namespace

class TestLogViewEvents : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void tellsOfTextAsAPlainEditor_data();
    void tellsOfTextAsAPlainEditor();
    void tellsOfTextSetAnew();
    void tellsOfTheCaretAndTheSelection_data();
    void tellsOfTheCaretAndTheSelection();
    void offersTheX11Selection_data();
    void offersTheX11Selection();
};

void TestLogViewEvents::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // The bridge turns on once it has found the AT-SPI bus: a call to the session bus and one to the
    // accessibility bus away.
    QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 60000);
}

void TestLogViewEvents::tellsOfTextAsAPlainEditor_data()
{
    QTest::addColumn<int>("maximumLines");
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<QList<QList<Heard>>>("expected"); // what the view says at each append, its text whole

    const auto inserted = [](int at, const QString& text) {
        return Heard{QAccessible::TextInserted, at, int(text.size()), text};
    };
    const auto removed = [](int at, const QString& text) {
        return Heard{QAccessible::TextRemoved, at, int(text.size()), text};
    };
    QTest::newRow("appends at the end")
        << 100 << QStringList{QStringLiteral("a\r\nb\r\n"), QStringLiteral("c"), QStringLiteral("d\r\n")}
        << QList<QList<Heard>>{{inserted(0, QStringLiteral("a\nb\n"))},
                               {inserted(4, QStringLiteral("c"))},
                               {inserted(5, QStringLiteral("d\n"))}};
    QTest::newRow("CR and LF in two appends")
        << 100 << QStringList{QStringLiteral("a\r"), QStringLiteral("\nb")}
        << QList<QList<Heard>>{{inserted(0, QStringLiteral("a"))}, {inserted(1, QStringLiteral("\nb"))}};
    QTest::newRow("control characters as shown")
        << 100
        << QStringList{QString::fromUtf16(u"N:\0\x1b"
                                          u"1\r\n",
                                          7)}
        << QList<QList<Heard>>{{inserted(0, QString::fromUtf16(u"N:\u2400\u241b1\n"))}};
    QTest::newRow("the oldest line leaves")
        << 3 << QStringList{QStringLiteral("a\r\nb\r\n"), QStringLiteral("cc\r\n"), QStringLiteral("d")}
        << QList<QList<Heard>>{{inserted(0, QStringLiteral("a\nb\n"))},
                               {inserted(4, QStringLiteral("cc\n")), removed(0, QStringLiteral("a\n"))},
                               {inserted(5, QStringLiteral("d"))}};
    QTest::newRow("lines leave in one append")
        << 3 << QStringList{QStringLiteral("a\r\nbb\r\nc"), QStringLiteral("\r\nd\r\ne")}
        << QList<QList<Heard>>{
               {inserted(0, QStringLiteral("a\nbb\nc"))},
               {inserted(6, QStringLiteral("\nd\ne")), removed(0, QStringLiteral("a\nbb\n"))}};
}

// The text put in at an append and the oldest text gone, as the stock editor's document told of them: the
// same events at the same offsets, of the same lengths. The view names the text that left; the stock editor
// sent spaces in its place.
void TestLogViewEvents::tellsOfTextAsAPlainEditor()
{
    QFETCH(int, maximumLines);
    QFETCH(QStringList, appends);
    QFETCH(QList<QList<Heard>>, expected);

    LogView view;
    view.setMaximumLineCount(maximumLines);
    QVERIFY(showAtAreaSize(view));
    Stock stock(maximumLines);
    QVERIFY(showAtAreaSize(stock));
    for (qsizetype i = 0; i < appends.size(); ++i) {
        QList<Heard> fromView;
        QList<Heard> fromStock;
        {
            Listener listener(&view);
            view.append(appends[i]);
            fromView = Listener::ofText(listener.take());
        }
        {
            Listener listener(&stock);
            stock.append(appends[i]);
            fromStock = Listener::ofText(listener.take());
        }
        QVERIFY2(
            fromView == fromStock,
            qPrintable(QStringLiteral("the view: %1\nthe stock editor: %2")
                           .arg(QString::fromLocal8Bit(std::unique_ptr<char[]>(describe(fromView)).get()),
                                QString::fromLocal8Bit(std::unique_ptr<char[]>(describe(fromStock)).get()))));
        QCOMPARE(fromView, expected[i]);
        for (qsizetype k = 0; k < fromView.size(); ++k)
            QCOMPARE(fromView[k].text, expected[i][k].text);
        QCOMPARE(fromView, fromStock);
        QCOMPARE(view.shownText(), stock.toPlainText());
    }
}

// Text set anew, as the hidden area's is at each piece of a call: all of the old text leaves, then the new
// comes, and the caret goes back to the start.
void TestLogViewEvents::tellsOfTextSetAnew()
{
    LogView view;
    view.setText(QStringLiteral("NMBR:03\r\n12"));
    view.setSelection(3, 9);
    Listener listener(&view);
    view.setText(QStringLiteral("NAME"));
    const QList<Heard> heard = listener.take();
    QCOMPARE(Listener::ofText(heard),
             (QList<Heard>{{QAccessible::TextRemoved, 0, 10, {}}, {QAccessible::TextInserted, 0, 4, {}}}));
    QCOMPARE(Listener::ofText(heard).first().text, QStringLiteral("NMBR:03\n12"));
    QCOMPARE(Listener::ofText(heard).last().text, QStringLiteral("NAME"));
    QCOMPARE(caretMoves(heard), QList<int>{0});
    QList<Heard> selection;
    for (const Heard& h : heard)
        if (h.type == QAccessible::TextSelectionChanged)
            selection << h;
    QCOMPARE(selection, (QList<Heard>{{QAccessible::TextSelectionChanged, 0, 0, {}}})); // none any more
}

void TestLogViewEvents::tellsOfTheCaretAndTheSelection_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("stockTellsOfTheCaret");
    QTest::newRow("a selection set") << QStringLiteral("select 2 9") << true;
    QTest::newRow("Shift+Right twice") << QStringLiteral("click 2, Shift+Right, Shift+Right") << true;
    QTest::newRow("Shift+Down, then Left") << QStringLiteral("click 3, Shift+Down, Left") << true;
    QTest::newRow("Ctrl+End, Ctrl+Shift+Home")
        << QStringLiteral("click 1, Ctrl+End, Ctrl+Shift+Home") << true;
    QTest::newRow("Shift+End, Home") << QStringLiteral("click 12, Shift+End, Home") << true;
    QTest::newRow("a double click") << QStringLiteral("double 6") << true;
    QTest::newRow("Shift+click") << QStringLiteral("click 4, Shift+click 20") << true;
    // The stock editor's Select All moves its cursor to the end without a word of it.
    QTest::newRow("Ctrl+A") << QStringLiteral("click 4, Ctrl+A") << false;
    QTest::newRow("the oldest line leaves before the caret") << QStringLiteral("click 20, append") << true;
    QTest::newRow("the oldest line leaves before the selection")
        << QStringLiteral("select 14 20, append") << true;
    QTest::newRow("the oldest line leaves with the selection's start")
        << QStringLiteral("select 2 20, append") << true;
    QTest::newRow("the oldest line leaves with all of the selection")
        << QStringLiteral("select 2 6, append") << true;
}

// The caret moved and the selection changed, as the stock editor tells of them given the same text and the
// same keys, clicks and appends: the same offsets, in the same order for each. (Which of the two comes first
// varies in the stock editor with the path, keys telling of the caret first and clicks of the selection; a
// screen reader takes each as it comes.) Old lines leaving move the offsets of a caret and a selection after
// them: that is told too.
void TestLogViewEvents::tellsOfTheCaretAndTheSelection()
{
    QFETCH(QString, action);
    QFETCH(bool, stockTellsOfTheCaret);
    const QString text = QStringLiteral("first line\r\nsecond line\r\nthird line\r\n");
    LogView view;
    view.setFont(japaneseUiFont());
    view.setMaximumLineCount(4);
    Stock stock(4);
    QVERIFY(showAtAreaSize(view));
    QVERIFY(showAtAreaSize(stock));
    view.append(text);
    stock.append(text);
    QCOMPARE(view.shownText(), stock.toPlainText());
    const auto play = [&](QWidget& widget, QObject* heardOf) {
        Listener listener(heardOf);
        auto* area = qobject_cast<LogView*>(&widget);
        auto* edit = qobject_cast<QPlainTextEdit*>(&widget);
        QWidget* viewport = area ? area->viewport() : edit->viewport();
        const auto point = [&](int position) {
            if (area)
                return pointOf(*area, position);
            QTextCursor c(edit->document());
            c.setPosition(position);
            const QRect r = edit->cursorRect(c);
            return QPoint(r.left() + 2, r.center().y());
        };
        widget.setFocus();
        for (const QString& step : action.split(QStringLiteral(", "))) {
            const QStringList words = step.split(u' ');
            if (words[0] == QLatin1String("select")) {
                if (area) {
                    area->setSelection(words[1].toInt(), words[2].toInt());
                } else {
                    QTextCursor c(edit->document());
                    c.setPosition(words[1].toInt());
                    c.setPosition(words[2].toInt(), QTextCursor::KeepAnchor);
                    edit->setTextCursor(c);
                }
            } else if (words[0] == QLatin1String("click")) {
                QTest::mouseClick(viewport, Qt::LeftButton, {}, point(words[1].toInt()));
            } else if (words[0] == QLatin1String("Shift+click")) {
                QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, point(words[1].toInt()));
            } else if (words[0] == QLatin1String("double")) {
                QTest::mouseDClick(viewport, Qt::LeftButton, {}, point(words[1].toInt()));
            } else if (words[0] == QLatin1String("append")) {
                if (area)
                    area->append(QStringLiteral("fourth\r\n"));
                else
                    static_cast<Stock*>(edit)->append(QStringLiteral("fourth\r\n"));
            } else {
                const QKeySequence key(step);
                QTest::keyClick(&widget, key[0].key(), key[0].keyboardModifiers());
            }
        }
        return Listener::ofCaret(listener.take());
    };
    const QList<Heard> fromView = play(view, &view);
    const QList<Heard> fromStock = play(stock, &stock);
    const QByteArray both = QByteArrayLiteral("the view: ") +
                            std::unique_ptr<char[]>(describe(fromView)).get() +
                            "\nthe stock editor: " + std::unique_ptr<char[]>(describe(fromStock)).get();
    QCOMPARE(view.caretPosition(), stock.textCursor().position());
    QCOMPARE(view.anchorPosition(), stock.textCursor().anchor());
    QVERIFY2(!caretMoves(fromView).isEmpty(), both.constData());
    QCOMPARE(caretMoves(fromView).last(), view.caretPosition());
    if (stockTellsOfTheCaret)
        QVERIFY2(caretMoves(fromView) == caretMoves(fromStock), both.constData());
    QVERIFY2(selections(fromView) == selections(fromStock), both.constData());
}

void TestLogViewEvents::offersTheX11Selection_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("a drag") << QStringLiteral("drag");
    QTest::newRow("a double click") << QStringLiteral("double");
    QTest::newRow("a triple click") << QStringLiteral("triple");
    QTest::newRow("Shift and keys") << QStringLiteral("keys");
    QTest::newRow("Ctrl+A") << QStringLiteral("all");
}

// What is selected is there for a middle click elsewhere, as the stock editor offers it; Ctrl+C puts it
// on the clipboard too.
void TestLogViewEvents::offersTheX11Selection()
{
    QFETCH(QString, action);
    QClipboard* clipboard = QGuiApplication::clipboard();
    QVERIFY(clipboard->supportsSelection());
    const QString text = QStringLiteral("NMBR:0312345678\r\nNAME 田中 ｱｲｳ\r\nshort\r\n");
    LogView view;
    view.setFont(japaneseUiFont());
    Stock stock(100);
    QVERIFY(showAtAreaSize(view));
    QVERIFY(showAtAreaSize(stock));
    view.append(text);
    stock.append(text);

    const auto select = [&](QWidget& widget, QWidget* viewport, const std::function<QPoint(int)>& point) {
        clipboard->clear(QClipboard::Selection);
        widget.activateWindow();
        widget.setFocus();
        if (action == QLatin1String("drag")) {
            QTest::mousePress(viewport, Qt::LeftButton, {}, point(3));
            QTest::mouseMove(viewport, point(10));
            QTest::mouseMove(viewport, point(20));
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, point(20));
        } else if (action == QLatin1String("double")) {
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, point(18));
        } else if (action == QLatin1String("triple")) {
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, point(18));
            QTest::mouseClick(viewport, Qt::LeftButton, {}, point(18));
        } else if (action == QLatin1String("keys")) {
            QTest::mouseClick(viewport, Qt::LeftButton, {}, point(2));
            QTest::keyClick(&widget, Qt::Key_Right, Qt::ShiftModifier);
            QTest::keyClick(&widget, Qt::Key_Down, Qt::ShiftModifier);
        } else {
            QTest::keyClick(&widget, Qt::Key_A, Qt::ControlModifier);
        }
        const QString offered = clipboard->text(QClipboard::Selection);
        clipboard->clear();
        QTest::keyClick(&widget, Qt::Key_C, Qt::ControlModifier);
        return QPair<QString, QString>{offered, clipboard->text()};
    };
    const auto fromView = select(view, view.viewport(), [&](int at) { return pointOf(view, at); });
    const auto fromStock = select(stock, stock.viewport(), [&](int at) {
        QTextCursor c(stock.document());
        c.setPosition(at);
        const QRect r = stock.cursorRect(c);
        return QPoint(r.left() + 2, r.center().y());
    });
    QVERIFY(!fromView.first.isEmpty());
    QCOMPARE(fromView.first, fromStock.first);
    QCOMPARE(fromView.second, fromStock.second);
    QCOMPARE(fromView.first, view.selectedText());
}

namespace {

// A program the test starts, stopped when the test ends, and with it if the test dies.
class Helper {
public:
    Helper(const QString& program, const QStringList& arguments)
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start();
        m_process.waitForStarted(30000);
    }
    ~Helper()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    bool running() const { return m_process.state() == QProcess::Running; }
    // A line it writes on its standard output.
    QString readLine()
    {
        while (!m_process.canReadLine() && m_process.waitForReadyRead(30000)) {
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

private:
    QProcess m_process;
};

QString atSpiBusLauncher()
{
    for (const char* path : {"/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    return {};
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer, what it is not to report: a fault of the X keyboard library the xcb platform loads.
// The options of the environment come after these.
extern "C" const char* __asan_default_options()
{
    return "suppressions=" TELVORA_ASAN_SUPPRESSIONS;
}
#endif

int main(int argc, char* argv[])
{
    // Everything before the application: the platform and the accessibility bridge look once, as it starts.
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    Helper x(QStringLiteral("Xvfb"),
             {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
              QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
              QStringLiteral("tcp")});
    const QString display = x.readLine();
    PrivateBus bus;
    const QString launcher = atSpiBusLauncher();
    if (!x.running() || display.isEmpty() || bus.address().isEmpty() || launcher.isEmpty()) {
        // Not to be skipped: scripts/setup.sh --test installs all three.
        fprintf(stderr, "tst_logviewevents: needs Xvfb (%s), dbus-daemon (%s) and at-spi-bus-launcher (%s)\n",
                display.isEmpty() ? "missing" : "there", bus.address().isEmpty() ? "missing" : "there",
                launcher.isEmpty() ? "missing" : "there");
        return 1;
    }
    qputenv("DISPLAY", (u':' + display).toLocal8Bit());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // As a screen reader that is running turns it on; the bridge reads it at start only.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    Helper atSpi(launcher, {QStringLiteral("--launch-immediately")});
    QApplication app(argc, argv);
    TestLogViewEvents test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logviewevents.moc"
