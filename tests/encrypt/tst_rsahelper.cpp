/*
 * Checks LdRSAHelper's verification against signatures made here directly with OpenSSL.
 * initTestCase loads the private key fixture, signs one MD5 digest and leaves key, digest and
 * signature in members that the later tests read. Qt runs a _data slot after initTestCase, so its
 * rows can be built from those members. Tests of the built-in key go through the singleton, while
 * tests of other keys write a PEM file into the shared temporary directory and construct their own
 * helper on its path.
 */
#include "Encrypt/LdRSAHelper.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {
QByteArray md5(const QByteArray& content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Md5);
}

// Returns a key the caller must release with EVP_PKEY_free, or null when the file cannot be opened
// or parsed.
EVP_PKEY* readPrivateKey(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray pem = file.readAll();
    // The BIO reads from pem's buffer in place, so pem has to stay alive and unchanged until
    // parsing is done.
    BIO* bio = BIO_new_mem_buf(pem.constData(), pem.size());
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return key;
}

// What the publishing side does: a PKCS #1 v1.5 signature of the digest with MD5 named in it.
QByteArray sign(EVP_PKEY* key, const QByteArray& digest)
{
    // Stays empty on failure, so a caller notices an error by the size.
    QByteArray signature;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t length = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(digest.constData());
    // Padding and digest can only be set after sign_init. With MD5 named, OpenSSL expects a
    // 16-byte input and wraps it with the algorithm's identifier before padding. The first
    // EVP_PKEY_sign call has no output buffer and only reports the room needed; the second one
    // signs.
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
    return signature;
}

QByteArray publicPem(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    QByteArray pem;
    if (bio && PEM_write_bio_PUBKEY(bio, key) == 1) {
        char* data = nullptr;
        // The pointer leads into the BIO's own memory, so the bytes are copied into pem before
        // BIO_free.
        const long size = BIO_get_mem_data(bio, &data);
        pem = QByteArray(data, int(size));
    }
    BIO_free(bio);
    return pem;
}

// Takes the array by value, so the shared digest and signature keep their bytes. The index must
// lie inside the array; XOR with 1 changes the chosen byte whatever its value.
QByteArray flipped(QByteArray bytes, int index)
{
    bytes[index] = char(bytes.at(index) ^ 0x01);
    return bytes;
}
} // namespace

class TestRSAHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_pKey = readPrivateKey(QStringLiteral(LD_TEST_PRIVATE_KEY));
        QVERIFY2(m_pKey, "the demo private key fixture cannot be read");
        m_baDigest = md5("home_1.jpg picture bytes");
        m_baSignature = sign(m_pKey, m_baDigest);
        // 256 bytes is the signature length of a 2048-bit key, and a failed sign() would give 0.
        // The byte positions 128 and 255 used further down depend on this length.
        QCOMPARE(m_baSignature.size(), 256);
        QVERIFY(m_dir.isValid());
    }

    // EVP_PKEY_free accepts null, which is what m_pKey holds if the fixture could not be read.
    void cleanupTestCase() { EVP_PKEY_free(m_pKey); }

    void shippedKeyIsTheDemoPairsPublicHalf()
    {
        const QByteArray key = LdRSAHelper::instance()->publicKey();
        QVERIFY(key.startsWith("-----BEGIN PUBLIC KEY-----\r\n"));
        // Header, seven Base64 lines and footer: a 2048-bit public key takes 294 bytes, so 392
        // characters at 64 a line. Equal counts of LF and CRLF mean that no line ends in a bare
        // LF.
        QCOMPARE(key.count('\n'), 9);
        QCOMPARE(key.count("\r\n"), 9);
        QVERIFY(LdRSAHelper::instance()->verifyRSASinature(m_baDigest, m_baSignature));
    }

    void tamperedInputFails_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<bool>("valid");

        // The control row: without it, a helper that rejected everything would pass.
        QTest::newRow("genuine") << m_baDigest << m_baSignature << true;
        QTest::newRow("data first byte") << flipped(m_baDigest, 0) << m_baSignature << false;
        // An MD5 digest has 16 bytes, so 15 is the last index.
        QTest::newRow("data last byte") << flipped(m_baDigest, 15) << m_baSignature << false;
        QTest::newRow("signature first byte") << m_baDigest << flipped(m_baSignature, 0) << false;
        QTest::newRow("signature middle byte") << m_baDigest << flipped(m_baSignature, 128) << false;
        QTest::newRow("signature last byte") << m_baDigest << flipped(m_baSignature, 255) << false;
        QTest::newRow("empty signature") << m_baDigest << QByteArray() << false;
        // One byte less and one byte more than the 256 of the genuine signature.
        QTest::newRow("short signature") << m_baDigest << m_baSignature.left(255) << false;
        QTest::newRow("long signature") << m_baDigest << m_baSignature + '\0' << false;
        QTest::newRow("empty data") << QByteArray() << m_baSignature << false;
        // The signed content itself instead of its digest.
        QTest::newRow("undigested data") << QByteArray("home_1.jpg picture bytes") << m_baSignature << false;
        // 32 ASCII characters in place of the 16 raw bytes that were signed.
        QTest::newRow("hex digest") << m_baDigest.toHex() << m_baSignature << false;
    }

    void tamperedInputFails()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, signature);
        QFETCH(bool, valid);
        QCOMPARE(LdRSAHelper::instance()->verifyRSASinature(data, signature), valid);
    }

    void otherDigestAlgorithmFails()
    {
        // A valid RSA signature by the right key, but naming SHA-256 instead of MD5.
        const QByteArray digest = QCryptographicHash::hash("content", QCryptographicHash::Sha256);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_pKey, nullptr);
        QVERIFY(ctx);
        // On input this is the buffer's capacity, so one call is enough and no size query is
        // needed.
        size_t length = 256;
        QByteArray signature(256, '\0');
        const bool signedOk = EVP_PKEY_sign_init(ctx) == 1 &&
                              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                              EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 &&
                              EVP_PKEY_sign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                            reinterpret_cast<const unsigned char*>(digest.constData()),
                                            size_t(digest.size())) == 1;
        // Freed before the check, because a failing QVERIFY returns from the function at once.
        EVP_PKEY_CTX_free(ctx);
        QVERIFY(signedOk);
        QVERIFY(!LdRSAHelper::instance()->verifyRSASinature(digest, signature));
        // Cut to 16 bytes, the data has the length of an MD5 digest, so its size alone does not
        // give it away.
        QVERIFY(!LdRSAHelper::instance()->verifyRSASinature(digest.left(16), signature));
    }

    void badKeyFails_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("writeFile");

        // With writeFile false the path is never created; the next row has the same empty content
        // in a file that exists.
        QTest::newRow("missing key") << QByteArray() << false;
        QTest::newRow("empty key") << QByteArray() << true;
        QTest::newRow("garbage") << QByteArray("-----BEGIN PUBLIC KEY-----\nnot base64 at all\n"
                                               "-----END PUBLIC KEY-----\n")
                                 << true;
        // 200 bytes keep the BEGIN line and some Base64 but lose the END line.
        QTest::newRow("truncated") << LdRSAHelper::instance()->publicKey().left(200) << true;
        QTest::newRow("private key instead") << privatePem() << true;
        QTest::newRow("too large") << QByteArray(int(LdRSAHelper::kMaxKeyBytes) + 1, 'A') << true;
    }

    void badKeyFails()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, writeFile);
        // The counter gives each row a fresh name, so the missing key row cannot find a file left
        // by another row.
        const QString path = m_dir.filePath(QString("key_%1.pem").arg(++m_nKeyFiles));
        if (writeFile) {
            // The block's end closes the file, which flushes it before the helper is given the
            // path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content), qint64(content.size()));
        }
        LdRSAHelper helper(path);
        QVERIFY(!helper.verifyRSASinature(m_baDigest, m_baSignature));
    }

    void keysOfOtherPairOrTypeFail()
    {
        // A 1024-bit key makes 128-byte signatures, and the EC key is a valid public key of
        // another type.
        EVP_PKEY* otherRsa = EVP_RSA_gen(1024);
        EVP_PKEY* ec = EVP_EC_gen("P-256");
        QVERIFY(otherRsa && ec);
        for (EVP_PKEY* key : {otherRsa, ec}) {
            const QString path = m_dir.filePath(QString("key_%1.pem").arg(++m_nKeyFiles));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(publicPem(key));
            file.close();
            LdRSAHelper helper(path);
            // A non-empty key shows that the file was loaded, so the rejection below comes from
            // the verification.
            QVERIFY(!helper.publicKey().isEmpty());
            QVERIFY(!helper.verifyRSASinature(m_baDigest, m_baSignature));
        }
        // The other pair's own signature verifies under its own key only.
        const QByteArray otherSignature = sign(otherRsa, m_baDigest);
        QVERIFY(!LdRSAHelper::instance()->verifyRSASinature(m_baDigest, otherSignature));
        EVP_PKEY_free(otherRsa);
        EVP_PKEY_free(ec);
    }

    void parallelChecksAgree()
    {
        // Each thread alternates genuine and tampered inputs; a shared key object or error state
        // between threads would show up as a wrong answer.
        struct Case
        {
            QByteArray data;
            QByteArray signature;
            bool valid;
        };
        // Filled before the threads start and only read afterwards, so it needs no lock. Four
        // digests with three cases each plus the empty signature make 13.
        QVector<Case> cases;
        for (int i = 0; i < 4; ++i) {
            const QByteArray digest = md5(QByteArray("frame ") + QByteArray::number(i));
            const QByteArray signature = sign(m_pKey, digest);
            cases.append({digest, signature, true});
            cases.append({digest, flipped(signature, 7 + i), false});
            cases.append({flipped(digest, i), signature, false});
        }
        cases.append({m_baDigest, QByteArray(), false});

        std::atomic<int> wrong{0};
        std::atomic<int> checked{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // t is captured by value because the loop goes on changing it while the threads run.
            threads.emplace_back([&, t]() {
                for (int round = 0; round < 20; ++round) {
                    for (int i = 0; i < cases.size(); ++i) {
                        // Starting at offset t makes the threads work on different cases at the
                        // same time.
                        const Case& c = cases.at((i + t) % cases.size());
                        if (LdRSAHelper::instance()->verifyRSASinature(c.data, c.signature) != c.valid)
                            ++wrong;
                        ++checked;
                    }
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        // 8 threads × 20 rounds × 13 cases = 2080 checks; the count proves that the loops really
        // ran.
        QCOMPARE(checked.load(), 8 * 20 * cases.size());
        QCOMPARE(wrong.load(), 0);
    }

private:
    QByteArray privatePem() const
    {
        QFile file(QStringLiteral(LD_TEST_PRIVATE_KEY));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    EVP_PKEY* m_pKey = nullptr;
    QByteArray m_baDigest;
    QByteArray m_baSignature;
    QTemporaryDir m_dir;
    int m_nKeyFiles = 0;
};

QTEST_GUILESS_MAIN(TestRSAHelper)
#include "tst_rsahelper.moc"
