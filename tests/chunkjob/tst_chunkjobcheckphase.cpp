/*
 * Runs LdChunkJobCheck directly, without a download job, to pin down what it reports, records and
 * counts for a release. A Scene writes a release into fresh folders and fills the setup; a test
 * then stages files or edits that setup, makes the check, attaches its signal spies and calls run.
 * The run has finished its work when it returns, so the tests read the spies, the cache and the
 * byte counts straight afterwards. The scene and the check share one set of run flags, through
 * which the abort test stops a run from outside.
 */
#include "ChunkDown/LdChunkCheckProcess.h"
#include "ChunkDown/LdChunkJobCheck.h"
#include "ChunkDown/LdChunkJobRecords.h"
#include "ChunkDown/LdChunkRunFlags.h"
#include "ChunkJobTestData.h"
#include "File/LdFileIdentity.h"
#include "LdTestRelease.h"

#include <QSignalSpy>
#include <QtConcurrent>
#include <QtTest>

#include <memory>

using namespace ChunkJobTest;

namespace {
LdTestRelease releaseOf(const QString& root, const QList<LdTestReleaseFile>& files,
                        const QString& version = "1.0.0")
{
    LdTestRelease release;
    release.root = root;
    release.version = version;
    release.chunkSize = 1024;
    release.files = files;
    return release;
}

// The sizes climb from 1500 to 3600 bytes and add up to 20400. No two are equal, so counting one
// wrong file in place of another changes a sum. None is a multiple of the chunk size of 1024.
QList<LdTestReleaseFile> eightFiles()
{
    QList<LdTestReleaseFile> files;
    for (int i = 0; i < 8; ++i)
        files.append({QString("/Data/f%1.pak").arg(i), 1500 + 300 * i, quint32(i + 1), {}});
    return files;
}

// The check of one release against fresh folders, with records whose syncs run at once; no job.
struct Scene
{
    // Declared before release and records because members are initialised in declaration order and
    // both take their paths from it. Moving it below them would hand out paths of an object that
    // does not exist yet.
    Folders f;
    LdTestRelease release;
    QObject context;
    // Shared with the setup, so a test can set a flag here and a check made from that setup sees
    // it, even in the middle of a run.
    std::shared_ptr<LdChunkRunFlags> flags = std::make_shared<LdChunkRunFlags>();
    LdChunkJobRecords records;
    LdChunkJobCheck::Setup setup;

    explicit Scene(const QList<LdTestReleaseFile>& files, const QString& version = "1.0.0")
        : release(releaseOf(f.releases(), files, version)),
          records(&context, version, QDir(f.config()), QDir(f.dest()), true,
                  [](const std::function<void()>& work) { work(); })
    {
        release.write();
        QDir().mkpath(f.dest());
        QDir().mkpath(f.chunks());
        setup.model = modelOf(release);
        setup.chunkDir = f.chunks();
        setup.destDir = f.dest();
        setup.gameDir = f.game();
        setup.runFlags = flags;
    }

    // Takes setup as it stands at this call, so a test that changes it, for example to add a local
    // model, does so first. Tests declare the check after the scene, so it is destroyed before the
    // records it was given.
    std::unique_ptr<LdChunkJobCheck> make(std::unique_ptr<LdChunkCheckCache> cache = nullptr)
    {
        return std::make_unique<LdChunkJobCheck>(std::move(cache), setup, records);
    }

    // QVERIFY only returns from this helper: a failed write marks the test as failed, but the
    // calling test still goes on.
    void stage(int index) { QVERIFY(writeFile(under(f.dest(), release.files.at(index).dest), bytes(index))); }
    QByteArray bytes(int index) const { return release.fileBytes(release.files.at(index)); }
    QString dest(int index) const { return release.files.at(index).dest; }
};

// Argument 1 of moveFound is the file's path in the release; argument 0, compared separately by
// the tests, is the folder it is taken from.
QStringList destsOf(const QSignalSpy& moves)
{
    QStringList dests;
    for (const QList<QVariant>& args : moves)
        dests << args.at(1).toString();
    return dests;
}
} // namespace

class TestChunkJobCheckPhase : public QObject
{
    Q_OBJECT
private slots:
    void resultsComeInTheFilesOrder();
    void specifyListCountsTheOthersAsChecked_data();
    void specifyListCountsTheOthersAsChecked();
    void cacheHoldsForOnePairOfVersions_data();
    void cacheHoldsForOnePairOfVersions();
    void abortRecordsNothing_data();
    void abortRecordsNothing();
    void unusedAndNeededAfterTheCheck();
    void recheckReportsLikeTheRun();
};

void TestChunkJobCheckPhase::resultsComeInTheFilesOrder()
{
    // Staged files need a check process; the others hold nothing on disk and are settled at once,
    // yet every result is recorded as if each file had had its process, in the list's order.
    Scene s(eightFiles());
    QVERIFY(s.setup.model->valid);
    // Staged files stand at both ends and side by side in the middle, so files settled at once
    // come both between and directly after files that wait for a process. Recording results as
    // they become ready would break the order compared below.
    for (int i : {0, 3, 4, 7})
        s.stage(i);
    // An empty list given to run or neededBytes means the whole release. The spies must be
    // attached before run, as its signals are emitted while it runs.
    auto check = s.make();
    QSignalSpy moves(check.get(), &LdChunkJobCheck::moveFound);
    QSignalSpy progress(check.get(), &LdChunkJobCheck::checkedSizeUpdate);
    check->run({});

    QStringList order;
    for (const LdTestReleaseFile& file : s.release.files)
        order << file.dest;
    QCOMPARE(destsOf(moves), order);
    const quint64 total = s.setup.model->totalSize;
    for (int i = 0; i < 8; ++i) {
        const CheckProcessResult result = check->cache()->m_results.value(s.dest(i));
        const bool staged = QList<int>{0, 3, 4, 7}.contains(i);
        // A complete staged file ends as type 2, a file with nothing on disk as type 4.
        QCOMPARE(result.m_nType, staged ? 2 : 4);
        // Either way the file goes to, or comes from, the staging folder.
        QCOMPARE(moves.at(i).at(0).toString(), s.f.dest());
        QCOMPARE(check->nothingOnDisk(s.dest(i)), !staged);
    }
    QCOMPARE(check->checkedBytes(), total);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toULongLong(), total);
    QCOMPARE(progress.last().at(1).toULongLong(), total);
    // The staged files hold 1500 + 2400 + 2700 + 3600 = 10200 bytes, which leaves 10200 of 20400
    // to fetch.
    QCOMPARE(check->neededBytes({}),
             total - quint64(s.bytes(0).size() + s.bytes(3).size() + s.bytes(4).size() + s.bytes(7).size()));
}

void TestChunkJobCheckPhase::specifyListCountsTheOthersAsChecked_data()
{
    // Column checked holds the indexes that should get a result: a path named twice counts once,
    // and a path the release doesn't have counts for nothing.
    QTest::addColumn<QStringList>("specify");
    QTest::addColumn<QList<int>>("checked");
    QTest::newRow("one file") << QStringList{"/Data/f2.pak"} << QList<int>{2};
    QTest::newRow("named twice") << QStringList{"/Data/f2.pak", "/Data/f5.pak", "/Data/f2.pak"}
                                 << QList<int>{2, 5};
    QTest::newRow("one unknown") << QStringList{"/Data/none.pak", "/Data/f6.pak"} << QList<int>{6};
    QTest::newRow("none known") << QStringList{"/Data/none.pak"} << QList<int>{};
}

void TestChunkJobCheckPhase::specifyListCountsTheOthersAsChecked()
{
    QFETCH(QStringList, specify);
    QFETCH(QList<int>, checked);
    Scene s(eightFiles());
    s.stage(2);
    auto check = s.make();
    QSignalSpy progress(check.get(), &LdChunkJobCheck::checkedSizeUpdate);
    check->run(specify);

    // For "one file", wanted is 2100, so the first report must already stand at 18300 or more. For
    // "none known", wanted is 0: a report is still due, and it shows the full 20400.
    const quint64 total = s.setup.model->totalSize;
    quint64 wanted = 0;
    for (int i : checked)
        wanted += quint64(s.bytes(i).size());
    QVERIFY(!progress.isEmpty());
    // The files not asked for count as checked from the first report on.
    QVERIFY(progress.first().at(0).toULongLong() >= total - wanted);
    QCOMPARE(progress.last().at(0).toULongLong(), total);
    QCOMPARE(check->cache()->m_results.size(), checked.size());
    for (int i : checked)
        QVERIFY(check->cache()->m_results.contains(s.dest(i)));
    // Only f2 is staged, and it lowers the need only when it was asked for. "named twice" gives
    // 2100 + 3000 - 2100 = 3000; "one unknown" gives the full 3300 of f6.
    const quint64 stagedWanted = checked.contains(2) ? quint64(s.bytes(2).size()) : 0;
    QCOMPARE(check->neededBytes(specify), wanted - stagedWanted);
}

void TestChunkJobCheckPhase::cacheHoldsForOnePairOfVersions_data()
{
    QTest::addColumn<QString>("cachedVersion");
    QTest::addColumn<QString>("cachedLocalVersion");
    QTest::addColumn<bool>("kept");
    QTest::newRow("same pair") << "1.0.0"
                               << "" << true;
    QTest::newRow("other version") << "0.9.0"
                                   << "" << false;
    QTest::newRow("other local version") << "1.0.0"
                                         << "0.8.0" << false;
}

void TestChunkJobCheckPhase::cacheHoldsForOnePairOfVersions()
{
    QFETCH(QString, cachedVersion);
    QFETCH(QString, cachedLocalVersion);
    QFETCH(bool, kept);
    Scene s({{"/Data/a.pak", 2500, 1, {}}});
    // A complete copy in a folder only the cache knows of: a kept cache settles the file from it.
    const QString elsewhere = s.f.dir.path() + "/elsewhere";
    QVERIFY(writeFile(under(elsewhere, "/Data/a.pak"), s.bytes(0)));
    auto cache = std::make_unique<LdChunkCheckCache>();
    cache->m_strVersion = cachedVersion;
    cache->m_strLocalVersion = cachedLocalVersion;
    CheckProcessResult found;
    found.m_strRelativePath = "/Data/a.pak";
    found.m_nType = 3;
    found.m_llNoNeedDownloadSize = 2500;
    found.m_strSourceDir = elsewhere;
    found.m_bValid = true;
    // Taken after the copy is written, so that the identity describes the file the check will find
    // there.
    found.m_identity = LdFileIdentity::of(under(elsewhere, "/Data/a.pak"));
    cache->m_results.insert(found.m_strRelativePath, found);

    auto check = s.make(std::move(cache));
    QSignalSpy moves(check.get(), &LdChunkJobCheck::moveFound);
    check->run({});

    QCOMPARE(moves.size(), 1);
    // A dropped cache leaves the check with no knowledge of the other folder: the file becomes
    // type 4 and all 2500 bytes are needed. A kept one passes on type 3 with its 2500 bytes
    // already covered.
    QCOMPARE(moves.at(0).at(0).toString(), kept ? elsewhere : s.f.dest());
    // Whichever cache came in, the one held after the run carries the versions of this check.
    QCOMPARE(check->cache()->m_strVersion, QString("1.0.0"));
    QCOMPARE(check->cache()->m_strLocalVersion, QString());
    QCOMPARE(check->cache()->m_results.value("/Data/a.pak").m_nType, kept ? 3 : 4);
    QCOMPARE(check->neededBytes({}), kept ? quint64(0) : quint64(2500));
    // The cache goes to the next check of the same pair; the check has none left then.
    std::unique_ptr<LdChunkCheckCache> taken = check->takeCache();
    QVERIFY(taken);
    QVERIFY(!check->cache());
}

void TestChunkJobCheckPhase::abortRecordsNothing_data()
{
    QTest::addColumn<bool>("beforeRun");
    QTest::newRow("before the run") << true;
    QTest::newRow("at the first report") << false;
}

void TestChunkJobCheckPhase::abortRecordsNothing()
{
    QFETCH(bool, beforeRun);
    Scene s(eightFiles());
    // A staged file first (its process is made), then one settled at once, whose report aborts.
    s.stage(0);
    auto check = s.make();
    // The lambda's context is the check itself, on the same thread, so it runs inside the emit and
    // the flag is set before run goes on to the next step.
    if (beforeRun)
        s.flags->aborted.store(true);
    else
        connect(check.get(), &LdChunkJobCheck::checkedSizeUpdate, check.get(),
                [&s] { s.flags->aborted.store(true); });
    QSignalSpy moves(check.get(), &LdChunkJobCheck::moveFound);
    check->run({});

    QCOMPARE(moves.size(), 0);
    QVERIFY(check->cache()->m_results.isEmpty());
    // Bytes may have been counted before the abort, so the test asks for less than the total, not
    // for zero.
    QVERIFY(check->checkedBytes() < s.setup.model->totalSize);
}

void TestChunkJobCheckPhase::unusedAndNeededAfterTheCheck()
{
    Scene s({{"/Data/b.pak", 2000, 2, {}}, {"/Data/c.pak", 1200, 3, {}}, {"/Data/d.pak", 3100, 4, {}}},
            "2.0.0");
    LdTestRelease old = releaseOf(
        s.f.releases(),
        {{"/Data/a.pak", 900, 1, {}}, {"/Data/b.pak", 2000, 2, {}}, {"/Data/c.pak", 1200, 3, {}}}, "1.0.0");
    QVERIFY(old.write());
    // Must be set before make. File a is only in the old release, so it is the unused one; nothing
    // is put into the game folder, so b still has to be fetched although the old release lists it
    // too.
    s.setup.localModel = modelOf(old);
    s.setup.localVersion = old.version;
    s.stage(1);
    auto check = s.make();
    QVERIFY(!check->hasLocalFiles());
    check->run({});

    QVERIFY(check->hasLocalFiles());
    QCOMPARE(check->unusedLocalFiles(), QStringList{"/Data/a.pak"});
    // Index 1 is c, the staged file, so its 1200 bytes drop out and b and d remain with 5100.
    QCOMPARE(check->neededBytes({}), quint64(2000 + 3100));
    QCOMPARE(check->neededBytes({"/Data/d.pak", "/Data/none.pak"}), quint64(3100));
    QCOMPARE(check->neededBytes({"/Data/c.pak"}), quint64(0));
}

void TestChunkJobCheckPhase::recheckReportsLikeTheRun()
{
    Scene s({{"/Data/a.pak", 5000, 1, {}}});
    s.stage(0);
    auto check = s.make();
    check->run({});
    QCOMPARE(check->cache()->m_results.value("/Data/a.pak").m_nType, 2);

    // Created after the run, so it holds only reports of the recheck.
    QSignalSpy progress(check.get(), &LdChunkJobCheck::checkedSizeUpdate);
    LdChunkCheckProcess* process = check->startRecheck(s.setup.model->fileModels.at(0));
    auto result = std::make_shared<CheckProcessResult>();
    QFuture<void> task = QtConcurrent::run([process, result] { *result = process->CheckNeedDownload(); });
    // The spy is attached before setFuture so that the end can't be missed. If the task has
    // already ended, isFinished spares the wait.
    QFutureWatcher<void> watcher;
    QSignalSpy ended(&watcher, &QFutureWatcherBase::finished);
    watcher.setFuture(task);
    QVERIFY(task.isFinished() || ended.wait(kWaitMs));
    // The end of the process is reported, queued, on the check's thread.
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), kWaitMs);
    QCOMPARE(result->m_nType, 2);
    // The pool task uses the bare pointer, so the process is given up only after the task has
    // ended and its queued report has arrived.
    check->forgetRecheck(process);
}

// Provides a QCoreApplication without a GUI, whose event loop the queued reports and the future
// watcher need.
QTEST_GUILESS_MAIN(TestChunkJobCheckPhase)
#include "tst_chunkjobcheckphase.moc"
