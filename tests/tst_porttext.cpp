/*
 * Feeds PortChoice::parse one text per row and checks the three things it answers with: the
 * problem, the number and the name. Three small helpers write the rows, and each fills in the
 * columns its kind of answer leaves at their defaults. A result is thus a number with an empty
 * name, a name with number 0, or a problem with neither.
 */
#include "porttext.h"

#include <QTest>

using telvora::PortChoice;
using Problem = PortChoice::Problem;

class TestPortText : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

void TestPortText::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Problem>("problem");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");

    const auto number = [](const char* row, const char* text, int n) {
        QTest::newRow(row) << QString::fromUtf8(text) << Problem::None << n << QString();
    };
    const auto name = [](const char* row, const char* text, const char* n) {
        QTest::newRow(row) << QString::fromUtf8(text) << Problem::None << 0 << QString::fromUtf8(n);
    };
    const auto bad = [](const char* row, const char* text, Problem p) {
        QTest::newRow(row) << QString::fromUtf8(text) << p << 0 << QString();
    };

    number("the box as it starts", "4", 4);
    number("two digits", "12", 12);
    number("blanks around", "  7\t", 7);
    number("plus sign", "+3", 3);
    number("leading zeros", "007", 7);
    number("fraction rounds down", "3.49", 3);
    number("fraction rounds up", "3.51", 4);
    // 4.5 goes to the even 4 and 5.5 to the even 6. Rounding halves up would pass the second row
    // alone, so both are needed.
    number("half to even, down", "4.5", 4);
    number("half to even, up", "5.5", 6);
    number("just above zero rounds to one", "0.6", 1);
    number("trailing point", "9.", 9);
    number("largest", "32767", 32767);
    number("largest, with a fraction that rounds down", "32767.4", 32767);
    bad("empty", "", Problem::Empty);
    bad("blanks only", "   ", Problem::Empty);
    bad("zero", "0", Problem::OutOfRange);
    bad("rounds to zero", "0.4", Problem::OutOfRange);
    bad("negative", "-1", Problem::OutOfRange);
    bad("one beyond 16 bits", "32768", Problem::OutOfRange);
    // The range applies after rounding: this half goes to the even 32768, one too many.
    bad("rounds beyond 16 bits", "32767.5", Problem::OutOfRange);
    bad("far too large", "99999999999999999999", Problem::OutOfRange);
    name("device path", "/dev/ttyUSB0", "/dev/ttyUSB0");
    name("by-id link, blanks trimmed", " /dev/serial/by-id/usb-FTDI_FT232R-if00-port0 ",
         "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    name("bare name", "ttyACM0", "ttyACM0");
    name("Windows name", "COM3", "COM3");
    name("digits then text", "4a", "4a");
    name("exponent is no decimal number", "1e2", "1e2");
    // An ideographic space, then 12.5 in full-width characters: the half goes to the even 12.
    number("full-width digits, as an input method types them", "　１２．５", 12);
}

void TestPortText::parse()
{
    QFETCH(QString, text);
    QFETCH(Problem, problem);
    QFETCH(int, number);
    QFETCH(QString, name);

    const PortChoice choice = PortChoice::parse(text);
    QCOMPARE(choice.problem, problem);
    QCOMPARE(choice.number, number);
    QCOMPARE(choice.name, name);
    // Number 0 stands for "no number", in names and problems alike.
    QCOMPARE(choice.isNumber(), number > 0);
}

QTEST_GUILESS_MAIN(TestPortText)
#include "tst_porttext.moc"
