/*
 * Wraps one OpenSSL digest context: the constructor sets it up, addData feeds it and result closes
 * it. m_bOk and m_bFinished gate these calls, so after a failure or a finished digest they return
 * false or an empty array.
 */
#include "Utils/LdMd5.h"

#include <openssl/evp.h>

LdMd5::LdMd5() : m_pCtx(EVP_MD_CTX_new())
{
    m_bOk = m_pCtx != nullptr && EVP_DigestInit_ex(m_pCtx, EVP_md5(), nullptr) == 1;
}

LdMd5::~LdMd5()
{
    EVP_MD_CTX_free(m_pCtx);
}

bool LdMd5::addData(const void* data, std::size_t size)
{
    if (!isValid() || m_bFinished)
        return false;
    // Empty input counts as success and leaves the digest unchanged, so a null pointer with size 0
    // never reaches OpenSSL.
    if (size == 0)
        return true;
    m_bOk = EVP_DigestUpdate(m_pCtx, data, size) == 1;
    return m_bOk;
}

QByteArray LdMd5::result()
{
    if (!isValid() || m_bFinished)
        return QByteArray();
    m_bFinished = true;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_pCtx, digest, &length) != 1 || length != 16) {
        m_bOk = false;
        return QByteArray();
    }
    return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

QByteArray LdMd5::resultHex()
{
    return result().toHex();
}

QByteArray LdMd5::hashHex(const QByteArray& data)
{
    LdMd5 md5;
    md5.addData(data);
    return md5.resultHex();
}
