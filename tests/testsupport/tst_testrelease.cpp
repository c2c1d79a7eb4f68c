/*
 * Runs generated test releases through the code that consumes them. makeRelease() describes three
 * small files in a temporary folder, and write() comes before a test reads the lists or checksums.
 * One test feeds the lists to the chunk resource model, one gives an index with a previous version
 * to the download manager, and one compares a derived version with its parent byte by byte.
 */
#include "ChunkDown/LdChunkDownloadManager.h"
#include "ChunkDown/LdGameChunkResourceModel.h"
#include "LdTestRelease.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

// The generated releases must be what the chunk engine accepts, or every test built on them
// would test the generator instead of the launcher.
class TestRelease : public QObject
{
    Q_OBJECT
private slots:
    void listsBuildAValidModel();
    void indexIsAccepted();
    void nextVersionChangesOnlyTheNamedChunks();
};

namespace {
LdTestRelease makeRelease(const QString& root)
{
    LdTestRelease release;
    release.root = root;
    release.version = "1.0.0";
    release.chunkSize = 1000;
    // With chunks of 1000 bytes, the sizes give two and a half chunks, exactly one, and a small
    // part of one. The last path adds a space and a letter outside ASCII.
    release.files = {{"/Data/a.pak", 2500, 1, {}}, {"/b.bin", 1000, 2, {}}, {"/c d/été.txt", 10, 3, {}}};
    return release;
}
} // namespace

void TestRelease::listsBuildAValidModel()
{
    QTemporaryDir dir;
    LdTestRelease release = makeRelease(dir.path());
    QString error;
    QVERIFY2(release.write(&error), qPrintable(error));

    LdGameChunkResourceModel model;
    model.version = release.version;
    model.resourceJson = release.resourceJson;
    model.chunkJson = release.chunkJson;
    QString text;
    QVERIFY2(InitGameChunkResourceModel(&model, text) == 0, qPrintable(text));
    QVERIFY(model.valid);
    QCOMPARE(model.fileModels.size(), 3);
    // 2500 + 1000 + 10 bytes.
    QCOMPARE(qint64(model.totalSize), qint64(3510));

    QFile file(release.filePath("/Data/a.pak"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes.size(), 2500);
    QCOMPARE(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()),
             release.md5ByDest.value("/Data/a.pak"));
}

void TestRelease::indexIsAccepted()
{
    QTemporaryDir dir;
    LdTestRelease release = makeRelease(dir.path());
    QVERIFY(release.write());
    // The map names chunks by their index from 0, so this replaces the single chunk of "/b.bin".
    LdTestRelease next = release.nextVersion("1.0.1", {{"/b.bin", {0}}});
    QVERIFY(next.write());
    const QByteArray index =
        LdTestRelease::indexJson(next, {"http://127.0.0.1:1/", "http://127.0.0.1:2/"}, nullptr, &release);
    QVERIFY(QJsonDocument::fromJson(index).isObject());

    LdChunkDownloadManager manager;
    QCOMPARE(manager.SetGameJsonData(QString::fromUtf8(index)), 0);
}

void TestRelease::nextVersionChangesOnlyTheNamedChunks()
{
    QTemporaryDir dir;
    LdTestRelease release = makeRelease(dir.path());
    QVERIFY(release.write());
    LdTestRelease next = release.nextVersion("1.0.1", {{"/Data/a.pak", {1}}});
    QVERIFY(next.write());

    const QByteArray before = release.fileBytes(release.files[0]);
    const QByteArray after = next.fileBytes(next.files[0]);
    QCOMPARE(after.size(), before.size());
    // Chunk 1 covers bytes 1000 to 1999: the bytes before and after it must stay the same, and so
    // must the size, or the neighbouring chunks would no longer match.
    QCOMPARE(after.left(1000), before.left(1000));
    QVERIFY(after.mid(1000, 1000) != before.mid(1000, 1000));
    QCOMPARE(after.mid(2000), before.mid(2000));
    QCOMPARE(next.md5ByDest.value("/b.bin"), release.md5ByDest.value("/b.bin"));

    // Changing the same chunk again gives the first version's bytes back.
    const LdTestRelease third = next.nextVersion("1.0.2", {{"/Data/a.pak", {1}}});
    QCOMPARE(third.fileBytes(third.files[0]), before);
}

QTEST_GUILESS_MAIN(TestRelease)
#include "tst_testrelease.moc"
