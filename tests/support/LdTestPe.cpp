/*
 * Builds a tiny 64-bit Windows executable in memory and can attach a signature made with a
 * throwaway key. selfSignedPe() creates a key and certificate, signs a short text, and hands the
 * encoded result to withSignature(), which appends it to the image from minimalPe() and records
 * its place in the headers. The put helpers write little-endian numbers at fixed offsets into
 * bytes that must already exist.
 */
#include "LdTestPe.h"

#include <QFile>

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

namespace LdTestPe {

// Low byte first: 0x8664 is stored as 64 86.
void putU16(QByteArray& data, int at, quint16 value)
{
    data[at] = char(value & 0xFF);
    data[at + 1] = char(value >> 8);
}

void putU32(QByteArray& data, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        data[at + i] = char((value >> (8 * i)) & 0xFF);
}

quint32 getU32(const QByteArray& data, int at)
{
    quint32 value = 0;
    // Starts at the highest byte. The quint8 cast matters because a plain char of 0xFF may be
    // negative and would set all the higher bits.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(data.at(at + i));
    return value;
}

QByteArray minimalPe()
{
    // Two blocks of 0x200 bytes, the headers and then the one section. Fields not written below
    // stay zero.
    QByteArray pe(0x400, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    // The field at 0x3C holds the offset of the PE signature. Four signature bytes and the 20-byte
    // file header put the optional header at 0x58.
    putU32(pe, 0x3C, 0x40);
    pe[0x40] = 'P';
    pe[0x41] = 'E';
    int at = 0x44;
    putU16(pe, at, 0x8664);      // machine
    putU16(pe, at + 2, 1);       // sections
    putU16(pe, at + 16, 240);    // optional header size
    putU16(pe, at + 18, 0x0022); // executable, large address aware
    at = kMagicAt;
    putU16(pe, at, 0x20B);
    pe[at + 2] = 14;
    putU32(pe, at + 4, 0x200);       // size of code
    putU32(pe, at + 16, 0x1000);     // entry point
    putU32(pe, at + 20, 0x1000);     // base of code
    // The two halves form one 64-bit value: 0x1 and 0x40000000 give 0x140000000.
    putU32(pe, at + 24, 0x40000000); // image base (low half)
    putU32(pe, at + 28, 0x1);        // image base (high half)
    putU32(pe, at + 32, 0x1000);     // section alignment
    putU32(pe, at + 36, 0x200);      // file alignment
    putU16(pe, at + 40, 6);          // OS version
    putU16(pe, at + 48, 6);          // subsystem version
    putU32(pe, at + 56, 0x2000);     // size of image
    putU32(pe, at + 60, 0x200);      // size of headers
    putU16(pe, at + 68, 3);          // console
    putU16(pe, at + 70, 0x8160);
    putU32(pe, at + 72, 0x100000); // stack reserve
    putU32(pe, at + 80, 0x1000);   // stack commit
    putU32(pe, at + 88, 0x100000); // heap reserve
    putU32(pe, at + 96, 0x1000);   // heap commit
    putU32(pe, at + 108, 16);      // data directories
    // The section table follows the optional header, whose size was given as 240 above; the two
    // numbers must change together.
    at = kMagicAt + 240;
    pe.replace(at, 5, ".text");
    putU32(pe, at + 8, 0x10);
    putU32(pe, at + 12, 0x1000);
    putU32(pe, at + 16, 0x200);
    putU32(pe, at + 20, 0x200);
    putU32(pe, at + 36, 0x60000020);
    // File offset 0x200 is loaded at 0x1000, so this byte is the one at the entry point.
    pe[0x200] = char(0xC3);
    return pe;
}

QByteArray withSignature(const QByteArray& pe, const QByteArray& der)
{
    QByteArray out = pe;
    const int table = out.size();
    QByteArray entry(8, '\0');
    // The entry's own length counts its 8-byte header and the signature but not the padding, while
    // the directory size does include it: 1001 signature bytes give 1009 here and 1016 there.
    putU32(entry, 0, quint32(8 + der.size()));
    putU16(entry, 4, 0x0200); // revision 2.0
    putU16(entry, 6, 0x0002); // PKCS #7 signed data
    entry += der;
    while (entry.size() % 8 != 0)
        entry += '\0';
    out += entry;
    // This directory holds a file offset, not a loaded address. The table begins at the old end of
    // the image, which should be a multiple of 8, as the 0x400 bytes of minimalPe() are.
    putU32(out, kSecurityOffsetAt, quint32(table));
    putU32(out, kSecuritySizeAt, quint32(entry.size()));
    return out;
}

namespace {
struct Free
{
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(PKCS7* p) const { PKCS7_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
} // namespace

QByteArray selfSignedPe(const char* commonName, QString* thumbprint)
{
    std::unique_ptr<EVP_PKEY, Free> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, Free> cert(X509_new());
    if (!key || !cert)
        return QByteArray();
    // The version counts from zero, so 2 means X.509 v3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0x1234);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    // Subject and issuer get the same name, as the certificate is signed with its own key.
    for (X509_NAME* name : {X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())})
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_pubkey(cert.get(), key.get());
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return QByteArray();

    std::unique_ptr<BIO, Free> data(BIO_new_mem_buf("payload", 7));
    // The signature covers the seven bytes of "payload", not the contents of the executable. The
    // text is embedded, since no detached flag is given.
    std::unique_ptr<PKCS7, Free> message(
        PKCS7_sign(cert.get(), key.get(), nullptr, data.get(), PKCS7_BINARY | PKCS7_NOSMIMECAP));
    if (!message)
        return QByteArray();
    unsigned char* der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer, so it is copied and then
    // released with OPENSSL_free().
    const int length = i2d_PKCS7(message.get(), &der);
    if (length <= 0)
        return QByteArray();
    const QByteArray signature(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The thumbprint is the SHA-1 of the whole encoded certificate, 20 bytes written as 40
    // lowercase hex digits.
    if (!X509_digest(cert.get(), EVP_sha1(), digest, &digestLength))
        return QByteArray();
    if (thumbprint)
        *thumbprint =
            QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(digestLength)).toHex());
    return withSignature(minimalPe(), signature);
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace LdTestPe
