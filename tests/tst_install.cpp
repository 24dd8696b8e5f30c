// Installs the build into a scratch prefix, as the Debian package does into /usr, and checks what the
// desktop gets: the program, its desktop entry, the theme icons and the AppStream metadata, with the
// freedesktop validators as the judges of the two text files.

#include "version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

struct Run {
    bool started = false;
    int exitCode = -1;
    QString output;
};

Run run(const QString& program, const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    Run r;
    r.started = process.waitForStarted();
    if (!r.started) {
        r.output = program + QStringLiteral(": ") + process.errorString() +
                   QStringLiteral(" (scripts/setup.sh --test installs it)");
        return r;
    }
    if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit)
        r.exitCode = process.exitCode();
    r.output = QString::fromLocal8Bit(process.readAll());
    return r;
}

const QString kAppId = QString::fromLatin1(telvora::kAppId);

// The keys of a desktop entry's [Desktop Entry] group.
QMap<QString, QString> readDesktopEntry(const QString& path)
{
    QFile file(path);
    QMap<QString, QString> keys;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inGroup = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
        } else if (inGroup && !line.startsWith(QLatin1Char('#'))) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                keys[line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
        }
    }
    return keys;
}

bool hasJapanese(const QString& text)
{
    // Hiragana, katakana or kanji.
    return text.contains(QRegularExpression(QStringLiteral("[\\x{3040}-\\x{30ff}\\x{4e00}-\\x{9fff}]")));
}

} // namespace

class TestInstall : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void installedFiles_data();
    void installedFiles();
    void validatorsAcceptTheFiles_data();
    void validatorsAcceptTheFiles();
    void desktopEntry_data();
    void desktopEntry();
    void desktopEntryInJapanese_data();
    void desktopEntryInJapanese();
    void desktopEntryFindsProgramAndIcon();
    void metainfoDescribesThisProgram();

private:
    QString installed(const QString& relative) const { return m_prefix.filePath(relative); }
    QString desktopFile() const
    {
        return installed(QStringLiteral(TELVORA_INSTALL_DATADIR "/applications/") + kAppId +
                         QStringLiteral(".desktop"));
    }
    QString metainfoFile() const
    {
        return installed(QStringLiteral(TELVORA_INSTALL_DATADIR "/metainfo/") + kAppId +
                         QStringLiteral(".metainfo.xml"));
    }
    QString iconFile(int size) const
    {
        return installed(
            QStringLiteral(TELVORA_INSTALL_DATADIR "/icons/hicolor/%1x%1/apps/telvora.png").arg(size));
    }

    QTemporaryDir m_prefix;
};

void TestInstall::initTestCase()
{
#ifdef Q_OS_WIN
    QSKIP("it checks the Linux installation (desktop entry, AppStream metadata, theme icons); Windows gets a "
          "zip");
#endif
    QVERIFY(m_prefix.isValid());
    const Run install =
        run(QStringLiteral(TELVORA_CMAKE_COMMAND),
            {QStringLiteral("--install"), QStringLiteral(TELVORA_BUILD_DIR), QStringLiteral("--config"),
             QStringLiteral(TELVORA_CONFIG), QStringLiteral("--prefix"), m_prefix.path()});
    QVERIFY2(install.exitCode == 0, qPrintable(install.output));
}

void TestInstall::installedFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("iconSize");
    QTest::newRow("program") << installed(QStringLiteral(TELVORA_INSTALL_BINDIR "/telvora")) << 0;
    QTest::newRow("desktop entry") << desktopFile() << 0;
    QTest::newRow("metainfo") << metainfoFile() << 0;
    QTest::newRow("icon 16") << iconFile(16) << 16;
    QTest::newRow("icon 32") << iconFile(32) << 32;
}

void TestInstall::installedFiles()
{
    QFETCH(QString, path);
    QFETCH(int, iconSize);
    const QFileInfo info(path);
    QVERIFY2(info.isFile(), qPrintable(path));
    if (info.fileName() == QLatin1String("telvora"))
        QVERIFY(info.isExecutable());
    if (iconSize > 0) {
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), QSize(iconSize, iconSize));
    }
}

void TestInstall::validatorsAcceptTheFiles_data()
{
    QTest::addColumn<QString>("validator");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("desktop-file-validate")
        << QStringLiteral("desktop-file-validate") << QStringList{desktopFile()};
    QTest::newRow("appstreamcli validate")
        << QStringLiteral("appstreamcli")
        << QStringList{QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--strict"),
                       metainfoFile()};
}

void TestInstall::validatorsAcceptTheFiles()
{
    QFETCH(QString, validator);
    QFETCH(QStringList, args);
    const Run check = run(validator, args);
    QVERIFY2(check.started, qPrintable(check.output));
    QVERIFY2(check.exitCode == 0, qPrintable(check.output));
    // Clean: not even a warning or a hint. desktop-file-validate is silent then; appstreamcli reports
    // every issue on a line of its own, "E:", "W:" or "I:" first.
    const QRegularExpression issue(QStringLiteral("^(E|W|I|P): |: (error|warning|hint): "),
                                   QRegularExpression::MultilineOption);
    QVERIFY2(!check.output.contains(issue), qPrintable(check.output));
}

void TestInstall::desktopEntry_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("type") << QStringLiteral("Type") << QStringLiteral("Application");
    QTest::newRow("name") << QStringLiteral("Name") << QStringLiteral("TELVORA");
    QTest::newRow("exec") << QStringLiteral("Exec") << QStringLiteral("telvora");
    QTest::newRow("icon") << QStringLiteral("Icon") << QStringLiteral("telvora");
    QTest::newRow("terminal") << QStringLiteral("Terminal") << QStringLiteral("false");
}

void TestInstall::desktopEntry()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QCOMPARE(readDesktopEntry(desktopFile()).value(key), value);
}

void TestInstall::desktopEntryInJapanese_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("name") << QStringLiteral("Name");
    QTest::newRow("comment") << QStringLiteral("Comment");
    QTest::newRow("generic name") << QStringLiteral("GenericName");
}

void TestInstall::desktopEntryInJapanese()
{
    QFETCH(QString, key);
    const QMap<QString, QString> keys = readDesktopEntry(desktopFile());
    QVERIFY2(keys.contains(key), qPrintable(key));
    const QString japanese = keys.value(key + QStringLiteral("[ja]"));
    QVERIFY2(hasJapanese(japanese), qPrintable(key + QStringLiteral("[ja]=") + japanese));
}

void TestInstall::desktopEntryFindsProgramAndIcon()
{
    // What the menu starts and shows must be what was installed beside it.
    const QMap<QString, QString> keys = readDesktopEntry(desktopFile());
    const QString program = keys.value(QStringLiteral("Exec")).section(QLatin1Char(' '), 0, 0);
    QVERIFY(!program.isEmpty());
    QVERIFY(QFileInfo(installed(QStringLiteral(TELVORA_INSTALL_BINDIR "/") + program)).isExecutable());
    const QString icon = keys.value(QStringLiteral("Icon"));
    QCOMPARE(QFileInfo(iconFile(16)).completeBaseName(), icon);
    QCOMPARE(QFileInfo(iconFile(32)).completeBaseName(), icon);
    QCOMPARE(keys.value(QStringLiteral("StartupWMClass")), program);
}

void TestInstall::metainfoDescribesThisProgram()
{
    QFile file(metainfoFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    const QStringList kLeaves = {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("launchable"),
                                 QStringLiteral("icon"), QStringLiteral("binary")};
    QMap<QString, QString> found; // element (with its type, if any) -> text
    QString componentType;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        const QString type = xml.attributes().value(QLatin1String("type")).toString();
        if (name == QLatin1String("component")) {
            componentType = type;
        } else if (name == QLatin1String("release")) {
            found[name] = xml.attributes().value(QLatin1String("version")).toString();
        } else if (kLeaves.contains(name) && xml.attributes().value(QLatin1String("xml:lang")).isEmpty()) {
            const QString key = type.isEmpty() ? name : name + QLatin1Char(':') + type;
            found[key] = xml.readElementText().simplified();
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));

    const QMap<QString, QString> entry = readDesktopEntry(desktopFile());
    QCOMPARE(componentType, QStringLiteral("desktop-application"));
    QCOMPARE(found.value(QStringLiteral("id")), kAppId);
    QCOMPARE(found.value(QStringLiteral("launchable:desktop-id")), QFileInfo(desktopFile()).fileName());
    QCOMPARE(found.value(QStringLiteral("icon:stock")), entry.value(QStringLiteral("Icon")));
    QCOMPARE(found.value(QStringLiteral("binary")), entry.value(QStringLiteral("Exec")));
    QCOMPARE(found.value(QStringLiteral("name")), entry.value(QStringLiteral("Name")));
    QCOMPARE(found.value(QStringLiteral("release")), QString::fromLatin1(telvora::kVersion));
}

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
