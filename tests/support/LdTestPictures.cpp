#include "LdTestPictures.h"

#include <QtEndian>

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

QByteArray header(int width, int height, const QByteArray& note)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    char ihdr[13];
    qToBigEndian<quint32>(quint32(width), ihdr);
    qToBigEndian<quint32>(quint32(height), ihdr + 4);
    ihdr[8] = 8;  // bits per sample
    ihdr[9] = 2;  // RGB
    ihdr[10] = 0; // deflate
    ihdr[11] = 0; // adaptive filters
    ihdr[12] = 0; // not interlaced
    appendChunk(out, "IHDR", QByteArray(ihdr, 13));
    if (!note.isEmpty())
        appendChunk(out, "tEXt", QByteArray("Comment", 8) + note);
    return out;
}
// The header, then rows of the picture's rows (all of one colour) as its data.
QByteArray withRows(int width, int height, QRgb colour, int rows, const QByteArray& note)
{
    QByteArray out = header(width, height, note);
    // Each row: filter type 0, then the pixels.
    std::vector<unsigned char> row(1 + size_t(width) * 3);
    row[0] = 0;
    for (int x = 0; x < width; ++x) {
        row[1 + size_t(x) * 3] = uchar(qRed(colour));
        row[2 + size_t(x) * 3] = uchar(qGreen(colour));
        row[3 + size_t(x) * 3] = uchar(qBlue(colour));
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

QByteArray pngHeader(int width, int height, const QByteArray& note)
{
    // One row of pixel data: a reader finds the header and the start of the data, and the picture
    // never decodes.
    return withRows(width, height, qRgb(0, 0, 0), 1, note);
}

} // namespace LdTestPictures
