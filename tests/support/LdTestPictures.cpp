#include "LdTestPictures.h"

#include <QtEndian>

#include <algorithm>

#include <zlib.h>

#include <vector>

namespace {
void appendChunk(QByteArray& out, const char* type, const QByteArray& data)
{
    char length[4];
    qToBigEndian<quint32>(quint32(data.size()), length);
    out.append(length, 4);
    QByteArray body(type, 4);
    body += data;
    out += body;
    const uLong crc =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()));
    char crcBytes[4];
    qToBigEndian<quint32>(quint32(crc), crcBytes);
    out.append(crcBytes, 4);
}

// deep: 16-bit RGBA samples instead of 8-bit RGB.
QByteArray header(int width, int height, const QByteArray& note, bool deep = false)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    char ihdr[13];
    qToBigEndian<quint32>(quint32(width), ihdr);
    qToBigEndian<quint32>(quint32(height), ihdr + 4);
    ihdr[8] = deep ? 16 : 8; // bits per sample
    ihdr[9] = deep ? 6 : 2;  // RGBA or RGB
    ihdr[10] = 0;            // deflate
    ihdr[11] = 0;            // adaptive filters
    ihdr[12] = 0;            // not interlaced
    appendChunk(out, "IHDR", QByteArray(ihdr, 13));
    if (!note.isEmpty())
        appendChunk(out, "tEXt", QByteArray("Comment", 8) + note);
    return out;
}
// The header, then rows of the picture's rows (all of one colour) as its data.
QByteArray withRows(int width, int height, QRgb colour, int rows, const QByteArray& note, bool deep = false)
{
    QByteArray out = header(width, height, note, deep);
    // Each row: filter type 0, then the pixels (each sample twice when deep: 16 bits, opaque).
    const size_t pixelBytes = deep ? 8 : 3;
    std::vector<unsigned char> row(1 + size_t(width) * pixelBytes);
    row[0] = 0;
    for (int x = 0; x < width; ++x) {
        unsigned char* pixel = row.data() + 1 + size_t(x) * pixelBytes;
        const unsigned char samples[4] = {uchar(qRed(colour)), uchar(qGreen(colour)), uchar(qBlue(colour)),
                                          0xff};
        for (size_t i = 0; i < (deep ? 4u : 3u); ++i) {
            if (deep) {
                pixel[2 * i] = samples[i];
                pixel[2 * i + 1] = samples[i];
            } else {
                pixel[i] = samples[i];
            }
        }
    }
    z_stream stream{};
    deflateInit(&stream, 1);
    QByteArray idat;
    std::vector<unsigned char> buffer(1 << 16);
    for (int y = 0; y <= rows; ++y) {
        const bool last = y == rows;
        stream.next_in = last ? nullptr : row.data();
        stream.avail_in = last ? 0 : uInt(row.size());
        do {
            stream.next_out = buffer.data();
            stream.avail_out = uInt(buffer.size());
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(reinterpret_cast<const char*>(buffer.data()), int(buffer.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    appendChunk(out, "IDAT", idat);
    appendChunk(out, "IEND", QByteArray());
    return out;
}
} // namespace

namespace LdTestPictures {

QByteArray png(int width, int height, QRgb colour, const QByteArray& note)
{
    return withRows(width, height, colour, height, note);
}

QByteArray pngDeep(int width, int height, QRgb colour, const QByteArray& note)
{
    return withRows(width, height, colour, height, note, true);
}

QByteArray pngHeader(int width, int height, const QByteArray& note)
{
    // One row of pixel data: a reader finds the header and the start of the data, and the picture
    // never decodes.
    return withRows(width, height, qRgb(0, 0, 0), 1, note);
}

namespace {
void put16(QByteArray& out, quint32 v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void put32(QByteArray& out, quint32 v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
} // namespace

QByteArray ico(const QList<QByteArray>& images, int directorySide)
{
    QByteArray out;
    put16(out, 0); // reserved
    put16(out, 1); // an icon
    put16(out, quint32(images.size()));
    quint32 offset = quint32(6 + 16 * images.size());
    const char side = char(directorySide >= 256 ? 0 : directorySide);
    for (const QByteArray& image : images) {
        out.append(side);
        out.append(side);
        out.append(char(0)); // colours
        out.append(char(0)); // reserved
        put16(out, 1);       // planes
        put16(out, 32);      // bits per pixel
        put32(out, quint32(image.size()));
        put32(out, offset);
        offset += quint32(image.size());
    }
    for (const QByteArray& image : images)
        out.append(image);
    return out;
}

QByteArray bmpImage(int width, int height, int rows)
{
    QByteArray out;
    put32(out, 40);
    put32(out, quint32(width));
    put32(out, quint32(height * 2)); // the picture and its mask
    put16(out, 1);                   // planes
    put16(out, 32);                  // bits per pixel
    put32(out, 0);                   // no compression
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    const int kept = rows < 0 ? height : std::min(rows, height);
    // The pixels, then the mask (one bit a pixel, rows padded to 32 bits).
    out.append(QByteArray(kept * width * 4, char(0x40)));
    out.append(QByteArray(kept * ((width + 31) / 32) * 4, char(0)));
    return out;
}

QByteArray gif(const QSize& screen, const QSize& frame, const QPoint& at)
{
    QByteArray out("GIF89a");
    put16(out, quint32(screen.width()));
    put16(out, quint32(screen.height()));
    out.append(char(0x80)); // a global colour table of two entries
    out.append(char(0));    // background colour
    out.append(char(0));
    out.append("\x10\x20\x30\xf0\xe0\xd0", 6);
    out.append(char(0x2C));
    put16(out, quint32(at.x()));
    put16(out, quint32(at.y()));
    put16(out, quint32(frame.width()));
    put16(out, quint32(frame.height()));
    out.append(char(0));
    // Codes of 3 bits: clear (4), then end (5).
    out.append(char(2));
    out.append(char(1));
    out.append(char(0x2C));
    out.append(char(0));
    out.append(char(0x3B));
    return out;
}

} // namespace LdTestPictures
