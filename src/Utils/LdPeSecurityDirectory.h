#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Reads the Authenticode signature block of a PE executable (the attribute certificate table that
// the security data directory points at). Every offset and size from the file is checked against
// the file before it is used, and the table is never larger than a fixed cap.
class LdPeSecurityDirectory
{
public:
    // Real tables are tens of kilobytes even with several nested signatures.
    static constexpr quint32 kMaxCertificateTableBytes = 8 * 1024 * 1024;

    enum Result
    {
        Ok = 0,
        OpenFailed, // missing, unreadable or not a regular file
        NotPe,      // no DOS/PE headers or an unknown optional header
        Unsigned,   // no security directory or no PKCS #7 entry in it
        Damaged,    // a header, the directory or an entry points outside the file
        TooLarge,   // the certificate table is larger than the cap
    };

    // The DER bytes of the first PKCS #7 signed-data entry of the file.
    static Result readSignature(const QString& filePath, QByteArray& pkcs7,
                                quint32 maxTableBytes = kMaxCertificateTableBytes);

    static const char* resultText(Result result);
};
