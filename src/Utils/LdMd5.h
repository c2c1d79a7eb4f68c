#pragma once

#include <QByteArray>

#include <cstddef>

struct evp_md_ctx_st;

// Incremental MD5 over OpenSSL's EVP interface. Not copyable; one object per digest.
class LdMd5
{
public:
    LdMd5();
    ~LdMd5();
    LdMd5(const LdMd5&) = delete;
    LdMd5& operator=(const LdMd5&) = delete;

    // False when OpenSSL could not set up the digest; every later call then fails too.
    bool isValid() const { return m_pCtx != nullptr && m_bOk; }

    bool addData(const void* data, std::size_t size);
    bool addData(const QByteArray& data) { return addData(data.constData(), std::size_t(data.size())); }

    // The 16 digest bytes; empty on failure. Ends the digest: later additions fail.
    QByteArray result();
    // The digest as 32 lower-case hex digits; empty on failure.
    QByteArray resultHex();

    // MD5 of bytes as 32 lower-case hex digits (empty only when OpenSSL fails).
    static QByteArray hashHex(const QByteArray& data);

private:
    evp_md_ctx_st* m_pCtx = nullptr;
    bool m_bOk = false;
    bool m_bFinished = false;
};
