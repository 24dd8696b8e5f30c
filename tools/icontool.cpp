// Turns the icon sources (XPM on the 16-colour palette) into what the platforms install: a PNG per size
// for the freedesktop icon theme and one Windows .ico holding every size as a 16-colour (4 bits a pixel)
// image with a transparency mask, as 16-colour icons are stored.
//
//   telvora-icontool png OUT.png IN.xpm
//   telvora-icontool ico OUT.ico IN.xpm...

#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QList>
#include <QSaveFile>
#include <QStringList>

#include <array>
#include <cstdio>
#include <optional>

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

// Reads one icon source and holds it to what a 16-colour icon can store: square, at most 255 pixels a side,
// each pixel either fully transparent or one of the palette's colours.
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

// One image of an .ico: a bitmap header, the palette, the colour bits and the transparency mask, both
// bottom row first and each row padded to 32 bits.
QByteArray iconImage(const QImage& image)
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

QByteArray iconFile(const QList<QImage>& images)
{
    QList<QByteArray> bodies;
    for (const QImage& image : images)
        bodies << iconImage(image);

    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(images.size());
    quint32 offset = 6 + 16 * images.size();
    for (int i = 0; i < images.size(); ++i) {
        const auto size = static_cast<quint8>(images[i].width());
        out << size << size << quint8(kPalette.size()) << quint8(0) << quint16(1) << quint16(4)
            << quint32(bodies[i].size()) << offset;
        offset += bodies[i].size();
    }
    for (const QByteArray& body : bodies)
        out.writeRawData(body.constData(), static_cast<int>(body.size()));
    return file;
}

// The PNG keeps the icon on its palette (the 16 colours and one transparent entry) rather than in 32 bits.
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
    std::fputs("usage: telvora-icontool png OUT.png IN.xpm\n"
               "       telvora-icontool ico OUT.ico IN.xpm...\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    const QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 3)
        return usage();
    const QString& command = args[0];
    const QString& output = args[1];

    QList<QImage> images;
    for (const QString& input : args.mid(2)) {
        const std::optional<QImage> image = readIcon(input);
        if (!image)
            return 1;
        images << *image;
    }

    if (command == QLatin1String("png") && images.size() == 1) {
        QImageWriter writer(output, "png");
        if (!writer.write(indexed(images.front()))) {
            fail(QStringLiteral("%1: %2").arg(output, writer.errorString()));
            return 1;
        }
        return 0;
    }
    if (command == QLatin1String("ico"))
        return writeFile(output, iconFile(images)) ? 0 : 1;
    return usage();
}
