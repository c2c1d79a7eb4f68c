/*
 * Loads an RSA public key as PEM text and checks signatures against it with OpenSSL. The
 * constructor only stores the text; each check parses it afresh into OpenSSL objects of its own,
 * so concurrent checks share nothing but the unchanging bytes. Failures are logged and come back
 * as false, with the reason taken from the calling thread's OpenSSL error queue.
 */
#include "Encrypt/LdRSAHelper.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

namespace {
// The oldest error of this thread's OpenSSL queue as text; the queue is emptied so that a later
// check does not report a stale reason.
QByteArray takeOpenSslError()
{
    char buffer[256] = {0};
    ERR_error_string_n(ERR_get_error(), buffer, sizeof(buffer));
    ERR_clear_error();
    return QByteArray(buffer);
}

struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
} // namespace

LdRSAHelper* LdRSAHelper::instance()
{
    // The key is read once, under the creation lock; afterwards it is only read.
    return LdSingleton<LdRSAHelper>::instance([]() { return new LdRSAHelper(); });
}

// Failure shows only in the log and in an empty publicKey(); the object is still usable, and its
// checks return false.
LdRSAHelper::LdRSAHelper(const QString& keyPath)
{
    QFile file(keyPath);
    if (!file.open(QIODevice::ReadOnly)) {
        LD_LOGW("fail to read ld_public_key.pem, err: %s", file.errorString().toUtf8().constData());
        return;
    }
    // Asking for one byte more than the limit tells a file of exactly 65536 bytes, which is
    // accepted, from a larger one, without reading the rest.
    const QByteArray content = file.read(kMaxKeyBytes + 1);
    if (content.size() > kMaxKeyBytes) {
        LD_LOGW("fail to read ld_public_key.pem, err: %s", "the key file is too large");
        return;
    }
    m_baPublicKey = content;
    LD_LOGI("success to read keySize: %d", m_baPublicKey.size());
}

bool LdRSAHelper::verifyRSASinature(const QByteArray& data, const QByteArray& signature) const
{
    // Errors left by earlier OpenSSL calls on this thread would otherwise be logged as the reason
    // for a failure here.
    ERR_clear_error();
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(m_baPublicKey.constData(), m_baPublicKey.size()));
    if (!bio) {
        LD_LOGW("Failed to create BIO, reason: %s.", takeOpenSslError().constData());
        return false;
    }
    // The BIO reads straight from m_baPublicKey without copying it. With an empty key no PEM
    // header is found, so the result is null and the check ends below.
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    bio.reset();
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) {
        LD_LOGW("Failed to load RSA public key, reason: %s.",
                key ? "the key is not an RSA key" : takeOpenSslError().constData());
        ERR_clear_error();
        return false;
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    // The data is the digest itself: the signature's DigestInfo must name MD5 and hold exactly it.
    const bool ready = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                       EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
                       EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_md5()) == 1;
    // EVP_PKEY_verify gives 1 for a match, 0 for a mismatch and a negative value for other errors,
    // so the result must be compared with 1 and not tested for being non-zero.
    const int result =
        ready ? EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                static_cast<size_t>(signature.size()),
                                reinterpret_cast<const unsigned char*>(data.constData()),
                                static_cast<size_t>(data.size()))
              : 0;
    if (result != 1) {
        LD_LOGW("Failed to RSA_verify, reason: %s.", takeOpenSslError().constData());
        return false;
    }
    return true;
}
