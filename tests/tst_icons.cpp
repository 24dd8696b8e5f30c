#include "appicon.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cmath>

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

const QList<int> kHandDrawn = {16, 32};
const QList<int> kDrawn = {22, 24, 48, 64, 128, 256};

QString themePngPath(int size)
{
    return QStringLiteral(TELVORA_ICON_DIR "/hicolor/%1x%1/apps/telvora.png").arg(size);
}

QImage themePng(int size)
{
    return QImage(themePngPath(size)).convertToFormat(QImage::Format_ARGB32);
}

// The share of an icon's visible pixels that are blends rather than one of the palette's colours at full
// strength: the antialiased rims of its shapes. A drawing rendered at its size has rims a pixel or so
// wide, so the share falls as the size grows; an image enlarged from a smaller one is blurred in
// proportion and keeps the same share at every size.
double blendedShare(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int visible = 0;
    int blended = 0;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = argb.pixel(x, y);
            if (qAlpha(pixel) == 0)
                continue;
            ++visible;
            blended += !kPalette.contains(pixel);
        }
    }
    return visible == 0 ? 1.0 : double(blended) / visible;
}

// How far two images of one size part, as the mean difference of their premultiplied channels, 0 to 1.
double meanDifference(const QImage& a, const QImage& b)
{
    const QImage pa = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage pb = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double sum = 0;
    for (int y = 0; y < pa.height(); ++y) {
        for (int x = 0; x < pa.width(); ++x) {
            const QRgb p = pa.pixel(x, y);
            const QRgb q = pb.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
        }
    }
    return sum / (4.0 * 255.0 * pa.width() * pa.height());
}

// How well the outline of an image matches that of the 32 pixel design: the pixels both cover, over the
// pixels either covers, once the image is brought to 32 pixels.
double overlapWithDesign(const QImage& image)
{
    const QImage small = image.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_ARGB32);
    const QImage design = source(32);
    int both = 0;
    int either = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const bool a = qAlpha(small.pixel(x, y)) >= 128;
            const bool b = qAlpha(design.pixel(x, y)) > 0;
            both += a && b;
            either += a || b;
        }
    }
    return double(both) / either;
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
    void appIconHasEverySize_data();
    void appIconHasEverySize();
    void themePngsMatchTheSources_data();
    void themePngsMatchTheSources();
    void drawnSizesShowTheDesign_data();
    void drawnSizesShowTheDesign();
    void drawnSizesAreSharp_data();
    void drawnSizesAreSharp();
    void scalableIconIsTheSameDrawing_data();
    void scalableIconIsTheSameDrawing();
    void windowsIconHoldsItsFourSizes();
    void toolRefusesWhatAnIconCannotHold_data();
    void toolRefusesWhatAnIconCannotHold();
    void toolRefusesSizesItCannotMake_data();
    void toolRefusesSizesItCannotMake();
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

void TestIcons::appIconHasEverySize_data()
{
    QTest::addColumn<int>("size");
    for (const int size : kHandDrawn + kDrawn)
        QTest::addRow("%dx%d", size, size) << size;
}

void TestIcons::appIconHasEverySize()
{
    // The window shows what the theme installs: the hand-drawn sizes pixel for pixel, the others as drawn.
    QFETCH(int, size);
    const QIcon icon = telvora::appIcon();
    QVERIFY(icon.availableSizes().contains(QSize(size, size)));
    const QImage expected = kHandDrawn.contains(size) ? source(size) : themePng(size);
    const QString diff = difference(icon.pixmap(QSize(size, size)).toImage(), expected);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestIcons::themePngsMatchTheSources_data()
{
    sourcesAreSixteenColours_data();
}

void TestIcons::themePngsMatchTheSources()
{
    QFETCH(int, size);
    QImageReader reader(themePngPath(size));
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QVERIFY(image.colorCount() > 0 && image.colorCount() <= 17); // the palette, and transparent
    const QString diff = difference(image, source(size));
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

void TestIcons::drawnSizesShowTheDesign_data()
{
    QTest::addColumn<int>("size");
    for (const int size : kDrawn)
        QTest::addRow("%dx%d", size, size) << size;
}

void TestIcons::drawnSizesShowTheDesign()
{
    QFETCH(int, size);
    QImageReader reader(themePngPath(size));
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(size, size));
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);

    // The shape of the 32 pixel icon: the telephone, the microphone and its cable, the waves.
    const double overlap = overlapWithDesign(image);
    QVERIFY2(overlap >= 0.8, qPrintable(QString::number(overlap)));

    // Its colours: magenta covers most after the outlines, and the waves are blue (at the small sizes
    // thinner than a pixel, so only bluish).
    QHash<QRgb, int> counts;
    int bluish = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (kPalette.contains(pixel) && pixel != kBlack)
                ++counts[pixel];
            bluish += qAlpha(pixel) > 0 && qBlue(pixel) > 2 * std::max(qRed(pixel), qGreen(pixel));
        }
    }
    const auto largest = std::max_element(counts.constBegin(), counts.constEnd());
    QCOMPARE(largest.key(), kMagenta);
    QVERIFY(bluish > 0);
}

void TestIcons::drawnSizesAreSharp_data()
{
    QTest::addColumn<int>("size");
    for (const int size : {48, 64, 128, 256})
        QTest::addRow("%dx%d", size, size) << size;
}

void TestIcons::drawnSizesAreSharp()
{
    // Rims about a pixel wide: their share of the icon at most what 32 pixels of rim would be at this
    // size (the drawing shows about 22). The 32 pixel icon enlarged to this size is blurred past it,
    // which shows the measure tells the two apart.
    QFETCH(int, size);
    const double bound = 32.0 / size;
    const double drawn = blendedShare(themePng(size));
    QVERIFY2(drawn <= bound, qPrintable(QStringLiteral("%1 of the pixels blended").arg(drawn)));
    const QImage enlarged = source(32).scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QVERIFY(blendedShare(enlarged) > bound);
}

void TestIcons::scalableIconIsTheSameDrawing_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("48x48") << 48;
    QTest::newRow("256x256") << 256;
}

void TestIcons::scalableIconIsTheSameDrawing()
{
    // Rendered by librsvg, as desktops render scalable icons, the SVG shows what the PNGs show; the two
    // renderers blend the rims a little differently.
#ifdef TELVORA_ICONTOOL_ON_BUILD_MACHINE
    QSKIP("librsvg is a program of the build machine here, checked where the icons are built");
#endif
    QFETCH(int, size);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString png = dir.filePath(QStringLiteral("rendered.png"));
    QProcess rsvg;
    rsvg.start(QStringLiteral("rsvg-convert"),
               {QStringLiteral("-w"), QString::number(size), QStringLiteral("-h"), QString::number(size),
                QStringLiteral("-o"), png,
                QStringLiteral(TELVORA_ICON_DIR "/hicolor/scalable/apps/telvora.svg")});
    QVERIFY2(rsvg.waitForStarted(), "rsvg-convert: scripts/setup.sh --test installs it");
    QVERIFY(rsvg.waitForFinished(30000));
    QVERIFY2(rsvg.exitCode() == 0, rsvg.readAllStandardError().constData());
    const QImage rendered(png);
    QCOMPARE(rendered.size(), QSize(size, size));
    constexpr double kBound = 0.005;
    const double apart = meanDifference(rendered, themePng(size));
    QVERIFY2(apart < kBound, qPrintable(QString::number(apart)));
    // The same drawing merely resampled, from the PNG of the next size up or down, lies beyond that.
    const QImage other =
        themePng(size == 256 ? 128 : 64).scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QVERIFY(meanDifference(other, themePng(size)) > kBound);
}

void TestIcons::windowsIconHoldsItsFourSizes()
{
    QFile file(QStringLiteral(TELVORA_ICO_FILE));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();

    // The directory: type 1 (icon), four entries; the hand-drawn sizes in 16 colours at 4 bits a pixel,
    // the drawn ones in 32 bits, 256 pixels written as 0.
    QVERIFY(bytes.size() > 6 + 4 * 16);
    const auto u16 = [&bytes](int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    QCOMPARE(u16(0), quint16(0));
    QCOMPARE(u16(2), quint16(1));
    QCOMPARE(u16(4), quint16(4));
    QMap<int, int> bitsBySize;
    for (int entry = 0; entry < 4; ++entry) {
        const int at = 6 + 16 * entry;
        const int width = quint8(bytes[at]) == 0 ? 256 : quint8(bytes[at]);
        bitsBySize[width] = u16(at + 6);
        QCOMPARE(int(quint8(bytes[at + 2])), kHandDrawn.contains(width) ? 16 : 0);
    }
    QCOMPARE(bitsBySize, (QMap<int, int>{{16, 4}, {32, 4}, {48, 32}, {256, 32}}));

    // Read back by Qt's own reader, every size shows the very pixels of its source.
    QImageReader reader(file.fileName(), "ico");
    QCOMPARE(reader.imageCount(), 4);
    QList<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        const int size = image.width();
        const QString diff = difference(image, kHandDrawn.contains(size) ? source(size) : themePng(size));
        QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("%1 x %1: ").arg(size) + diff));
        sizes << size;
    }
    std::sort(sizes.begin(), sizes.end());
    QCOMPARE(sizes, QList<int>({16, 32, 48, 256}));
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

void TestIcons::toolRefusesSizesItCannotMake_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("complaint");
    QTest::newRow("nothing") << QStringLiteral("png") << QStringLiteral("0")
                             << QStringLiteral("rendered at 1 to 1024 pixels");
    QTest::newRow("too large") << QStringLiteral("png") << QStringLiteral("1025")
                               << QStringLiteral("rendered at 1 to 1024 pixels");
    QTest::newRow("beyond an .ico") << QStringLiteral("ico") << QStringLiteral("512")
                                    << QStringLiteral("an .ico holds at most 256");
}

void TestIcons::toolRefusesSizesItCannotMake()
{
#ifdef TELVORA_ICONTOOL_ON_BUILD_MACHINE
    QSKIP("the icon tool is a program of the build machine here, checked where it is built");
#endif
    QFETCH(QString, kind);
    QFETCH(QString, size);
    QFETCH(QString, complaint);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString output = dir.filePath(QStringLiteral("out.") + kind);
    QString errors;
    QCOMPARE(runTool({kind, output, size}, &errors), 1);
    QVERIFY2(errors.contains(complaint), qPrintable(errors));
    QVERIFY(!QFile::exists(output));
}

QTEST_MAIN(TestIcons)
#include "tst_icons.moc"
