// A fresh chunked install and an update of an installed version, end to end: the game index, the
// lists and the chunks come from nginx on 127.0.0.1, the manager runs the job as the launcher does.
#include "ChunkE2eChecks.h"
#include "ChunkE2eDriver.h"
#include "LdTestNginx.h"
#include "LdTestRelease.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace ChunkE2e;

namespace {
constexpr qint64 kKiB = 1024;
constexpr int kWaitMs = 120000;

// Tens of files over a few MiB: an empty file, a one-byte file, files of exactly one chunk and one
// byte more, and files of up to five chunks whose last chunk is short.
QList<LdTestReleaseFile> freshLayout(qint64 chunkSize)
{
    QList<LdTestReleaseFile> files = {
        {"/empty.cfg", 0, 1, {}},
        {"/readme.txt", 1, 2, {}},
        {"/Data/exact.pak", chunkSize, 3, {}},
        {"/Data/one_more.pak", chunkSize + 1, 4, {}},
    };
    for (int i = 0; i < 26; ++i) {
        const qint64 size = (i * 37 % 9 + 1) * chunkSize / 2 + i * 101;
        files.append({QStringLiteral("/Data/Level%1/pack.bin").arg(i, 2, 10, QLatin1Char('0')),
                      size,
                      quint32(100 + i),
                      {}});
    }
    return files;
}

struct Scene
{
    QTemporaryDir dir;
    Layout layout;
    LdTestNginx nginx;

    Scene() : nginx(dir.path() + "/cdn") { layout.root = dir.path() + "/work"; }
    QString cdnRoot() const { return dir.path() + "/cdn"; }
    QByteArray index(const LdTestRelease& release, const LdTestRelease* last = nullptr) const
    {
        return LdTestRelease::indexJson(release, {nginx.url("/")}, nullptr, last);
    }
};
} // namespace

class TestChunkE2eInstall : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void freshInstall();
    void updateFetchesOnlyChangedChunks_data();
    void updateFetchesOnlyChangedChunks();
};

void TestChunkE2eInstall::initTestCase()
{
    if (!LdTestNginx::isAvailable())
        QSKIP("nginx is not installed (scripts/setup.sh installs it)");
}

void TestChunkE2eInstall::freshInstall()
{
    Scene scene;
    QVERIFY(scene.dir.isValid());
    LdTestRelease release;
    release.root = scene.cdnRoot();
    release.version = "1.0.0";
    release.chunkSize = 64 * kKiB;
    release.files = freshLayout(release.chunkSize);
    QString error;
    QVERIFY2(release.write(&error), qPrintable(error));
    QVERIFY2(scene.nginx.start(), qPrintable(scene.nginx.errorText()));

    QElapsedTimer clock;
    clock.start();
    RunResult run;
    qint64 listsMs = 0;
    {
        Installer installer(scene.layout);
        QVERIFY2(installer.loadIndex(scene.index(release), kWaitMs, &error), qPrintable(error));
        listsMs = clock.restart();
        run = installer.run(kWaitMs);
    }
    qInfo("fresh install of %d files, %lld bytes: lists %lld ms, run %lld ms", int(release.files.size()),
          static_cast<long long>(release.totalSize), static_cast<long long>(listsMs),
          static_cast<long long>(clock.elapsed()));
    QVERIFY2(run.finished && run.failure.isEmpty(), qPrintable(run.failure));
    QVERIFY(!run.noNeedDownload);
    // A healthy CDN: no chunk request had to be made again.
    QCOMPARE(run.retries, QStringList());

    // Every file is staged and right, and nothing else lies there but the staging state.
    QCOMPARE(wrongFiles(release, scene.layout.staging()), QStringList());
    QStringList expected = destsOf(release);
    expected << "/" + QString::fromLatin1(LdChunkDownloadJob::kDestStateFileName);
    expected.sort();
    QCOMPARE(filesUnder(scene.layout.staging()), expected);
    QVERIFY2(!QFileInfo::exists(scene.layout.chunks()), "the chunk folder is left behind");

    // The move list names every file, from the staging folder.
    QCOMPARE(run.movedDests(), destsOf(release));
    for (const MoveEntry& entry : qAsConst(run.moveList))
        QCOMPARE(QDir::cleanPath(entry.sourceDir), QDir::cleanPath(scene.layout.staging()));

    const QJsonObject mainState = readJson(scene.layout.mainState());
    QCOMPARE(mainState.value("downloadVer").toString(), release.version);
    QCOMPARE(mainState.value("downloadStatus").toString(), QString("finished"));
    const QJsonObject stagingState = readJson(scene.layout.stagingState());
    QCOMPARE(stagingState.value("version").toString(), release.version);
    const QJsonObject finished = stagingState.value("finished").toObject();
    for (const LdTestReleaseFile& file : qAsConst(release.files)) {
        if (file.size == 0)
            continue;
        const QJsonObject record = finished.value(file.dest).toObject();
        QVERIFY2(!record.isEmpty(), qPrintable("no finished record of " + file.dest));
        QCOMPARE(record.value("md5").toString(), release.md5ByDest.value(file.dest));
        QCOMPARE(qint64(record.value("size").toDouble()), file.size);
    }

    // Every chunk was asked for by its range, and only the measurement's request that was cut off at
    // the end of the CDN test may have been asked for twice (the second time, perhaps, from where
    // the bytes it had received end).
    const QHash<QString, qint64> chunks = chunkRanges(release);
    const ServedSummary served = byWholeChunk(servedFiles(scene.nginx, release), chunks);
    QVERIFY(served.allPartialContent());
    QCOMPARE(served.keys(), keysOf(chunks));
    QCOMPARE(sumOf(chunks), release.totalSize);
    qInfo("served %lld bytes for %lld, %d requests repeated", static_cast<long long>(served.bytes),
          static_cast<long long>(release.totalSize), served.repeated());
    QVERIFY(served.repeated() <= 1);
    QVERIFY(served.bytes >= release.totalSize);
    QVERIFY(served.bytes <= release.totalSize + largestOf(chunks));
}

namespace {
// Where the update takes the installed version's lists from.
enum InstalledLists
{
    StateFilesAfterRestart, // a new start of the launcher reads them from the chunk state files
    SameSession,            // the launcher that installed it keeps them
    ListsFromCdn,           // no state files: the index names them as the last version's
};
} // namespace

void TestChunkE2eInstall::updateFetchesOnlyChangedChunks_data()
{
    QTest::addColumn<int>("lists");
    QTest::newRow("state files after a restart") << int(StateFilesAfterRestart);
    QTest::newRow("same session") << int(SameSession);
    QTest::newRow("last version's lists from the CDN") << int(ListsFromCdn);
}

void TestChunkE2eInstall::updateFetchesOnlyChangedChunks()
{
    QFETCH(int, lists);
    Scene scene;
    QVERIFY(scene.dir.isValid());
    const qint64 chunk = 64 * kKiB;
    LdTestRelease older;
    older.root = scene.cdnRoot();
    older.version = "1.0.0";
    older.chunkSize = chunk;
    older.files = {
        {"/Data/five.pak", 5 * chunk, 11, {}},
        {"/Data/short_tail.pak", 3 * chunk + 700, 12, {}},
        {"/Data/single.pak", 40 * kKiB, 13, {}},
        {"/Data/two.pak", 2 * chunk, 14, {}},
        {"/Data/same.pak", 4 * chunk + 5, 15, {}},
        {"/Data/old.pak", chunk + 9, 16, {}},
        {"/empty.cfg", 0, 17, {}},
        {"/readme.txt", 300, 18, {}},
    };
    for (int i = 0; i < 12; ++i)
        older.files.append(
            {QStringLiteral("/Maps/map%1.bin").arg(i), (i % 3 + 1) * chunk - i * 13, quint32(40 + i), {}});
    QString error;
    QVERIFY2(older.write(&error), qPrintable(error));
    QVERIFY2(scene.nginx.start(), qPrintable(scene.nginx.errorText()));

    // The older version, installed by the launcher and moved into the game folder.
    auto installer = std::make_unique<Installer>(scene.layout);
    {
        QVERIFY2(installer->loadIndex(scene.index(older), kWaitMs, &error), qPrintable(error));
        const RunResult run = installer->run(kWaitMs);
        QVERIFY2(run.finished && run.failure.isEmpty(), qPrintable(run.failure));
        QVERIFY2(moveIntoGame(scene.layout, run.moveList, &error), qPrintable(error));
        if (lists != ListsFromCdn)
            installer->manager().UpdateGameVersion(older.version);
    }
    QCOMPARE(wrongFiles(older, scene.layout.game()), QStringList());
    const qint64 olderServed = servedFiles(scene.nginx, older).bytes;

    // The newer version: chunks changed at the start, middle and end of files, a short last chunk, a
    // whole single-chunk file, one file gone and one new.
    LdTestRelease newer = older.nextVersion("2.0.0", {{"/Data/five.pak", {0, 3}},
                                                      {"/Data/short_tail.pak", {3}},
                                                      {"/Data/single.pak", {0}},
                                                      {"/Data/two.pak", {1}},
                                                      {"/Maps/map4.bin", {1}}});
    for (int i = 0; i < newer.files.size(); ++i) {
        if (newer.files.at(i).dest == "/Data/old.pak")
            newer.files.removeAt(i--);
    }
    newer.files.append({"/Data/new.pak", 2 * chunk + 3, 99, {}});
    QVERIFY2(newer.write(&error), qPrintable(error));

    // What the update has to fetch: every chunk of the newer version whose bytes the installed file
    // does not hold at that place.
    QHash<QString, QByteArray> olderBytes;
    for (const LdTestReleaseFile& file : qAsConst(older.files))
        olderBytes.insert(file.dest, older.fileBytes(file));
    const QHash<QString, qint64> changed =
        chunkRanges(newer, [&](const LdTestReleaseFile& file, const QByteArray& bytes, qint64 offset) {
            const auto it = olderBytes.constFind(file.dest);
            return it == olderBytes.constEnd() || it->mid(int(offset), bytes.size()) != bytes;
        });
    QCOMPARE(changed.size(), 2 + 1 + 1 + 1 + 1 + 3);

    const auto olderListRequests = [&] {
        int count = 0;
        for (const QString& line : scene.nginx.accessLog()) {
            if (line.contains(" /" + older.resourcesPath() + " ") ||
                line.contains(" /" + older.resourceChunkPath() + " "))
                ++count;
        }
        return count;
    };
    const int olderListsBefore = olderListRequests();

    QElapsedTimer clock;
    clock.start();
    if (lists != SameSession) {
        installer.reset();
        installer = std::make_unique<Installer>(scene.layout);
        if (lists == StateFilesAfterRestart) {
            QVERIFY2(installer->setInstalledVersion(older.version, kWaitMs, &error), qPrintable(error));
        } else {
            installer->manager().SetLocalVersion(older.version);
            QVERIFY(installer->manager().WaitForLocalModelLoaders(kWaitMs));
            QVERIFY(!installer->manager().LocalModel()->valid);
        }
    }
    QVERIFY2(installer->loadIndex(scene.index(newer, &older), kWaitMs, &error), qPrintable(error));
    const RunResult run = installer->run(kWaitMs);
    installer.reset();
    QCOMPARE(olderListRequests() > olderListsBefore, lists == ListsFromCdn);
    qInfo("update of %d chunks: %lld ms", int(changed.size()), static_cast<long long>(clock.elapsed()));
    QVERIFY2(run.finished && run.failure.isEmpty(), qPrintable(run.failure));
    QCOMPARE(run.retries, QStringList());

    // Only the files with changes are staged and to be moved, and the empty file, which is made
    // afresh in the staging folder without a look at the installed one; the gone file is reported
    // unused.
    const QStringList changedFiles = {"/Data/five.pak",   "/Data/new.pak", "/Data/short_tail.pak",
                                      "/Data/single.pak", "/Data/two.pak", "/Maps/map4.bin",
                                      "/empty.cfg"};
    QCOMPARE(run.movedDests(), changedFiles);
    QCOMPARE(run.unusedList, QStringList{"/Data/old.pak"});
    QVERIFY2(!QFileInfo::exists(scene.layout.chunks()), "the chunk folder is left behind");
    const QJsonObject mainState = readJson(scene.layout.mainState());
    QCOMPARE(mainState.value("downloadVer").toString(), newer.version);
    QCOMPARE(mainState.value("downloadStatus").toString(), QString("finished"));
    QCOMPARE(readJson(scene.layout.stagingState()).value("version").toString(), newer.version);

    QVERIFY2(moveIntoGame(scene.layout, run.moveList, &error), qPrintable(error));
    QCOMPARE(wrongFiles(newer, scene.layout.game()), QStringList());

    // nginx served the changed chunks and nothing else: no file of the older version again, and no
    // unchanged chunk; only the request cut off by the end of the CDN test may come twice.
    QCOMPARE(servedFiles(scene.nginx, older).bytes, olderServed);
    const ServedSummary served = byWholeChunk(servedFiles(scene.nginx, newer), changed);
    QVERIFY(served.allPartialContent());
    QCOMPARE(served.keys(), keysOf(changed));
    qInfo("served %lld bytes for %lld bytes of changed chunks, %d requests repeated",
          static_cast<long long>(served.bytes), static_cast<long long>(sumOf(changed)), served.repeated());
    QVERIFY(served.repeated() <= 1);
    QVERIFY(served.bytes >= sumOf(changed));
    QVERIFY(served.bytes <= sumOf(changed) + largestOf(changed));
}

QTEST_GUILESS_MAIN(TestChunkE2eInstall)
#include "tst_chunke2einstall.moc"
