/*
 * Checks how signatures embedded in PE files are found, decoded and turned into signer chains,
 * hash names and signing times. There are two ways in: GetSignerCertificateInfo takes a file, and
 * is fed programs signed by openssl and osslsigncode in initTestCase;
 * GetSignerCertificateInfoFromPkcs7 takes the DER message alone, so unusual chains can be built in
 * memory with newKey, makeCert, signMessage and toDer. initTestCase runs first and leaves its
 * files in m_dir, which the tests share. Tests that write files of their own there use other
 * names, so the signed ones stay unchanged.
 */
#include "LdTestPe.h"
#include "Utils/LdPeSecurityDirectory.h"
#include "Utils/LdSignerCertificate.h"

#include <QtTest>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cerrno>

using LdTestPe::getU32;
using LdTestPe::kMagicAt;
using LdTestPe::kNumberOfRvaAndSizesAt;
using LdTestPe::kSecurityOffsetAt;
using LdTestPe::kSecuritySizeAt;
using LdTestPe::kSizeOfOptionalHeaderAt;
using LdTestPe::minimalPe;
using LdTestPe::putU16;
using LdTestPe::putU32;
using LdTestPe::writeFile;

namespace {
// A file that cannot be opened gives an empty array, just like an empty file, so a fixture that
// was not made shows up only in later offsets and sizes.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One deleter with an overload per OpenSSL type serves all four aliases below. unique_ptr calls it
// only for a non-null pointer, so a failed creation needs no special case.
struct KeyFree
{
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(PKCS7* p) const { PKCS7_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, KeyFree>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, KeyFree>;
using BioPtr = std::unique_ptr<BIO, KeyFree>;

KeyPtr newKey()
{
    return KeyPtr(EVP_EC_gen("P-256"));
}

// A bare certificate (no extensions) with the given names, signed by issuerKey.
CertPtr makeCert(const char* subject, const char* issuer, EVP_PKEY* subjectKey, EVP_PKEY* issuerKey,
                 long serial)
{
    CertPtr cert(X509_new());
    // X.509 counts versions from zero, so 2 means v3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Both times are offsets in seconds from now, which makes the certificate valid for one day.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(subject), -1, -1, 0);
    // The issuer name is plain text and is not compared with issuerKey. Callers must pass a name
    // and a key that belong together, and that freedom is what lets them build loops.
    X509_NAME_add_entry_by_txt(X509_get_issuer_name(cert.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(issuer), -1, -1, 0);
    X509_set_pubkey(cert.get(), subjectKey);
    // Signing comes last because the signature covers every field set above; a later change would
    // invalidate it.
    X509_sign(cert.get(), issuerKey, EVP_sha256());
    return cert;
}

// A signed-data message by signer over a few bytes, carrying exactly the given certificates.
Pkcs7Ptr signMessage(X509* signer, EVP_PKEY* key, const std::vector<X509*>& certificates)
{
    BioPtr data(BIO_new_mem_buf("payload", 7));
    // PKCS7_NOCERTS keeps the signer's certificate from being added by itself, so the loop below
    // alone decides which certificates the message holds and in which order.
    Pkcs7Ptr message(
        PKCS7_sign(signer, key, nullptr, data.get(), PKCS7_BINARY | PKCS7_NOCERTS | PKCS7_NOSMIMECAP));
    // PKCS7_add_certificate takes a reference of its own, so the caller still owns its
    // certificates.
    for (X509* certificate : certificates)
        PKCS7_add_certificate(message.get(), certificate);
    return message;
}

QByteArray toDer(PKCS7* message)
{
    // With a null pointer i2d_PKCS7 allocates the buffer itself; it is copied and then has to go
    // back through OPENSSL_free. A negative length means failure and is raised to 0, which gives
    // an empty array.
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(message, &der);
    QByteArray result(reinterpret_cast<const char*>(der), qMax(length, 0));
    OPENSSL_free(der);
    return result;
}

// The result belongs to the message and must not be freed or used after the message is gone.
PKCS7_SIGNER_INFO* firstSigner(PKCS7* message)
{
    return sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(message), 0);
}

// Signing times are reported in local time, so the expected text is worked out at run time and the
// tests hold in any time zone.
QString expectedLocalTime(qint64 epochSeconds)
{
    return QDateTime::fromSecsSinceEpoch(epochSeconds).toLocalTime().toString("yyyy/MM/dd HH:mm:ss");
}

// Names come in chain order, signer first, so one comparison covers both the length of a chain and
// its order.
QStringList subjects(const LdSignerInfo& signer)
{
    QStringList names;
    for (const LdCertificateInfo& certificate : signer.chain)
        names << QString::fromStdString(certificate.subjectName);
    return names;
}
} // namespace

class TestSignerCertificate : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void notSignedGivesZero_data();
    void notSignedGivesZero();
    void truncatedFileGivesZero_data();
    void truncatedFileGivesZero();
    void hostileHeaders_data();
    void hostileHeaders();
    void tableOverCapIsRefusedUnread();
    void damagedSignatureBytesNeverCrash();

    void primarySignatureWithChain();
    void dualSignatureInOrder();
    void timeStampGivesSigningTime();
    void counterSignatureGivesSigningTime();

    void selfIssuedSignerEndsChain();
    void crossSignedLoopEnds();
    void longChainIsCut();
    void issuerFromTrustedFolder();
    void signerMatchedByIssuerAndSerial();
    void nestedSignaturesAreCapped();

    void hashOfBytes_data();
    void hashOfBytes();
    void textConversions();

private:
    bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr);
    // Fingerprint and serial as "openssl x509" prints them, lower case, without colons.
    QPair<QString, QString> opensslIdentity(const QString& pemFile);
    QString path(const QString& name) const { return m_dir.path() + "/" + name; }

    // The folder and the private keys in it are removed when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_strOpenssl;
    QString m_strSigner;
};

// True only if the program started, ended within 60 seconds, was not killed by a signal and
// returned 0.
bool TestSignerCertificate::run(const QString& program, const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    // This is why the argument lists can name fixtures by bare file name.
    process.setWorkingDirectory(m_dir.path());
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        // kill does not wait, so a second wait lets the process end before the QProcess object is
        // destroyed.
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    // The output is handed over even if the exit code turns out bad, so callers must look at the
    // return value first.
    if (output)
        *output = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
        return false;
    }
    return true;
}

// The expected values come from the openssl program, independently of the code under test. If it
// fails, both strings are empty.
QPair<QString, QString> TestSignerCertificate::opensslIdentity(const QString& pemFile)
{
    QByteArray output;
    if (!run(m_strOpenssl, {"x509", "-in", pemFile, "-noout", "-fingerprint", "-sha1", "-serial"}, &output))
        return {};
    QString fingerprint;
    QString serial;
    for (const QByteArray& line : output.split('\n')) {
        const QString text = QString::fromLatin1(line).trimmed();
        const int eq = text.indexOf('=');
        if (eq < 0)
            continue;
        // The text after the equals sign is kept: serial=8A1B gives 8a1b, and a Fingerprint line
        // ending in AA:BB gives aabb. The fingerprint label starts with the hash name, so it is
        // matched by a word inside it.
        if (text.startsWith("serial="))
            serial = text.mid(eq + 1).toLower();
        else if (text.contains("Fingerprint"))
            fingerprint = text.mid(eq + 1).remove(':').toLower();
    }
    return {fingerprint, serial};
}

void TestSignerCertificate::initTestCase()
{
    m_strOpenssl = QStandardPaths::findExecutable("openssl");
    m_strSigner = QStandardPaths::findExecutable("osslsigncode");
    // A skip in initTestCase skips the remaining tests too, including those that build their
    // messages in memory.
    if (m_strOpenssl.isEmpty() || m_strSigner.isEmpty())
        QSKIP("openssl and osslsigncode are needed to make the signed fixtures");
    QVERIFY(m_dir.isValid());

    // The file serves both as configuration for req and as the source of extensions for x509. Its
    // sections make certificates that may issue others (ca), sign code (leaf) or stamp times
    // (tsa).
    QVERIFY(writeFile(path("ext.cnf"), "[req]\n"
                                       "distinguished_name = dn\n"
                                       "[dn]\n"
                                       "[ca]\n"
                                       "basicConstraints = critical,CA:TRUE\n"
                                       "keyUsage = critical,keyCertSign,cRLSign\n"
                                       "subjectKeyIdentifier = hash\n"
                                       "authorityKeyIdentifier = keyid\n"
                                       "[leaf]\n"
                                       "basicConstraints = CA:FALSE\n"
                                       "keyUsage = critical,digitalSignature\n"
                                       "extendedKeyUsage = codeSigning\n"
                                       "subjectKeyIdentifier = hash\n"
                                       "authorityKeyIdentifier = keyid\n"
                                       "[tsa]\n"
                                       "basicConstraints = CA:FALSE\n"
                                       "keyUsage = critical,digitalSignature\n"
                                       "extendedKeyUsage = critical,timeStamping\n"));
    // Shared by the req calls that make EC keys. -nodes leaves the key files unencrypted, so no
    // later step stops to ask for a passphrase.
    const QStringList ec = {"-newkey", "ec",      "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
                            "30",      "-config", "ext.cnf"};
    // Throw-away keys and certificates: root -> intermediate -> signer, a self-signed RSA/SHA-1
    // signer for the nested signature, and a time-stamping authority.
    QVERIFY(run(m_strOpenssl,
                QStringList{"req", "-x509", "-keyout", "root.key", "-out", "root.pem", "-subj",
                            "/O=Ld Test/CN=Ld Test Root", "-set_serial", "0x01", "-extensions", "ca"} +
                    ec));
    QVERIFY(run(m_strOpenssl, QStringList{"req", "-new", "-keyout", "inter.key", "-out", "inter.csr", "-subj",
                                          "/CN=Ld Test Intermediate"} +
                                  ec));
    // This serial has a zero byte in the middle, 7f 00 aa, which has to survive the conversion to
    // text.
    QVERIFY(run(m_strOpenssl, {"x509", "-req", "-in", "inter.csr", "-CA", "root.pem", "-CAkey", "root.key",
                               "-set_serial", "0x7f00aa", "-days", "30", "-extfile", "ext.cnf", "-extensions",
                               "ca", "-out", "inter.pem"}));
    QVERIFY(run(m_strOpenssl, QStringList{"req", "-new", "-keyout", "leaf.key", "-out", "leaf.csr", "-subj",
                                          "/CN=Ld Test Signer"} +
                                  ec));
    // The top bit of the first serial byte is set: no sign byte may show up in the text.
    QVERIFY(run(m_strOpenssl, {"x509", "-req", "-in", "leaf.csr", "-CA", "inter.pem", "-CAkey", "inter.key",
                               "-set_serial", "0x8a1b2c3d4e5f6071", "-days", "30", "-extfile", "ext.cnf",
                               "-extensions", "leaf", "-out", "leaf.pem"}));
    // RSA with SHA-1 gives this signer other hash and algorithm names than the EC signer, so
    // dualSignatureInOrder can tell the two signatures apart.
    QVERIFY(run(m_strOpenssl, {"req",     "-x509",      "-newkey",     "rsa:2048",
                               "-sha1",   "-nodes",     "-keyout",     "legacy.key",
                               "-out",    "legacy.pem", "-subj",       "/CN=Ld Test Legacy Signer",
                               "-days",   "30",         "-set_serial", "0x00c0ffee",
                               "-config", "ext.cnf",    "-extensions", "leaf"}));
    QVERIFY(run(m_strOpenssl, QStringList{"req", "-x509", "-keyout", "tsa.key", "-out", "tsa.pem", "-subj",
                                          "/CN=Ld Test TSA", "-extensions", "tsa"} +
                                  ec));
    QVERIFY(writeFile(path("chain.pem"),
                      readFile(path("leaf.pem")) + readFile(path("inter.pem")) + readFile(path("root.pem"))));

    // The order matters: plain.exe becomes signed.exe, and signed.exe becomes dual.exe.
    // stamped.exe starts from plain.exe again.
    QVERIFY(writeFile(path("plain.exe"), minimalPe()));
    QVERIFY(run(m_strSigner, {"sign", "-certs", "chain.pem", "-key", "leaf.key", "-h", "sha256", "-in",
                              "plain.exe", "-out", "signed.exe"}));
    // -nest puts the new signature inside the existing one instead of replacing it.
    QVERIFY(run(m_strSigner, {"sign", "-nest", "-certs", "legacy.pem", "-key", "legacy.key", "-h", "sha1",
                              "-in", "signed.exe", "-out", "dual.exe"}));
    // The stamping time is fixed, so timeStampGivesSigningTime can compare the result with an
    // exact value.
    QVERIFY(run(m_strSigner, {"sign", "-certs", "chain.pem", "-key", "leaf.key", "-h", "sha256", "-TSA-certs",
                              "tsa.pem", "-TSA-key", "tsa.key", "-TSA-time", "1700000000", "-in", "plain.exe",
                              "-out", "stamped.exe"}));
}

void TestSignerCertificate::notSignedGivesZero_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("unsigned PE") << path("plain.exe");
    QTest::newRow("ELF program") << QCoreApplication::applicationFilePath();
    QTest::newRow("text") << path("ext.cnf");
    QTest::newRow("missing") << path("missing.exe");
    QTest::newRow("folder") << m_dir.path();
    // This device never reaches an end, so a reader that tried to take in the whole file would not
    // return.
    QTest::newRow("device") << QString("/dev/zero");
}

void TestSignerCertificate::notSignedGivesZero()
{
    QFETCH(QString, file);
    // The list starts with one entry to show that it is emptied even when no signature is found.
    std::vector<LdSignerInfo> out(1);
    QCOMPARE(LdSignerCertificate::GetSignerCertificateInfo(file, out), 0);
    QVERIFY(out.empty());
}

void TestSignerCertificate::truncatedFileGivesZero_data()
{
    QTest::addColumn<int>("length");
    const QByteArray signedPe = readFile(path("dual.exe"));
    // Cuts are placed around the start of the certificate table: at it, inside the 8-byte entry
    // header, right after that header and within the signature.
    const int table = int(getU32(signedPe, kSecurityOffsetAt));
    // 63 and 64 are one byte short of a DOS header and exactly one. kSecurityOffsetAt + 4 keeps
    // the table's offset but loses its size, and size() - 1 leaves a table that runs one byte past
    // the end.
    for (int length : {0, 1, 2, 63, 64, 0x43, 0x57, 0x59, kSecurityOffsetAt + 4, kSecuritySizeAt + 3, 0x3FF,
                       table, table + 4, table + 8, table + 100, signedPe.size() - 1})
        QTest::addRow("%d bytes", length) << length;
}

void TestSignerCertificate::truncatedFileGivesZero()
{
    QFETCH(int, length);
    const QString file = path("truncated.exe");
    QVERIFY(writeFile(file, readFile(path("dual.exe")).left(length)));
    std::vector<LdSignerInfo> out;
    QCOMPARE(LdSignerCertificate::GetSignerCertificateInfo(file, out), 0);
    QVERIFY(out.empty());
}

void TestSignerCertificate::hostileHeaders_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("result");
    const QByteArray good = readFile(path("signed.exe"));
    const quint32 table = getU32(good, kSecurityOffsetAt);
    const quint32 size = getU32(good, kSecuritySizeAt);
    // Both helpers change a copy, so each row made with them differs from a well-formed signed
    // file in a single field.
    auto patched32 = [&good](int at, quint32 value) {
        QByteArray data = good;
        putU32(data, at, value);
        return data;
    };
    auto patched16 = [&good](int at, quint16 value) {
        QByteArray data = good;
        putU16(data, at, value);
        return data;
    };
    // The field at 0x3C holds the offset of the PE header. In 32-bit arithmetic 0xFFFFFFF0 + 24
    // wraps round to 8 and would seem to lie inside the file.
    QTest::newRow("PE offset far away") << patched32(0x3C, 0xFFFFFFF0u) << int(LdPeSecurityDirectory::NotPe);
    QTest::newRow("PE offset at the end")
        << patched32(0x3C, quint32(good.size() - 10)) << int(LdPeSecurityDirectory::NotPe);
    // The letters PE and two zero bytes read as 0x00004550 in little-endian order, so adding 1
    // turns the P into a Q.
    QTest::newRow("no PE signature") << patched32(0x40, 0x00004550u + 1) << int(LdPeSecurityDirectory::NotPe);
    QTest::newRow("optional header size 0")
        << patched16(kSizeOfOptionalHeaderAt, 0) << int(LdPeSecurityDirectory::NotPe);
    // The fixed part of a PE32+ optional header takes 112 bytes, and 32 more hold four directories
    // of 8 bytes. The security directory is the fifth, so the file counts as unsigned rather than
    // damaged.
    QTest::newRow("optional header too short")
        << patched16(kSizeOfOptionalHeaderAt, 112 + 32) << int(LdPeSecurityDirectory::Unsigned);
    QTest::newRow("optional header past the end")
        << patched32(0x3C, quint32(good.size() - 24)) << int(LdPeSecurityDirectory::NotPe);
    // 0x107 is neither PE32 (0x10B) nor PE32+ (0x20B), so the place of the directories is unknown.
    QTest::newRow("unknown magic") << patched16(kMagicAt, 0x107) << int(LdPeSecurityDirectory::NotPe);
    QTest::newRow("four directories")
        << patched32(kNumberOfRvaAndSizesAt, 4) << int(LdPeSecurityDirectory::Unsigned);
    QTest::newRow("table size huge") << patched32(kSecuritySizeAt, 0xFFFFFFFFu)
                                     << int(LdPeSecurityDirectory::Damaged);
    // Offset plus size wraps past zero in 32 bits, and a check done in that width would accept the
    // table.
    QTest::newRow("table offset wraps")
        << patched32(kSecurityOffsetAt, 0xFFFFFFF8u) << int(LdPeSecurityDirectory::Damaged);
    QTest::newRow("table runs past the end")
        << patched32(kSecurityOffsetAt, quint32(good.size() - 4)) << int(LdPeSecurityDirectory::Damaged);
    QTest::newRow("table too small") << patched32(kSecuritySizeAt, 4) << int(LdPeSecurityDirectory::Damaged);
    // An entry begins with its length, which includes its own 8-byte header, so 0 and 7 are both
    // impossible. A loop that stepped by 0 would also stay in place for good.
    QTest::newRow("entry length 0") << patched32(int(table), 0) << int(LdPeSecurityDirectory::Damaged);
    QTest::newRow("entry length 7") << patched32(int(table), 7) << int(LdPeSecurityDirectory::Damaged);
    QTest::newRow("entry longer than table")
        << patched32(int(table), size + 8) << int(LdPeSecurityDirectory::Damaged);
    QTest::newRow("entry length huge")
        << patched32(int(table), 0xFFFFFFFFu) << int(LdPeSecurityDirectory::Damaged);
    // Bytes 6 and 7 of the entry give its type. 1 is a bare X.509 certificate and 2 is PKCS#7
    // signed data, so no signature is found here.
    QTest::newRow("X.509 entry only")
        << patched16(int(table) + 6, 0x0001) << int(LdPeSecurityDirectory::Unsigned);
    QByteArray zeroed = good;
    // The headers stay intact, so the table itself reads as Ok; it is the decoding that has to
    // refuse the zeroed body.
    zeroed.replace(int(table) + 8, int(size) - 8, QByteArray(int(size) - 8, '\0'));
    QTest::newRow("signature bytes zeroed") << zeroed << int(LdPeSecurityDirectory::Ok);
    QByteArray headerOnly = good;
    // Table and entry agree on 8 bytes, which is just the header, so the lengths are consistent
    // but no signature is left.
    putU32(headerOnly, kSecuritySizeAt, 8);
    putU32(headerOnly, int(table), 8);
    QTest::newRow("entry without body") << headerOnly << int(LdPeSecurityDirectory::Damaged);
}

void TestSignerCertificate::hostileHeaders()
{
    QFETCH(QByteArray, content);
    QFETCH(int, result);
    const QString file = path("hostile.exe");
    QVERIFY(writeFile(file, content));
    QByteArray der;
    // The table reader must name the exact state, while the caller above it gives 0 for all of
    // them, even where the table is Ok but its content cannot be decoded.
    QCOMPARE(int(LdPeSecurityDirectory::readSignature(file, der)), result);
    std::vector<LdSignerInfo> out;
    QCOMPARE(LdSignerCertificate::GetSignerCertificateInfo(file, out), 0);
    QVERIFY(out.empty());
}

void TestSignerCertificate::tableOverCapIsRefusedUnread()
{
    QByteArray der;
    // Nothing is wrong with this file; only the cap of 64 bytes makes its table too large.
    QCOMPARE(LdPeSecurityDirectory::readSignature(path("signed.exe"), der, 64),
             LdPeSecurityDirectory::TooLarge);
    QVERIFY(der.isEmpty());

    // A sparse file whose declared table is larger than the cap but lies inside the file.
    const QString file = path("huge.exe");
    QByteArray head = readFile(path("plain.exe"));
    const quint32 tableSize = LdPeSecurityDirectory::kMaxCertificateTableBytes + 8;
    putU32(head, kSecurityOffsetAt, 0x400);
    putU32(head, kSecuritySizeAt, tableSize);
    {
        // The inner scope closes the file, and so flushes it, before it is read back.
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(head), qint64(head.size()));
        // The file ends exactly where the declared table ends, which leaves the cap as the only
        // reason to refuse it. Growing the file by resize avoids writing all those bytes.
        QVERIFY(out.resize(0x400 + qint64(tableSize)));
    }
    QCOMPARE(LdPeSecurityDirectory::readSignature(file, der), LdPeSecurityDirectory::TooLarge);
    std::vector<LdSignerInfo> out;
    QCOMPARE(LdSignerCertificate::GetSignerCertificateInfo(file, out), 0);
}

void TestSignerCertificate::damagedSignatureBytesNeverCrash()
{
    QByteArray der;
    QCOMPARE(LdPeSecurityDirectory::readSignature(path("stamped.exe"), der), LdPeSecurityDirectory::Ok);
    QByteArray dual;
    QCOMPARE(LdPeSecurityDirectory::readSignature(path("dual.exe"), dual), LdPeSecurityDirectory::Ok);
    std::vector<LdSignerInfo> out;
    for (QByteArray original : {der, dual}) {
        // The table entry is padded to 8 bytes: cut the padding so every shorter prefix is damaged.
        const unsigned char* start = reinterpret_cast<const unsigned char*>(original.constData());
        // d2i_PKCS7 moves this pointer just past the message, so the distance from start is its
        // true length without padding. The decoded object is of no further use and is freed at
        // once.
        const unsigned char* end = start;
        PKCS7_free(d2i_PKCS7(nullptr, &end, original.size()));
        QVERIFY(end > start);
        original.truncate(int(end - start));
        // Every cut inside the outer headers, then a spread of cuts through the body.
        for (int i = 0; i < original.size(); i += (i < 64 ? 1 : 7))
            QCOMPARE(LdSignerCertificate::GetSignerCertificateInfoFromPkcs7(original.left(i), out), 0);
        // Every third byte, with masks that hit tags, lengths and single bits in turn.
        static const char kMasks[] = {char(0xA5), char(0x01), char(0x80), char(0xFF)};
        for (int i = 0; i < original.size(); i += 3) {
            QByteArray flipped = original;
            // The masks take turns: i = 0, 3, 6 and 9 use 0xA5, 0x01, 0x80 and 0xFF, and i = 12
            // starts over. No mask is zero, so the byte does change each time.
            flipped[i] = char(flipped.at(i) ^ kMasks[(i / 3) % 4]);
            LdSignerCertificate::GetSignerCertificateInfoFromPkcs7(flipped, out);
            // A changed message may still decode, so the return value is not checked. What must
            // hold is the limit of one outer signature plus the capped nested ones.
            QVERIFY(out.size() <= size_t(1 + LdSignerCertificate::kMaxNestedSignatures));
        }
    }
}

void TestSignerCertificate::primarySignatureWithChain()
{
    std::vector<LdSignerInfo> out;
    QCOMPARE(LdSignerCertificate::GetSignerCertificateInfo(path("signed.exe"), out), 1);
    QCOMPARE(out.size(), size_t(1));
    const LdSignerInfo& signer = out.front();
    QCOMPARE(signer.hashAlgorithm, std::string("SHA256"));
    // Versions are stored from zero and shown plus one: the signer info holds 1 and gives V2, and
    // the certificates hold 2 and give V3.
    QCOMPARE(signer.version, std::string("V2"));
    // Without a time stamp the signing time stays empty; no other time is put in its place.
    QCOMPARE(signer.signingTime, std::string());
    // The self-signed root ends the walk once, however often it could be its own issuer.
    QCOMPARE(subjects(signer), QStringList({"Ld Test Signer", "Ld Test Intermediate", "Ld Test Root"}));

    // Both lists follow the chain from signer to root, and the root appears as its own issuer.
    const char* const pems[] = {"leaf.pem", "inter.pem", "root.pem"};
    const char* const issuers[] = {"Ld Test Intermediate", "Ld Test Root", "Ld Test Root"};
    for (int i = 0; i < 3; ++i) {
        const LdCertificateInfo& certificate = signer.chain[size_t(i)];
        const QPair<QString, QString> expected = opensslIdentity(path(pems[i]));
        // If openssl had failed, the expected text would be empty and could match an empty result.
        QVERIFY(!expected.first.isEmpty());
        QCOMPARE(QString::fromStdString(certificate.thumbprint), expected.first);
        QCOMPARE(QString::fromStdString(certificate.serialNumber), expected.second);
        QCOMPARE(certificate.issuerName, std::string(issuers[i]));
        QCOMPARE(certificate.version, std::string("V3"));
        QCOMPARE(certificate.signatureAlgorithm, std::string("Unknown")); // ECDSA
        const QRegularExpression stamp("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$");
        QVERIFY(stamp.match(QString::fromStdString(certificate.validFrom)).hasMatch());
        QVERIFY(stamp.match(QString::fromStdString(certificate.validTo)).hasMatch());
        // Comparing the texts is enough, because fixed-width fields from year down to second sort
        // in time order.
        QVERIFY(certificate.validFrom < certificate.validTo);
    }
    // DER stores this serial with a leading zero byte, since 0x8a has its top bit set. That byte
    // is not part of the number.
    QCOMPARE(signer.chain[0].serialNumber, std::string("8a1b2c3d4e5f6071"));
}

void TestSignerCertificate::dualSignatureInOrder()
{
    std::vector<LdSignerInfo> out;
    // The return value is 1 for two signatures as well: it tells that the file could be read, and
    // the size of the list tells how many signatures there are.
    QCOMPARE(LdSignerCertificate::GetSignerCertificateInfo(path("dual.exe"), out), 1);
    QCOMPARE(out.size(), size_t(2));
    // The outer signature comes first and the nested one after it, whatever their hash algorithms.
    QCOMPARE(out[0].hashAlgorithm, std::string("SHA256"));
    QCOMPARE(out[1].hashAlgorithm, std::string("SHA1"));
    QCOMPARE(subjects(out[0]), QStringList({"Ld Test Signer", "Ld Test Intermediate", "Ld Test Root"}));
    QCOMPARE(subjects(out[1]), QStringList({"Ld Test Legacy Signer"}));

    const LdCertificateInfo& legacy = out[1].chain.front();
    const QPair<QString, QString> expected = opensslIdentity(path("legacy.pem"));
    QCOMPARE(QString::fromStdString(legacy.thumbprint), expected.first);
    QCOMPARE(QString::fromStdString(legacy.serialNumber), expected.second);
    QCOMPARE(legacy.signatureAlgorithm, std::string("sha1RSA(RSA)"));
    QCOMPARE(QString::fromStdString(out[0].chain.front().thumbprint),
             opensslIdentity(path("leaf.pem")).first);
}

void TestSignerCertificate::timeStampGivesSigningTime()
{
    std::vector<LdSignerInfo> out;
    QCOMPARE(LdSignerCertificate::GetSignerCertificateInfo(path("stamped.exe"), out), 1);
    QCOMPARE(out.size(), size_t(1));
    // The expected value is the time given to osslsigncode, which lies well away from the moment
    // the fixture was signed.
    QCOMPARE(QString::fromStdString(out[0].signingTime), expectedLocalTime(1700000000));
    QCOMPARE(subjects(out[0]).first(), QString("Ld Test Signer"));
}

// Covers the other form of time stamp, in which an unsigned attribute of the signer holds a
// complete second signer info with its own signing time.
void TestSignerCertificate::counterSignatureGivesSigningTime()
{
    const KeyPtr key = newKey();
    const CertPtr cert = makeCert("Counter Signer", "Counter Signer", key.get(), key.get(), 3);
    const Pkcs7Ptr message = signMessage(cert.get(), key.get(), {cert.get()});
    QVERIFY(message);

    PKCS7_SIGNER_INFO* counter = PKCS7_SIGNER_INFO_new();
    QCOMPARE(PKCS7_SIGNER_INFO_set(counter, cert.get(), key.get(), EVP_sha256()), 1);
    // The add0 call hands the new time object over to counter, so it is not freed here.
    QCOMPARE(PKCS7_add0_attrib_signing_time(counter, ASN1_TIME_set(nullptr, 1600000000)), 1);
    unsigned char* encoded = nullptr;
    const int length = i2d_PKCS7_SIGNER_INFO(counter, &encoded);
    // Only the encoded bytes are needed from here on, so the object can go before they are
    // attached.
    PKCS7_SIGNER_INFO_free(counter);
    QVERIFY(length > 0);
    ASN1_STRING* sequence = ASN1_STRING_new();
    ASN1_STRING_set(sequence, encoded, length);
    OPENSSL_free(encoded);
    // The value is stored as a ready-made DER sequence. On success the attribute owns it, so there
    // is no free afterwards.
    QCOMPARE(PKCS7_add_attribute(firstSigner(message.get()), NID_pkcs9_countersignature, V_ASN1_SEQUENCE,
                                 sequence),
             1);

    std::vector<LdSignerInfo> out;
    QCOMPARE(LdSignerCertificate::GetSignerCertificateInfoFromPkcs7(toDer(message.get()), out), 1);
    QCOMPARE(out.size(), size_t(1));
    QCOMPARE(QString::fromStdString(out[0].signingTime), expectedLocalTime(1600000000));
}

void TestSignerCertificate::selfIssuedSignerEndsChain()
{
    const KeyPtr key = newKey();
    const CertPtr cert = makeCert("Lonely", "Lonely", key.get(), key.get(), 1);
    std::vector<LdSignerInfo> out;
    // The certificate is in the message twice. A walk that searched for an issuer by name without
    // noticing the self-issue would find the copy and list it again.
    QCOMPARE(LdSignerCertificate::GetSignerCertificateInfoFromPkcs7(
                 toDer(signMessage(cert.get(), key.get(), {cert.get(), cert.get()}).get()), out),
             1);
    QCOMPARE(subjects(out.front()), QStringList({"Lonely"}));
}

void TestSignerCertificate::crossSignedLoopEnds()
{
    // A issued by B and B issued by A: each is the other's issuer.
    const KeyPtr keyA = newKey();
    const KeyPtr keyB = newKey();
    const KeyPtr keyLeaf = newKey();
    // The issuer's key goes with the issuer's name, so the loop holds by signature as well as by
    // name.
    const CertPtr a = makeCert("Cross A", "Cross B", keyA.get(), keyB.get(), 10);
    const CertPtr b = makeCert("Cross B", "Cross A", keyB.get(), keyA.get(), 11);
    const CertPtr leaf = makeCert("Cross Leaf", "Cross A", keyLeaf.get(), keyA.get(), 12);
    std::vector<LdSignerInfo> out;
    QCOMPARE(LdSignerCertificate::GetSignerCertificateInfoFromPkcs7(
                 toDer(signMessage(leaf.get(), keyLeaf.get(), {leaf.get(), a.get(), b.get()}).get()), out),
             1);
    // The leaf leads to A, A to B and B back to A. A is already listed, so the walk ends after
    // three.
    QCOMPARE(subjects(out.front()), QStringList({"Cross Leaf", "Cross A", "Cross B"}));
}

void TestSignerCertificate::longChainIsCut()
{
    // The chain is four levels longer than the walk may go, so it is the depth limit that ends the
    // result and not the root.
    constexpr int kLength = LdSignerCertificate::kMaxChainDepth + 4;
    std::vector<KeyPtr> keys;
    // All keys have to exist first, because each certificate is signed with the key of the next
    // level.
    for (int i = 0; i < kLength; ++i)
        keys.push_back(newKey());
    std::vector<CertPtr> certs;
    std::vector<X509*> all;
    for (int i = 0; i < kLength; ++i) {
        const QByteArray subject = QByteArray("Level ") + QByteArray::number(i);
        // Each level is issued by the next higher number; the last one has nothing above it and
        // issues itself.
        const int issuer = qMin(i + 1, kLength - 1);
        const QByteArray issuerName = QByteArray("Level ") + QByteArray::number(issuer);
        certs.push_back(makeCert(subject.constData(), issuerName.constData(), keys[size_t(i)].get(),
                                 keys[size_t(issuer)].get(), 100 + i));
        // The raw pointers stay valid while certs grows, since growth moves the owners and not the
        // certificates.
        all.push_back(certs.back().get());
    }
    // The root now comes first and the signer last, so taking the certificates in message order
    // would give a wrong chain.
    std::reverse(all.begin(), all.end());
    std::vector<LdSignerInfo> out;
    QCOMPARE(LdSignerCertificate::GetSignerCertificateInfoFromPkcs7(
                 toDer(signMessage(certs.front().get(), keys.front().get(), all).get()), out),
             1);
    const QStringList chain = subjects(out.front());
    QCOMPARE(chain.size(), LdSignerCertificate::kMaxChainDepth);
    QCOMPARE(chain.first(), QString("Level 0"));
    // Counting starts at Level 0, so a chain of N entries ends at Level N - 1.
    QCOMPARE(chain.last(), QString("Level %1").arg(LdSignerCertificate::kMaxChainDepth - 1));
}

void TestSignerCertificate::issuerFromTrustedFolder()
{
    const KeyPtr rootKey = newKey();
    const KeyPtr leafKey = newKey();
    const CertPtr root = makeCert("Folder Root", "Folder Root", rootKey.get(), rootKey.get(), 20);
    const CertPtr leaf = makeCert("Folder Leaf", "Folder Root", leafKey.get(), rootKey.get(), 21);
    // The message carries the leaf alone, so the issuer can only come from the folder.
    const QByteArray der = toDer(signMessage(leaf.get(), leafKey.get(), {leaf.get()}).get());

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    std::vector<LdSignerInfo> out;
    // With the folder still empty the chain stops at the leaf. An issuer that cannot be found is
    // no error, and the result is still 1.
    QCOMPARE(LdSignerCertificate::GetSignerCertificateInfoFromPkcs7(der, out, folder.path()), 1);
    QCOMPARE(subjects(out.front()), QStringList({"Folder Leaf"}));

    // OpenSSL finds certificates in a folder by file name: the hash of the subject name in eight
    // hex digits, then a dot and a counter. Under another name the root would not be found.
    const unsigned long hash =
        X509_NAME_hash_ex(X509_get_subject_name(root.get()), nullptr, nullptr, nullptr);
    const QString name = folder.path() + QString::asprintf("/%08lx.0", hash);
    BioPtr bio(BIO_new_file(QFile::encodeName(name).constData(), "w"));
    QVERIFY(bio);
    QCOMPARE(PEM_write_bio_X509(bio.get(), root.get()), 1);
    // Closes the file and writes out what is buffered, so the next call can read it.
    bio.reset();
    QCOMPARE(LdSignerCertificate::GetSignerCertificateInfoFromPkcs7(der, out, folder.path()), 1);
    QCOMPARE(subjects(out.front()), QStringList({"Folder Leaf", "Folder Root"}));
}

void TestSignerCertificate::signerMatchedByIssuerAndSerial()
{
    const KeyPtr caKey = newKey();
    const KeyPtr otherKey = newKey();
    const KeyPtr signerKey = newKey();
    const CertPtr ca = makeCert("Shared CA", "Shared CA", caKey.get(), caKey.get(), 1);
    const CertPtr other = makeCert("Other Leaf", "Shared CA", otherKey.get(), caKey.get(), 6);
    const CertPtr signer = makeCert("Real Signer", "Shared CA", signerKey.get(), caKey.get(), 5);
    // A signer info names its certificate by issuer and serial. All three certificates have the
    // same issuer with serials 6, 1 and 5, and the right one stands last in the message, so
    // neither the issuer alone nor the position would find it.
    std::vector<LdSignerInfo> out;
    QCOMPARE(
        LdSignerCertificate::GetSignerCertificateInfoFromPkcs7(
            toDer(signMessage(signer.get(), signerKey.get(), {other.get(), ca.get(), signer.get()}).get()),
            out),
        1);
    QCOMPARE(subjects(out.front()), QStringList({"Real Signer", "Shared CA"}));
    // A serial is written in whole bytes, so 5 becomes two digits.
    QCOMPARE(out.front().chain.front().serialNumber, std::string("05"));
}

void TestSignerCertificate::nestedSignaturesAreCapped()
{
    const KeyPtr key = newKey();
    const CertPtr cert = makeCert("Nest Signer", "Nest Signer", key.get(), key.get(), 30);
    const Pkcs7Ptr outer = signMessage(cert.get(), key.get(), {cert.get()});
    const QByteArray inner = toDer(signMessage(cert.get(), key.get(), {cert.get()}).get());
    // All nested signatures are values of one attribute, as signing tools write them.
    X509_ATTRIBUTE* attribute =
        X509_ATTRIBUTE_create_by_txt(nullptr, "1.3.6.1.4.1.311.2.4.1", V_ASN1_SEQUENCE,
                                     reinterpret_cast<const unsigned char*>(inner.constData()), inner.size());
    QVERIFY(attribute);
    // The create call has already stored the first value, so counting from 1 gives the cap plus 8
    // values in all, 8 more than may be reported.
    for (int i = 1; i < LdSignerCertificate::kMaxNestedSignatures + 8; ++i) {
        QCOMPARE(X509_ATTRIBUTE_set1_data(attribute, V_ASN1_SEQUENCE, inner.constData(), inner.size()), 1);
    }
    PKCS7_SIGNER_INFO* signer = firstSigner(outer.get());
    // The list of unsigned attributes is null until something is put in it.
    if (!signer->unauth_attr)
        signer->unauth_attr = sk_X509_ATTRIBUTE_new_null();
    // A successful push passes ownership of the attribute to the message, which frees it later.
    QVERIFY(sk_X509_ATTRIBUTE_push(signer->unauth_attr, attribute) > 0);
    std::vector<LdSignerInfo> out;
    QCOMPARE(LdSignerCertificate::GetSignerCertificateInfoFromPkcs7(toDer(outer.get()), out), 1);
    // The outer signature does not count towards the cap.
    QCOMPARE(out.size(), size_t(1 + LdSignerCertificate::kMaxNestedSignatures));
}

void TestSignerCertificate::hashOfBytes_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("algorithm");
    QTest::addColumn<QString>("hex");
    QTest::newRow("sha1 abc") << QByteArray("abc") << int(LdHashAlgorithm::Sha1)
                              << "a9993e364706816aba3e25717850c26c9cd0d89d";
    // No input is still valid input: the digest of zero bytes is a fixed value and not an error.
    QTest::newRow("sha1 empty") << QByteArray() << int(LdHashAlgorithm::Sha1)
                                << "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    QTest::newRow("md5 abc") << QByteArray("abc") << int(LdHashAlgorithm::Md5)
                             << "900150983cd24fb0d6963f7d28e17f72";
    QTest::newRow("md5 empty") << QByteArray() << int(LdHashAlgorithm::Md5)
                               << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("sha256 abc") << QByteArray("abc") << int(LdHashAlgorithm::Sha256)
                                << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
}

void TestSignerCertificate::hashOfBytes()
{
    QFETCH(QByteArray, data);
    QFETCH(int, algorithm);
    QFETCH(QString, hex);
    // Starting with old text shows that the result replaces the string and is not appended to it.
    std::string out = "stale";
    QVERIFY(
        LdSignerCertificate::CalculateHashOfBytes(reinterpret_cast<const unsigned char*>(data.constData()),
                                                  LdHashAlgorithm(algorithm), size_t(data.size()), out));
    QCOMPARE(QString::fromStdString(out), hex);
}

void TestSignerCertificate::textConversions()
{
    // The letters take two bytes each in UTF-8, the Chinese characters three and the last
    // character four, so all multi-byte lengths are covered.
    const std::wstring wide = L"Gr\u00fc\u00dfe \u4e2d\u6587 \U0001F600";
    const std::string utf8 = LdSignerCertificate::wideToUtf8(wide);
    QCOMPARE(QString::fromUtf8(utf8.c_str()), QString::fromStdWString(wide));
    QVERIFY(LdSignerCertificate::utf8ToWide(utf8) == wide);
    QCOMPARE(LdSignerCertificate::wideToUtf8(std::wstring()), std::string());

    const std::string text = LdSignerCertificate::systemErrorText(ENOENT);
    QVERIFY(!text.empty());
    // Calling back on an empty string is undefined, so the check above has to come first.
    QVERIFY(text.back() != '.' && text.back() != ' ');
    QVERIFY(text.find('\n') == std::string::npos);
}

QTEST_GUILESS_MAIN(TestSignerCertificate)
#include "tst_signercertificate.moc"
