// The Windows version resource is configured on every platform; this reads the generated text the way the
// resource compiler would (statements, BEGIN/END blocks, VALUE lists) and holds it to what the executable
// must say about itself.

#include "version.h"

#include <QFile>
#include <QImageReader>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

#include <optional>

namespace {

// A piece of the resource text. A quoted string loses its quotes but keeps its kind, so a string
// that reads BEGIN can't pass for the keyword, and an empty string still counts as an item.
struct Token {
    enum class Kind { Word, String, Comma };
    Kind kind;
    QString text;
};

// What Parser gathers from the text and problems() and the tests then query. Numbers stay as text
// here; numbers() converts them when they are compared. An absent key reads as an empty list, so
// it fails a comparison just as a wrong value does.
struct Resource {
    QStringList language;
    QString iconFile;
    QMap<QString, QStringList> fixed;  // FILEVERSION -> {"1", "0", "0", "0"}
    // In the order the blocks open, an outer one before those inside it. Repeats stay in the list,
    // so a table given twice is noticed.
    QStringList blocks;                // "StringFileInfo", "StringFileInfo/041104B0", ...
    QMap<QString, QStringList> values; // "StringFileInfo/041104B0/ProductName" -> {"TELVORA"}
};

// Splits the text into words, strings and commas: FILEVERSION 1,0,0,0 becomes five words and three
// commas. Returns nullopt and sets the error only for a string without a closing quote.
std::optional<QList<Token>> tokenize(QString text, QString* error)
{
    // Block comments can span lines, so they have to go before the text is split into lines.
    text.remove(
        QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
    QList<Token> tokens;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        // Preprocessor lines are dropped, not carried out, so a name such as VFT_APP stays a plain
        // word and is compared as one.
        if (line.startsWith(QLatin1Char('#')))
            continue;
        int i = 0;
        while (i < line.size()) {
            const QChar c = line[i];
            if (c.isSpace()) {
                ++i;
            } else if (line.mid(i, 2) == QLatin1String("//")) {
                break;
            } else if (c == QLatin1Char(',')) {
                tokens.append({Token::Kind::Comma, QStringLiteral(",")});
                ++i;
            } else if (c == QLatin1Char('"')) {
                // The search stays within the line, so a string has to close on the line where it
                // opens.
                const int end = line.indexOf(QLatin1Char('"'), i + 1);
                if (end < 0) {
                    *error = QStringLiteral("unterminated string: ") + line;
                    return std::nullopt;
                }
                tokens.append({Token::Kind::String, line.mid(i + 1, end - i - 1)});
                i = end + 1;
            } else {
                int end = i;
                while (end < line.size() && !line[end].isSpace() && line[end] != QLatin1Char(',') &&
                       line[end] != QLatin1Char('"'))
                    ++end;
                tokens.append({Token::Kind::Word, line.mid(i, end - i)});
                i = end;
            }
        }
    }
    return tokens;
}

// Recursive descent over the tokens. Errors don't unwind: the first one is kept in m_error, and
// the loops stop when they see it. One Parser reads one list of tokens, since m_at is never set
// back.
class Parser {
public:
    explicit Parser(QList<Token> tokens) : m_tokens(std::move(tokens)) {}

    std::optional<Resource> parse(QString* error)
    {
        Resource r;
        // LANGUAGE opens its own statement, but for an icon or the version block the first token
        // is the resource's name, and the word after it tells which kind it is.
        while (m_at < m_tokens.size() && m_error.isEmpty()) {
            const Token first = take();
            if (isWord(first, "LANGUAGE")) {
                r.language = list();
            } else if (peekWord("ICON")) {
                take();
                r.iconFile = expectString();
            } else if (peekWord("VERSIONINFO")) {
                take();
                // The fixed fields need no separator: list() stops at the first item without a
                // comma after it, which leaves the next field's name to be read here. If BEGIN
                // never comes, expectWord() fails at the end of the tokens and that ends the loop.
                while (m_error.isEmpty() && !peekWord("BEGIN")) {
                    const QString key = expectWord();
                    r.fixed[key] = list();
                }
                take();
                // The outermost block has an empty path, so the names directly inside it get no
                // leading slash.
                block(r, QString());
            } else {
                fail(QStringLiteral("unexpected '%1'").arg(first.text));
            }
        }
        if (!m_error.isEmpty()) {
            *error = m_error;
            return std::nullopt;
        }
        return r;
    }

private:
    // The statements between a BEGIN and its END.
    void block(Resource& r, const QString& path)
    {
        // The end of the tokens is checked before take(), so that a missing END is reported with
        // the block it belongs to and not as a plain unexpected end of file.
        while (m_error.isEmpty()) {
            if (m_at >= m_tokens.size())
                return fail(QStringLiteral("missing END in block '%1'").arg(path));
            const Token t = take();
            if (isWord(t, "END"))
                return;
            if (isWord(t, "BLOCK")) {
                // The path grows with each level: StringFileInfo, then StringFileInfo/041104B0 for
                // the table inside it.
                const QString inner =
                    path.isEmpty() ? expectString() : path + QLatin1Char('/') + expectString();
                if (!isWord(take(), "BEGIN"))
                    return fail(QStringLiteral("BLOCK '%1' without BEGIN").arg(inner));
                r.blocks << inner;
                block(r, inner);
            } else if (isWord(t, "VALUE")) {
                const QString key = expectString();
                if (take().kind != Token::Kind::Comma)
                    return fail(QStringLiteral("VALUE '%1' without a value").arg(key));
                const QString at = path + QLatin1Char('/') + key;
                // Without this check a second VALUE of the same name would silently replace the
                // first in the map.
                if (r.values.contains(at))
                    return fail(QStringLiteral("VALUE '%1' given twice").arg(at));
                r.values[at] = list();
            } else {
                return fail(QStringLiteral("unexpected '%1' in block '%2'").arg(t.text, path));
            }
        }
    }

    // One or more words or strings separated by commas.
    QStringList list()
    {
        QStringList items;
        while (m_error.isEmpty()) {
            const Token t = take();
            // A comma where an item should be, as in 1,,0.
            if (t.kind == Token::Kind::Comma) {
                fail(QStringLiteral("empty item in a list"));
                break;
            }
            items << t.text;
            // Only a comma carries the list on. Anything else is left unread, as it starts the
            // next statement.
            if (m_at >= m_tokens.size() || m_tokens[m_at].kind != Token::Kind::Comma)
                break;
            ++m_at;
        }
        return items;
    }

    // Past the end it records the error and hands back an empty word. That matches no keyword, so
    // callers can carry on until their loop checks m_error.
    Token take()
    {
        if (m_at >= m_tokens.size()) {
            fail(QStringLiteral("unexpected end of file"));
            return {Token::Kind::Word, QString()};
        }
        return m_tokens[m_at++];
    }
    QString expectString()
    {
        const Token t = take();
        if (t.kind != Token::Kind::String)
            fail(QStringLiteral("expected a string, found '%1'").arg(t.text));
        return t.text;
    }
    QString expectWord()
    {
        const Token t = take();
        if (t.kind != Token::Kind::Word)
            fail(QStringLiteral("expected a word, found '%1'").arg(t.text));
        return t.text;
    }
    // Exact and case-sensitive.
    static bool isWord(const Token& t, const char* word)
    {
        return t.kind == Token::Kind::Word && t.text == QLatin1String(word);
    }
    bool peekWord(const char* word) const { return m_at < m_tokens.size() && isWord(m_tokens[m_at], word); }
    // Keeps the first message only. Parsing goes on a little after a failure, and what it
    // complains of then is mostly a consequence of the first.
    void fail(const QString& message)
    {
        if (m_error.isEmpty())
            m_error = message;
    }

    QList<Token> m_tokens;
    // Index of the next unread token. It moves only after a check against the size, so it never
    // passes the end.
    qsizetype m_at = 0;
    QString m_error;
};

// The error is written only when the result is nullopt. Empty text is no error: it gives an empty
// Resource.
std::optional<Resource> parseResource(const QString& text, QString* error)
{
    const std::optional<QList<Token>> tokens = tokenize(text, error);
    if (!tokens)
        return std::nullopt;
    return Parser(*tokens).parse(error);
}

// Compares by value rather than spelling: 0x0411 and 1041 come out the same, and a trailing L is
// ignored. What isn't a number becomes -1, which keeps its place in the list and equals none of
// the values expected here.
QList<qlonglong> numbers(const QStringList& items)
{
    QList<qlonglong> out;
    for (QString item : items) {
        if (item.endsWith(QLatin1Char('L'), Qt::CaseInsensitive))
            item.chop(1);
        bool ok = false;
        const qlonglong n = item.toLongLong(&ok, 0);
        out << (ok ? n : -1);
    }
    return out;
}

// The table's name is the translation in hexadecimal: language 0x0411, then code page 0x04B0,
// which is 1200. Change one and the other has to follow.
const QString kStrings = QStringLiteral("StringFileInfo/041104B0");

// Everything about the resource that differs from what TELVORA.exe must carry; empty when all is right.
QStringList problems(const Resource& r)
{
    QStringList found;
    // Collects and goes on, so one run reports everything that is wrong.
    const auto expect = [&found](bool ok, const QString& what) {
        if (!ok)
            found << what;
    };
    // The same language as 0x0411 in two parts: the sublanguage 0x01 shifted left by ten bits is
    // 0x0400, plus the primary language 0x11.
    expect(numbers(r.language) == QList<qlonglong>({0x11, 0x01}), QStringLiteral("LANGUAGE is not Japanese"));
    expect(!r.iconFile.isEmpty(), QStringLiteral("no ICON"));
    for (const char* key : {"FILEVERSION", "PRODUCTVERSION"})
        expect(numbers(r.fixed.value(QLatin1String(key))) == QList<qlonglong>({1, 0, 0, 0}),
               QLatin1String(key) + QStringLiteral(" is not 1,0,0,0"));
    expect(r.fixed.value(QStringLiteral("FILETYPE")) == QStringList{QStringLiteral("VFT_APP")},
           QStringLiteral("FILETYPE is not VFT_APP"));

    // One string table, in the language and code page the translation names.
    expect(r.blocks.filter(QRegularExpression(QStringLiteral("^StringFileInfo/[^/]+$"))) ==
               QStringList{kStrings},
           QStringLiteral("string tables are not just ") + kStrings);
    const QList<qlonglong> translation = numbers(r.values.value(QStringLiteral("VarFileInfo/Translation")));
    expect(translation == QList<qlonglong>({0x0411, 1200}),
           QStringLiteral("Translation is not 0x0411, 1200"));

    const QList<std::pair<const char*, const char*>> strings = {{"ProductName", "TELVORA"},
                                                                {"InternalName", "TELVORA"},
                                                                {"OriginalFilename", "TELVORA.exe"},
                                                                {"FileVersion", "1.00"},
                                                                {"ProductVersion", "1.00"}};
    // The whole list is compared, so a right value with a second item after it is reported too.
    for (const auto& [key, value] : strings) {
        const QStringList actual = r.values.value(kStrings + QLatin1Char('/') + QLatin1String(key));
        expect(actual == QStringList{QLatin1String(value)},
               QStringLiteral("%1 is '%2', not '%3'")
                   .arg(QLatin1String(key), actual.join(QLatin1Char(',')), QLatin1String(value)));
    }
    return found;
}

// Gives empty text if the file can't be opened. That would parse without an error, so
// generatedResourceIsRight() checks for it first.
QString generated()
{
    QFile file(QStringLiteral(TELVORA_RC_FILE));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

class TestVersionResource : public QObject {
    Q_OBJECT

private slots:
    void generatedResourceIsRight();
    void brokenResourcesAreCaught_data();
    void brokenResourcesAreCaught();
    void iconIsTheProgramIcon();
    void agreesWithTheProgram();
};

void TestVersionResource::generatedResourceIsRight()
{
    const QString text = generated();
    QVERIFY2(!text.isEmpty(), TELVORA_RC_FILE);
    QString error;
    const std::optional<Resource> r = parseResource(text, &error);
    // QVERIFY2 returns from the test on failure, so the result is dereferenced only when there is
    // one.
    QVERIFY2(r, qPrintable(error));
    const QStringList found = problems(*r);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QStringLiteral("; "))));
}

// Each row breaks the good resource in one place and names a piece of the complaint that must
// follow. This shows that the checks in problems() and the parser do notice.
void TestVersionResource::brokenResourcesAreCaught_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("complaint");
    const auto row = [](const char* name, const char* from, const char* to, const char* complaint) {
        QTest::newRow(name) << QString::fromLatin1(from) << QString::fromLatin1(to)
                            << QString::fromLatin1(complaint);
    };
    row("file version", "FILEVERSION 1,0,0,0", "FILEVERSION 1,0,0,1", "FILEVERSION");
    row("product version", "PRODUCTVERSION 1,0,0,0", "PRODUCTVERSION 1,0", "PRODUCTVERSION");
    row("string table language", "\"041104B0\"", "\"040904B0\"", "string tables");
    row("translation", "0x0411, 1200", "0x0409, 1200", "Translation");
    row("product name", "\"ProductName\", \"TELVORA\"", "\"ProductName\", \"Telvora\"", "ProductName");
    // The comment mark hides the rest of the line from tokenize(), so the value is simply absent.
    row("missing internal name", "VALUE \"InternalName\"", "// VALUE \"InternalName\"", "InternalName");
    row("file name", "\"TELVORA.exe\"", "\"telvora.exe\"", "OriginalFilename");
    row("version string", "\"FileVersion\", \"1.00\"", "\"FileVersion\", \"1.0\"", "FileVersion");
    // Closes the table early and opens another, which the first one's END then closes. The blocks
    // still balance, but ProductVersion now lies under a different path.
    row("value in a second table", "VALUE \"ProductVersion\"",
        "END\nBLOCK \"040904B0\"\nBEGIN\nVALUE \"ProductVersion\"", "ProductVersion");
    row("language", "LANGUAGE 0x11, 0x01", "LANGUAGE 0x09, 0x01", "LANGUAGE");
    // Caught by the parser, not by problems(): with one END gone, the tokens run out while a block
    // is still open.
    row("unbalanced blocks", "1200\nEND\nEND", "1200\nEND", "missing END");
}

void TestVersionResource::brokenResourcesAreCaught()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, complaint);
    QString text = generated();
    // Normalise the spacing so the cases can name the text they change.
    text.replace(QRegularExpression(QStringLiteral("[ \\t]+")), QStringLiteral(" "));
    // Has to follow the replacement above, which leaves at most one space of indent to remove.
    text.replace(QStringLiteral("\n "), QStringLiteral("\n"));
    // Only the first occurrence is changed. If the text isn't there, the row fails instead of
    // testing an unbroken resource.
    const int at = text.indexOf(from);
    QVERIFY2(at >= 0, qPrintable(from));
    text.replace(at, from.size(), to);

    QString error;
    const std::optional<Resource> r = parseResource(text, &error);
    // Either source of complaint will do: the parser's error, or the list from problems().
    const QString found = r ? problems(*r).join(QStringLiteral("; ")) : error;
    QVERIFY2(found.contains(complaint),
             qPrintable(found.isEmpty() ? QStringLiteral("nothing found") : found));
}

void TestVersionResource::iconIsTheProgramIcon()
{
    QString error;
    const std::optional<Resource> r = parseResource(generated(), &error);
    QVERIFY2(r, qPrintable(error));
    QImageReader reader(r->iconFile, "ico");
    QCOMPARE(reader.imageCount(), 4); // 16, 32, 48 and 256 pixels
    // The reader starts at the first image, so this also requires the smallest one to come first
    // in the file.
    QCOMPARE(reader.size(), QSize(16, 16));
}

// problems() compares with literals, this with the constants from version.h, so a new version
// number has to be changed in both places.
void TestVersionResource::agreesWithTheProgram()
{
    // `telvora --version` and the resource give the one version of the build.
    QString error;
    const std::optional<Resource> r = parseResource(generated(), &error);
    QVERIFY2(r, qPrintable(error));
    QCOMPARE(r->values.value(kStrings + QStringLiteral("/FileVersion")),
             QStringList{QString::fromLatin1(telvora::kVersion)});
    // Only the first two of the four numbers have a constant to match: 1,0,0,0 is cut to 1,0.
    QCOMPARE(numbers(r->fixed.value(QStringLiteral("FILEVERSION"))).mid(0, 2),
             QList<qlonglong>({telvora::kVersionMajor, telvora::kVersionMinor}));
    QCOMPARE(r->values.value(kStrings + QStringLiteral("/ProductName")),
             QStringList{QString::fromLatin1(telvora::kAppName)});
}

// Supplies main(). The moc output is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(TestVersionResource)
#include "tst_versionresource.moc"
