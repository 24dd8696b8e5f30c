// Installs the build into a scratch prefix, as the Debian package does into /usr, and checks what the
// desktop gets: the program, its desktop entry, the theme icons and the AppStream metadata, with the
// freedesktop validators as the judges of the two text files; and what Debian wants beside them: the
// copyright and changelog, and manual pages that groff renders without a warning.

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

// The defaults describe a program that never ran. exitCode stays -1 unless the program ended by
// itself, so a check for 0 also fails on one that did not start, crashed or ran out of time.
struct Run {
    bool started = false;
    int exitCode = -1;
    QString output;
};

// Runs a program to its end, its output and errors together; `input`, if given, is its standard input.
Run run(const QString& program, const QStringList& args, const QString& input = QString())
{
    QProcess process;
    // Has to be set before start(). With the two channels merged, readAll() below also returns
    // what the program wrote to standard error, which the checks on warnings depend on.
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!input.isEmpty())
        process.setStandardInputFile(input);
    process.start(program, args);
    Run r;
    r.started = process.waitForStarted();
    if (!r.started) {
        // The reason goes into the output because the callers print that when their check fails;
        // exitCode is left at -1.
        r.output = program + QStringLiteral(": ") + process.errorString() +
                   QStringLiteral(" (scripts/setup.sh --test installs it)");
        return r;
    }
    // A program gets two minutes. If it takes longer or crashes, exitCode stays -1 and what it has
    // written so far is still returned; one still running is killed when `process` is destroyed.
    if (process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit)
        r.exitCode = process.exitCode();
    // Decoded by the locale's encoding. manualPagesNameEveryOption() looks for U+2010 and U+2212
    // in this text, so groff's UTF-8 has to survive the step.
    r.output = QString::fromLocal8Bit(process.readAll());
    return r;
}

const QString kAppId = QString::fromLatin1(telvora::kAppId);
// Each size adds a row to installedFiles() and a name check to desktopEntryFindsProgramAndIcon(),
// so a size listed here must have its PNG installed.
const QList<int> kIconSizes = {16, 22, 24, 32, 48, 64, 128, 256};

// The keys of a desktop entry's [Desktop Entry] group.
QMap<QString, QString> readDesktopEntry(const QString& path)
{
    // A file that cannot be opened gives an empty map. Looking up a key then gives an empty
    // string, which fails the comparisons with expected values instead of stopping the test here.
    QFile file(path);
    QMap<QString, QString> keys;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inGroup = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        // Any other group header ends the group, so a Name or Exec in a later group, such as an
        // action's, cannot replace the main one.
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line == QLatin1String("[Desktop Entry]");
        } else if (inGroup && !line.startsWith(QLatin1Char('#'))) {
            // Split at the first '=' only, so a value may hold more of them: "Exec=a --b=c" gives
            // "Exec" and "a --b=c". A translated key keeps its suffix, as in "Name[ja]". Blank
            // lines (eq is -1) and lines that start with '=' (eq is 0) are skipped, and a repeated
            // key keeps its last value.
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                keys[line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
        }
    }
    return keys;
}

// The bytes of a gzipped file, unpacked by gzip itself; empty when it would not.
QByteArray gunzip(const QString& path)
{
    QProcess gzip;
    // Fed through standard input, so gzip neither looks at the file's suffix nor touches the
    // installed file.
    gzip.setStandardInputFile(path);
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc")});
    // waitForFinished() is also false when gzip could not be started, so that case needs no check
    // of its own. Damaged data shows in the exit code.
    if (!gzip.waitForFinished(30000) || gzip.exitStatus() != QProcess::NormalExit || gzip.exitCode() != 0)
        return {};
    return gzip.readAllStandardOutput();
}

// Replaces what the file held. An empty array counts as written, since 0 == 0, so an empty result
// from gunzip() passes here and is left to the callers' checks on the contents.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// One such character anywhere is enough, so Japanese mixed with Latin letters passes, while an
// empty string, which is what a missing key gives, does not.
bool hasJapanese(const QString& text)
{
    // Hiragana, katakana or kanji.
    return text.contains(QRegularExpression(QStringLiteral("[\\x{3040}-\\x{30ff}\\x{4e00}-\\x{9fff}]")));
}

} // namespace

// Installs once and then looks at the result from many sides. Qt Test calls initTestCase() first,
// which fills m_prefix; if it fails or skips, no other test function runs. The others only read
// the installed tree, so they do not depend on each other's order. Each function with a partner
// ending in _data runs once per row of that partner, and the private helpers are the one place
// where installed paths are put together.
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
#ifdef TELVORA_DEBIAN_FILES
    // The definitions further down stand under the same condition; a slot declared without its
    // definition would not link.
    void documentationIsGzippedWithoutNameOrTime_data();
    void documentationIsGzippedWithoutNameOrTime();
    void changelogIsTheNativePackages();
    void copyrightIsMachineReadableMit();
    void manualPagesRenderWithoutWarnings_data();
    void manualPagesRenderWithoutWarnings();
    void manualPagesNameEveryOption_data();
    void manualPagesNameEveryOption();
#endif

private:
    // The path must be relative, since QTemporaryDir::filePath() refuses an absolute one and
    // returns an empty string. The TELVORA_INSTALL_ directories that start these paths must
    // therefore be relative to the prefix as well.
    QString installed(const QString& relative) const
    {
        return m_prefix.filePath(relative);
    }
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
        // arg() fills both places marked %1 with the same number: size 48 gives
        // "/icons/hicolor/48x48/apps/telvora.png".
        return installed(
            QStringLiteral(TELVORA_INSTALL_DATADIR "/icons/hicolor/%1x%1/apps/telvora.png").arg(size));
    }
    QString scalableIconFile() const
    {
        return installed(QStringLiteral(TELVORA_INSTALL_DATADIR "/icons/hicolor/scalable/apps/telvora.svg"));
    }
    QString docFile(const QString& name) const
    {
        return installed(QStringLiteral(TELVORA_INSTALL_DATADIR "/doc/telvora/") + name);
    }
    QString manualPage(const QString& program) const
    {
        return installed(QStringLiteral(TELVORA_INSTALL_MANDIR "/man1/") + program + QStringLiteral(".1.gz"));
    }

    // Owns the installed tree and deletes it with the test object, so paths from the helpers are
    // good only during the run.
    QTemporaryDir m_prefix;
};

void TestInstall::initTestCase()
{
#ifdef Q_OS_WIN
    // A skip in initTestCase() skips the whole class, so the other functions need no platform
    // check.
    QSKIP("it checks the Linux installation (desktop entry, AppStream metadata, theme icons); Windows gets a "
          "zip");
#endif
    QVERIFY(m_prefix.isValid());
    // --prefix replaces the prefix the build was configured with, for this install alone, and
    // --config chooses the configuration in a build tree that holds several.
    const Run install =
        run(QStringLiteral(TELVORA_CMAKE_COMMAND),
            {QStringLiteral("--install"), QStringLiteral(TELVORA_BUILD_DIR), QStringLiteral("--config"),
             QStringLiteral(TELVORA_CONFIG), QStringLiteral("--prefix"), m_prefix.path()});
    QVERIFY2(install.exitCode == 0, qPrintable(install.output));
}

void TestInstall::installedFiles_data()
{
    // The rows are built after initTestCase(), when m_prefix is filled. An iconSize of 0 means the
    // file is not a PNG icon and has no size to check.
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("iconSize");
    QTest::newRow("program") << installed(QStringLiteral(TELVORA_INSTALL_BINDIR "/telvora")) << 0;
    QTest::newRow("desktop entry") << desktopFile() << 0;
    QTest::newRow("metainfo") << metainfoFile() << 0;
    for (const int size : kIconSizes)
        QTest::addRow("icon %d", size) << iconFile(size) << size;
    QTest::newRow("scalable icon") << scalableIconFile() << 0;
#ifdef TELVORA_DEBIAN_FILES
    QTest::newRow("simulator") << installed(QStringLiteral(TELVORA_INSTALL_BINDIR "/telvora-sim")) << 0;
    QTest::newRow("copyright") << docFile(QStringLiteral("copyright")) << 0;
    QTest::newRow("changelog") << docFile(QStringLiteral("changelog.gz")) << 0;
    QTest::newRow("manual page") << manualPage(QStringLiteral("telvora")) << 0;
    QTest::newRow("simulator's manual page") << manualPage(QStringLiteral("telvora-sim")) << 0;
    QTest::newRow("lintian overrides")
        << installed(QStringLiteral(TELVORA_INSTALL_DATADIR "/lintian/overrides/telvora")) << 0;
#endif
}

void TestInstall::installedFiles()
{
    QFETCH(QString, path);
    QFETCH(int, iconSize);
    const QFileInfo info(path);
    QVERIFY2(info.isFile(), qPrintable(path));
    // Programs are recognised by their directory, so a new row for one gets this check without a
    // flag. The slash in front makes the whole directory name match: if it were "bin", a path
    // ending in "sbin" would not count.
    if (info.path().endsWith(QLatin1String("/" TELVORA_INSTALL_BINDIR)))
        QVERIFY(info.isExecutable());
    // The picture itself must have the size its directory promises: a 48-pixel image installed
    // under 64x64 fails against QSize(64, 64).
    if (iconSize > 0) {
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), QSize(iconSize, iconSize));
    }
}

void TestInstall::validatorsAcceptTheFiles_data()
{
    // Each row is a whole command line, so the two validators share one test body. --no-net keeps
    // the result independent of the network, and --strict makes appstreamcli fail on more than
    // errors.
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
    // Checked apart from the exit code, so that a validator that is not installed is reported as
    // that and not as a bad file.
    QVERIFY2(check.started, qPrintable(check.output));
    QVERIFY2(check.exitCode == 0, qPrintable(check.output));
    // Clean: not even a warning or a hint. desktop-file-validate is silent then; appstreamcli reports
    // every issue on a line of its own, "E:", "W:" or "I:" first.
    const QRegularExpression issue(QStringLiteral("^(E|W|I|P): |: (error|warning|hint): "),
                                   QRegularExpression::MultilineOption);
    // The exit code alone is not enough, as a validator may print a warning and still return 0.
    // The multiline option lets ^ match at each line: "W: ..." is found by the first part, and
    // "x.desktop: warning: ..." by the second, anywhere in a line.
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
    // A missing key reads as an empty string, which equals none of the expected values. The
    // comparison is exact: an Exec with arguments would fail the "exec" row.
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
    // The key without a language must be there too, as it is what desktops in other languages fall
    // back to.
    QVERIFY2(keys.contains(key), qPrintable(key));
    const QString japanese = keys.value(key + QStringLiteral("[ja]"));
    QVERIFY2(hasJapanese(japanese), qPrintable(key + QStringLiteral("[ja]=") + japanese));
}

void TestInstall::desktopEntryFindsProgramAndIcon()
{
    // What the menu starts and shows must be what was installed beside it.
    const QMap<QString, QString> keys = readDesktopEntry(desktopFile());
    // Only the word before the first space is the program: "telvora %U" would give "telvora".
    const QString program = keys.value(QStringLiteral("Exec")).section(QLatin1Char(' '), 0, 0);
    QVERIFY(!program.isEmpty());
    QVERIFY(QFileInfo(installed(QStringLiteral(TELVORA_INSTALL_BINDIR "/") + program)).isExecutable());
    const QString icon = keys.value(QStringLiteral("Icon"));
    // An Icon value is a theme name without directory or suffix, so it is compared with "telvora"
    // out of "telvora.png". That the files exist is checked by installedFiles().
    for (const int size : kIconSizes)
        QCOMPARE(QFileInfo(iconFile(size)).completeBaseName(), icon);
    QCOMPARE(QFileInfo(scalableIconFile()).completeBaseName(), icon);
    // Desktops use this key to match an open window to its entry, and so to its icon.
    QCOMPARE(keys.value(QStringLiteral("StartupWMClass")), program);
}

void TestInstall::metainfoDescribesThisProgram()
{
    QFile file(metainfoFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    // Only elements that hold nothing but text may be listed: readElementText(), as called below,
    // raises an error on a child element.
    const QStringList kLeaves = {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("launchable"),
                                 QStringLiteral("icon"), QStringLiteral("binary")};
    QMap<QString, QString> found; // element (with its type, if any) -> text
    QString componentType;
    // atEnd() is also true after a parse error, so broken XML ends the loop, and hasError() below
    // tells that from a complete read.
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
            // An element with a type is kept under both: launchable with type "desktop-id" becomes
            // "launchable:desktop-id", while a plain id stays "id". Elements with xml:lang have
            // been passed over, so a translated name cannot replace the untranslated one.
            const QString key = type.isEmpty() ? name : name + QLatin1Char(':') + type;
            found[key] = xml.readElementText().simplified();
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));

    // The metainfo is compared with the installed entry instead of with literals, so the two files
    // cannot drift apart; the id and version come from version.h.
    const QMap<QString, QString> entry = readDesktopEntry(desktopFile());
    QCOMPARE(componentType, QStringLiteral("desktop-application"));
    QCOMPARE(found.value(QStringLiteral("id")), kAppId);
    QCOMPARE(found.value(QStringLiteral("launchable:desktop-id")), QFileInfo(desktopFile()).fileName());
    QCOMPARE(found.value(QStringLiteral("icon:stock")), entry.value(QStringLiteral("Icon")));
    QCOMPARE(found.value(QStringLiteral("binary")), entry.value(QStringLiteral("Exec")));
    QCOMPARE(found.value(QStringLiteral("name")), entry.value(QStringLiteral("Name")));
    QCOMPARE(found.value(QStringLiteral("release")), QString::fromLatin1(telvora::kVersion));
}

#ifdef TELVORA_DEBIAN_FILES
void TestInstall::documentationIsGzippedWithoutNameOrTime_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("changelog") << docFile(QStringLiteral("changelog.gz"));
    QTest::newRow("manual page") << manualPage(QStringLiteral("telvora"));
    QTest::newRow("simulator's manual page") << manualPage(QStringLiteral("telvora-sim"));
}

void TestInstall::documentationIsGzippedWithoutNameOrTime()
{
    // gzip -9n: the header holds neither the file's name nor a time, so a rebuild gives the same bytes,
    // and says it was packed hardest.
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A gzip header has ten fixed bytes; anything optional, such as a file name, follows them.
    const QByteArray header = file.read(10);
    QCOMPARE(header.size(), 10);
    // The two bytes that mark a gzip file, then 8 for the deflate method.
    QCOMPARE(header.left(3), QByteArray("\x1f\x8b\x08"));
    // Made unsigned because plain char may be signed. Bit 0x08 says that a file name follows the
    // header.
    const auto flags = quint8(header[3]);
    QVERIFY2((flags & 0x08) == 0, "the header holds a file name");
    // Bytes 4 to 7 are the time, and zero means none is stored. The array is built with a count
    // because a string literal would end at its first zero byte.
    QCOMPARE(header.mid(4, 4), QByteArray(4, '\0'));
    QCOMPARE(quint8(header[8]), quint8(2)); // the most compression
    // The header says nothing about the data behind it, so the whole file is unpacked, which also
    // makes gzip check its checksum.
    QVERIFY(!gunzip(path).isEmpty());
}

void TestInstall::changelogIsTheNativePackages()
{
    // Read by Debian's own parser: the package's name and version, with no Debian revision, and an entry
    // that says what the program does.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString changelog = dir.filePath(QStringLiteral("changelog"));
    QVERIFY(writeFile(changelog, gunzip(docFile(QStringLiteral("changelog.gz")))));
    const Run parse = run(QStringLiteral("dpkg-parsechangelog"), {QStringLiteral("-l"), changelog});
    QVERIFY2(parse.started, qPrintable(parse.output));
    QVERIFY2(parse.exitCode == 0, qPrintable(parse.output));
    // The parser can warn and still exit with 0, so its output, errors included, is searched as
    // well.
    QVERIFY2(!parse.output.contains(QLatin1String("warning")), qPrintable(parse.output));
    // Gives the rest of the line after the field's name: "Source: telvora" gives "telvora". A
    // field that is absent gives an empty string.
    const auto field = [&parse](const char* name) {
        const QRegularExpression line(QStringLiteral("^%1: (.*)$").arg(QLatin1String(name)),
                                      QRegularExpression::MultilineOption);
        return line.match(parse.output).captured(1).trimmed();
    };
    QCOMPARE(field("Source"), QStringLiteral("telvora"));
    QCOMPARE(field("Version"), QString::fromLatin1(telvora::kVersion));
    // Takes all that follows the first "Changes:". simplified() turns line breaks and indents into
    // single spaces, so that "caller-ID receiver" is found even when wrapped over two lines.
    const QString changes = parse.output.section(QLatin1String("Changes:"), 1).simplified();
    for (const char* words : {"caller-ID receiver", "serial port", "[FSKEND]", "number"})
        QVERIFY2(changes.contains(QLatin1String(words)), words);
}

void TestInstall::copyrightIsMachineReadableMit()
{
    QFile file(docFile(QStringLiteral("copyright")));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.startsWith(
        QLatin1String("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")));
    // Every file of the program, under the licence Debian calls Expat and others MIT.
    const QString files = QStringLiteral("Files: *\nCopyright: 2026 The TELVORA authors\nLicense: Expat\n");
    QVERIFY2(text.contains(files), qPrintable(text));

    // The licence's text is the LICENSE file's, word for word; a paragraph in it is a line of " .".
    const QString paragraph = QStringLiteral("\n\nLicense: Expat\n");
    const qsizetype at = text.indexOf(paragraph);
    QVERIFY(at >= 0);
    QString licence;
    // Undoes the format's indenting: " Permission" becomes "Permission" and " ." an empty line.
    // The first line without a leading space, be it blank or a new field, ends the text.
    for (const QString& line : text.mid(at + paragraph.size()).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char(' ')))
            break;
        licence += (line == QLatin1String(" .") ? QString() : line.mid(1)) + QLatin1Char('\n');
    }
    QFile source(QStringLiteral(TELVORA_SOURCE_DIR "/LICENSE"));
    QVERIFY(source.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString original = QString::fromUtf8(source.readAll());
    QVERIFY(original.contains(QLatin1String("Copyright (c) 2026 The TELVORA authors\n")));
    const QString permission = original.mid(original.indexOf(QLatin1String("Permission is hereby granted")));
    QCOMPARE(licence.trimmed(), permission.trimmed());
}

void TestInstall::manualPagesRenderWithoutWarnings_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("telvora") << QStringLiteral("telvora");
    QTest::newRow("telvora-sim") << QStringLiteral("telvora-sim");
}

void TestInstall::manualPagesRenderWithoutWarnings()
{
    // Every warning on: any at all, even of a character the typesetter lacks, fails.
    QFETCH(QString, program);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString page = dir.filePath(program + QStringLiteral(".1"));
    QVERIFY(writeFile(page, gunzip(manualPage(program))));
    const Run groff = run(QStringLiteral("groff"),
                          {QStringLiteral("-man"), QStringLiteral("-ww"), QStringLiteral("-z"), page});
    QVERIFY2(groff.started, qPrintable(groff.output));
    QCOMPARE(groff.exitCode, 0);
    // -z suppresses the formatted page, so whatever is left in the merged output is a complaint.
    // The exit code is no substitute, as groff can warn and still return 0.
    QVERIFY2(groff.output.isEmpty(), qPrintable(groff.output));

    // The page is of this program and this version.
    QFile source(page);
    QVERIFY(source.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString roff = QString::fromUtf8(source.readAll());
    // Takes the arguments of the first .TH line. The newline in front is part of the match, so .TH
    // cannot be the very first line of the page; a comment line above it will do.
    const QString title = roff.section(QLatin1String("\n.TH "), 1).section(QLatin1Char('\n'), 0, 0);
    QVERIFY2(title.contains(QStringLiteral("\"TELVORA %1\"").arg(QLatin1String(telvora::kVersion))),
             qPrintable(title));
    QVERIFY(roff.contains(QStringLiteral(".SH NAME\n") + program + QStringLiteral(" \\- ")));
}

void TestInstall::manualPagesNameEveryOption_data()
{
    // Uses the same rows, so a program added there is checked by both tests.
    manualPagesRenderWithoutWarnings_data();
}

void TestInstall::manualPagesNameEveryOption()
{
    // Each option the installed program's --help lists is in its page, and so are its exit statuses.
    QFETCH(QString, program);
    // Asks the installed program itself, so an option added to the code but not to its page fails
    // here.
    const Run help =
        run(installed(QStringLiteral(TELVORA_INSTALL_BINDIR "/") + program), {QStringLiteral("--help")});
    QVERIFY2(help.exitCode == 0, qPrintable(help.output));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString page = dir.filePath(program + QStringLiteral(".1"));
    QVERIFY(writeFile(page, gunzip(manualPage(program))));
    // Rendered as plain text, with the typesetter's hyphens and minus signs as the '-' that is typed.
    const Run groff = run(QStringLiteral("groff"), {QStringLiteral("-man"), QStringLiteral("-Tutf8"),
                                                    QStringLiteral("-P-cbou"), page});
    // -P-cbou has groff's terminal driver leave out colour codes and overstriking, which would
    // otherwise stand inside words and hide an option's name from the search.
    QCOMPARE(groff.exitCode, 0);
    QString text = groff.output;
    text.replace(QChar(0x2010), u'-').replace(QChar(0x2212), u'-');

    // Matches an option only at the start of an indented line, with or without a short form: "
    // -h, --help" gives "--help", and "  --name <value>" gives "--name". An option mentioned
    // within a description is not picked up.
    const QRegularExpression option(QStringLiteral("^\\s+(?:-\\w, )?(--[a-z][a-z-]*)"),
                                    QRegularExpression::MultilineOption);
    QStringList options;
    for (auto it = option.globalMatch(help.output); it.hasNext();)
        options << it.next().captured(1);
    // Guards the loop below, which would pass without checking anything if the expression stopped
    // matching the layout of the help.
    QVERIFY(options.contains(QLatin1String("--version")));
    for (const QString& name : std::as_const(options))
        QVERIFY2(text.contains(name), qPrintable(name));
    QVERIFY(text.contains(QLatin1String("EXIT STATUS")));
}
#endif

// Runs the tests under a QCoreApplication, so no display is needed. The .moc file is included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
