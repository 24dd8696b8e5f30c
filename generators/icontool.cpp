// Makes the program's icons for the platforms to install.
//
// Two kinds of source: the 16 and 32 pixel icons are hand-drawn on the 16-colour palette (XPM files) and
// kept pixel for pixel; every other size comes from one scalable drawing of the 32 pixel design, held here,
// rendered at that size, or written out as SVG for the scalable theme icon. A PNG of a 16-colour source
// stays on its palette; the Windows .ico stores a 16-colour source as a 16-colour image (4 bits a pixel with
// a transparency mask), a drawn size in 32 bits with alpha, and 256 pixels as PNG, as Windows stores
// large icons.
//
//   telvora-icontool png OUT.png SOURCE
//   telvora-icontool svg OUT.svg
//   telvora-icontool ico OUT.ico SOURCE...
//
// A SOURCE is an XPM file, or a size in pixels at which the drawing is rendered.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

namespace {

// The 16 colours every icon is drawn with, in the order of their palette indices.
constexpr std::array<QRgb, 16> kPalette = {
    0xff000000, 0xff800000, 0xff008000, 0xff808000, 0xff000080, 0xff800080, 0xff008080, 0xffc0c0c0,
    0xff808080, 0xffff0000, 0xff00ff00, 0xffffff00, 0xff0000ff, 0xffff00ff, 0xff00ffff, 0xffffffff,
};

void fail(const QString& message)
{
    std::fprintf(stderr, "telvora-icontool: %s\n", qPrintable(message));
}

std::optional<int> paletteIndex(QRgb pixel)
{
    for (std::size_t i = 0; i < kPalette.size(); ++i) {
        if (kPalette[i] == pixel)
            return static_cast<int>(i);
    }
    return std::nullopt;
}

// Reads a hand-drawn source and holds it to what a 16-colour icon can store: square, at most 255 pixels a
// side, each pixel either fully transparent or one of the palette's colours.
std::optional<QImage> readIcon(const QString& path)
{
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull()) {
        fail(QStringLiteral("%1: %2").arg(path, reader.errorString()));
        return std::nullopt;
    }
    image = image.convertToFormat(QImage::Format_ARGB32);
    if (image.width() != image.height() || image.width() > 255) {
        fail(QStringLiteral("%1: %2 x %3 is not a square icon size")
                 .arg(path)
                 .arg(image.width())
                 .arg(image.height()));
        return std::nullopt;
    }
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 0)
                continue;
            if (!paletteIndex(pixel)) {
                fail(QStringLiteral("%1: pixel (%2, %3) is #%4, not a colour of the 16-colour palette")
                         .arg(path)
                         .arg(x)
                         .arg(y)
                         .arg(pixel & 0xffffff, 6, 16, QLatin1Char('0')));
                return std::nullopt;
            }
        }
    }
    return image;
}

// ---- The scalable drawing ----

constexpr qreal kDesignSize = 32; // the drawing's coordinates are those of the 32 pixel design
constexpr qreal kLine = 1;        // outlines, the cable and the sound waves: one pixel of that design

constexpr QRgb kBlack = 0xff000000;
constexpr QRgb kPurple = 0xff800080;
constexpr QRgb kSilver = 0xffc0c0c0;
constexpr QRgb kGrey = 0xff808080;
constexpr QRgb kBlue = 0xff0000ff;
constexpr QRgb kMagenta = 0xffff00ff;
constexpr QRgb kWhite = 0xffffffff;

// One part of the drawing, painted in order: its area filled, then its line stroked, each if it has a
// colour for it. A pixel's centre in the 32 pixel design is at (x + 0.5, y + 0.5), so that an outline along
// a row of pixels there runs through their centres.
struct Part {
    QPainterPath path;
    std::optional<QRgb> fill;
    std::optional<QRgb> line;
};

QPainterPath circle(QPointF centre, qreal radius)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

QPainterPath rect(qreal x, qreal y, qreal width, qreal height)
{
    QPainterPath path;
    path.addRect(x, y, width, height);
    return path;
}

// A magenta part of the telephone, shaded purple along the sides that face away from the light (the band
// the shape loses when moved by `away`), and outlined.
QList<Part> shaded(const QPainterPath& shape, QPointF away)
{
    return {{shape, kMagenta, std::nullopt},
            {shape.subtracted(shape.translated(-away)), kPurple, std::nullopt},
            {shape, std::nullopt, kBlack}};
}

// The 32 pixel icon as shapes: a magenta desk telephone with a dial, a microphone on a cable beside it and
// the sound waves it picks up.
QList<Part> drawing()
{
    QList<Part> parts;

    // The cable, from the microphone's stem down and round to the telephone's right side, under both.
    QPainterPath cable;
    cable.moveTo(26.5, 14.5);
    cable.lineTo(26.5, 21.5);
    cable.cubicTo(26.5, 23.5, 28.5, 23, 28.5, 25);
    cable.cubicTo(28.5, 27.5, 26, 27.5, 24.5, 27.5);
    cable.cubicTo(23.5, 27.5, 23, 26.5, 21, 26.5);
    parts.append({cable, std::nullopt, kBlack});

    // The body widens towards its foot; it is shaded on the right and along the bottom.
    QPainterPath body;
    body.moveTo(3.5, 16.5);
    body.lineTo(18.5, 16.5);
    body.cubicTo(19.5, 21, 21.5, 25, 21.5, 30.5);
    body.lineTo(0.5, 30.5);
    body.cubicTo(0.5, 25, 2.5, 21, 3.5, 16.5);
    body.closeSubpath();
    parts << shaded(body, {1.5, 1.5});

    // The handset lies across the top, its grip arched over the cradle; shaded on the right of each end.
    QPainterPath handset;
    handset.moveTo(1.5, 16.5);
    handset.lineTo(1.5, 14.5);
    handset.quadTo(1.5, 11.5, 4.5, 11.5);
    handset.lineTo(17.5, 11.5);
    handset.quadTo(20.5, 11.5, 20.5, 14.5);
    handset.lineTo(20.5, 16.5);
    handset.lineTo(14.5, 16.5);
    handset.lineTo(14.5, 14.5);
    handset.lineTo(7.5, 14.5);
    handset.lineTo(7.5, 16.5);
    handset.closeSubpath();
    parts << shaded(handset, {1.5, 0});

    // The dial: a white disc with grey finger holes round it, open at the lower right where the silver
    // finger stop sits, and a magenta hub.
    const QPointF dial(11, 24);
    parts.append({circle(dial, 4.5), kWhite, kBlack});
    constexpr int kHoles = 9;
    for (int i = 0; i < kHoles; ++i) {
        const qreal angle = qDegreesToRadians(100.0 + 33.0 * i); // clockwise on the screen from 3 o'clock
        parts.append(
            {circle(dial + 2.9 * QPointF(std::cos(angle), std::sin(angle)), 0.7), kGrey, std::nullopt});
    }
    const qreal stop = qDegreesToRadians(45.0);
    parts.append({circle(dial + 3.1 * QPointF(std::cos(stop), std::sin(stop)), 0.6), kSilver, std::nullopt});
    parts.append({circle(dial, 1.5), kMagenta, kBlack});

    // The microphone: a silver head, lit from the left, with a grey grille, on a stem that narrows.
    QPainterPath head;
    head.addRoundedRect(QRectF(24.5, 0.5, 6, 9), 2.5, 2.5);
    parts.append({head, kSilver, std::nullopt});
    parts.append({head.intersected(rect(25, 0, 1, 10)), kWhite, std::nullopt});
    parts.append({head.intersected(rect(29, 0, 1, 10)), kGrey, std::nullopt});
    for (const qreal y : {3.0, 5.0, 7.0})
        parts.append({head.intersected(rect(24, y, 7, 1)), kGrey, std::nullopt});
    parts.append({head, std::nullopt, kBlack});

    QPainterPath stem;
    stem.moveTo(24.5, 10.5);
    stem.lineTo(28.5, 10.5);
    stem.lineTo(28.5, 12.5);
    stem.lineTo(27.5, 13.5);
    stem.lineTo(27.5, 14.5);
    stem.lineTo(25.5, 14.5);
    stem.lineTo(25.5, 13.5);
    stem.lineTo(24.5, 12.5);
    stem.closeSubpath();
    parts.append({stem, kGrey, std::nullopt});
    parts.append({stem.intersected(rect(26, 10, 1, 5)), kSilver, std::nullopt});
    parts.append({stem, std::nullopt, kBlack});

    // Two sound waves on their way from the telephone to the microphone.
    for (const auto& [radius, halfSweep] : {std::pair{6.0, 45.0}, std::pair{3.0, 50.0}}) {
        const QRectF bounds(22.5 - radius, 4.5 - radius, 2 * radius, 2 * radius);
        QPainterPath wave;
        wave.arcMoveTo(bounds, 180 - halfSweep);
        wave.arcTo(bounds, 180 - halfSweep, 2 * halfSweep);
        parts.append({wave, std::nullopt, kBlue});
    }
    return parts;
}

QPen linePen(QRgb colour)
{
    return QPen(QColor::fromRgba(colour), kLine, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The drawing at `size` pixels a side, antialiased, on a transparent background.
QImage render(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / kDesignSize, size / kDesignSize);
    for (const Part& part : drawing()) {
        if (part.fill)
            painter.fillPath(part.path, QColor::fromRgba(*part.fill));
        if (part.line)
            painter.strokePath(part.path, linePen(*part.line));
    }
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QString svgNumber(qreal value)
{
    QString text = QString::number(value, 'f', 3);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

// A path as SVG path data: moves, lines and cubic curves (Qt keeps arcs and quadratic curves as cubic
// ones), each closed subpath ended with Z.
QString svgPathData(const QPainterPath& path)
{
    QStringList words;
    const auto point = [&words](const QPainterPath::Element& e) {
        words << svgNumber(e.x) << svgNumber(e.y);
    };
    QPointF subpathStart;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            words << QStringLiteral("M");
            subpathStart = e;
            point(e);
        } else if (e.isLineTo()) {
            words << QStringLiteral("L");
            point(e);
        } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
            words << QStringLiteral("C");
            point(e);
            point(path.elementAt(++i));
            point(path.elementAt(++i));
        }
        const bool subpathEnds = i + 1 == path.elementCount() || path.elementAt(i + 1).isMoveTo();
        if (subpathEnds && !e.isMoveTo() && QPointF(path.elementAt(i)) == subpathStart)
            words << QStringLiteral("Z");
    }
    return words.join(QLatin1Char(' '));
}

QString svgColour(QRgb colour)
{
    return QStringLiteral("#%1").arg(colour & 0xffffff, 6, 16, QLatin1Char('0'));
}

// The drawing as an SVG document, for the scalable theme icon.
QByteArray svg()
{
    QString out;
    QTextStream s(&out);
    s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kDesignSize << "\" height=\"" << kDesignSize
      << "\" viewBox=\"0 0 " << kDesignSize << ' ' << kDesignSize << "\">\n"
      << "  <title>TELVORA</title>\n";
    for (const Part& part : drawing()) {
        s << "  <path d=\"" << svgPathData(part.path) << '"';
        if (part.fill)
            s << " fill=\"" << svgColour(*part.fill) << "\" fill-rule=\""
              << (part.path.fillRule() == Qt::OddEvenFill ? "evenodd" : "nonzero") << '"';
        else
            s << " fill=\"none\"";
        if (part.line)
            s << " stroke=\"" << svgColour(*part.line) << "\" stroke-width=\"" << kLine
              << "\" stroke-linecap=\"round\" stroke-linejoin=\"round\"";
        s << "/>\n";
    }
    s << "</svg>\n";
    s.flush();
    return out.toUtf8();
}

// ---- Sources and files ----

constexpr int kLargestDrawn = 1024;
constexpr int kLargestIco = 256;

// An icon image and where it came from: a hand-drawn source keeps to the 16-colour palette.
struct Icon {
    QImage image;
    bool paletted = false;
};

std::optional<Icon> loadSource(const QString& source)
{
    static const QRegularExpression kNumber(QStringLiteral("^[0-9]+$"));
    if (!kNumber.match(source).hasMatch()) {
        const std::optional<QImage> image = readIcon(source);
        if (!image)
            return std::nullopt;
        return Icon{*image, true};
    }
    const int size = source.toInt();
    if (size < 1 || size > kLargestDrawn) {
        fail(QStringLiteral("%1 pixels: the drawing is rendered at 1 to %2 pixels")
                 .arg(source)
                 .arg(kLargestDrawn));
        return std::nullopt;
    }
    return Icon{render(size), false};
}

// A 16-colour image of an .ico: a bitmap header, the palette, the colour bits and the transparency mask,
// both bottom row first and each row padded to 32 bits.
QByteArray palettedIconImage(const QImage& image)
{
    const int size = image.width();
    const int colourStride = (size * 4 + 31) / 32 * 4;
    const int maskStride = (size + 31) / 32 * 4;

    QByteArray colour(colourStride * size, '\0');
    QByteArray mask(maskStride * size, '\0');
    for (int y = 0; y < size; ++y) {
        const int row = size - 1 - y;
        for (int x = 0; x < size; ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 0) {
                // Transparent: the mask keeps the screen, colour 0 (black) leaves it unchanged.
                char& bits = mask[row * maskStride + x / 8];
                bits = static_cast<char>(bits | (0x80 >> (x % 8)));
                continue;
            }
            const int index = *paletteIndex(pixel);
            char& byte = colour[row * colourStride + x / 2];
            byte = static_cast<char>(byte | (x % 2 == 0 ? index << 4 : index));
        }
    }

    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint32(40) << qint32(size) << qint32(2 * size) // height counts colour bits and mask
        << quint16(1) << quint16(4) << quint32(0) << quint32(colour.size() + mask.size()) << qint32(0)
        << qint32(0) << quint32(kPalette.size()) << quint32(0);
    for (const QRgb rgb : kPalette)
        out << quint8(qBlue(rgb)) << quint8(qGreen(rgb)) << quint8(qRed(rgb)) << quint8(0);
    out.writeRawData(colour.constData(), static_cast<int>(colour.size()));
    out.writeRawData(mask.constData(), static_cast<int>(mask.size()));
    return data;
}

// A drawn image of an .ico: 32 bits a pixel, blue, green, red and alpha, bottom row first, then the mask
// that older readers use in place of the alpha.
QByteArray trueColourIconImage(const QImage& image)
{
    const int size = image.width();
    const int maskStride = (size + 31) / 32 * 4;
    QByteArray colour;
    colour.reserve(4 * size * size);
    QByteArray mask(maskStride * size, '\0');
    for (int y = size - 1; y >= 0; --y) {
        const int row = size - 1 - y;
        for (int x = 0; x < size; ++x) {
            const QRgb pixel = image.pixel(x, y);
            colour.append(char(qBlue(pixel))).append(char(qGreen(pixel))).append(char(qRed(pixel)));
            colour.append(char(qAlpha(pixel)));
            if (qAlpha(pixel) == 0) {
                char& bits = mask[row * maskStride + x / 8];
                bits = static_cast<char>(bits | (0x80 >> (x % 8)));
            }
        }
    }
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint32(40) << qint32(size) << qint32(2 * size) << quint16(1) << quint16(32) << quint32(0)
        << quint32(colour.size() + mask.size()) << qint32(0) << qint32(0) << quint32(0) << quint32(0);
    out.writeRawData(colour.constData(), static_cast<int>(colour.size()));
    out.writeRawData(mask.constData(), static_cast<int>(mask.size()));
    return data;
}

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

QByteArray iconFile(const QList<Icon>& icons)
{
    QList<QByteArray> bodies;
    for (const Icon& icon : icons) {
        if (icon.paletted)
            bodies << palettedIconImage(icon.image);
        else if (icon.image.width() >= kLargestIco)
            bodies << pngBytes(icon.image);
        else
            bodies << trueColourIconImage(icon.image);
    }

    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(icons.size());
    quint32 offset = 6 + 16 * icons.size();
    for (int i = 0; i < icons.size(); ++i) {
        const auto size = static_cast<quint8>(icons[i].image.width() % 256); // 0 stands for 256
        const bool paletted = icons[i].paletted;
        out << size << size << quint8(paletted ? kPalette.size() : 0) << quint8(0) << quint16(1)
            << quint16(paletted ? 4 : 32) << quint32(bodies[i].size()) << offset;
        offset += bodies[i].size();
    }
    for (const QByteArray& body : bodies)
        out.writeRawData(body.constData(), static_cast<int>(body.size()));
    return file;
}

// The PNG of a hand-drawn source keeps it on its palette (the 16 colours and one transparent entry)
// rather than in 32 bits.
QImage indexed(const QImage& image)
{
    QList<QRgb> table(kPalette.begin(), kPalette.end());
    const int transparent = static_cast<int>(table.size());
    table << qRgba(0, 0, 0, 0);
    QImage out(image.size(), QImage::Format_Indexed8);
    out.setColorTable(table);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            out.setPixel(x, y, qAlpha(pixel) == 0 ? transparent : *paletteIndex(pixel));
        }
    }
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        fail(QStringLiteral("%1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

int usage()
{
    std::fputs("usage: telvora-icontool png OUT.png SOURCE\n"
               "       telvora-icontool svg OUT.svg\n"
               "       telvora-icontool ico OUT.ico SOURCE...\n"
               "A SOURCE is a 16-colour XPM file, or a size in pixels to render the drawing at.\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    const QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 2)
        return usage();
    const QString& command = args[0];
    const QString& output = args[1];

    if (command == QLatin1String("svg") && args.size() == 2)
        return writeFile(output, svg()) ? 0 : 1;

    QList<Icon> icons;
    for (const QString& source : args.mid(2)) {
        const std::optional<Icon> icon = loadSource(source);
        if (!icon)
            return 1;
        icons << *icon;
    }

    if (command == QLatin1String("png") && icons.size() == 1) {
        // Encoded in memory and written as a whole, as the other files are, so that nothing ever reads a
        // PNG cut off halfway.
        const Icon& icon = icons.front();
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        QImageWriter writer(&png, "png");
        if (!writer.write(icon.paletted ? indexed(icon.image) : icon.image)) {
            fail(QStringLiteral("%1: %2").arg(output, writer.errorString()));
            return 1;
        }
        return writeFile(output, png.data()) ? 0 : 1;
    }
    if (command == QLatin1String("ico") && !icons.isEmpty()) {
        for (const Icon& icon : icons) {
            if (icon.image.width() > kLargestIco) {
                fail(QStringLiteral("%1 pixels: an .ico holds at most %2")
                         .arg(icon.image.width())
                         .arg(kLargestIco));
                return 1;
            }
        }
        return writeFile(output, iconFile(icons)) ? 0 : 1;
    }
    return usage();
}
