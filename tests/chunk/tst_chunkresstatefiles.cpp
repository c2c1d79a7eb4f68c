/*
 * Saves the lists of a game version to a folder as three JSON files and checks how they load back
 * as a model. The tests write a set built from the same three-file data, then ask for a version
 * through the paths of that folder. A load gives either a built model with an empty failure text,
 * or null and a text with the reason. Each test has a temporary directory of its own, which is
 * removed when the test ends.
 */
#include "ChunkDown/LdChunkDownModel.h"
#include "ChunkDown/LdChunkResStateFiles.h"

#include "ChunkTestData.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace ChunkTestData;

namespace {
// Sets the version, both lists and the entity tag but does not build the model, so the file
// entries and the valid flag seen after a load come from the load itself.
LdGameChunkResourceModel gameModel(const QString& version, const Lists& lists)
{
    LdGameChunkResourceModel model;
    model.version = version;
    model.resourceJson = lists.fileList;
    model.chunkJson = lists.chunkList;
    // The quotes are part of the entity tag, so saving and loading must keep them.
    model.resourceJsonId = "\"etag-7\"";
    return model;
}

ChunkResConfig config(const QString& version, const QString& md5)
{
    ChunkResConfig c;
    c.version = version;
    c.md5 = md5;
    return c;
}
} // namespace

class TestChunkResStateFiles : public QObject
{
    Q_OBJECT
private slots:
    void writtenFilesLoadBack();
    void infoNamesTheConfiguration();
    void oversizedListRefusedUnread();
    void unwritableFolderLeavesNothingToTrust();
};

void TestChunkResStateFiles::writtenFilesLoadBack()
{
    QTemporaryDir dir;
    const Lists lists = makeLists(threeFiles());
    LdChunkResStateFiles::write(QDir(dir.path()), gameModel("1.0", lists),
                                config("1.0", md5Of(lists.chunkList)));

    const LdChunkResStateFiles::Paths paths = LdChunkResStateFiles::in(QDir(dir.path()));
    QCOMPARE(paths.resInfo, dir.path() + "/chunkRes.json");
    QCOMPARE(paths.resource, dir.path() + "/resource.json");
    QCOMPARE(paths.chunk, dir.path() + "/resourceChunk.json");
    QString failure;
    const std::unique_ptr<LdGameChunkResourceModel> model = LdChunkResStateFiles::load("1.0", paths, failure);
    QVERIFY2(model, qPrintable(failure));
    QVERIFY(failure.isEmpty());
    QVERIFY(model->valid);
    QCOMPARE(model->version, QString("1.0"));
    QCOMPARE(model->resourceJson, lists.fileList);
    QCOMPARE(model->chunkJson, lists.chunkList);
    QCOMPARE(model->resourceJsonId, QString("\"etag-7\""));
    QCOMPARE(model->chunkJsonMd5, md5Of(lists.chunkList));
    QCOMPARE(model->fileModels.size(), 3);

    // Another version asks for files of its own.
    QVERIFY(!LdChunkResStateFiles::load("1.1", paths, failure));
    // The files on disk still hold 1.0. The text names the saved version first and the requested
    // one second.
    QCOMPARE(failure, QString("resVersion(1.0) != localVersion(1.1)"));
}

void TestChunkResStateFiles::infoNamesTheConfiguration()
{
    // The info file carries the configuration's version and chunk list digest, so that lists of
    // another version written under this label fail the load's digest check.
    QTemporaryDir dir;
    const Lists lists = makeLists(threeFiles());
    // The digest given here belongs to other text, so the saved info and the saved chunk list
    // disagree.
    LdChunkResStateFiles::write(QDir(dir.path()), gameModel("1.0", lists), config("1.0", md5Of("other")));
    QString failure;
    QVERIFY(!LdChunkResStateFiles::load("1.0", LdChunkResStateFiles::in(QDir(dir.path())), failure));
    QCOMPARE(failure,
             QString("resourceChunk.json md5 diff: %1 != %2").arg(md5Of("other"), md5Of(lists.chunkList)));
}

void TestChunkResStateFiles::oversizedListRefusedUnread()
{
    QTemporaryDir dir;
    const Lists lists = makeLists(threeFiles());
    LdChunkResStateFiles::write(QDir(dir.path()), gameModel("1.0", lists),
                                config("1.0", md5Of(lists.chunkList)));
    const LdChunkResStateFiles::Paths paths = LdChunkResStateFiles::in(QDir(dir.path()));
    // One byte above the limit is enough. The enlarged file is no longer plain JSON either, so the
    // size message below shows that the size is checked before any parsing.
    QFile resource(paths.resource);
    // Sparse: no disk is spent on the size.
    QVERIFY(resource.resize(LdChunkDownModel::kMaxJsonFileBytes + 1));
    QString failure;
    QVERIFY(!LdChunkResStateFiles::load("1.0", paths, failure));
    QCOMPARE(failure, QString("resource.json too large, more than %1 bytes (%2)")
                          .arg(QString::number(LdChunkDownModel::kMaxJsonFileBytes), paths.resource));
}

void TestChunkResStateFiles::unwritableFolderLeavesNothingToTrust()
{
    QTemporaryDir dir;
    // A plain file where the folder should be: no folder can be made.
    QFile blocker(dir.path() + "/blocked");
    // Opening for writing creates the file, which then occupies the name that a path below it
    // would need as a folder.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString missing = blocker.fileName() + "/chunk";
    const Lists lists = makeLists(threeFiles());
    LdChunkResStateFiles::write(QDir(missing), gameModel("1.0", lists),
                                config("1.0", md5Of(lists.chunkList)));
    QVERIFY(!QFile::exists(missing + "/chunkRes.json"));
    QString failure;
    QVERIFY(!LdChunkResStateFiles::load("1.0", LdChunkResStateFiles::in(QDir(missing)), failure));
    QVERIFY(failure.startsWith("CreateJsonDocFromFile failed: "));
}

// Runs without a GUI, so no display is needed. The moc include below is required because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestChunkResStateFiles)
#include "tst_chunkresstatefiles.moc"
