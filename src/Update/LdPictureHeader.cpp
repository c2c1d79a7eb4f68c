#include "Update/LdPictureHeader.h"

#include <QtEndian>

#include <cstring>

namespace {
constexpr int kIcoHeaderBytes = 6;
constexpr int kIcoEntryBytes = 16;
constexpr char kPngMagic[] = "\x89PNG\r\n\x1a\n";
constexpr int kPngMagicBytes = 8;
// The magic, the first chunk's length and type, then width and height.
constexpr int kPngSizeEnd = kPngMagicBytes + 16;
// biSize, biWidth, biHeight.
constexpr int kBmpSizeEnd = 12;

quint16 le16(const uchar* p)
{
    return qFromLittleEndian<quint16>(p);
}

quint32 le32(const uchar* p)
{
    return qFromLittleEndian<quint32>(p);
}

// The bytes [offset, offset + length) when they lie inside data, else null.
const uchar* span(const QByteArray& data, qint64 offset, qint64 length)
{
    if (offset < 0 || length < 0 || offset > data.size() || length > data.size() - offset)
        return nullptr;
    return reinterpret_cast<const uchar*>(data.constData()) + offset;
}

QSize larger(const QSize& a, const QSize& b)
{
    if (!a.isValid())
        return b;
    if (!b.isValid())
        return a;
    return qint64(a.width()) * a.height() >= qint64(b.width()) * b.height() ? a : b;
}

// The size the image stored at [offset, offset + length) decodes to; invalid when it cannot.
QSize icoImageSize(const QByteArray& bytes, qint64 offset)
{
    if (const uchar* png = span(bytes, offset, kPngSizeEnd)) {
        if (std::memcmp(png, kPngMagic, kPngMagicBytes) == 0) {
            if (std::memcmp(png + 12, "IHDR", 4) != 0)
                return QSize();
            const quint32 width = qFromBigEndian<quint32>(png + 16);
            const quint32 height = qFromBigEndian<quint32>(png + 20);
            // A PNG side is at most 2^31 - 1; anything else fails in the decoder.
            if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
                return QSize();
            return QSize(int(width), int(height));
        }
    }
    const uchar* bmp = span(bytes, offset, kBmpSizeEnd);
    if (!bmp)
        return QSize();
    // Signed, and the height covers the picture and its mask.
    const qint64 width = qAbs(qint64(qint32(le32(bmp + 4))));
    const qint64 height = qAbs(qint64(qint32(le32(bmp + 8)))) / 2;
    if (width == 0 || height == 0)
        return QSize();
    return QSize(int(qMin<qint64>(width, 0x7fffffff)), int(qMin<qint64>(height, 0x7fffffff)));
}

LdPictureHeader::Size unreadable(const QString& reason)
{
    LdPictureHeader::Size size;
    size.reason = reason;
    return size;
}
} // namespace

LdPictureHeader::Size LdPictureHeader::ico(const QByteArray& bytes)
{
    const uchar* head = span(bytes, 0, kIcoHeaderBytes);
    if (!head || le16(head) != 0 || (le16(head + 2) != 1 && le16(head + 2) != 2))
        return unreadable(QStringLiteral("no icon directory"));
    const int count = le16(head + 4);
    if (count == 0)
        return unreadable(QStringLiteral("an icon directory without images"));
    if (count > kMaxIcoImages)
        return unreadable(QStringLiteral("an icon directory of %1 images").arg(count));
    Size size;
    for (int i = 0; i < count; ++i) {
        const uchar* entry = span(bytes, kIcoHeaderBytes + qint64(i) * kIcoEntryBytes, kIcoEntryBytes);
        if (!entry)
            return unreadable(QStringLiteral("icon directory cut short"));
        // The reader takes an image's bytes in one read of the length the directory gives: a
        // length past the end of the file would have it allocate that much first.
        const qint64 length = le32(entry + 8);
        const qint64 offset = le32(entry + 12);
        if (!span(bytes, offset, length))
            return unreadable(QStringLiteral("icon image %1 lies past the end of the file").arg(i));
        const QSize image = icoImageSize(bytes, offset);
        if (i == 0)
            size.first = image;
        size.largest = larger(size.largest, image);
    }
    if (!size.first.isValid())
        return unreadable(QStringLiteral("the first icon image has no readable header"));
    size.ok = true;
    return size;
}

LdPictureHeader::Size LdPictureHeader::gif(const QByteArray& bytes)
{
    const uchar* head = span(bytes, 0, 13);
    if (!head || (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0))
        return unreadable(QStringLiteral("no GIF header"));
    const int screenWidth = le16(head + 6);
    const int screenHeight = le16(head + 8);
    qint64 at = 13;
    if (head[10] & 0x80)
        at += 3 * (qint64(1) << ((head[10] & 0x07) + 1));
    // Extensions before the first image are skipped, sub-block by sub-block.
    for (;;) {
        const uchar* introducer = span(bytes, at, 1);
        if (!introducer)
            return unreadable(QStringLiteral("a GIF without an image"));
        if (*introducer == 0x2C) {
            const uchar* descriptor = span(bytes, at + 1, 8);
            if (!descriptor)
                return unreadable(QStringLiteral("GIF image descriptor cut short"));
            const int left = le16(descriptor);
            const int top = le16(descriptor + 2);
            const int width = le16(descriptor + 4);
            const int height = le16(descriptor + 6);
            Size size;
            // The decoder's canvas is the screen, or the frame's extent where the screen has none.
            size.first = QSize(screenWidth > 0 ? screenWidth : left + width,
                               screenHeight > 0 ? screenHeight : top + height);
            // The larger of both bounds it whichever the decoder takes.
            size.largest = QSize(qMax(screenWidth, left + width), qMax(screenHeight, top + height));
            if (size.first.isEmpty())
                return unreadable(QStringLiteral("a GIF of no pixels"));
            size.ok = true;
            return size;
        }
        if (*introducer != 0x21 || !span(bytes, at + 1, 1))
            return unreadable(QStringLiteral("a GIF without an image"));
        at += 2;
        for (;;) {
            const uchar* length = span(bytes, at, 1);
            if (!length)
                return unreadable(QStringLiteral("GIF extension cut short"));
            at += 1 + *length;
            if (*length == 0)
                break;
        }
    }
}

int LdPictureHeader::jpegScans(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 size = bytes.size();
    int scans = 0;
    qint64 at = 2; // after the start of image
    while (at + 1 < size && scans <= kMaxJpegScans) {
        if (data[at] != 0xFF) {
            ++at;
            continue;
        }
        const uchar marker = data[at + 1];
        // Fill bytes, a stuffed zero, restart markers: no segment of their own.
        if (marker == 0xFF || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += marker == 0xFF ? 1 : 2;
            continue;
        }
        if (marker == 0xD9) // end of image
            break;
        if (at + 3 >= size)
            break;
        const qint64 length = (qint64(data[at + 2]) << 8) | data[at + 3];
        if (marker == 0xDA)
            ++scans;
        // The entropy-coded data after a scan header is passed over byte by byte above.
        at += 2 + length;
    }
    return scans;
}
