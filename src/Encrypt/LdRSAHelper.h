#pragma once

#include <QByteArray>
#include <QString>

// Checks RSA signatures made with the launcher's own key pair: PKCS #1 v1.5 signatures over an MD5
// digest that the caller computes. The public key is compiled into the program's resources; it is
// read once and only read afterwards, so checks may run on several threads at once.
class LdRSAHelper
{
public:
    static constexpr char kDefaultKeyPath[] = ":/ld/encryption/ld_public_key.pem";
    // A PEM public key is a few hundred bytes; anything far larger is not one.
    static constexpr qint64 kMaxKeyBytes = 64 * 1024;

    static LdRSAHelper* instance();

    // Reads the public key from keyPath (a resource or a file). A key that cannot be read is kept
    // empty, and every check then fails. Tests build their own with other keys.
    explicit LdRSAHelper(const QString& keyPath = QString::fromLatin1(kDefaultKeyPath));

    // True only when signature is a valid signature of the 16-byte MD5 digest data under the key.
    bool verifyRSASinature(const QByteArray& data, const QByteArray& signature) const;

    QByteArray publicKey() const { return m_baPublicKey; }

private:
    QByteArray m_baPublicKey;
};
