#include "appicon.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>

namespace {

const QSet<QRgb> kPalette = {0xff000000, 0xff800000, 0xff008000, 0xff808000, 0xff000080, 0xff800080,
                             0xff008080, 0xffc0c0c0, 0xff808080, 0xffff0000, 0xff00ff00, 0xffffff00,
                             0xff0000ff, 0xffff00ff, 0xff00ffff, 0xffffffff};
constexpr QRgb kMagenta = 0xffff00ff;
constexpr QRgb kBlack = 0xff000000;

QString sourcePath(int size)
{
    return QStringLiteral(TELVORA_SOURCE_DIR "/resources/telvora-%1.xpm").arg(size);
}

QImage source(int size)
{
    return QImage(sourcePath(size)).convertToFormat(QImage::Format_ARGB32);
}

// Where two images differ, as text for the failure message; empty when they show the same pixels. All
// fully transparent pixels count as one colour, whatever their colour bits.
QString difference(const QImage& actual, const QImage& expected)
{
    if (actual.size() != expected.size())
        return QStringLiteral("size %1 x %2, expected %3 x %4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.width())
            .arg(expected.height());
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            QRgb got = a.pixel(x, y);
            QRgb want = expected.pixel(x, y);
            got = qAlpha(got) == 0 ? 0 : got;
            want = qAlpha(want) == 0 ? 0 : want;
            if (got != want)
                return QStringLiteral("pixel (%1, %2) is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(got, 8, 16, QLatin1Char('0'))
                    .arg(want, 8, 16, QLatin1Char('0'));
        }
    }
    return {};
}

int runTool(const QStringList& args, QString* errors)
{
    QProcess tool;
    tool.start(QStringLiteral(TELVORA_ICONTOOL), args);
    if (!tool.waitForFinished(30000))
        return -1;
    *errors = QString::fromLocal8Bit(tool.readAllStandardError());
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

} // namespace

class TestIcons : public QObject {
    Q_OBJECT

private slots:
    void sourcesAreSixteenColours_data();
    void sourcesAreSixteenColours();
    void onlyTheLargerOneHasSoundWaves();
    void appIconHasBothSizes_data();
    void appIconHasBothSizes();
    void themePngsMatchTheSources_data();
    void themePngsMatchTheSources();
    void windowsIconHoldsBothSizesInSixteenColours();
    void toolRefusesWhatAnIconCannotHold_data();
    void toolRefusesWhatAnIconCannotHold();
};

void TestIcons::sourcesAreSixteenColours_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("16x16") << 16;
    QTest::newRow("32x32") << 32;
}

void TestIcons::sourcesAreSixteenColours()
{
    QFETCH(int, size);
    const QImage image = source(size);
    QVERIFY2(!image.isNull(), qPrintable(sourcePath(size)));
    QCOMPARE(image.size(), QSize(size, size));

    QHash<QRgb, int> counts;
    int transparent = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 0) {
                ++transparent;
                continue;
            }
            QVERIFY2(kPalette.contains(pixel),
                     qPrintable(QStringLiteral("(%1, %2) is %3").arg(x).arg(y).arg(pixel, 8, 16)));
            ++counts[pixel];
        }
    }
    QVERIFY(counts.size() <= 16);
    // An icon on its own background, not a filled square.
    QVERIFY(transparent > 0);
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    // The telephone is magenta: after the black outlines, magenta covers more than any other colour.
    counts.remove(kBlack);
    const auto largest = std::max_element(counts.constBegin(), counts.constEnd());
    QCOMPARE(largest.key(), kMagenta);
}

void TestIcons::onlyTheLargerOneHasSoundWaves()
{
    // The waves are the one thing drawn in blue.
    const auto bluePixels = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixel(x, y) == 0xff0000ff;
        return n;
    };
    QCOMPARE(bluePixels(source(16)), 0);
    QVERIFY(bluePixels(source(32)) >= 8);
}

void TestIcons::appIconHasBothSizes_data()
{
    sourcesAreSixteenColours_data();
}

void TestIcons::appIconHasBothSizes()
{
    QFETCH(int, size);
    const QIcon icon = telvora::appIcon();
    QVERIFY(icon.availableSizes().contains(QSize(size, size)));
    const QString diff = difference(icon.pixmap(QSize(size, size)).toImage(), source(size));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestIcons::themePngsMatchTheSources_data()
{
    sourcesAreSixteenColours_data();
}

void TestIcons::themePngsMatchTheSources()
{
    QFETCH(int, size);
    const QString path = QStringLiteral(TELVORA_ICON_DIR "/hicolor/%1x%1/apps/telvora.png").arg(size);
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QVERIFY(image.colorCount() > 0 && image.colorCount() <= 17); // the palette, and transparent
    const QString diff = difference(image, source(size));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestIcons::windowsIconHoldsBothSizesInSixteenColours()
{
    QFile file(QStringLiteral(TELVORA_ICO_FILE));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();

    // The directory: type 1 (icon), two entries of 16 colours at 4 bits a pixel.
    QVERIFY(bytes.size() > 6 + 2 * 16);
    const auto u16 = [&bytes](int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    QCOMPARE(u16(0), quint16(0));
    QCOMPARE(u16(2), quint16(1));
    QCOMPARE(u16(4), quint16(2));
    for (int entry = 0; entry < 2; ++entry) {
        const int at = 6 + 16 * entry;
        QCOMPARE(int(quint8(bytes[at + 2])), 16);
        QCOMPARE(u16(at + 6), quint16(4));
    }

    // Read back by Qt's own reader, every size shows the very pixels of its source.
    QImageReader reader(file.fileName(), "ico");
    QCOMPARE(reader.imageCount(), 2);
    QList<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        const QString diff = difference(image, source(image.width()));
        QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("%1 x %1: ").arg(image.width()) + diff));
        sizes << image.width();
    }
    std::sort(sizes.begin(), sizes.end());
    QCOMPARE(sizes, QList<int>({16, 32}));
}

void TestIcons::toolRefusesWhatAnIconCannotHold_data()
{
    QTest::addColumn<QByteArray>("xpm");
    QTest::addColumn<QString>("complaint");
    QTest::newRow("colour off the palette")
        << QByteArray("/* XPM */\nstatic const char* x[] = {\n\"2 2 2 1\",\n"
                      "\". c None\",\n\"a c #123456\",\n\"a.\",\n\".a\"};\n")
        << QStringLiteral("not a colour of the 16-colour palette");
    QTest::newRow("not square") << QByteArray("/* XPM */\nstatic const char* x[] = {\n\"2 1 1 1\",\n"
                                              "\"a c #FF00FF\",\n\"aa\"};\n")
                                << QStringLiteral("not a square icon size");
}

void TestIcons::toolRefusesWhatAnIconCannotHold()
{
#ifdef TELVORA_ICONTOOL_ON_BUILD_MACHINE
    QSKIP("the icon tool is a program of the build machine here, checked where it is built");
#endif
    QFETCH(QByteArray, xpm);
    QFETCH(QString, complaint);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile input(dir.filePath(QStringLiteral("bad.xpm")));
    QVERIFY(input.open(QIODevice::WriteOnly));
    input.write(xpm);
    input.close();

    for (const QString& kind : {QStringLiteral("png"), QStringLiteral("ico")}) {
        const QString output = dir.filePath(QStringLiteral("out.") + kind);
        QString errors;
        QCOMPARE(runTool({kind, output, input.fileName()}, &errors), 1);
        QVERIFY2(errors.contains(complaint), qPrintable(errors));
        QVERIFY(!QFile::exists(output));
    }
}

QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
