// Qt's own texts in the window, the stock context menus, are Japanese as the window's own texts are: the
// program installs Qt's translation as this test does, from where the program looks for it (Qt's
// translations folder; on Windows the folder beside the program, as the zip carries it).

#include "appsetup.h"
#include "cid.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

namespace {

// The menu a right click in the middle of the named control shows, by its entries' texts
// (shortcuts left out); the menu is closed again.
QStringList contextMenu(CID& window, const QString& name)
{
    auto* control = window.findChild<QWidget*>(name);
    if (!control)
        return {QStringLiteral("no control %1").arg(name)};
    // To the widget a click there lands on: for a text area, its viewport.
    QPoint at = control->rect().center();
    if (QWidget* inside = control->childAt(at)) {
        at = inside->mapFrom(control, at);
        control = inside;
    }
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, control->mapToGlobal(at));
    QApplication::sendEvent(control, &event);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu)
        return {QStringLiteral("no menu")};
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text().section(u'\t', 0, 0);
    }
    menu->close();
    return texts;
}

} // namespace

class TestQtTexts : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void contextMenus_data();
    void contextMenus();
    void missingTranslationSaysNothing();
    void missingTranslationLeavesEnglish();

private:
    QTranslator m_translator;
};

void TestQtTexts::cleanup()
{
    QCoreApplication::removeTranslator(&m_translator);
}

void TestQtTexts::contextMenus_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("port box") << QStringLiteral("comport")
                              << QStringList{QStringLiteral("元に戻す(&U)"), QStringLiteral("やり直す(&R)"),
                                             QStringLiteral("切り取り(&T)"), QStringLiteral("コピー(&C)"),
                                             QStringLiteral("貼り付け(&P)"), QStringLiteral("削除"),
                                             QStringLiteral("すべてを選択")};
    // The log areas are read-only: copying and selecting is all they offer.
    const QStringList readOnly{QStringLiteral("コピー(&C)"), QStringLiteral("すべてを選択")};
    QTest::newRow("log") << QStringLiteral("rx1") << readOnly;
    QTest::newRow("numbers") << QStringLiteral("phone") << readOnly;
}

void TestQtTexts::contextMenus()
{
    QFETCH(QString, control);
    QFETCH(QStringList, texts);
    QVERIFY2(installQtTranslation(m_translator, qtTranslationsFolder()),
             qPrintable(QStringLiteral("no qtbase_ja.qm in ") + qtTranslationsFolder()));
    CID window(CID::Notifications::Off);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(contextMenu(window, control), texts);
}

void TestQtTexts::missingTranslationSaysNothing()
{
    // A folder without the file: nothing is installed and nothing is said.
    const QTemporaryDir empty;
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    QTranslator translator;
    QVERIFY(!installQtTranslation(translator, empty.path()));
    QVERIFY(translator.isEmpty());
}

void TestQtTexts::missingTranslationLeavesEnglish()
{
    const QTemporaryDir empty;
    QTranslator translator;
    QVERIFY(!installQtTranslation(translator, empty.path()));
    CID window(CID::Notifications::Off);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(contextMenu(window, QStringLiteral("rx1")),
             (QStringList{QStringLiteral("&Copy"), QStringLiteral("Select All")}));
}

QTEST_MAIN(TestQtTexts)
#include "tst_qttexts.moc"
