/*
 * Turns the signature block of an executable, or PKCS #7 bytes given directly, into plain
 * descriptions of its signers and their certificate chains. The path runs from the PE reader
 * through the PKCS #7 decoder to describeSigner, first for the outer signer and then for the
 * signatures nested in its unsigned attributes. Nothing here verifies a signature; the code
 * reports what the data says. The helpers mostly borrow pointers from the decoded message, which
 * must outlive them, and the results are copied into strings before it is freed. One LdRootStore
 * serves all signers of a call.
 */
#include "Utils/LdSignerCertificate.h"

#include "Common/LdLog.h"
#include "Utils/LdPeSecurityDirectory.h"

#include <QDateTime>
#include <QFile>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <ctime>
#include <memory>

namespace {
constexpr const char* kOidNestedSignature = "1.3.6.1.4.1.311.2.4.1";
constexpr const char* kOidRfc3161TimeStamp = "1.3.6.1.4.1.311.3.3.1";
constexpr size_t kMaxSerialChars = 1024;

// One deleter with an overload for each OpenSSL type, so OpenSslPtr picks the matching free
// function at compile time. A new type needs an overload here before it can be used with
// OpenSslPtr.
struct OpenSslFree
{
    void operator()(PKCS7* p) const { PKCS7_free(p); }
    void operator()(PKCS7_SIGNER_INFO* p) const { PKCS7_SIGNER_INFO_free(p); }
    void operator()(TS_TST_INFO* p) const { TS_TST_INFO_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
    void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
};
template <typename T> using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

// The first queued OpenSSL error as text; the queue is left empty for the next caller.
std::string takeOpenSslError()
{
    const unsigned long code = ERR_get_error();
    char text[256] = {0};
    if (code != 0)
        ERR_error_string_n(code, text, sizeof(text));
    ERR_clear_error();
    return code != 0 ? std::string(text) : std::string("no detail");
}

void logFailure(const char* step, const std::string& detail)
{
    LD_LOGI("%s (err: %s)", step, detail.c_str());
}

// Removes tabs, line breaks and NUL characters, which a certificate name may contain, so the text
// stays on one line and isn't cut short when used as a C string.
std::string cleanText(std::string text)
{
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](char c) { return c == '\t' || c == '\r' || c == '\n' || c == '\0'; }),
               text.end());
    return text;
}

std::string oidText(const ASN1_OBJECT* object)
{
    if (!object)
        return std::string();
    char text[128] = {0};
    // The last argument asks for the dotted number even where OpenSSL knows a name, because the
    // callers compare against dotted strings.
    if (OBJ_obj2txt(text, sizeof(text), object, 1) <= 0)
        return std::string();
    return text;
}

// A digest without a name here is returned as its OID, so it can still be told apart; only a
// missing or unreadable one becomes "Unknown".
std::string hashAlgorithmName(const PKCS7_SIGNER_INFO* signer)
{
    const std::string oid = signer->digest_alg ? oidText(signer->digest_alg->algorithm) : std::string();
    if (oid.empty())
        return "Unknown";
    if (oid == "1.3.14.3.2.26")
        return "SHA1";
    if (oid == "1.2.840.113549.2.5")
        return "MD5";
    if (oid == "2.16.840.1.101.3.4.2.1")
        return "SHA256";
    return oid;
}

// Stored versions count from zero, so 2 reads "V3". Both certificates and signers use this table.
std::string versionName(long version)
{
    switch (version) {
    case 0:
        return "V1";
    case 1:
        return "V2";
    case 2:
        return "V3";
    default:
        return "Unknown";
    }
}

// std::tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 prints as 2024/01.
std::string formatTm(const std::tm& tm)
{
    return QString::asprintf("%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                             tm.tm_hour, tm.tm_min, tm.tm_sec)
        .toStdString();
}

std::string formatUtc(const ASN1_TIME* time)
{
    std::tm tm{};
    // The null test matters because ASN1_TIME_to_tm takes null to mean the current time, which
    // would then pass for a date from the certificate.
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return std::string();
    return formatTm(tm);
}

// The ASN.1 time is read as UTC and shown in the time zone of the machine, unlike the validity
// dates from formatUtc. At UTC+8, 20:00 on 1 January becomes 04:00 on 2 January.
std::string formatLocal(const ASN1_TIME* time)
{
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return std::string();
    const QDateTime utc(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                        QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
    if (!utc.isValid())
        return std::string();
    const QDateTime local = utc.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return QString::asprintf("%04d/%02d/%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(),
                             t.minute(), t.second())
        .toStdString();
}

// The values of the unsigned attributes with the given OID, in order.
std::vector<const ASN1_TYPE*> unsignedAttributeValues(const PKCS7_SIGNER_INFO* signer, const char* oid)
{
    // The pointers collected here belong to the signer, so they are valid only while the message
    // that holds it is alive.
    std::vector<const ASN1_TYPE*> values;
    OpenSslPtr<ASN1_OBJECT> object(OBJ_txt2obj(oid, 1));
    if (!object || !signer->unauth_attr)
        return values;
    int index = -1;
    // The search resumes after the index passed in, so -1 starts at the first attribute and a
    // negative result ends the loop. An OID may occur in several attributes, each with several
    // values.
    while ((index = X509at_get_attr_by_OBJ(signer->unauth_attr, object.get(), index)) >= 0) {
        X509_ATTRIBUTE* attribute = X509at_get_attr(signer->unauth_attr, index);
        const int count = X509_ATTRIBUTE_count(attribute);
        for (int i = 0; i < count; ++i) {
            if (const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, i))
                values.push_back(value);
        }
    }
    return values;
}

const ASN1_TYPE* firstUnsignedAttribute(const PKCS7_SIGNER_INFO* signer, const char* oid)
{
    const std::vector<const ASN1_TYPE*> values = unsignedAttributeValues(signer, oid);
    return values.empty() ? nullptr : values.front();
}

// Reads the time from a PKCS #9 countersignature, which is itself a signer info stored as an
// unsigned attribute. The time sits among the signed attributes of that inner signer. An empty
// result lets describeSigner try the RFC 3161 form.
std::string counterSignatureTime(const PKCS7_SIGNER_INFO* signer)
{
    const ASN1_TYPE* value = firstUnsignedAttribute(signer, "1.2.840.113549.1.9.6");
    if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence)
        return std::string();
    // The decoder moves the pointer it is given, so it gets a local copy and the attribute stays
    // unchanged. A sequence value holds its full encoding with tag and length, which is what the
    // decoder expects.
    const unsigned char* p = value->value.sequence->data;
    OpenSslPtr<PKCS7_SIGNER_INFO> counter(d2i_PKCS7_SIGNER_INFO(nullptr, &p, value->value.sequence->length));
    if (!counter) {
        ERR_clear_error();
        return std::string();
    }
    const ASN1_TYPE* time = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
    if (!time || (time->type != V_ASN1_UTCTIME && time->type != V_ASN1_GENERALIZEDTIME))
        return std::string();
    // The members of the value union are pointers to the same ASN.1 string structure, so utctime
    // also reaches a generalized time; the string's own type tells the formatter which it is.
    return formatLocal(time->value.utctime);
}

// Here the attribute holds a whole PKCS #7 token, so two decoding steps are needed: the token
// first, then the timestamp info in its content.
std::string rfc3161Time(const PKCS7_SIGNER_INFO* signer)
{
    const ASN1_TYPE* value = firstUnsignedAttribute(signer, kOidRfc3161TimeStamp);
    if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence)
        return std::string();
    const unsigned char* p = value->value.sequence->data;
    OpenSslPtr<PKCS7> token(d2i_PKCS7(nullptr, &p, value->value.sequence->length));
    if (!token) {
        ERR_clear_error();
        return std::string();
    }
    OpenSslPtr<TS_TST_INFO> info(PKCS7_to_TS_TST_INFO(token.get()));
    if (!info) {
        ERR_clear_error();
        return std::string();
    }
    // The time belongs to info and must be formatted before info is freed on return.
    return formatLocal(TS_TST_INFO_get_time(info.get()));
}

// The first of common name, unit, organisation and e-mail that the name holds.
std::string simpleDisplayName(const X509_NAME* name)
{
    static const int kNids[] = {NID_commonName, NID_organizationalUnitName, NID_organizationName,
                                NID_pkcs9_emailAddress};
    if (!name)
        return std::string();
    for (const int nid : kNids) {
        const int index = X509_NAME_get_index_by_NID(name, nid, -1);
        if (index < 0)
            continue;
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, data);
        // A value that can't be converted to UTF-8 doesn't end the search; the next kind of name
        // is tried.
        if (length < 0)
            continue;
        std::string text(reinterpret_cast<const char*>(utf8), size_t(length));
        OPENSSL_free(utf8);
        return cleanText(text);
    }
    return std::string();
}

// The integer is stored as a sign in the type and a magnitude with the highest byte first, so the
// bytes can be printed in order: 01 A2 gives "01a2", or "-01a2" when negative.
std::string serialText(const X509* certificate)
{
    static const char kDigits[] = "0123456789abcdef";
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    if (!serial)
        return std::string();
    const unsigned char* data = ASN1_STRING_get0_data(serial);
    const int length = ASN1_STRING_length(serial);
    std::string text;
    if (ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER)
        text.push_back('-');
    // Checks for room for both digits before adding them, so the cap never splits a byte. Without
    // a sign, at most 512 bytes are printed.
    for (int i = 0; i < length && text.size() + 2 <= kMaxSerialChars; ++i) {
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0F]);
    }
    if (length == 0)
        text += "00";
    return text;
}

std::string signatureAlgorithmName(const X509* certificate)
{
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(nullptr, &algorithm, certificate);
    const ASN1_OBJECT* object = nullptr;
    if (algorithm)
        X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    // If no algorithm was found, object is still null and oidText returns an empty string, which
    // ends in "Unknown".
    const std::string oid = oidText(object);
    if (oid == "1.2.840.113549.1.1.5")
        return "sha1RSA(RSA)";
    if (oid == "1.3.14.3.2.29")
        return "sha1RSA(OIW)";
    return "Unknown";
}

LdCertificateInfo describeCertificate(X509* certificate)
{
    LdCertificateInfo info;
    info.subjectName = simpleDisplayName(X509_get_subject_name(certificate));
    info.issuerName = simpleDisplayName(X509_get_issuer_name(certificate));
    info.serialNumber = serialText(certificate);
    // The first call only measures the encoding and the second writes it. The thumbprint is the
    // SHA-1 of these DER bytes and is left unset if either call fails.
    const int length = i2d_X509(certificate, nullptr);
    if (length > 0) {
        std::vector<unsigned char> der(static_cast<size_t>(length));
        // The encoder advances this pointer past the bytes it writes, so the hash below starts
        // from der.data() instead.
        unsigned char* p = der.data();
        if (i2d_X509(certificate, &p) == length)
            LdSignerCertificate::CalculateHashOfBytes(der.data(), LdHashAlgorithm::Sha1, der.size(),
                                                      info.thumbprint);
    }
    info.signatureAlgorithm = signatureAlgorithmName(certificate);
    info.version = versionName(X509_get_version(certificate));
    info.validFrom = formatUtc(X509_get0_notBefore(certificate));
    info.validTo = formatUtc(X509_get0_notAfter(certificate));
    return info;
}

// Issuers missing from a signature are looked up in a hashed certificate folder, opened only when
// needed and read lazily by subject hash.
class LdRootStore
{
public:
    explicit LdRootStore(const QString& folder) : m_strFolder(folder) {}

    // A certificate (owned by the caller) that issued subject, or null.
    X509* findIssuer(X509* subject)
    {
        if (!open())
            return nullptr;
        OpenSslPtr<X509_STORE_CTX> context(X509_STORE_CTX_new());
        if (!context || X509_STORE_CTX_init(context.get(), m_pStore.get(), nullptr, nullptr) != 1) {
            ERR_clear_error();
            return nullptr;
        }
        // The lookup goes by name and returns a new stack with its own reference to each
        // certificate, all of which must be released below.
        STACK_OF(X509)* found = X509_STORE_CTX_get1_certs(context.get(), X509_get_issuer_name(subject));
        X509* issuer = nullptr;
        for (int i = 0; found && i < sk_X509_num(found); ++i) {
            X509* candidate = sk_X509_value(found, i);
            // Several certificates can share a subject name, for example after a renewal, so this
            // check also compares details such as key identifiers.
            if (X509_check_issued(candidate, subject) == X509_V_OK) {
                // The extra reference keeps the chosen certificate alive when the stack is
                // released, and passes to the caller.
                X509_up_ref(candidate);
                issuer = candidate;
                break;
            }
        }
        sk_X509_pop_free(found, X509_free);
        ERR_clear_error();
        return issuer;
    }

private:
    bool open()
    {
        // The folder is tried once. After a failure m_pStore stays null, and later calls return
        // false without trying again.
        if (m_bTried)
            return m_pStore != nullptr;
        m_bTried = true;
        OpenSslPtr<X509_STORE> store(X509_STORE_new());
        X509_LOOKUP* lookup = store ? X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir()) : nullptr;
        if (!lookup)
            return false;
        const QByteArray folder = QFile::encodeName(m_strFolder);
        // Without a folder, OpenSSL's default certificate directory is used. A given folder must
        // hold PEM files named by subject hash.
        const int added = m_strFolder.isEmpty()
                              ? X509_LOOKUP_add_dir(lookup, nullptr, X509_FILETYPE_DEFAULT)
                              : X509_LOOKUP_add_dir(lookup, folder.constData(), X509_FILETYPE_PEM);
        if (added != 1) {
            ERR_clear_error();
            return false;
        }
        m_pStore = std::move(store);
        return true;
    }

    const QString m_strFolder;
    bool m_bTried = false;
    OpenSslPtr<X509_STORE> m_pStore;
};

// Looks for the certificate with the issuer and serial number named by the signer. If no serial
// number matches, the first certificate from the same issuer is used. The result belongs to the
// stack, so the caller must not free it.
X509* findSignerCertificate(STACK_OF(X509) * certificates, const PKCS7_SIGNER_INFO* signer)
{
    if (!certificates || !signer->issuer_and_serial)
        return nullptr;
    const X509_NAME* issuer = signer->issuer_and_serial->issuer;
    const ASN1_INTEGER* serial = signer->issuer_and_serial->serial;
    X509* sameIssuer = nullptr;
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        X509* candidate = sk_X509_value(certificates, i);
        if (X509_NAME_cmp(X509_get_issuer_name(candidate), issuer) != 0)
            continue;
        if (ASN1_INTEGER_cmp(X509_get0_serialNumber(candidate), serial) == 0)
            return candidate;
        if (!sameIssuer)
            sameIssuer = candidate;
    }
    return sameIssuer;
}

// Compares the two names only; no key or signature is examined.
bool isSelfIssued(X509* certificate)
{
    return X509_NAME_cmp(X509_get_subject_name(certificate), X509_get_issuer_name(certificate)) == 0;
}

// Compares certificates by content, not by address, so a copy loaded from the folder matches one
// carried in the message.
bool chainContains(const std::vector<X509*>& chain, X509* certificate)
{
    return std::any_of(chain.begin(), chain.end(),
                       [certificate](X509* c) { return X509_cmp(c, certificate) == 0; });
}

// The signer's certificate and then its issuers. A self-issued certificate, a certificate seen before
// or the depth cap ends the walk, so no arrangement of certificates can make it loop.
std::vector<LdCertificateInfo> buildChain(STACK_OF(X509) * certificates, const PKCS7_SIGNER_INFO* signer,
                                          LdRootStore& roots)
{
    std::vector<LdCertificateInfo> infos;
    std::vector<X509*> chain;
    // chain holds plain pointers of two kinds: those from the message are borrowed, while those
    // from the folder are kept alive here until the walk ends.
    std::vector<OpenSslPtr<X509>> owned;
    X509* current = findSignerCertificate(certificates, signer);
    while (current && int(chain.size()) < LdSignerCertificate::kMaxChainDepth) {
        chain.push_back(current);
        infos.push_back(describeCertificate(current));
        if (isSelfIssued(current))
            break;
        X509* issuer = nullptr;
        // Certificates carried in the message come first, so the folder is opened only when the
        // message lacks an issuer.
        for (int i = 0; certificates && i < sk_X509_num(certificates); ++i) {
            X509* candidate = sk_X509_value(certificates, i);
            if (X509_check_issued(candidate, current) == X509_V_OK) {
                issuer = candidate;
                break;
            }
        }
        if (!issuer) {
            issuer = roots.findIssuer(current);
            // Ownership is taken before the test below, so an issuer that ends the walk is
            // released too.
            if (issuer)
                owned.emplace_back(issuer);
        }
        if (!issuer || chainContains(chain, issuer))
            break;
        current = issuer;
    }
    ERR_clear_error();
    return infos;
}

const PKCS7_SIGNER_INFO* firstSigner(PKCS7* message)
{
    // The type must be checked before d.sign is read, because d is a union whose valid member
    // depends on it. A null message is accepted, which lets callers pass the result of a failed
    // decode directly.
    if (!message || !PKCS7_type_is_signed(message) || !message->d.sign)
        return nullptr;
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(message);
    if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) < 1)
        return nullptr;
    return sk_PKCS7_SIGNER_INFO_value(signers, 0);
}

// The message must be one for which firstSigner returned this signer, since d.sign is read without
// a test. The certificate list may be null; the chain is then empty.
LdSignerInfo describeSigner(PKCS7* message, const PKCS7_SIGNER_INFO* signer, LdRootStore& roots)
{
    LdSignerInfo info;
    info.hashAlgorithm = cleanText(hashAlgorithmName(signer));
    info.version = versionName(ASN1_INTEGER_get(signer->version));
    // A countersignature takes precedence, and the RFC 3161 token is read only if that gives no
    // time.
    info.signingTime = counterSignatureTime(signer);
    if (info.signingTime.empty())
        info.signingTime = rfc3161Time(signer);
    info.chain = buildChain(message->d.sign->cert, signer, roots);
    return info;
}
} // namespace

int LdSignerCertificate::GetSignerCertificateInfo(const QString& filePath, std::vector<LdSignerInfo>& out,
                                                  const QString& trustedRootDir)
{
    out.clear();
    QByteArray der;
    const LdPeSecurityDirectory::Result result = LdPeSecurityDirectory::readSignature(filePath, der);
    if (result != LdPeSecurityDirectory::Ok) {
        LD_LOGI("ReadSecurityDirectory (err: %s) %s", LdPeSecurityDirectory::resultText(result),
                filePath.toUtf8().constData());
        return 0;
    }
    return GetSignerCertificateInfoFromPkcs7(der, out, trustedRootDir);
}

// Returns 1 once the outer signer has been described and 0 if the bytes can't be decoded or hold
// no signer. The outer signer comes first in out, followed by the nested ones in attribute order.
int LdSignerCertificate::GetSignerCertificateInfoFromPkcs7(const QByteArray& der,
                                                           std::vector<LdSignerInfo>& out,
                                                           const QString& trustedRootDir)
{
    out.clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    OpenSslPtr<PKCS7> message(d2i_PKCS7(nullptr, &p, der.size()));
    if (!message) {
        logFailure("d2i_PKCS7", takeOpenSslError());
        return 0;
    }
    const PKCS7_SIGNER_INFO* signer = firstSigner(message.get());
    if (!signer) {
        logFailure("PKCS7_get_signer_info", "no signer");
        return 0;
    }

    // Shared by the outer and nested signers, so the certificate folder is set up at most once per
    // call.
    LdRootStore roots(trustedRootDir);
    out.push_back(describeSigner(message.get(), signer, roots));

    int nested = 0;
    for (const ASN1_TYPE* value : unsignedAttributeValues(signer, kOidNestedSignature)) {
        if (nested >= kMaxNestedSignatures)
            break;
        // A malformed nested value ends the loop but keeps the signers already collected, and the
        // call still succeeds.
        if (value->type != V_ASN1_SEQUENCE || !value->value.sequence)
            break;
        const unsigned char* q = value->value.sequence->data;
        OpenSslPtr<PKCS7> inner(d2i_PKCS7(nullptr, &q, value->value.sequence->length));
        // This one test covers both a failed decode and a message without a signer. In the second
        // case the error queue may be empty, and the log then says "no detail".
        const PKCS7_SIGNER_INFO* innerSigner = firstSigner(inner.get());
        if (!innerSigner) {
            logFailure("nested signature", takeOpenSslError());
            break;
        }
        // inner is freed at the end of each pass, so the description must not keep pointers into
        // it.
        out.push_back(describeSigner(inner.get(), innerSigner, roots));
        ++nested;
    }
    ERR_clear_error();
    return out.empty() ? 0 : 1;
}

// Writes the digest as lower-case hex, two digits per byte: 0xAF becomes "af" and a SHA-1 gives 40
// digits. On failure hex is left empty. Null data is accepted only with length 0.
bool LdSignerCertificate::CalculateHashOfBytes(const unsigned char* data, LdHashAlgorithm algorithm,
                                               size_t length, std::string& hex)
{
    static const char kDigits[] = "0123456789abcdef";
    hex.clear();
    if (!data && length > 0)
        return false;
    const EVP_MD* md = nullptr;
    switch (algorithm) {
    case LdHashAlgorithm::Sha1:
        md = EVP_sha1();
        break;
    case LdHashAlgorithm::Md5:
        md = EVP_md5();
        break;
    case LdHashAlgorithm::Sha256:
        md = EVP_sha256();
        break;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    static const unsigned char kEmpty = 0;
    // Empty input without a pointer is hashed through the address of kEmpty, so OpenSSL gets a
    // real address although it reads no bytes. An algorithm outside the switch leaves md null and
    // fails here.
    if (!md || EVP_Digest(data ? data : &kEmpty, length, digest, &digestLength, md, nullptr) != 1) {
        logFailure("EVP_Digest", takeOpenSslError());
        return false;
    }
    hex.reserve(digestLength * 2);
    for (unsigned int i = 0; i < digestLength; ++i) {
        hex.push_back(kDigits[digest[i] >> 4]);
        hex.push_back(kDigits[digest[i] & 0x0F]);
    }
    return true;
}

std::string LdSignerCertificate::wideToUtf8(const std::wstring& text)
{
    return QString::fromStdWString(text).toUtf8().toStdString();
}

// Invalid UTF-8 doesn't fail; Qt puts replacement characters in its place.
std::wstring LdSignerCertificate::utf8ToWide(const std::string& text)
{
    return QString::fromUtf8(text.data(), int(text.size())).toStdWString();
}

// Reduces a system message to one short line of at most 256 characters. The cut at the first
// control character comes before the trimming, because it can expose a final dot or space: "Access
// denied. " followed by a line break becomes "Access denied".
std::string LdSignerCertificate::systemErrorText(int errorNumber)
{
    QString text = qt_error_string(errorNumber).left(256);
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).category() == QChar::Other_Control) {
            text.truncate(i);
            break;
        }
    }
    while (!text.isEmpty() && (text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char(' '))))
        text.chop(1);
    return text.toUtf8().toStdString();
}
