/*
 * Runs whole download jobs against a loopback HTTP server and fresh folders, and checks what a job
 * decides from the disk before it downloads and how the run ends. Scene, or a test that needs
 * another release, writes a release, serves it and fills a JobPlan; the test then adds installed
 * files, staged files, records, a kept cache or an abort, and has the plan make the job. Spies are
 * attached between make and Run, because Run returns when the job is over. The verdict comes from
 * three sides: the signals and their order, the server's request and byte counts, and the state
 * files and folders left on disk.
 */
#include "../chunk/ChunkTestLog.h"
#include "ChunkDown/LdChunkDownloadJob.h"
#include "ChunkJobTestData.h"
#include "File/LdFileIdentity.h"
#include "LdTestFileClock.h"
#include "LdTestHttpServer.h"
#include "LdTestRelease.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <atomic>

using namespace ChunkJobTest;
using Job = LdChunkDownloadJob;

namespace {
// The job keeps this much of the disk free on top of the download, so the free space test has to
// add it to meet the limit to the byte.
constexpr qint64 kReserve = LdChunkDownModel::kReservedBytes;

LdTestRelease baseRelease(const QString& root, const QString& version = "1.0.0")
{
    // With chunks of 1024 bytes, a.pak has three (1024 + 1024 + 952), b.pak two and readme.txt
    // one. Together the files have 3000 + 2048 + 100 = 5148 bytes. Tests below rely on these
    // sizes, for example on 2048 for b.pak and 100 for readme.txt.
    LdTestRelease release;
    release.root = root;
    release.version = version;
    release.chunkSize = 1024;
    release.files = {{"/Data/a.pak", 3000, 1, {}}, {"/Data/b.pak", 2048, 2, {}}, {"/readme.txt", 100, 3, {}}};
    return release;
}

// A release on a loopback CDN and a job plan that downloads it into fresh folders.
struct Scene
{
    // Declared first, since the constructor asks it for the release folder. Members are destroyed
    // in reverse order, so the folders also outlast the server and the plan.
    Folders f;
    LdTestHttpServer server;
    LdTestRelease release;
    JobPlan plan;

    // Without a list, the three files of baseRelease stay. A given list replaces them before
    // write(), so that the files on disk, the served ones and the model describe the same release.
    explicit Scene(const QList<LdTestReleaseFile>& files = {})
    {
        server.start();
        release = baseRelease(f.releases());
        if (!files.isEmpty())
            release.files = files;
        release.write();
        serve(server, "cdn", release);
        plan.model = modelOf(release);
        plan.cdns = {cdn(server.url("/cdn/"))};
        plan.basePath = release.resourcesBasePath();
    }

    // The installed game is this very release.
    void installAll()
    {
        // Equal versions and equal models leave no difference between installed and wanted. This
        // has to run before plan.make(), since the job is made from what the plan holds then.
        place(release, f.game());
        plan.localVersion = release.version;
        plan.localModel = modelOf(release);
    }

    // Looks in staging and nowhere else, so it suits runs that leave every file of the release
    // there. It does not hold for files accepted in the game folder, which are not copied to
    // staging.
    bool stagedRight() const
    {
        for (const LdTestReleaseFile& file : release.files) {
            if (md5OfFile(under(f.dest(), file.dest)) != release.md5ByDest.value(file.dest))
                return false;
        }
        return true;
    }

    // Reads the file anew on each call, so the answer is the state at that moment. A missing
    // status gives an empty string, which matches none of the expected words.
    QString mainStatus() const { return readJson(f.mainState()).value("downloadStatus").toString(); }
};

// Argument 1 of the signal is the file's path within the release; argument 0 is the folder it lies
// in. The list is sorted so that a comparison does not depend on the order of the signals, but
// duplicates stay, so a file announced twice would show.
QStringList destsOf(const QSignalSpy& addMove)
{
    QStringList dests;
    for (const QList<QVariant>& args : addMove)
        dests << args.at(1).toString();
    dests.sort();
    return dests;
}
} // namespace

// The class has no data members, so tests share nothing through it: each builds its own folders,
// server and jobs. A slot ending in _data fills the table for the slot of the same name, which
// QtTest runs once per row.
class TestChunkJobCheck : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this once before the first test, so the types are registered before a
    // QSignalSpy has to record a signal's arguments.
    void initTestCase() { registerTypes(); }
    void restTimeText_data();
    void restTimeText();
    void mainState_data();
    void mainState();
    void everythingInstalledNeedsNothing();
    void freeSpace_data();
    void freeSpace();
    void everyCheckResult();
    void mixedDiskStates_data();
    void mixedDiskStates();
    void finishedRecord_data();
    void finishedRecord();
    void emptyFiles_data();
    void emptyFiles();
    void abortDuringCheck();
    void keptCacheReadsNothing();
    void abortBeforeLoop();
    void pauseBeforeLoop();
    void specifyListOnlyWanted();
    void refusedPathsStayInside();
    void runWithoutWhatItNeedsFails_data();
    void runWithoutWhatItNeedsFails();
};

void TestChunkJobCheck::restTimeText_data()
{
    QTest::addColumn<quint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << quint64(0) << "00:00:00";
    QTest::newRow("59 s") << quint64(59) << "00:00:59";
    // 3661 = 1 * 3600 + 1 * 60 + 1, so each of the three fields gets a one and its padding zero.
    QTest::newRow("one hour and a bit") << quint64(3661) << "01:01:01";
    QTest::newRow("just under a day") << quint64(86399) << "23:59:59";
    // Hours do not roll over into days: 25 * 3600 seconds stay 25 hours, and from 100 hours on the
    // field grows to three digits.
    QTest::newRow("25 hours") << quint64(25 * 3600) << "25:00:00";
    QTest::newRow("100 hours") << quint64(100 * 3600 + 5) << "100:00:05";
}

void TestChunkJobCheck::restTimeText()
{
    QFETCH(quint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(Job::FormatRestTime(seconds), text);
}

// The kept time is taken over in one case: the same version, still marked as downloading. Each
// other row breaks one condition, such as the finished one, which has the right version but
// nothing left to resume.
void TestChunkJobCheck::mainState_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("resumed");
    // An empty value means that no state file is written at all, unlike the next row, where a file
    // exists but is not valid JSON.
    QTest::newRow("none") << QByteArray() << false;
    QTest::newRow("broken") << QByteArray("{") << false;
    QTest::newRow("other version")
        << QByteArray(R"({"downloadVer":"0.9.0","downloadStatus":"downloading","downloadTime":7})") << false;
    QTest::newRow("finished")
        << QByteArray(R"({"downloadVer":"1.0.0","downloadStatus":"finished","downloadTime":7})") << false;
    QTest::newRow("same version downloading")
        << QByteArray(R"({"downloadVer":"1.0.0","downloadStatus":"downloading","downloadTime":7})") << true;
}

void TestChunkJobCheck::mainState()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, resumed);
    Scene s;
    if (!before.isEmpty())
        QVERIFY(writeFile(s.f.mainState(), before));
    auto job = s.plan.make(s.f);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    QJsonObject atCheck;
    // The file is read from inside the run, because by the time Run returns the status has moved
    // on to "finished" and what was written at the start is gone.
    connect(job.get(), &Job::SignalCheckFinished, this, [&] { atCheck = readJson(s.f.mainState()); });
    QElapsedTimer wall;
    wall.start();
    job->Run();
    const qint64 wallMs = wall.elapsed();

    // Replaced or taken over before the check, while the download is under way.
    QCOMPARE(atCheck.value("downloadVer").toString(), QString("1.0.0"));
    QCOMPARE(atCheck.value("downloadStatus").toString(), QString("downloading"));
    // A record started afresh has no downloadTime yet, so the key is there at this point just when
    // the earlier record was taken over.
    QCOMPARE(atCheck.contains("downloadTime"), resumed);

    QCOMPARE(finish.size(), 1);
    QCOMPARE(finish.first().at(0).toBool(), false);
    // Milliseconds, going on from the seconds kept in the file.
    const qlonglong reported = finish.first().at(1).toLongLong();
    // The file keeps seconds and the signal reports milliseconds: 7 in the file becomes 7000. A
    // resumed run that took 350 ms may thus report from 7000 to 7350, a fresh one from 0 to 350.
    const qlonglong kept = resumed ? 7000 : 0;
    QVERIFY2(reported >= kept && reported <= kept + wallMs,
             qPrintable(QString("%1 ms reported, run took %2 ms").arg(reported).arg(wallMs)));
    const QJsonObject after = readJson(s.f.mainState());
    QCOMPARE(after.value("downloadVer").toString(), QString("1.0.0"));
    QCOMPARE(after.value("downloadStatus").toString(), QString("finished"));
    // Whole seconds are written back, rounded down: 7350 ms reported is 7 in the file.
    QCOMPARE(after.value("downloadTime").toVariant().toLongLong(), reported / 1000);
    QVERIFY(s.stagedRight());
}

// With all files in place the job must end through the "no need" signal instead of the normal
// finish, without a request and without a move.
void TestChunkJobCheck::everythingInstalledNeedsNothing()
{
    Scene s;
    s.installAll();
    // A staging record of another version says nothing about this one.
    QVERIFY(writeFile(s.f.destState(),
                      R"({"version":"0.9.0","finished":{"/readme.txt":{"size":100,"ts":1,"md5":"x"}}})"));
    auto job = s.plan.make(s.f);
    QSignalSpy checked(job.get(), &Job::SignalCheckFinished);
    QSignalSpy noNeed(job.get(), &Job::SignalChunkDownFinishNoNeedDownload);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    QSignalSpy addMove(job.get(), &Job::SignalAddMoveFileList);
    QSignalSpy progress(job.get(), &Job::SignalCheckedSizeUpdate);
    QSignalSpy unused(job.get(), &Job::SignalUpdateUnUsingList);
    job->Run();

    QCOMPARE(checked.size(), 1);
    // Argument 0 is skipped. The other two say whether there is something to download and whether
    // the space is enough: (false, true) here, (true, false) in the free space test when one byte
    // is missing.
    QCOMPARE(checked.first().mid(1), QList<QVariant>({false, true}));
    QCOMPARE(noNeed.size(), 1);
    QCOMPARE(noNeed.first(), QList<QVariant>({false, qlonglong(0)}));
    QCOMPARE(finish.size(), 0);
    QCOMPARE(s.server.requestCount(), 0);
    // Files already in place are not moved.
    QCOMPARE(addMove.size(), 0);
    QVERIFY(!progress.isEmpty());
    const quint64 total = quint64(s.release.totalSize);
    // Files that need no download still count as checked, so the progress ends with both numbers
    // at the release's full size.
    QCOMPARE(progress.last(), QList<QVariant>({qulonglong(total), qulonglong(total)}));
    QCOMPARE(unused.size(), 1);
    // The installed and the new list name the same files, so none is left over to be removed.
    QVERIFY(unused.first().at(0).toStringList().isEmpty());
    QCOMPARE(s.mainStatus(), QString("no_need_process"));
    // The record of 0.9.0 was replaced by an empty one for this version. QJsonObject sorts its
    // keys, which puts "finished" before "version" and makes a comparison byte by byte possible.
    QCOMPARE(readBytes(s.f.destState()), QByteArray(R"({"finished":{},"version":"1.0.0"})"));
    QVERIFY(filesUnder(s.f.chunks()).isEmpty());
}

void TestChunkJobCheck::freeSpace_data()
{
    // beyondNeed is how many bytes the reported space exceeds the download plus the reserve. With
    // fills set, the reported space shrinks by what the run has written so far, as on a real disk.
    QTest::addColumn<qint64>("beyondNeed");
    QTest::addColumn<bool>("fills");
    QTest::newRow("one byte short") << qint64(-1) << false;
    QTest::newRow("exactly enough") << qint64(0) << false;
    // A real volume: what the run writes is gone from it. The merge writes into the reserve the
    // check kept, and does not ask for the reserve again on top of the chunks it merges.
    QTest::newRow("exactly enough, the disk fills") << qint64(0) << true;
}

// The job asks the query below instead of the real disk, so the limit can be met to the byte: 5148
// + kReserve is enough and one byte less is not.
void TestChunkJobCheck::freeSpace()
{
    QFETCH(qint64, beyondNeed);
    QFETCH(bool, fills);
    Scene s;
    const qint64 needed = s.release.totalSize;
    auto job = s.plan.make(s.f);
    QStringList askedFor;
    // Adds up the files in the chunk and staging folders, hidden ones and subfolders included. It
    // looks at the disk on each call, so chunks already merged and removed no longer count.
    const auto written = [&s] {
        qint64 bytes = 0;
        for (const QString& root : {s.f.chunks(), s.f.dest()}) {
            QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                bytes += it.fileInfo().size();
            }
        }
        return bytes;
    };
    // What lies there before the run (its state files) was never part of the free space.
    qint64 before = -1;
    job->SetFreeSpaceQuery([&](const QString& folder) {
        askedFor << folder;
        // -1 marks that no starting size was taken. The first question sets it, and later answers
        // subtract just the growth since then.
        if (before < 0)
            before = written();
        // For the 5148 bytes of this release, the row "one byte short" answers 5147 + kReserve. In
        // the filling row, once 3000 bytes have been written, the answer is 3000 lower than the
        // first one.
        return needed + kReserve + beyondNeed - (fills ? written() - before : 0);
    });
    QSignalSpy shortSpace(job.get(), &Job::SignalCheckSpaceNotEnough);
    QSignalSpy checked(job.get(), &Job::SignalCheckFinished);
    QSignalSpy reset(job.get(), &Job::SignalResetMoveFileList);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    job->Run();

    QVERIFY(!askedFor.isEmpty());
    QCOMPARE(askedFor.first(), s.f.dest());
    QCOMPARE(checked.size(), 1);
    if (beyondNeed < 0) {
        QCOMPARE(shortSpace.size(), 1);
        // Both numbers leave out the reserve: the space that may be used is 5147 bytes, with
        // kReserve already taken off, against 5148 needed.
        QCOMPARE(shortSpace.first(), QList<QVariant>({qlonglong(needed - 1), qlonglong(needed)}));
        QCOMPARE(checked.first().mid(1), QList<QVariant>({true, false}));
        // Once at the start, once for the move list that will not be carried out.
        QCOMPARE(reset.size(), 2);
        QCOMPARE(finish.size(), 0);
        QCOMPARE(s.server.requestCount(), 0);
        QCOMPARE(s.mainStatus(), QString("check_space_not_enough"));
    } else {
        QCOMPARE(shortSpace.size(), 0);
        QCOMPARE(checked.first().mid(1), QList<QVariant>({true, true}));
        QCOMPARE(reset.size(), 1);
        QCOMPARE(finish.size(), 1);
        QVERIFY(s.stagedRight());
        QCOMPARE(s.mainStatus(), QString("finished"));
    }
}

// An update that brings about each outcome of the check in one run. The numbers asserted at the
// end are 1 for a file in place in the game folder, 2 for one complete in staging, 3 for one in
// the pre-download folder and 5 for an excluded one. Type 4, a file still to be built from chunks,
// is not left at the end, since a built file becomes type 2.
void TestChunkJobCheck::everyCheckResult()
{
    Folders f;
    LdTestHttpServer server;
    QVERIFY(server.start());
    LdTestRelease v1;
    v1.root = f.releases();
    v1.version = "1.0.0";
    v1.chunkSize = 1024;
    v1.files = {{"/same.bin", 3000, 1, {}}, {"/changed.bin", 4000, 2, {}},   {"/staged.bin", 2000, 3, {}},
                {"/pre.bin", 2000, 4, {}},  {"/Saved/user.ini", 500, 5, {}}, {"/merge.bin", 2048, 6, {}},
                {"/old.bin", 700, 7, {}}};
    QVERIFY(v1.write());
    // The numbers are the chunks whose bytes change, counted from 0. For /changed.bin, chunk 1
    // covers bytes 1024 to 2047. /same.bin is not named and keeps its content.
    LdTestRelease v2 = v1.nextVersion("1.1.0", {{"/changed.bin", {1}},
                                                {"/staged.bin", {0}},
                                                {"/pre.bin", {0}},
                                                {"/Saved/user.ini", {0}},
                                                {"/merge.bin", {0}}});
    // Takes out /old.bin, the last of the list, so that the new version no longer knows it. The
    // edits to the list come before v2.write(), and the at(2) and at(3) below count on the
    // remaining order.
    v2.files.removeLast();
    v2.files.append({"/fresh.bin", 1500, 9, {}});
    QVERIFY(v2.write());
    serve(server, "cdn", v2);

    QVERIFY(place(v1, f.game()));
    // A copy cut down to one file puts just that file into a folder, with the content of the new
    // version.
    LdTestRelease stagedOnly = v2;
    stagedOnly.files = {v2.files.at(2)};
    QVERIFY(place(stagedOnly, f.dest()));
    LdTestRelease preOnly = v2;
    preOnly.files = {v2.files.at(3)};
    QVERIFY(place(preOnly, f.pre()));
    // All chunks of /merge.bin are already there, so it needs merging but no download. The byte
    // counts below prove that.
    QVERIFY(placeChunks(v2, "/merge.bin", f.chunks()));

    JobPlan plan;
    plan.model = modelOf(v2);
    plan.model->resourcesExcludePath = QStringList{"/Saved"};
    plan.localModel = modelOf(v1);
    plan.localVersion = v1.version;
    plan.additionDirs = QStringList{f.pre()};
    plan.cdns = {cdn(server.url("/cdn/"))};
    plan.basePath = v2.resourcesBasePath();
    auto job = plan.make(f);
    QSignalSpy addMove(job.get(), &Job::SignalAddMoveFileList);
    QSignalSpy unused(job.get(), &Job::SignalUpdateUnUsingList);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    job->Run();
    QCOMPARE(finish.size(), 1);
    QCOMPARE(finish.first().at(0).toBool(), false);

    // Where each file to move lies: staged, pre-download staging, or built in staging.
    QHash<QString, QString> sources;
    for (const QList<QVariant>& args : addMove)
        sources.insert(args.at(1).toString(), args.at(0).toString());
    // Five of the seven files are moved. /same.bin is already in place and /Saved/user.ini is
    // excluded.
    QCOMPARE(sources.size(), 5);
    QCOMPARE(sources.value("/staged.bin"), f.dest());
    QCOMPARE(sources.value("/pre.bin"), f.pre());
    QCOMPARE(sources.value("/changed.bin"), f.dest());
    QCOMPARE(sources.value("/merge.bin"), f.dest());
    QCOMPARE(sources.value("/fresh.bin"), f.dest());
    QCOMPARE(unused.first().at(0).toStringList(), QStringList({"/old.bin"}));

    // Only the changed chunk of the installed file and the new file travelled.
    const QList<LdTestHttpRequest> changed = server.requestsFor(servedPath("cdn", v2, "/changed.bin"));
    QCOMPARE(changed.size(), 1);
    // Of the 4000 bytes just chunk 1 differs; chunks 0, 2 and 3 come from the installed file. HTTP
    // ranges include both ends, so 1024-2047 is 1024 bytes.
    QCOMPARE(changed.first().header("Range"), QByteArray("bytes=1024-2047"));
    QCOMPARE(server.bytesServed(servedPath("cdn", v2, "/changed.bin")), qint64(1024));
    QCOMPARE(server.bytesServed(servedPath("cdn", v2, "/fresh.bin")), qint64(1500));
    // The total over all addresses is 1024 + 1500 = 2524 bytes, which leaves nothing for the
    // staged, pre-downloaded and merged files.
    QCOMPARE(server.bytesServed(), qint64(1024 + 1500));
    for (const QString dest : {"/changed.bin", "/merge.bin", "/fresh.bin"})
        QCOMPARE(md5OfFile(under(f.dest(), dest)), v2.md5ByDest.value(dest));
    // Excluded and installed files are left alone; the excluded one is even older than listed.
    QCOMPARE(md5OfFile(under(f.game(), "/Saved/user.ini")), v1.md5ByDest.value("/Saved/user.ini"));
    QVERIFY(!QFileInfo::exists(under(f.dest(), "/Saved/user.ini")));
    QVERIFY(!QFileInfo::exists(under(f.dest(), "/same.bin")));

    // The cache is handed over as a unique_ptr, so from here on the test owns it. It is taken
    // after Run, when the results have been updated by the merges.
    std::unique_ptr<LdChunkCheckCache> cache = job->TakeCheckCache();
    QVERIFY(cache);
    QCOMPARE(cache->m_strVersion, QString("1.1.0"));
    QCOMPARE(cache->m_strLocalVersion, QString("1.0.0"));
    QCOMPARE(cache->m_results.value("/same.bin").m_nType, 1);
    QCOMPARE(cache->m_results.value("/staged.bin").m_nType, 2);
    QCOMPARE(cache->m_results.value("/pre.bin").m_nType, 3);
    QCOMPARE(cache->m_results.value("/Saved/user.ini").m_nType, 5);
    // Merged files are complete in staging now.
    QCOMPARE(cache->m_results.value("/changed.bin").m_nType, 2);

    // The merged files are recorded, the chunk folders gone.
    const QJsonObject finished = readJson(f.destState()).value("finished").toObject();
    // /staged.bin is missing here although it is complete in staging: it was found there by the
    // check and not built by this run. The keys come sorted from QJsonObject.
    QCOMPARE(finished.keys(), QStringList({"/changed.bin", "/fresh.bin", "/merge.bin"}));
    QCOMPARE(finished.value("/fresh.bin").toObject().value("md5").toString(),
             v2.md5ByDest.value("/fresh.bin"));
    QCOMPARE(finished.value("/fresh.bin").toObject().value("size").toInt(), 1500);
    QVERIFY(filesUnder(f.chunks()).isEmpty());
}

void TestChunkJobCheck::mixedDiskStates_data()
{
    // Tells whether the job is given an installed version and its model. The disk is the same in
    // both rows, so a differing outcome stems from that alone.
    QTest::addColumn<bool>("update");
    QTest::newRow("first install") << false;
    QTest::newRow("update with exclusions") << true;
}

// Files with nothing on disk among files with copies or chunks: every file gets the outcome of a
// full look at the disk, the progress adds up to the total with one report at least per file read
// by a check process, and the move list keeps the files' order.
void TestChunkJobCheck::mixedDiskStates()
{
    QFETCH(bool, update);
    Folders f;
    LdTestHttpServer server;
    QVERIFY(server.start());
    LdTestRelease release;
    release.root = f.releases();
    release.version = "1.0.0";
    release.chunkSize = 1024;
    release.files = {
        {"/none.bin", 3000, 1, {}},      {"/chunked.bin", 2048, 2, {}}, {"/staged.bin", 2000, 3, {}},
        {"/Data/dup.bin", 3072, 4, {}},  {"/pre.bin", 1500, 5, {}},     {"/wrong.bin", 2500, 6, {}},
        {"/Saved/user.ini", 500, 7, {}}, {"/same.bin", 1024, 8, {}},    {"/Data/none2.bin", 1024, 9, {}}};
    QVERIFY(release.write());
    serve(server, "cdn", release);

    const auto only = [&release](const QString& dest) {
        LdTestRelease one = release;
        one.files.clear();
        for (const LdTestReleaseFile& file : release.files) {
            if (file.dest == dest)
                one.files << file;
        }
        return one;
    };
    // From here the disk gets one file of each kind: complete chunks, a staged copy, a
    // pre-download copy, a staged file of 100 instead of 2500 bytes, and an installed copy. The
    // other files have nothing on disk.
    QVERIFY(placeChunks(release, "/chunked.bin", f.chunks()));
    QVERIFY(place(only("/staged.bin"), f.dest()));
    QVERIFY(place(only("/pre.bin"), f.pre()));
    QVERIFY(writeFile(under(f.dest(), "/wrong.bin"), QByteArray(100, 'w')));
    QVERIFY(place(only("/same.bin"), f.game()));

    JobPlan plan;
    plan.model = modelOf(release);
    // The third chunk repeats the first: fetched once.
    for (LdChunkDownModel& file : plan.model->fileModels) {
        // The content of the file no longer fits the changed md5, which does no harm because this
        // run stops before the download.
        if (file.destPath == "/Data/dup.bin")
            file.chunkInfos[2].md5 = file.chunkInfos[0].md5;
    }
    plan.model->resourcesExcludePath = QStringList{"/Saved"};
    // The exclusion works just for an update. With a version installed, /Saved/user.ini is type 5
    // and left alone even though it is not on disk; on a first install it is fetched like any
    // other file.
    if (update) {
        plan.localVersion = "0.9.0";
        plan.localModel = modelOf(only("/same.bin"));
    }
    plan.additionDirs = QStringList{f.pre()};
    plan.cdns = {cdn(server.url("/cdn/"))};
    plan.basePath = release.resourcesBasePath();
    auto job = plan.make(f);
    // Stops after the check: its results stay as the check left them.
    job->SetFreeSpaceQuery([](const QString&) { return qint64(0); });
    QSignalSpy progress(job.get(), &Job::SignalCheckedSizeUpdate);
    QSignalSpy addMove(job.get(), &Job::SignalAddMoveFileList);
    QSignalSpy shortSpace(job.get(), &Job::SignalCheckSpaceNotEnough);
    job->Run();
    QCOMPARE(shortSpace.size(), 1);
    QCOMPARE(server.requestCount(), 0);

    // The expected result of one file: its type, the chunks still to fetch, the bytes that need no
    // download and the folder it will be taken from. For /Data/dup.bin chunks 0 and 1 are fetched,
    // and the 1024 bytes of the repeated chunk 2 count as present.
    struct Outcome
    {
        QString dest;
        int type;
        QList<int> need;
        quint64 present;
        QString source;
    };
    const QList<Outcome> expected = {
        {"/none.bin", 4, {0, 1, 2}, 0, f.dest()},
        {"/chunked.bin", 4, {}, 2048, f.dest()},
        {"/staged.bin", 2, {}, 2000, f.dest()},
        {"/Data/dup.bin", 4, {0, 1}, 1024, f.dest()},
        {"/pre.bin", 3, {}, 1500, f.pre()},
        {"/wrong.bin", 4, {0, 1, 2}, 0, f.dest()},
        update ? Outcome{"/Saved/user.ini", 5, {}, 500, f.game()}
               : Outcome{"/Saved/user.ini", 4, {0}, 0, f.dest()},
        {"/same.bin", 1, {}, 1024, f.game()},
        {"/Data/none2.bin", 4, {0}, 0, f.dest()},
    };
    std::unique_ptr<LdChunkCheckCache> cache = job->TakeCheckCache();
    QVERIFY(cache);
    QCOMPARE(cache->m_results.size(), expected.size());
    quint64 missing = 0;
    QStringList moved;
    for (const Outcome& want : expected) {
        const CheckProcessResult got = cache->m_results.value(want.dest);
        // value() returns a default result for a path that is not in the cache, so validity is
        // checked first and the message names the file.
        QVERIFY2(got.m_bValid, qPrintable(want.dest));
        QCOMPARE(got.m_strRelativePath, want.dest);
        QCOMPARE(got.m_nType, want.type);
        QCOMPARE(got.m_needDownloadIndexes, want.need);
        QCOMPARE(got.m_llNoNeedDownloadSize, want.present);
        QCOMPARE(QDir::cleanPath(got.m_strSourceDir), want.source);
        for (const LdTestReleaseFile& file : release.files) {
            // Adds what each file lacks. In the update that is 3000 for /none.bin, 2048 for
            // /Data/dup.bin, 2500 for /wrong.bin and 1024 for /Data/none2.bin, 8572 in all. A
            // first install adds 500 for /Saved/user.ini and gives 9072.
            if (file.dest == want.dest)
                missing += quint64(file.size) - want.present;
        }
        // Types 2 to 4 end up in staging or the pre-download folder and have to be moved; types 1
        // and 5 stay where they are.
        if (want.type >= 2 && want.type <= 4)
            moved << want.dest;
    }
    QCOMPARE(shortSpace.first().at(1).toLongLong(), qlonglong(missing));

    QStringList movedInOrder;
    for (const QList<QVariant>& args : addMove)
        movedInOrder << args.at(1).toString();
    QCOMPARE(movedInOrder, moved);

    const quint64 total = quint64(release.totalSize);
    // Every file read by a check process reports the end of its check; those with nothing on disk
    // (the two "none" files, and the excluded one before anything is installed) are settled
    // without one and report as the throttle allows.
    const int settledWithoutReading = update ? 2 : 3;
    // With nine files, at least 9 - 2 = 7 reports are due in the update and 9 - 3 = 6 in the first
    // install. More are allowed.
    QVERIFY(progress.size() >= expected.size() - settledWithoutReading);
    quint64 last = 0;
    for (const QList<QVariant>& args : progress) {
        QCOMPARE(args.at(1).toULongLong(), total);
        // The progress may stand still but not go back, and has to end at the total of 16668
        // bytes.
        QVERIFY(args.at(0).toULongLong() >= last);
        last = args.at(0).toULongLong();
    }
    QCOMPARE(last, total);
    // Nothing was made for the files that had nothing on disk, nothing removed from the others.
    QVERIFY(!QFileInfo::exists(under(f.chunks(), "/none.bin")));
    QVERIFY(!QFileInfo::exists(under(f.chunks(), "/Data/dup.bin")));
    // Both chunks of the 2048-byte file survive the check, ready for a later run to merge.
    QCOMPARE(filesUnder(under(f.chunks(), "/chunked.bin")).size(), 2);
}

void TestChunkJobCheck::finishedRecord_data()
{
    // What the record of "/Data/b.pak" says, or what became of its file after the record.
    QTest::addColumn<QString>("record");
    QTest::newRow("size, md5 and identity match") << "match";
    QTest::newRow("md5 differs") << "md5";
    QTest::newRow("written again since, same size") << "written";
    QTest::newRow("record without identity") << "no id";
}

void TestChunkJobCheck::finishedRecord()
{
    QFETCH(QString, record);
    Scene s;
    // Copies of the right size whose bytes are wrong: only a check that reads them can tell.
    QJsonObject finished;
    for (const LdTestReleaseFile& file : s.release.files) {
        const QString path = under(s.f.dest(), file.dest);
        QVERIFY(writeFile(path, QByteArray(int(file.size), 'x')));
        // The record claims the md5 of the release although the file holds other bytes. A job that
        // trusts the record accepts the file; one that reads it must fetch it.
        QString md5 = s.release.md5ByDest.value(file.dest);
        const bool b = file.dest == "/Data/b.pak";
        if (record == "md5" && b)
            md5 = QString(32, '0');
        QJsonObject entry{{"size", file.size}, {"ts", 1}, {"md5", md5}};
        // The identity is taken after the file was written, so it fits that state. In the
        // "written" row the file is written again below, and the recorded identity is then out of
        // date.
        if (record != "no id" || !b)
            entry.insert("fileId", LdFileIdentity::of(path).toText());
        if (record == "written" && b) {
            // The second write has the same size, so the file's time is what can tell the two
            // apart. Without the wait, both writes could fall into one step of the file clock and
            // look the same.
            QVERIFY(ldWaitForFileClockPast(path));
            QVERIFY(writeFile(path, QByteArray(int(file.size), 'y')));
        }
        finished.insert(file.dest, entry);
    }
    QVERIFY(
        writeFile(s.f.destState(), QJsonDocument(QJsonObject{{"version", "1.0.0"}, {"finished", finished}})
                                       .toJson(QJsonDocument::Compact)));
    auto job = s.plan.make(s.f);
    QSignalSpy addMove(job.get(), &Job::SignalAddMoveFileList);
    QSignalSpy noNeed(job.get(), &Job::SignalChunkDownFinishNoNeedDownload);
    job->Run();

    // The move list is the same in every row, since b.pak is moved whether it is accepted as it is
    // or built again.
    QCOMPARE(destsOf(addMove), QStringList({"/Data/a.pak", "/Data/b.pak", "/readme.txt"}));
    if (record == "match") {
        QCOMPARE(noNeed.size(), 1);
        QCOMPARE(s.server.requestCount(), 0);
        // The wrong bytes are still there, which shows that a matching record spares the reading
        // of the file.
        QCOMPARE(readBytes(under(s.f.dest(), "/Data/b.pak")), QByteArray(2048, 'x'));
    } else {
        QCOMPARE(noNeed.size(), 0);
        // a.pak has wrong bytes too, but its record matches in every row. A doubtful record of one
        // file must not cost the others theirs.
        QCOMPARE(s.server.requestsFor(servedPath("cdn", s.release, "/Data/a.pak")).size(), 0);
        QCOMPARE(s.server.bytesServed(servedPath("cdn", s.release, "/Data/b.pak")), qint64(2048));
        QCOMPARE(md5OfFile(under(s.f.dest(), "/Data/b.pak")), s.release.md5ByDest.value("/Data/b.pak"));
    }
}

void TestChunkJobCheck::emptyFiles_data()
{
    // An empty value means that no file is put into staging. The other row puts three bytes where
    // an empty file belongs.
    QTest::addColumn<QByteArray>("stale");
    QTest::newRow("not there") << QByteArray();
    QTest::newRow("stale content in staging") << QByteArray("old");
}

void TestChunkJobCheck::emptyFiles()
{
    QFETCH(QByteArray, stale);
    // A file of 0 bytes has no chunk that could be fetched, so the job has to create it itself,
    // next to a normal file that does go through the download.
    Scene s({{"/Data/a.pak", 3000, 1, {}}, {"/Logs/empty.txt", 0, 2, {}}});
    QVERIFY(s.plan.model->valid);
    if (!stale.isEmpty())
        QVERIFY(writeFile(under(s.f.dest(), "/Logs/empty.txt"), stale));
    auto job = s.plan.make(s.f);
    QSignalSpy addMove(job.get(), &Job::SignalAddMoveFileList);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    job->Run();

    QCOMPARE(finish.size(), 1);
    const QFileInfo empty(under(s.f.dest(), "/Logs/empty.txt"));
    QVERIFY(empty.isFile());
    QCOMPARE(empty.size(), qint64(0));
    // Without this flag the loop would pass unnoticed when the empty file is not announced at all.
    bool moved = false;
    for (const QList<QVariant>& args : addMove) {
        if (args.at(1).toString() == "/Logs/empty.txt") {
            moved = true;
            QCOMPARE(args.at(0).toString(), s.f.dest());
            QCOMPARE(args.at(2).toLongLong(), qlonglong(0));
        }
    }
    QVERIFY(moved);
    QCOMPARE(s.server.requestsFor(servedPath("cdn", s.release, "/Logs/empty.txt")).size(), 0);
    QVERIFY(s.stagedRight());
}

void TestChunkJobCheck::abortDuringCheck()
{
    Scene s;
    // The first file is recorded as finished and goes on the move list before any check process.
    QVERIFY(writeFile(under(s.f.dest(), "/Data/a.pak"), s.release.fileBytes(s.release.files.at(0))));
    QJsonObject finished{
        {"/Data/a.pak",
         QJsonObject{{"size", 3000},
                     {"ts", 1},
                     {"md5", s.release.md5ByDest.value("/Data/a.pak")},
                     {"fileId", LdFileIdentity::of(under(s.f.dest(), "/Data/a.pak")).toText()}}}};
    QVERIFY(
        writeFile(s.f.destState(), QJsonDocument(QJsonObject{{"version", "1.0.0"}, {"finished", finished}})
                                       .toJson(QJsonDocument::Compact)));
    // The check function needs the job, but has to be in the plan before the job is made, so it
    // gets at the job through this pointer. It is atomic because a pool thread reads it, and it is
    // declared before the job so that it outlives it.
    std::atomic<Job*> running{nullptr};
    // Consulted by the check process on its pool thread: the abort arrives in the middle of the check.
    s.plan.localVersion = "0.9.0";
    s.plan.ignoreDiff = true;
    s.plan.checkFunc = [&running](const QString&, qint64, const QString&) {
        if (Job* job = running.load())
            job->Abort();
        return true;
    };
    auto job = s.plan.make(s.f);
    running = job.get();
    // One list for all five signals records their order relative to each other, which separate
    // spies would not show.
    QStringList events;
    connect(job.get(), &Job::SignalAddMoveFileList, this, [&] { events << "add"; });
    connect(job.get(), &Job::SignalResetMoveFileList, this, [&] { events << "reset"; });
    connect(job.get(), &Job::SignalCheckAborted, this, [&] { events << "aborted"; });
    connect(job.get(), &Job::SignalCheckFinished, this, [&] { events << "checked"; });
    connect(job.get(), &Job::SignalChunkDownFinish, this, [&] { events << "finish"; });
    job->Run();

    // The first reset opens the run and the add is for the recorded a.pak. The second reset takes
    // that move back before the abort is reported, so nobody carries out half a list. Neither
    // "checked" nor "finish" may follow.
    QCOMPARE(events, QStringList({"reset", "add", "reset", "aborted"}));
    QCOMPARE(s.server.requestCount(), 0);
    // The status stays "downloading", the state from which a later run of the same version
    // resumes, as the mainState test shows.
    QCOMPARE(s.mainStatus(), QString("downloading"));
    QVERIFY(!job->IsRunning());
    QVERIFY(job->TakeCheckCache());
    // A wait of 0 ms succeeds just if no task is left, so the check's pool tasks have ended by the
    // time Run returns.
    QVERIFY(job->WaitForPoolTasks(0));
}

// Four jobs run in a row, each given the cache of the one before, with one file changed or removed
// in between. The server's counts run on through all four, so later checks state totals.
void TestChunkJobCheck::keptCacheReadsNothing()
{
    Scene s;
    s.installAll();
    auto first = s.plan.make(s.f);
    QSignalSpy firstNoNeed(first.get(), &Job::SignalChunkDownFinishNoNeedDownload);
    first->Run();
    QCOMPARE(firstNoNeed.size(), 1);

    // Files untouched since: the cache vouches for every one of them, none is read or fetched.
    s.plan.cache = first->TakeCheckCache();
    QVERIFY(s.plan.cache);
    // Placed before the second run, so that the lines logged by the first one are not counted.
    ChunkTestLog::Cursor cursor;
    auto second = s.plan.make(s.f);
    QSignalSpy secondNoNeed(second.get(), &Job::SignalChunkDownFinishNoNeedDownload);
    second->Run();
    QCOMPARE(secondNoNeed.size(), 1);
    QCOMPARE(s.server.requestCount(), 0);
    QCOMPARE(ChunkTestLog::Cursor::count(cursor.linesSinceStart(), "check hit, type: 1"),
             int(s.release.files.size()));

    // Same size, other bytes, written after that check: the cache no longer vouches for the file,
    // which is read and fetched again.
    const QString b = under(s.f.game(), "/Data/b.pak");
    QVERIFY(ldWaitForFileClockPast(b));
    QVERIFY(writeFile(b, QByteArray(2048, 'y')));
    s.plan.cache = second->TakeCheckCache();
    auto third = s.plan.make(s.f);
    QSignalSpy thirdFinish(third.get(), &Job::SignalChunkDownFinish);
    third->Run();
    QCOMPARE(thirdFinish.size(), 1);
    // The total equals the requests for b.pak, so no other file was fetched, however many requests
    // b.pak itself took.
    QCOMPARE(s.server.requestCount(),
             s.server.requestsFor(servedPath("cdn", s.release, "/Data/b.pak")).size());
    QCOMPARE(s.server.bytesServed(servedPath("cdn", s.release, "/Data/b.pak")), qint64(2048));
    QCOMPARE(md5OfFile(under(s.f.dest(), "/Data/b.pak")), s.release.md5ByDest.value("/Data/b.pak"));

    // A cached result holds only while its file is there.
    QVERIFY(QFile::remove(under(s.f.game(), "/readme.txt")));
    s.plan.cache = third->TakeCheckCache();
    auto fourth = s.plan.make(s.f);
    QSignalSpy fourthFinish(fourth.get(), &Job::SignalChunkDownFinish);
    fourth->Run();
    QCOMPARE(fourthFinish.size(), 1);
    QCOMPARE(s.server.requestsFor(servedPath("cdn", s.release, "/Data/a.pak")).size(), 0);
    QCOMPARE(s.server.bytesServed(servedPath("cdn", s.release, "/readme.txt")), qint64(100));
    // Still 2048 bytes after the fourth run: b.pak was built in staging by the third one and is
    // accepted there, although the copy in the game folder remains wrong.
    QCOMPARE(s.server.bytesServed(servedPath("cdn", s.release, "/Data/b.pak")), qint64(2048));
}

void TestChunkJobCheck::abortBeforeLoop()
{
    Scene s;
    auto job = s.plan.make(s.f);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    QSignalSpy progress(job.get(), &Job::SignalDownProgressUpdate);
    // Between the end of the check and the start of the download loop.
    connect(job.get(), &Job::SignalCheckFinished, job.get(), &Job::Abort);
    job->Run();

    QCOMPARE(finish.size(), 1);
    // The first argument tells that the run was aborted. Once the check has finished, an abort
    // ends in this signal and the status "abort", whereas an abort during the check gives
    // SignalCheckAborted and leaves "downloading".
    QCOMPARE(finish.first().at(0).toBool(), true);
    QCOMPARE(s.server.requestCount(), 0);
    QCOMPARE(s.mainStatus(), QString("abort"));
    QVERIFY(job->WaitForPoolTasks(0));
}

void TestChunkJobCheck::pauseBeforeLoop()
{
    Scene s;
    auto job = s.plan.make(s.f);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    // If the timer below did not fire, the value would stay -1 and the comparison with 0 would
    // fail, so a pause that was not observed cannot pass as one without requests.
    int requestsWhilePaused = -1;
    connect(job.get(), &Job::SignalCheckFinished, this, [&] {
        // Pausing inside this signal takes effect before the download loop starts. The timer then
        // fires within Run, which must go on handling events while paused, and its Continue lets
        // the job come to its end.
        job->Pause();
        QVERIFY(job->IsPaused());
        // Long enough for several ticks of a loop that ignored the pause.
        QTimer::singleShot(200, this, [&] {
            requestsWhilePaused = s.server.requestCount();
            job->Continue();
        });
    });
    job->Run();

    QCOMPARE(requestsWhilePaused, 0);
    QCOMPARE(finish.size(), 1);
    QCOMPARE(finish.first().at(0).toBool(), false);
    QVERIFY(s.stagedRight());
}

void TestChunkJobCheck::specifyListOnlyWanted()
{
    Scene s;
    // A check of all files that stopped before any download leaves chunk tasks for every file.
    auto first = s.plan.make(s.f);
    connect(first.get(), &Job::SignalCheckFinished, first.get(), &Job::Abort);
    first->Run();
    s.plan.cache = first->TakeCheckCache();
    // Type 4 means that the file is still to be built. The next job gets such results for all
    // files and must not start on those it was not asked for.
    QCOMPARE(s.plan.cache->m_results.value("/Data/a.pak").m_nType, 4);
    QCOMPARE(s.plan.cache->m_results.value("/readme.txt").m_nType, 4);

    auto job = s.plan.make(s.f);
    // The second path is not part of the release. It must neither lead to a request nor keep the
    // job from finishing.
    job->SetSpecifyFileList({"/readme.txt", "/not/listed.bin"});
    QSignalSpy checkProgress(job.get(), &Job::SignalCheckedSizeUpdate);
    QSignalSpy progress(job.get(), &Job::SignalDownProgressUpdate);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    job->Run();

    QCOMPARE(finish.size(), 1);
    // The first run was aborted before it sent a request, so this counts the second alone.
    // readme.txt has 100 bytes in one chunk, hence one request.
    QCOMPARE(s.server.requestCount(), 1);
    QCOMPARE(s.server.requestsFor(servedPath("cdn", s.release, "/readme.txt")).size(), 1);
    QCOMPARE(md5OfFile(under(s.f.dest(), "/readme.txt")), s.release.md5ByDest.value("/readme.txt"));
    QVERIFY(!QFileInfo::exists(under(s.f.dest(), "/Data/a.pak")));
    const qulonglong total = qulonglong(s.release.totalSize);
    // Progress runs from what is not wanted up to everything.
    for (const QList<QVariant>& args : checkProgress)
        QVERIFY(args.at(0).toULongLong() >= total - 100);
    QCOMPARE(checkProgress.last().at(0).toULongLong(), total);
    // The 5048 bytes that are not wanted count as done from the start, so the progress goes from
    // 5148 - 100 = 5048 to 5148.
    QCOMPARE(progress.first().at(0).toULongLong(), total - 100);
    QCOMPARE(progress.last().at(0).toULongLong(), total);
}

void TestChunkJobCheck::refusedPathsStayInside()
{
    Scene s;
    // Entries a validated list never holds, put into the model by hand.
    const QString md5 = QString::fromLatin1(LdMd5::hashHex(QByteArray()));
    s.plan.model->fileModels.append(LdChunkDownModel("../escape.txt", md5, 0, QJsonArray()));
    // Size, chunk and both md5 values agree with the content "abcd", so the path is the one thing
    // that speaks against this entry. The entry before it covers the case of an empty file, which
    // needs no chunk.
    QJsonArray chunks{
        QJsonObject{{"offset", 0}, {"size", 4}, {"md5", QString::fromLatin1(LdMd5::hashHex("abcd"))}}};
    s.plan.model->fileModels.append(
        LdChunkDownModel("/../../outside.bin", QString::fromLatin1(LdMd5::hashHex("abcd")), 4, chunks));
    auto job = s.plan.make(s.f);
    QSignalSpy addMove(job.get(), &Job::SignalAddMoveFileList);
    QSignalSpy critical(job.get(), &Job::SignalChunkDownCriticalErrorOccur);
    QSignalSpy checkAborted(job.get(), &Job::SignalCheckAborted);
    QSignalSpy checked(job.get(), &Job::SignalCheckFinished);
    QSignalSpy noNeed(job.get(), &Job::SignalChunkDownFinishNoNeedDownload);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    job->Run();

    // A list with such an entry is not installed in part and then reported as done: the run ends
    // without a result, and says why.
    QCOMPARE(critical.size(), 1);
    QCOMPARE(critical.first().at(0).toInt(), Job::kCodeFileRefused);
    QVERIFY(critical.first().at(1).toString().contains("escape.txt"));
    QCOMPARE(checkAborted.size(), 1);
    // The counts are added so that one comparison covers all three: with none below zero, the sum
    // is 0 just if each is 0.
    QCOMPARE(checked.size() + noNeed.size() + finish.size(), 0);
    // The three proper files of the release are not announced either.
    QVERIFY(addMove.isEmpty());
    QCOMPARE(readJson(s.f.mainState()).value("downloadStatus").toString(), QString("downloading"));
    // Places where the two entries could end up if their ".." were followed: the game folder, the
    // test's own directory and the folder above it.
    for (const QString& path :
         {s.f.game() + "/escape.txt", s.f.dir.path() + "/escape.txt", s.f.game() + "/outside.bin",
          s.f.dir.path() + "/outside.bin", s.f.dir.path() + "/../outside.bin"})
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    QCOMPARE(s.server.requestCount(), 0);
}

// Each row takes away one thing the job cannot work without; everything else stays as in a run
// that succeeds.
void TestChunkJobCheck::runWithoutWhatItNeedsFails_data()
{
    QTest::addColumn<QString>("missing");
    QTest::newRow("resource list not built") << "model";
    QTest::newRow("no staging folder") << "dest";
    QTest::newRow("no chunk folder") << "chunks";
}

void TestChunkJobCheck::runWithoutWhatItNeedsFails()
{
    QFETCH(QString, missing);
    Scene s;
    // A model that was created but not filled from a resource list. It is an object and not a null
    // pointer, so testing the pointer alone would not catch it.
    if (missing == "model")
        s.plan.model = QSharedPointer<LdGameChunkResourceModel>::create();
    std::unique_ptr<Job> job;
    if (missing == "model") {
        job = s.plan.make(s.f);
    } else {
        // The two folder rows call the constructor directly to pass an empty path for one folder.
        // The timings that go with the plan then have to be set by hand.
        job = std::make_unique<Job>(s.plan.cache, s.plan.model, s.plan.cdns, s.plan.basePath,
                                    missing == "chunks" ? QString() : s.f.chunks(),
                                    missing == "dest" ? QString() : s.f.dest(), QStringList(),
                                    s.plan.localModel, QString(), s.f.game(), s.plan.http2,
                                    QDir(s.f.config()), false, Job::CheckFunc(), 5);
        job->SetTimings(s.plan.timings);
    }
    QSignalSpy critical(job.get(), &Job::SignalChunkDownCriticalErrorOccur);
    QSignalSpy checkAborted(job.get(), &Job::SignalCheckAborted);
    QSignalSpy checked(job.get(), &Job::SignalCheckFinished);
    QSignalSpy noNeed(job.get(), &Job::SignalChunkDownFinishNoNeedDownload);
    QSignalSpy finish(job.get(), &Job::SignalChunkDownFinish);
    job->Run();

    QCOMPARE(critical.size(), 1);
    // The ending is the same as for a refused path, one critical error and then an aborted check,
    // but the code differs, so a caller can tell the two causes apart.
    QCOMPARE(critical.first().at(0).toInt(), Job::kCodeNoResource);
    QCOMPARE(checkAborted.size(), 1);
    QCOMPARE(checked.size() + noNeed.size() + finish.size(), 0);
    QCOMPARE(readJson(s.f.mainState()).value("downloadStatus").toString(), QString("downloading"));
    QCOMPARE(s.server.requestCount(), 0);
}

QTEST_GUILESS_MAIN(TestChunkJobCheck)
#include "tst_chunkjobcheck.moc"
