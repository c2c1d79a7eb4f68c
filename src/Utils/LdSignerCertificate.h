#pragma once

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

// One certificate of a signer's chain. Texts carry no tab, CR, LF or NUL.
struct LdCertificateInfo
{
    std::string subjectName;
    std::string issuerName;
    // Serial number as lower-case hexadecimal, most significant byte first.
    std::string serialNumber;
    // SHA-1 of the DER encoding, 40 lower-case hexadecimal digits.
    std::string thumbprint;
    std::string signatureAlgorithm;
    std::string version;
    // "yyyy/MM/dd hh:mm:ss", UTC.
    std::string validFrom;
    std::string validTo;
};

// One Authenticode signature of a file: the primary one or a nested one.
struct LdSignerInfo
{
    std::string hashAlgorithm;
    std::string version;
    // Time stamp of the signature in local time, "yyyy/MM/dd hh:mm:ss"; empty without one.
    std::string signingTime;
    // The signer's certificate first, then its issuers.
    std::vector<LdCertificateInfo> chain;
};

enum class LdHashAlgorithm
{
    Sha1,
    Md5,
    Sha256,
};

// Reads the signers of an executable's embedded Authenticode signatures. Decides nothing: whether
// a signer is acceptable is the caller's business (nothing here checks the signatures).
class LdSignerCertificate
{
public:
    // A chain longer than this is cut: no real chain comes near it.
    static constexpr int kMaxChainDepth = 10;
    // Nested signatures read beside the primary one.
    static constexpr int kMaxNestedSignatures = 32;

    // 1 when at least one signature was read, else 0. out is cleared first. trustedRootDir is a
    // hashed certificate folder searched for issuers missing from the signature (empty: the
    // system's trust store).
    static int GetSignerCertificateInfo(const QString& filePath, std::vector<LdSignerInfo>& out,
                                        const QString& trustedRootDir = QString());
    // The same for a PKCS #7 signed-data blob (DER).
    static int GetSignerCertificateInfoFromPkcs7(const QByteArray& der, std::vector<LdSignerInfo>& out,
                                                 const QString& trustedRootDir = QString());

    // The digest of the bytes as lower-case hexadecimal; false for an unknown algorithm.
    static bool CalculateHashOfBytes(const unsigned char* data, LdHashAlgorithm algorithm, size_t length,
                                     std::string& hex);

    static std::string wideToUtf8(const std::wstring& text);
    static std::wstring utf8ToWide(const std::string& text);
    // The system's text for an error number: one line, no trailing dots or spaces, UTF-8.
    static std::string systemErrorText(int errorNumber);
};
