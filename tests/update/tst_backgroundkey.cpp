// A launcher built with a public key other than the demo's: the key the build names is the one
// compiled in, and a background signed with the demo key is refused.
#include "Encrypt/LdRSAHelper.h"
#include "LdTestAnimateBg.h"
#include "Update/LdAnimateBgManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifndef LD_TEST_BUILD_KEY
#error "LD_TEST_BUILD_KEY must name the public key this test is built with"
#endif

namespace {
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
} // namespace

class TestBackgroundKey : public QObject
{
    Q_OBJECT

private slots:
    void buildKeyIsCompiledIn()
    {
        const QByteArray built = readBytes(QStringLiteral(LD_TEST_BUILD_KEY));
        QVERIFY(!built.isEmpty());
        QCOMPARE(readBytes(QString::fromLatin1(LdRSAHelper::kDefaultKeyPath)), built);
        QCOMPARE(LdRSAHelper::instance()->publicKey(), built);
        QVERIFY(built != LdTestAnimateBg::publicKeyPem());
    }

    void demoSignedBackgroundIsRefused()
    {
        const QByteArray frame = LdTestAnimateBg::frameBytes(1);
        const QByteArray digest = QCryptographicHash::hash(frame, QCryptographicHash::Md5);
        const QByteArray signature = QByteArray::fromBase64(LdTestAnimateBg::signBase64(frame));
        QVERIFY(!signature.isEmpty());
        QVERIFY(!LdRSAHelper::instance()->verifyRSASinature(digest, signature));

        // The same signature holds under the demo key, so the refusal is the key's alone.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString demoKey = dir.filePath("demo.pem");
        QVERIFY(writeBytes(demoKey, LdTestAnimateBg::publicKeyPem()));
        QVERIFY(LdRSAHelper(demoKey).verifyRSASinature(digest, signature));

        // The whole background: every picture's signature fails, so the folder check fails.
        LdTestAnimateBg recipe;
        const QByteArray zip = recipe.build();
        QVERIFY(!zip.isEmpty());
        const QString md5 = LdTestAnimateBg::md5Hex(zip);
        const QString base = dir.filePath("animate_bg");
        QVERIFY(QDir().mkpath(base));
        QVERIFY(writeBytes(base + "/" + md5 + ".zip", zip));
        QVERIFY(recipe.writeFolder(base + "/" + md5));
        LdAnimateBgManager manager(base);
        QCOMPARE(manager.saveAnimateConfigFile(recipe.frameRate, recipe.durationInSecond, md5), 0);
        QVERIFY(
            !manager.checkAnimateFoldValid(base + "/" + md5, recipe.frameRate, recipe.durationInSecond, md5));
        QVERIFY(!manager.checkAnimateBgSignatureValid("home_1"));
    }
};

QTEST_GUILESS_MAIN(TestBackgroundKey)
#include "tst_backgroundkey.moc"
