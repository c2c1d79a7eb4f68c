/*
 * Exercises LdGameFileDataManager, the store that holds the download queue, the sample hash list,
 * the move list, the size counters and the version files between game checks. Every test builds
 * its own chunk engine and store, and the store also reacts to that engine's signals. The install
 * directory, the report sink and the version files on disk are shared, so init() clears the
 * reports and both files before each test. Where a test needs an index, it is set first, then its
 * pre-download part, then the file lists.
 */
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameFileMode.h"
#include "Game/LdGameListDiffManager.h"
#include "GameTestUtil.h"
#include "LdTestEventSink.h"
#include "System/LdSystem.h"
#include "System/LdlanguageManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using GameTestUtil::json;
using GameTestUtil::takeReports;

namespace {
// The MD5 of zero bytes, so together with size 0 it describes an intact empty file.
const char* const kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";

// A file that cannot be opened reads as empty, so this cannot tell a missing file from an empty
// one. Tests that depend on the difference ask QFileInfo as well.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, because QFile does not. Truncating matters when a shorter text
// replaces a longer one: without it the old tail would remain. A failed mkpath() shows up as a
// failed open.
bool writeAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The record is allocated for the store: pushing it hands over ownership, and taking it out again
// makes the caller responsible for deleting it. One that is neither pushed nor deleted leaks.
LdGameFileMode* record(const QString& dest, const QString& md5, qint64 size, int retry = 0)
{
    auto* mode = new LdGameFileMode();
    mode->dest = dest;
    mode->md5 = md5;
    mode->size = size;
    mode->cdnRetryIndex = retry;
    return mode;
}

// The size is stored as a double, which is exact for whole numbers up to 2^53, far above the sizes
// used here.
QJsonObject entry(const QString& dest, const QString& md5, qint64 size)
{
    return QJsonObject{{"dest", dest}, {"md5", md5}, {"size", double(size)}, {"sampleHash", "abc"}};
}

// The one CDN listed is on the local machine, so a download started by a check cannot reach a real
// server.
QJsonObject section(const QString& version, const QString& resources, const QJsonArray& excluded)
{
    return QJsonObject{
        {"resourcesBasePath", version + "/files"},
        {"version", version},
        {"changelogVisible", 1},
        {"changelog", QJsonObject{{"en", "notes"}}},
        {"resources", resources},
        {"cdnList", QJsonArray{QJsonObject{{"url", "http://127.0.0.1:1/"}, {"P", 1}, {"K1", 1}, {"K2", 1}}}},
        {"sampleHashSwitch", 0},
        {"resourcesExcludePath", excluded},
        {"resourcesExcludePathNeedUpdate", QJsonArray()}};
}

// The two sections differ in version, base path, list name and exclude paths, so a result shows
// which section it was made from: "/Saved/" and "/Logs" belong to the current game, "/PreSaved/"
// to the pre-download. Without a pre-download the section is absent and the switch is 0.
QString index(bool withPreDownload)
{
    QJsonObject root{{"default", section("1.0.0.1", "1.0/resource.json", QJsonArray{"/Saved/", "/Logs"})},
                     {"predownloadSwitch", withPreDownload ? 1 : 0}};
    if (withPreDownload)
        root.insert("predownload", section("1.0.0.2", "2.0/resource.json", QJsonArray{"/PreSaved/"}));
    return json(root);
}

// Has no "resourcesExcludePath" of its own. A test that expects one in a written file, or needs
// one in an old file, has to insert it.
QJsonObject listObject(const QJsonArray& resource)
{
    return QJsonObject{{"resource", resource},
                       {"sampleHashInfo", QJsonObject{{"sampleNum", 10}, {"sampleBlockMaxSize", 4096}}}};
}

// Called only once initTestCase() has set the install directory and checked that the cache path is
// not empty; an empty one would put the file in the root folder.
QString versionFile()
{
    return LdSystem::instance()->getGameCachePath() + "/version.txt";
}

QString preDownloadVersionFile()
{
    return LdSystem::instance()->getGameCachePath() + "/predownload_version.txt";
}
} // namespace

class TestGameWorkLists : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void queue_data();
    void queue();
    void retriedRecordsAnnounced();
    void freeModeDataEmptiesBothLists();
    void sampleHashList();
    void moveList_data();
    void moveList();
    void counters();
    void downloadEventIdAndAddress();
    void zeroSizeFileStaged_data();
    void zeroSizeFileStaged();
    void zeroSizeFileOutsideRefused();
    void diskTest_data();
    void diskTest();
    void chunkEngineReactions();
    void versionFileRoundTrip();
    void versionFileNotWritten();
    void preDownloadListAcrossIndexReads_data();
    void preDownloadListAcrossIndexReads();
    void unusedFiles_data();
    void unusedFiles();
    void unusableHistoryKeepsList_data();
    void unusableHistoryKeepsList();

private:
    // Lives for the whole run and gathers the reports of all tests, so a test that counts reports
    // depends on init() having taken the earlier ones.
    std::unique_ptr<LdTestEventSink> m_pSink;
    // The install folder is a subfolder of this one. That leaves room for a file outside the
    // install folder which is still removed with the temporary folder.
    QTemporaryDir m_dir;
};

void TestGameWorkLists::initTestCase()
{
    LdlanguageManager::instance()->initAndCheckSupportLanguageCode(QStringLiteral("en"));
    m_pSink = std::make_unique<LdTestEventSink>();
    QVERIFY(m_dir.isValid());
    LdGameFileManager::instance()->setInstallDirectory(m_dir.path() + "/install");
    QVERIFY(!LdSystem::instance()->getGameCachePath().isEmpty());
}

// Qt Test calls this before each test function and each data row, so a version file written by one
// row cannot be read as history by the next.
void TestGameWorkLists::init()
{
    takeReports(*m_pSink);
    QFile::remove(versionFile());
    QFile::remove(preDownloadVersionFile());
}

void TestGameWorkLists::queue_data()
{
    // Each push: "dest|md5|size"; "null" pushes nothing at all.
    QTest::addColumn<QStringList>("pushes");
    QTest::addColumn<QStringList>("queued");

    QTest::newRow("candidates in order") << QStringList{"/a|m1|10", "/b|m2|1"} << QStringList{"/a", "/b"};
    // The destination alone decides what is a duplicate: the two "/a" records differ in MD5 and
    // size, and still one is left.
    QTest::newRow("same destination twice")
        << QStringList{"/a|m1|10", "/a|m9|20", "/b|m2|5"} << QStringList{"/a", "/b"};
    // Refused are, in order, a null record, a negative size, an empty MD5 and an empty
    // destination. "/c" comes last to show that the queue still accepts records afterwards.
    QTest::newRow("refused records") << QStringList{"null", "/n|m|-1", "/e||5", "|m|5", "/c|m3|7"}
                                     << QStringList{"/c"};
}

void TestGameWorkLists::queue()
{
    QFETCH(QStringList, pushes);
    QFETCH(QStringList, queued);

    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    for (const QString& push : pushes) {
        if (push == "null") {
            store.pushMode(nullptr);
            continue;
        }
        const QStringList parts = push.split('|');
        // A record the queue refuses is deleted by it: the leak check would tell otherwise.
        store.pushMode(record(parts.at(0), parts.at(1), parts.at(2).toLongLong()));
    }
    QCOMPARE(store.getModeFileNumber(), queued.size());
    QStringList taken;
    // getMode() passes ownership to the caller and returns null once the queue is empty, which
    // ends the loop.
    while (LdGameFileMode* mode = store.getMode()) {
        taken << mode->dest;
        delete mode;
    }
    QCOMPARE(taken, queued);
    QCOMPARE(store.getModeFileNumber(), 0);
    // Taken destinations may be queued again.
    store.pushMode(record("/a", "m1", 10));
    QCOMPARE(store.getModeFileNumber(), 1);
    // Refusing a record is silent: none of the rows may leave a report.
    QVERIFY(takeReports(*m_pSink).self.isEmpty());
}

void TestGameWorkLists::retriedRecordsAnnounced()
{
    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    store.pushMode(record("/a", "m", 1, 0));
    store.pushMode(record("/b", "m", 1, 2));
    store.pushMode(record("/c", "m", 1, 1));
    // The spy is attached after the pushes, so what it counts was announced while the records were
    // being taken.
    QSignalSpy retried(&store, &LdGameFileDataManager::SignalGetRetryMode);
    for (int i = 0; i < 3; ++i)
        delete store.getMode();
    QVERIFY(!store.getMode());
    QCOMPARE(retried.count(), 2);
    // The first value is the retry index of the record taken, the second matches the records still
    // queued: after "/b" with index 2 there is one left, "/c", and after "/c" with index 1 there
    // are none. "/a" has index 0 and is not announced.
    QCOMPARE(retried.at(0), (QList<QVariant>{2, 1}));
    QCOMPARE(retried.at(1), (QList<QVariant>{1, 0}));
}

void TestGameWorkLists::freeModeDataEmptiesBothLists()
{
    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    store.pushMode(record("/a", "m", 1));
    store.pushMode(record("/b", "m", 1));
    store.pushSampleHashFileModel(record("/s", "m", 1));
    store.freeModeData();
    QCOMPARE(store.getModeFileNumber(), 0);
    QCOMPARE(store.getSampleHashFileModelCount(), 0);
    QVERIFY(!store.getMode());
    // The queue refuses a destination it already knows, so this push succeeds only if
    // freeModeData() also forgot the destinations and did not just delete the records.
    store.pushMode(record("/a", "m", 1));
    QCOMPARE(store.getModeFileNumber(), 1);
}

void TestGameWorkLists::sampleHashList()
{
    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    // Null is ignored rather than stored; the count of 3 below would otherwise be 4.
    store.pushSampleHashFileModel(nullptr);
    store.pushSampleHashFileModel(record("/a", "m", 1));
    store.pushSampleHashFileModel(record("/b", "m", 1));
    store.pushSampleHashFileModel(record("/c", "m", 1));
    QCOMPARE(store.getSampleHashFileModelCount(), 3);
    std::unique_ptr<LdGameFileMode> first(store.takeSampleHashFileModel());
    QCOMPARE(first->dest, QString("/a"));
    QCOMPARE(store.getSampleHashFileModelCount(), 2);
    store.clearSampleHashFileModel();
    QCOMPARE(store.getSampleHashFileModelCount(), 0);
    // An empty list answers with null, so callers must check what they take.
    QVERIFY(!store.takeSampleHashFileModel());
    // Whatever is left when the store goes is deleted with it.
    store.pushSampleHashFileModel(record("/d", "m", 1));
    store.pushMode(record("/e", "m", 1));
}

void TestGameWorkLists::moveList_data()
{
    // Each add: "sourceDir|destPath|size|ignoreZeroSize".
    QTest::addColumn<QStringList>("adds");
    QTest::addColumn<QStringList>("entries"); // "destPath<-sourceDir", sorted

    // Size 0 is accepted for "/b" because its last field, ignoreZeroSize, is 0.
    QTest::newRow("plain entries") << QStringList{"/s1|/a|10|1", "/s2|/b|0|0"}
                                   << QStringList{"/a<-/s1", "/b<-/s2"};
    // Refused are an empty source folder, an empty destination, a negative size, and size 0 with
    // ignoreZeroSize set. In "/s|||0" the missing size also reads as 0, which is allowed without
    // that flag, so the empty destination is what gets it refused.
    QTest::newRow("refused entries") << QStringList{"|/a|10|0", "/s|||0", "/s|/n|-1|0", "/s|/z|0|1"}
                                     << QStringList();
    QTest::newRow("first of a destination kept")
        << QStringList{"/s1|/a|10|1", "/s2|/a|10|1"} << QStringList{"/a<-/s1"};
}

void TestGameWorkLists::moveList()
{
    QFETCH(QStringList, adds);
    QFETCH(QStringList, entries);

    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    for (const QString& add : adds) {
        const QStringList p = add.split('|');
        store.addFileToMoveModel(p.at(0), p.at(1), p.at(2).toLongLong(), p.at(3) == "1");
    }
    QCOMPARE(store.getFileToMoveModelCount(), entries.size());
    QStringList taken;
    QString sourceDir;
    QString destPath;
    // Fills both arguments and returns true for each entry, and returns false when the list is
    // empty.
    while (store.takeFileToMoveModel(sourceDir, destPath))
        taken << destPath + "<-" + sourceDir;
    // Sorting keeps the test independent of the order in which entries are taken; only the set of
    // entries and their sources is checked.
    taken.sort();
    QCOMPARE(taken, entries);
    QCOMPARE(store.getFileToMoveModelCount(), 0);

    store.addFileToMoveModel("/s", "/x", 1, false);
    store.resetFileToMoveModelList();
    QCOMPARE(store.getFileToMoveModelCount(), 0);
}

void TestGameWorkLists::counters()
{
    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    // Zero and negative sizes are ignored, so the counter cannot be pushed below 0 by a bad size.
    store.addLocalFileSize(-5);
    store.addLocalFileSize(0);
    QCOMPARE(store.getLocalFileSize(), qint64(0));
    store.addLocalFileSize(40);
    store.addLocalFileSize(2);
    QCOMPARE(store.getLocalFileSize(), qint64(42));
    store.resetLocalFileSize();
    QCOMPARE(store.getLocalFileSize(), qint64(0));

    store.addCachedCheckSize(-100);
    QCOMPARE(store.getCachedCheckSize(), qint64(0));
    store.addCachedCheckSize(7);
    store.addCachedCheckSize(0);
    // More than 32 bits can hold, so the total has to be kept in 64 bits: 7 + 5000000000 =
    // 5000000007.
    store.addCachedCheckSize(5000000000);
    QCOMPARE(store.getCachedCheckSize(), qint64(5000000007));
    // The two counters are separate.
    QCOMPARE(store.getLocalFileSize(), qint64(0));
    store.resetCachedCheckSize();
    QCOMPARE(store.getCachedCheckSize(), qint64(0));
}

void TestGameWorkLists::downloadEventIdAndAddress()
{
    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    QVERIFY(store.getDownloadEventId().isEmpty());
    const QString first = store.createDownloadEventId();
    const QString second = store.createDownloadEventId();
    // The id is written in lower case and without the braces that QUuid::toString() adds by
    // default.
    QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                .match(first)
                .hasMatch());
    QVERIFY(first != second);
    // Each call replaces the stored id, so whoever needs the id of a running download must read it
    // before the next one is created.
    QCOMPARE(store.getDownloadEventId(), second);

    store.setGameAddressPath("http://127.0.0.1:1/x");
    // An empty address is ignored and the earlier one stays; clearing it takes
    // resetGameAddressPath().
    store.setGameAddressPath(QString());
    QCOMPARE(store.getGameAddressPath(), QString("http://127.0.0.1:1/x"));
    store.resetGameAddressPath();
    QVERIFY(store.getGameAddressPath().isEmpty());
}

void TestGameWorkLists::zeroSizeFileStaged_data()
{
    // Passed to checkGameFileModes(). Origins 0 and 3 stage into the same folder, while 4 stages
    // into the folder of the pre-download.
    QTest::addColumn<int>("origin");
    QTest::addColumn<QString>("stagingFolder");
    QTest::newRow("start") << 0 << "launcherDownload";
    QTest::newRow("update") << 3 << "launcherDownload";
    QTest::newRow("pre-download") << 4 << "launcherPreDownload";
}

// A file of size 0 needs no download: pushing its record creates the empty file in the staging
// folder and adds it to the move list. pushMode() is not told a folder, so a check with the wanted
// origin has to run on the store first.
void TestGameWorkLists::zeroSizeFileStaged()
{
    QFETCH(int, origin);
    QFETCH(QString, stagingFolder);

    const QString install = LdGameFileManager::instance()->getInstallDirectory();
    const QString dest = "/Data/empty.txt";
    // The installed file has the same destination but other content. It must survive, because
    // staging may not touch the installed copy before the move.
    QVERIFY(writeAll(install + dest, "installed bytes"));
    const QString staged = install + "/" + stagingFolder + dest;
    // A leftover of an earlier download is replaced.
    QVERIFY(writeAll(staged, "old"));

    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    QCOMPARE(store.setConfigJsonData(index(true)), 0);
    QCOMPARE(store.setPreDownloadConfigJsonData(index(true)), 0);
    const QJsonArray files{entry(dest, kEmptyMd5, 0),
                           entry("/Data/a.pak", "0123456789abcdef0123456789abcdef", 10)};
    QCOMPARE(store.setFilesJsonData(json(listObject(files)), false), 0);
    QCOMPARE(store.setFilesJsonData(json(listObject(files)), true), 0);
    QCOMPARE(store.checkGameFileModes(false, origin), 0);
    // Waits until the threads started by the check are gone. One still running could add entries
    // after the lists are emptied and spoil the counts below.
    QTRY_VERIFY(store.findChildren<QThread*>().isEmpty());
    // Only the store's handling of one record is looked at here: the lists of the check go.
    store.freeModeData();
    store.resetFileToMoveModelList();
    // Put back after the check, so that the size of 0 found below is the work of pushMode() and
    // not of the check.
    QVERIFY(writeAll(staged, "old"));

    // What a check worker does for a file of size 0 that no folder holds intact.
    store.addFileToMoveModel(install + "/" + stagingFolder + "/", dest, 0, true);
    // The move entry added above is refused for its size of 0, so the single entry counted below
    // comes from this push. The record itself is not queued.
    store.pushMode(record(dest, kEmptyMd5, 0));

    QCOMPARE(readAll(install + dest), QByteArray("installed bytes"));
    QVERIFY(QFileInfo(staged).isFile());
    QCOMPARE(QFileInfo(staged).size(), qint64(0));
    QCOMPARE(store.getModeFileNumber(), 0);
    QCOMPARE(store.getFileToMoveModelCount(), 1);
    QString sourceDir;
    QString destPath;
    QVERIFY(store.takeFileToMoveModel(sourceDir, destPath));
    QCOMPARE(destPath, dest);
    // cleanPath() removes a slash at the end, so the comparison holds with or without one.
    QCOMPARE(QDir::cleanPath(sourceDir), install + "/" + stagingFolder);
    QTRY_VERIFY(store.findChildren<QThread*>().isEmpty());
    QVERIFY(QFile::remove(staged));
}

void TestGameWorkLists::zeroSizeFileOutsideRefused()
{
    const QString install = LdGameFileManager::instance()->getInstallDirectory();
    // Sits beside the install folder, exactly where the destination pushed below would lead: from
    // install/launcherDownload, "/../../outside.txt" goes up two folders.
    QVERIFY(writeAll(m_dir.path() + "/outside.txt", "keep"));
    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    QCOMPARE(store.setConfigJsonData(index(false)), 0);
    QCOMPARE(store.setFilesJsonData(json(listObject({entry("/a", kEmptyMd5, 0)})), false), 0);
    QCOMPARE(store.checkGameFileModes(false, 0), 0);
    QTRY_VERIFY(store.findChildren<QThread*>().isEmpty());
    store.freeModeData();
    store.resetFileToMoveModelList();
    // Starts from an empty staging folder, so any file found in it at the end would have been
    // created by the two pushes.
    QVERIFY(QDir(install + "/launcherDownload").removeRecursively());
    QVERIFY(QDir().mkpath(install + "/launcherDownload"));
    store.pushMode(record("/../../outside.txt", kEmptyMd5, 0));
    // With an empty destination the path would be the staging folder itself, not a file in it.
    store.pushMode(record("", kEmptyMd5, 0));
    QCOMPARE(readAll(m_dir.path() + "/outside.txt"), QByteArray("keep"));
    QCOMPARE(store.getFileToMoveModelCount(), 0);
    QVERIFY(QDir(install + "/launcherDownload").entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    QTRY_VERIFY(store.findChildren<QThread*>().isEmpty());
}

void TestGameWorkLists::diskTest_data()
{
    QTest::addColumn<qint64>("left");
    QTest::addColumn<qint64>("free");
    QTest::addColumn<bool>("enough");

    const qint64 reserve = LdGameFileDataManager::kDiskReserveBytes;
    // The space left after the reserve must be greater than what is still to download. Here 1000
    // remain for 1000, which is not enough; the next row has 1001 for 1000.
    QTest::newRow("need plus reserve is not enough") << qint64(1000) << 1000 + reserve << false;
    QTest::newRow("one byte more is enough") << qint64(1000) << 1001 + reserve << true;
    QTest::newRow("nothing left, reserve only") << qint64(0) << reserve << false;
    // -1 stands for a free space that could not be read. It counts as not enough, even though
    // nothing is left to download.
    QTest::newRow("free space unknown") << qint64(0) << qint64(-1) << false;
}

void TestGameWorkLists::diskTest()
{
    QFETCH(qint64, left);
    QFETCH(qint64, free);
    QFETCH(bool, enough);

    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    QString asked;
    // Replaces the query of the real volume, so the rows can set exact values, and records which
    // path was asked about.
    store.setFreeSpaceProbe([&](const QString& path) {
        asked = path;
        return free;
    });
    qint64 available = 0;
    QCOMPARE(store.isDiskEnoughDownload(left, available), enough);
    // The available space is filled in with the reserve already taken off, whatever the answer. It
    // can be negative: with -1 free it is one byte below the negated reserve.
    QCOMPARE(available, free - LdGameFileDataManager::kDiskReserveBytes);
    QCOMPARE(asked, LdGameFileManager::instance()->getInstallDirectory());

    // The real volume of an install folder that does not exist yet is still known.
    LdGameFileDataManager plain(&engine);
    // Depends on the disk of the machine: a need of 0 fails only if nothing remains beyond the
    // reserve.
    QVERIFY(plain.isDiskEnoughDownload(0, available) || available <= 0);
    // An unknown free space of -1 would give -1 minus the reserve and fail here, so passing means
    // a real value above 0 was read.
    QVERIFY(available > -LdGameFileDataManager::kDiskReserveBytes);
}

void TestGameWorkLists::chunkEngineReactions()
{
    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    emit engine.SignalAddMoveFileList("/s", "/a", 10, true);
    emit engine.SignalAddMoveFileList("/s", "/z", 0, true);
    emit engine.SignalAddMoveFileList("/s", "/y", 0, false);
    // Counted at once, without running the event loop, so these signals are handled directly. The
    // entry for "/z" is left out by the same rule as in moveList(): size 0 with ignoreZeroSize
    // set.
    QCOMPARE(store.getFileToMoveModelCount(), 2);
    emit engine.SignalResetMoveFileList();
    QCOMPARE(store.getFileToMoveModelCount(), 0);

    LdCDNData cdn;
    cdn.url = "http://127.0.0.1:1/";
    emit engine.SignalCDNCheckResult({cdn}, "1.0/files");
    // Queued: taken on the next turn of the event loop.
    QTRY_COMPARE(store.getCDNUrl(0), QString("http://127.0.0.1:1/1.0/files"));
    // Sent only after the CDN list has arrived, because a retry is counted on a CDN and there is
    // none before that. Attempt 1 falls on the first entry, and reason 6 is counted under
    // "ChunkMD5WrongError".
    emit engine.SignalNeedRetryDownload("/a", 1, LdEXE::DOWNLOAD_RETRY_REASON(6));
    QTRY_COMPARE(store.getRetryStatistics().value(0).value("ChunkMD5WrongError"), QString("1"));
}

void TestGameWorkLists::versionFileRoundTrip()
{
    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    QCOMPARE(store.setConfigJsonData(index(true)), 0);
    QCOMPARE(store.setPreDownloadConfigJsonData(index(true)), 0);
    const QString m1(32, '1');
    const QString m2(32, '2');
    const QString m3(32, '3');
    const QString m4(32, '4');
    const QJsonObject current = listObject({entry("/a", m1, 1), entry("/Data/b", m2, 2), entry("/c", m3, 3)});
    const QJsonObject pre = listObject({entry("/a", m1, 1), entry("/d", m4, 4)});
    // The document is kept as fetched, spacing and all.
    const QString currentText = QString::fromUtf8(QJsonDocument(current).toJson(QJsonDocument::Indented));
    QCOMPARE(store.setFilesJsonData(currentText, false), 0);
    QCOMPARE(store.setFilesJsonData(json(pre), true), 0);

    // Longer or different content of an earlier run must be replaced as a whole, not merged or
    // appended to.
    QVERIFY(writeAll(versionFile(), "an older list"));
    store.writeCurrentFilesConfig(false);
    QJsonObject expected = current;
    // The exclude paths come from the index, as the fetched list has none. Where they are inserted
    // does not matter for the comparison of bytes, since QJsonObject keeps its keys sorted.
    expected.insert("resourcesExcludePath", QJsonArray{"/Saved/", "/Logs"});
    const QByteArray written = readAll(versionFile());
    QCOMPARE(written, QJsonDocument(expected).toJson(QJsonDocument::Compact));
    // Writing again must give the same bytes, so the exclude paths are not added a second time.
    store.writeCurrentFilesConfig(false);
    QCOMPARE(readAll(versionFile()), written);

    // The pre-download has its own file and its own exclude paths; the current version file must
    // stay as it was written.
    store.writeCurrentFilesConfig(true);
    QJsonObject expectedPre = pre;
    expectedPre.insert("resourcesExcludePath", QJsonArray{"/PreSaved/"});
    QCOMPARE(readAll(preDownloadVersionFile()), QJsonDocument(expectedPre).toJson(QJsonDocument::Compact));
    QCOMPARE(readAll(versionFile()), written);

    // The next version no longer lists "/Data/b" and "/c": after its check they are unused.
    store.freeAllGameObjectData();
    // Stands in for the check of the next version: "/a" is still listed and "/e" is new. "/e" is
    // not in the old file, so it cannot turn up among the unused ones.
    store.addGameObjectData("/a");
    store.addGameObjectData("/e");
    store.readHistoryFilesConfig(false);
    QCOMPARE(store.getUnusingFilesList(), (QStringList{"/Data/b", "/c"}));
    QVERIFY(takeReports(*m_pSink).self.isEmpty());
}

void TestGameWorkLists::versionFileNotWritten()
{
    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    QCOMPARE(store.setConfigJsonData(index(false)), 0);
    // No list fetched: an earlier file stays as it is.
    QVERIFY(writeAll(versionFile(), "earlier"));
    store.writeCurrentFilesConfig(false);
    // This index has no pre-download and no such list was set, so the file must not even be
    // created.
    store.writeCurrentFilesConfig(true);
    QCOMPARE(readAll(versionFile()), QByteArray("earlier"));
    QVERIFY(!QFileInfo::exists(preDownloadVersionFile()));
    QVERIFY(takeReports(*m_pSink).self.isEmpty());
}

void TestGameWorkLists::preDownloadListAcrossIndexReads_data()
{
    QTest::addColumn<QString>("nextPreDownloadList");
    QTest::addColumn<bool>("written");

    // The index is read again (after the game ends, before a start, on its period) while the
    // pre-download runs; its end writes the list it downloaded.
    QTest::newRow("same pre-download") << "2.0/resource.json" << true;
    // The publisher replaced the pre-download meanwhile: the old list describes nothing offered.
    QTest::newRow("other pre-download") << "3.0/resource.json" << false;
}

void TestGameWorkLists::preDownloadListAcrossIndexReads()
{
    QFETCH(QString, nextPreDownloadList);
    QFETCH(bool, written);

    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    QCOMPARE(store.setConfigJsonData(index(true)), 0);
    QCOMPARE(store.setPreDownloadConfigJsonData(index(true)), 0);
    const QJsonObject pre = listObject({entry("/a", QString(32, '1'), 1), entry("/d", QString(32, '4'), 4)});
    QCOMPARE(store.setFilesJsonData(json(pre), true), 0);
    // Both entries are held before the index is read again, so a count of 0 later means that the
    // second read dropped them.
    QCOMPARE(store.getPreDownloadGameFilesJsonList().size(), 2);

    // Changes nothing but the list name of the pre-download. Version, base path and exclude paths
    // stay equal, so the name alone decides whether the downloaded list is kept.
    QJsonObject next = QJsonDocument::fromJson(index(true).toUtf8()).object();
    QJsonObject section = next.value("predownload").toObject();
    section.insert("resources", nextPreDownloadList);
    next.insert("predownload", section);
    QCOMPARE(store.setConfigJsonData(json(next)), 0);
    QCOMPARE(store.setPreDownloadConfigJsonData(json(next)), 0);

    // The list is dropped while the index is being read, not first when it is written; the write
    // below then has nothing to save.
    QCOMPARE(store.getPreDownloadGameFilesJsonList().size(), written ? 2 : 0);
    store.writeCurrentFilesConfig(true);
    QCOMPARE(QFileInfo::exists(preDownloadVersionFile()), written);
    if (written) {
        QJsonObject expected = pre;
        expected.insert("resourcesExcludePath", QJsonArray{"/PreSaved/"});
        QCOMPARE(readAll(preDownloadVersionFile()), QJsonDocument(expected).toJson(QJsonDocument::Compact));
    }
}

void TestGameWorkLists::unusedFiles_data()
{
    QTest::addColumn<bool>("preDownload");
    QTest::addColumn<QStringList>("unused");

    // Listed before: /a (still listed), /Old/o (excluded by the old list), /Saved/s and /Logs/l
    // (excluded by the index), /PreSaved/p (excluded by the pre-download), ../x (not a path of ours).
    QTest::newRow("current") << false << QStringList{"/PreSaved/p", "/b", "/Data/c"};
    // Compared with the row above, the exclude paths of the index are swapped: "/PreSaved/" now
    // protects its file, while "/Saved/s" and "/Logs/l" are reported. The paths excluded by the
    // old list itself apply in both rows.
    QTest::newRow("pre-download") << true << QStringList{"/Saved/s", "/Logs/l", "/b", "/Data/c"};
}

void TestGameWorkLists::unusedFiles()
{
    QFETCH(bool, preDownload);
    QFETCH(QStringList, unused);

    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    QCOMPARE(store.setConfigJsonData(index(true)), 0);
    QCOMPARE(store.setPreDownloadConfigJsonData(index(true)), 0);
    // The empty destination and "/Data/../../y" are expected in neither row, as they name no file
    // inside the game folder.
    const QJsonArray listed{entry("/a", "m", 1),       entry("/Old/o", "m", 1),
                            entry("/Saved/s", "m", 1), entry("/PreSaved/p", "m", 1),
                            entry("../x", "m", 1),     entry("", "m", 1),
                            entry("/b", "m", 1),       entry("/Logs/l", "m", 1),
                            entry("/Data/c", "m", 1),  entry("/Data/../../y", "m", 1)};
    QJsonObject history = listObject(listed);
    history.insert("resourcesExcludePath", QJsonArray{"/Old/"});
    history.insert("currentGameInfo",
                   QJsonObject{{"fileName", "game.zip"}, {"md5", "m5"}, {"version", "0.9"}});
    QVERIFY(writeAll(versionFile(), QJsonDocument(history).toJson(QJsonDocument::Compact)));
    // The known destinations must be in place before the history is read, because the unused files
    // are worked out during that read.
    store.addGameObjectData("/a");

    // Only the current version file exists here, so both rows take their history from it; the flag
    // selects which exclude paths apply.
    store.readHistoryFilesConfig(preDownload);
    QStringList got = store.getUnusingFilesList();
    got.sort();
    unused.sort();
    QCOMPARE(got, unused);
    // Reading the history also hands its "currentGameInfo" to the list diff manager, a singleton
    // that outlives this store.
    const LdGamePackageInfo previous = LdGameListDiffManager::instance()->previousGameInfo();
    QCOMPARE(previous.fileName, QString("game.zip"));
    QCOMPARE(previous.md5, QString("m5"));
    QCOMPARE(previous.version, QString("0.9"));
}

void TestGameWorkLists::unusableHistoryKeepsList_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("report");

    // Empty content means that the file is not written at all. A missing history is not an error,
    // so no report is expected.
    QTest::newRow("no file") << QByteArray() << QString();
    QTest::newRow("not JSON") << QByteArray("{\"resource\": [") << "local game verison file error,";
    QTest::newRow("no resource") << QByteArray("{\"resourcesExcludePath\": []}")
                                 << "local game verison file is unvalid";
    QTest::newRow("empty resource") << QByteArray("{\"resource\": [], \"resourcesExcludePath\": []}")
                                    << "local game verison file is unvalid(resource)";
    // The destination "/q" is read before the missing exclude paths are noticed, so this row also
    // shows that a half-read history does not reach the unused list.
    QTest::newRow("no exclude paths") << QByteArray("{\"resource\": [{\"dest\": \"/q\"}]}")
                                      << "local game verison file is unvalid(resourcesExcludePath)";
}

void TestGameWorkLists::unusableHistoryKeepsList()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, report);

    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    QCOMPARE(store.setConfigJsonData(index(false)), 0);
    QJsonObject history = listObject({entry("/old", "m", 1)});
    history.insert("resourcesExcludePath", QJsonArray());
    QVERIFY(writeAll(versionFile(), QJsonDocument(history).toJson(QJsonDocument::Compact)));
    // A usable history first, so that there is a result which the second, failing read could
    // wrongly clear or replace.
    store.readHistoryFilesConfig(false);
    QCOMPARE(store.getUnusingFilesList(), QStringList{"/old"});
    // Drops what the first read may have reported, so the count below belongs to the second read
    // alone.
    takeReports(*m_pSink);

    QVERIFY(QFile::remove(versionFile()));
    if (!content.isEmpty())
        QVERIFY(writeAll(versionFile(), content));
    store.readHistoryFilesConfig(false);
    QCOMPARE(store.getUnusingFilesList(), QStringList{"/old"});
    const QStringList reports = takeReports(*m_pSink).self;
    if (report.isEmpty()) {
        QVERIFY(reports.isEmpty());
    } else {
        // One failure gives one report. Its start is compared, since the text may go on with
        // details of the error.
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports.first().startsWith(report), qPrintable(reports.first()));
    }
}

// Creates a QCoreApplication without a GUI: the queued signals and the QTRY_ waits need its event
// loop, and no display is required.
QTEST_GUILESS_MAIN(TestGameWorkLists)
#include "tst_gameworklists.moc"
