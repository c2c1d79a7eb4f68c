/*
 * Walks a PE file from its DOS header through the PE signature, COFF header and optional header to
 * the security directory, then copies out the first PKCS #7 entry of the certificate table it
 * points at. Each step takes its offset from the one before, so the order is fixed, and each block
 * is fetched through readAt, which refuses ranges outside the file. The file is only parsed here;
 * the signature bytes go to the caller undecoded. The outcome is one of the Result values, which
 * resultText turns into text for logs.
 */
#include "Utils/LdPeSecurityDirectory.h"

#include <QFile>
#include <QFileInfo>

namespace {
constexpr qint64 kDosHeaderSize = 64;
constexpr qint64 kLfanewOffset = 0x3C;
constexpr qint64 kPeSignatureSize = 4;
constexpr qint64 kCoffHeaderSize = 20;
constexpr qint64 kSizeOfOptionalHeaderOffset = 16;
constexpr quint16 kMagicPe32 = 0x10B;
constexpr quint16 kMagicPe32Plus = 0x20B;
constexpr quint32 kSecurityDirectoryIndex = 4;
constexpr quint32 kDataDirectoryEntrySize = 8;
constexpr quint32 kWinCertificateHeaderSize = 8;
constexpr quint16 kWinCertTypePkcsSignedData = 0x0002;

// Builds the value from single bytes, lowest first, so neither alignment nor the byte order of the
// host matters. The quint8 casts stop a negative char from spreading its sign bits: bytes 0B 02
// give 0x20B.
quint16 readU16(const char* p)
{
    return quint16(quint8(p[0]) | (quint8(p[1]) << 8));
}

quint32 readU32(const char* p)
{
    return quint32(quint8(p[0])) | (quint32(quint8(p[1])) << 8) | (quint32(quint8(p[2])) << 16) |
           (quint32(quint8(p[3])) << 24);
}

// Reads exactly size bytes at offset, after checking that they lie inside the file.
bool readAt(QFile& file, qint64 fileSize, qint64 offset, qint64 size, QByteArray& out)
{
    // Compares size with the space left instead of adding offset and size, so large values can't
    // overflow. In a 100-byte file, offset 90 with size 20 fails because 20 > 10.
    if (offset < 0 || size < 0 || offset > fileSize || size > fileSize - offset)
        return false;
    if (!file.seek(offset))
        return false;
    out = file.read(size);
    return out.size() == size;
}
} // namespace

LdPeSecurityDirectory::Result LdPeSecurityDirectory::readSignature(const QString& filePath, QByteArray& pkcs7,
                                                                   quint32 maxTableBytes)
{
    // Cleared first, so a caller who gets anything but Ok never sees bytes from an earlier call.
    pkcs7.clear();
    // Opening a FIFO or device would block or read forever.
    const QFileInfo info(filePath);
    if (!info.isFile())
        return OpenFailed;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return OpenFailed;
    const qint64 fileSize = file.size();

    QByteArray dos;
    if (!readAt(file, fileSize, 0, kDosHeaderSize, dos) || dos.at(0) != 'M' || dos.at(1) != 'Z')
        return NotPe;
    // The unsigned 32-bit value is widened to 64 bits, so it can't turn negative and the sums
    // built on it can't wrap.
    const qint64 peOffset = readU32(dos.constData() + kLfanewOffset);

    QByteArray pe;
    if (!readAt(file, fileSize, peOffset, kPeSignatureSize + kCoffHeaderSize, pe))
        return NotPe;
    if (pe.at(0) != 'P' || pe.at(1) != 'E' || pe.at(2) != 0 || pe.at(3) != 0)
        return NotPe;
    const quint32 optionalHeaderSize =
        readU16(pe.constData() + kPeSignatureSize + kSizeOfOptionalHeaderOffset);
    const qint64 optionalOffset = peOffset + kPeSignatureSize + kCoffHeaderSize;

    QByteArray magicBytes;
    if (optionalHeaderSize < 2 || !readAt(file, fileSize, optionalOffset, 2, magicBytes))
        return NotPe;
    const quint16 magic = readU16(magicBytes.constData());
    // The two optional header layouts differ in the width of some fields, which moves the
    // directory count and the directory array 16 bytes further on in PE32+.
    quint32 rvaCountOffset = 0;
    quint32 directoriesOffset = 0;
    if (magic == kMagicPe32) {
        rvaCountOffset = 92;
        directoriesOffset = 96;
    } else if (magic == kMagicPe32Plus) {
        rvaCountOffset = 108;
        directoriesOffset = 112;
    } else {
        return NotPe;
    }

    // Only the header up to the end of entry 4 is needed: 96 + 5 * 8 = 136 bytes for PE32, 112 + 5
    // * 8 = 152 for PE32+. A shorter header has no room for the entry and counts as unsigned.
    const quint32 securityEntryEnd =
        directoriesOffset + (kSecurityDirectoryIndex + 1) * kDataDirectoryEntrySize;
    QByteArray optional;
    if (optionalHeaderSize < securityEntryEnd)
        return Unsigned;
    if (!readAt(file, fileSize, optionalOffset, securityEntryEnd, optional))
        return Damaged;
    // The entry exists only if the header declares at least 5 directories, whatever bytes lie in
    // its place.
    const quint32 directoryCount = readU32(optional.constData() + rvaCountOffset);
    if (directoryCount <= kSecurityDirectoryIndex)
        return Unsigned;
    const char* security =
        optional.constData() + directoriesOffset + kSecurityDirectoryIndex * kDataDirectoryEntrySize;
    // The security directory holds a file offset, not an address in the loaded image.
    const qint64 tableOffset = readU32(security);
    const qint64 tableSize = readU32(security + 4);
    if (tableOffset == 0 && tableSize == 0)
        return Unsigned;
    if (tableSize < kWinCertificateHeaderSize || tableOffset > fileSize || tableSize > fileSize - tableOffset)
        return Damaged;
    if (tableSize > qint64(maxTableBytes))
        return TooLarge;

    QByteArray table;
    if (!readAt(file, fileSize, tableOffset, tableSize, table))
        return Damaged;

    // WIN_CERTIFICATE entries, each starting on an 8-byte boundary.
    qint64 position = 0;
    while (position + kWinCertificateHeaderSize <= tableSize) {
        const char* entry = table.constData() + position;
        const qint64 length = readU32(entry);
        // The entry header is a 4-byte length, a 2-byte revision and this 2-byte type. The length
        // includes these 8 bytes.
        const quint16 type = readU16(entry + 6);
        if (length < kWinCertificateHeaderSize || length > tableSize - position)
            return Damaged;
        if (type == kWinCertTypePkcsSignedData) {
            pkcs7 =
                table.mid(int(position + kWinCertificateHeaderSize), int(length - kWinCertificateHeaderSize));
            // An entry of length 8 is only a header, which leaves no signature bytes and is
            // reported as damaged.
            return pkcs7.isEmpty() ? Damaged : Ok;
        }
        // Rounds the length up to a multiple of 8: 13 becomes (13 + 7) & ~7 = 16. Since length is
        // at least 8, the position moves on each time, and padding that runs past the table just
        // ends the loop.
        position += (length + 7) & ~qint64(7);
    }
    return Unsigned;
}

const char* LdPeSecurityDirectory::resultText(Result result)
{
    switch (result) {
    case Ok:
        return "ok";
    case OpenFailed:
        return "cannot open file";
    case NotPe:
        return "not a PE file";
    case Unsigned:
        return "no signature";
    case Damaged:
        return "damaged security directory";
    case TooLarge:
        return "certificate table too large";
    }
    return "unknown";
}
