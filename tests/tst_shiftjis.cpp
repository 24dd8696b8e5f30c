#include "plaindecoder.h"
#include "shiftjis.h"

#include <QRandomGenerator>
#include <QTest>

#if __has_include(<iconv.h>)
#include <iconv.h>
#define TELVORA_HAVE_ICONV 1
#endif

using telvora::ShiftJisDecoder;

namespace {

constexpr QChar kBad = QChar::ReplacementCharacter;

bool isLead(int b)
{
    return (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc);
}

bool isTrail(int b)
{
    return (b >= 0x40 && b <= 0x7e) || (b >= 0x80 && b <= 0xfc);
}

} // namespace

class TestShiftJis : public QObject {
    Q_OBJECT

private slots:
    void decodes_data();
    void decodes();
    void tableIsWhatTheGeneratorMakesToday();
    void matchesThePlainDecoder();
};

void TestShiftJis::decodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // The characters here are written down from Windows's code page 932, not asked of a converter; what bytes
    // that are no character give is the decoder's own rule.
    QTest::newRow("ASCII") << QByteArray("A:0312[FSKEND]\r\n") << QStringLiteral("A:0312[FSKEND]\r\n");
    QTest::newRow("NUL") << QByteArray("\0", 1) << QString(QChar(0));
    // Some converters swap these, or read 0x5C as the yen sign and 0x7E as the overline.
    QTest::newRow("SUB, FS, DEL as themselves")
        << QByteArray("\x1a\x1c\x7f") << QStringLiteral("\u001A\u001C\u007F");
    QTest::newRow("backslash and tilde as themselves") << QByteArray("\\~") << QStringLiteral("\\~");
    QTest::newRow("0x80 as itself") << QByteArray("\x80") << QStringLiteral("\u0080");
    QTest::newRow("half-width katakana") << QByteArray("\xa1\xb1\xdf") << QStringLiteral("\uFF61ｱ\uFF9F");
    QTest::newRow("bytes that never decode")
        << QByteArray("\xa0\xfd\xfe\xff") << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD");
    QTest::newRow("two-byte characters")
        << QByteArray("\x93\x64\x98\x62\x82\xa0\x81\x40") << QStringLiteral("電話あ　");
    QTest::newRow("Windows characters") << QByteArray("\x87\x40\xfa\x40\xed\x40") << QStringLiteral("①ⅰ纊");
    QTest::newRow("a trail byte that is ASCII") << QByteArray("\x81\x5b\x83\x5c") << QStringLiteral("ーソ");
    QTest::newRow("user-defined area")
        << QByteArray("\xf0\x40\xf0\x9f\xf9\xfc") << QStringLiteral("\uE000\uE05E\uE757");
    // Not a character: the ASCII byte is read again on its own, so a stray lead byte never takes it along.
    QTest::newRow("unassigned pair keeps its ASCII byte")
        << QByteArray("\x85\x5b") << QStringLiteral("\uFFFD[");
    QTest::newRow("lead byte before a line end") << QByteArray("\x82\r\n") << QStringLiteral("\uFFFD\r\n");
    QTest::newRow("lead byte before DEL") << QByteArray("\x82\x7f") << QStringLiteral("\uFFFD\u007F");
    QTest::newRow("unassigned pair of high bytes") << QByteArray("\x85\x80x") << QStringLiteral("\uFFFDx");
    QTest::newRow("lead byte before a byte that never decodes")
        << QByteArray("\x82\xfdx") << QStringLiteral("\uFFFDx");
    QTest::newRow("lead byte at the end") << QByteArray("A\x82") << QStringLiteral("A\uFFFD");
}

void TestShiftJis::decodes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);

    QCOMPARE(ShiftJisDecoder::decodeAll(bytes), text);
    // Cut anywhere, the text is the same: a character split across two pieces decodes whole.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        ShiftJisDecoder decoder;
        QString split;
        decoder.decode(QByteArrayView(bytes).first(cut), split);
        decoder.decode(QByteArrayView(bytes).sliced(cut), split);
        decoder.finish(split);
        QCOMPARE(split, text);
    }
    ShiftJisDecoder decoder;
    QString single;
    for (const char c : bytes)
        decoder.decode(QByteArrayView(&c, 1), single);
    QCOMPARE(decoder.atBoundary(), single == text); // only a lead byte that waits is missing
    decoder.finish(single);
    QCOMPARE(single, text);
}

// This goes through every pair as generators/sjistable.cpp does, with the same converter: it shows that the
// committed table is what the generator makes on this system today (no pair edited by hand, no converter
// that has changed since), not that the converter is right. The rows of decodes() pin values known from
// outside, Windows's own code page 932, whatever any converter says.
void TestShiftJis::tableIsWhatTheGeneratorMakesToday()
{
#ifdef TELVORA_HAVE_ICONV
    iconv_t cd = iconv_open("UTF-16LE", "CP932");
    if (cd == iconv_t(-1))
        QSKIP("the system has no CP932 converter (iconv) to hold the table against");
    const auto convert = [cd](char lead, char trail) -> QString {
        char in[2] = {lead, trail};
        char16_t out[4];
        char* inAt = in;
        char* outAt = reinterpret_cast<char*>(out);
        size_t inLeft = sizeof in;
        size_t outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &inAt, &inLeft, &outAt, &outLeft) == size_t(-1) || inLeft != 0)
            return {};
        return QString(reinterpret_cast<const QChar*>(out), qsizetype(sizeof out - outLeft) / 2);
    };
    int characters = 0;
    for (int lead = 0x81; lead <= 0xfc; ++lead) {
        for (int trail = 0x40; trail <= 0xfc; ++trail) {
            if (!isLead(lead) || !isTrail(trail))
                continue;
            const char pair[2] = {char(lead), char(trail)};
            const QString system = convert(pair[0], pair[1]);
            // Where the converter has no single character, the pair does not decode.
            const QString expected = system.size() == 1 ? system
                                     : trail < 0x80     ? QString(kBad) + QChar(trail)
                                                        : QString(kBad);
            characters += system.size() == 1;
            const QString actual = ShiftJisDecoder::decodeAll(QByteArrayView(pair, 2));
            if (actual != expected)
                QFAIL(qPrintable(QStringLiteral("%1 %2: %3, the system's converter gives %4")
                                     .arg(lead, 2, 16)
                                     .arg(trail, 2, 16)
                                     .arg(actual, system)));
        }
    }
    iconv_close(cd);
    QVERIFY2(characters > 9000, "the converter knows hardly any characters: it is not CP932");
#else
    QSKIP("the system has no iconv to hold the table against");
#endif
}

void TestShiftJis::matchesThePlainDecoder()
{
    // Every byte and every two bytes that start above ASCII, then runs of the bytes where the rules change,
    // in any order, whole and in pieces.
    const auto check = [](QByteArrayView bytes, qsizetype cut) {
        const QString expected = plainDecode(bytes);
        ShiftJisDecoder decoder;
        QString actual;
        decoder.decode(bytes.first(cut), actual);
        decoder.decode(bytes.sliced(cut), actual);
        decoder.finish(actual);
        if (actual == expected)
            return true;
        qWarning("%s cut at %lld: %s, the plain decoder gives %s", bytes.toByteArray().toHex(' ').constData(),
                 qlonglong(cut), qPrintable(actual), qPrintable(expected));
        return false;
    };
    for (int b = 0; b < 256; ++b) {
        const char byte = char(b);
        QVERIFY(check(QByteArrayView(&byte, 1), 0));
        if (b < 0x80)
            continue;
        for (int t = 0; t < 256; ++t) {
            const char pair[2] = {byte, char(t)};
            QVERIFY(check(QByteArrayView(pair, 2), 1));
        }
    }
    const QByteArray edges = QByteArrayLiteral("\x00\x0a\x1a\x3f\x40\x5b\x7e\x7f\x80\x81\x82\x85\x9f\xa0\xa1"
                                               "\xdf\xe0\xea\xeb\xef\xf0\xf9\xfa\xfc\xfd\xff");
    QRandomGenerator rng(20261222);
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes;
        for (int n = rng.bounded(3, 9); n > 0; --n)
            bytes += edges[rng.bounded(int(edges.size()))];
        QVERIFY(check(bytes, rng.bounded(int(bytes.size()) + 1)));
    }
}

QTEST_GUILESS_MAIN(TestShiftJis)
#include "tst_shiftjis.moc"
