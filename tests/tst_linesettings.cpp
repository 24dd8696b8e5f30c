/*
 * Checks that LineSettings reads a serial line's settings from text and writes them back in one
 * canonical form. Rows from valid_data go through valid, which compares the parsed fields, the
 * canonical text and a second parse of that text. Rows from malformed_data go through malformed,
 * which wants no value and a reason. Qt Test pairs a test with its rows by the _data suffix, so
 * the two names must change together.
 */
#include "linesettings.h"

#include <QTest>

using telvora::LineSettings;
using Parity = LineSettings::Parity;
using StopBits = LineSettings::StopBits;

Q_DECLARE_METATYPE(LineSettings::Parity)
Q_DECLARE_METATYPE(LineSettings::StopBits)

class TestLineSettings : public QObject {
    Q_OBJECT

private slots:
    void valid_data();
    void valid();
    void malformed_data();
    void malformed();
};

void TestLineSettings::valid_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("baud");
    QTest::addColumn<Parity>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<StopBits>("stopBits");
    QTest::addColumn<QString>("canonical");

    QTest::newRow("the receiver's line") << QStringLiteral("38400,N,8,1") << 38400 << Parity::None << 8
                                         << StopBits::One << QStringLiteral("38400,N,8,1");
    QTest::newRow("lower case, blanks") << QStringLiteral(" 9600 , e , 7 , 2 ") << 9600 << Parity::Even << 7
                                        << StopBits::Two << QStringLiteral("9600,E,7,2");
    QTest::newRow("odd, one and a half") << QStringLiteral("1200,o,5,1.5") << 1200 << Parity::Odd << 5
                                         << StopBits::OneAndHalf << QStringLiteral("1200,O,5,1.5");
    QTest::newRow("mark") << QStringLiteral("115200,M,8,1") << 115200 << Parity::Mark << 8 << StopBits::One
                          << QStringLiteral("115200,M,8,1");
    QTest::newRow("space") << QStringLiteral("300,s,6,1") << 300 << Parity::Space << 6 << StopBits::One
                           << QStringLiteral("300,S,6,1");
}

void TestLineSettings::valid()
{
    QFETCH(QString, text);
    QFETCH(int, baud);
    QFETCH(Parity, parity);
    QFETCH(int, dataBits);
    QFETCH(StopBits, stopBits);
    QFETCH(QString, canonical);

    const std::optional<LineSettings> s = LineSettings::parse(text);
    QVERIFY(s);
    QCOMPARE(s->baudRate, baud);
    QCOMPARE(s->parity, parity);
    QCOMPARE(s->dataBits, dataBits);
    QCOMPARE(s->stopBits, stopBits);
    QCOMPARE(s->toString(), canonical);
    // Both sides are std::optional, so a canonical text that fails to parse shows as a mismatch
    // instead of being dereferenced.
    QCOMPARE(LineSettings::parse(s->toString()), s);
}

void TestLineSettings::malformed_data()
{
    QTest::addColumn<QString>("text");
    // Near misses: 4 and 9 data bits sit just outside the 5 to 8 accepted above, and "08" and
    // "1.0" are refused although "8" and "1" are accepted, so the spelling counts as well as the
    // value.
    for (const char* text :
         {"", "38400", "38400,N,8", "38400,N,8,1,", "38400,N,8,1,x", "fast,N,8,1", "-9600,N,8,1",
          "+9600,N,8,1", "0,N,8,1", "38400.5,N,8,1", "38400,X,8,1", "38400,NN,8,1", "38400,,8,1",
          "38400,N,9,1", "38400,N,4,1", "38400,N,08,1", "38400,N,8,3", "38400,N,8,1.0", "38400,N,8,"})
        QTest::newRow(*text ? text : "(empty)") << QString::fromLatin1(text);
}

void TestLineSettings::malformed()
{
    QFETCH(QString, text);
    QString reason;
    QVERIFY(!LineSettings::parse(text, &reason));
    QVERIFY(!reason.isEmpty());
}

QTEST_GUILESS_MAIN(TestLineSettings)
#include "tst_linesettings.moc"
