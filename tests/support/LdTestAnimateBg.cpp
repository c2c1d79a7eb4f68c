/*
 * Builds the animated background archive in memory, or the same files as a folder, from one list
 * of entries. build() and writeFolder() both start from entries(), which takes the signatures from
 * signatureJson() and their digest from animateDataJson(), so pictures, signatures and digest
 * agree unless a field asks for damage. Signing and the public key share one private key, loaded
 * on first use. Picture bytes are not cached: frameMaker and sloganMaker run again for each use
 * and must return the same bytes each time, or the signatures will not match the archive.
 */
#include "LdTestAnimateBg.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtGui/private/qzipwriter_p.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

#ifndef LD_TEST_DEMO_PRIVATE_KEY
#error "LD_TEST_DEMO_PRIVATE_KEY must name the demo private key"
#endif

namespace {
struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Read once for the process; signing does not change the key.
EVP_PKEY* demoKey()
{
    // The initialiser runs once, so a failed load is remembered too: the key stays null for the
    // rest of the process even if the file appears later.
    static const std::unique_ptr<EVP_PKEY, PkeyFree> key([] {
        QFile file(LdTestAnimateBg::privateKeyPath());
        if (!file.open(QIODevice::ReadOnly))
            return static_cast<EVP_PKEY*>(nullptr);
        const QByteArray pem = file.readAll();
        // The BIO reads straight from pem's memory without copying it, so pem has to outlive the
        // parse.
        BIO* bio = BIO_new_mem_buf(pem.constData(), pem.size());
        EVP_PKEY* k = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        return k;
    }());
    return key.get();
}
} // namespace

QString LdTestAnimateBg::privateKeyPath()
{
    return QStringLiteral(LD_TEST_DEMO_PRIVATE_KEY);
}

QByteArray LdTestAnimateBg::publicKeyPem()
{
    EVP_PKEY* key = demoKey();
    if (!key)
        return QByteArray();
    BIO* bio = BIO_new(BIO_s_mem());
    QByteArray pem;
    if (bio && PEM_write_bio_PUBKEY(bio, key) == 1) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(bio, &data);
        // data points into the BIO's own memory, so the bytes are copied out before BIO_free().
        pem = QByteArray(data, int(length));
    }
    BIO_free(bio);
    return pem;
}

QByteArray LdTestAnimateBg::frameBytes(int n)
{
    // Not a real picture: the launcher checks presence and signatures, never decodes here.
    QByteArray bytes("\xFF\xD8\xFF\xE0 frame ");
    bytes += QByteArray::number(n);
    // The filler varies length and letter: frame 1 gets 213 times 'b', frame 7 gets 200 times 'h'.
    // Lengths repeat every 7 frames and letters every 26, so it is the number above that keeps
    // frames distinct.
    bytes += QByteArray(200 + (n % 7) * 13, char('a' + n % 26));
    return bytes;
}

QByteArray LdTestAnimateBg::sloganBytes()
{
    return QByteArray("\x89PNG\r\n\x1a\n slogan of the background ") + QByteArray(300, 's');
}

QString LdTestAnimateBg::md5Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QByteArray LdTestAnimateBg::signBase64(const QByteArray& data)
{
    EVP_PKEY* key = demoKey();
    if (!key)
        return QByteArray();
    // EVP_PKEY_sign() takes a finished digest, not the message, so the hash is made here and the
    // context is told below that it is MD5.
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Md5);
    QByteArray signature;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(digest.constData());
    // The first EVP_PKEY_sign(), with a null output, only reports how much room a signature may
    // need; the second one writes it and sets the real length.
    if (ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_CTX_set_signature_md(ctx, EVP_md5()) == 1 &&
        EVP_PKEY_sign(ctx, nullptr, &length, in, size_t(digest.size())) == 1) {
        signature.resize(int(length));
        if (EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length, in,
                          size_t(digest.size())) == 1)
            signature.resize(int(length));
        else
            signature.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    return signature.toBase64();
}

QByteArray LdTestAnimateBg::signatureJson() const
{
    QJsonObject object;
    auto add = [&](const QString& name, const QByteArray& bytes) {
        if (unsignedNames.contains(name))
            return;
        // The signature stays well formed but covers five extra bytes, so it fails against the
        // picture itself and not in Base64 decoding.
        const QByteArray signedBytes = badSignatureNames.contains(name) ? bytes + "other" : bytes;
        object.insert(name, QString::fromLatin1(signBase64(signedBytes)));
    };
    // Names here carry no file extension: "home_1" signs what entries() stores as "home_1.jpg".
    // unsignedNames and badSignatureNames must use this short form to match.
    add(QStringLiteral("slogan"), slogan());
    for (int n = 1; n <= frameCount(); ++n)
        add(QStringLiteral("home_%1").arg(n), frame(n));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray LdTestAnimateBg::animateDataJson() const
{
    // Tested with isNull(), not isEmpty(), so an empty but non-null override such as
    // QByteArray("") produces an empty file.
    if (!animateDataOverride.isNull())
        return animateDataOverride;
    QJsonObject signature;
    // signatureJson() is computed afresh, yet gives the bytes stored in the archive: QJsonObject
    // orders its keys and PKCS #1 v1.5 signing has no random part.
    signature.insert("md5", md5Hex(signatureJson()));
    QJsonObject object;
    object.insert("signature", signature);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QList<LdTestAnimateBg::Entry> LdTestAnimateBg::entries() const
{
    QList<Entry> list;
    if (withSlogan)
        list.append({QStringLiteral("slogan.png"), slogan(), false, false});
    for (int n = 1; n <= frameCount(); ++n) {
        if (!missingFrames.contains(n))
            list.append({QStringLiteral("home_%1.jpg").arg(n), frame(n), false, false});
    }
    if (withSignatureFile)
        list.append({QStringLiteral("ld_signature.json"), signatureJson(), false, false});
    if (withAnimateData)
        list.append({QStringLiteral("ld_animate_data.json"), animateDataJson(), false, false});
    // Names are not compared with the regular ones. An extra "slogan.png" becomes a second entry
    // in the archive, while in writeFolder() it overwrites the first file.
    list += extraEntries;
    return list;
}

QByteArray LdTestAnimateBg::buildArchive(const QList<Entry>& entries)
{
    QBuffer buffer;
    if (!buffer.open(QIODevice::WriteOnly))
        return QByteArray();
    {
        QZipWriter writer(&buffer);
        writer.setCompressionPolicy(QZipWriter::AutoCompress);
        for (const Entry& entry : entries) {
            // A link wins when both flags are set.
            if (entry.symlink)
                writer.addSymLink(entry.name, QString::fromUtf8(entry.data));
            else if (entry.directory)
                writer.addDirectory(entry.name);
            else
                writer.addFile(entry.name, entry.data);
        }
        // Closing writes the zip's central directory, so the status is read only afterwards to
        // cover that step too.
        writer.close();
        if (writer.status() != QZipWriter::NoError)
            return QByteArray();
    }
    return buffer.data();
}

QByteArray LdTestAnimateBg::build() const
{
    // Without the key every signature would be an empty string, so no archive is made at all.
    if (!demoKey())
        return QByteArray();
    return buildArchive(entries());
}

bool LdTestAnimateBg::writeFolder(const QString& folder) const
{
    if (!QDir().mkpath(folder))
        return false;
    const QList<Entry> list = entries();
    for (const Entry& entry : list) {
        if (entry.symlink || entry.directory)
            continue;
        const QString path = folder + "/" + entry.name;
        // Extra entries may have names with subfolders, which must exist before the file can be
        // opened.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(entry.data) != entry.data.size())
            return false;
    }
    return true;
}
