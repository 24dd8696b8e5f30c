// Builds the Debian package from this build, as `cpack` does, into a folder of its own, and has lintian,
// Debian's package checker, judge it: no error and no warning, and every informational tag it still
// reports explained in the developers' page on the package, docs/packaging.md.

#include "version.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run {
    bool started = false;
    int exitCode = -1;
    QString output; // standard output
    QString errors; // standard error
};

Run run(const QString& program, const QStringList& args, int timeoutMs)
{
    QProcess process;
    process.start(program, args);
    Run r;
    r.started = process.waitForStarted();
    if (!r.started) {
        r.errors = program + QStringLiteral(": ") + process.errorString() +
                   QStringLiteral(" (scripts/setup.sh --test installs it)");
        return r;
    }
    if (process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit)
        r.exitCode = process.exitCode();
    r.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    r.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return r;
}

// The developers' page on the Debian package, where each overridden tag is explained.
QString packagingSection()
{
    QFile file(QStringLiteral(TELVORA_SOURCE_DIR "/docs/packaging.md"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

class TestPackage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void packageDescribesTheProgram_data();
    void packageDescribesTheProgram();
    void lintianAcceptsThePackage();

private:
    QTemporaryDir m_dir;
    QString m_deb;
};

void TestPackage::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const Run cpack = run(QStringLiteral(TELVORA_CPACK_COMMAND),
                          {QStringLiteral("--config"), QStringLiteral(TELVORA_BUILD_DIR "/CPackConfig.cmake"),
                           QStringLiteral("-B"), m_dir.path()},
                          240000);
    QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.output + cpack.errors));
    const QStringList debs = QDir(m_dir.path()).entryList({QStringLiteral("telvora_*.deb")}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    m_deb = QDir(m_dir.path()).filePath(debs.front());
}

void TestPackage::packageDescribesTheProgram_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected"); // a pattern the field's value must match
    QTest::newRow("package") << QStringLiteral("Package") << QStringLiteral("^telvora$");
    // Native: the program's own version, with no Debian revision.
    QTest::newRow("version") << QStringLiteral("Version")
                             << QStringLiteral("^%1$").arg(
                                    QRegularExpression::escape(QString::fromLatin1(telvora::kVersion)));
    QTest::newRow("licence") << QStringLiteral("Description") << QStringLiteral("MIT licence");
    QTest::newRow("libraries") << QStringLiteral("Depends") << QStringLiteral("libqt6widgets6");
    QTest::newRow("desktop notifications") << QStringLiteral("Depends") << QStringLiteral("libqt6dbus6");
    QTest::newRow("font") << QStringLiteral("Depends") << QStringLiteral("fonts-ipafont-gothic");
    QTest::newRow("Wayland plug-in") << QStringLiteral("Depends") << QStringLiteral("(^|, )qt6-wayland(,|$)");
    QTest::newRow("control pictures' font") << QStringLiteral("Depends")
                                             << QStringLiteral("(^|, )fonts-freefont-ttf(,|$)");
    QTest::newRow("Qt's Japanese texts") << QStringLiteral("Depends")
                                         << QStringLiteral("(^|, )qt6-translations-l10n(,|$)");
}

void TestPackage::packageDescribesTheProgram()
{
    QFETCH(QString, field);
    QFETCH(QString, expected);
    const Run info = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), m_deb, field}, 60000);
    QVERIFY2(info.exitCode == 0, qPrintable(info.errors));
    const QString value = info.output.trimmed();
    QVERIFY2(value.contains(QRegularExpression(expected)), qPrintable(field + QStringLiteral(": ") + value));
}

void TestPackage::lintianAcceptsThePackage()
{
    // Informational and pedantic tags too, so that whatever lintian still notes is seen here.
    const Run lintian = run(QStringLiteral("lintian"),
                            {QStringLiteral("--info"), QStringLiteral("--display-info"),
                             QStringLiteral("--display-experimental"), QStringLiteral("--pedantic"), m_deb},
                            240000);
    QVERIFY2(lintian.started, qPrintable(lintian.errors));
    QVERIFY2(lintian.exitCode >= 0, qPrintable(QStringLiteral("lintian did not finish: ") + lintian.errors));

    const QRegularExpression tagLine(QStringLiteral("^([EWIPX]): telvora[^:]*: (\\S+)"),
                                     QRegularExpression::MultilineOption);
    const QString readme = packagingSection();
    QVERIFY(!readme.isEmpty());
    QStringList faults;
    for (auto it = tagLine.globalMatch(lintian.output); it.hasNext();) {
        const QRegularExpressionMatch tag = it.next();
        const QString kind = tag.captured(1);
        if (kind == QLatin1String("E") || kind == QLatin1String("W"))
            faults << tag.captured(0);
        else if (!readme.contains(tag.captured(2)))
            faults << tag.captured(0) + QStringLiteral("  (not explained in docs/packaging.md)");
    }
    QVERIFY2(faults.isEmpty(),
             qPrintable(faults.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + lintian.output));
    // lintian fails when it finds an error, or cannot check the package at all.
    QVERIFY2(lintian.exitCode == 0, qPrintable(lintian.output + lintian.errors));
}

QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
