#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Executable fixtures for the signer tests: the smallest PE32+ program, the offsets of the header
// fields the tests patch, and a signature block appended the way a code-signing tool does it.
namespace LdTestPe {

constexpr int kSizeOfOptionalHeaderAt = 0x54;
constexpr int kMagicAt = 0x58;
constexpr int kNumberOfRvaAndSizesAt = 0x58 + 108;
constexpr int kSecurityOffsetAt = 0x58 + 112 + 4 * 8;
constexpr int kSecuritySizeAt = kSecurityOffsetAt + 4;

void putU16(QByteArray& data, int at, quint16 value);
void putU32(QByteArray& data, int at, quint32 value);
quint32 getU32(const QByteArray& data, int at);

// DOS header, PE and optional headers with 16 data directories, one code section holding "ret".
QByteArray minimalPe();

// pe with a certificate table holding one PKCS #7 signed-data entry (der) appended, 8-byte
// aligned, and the security directory pointing at it.
QByteArray withSignature(const QByteArray& pe, const QByteArray& der);

// minimalPe signed by a fresh self-signed certificate named commonName; thumbprint receives the
// certificate's SHA-1 thumbprint (40 lower-case hex digits). Empty on failure.
QByteArray selfSignedPe(const char* commonName, QString* thumbprint);

bool writeFile(const QString& path, const QByteArray& data);

} // namespace LdTestPe
