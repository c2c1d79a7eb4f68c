/*
 * Checks how chunk files are merged into one destination file: which bytes end up on disk, which
 * signals come out and what a failed or stopped merge leaves behind. A typical test writes chunk
 * files under a temporary folder, describes them in a model, sets its hooks on the merge process,
 * attaches a log and then calls Merge(), so hooks and log have to be in place before that call.
 * The hooks double as levers: a free space query or a merge probe can raise a stop at a known
 * point of the run. Results are judged by the logged signals together with the files found
 * afterwards. The syncing of finished files and the texts of the error values are covered as well.
 */
#include "ChunkDown/LdChunkFolderSet.h"
#include "ChunkDown/LdChunkMergeProcess.h"
#include "ChunkDown/LdChunkProcessUtil.h"
#include "ChunkProcTestData.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

#include <sys/stat.h>

using namespace ChunkProcTest;

namespace {
constexpr int kPiece = 4096;

// One destination file with its chunks and model, in a temporary folder of its own that goes away
// with the fixture. Nothing is written until writeChunks() is called, so a test can first decide
// what should be on disk. A process built from these paths has to be finished before the fixture
// is destroyed.
struct MergeFixture
{
    QTemporaryDir root;
    QList<QByteArray> parts;
    LdChunkDownModel model;

    QString chunkDir() const { return root.path() + "/chunk/Data/a.pak"; }
    QString stageDir() const { return root.path() + "/stage"; }
    QString dest() const { return stageDir() + "/Data/a.pak"; }
    // Takes the file name from the model's entry, so index i means the same chunk here and in
    // parts only while chunkInfos keeps the order of parts. writeChunks() and the tests that
    // damage a single chunk rely on that.
    QString chunkFile(int i) const
    {
        return LdChunkProcessUtil::chunkFilePath(chunkDir(), model.chunkInfos.at(i).md5);
    }

    explicit MergeFixture(int count = 3, int size = kPiece)
    {
        // A seed per chunk (300, 301, 302 for the default three) gives the chunks different
        // contents, so swapped chunks would show in the merged bytes.
        for (int i = 0; i < count; ++i)
            parts << pattern(size, 300 + quint32(i));
        model = makeModel("/Data/a.pak", parts);
    }
    // Stops at the first file that cannot be written and returns false; callers wrap it in QVERIFY
    // so that a broken setup is not taken for a merge failure.
    bool writeChunks() const
    {
        for (int i = 0; i < parts.size(); ++i) {
            if (!writeFile(chunkFile(i), parts.at(i)))
                return false;
        }
        return true;
    }
};

// Signals of one merge in the order they came, as text.
struct MergeLog
{
    // Signals are kept as short texts, such as "failed 6" for error value 6, so one list
    // comparison checks which signals came, how often and in what order.
    QStringList events;
    // The -1 in both numbers stays until a failure signal arrives, which tells "no failure seen"
    // from error 0 and code 0.
    int err = -1;
    int code = -1;
    QString text;

    void attach(LdChunkMergeProcess& process)
    {
        // These connections have no context object, so the lambdas run directly in the thread that
        // emits, and they are not cut when the log goes away. The log must therefore stay in place
        // for as long as the process can still emit.
        QObject::connect(&process, &LdChunkMergeProcess::SignalMergeAborted,
                         [this]() { events << "aborted"; });
        QObject::connect(&process, &LdChunkMergeProcess::SignalMergeSucceed,
                         [this](qulonglong) { events << "succeed"; });
        QObject::connect(
            &process, &LdChunkMergeProcess::SignalSpaceNotEnough,
            [this](qlonglong left, qlonglong need) { events << QString("space %1 %2").arg(left).arg(need); });
        QObject::connect(&process, &LdChunkMergeProcess::SignalMergeFailed,
                         [this](LdChunkMergeProcess::ChunkMergeError e, int c, const QString& t) {
                             events << QString("failed %1").arg(int(e));
                             err = int(e);
                             code = c;
                             text = t;
                         });
    }
};
} // namespace

// QtTest runs the private slots as tests and calls a slot ending in _data first, to fill the table
// that its partner reads with QFETCH. The tests share no members, so each can be run alone.
class TestChunkMergeProcess : public QObject
{
    Q_OBJECT
private slots:
    void mergesChunksInOffsetOrder();
    void mergesIntoOneNewFolderSideBySide();
    void oneChunkFileTakesItsChunkFile();
    void mergedFileTimeAndFolder_data();
    void mergedFileTimeAndFolder();
    void oneChunkOnAnotherVolumeIsCopied();
    void syncFilesReturnsWhatIsOnDisk_data();
    void syncFilesReturnsWhatIsOnDisk();
    void failureTable_data();
    void failureTable();
    void abortedBeforeStartTouchesNothing();
    void abortBeforeFirstChunkLeavesNoFile();
    void abortDuringMergeLeavesNoFile();
    void runFlagsStopTheMerge_data();
    void runFlagsStopTheMerge();
    void spaceNotEnough();
    void continueWhilePausedMergeRunsMergesOnceMore();
    void resultReachesAnotherThreadQueued();
    void errorNames();
};

void TestChunkMergeProcess::mergesChunksInOffsetOrder()
{
    QTemporaryDir root;
    const QList<QByteArray> parts{pattern(kPiece, 1), pattern(kPiece, 2), pattern(100, 3)};
    // Listed out of order; the model sorts by offset.
    QJsonArray chunks;
    // The offsets are listed as 8192, 0, 4096 with sizes 100, 4096, 4096. Sorted, they cover 0 to
    // 8292 without a gap, which is the size given to the model below.
    chunks.append(QJsonObject{{"offset", 2 * kPiece}, {"size", 100}, {"md5", md5Of(parts.at(2))}});
    chunks.append(QJsonObject{{"offset", 0}, {"size", kPiece}, {"md5", md5Of(parts.at(0))}});
    // The digest is upper-cased here, and so is the one of the whole file, while the chunk files
    // are named with md5Of() as it comes. The merge has to find the file and accept the content
    // whatever the case of the digest.
    chunks.append(QJsonObject{{"offset", kPiece}, {"size", kPiece}, {"md5", md5Of(parts.at(1)).toUpper()}});
    const QByteArray whole = join(parts);
    const LdChunkDownModel model("/a.pak", md5Of(whole).toUpper(), quint64(whole.size()), chunks);
    QVERIFY(model.valid);
    const QString chunkDir = root.path() + "/chunk/a.pak";
    for (const QByteArray& part : parts)
        QVERIFY(writeFile(LdChunkProcessUtil::chunkFilePath(chunkDir, md5Of(part)), part));
    const QString dest = root.path() + "/stage/new/a.pak";
    // An existing destination must be replaced completely; this also creates its folder, so making
    // a new folder is left to other tests.
    QVERIFY(writeFile(dest, "an older file in the way"));

    LdChunkMergeProcess process(model, chunkDir, dest);
    MergeLog log;
    log.attach(process);
    QVERIFY(process.Merge());

    QCOMPARE(log.events, QStringList{"succeed"});
    QCOMPARE(readFile(dest), whole);
    // Only the merged file: no temporary files beside it, chunk files kept.
    QCOMPARE(filesUnder(root.path() + "/stage"), QStringList{"new/a.pak"});
    QCOMPARE(filesUnder(chunkDir).size(), 3);
    QVERIFY(!process.isRunning());
}

void TestChunkMergeProcess::mergesIntoOneNewFolderSideBySide()
{
    // Merges of files of one folder that does not exist yet, started together on the pool: each
    // may be the one that finds the folder missing or the one that finds it made by another.
    QTemporaryDir root;
    // Used for the number of files, of pool threads and of runs to wait for. With fewer threads
    // than files, the runs already started would spin until their time limit, since the others
    // could not count themselves in.
    const int files = 16;
    QList<std::shared_ptr<LdChunkMergeProcess>> processes;
    QList<QByteArray> contents;
    for (int i = 0; i < files; ++i) {
        const QList<QByteArray> parts{pattern(kPiece, 500 + quint32(i)), pattern(77, 600 + quint32(i))};
        const QString name = QString("/New/Deeper/f%1.pak").arg(i);
        const LdChunkDownModel model = makeModel(name, parts);
        const QString chunkDir = root.path() + "/chunk" + name;
        for (const QByteArray& part : parts)
            QVERIFY(writeFile(LdChunkProcessUtil::chunkFilePath(chunkDir, md5Of(part)), part));
        // Held by shared pointer because the lambda below copies it: the process stays alive for
        // as long as its run needs it, whatever happens to the list.
        processes << std::make_shared<LdChunkMergeProcess>(model, chunkDir, root.path() + "/stage" + name);
        contents << join(parts);
    }
    QThreadPool pool;
    pool.setMaxThreadCount(files);
    std::atomic_int ready{0};
    QList<QFuture<bool>> runs;
    for (const auto& process : processes) {
        // Each run counts itself in and then waits until all 16 are there, so that the Merge()
        // calls begin as close together as possible and compete for the missing folder. The limit
        // of ten seconds keeps a run that never got a thread from hanging the test.
        runs << QtConcurrent::run(&pool, [&ready, process, files] {
            ++ready;
            QDeadlineTimer bound(10000);
            while (ready.load() < files && !bound.hasExpired())
                QThread::yieldCurrentThread();
            return process->Merge();
        });
    }
    for (QFuture<bool>& run : runs)
        QVERIFY(run.result());
    for (int i = 0; i < files; ++i)
        QCOMPARE(readFile(root.path() + QString("/stage/New/Deeper/f%1.pak").arg(i)), contents.at(i));
    QCOMPARE(filesUnder(root.path() + "/stage").size(), files);
}

void TestChunkMergeProcess::oneChunkFileTakesItsChunkFile()
{
    // The whole file is its one chunk: the checked chunk file becomes the file, in a folder that
    // does not exist yet, replacing what was there.
    QTemporaryDir root;
    const QList<QByteArray> parts{pattern(5000, 77)};
    const LdChunkDownModel model = makeModel("/New/b.pak", parts);
    const QString chunkDir = root.path() + "/chunk/New/b.pak";
    const QString chunkFile = LdChunkProcessUtil::chunkFilePath(chunkDir, md5Of(parts.first()));
    QVERIFY(writeFile(chunkFile, parts.first()));
    const QString dest = root.path() + "/stage/New/b.pak";

    // The first round needs the folder to be created, the second finds an older file under the
    // name. The chunk file is written again for the second round because the first merge used it
    // up.
    for (const bool oldInTheWay : {false, true}) {
        if (oldInTheWay) {
            QVERIFY(writeFile(chunkFile, parts.first()));
            QVERIFY(writeFile(dest, "an older, longer file in the way of the new one"));
        }
        LdChunkMergeProcess process(model, chunkDir, dest);
        QList<qint64> probes;
        process.setMergeProbe([&probes](qint64 merged) { probes << merged; });
        MergeLog log;
        log.attach(process);
        QVERIFY(process.Merge());
        QCOMPARE(log.events, QStringList{"succeed"});
        // One probe call with the full 5000 bytes: the file is taken in one step and there are no
        // partial positions to report.
        QCOMPARE(probes, QList<qint64>{5000});
        QCOMPARE(readFile(dest), parts.first());
        QCOMPARE(filesUnder(root.path() + "/stage"), QStringList{"New/b.pak"});
        // The empty chunk folder shows that the chunk file was moved and not copied; a copy would
        // have left it behind.
        QVERIFY(filesUnder(chunkDir).isEmpty());
    }
}

void TestChunkMergeProcess::mergedFileTimeAndFolder_data()
{
    QTest::addColumn<int>("chunks");
    QTest::addColumn<bool>("oldInTheWay");
    QTest::newRow("merged by copy") << 3 << false;
    QTest::newRow("one chunk taken") << 1 << false;
    // Said to be absent, yet there: it is replaced all the same.
    QTest::newRow("merged by copy over a file said to be absent") << 3 << true;
    QTest::newRow("one chunk taken over a file said to be absent") << 1 << true;
}

void TestChunkMergeProcess::mergedFileTimeAndFolder()
{
    // The merge reports the merged file's time (the job records it without looking again) and
    // makes the folder through the run's folder set.
    QFETCH(int, chunks);
    QFETCH(bool, oldInTheWay);
    MergeFixture f(chunks);
    QVERIFY(f.writeChunks());
    if (oldInTheWay)
        QVERIFY(writeFile(f.dest(), "an older file in the way, longer than any new one ........"));
    auto folders = std::make_shared<LdChunkFolderSet>();
    LdChunkMergeProcess process(f.model, f.chunkDir(), f.dest());
    process.setFolderSet(folders);
    process.setDestinationAbsent(true);
    // Before a successful merge there is no time to report, and -1 says so.
    QCOMPARE(process.mergedModifiedMs(), qint64(-1));
    QVERIFY(process.Merge());
    QCOMPARE(readFile(f.dest()), join(f.parts));
    // Compared with what the file system says now, in milliseconds. A time taken before the last
    // write to the file could differ from it.
    QCOMPARE(process.mergedModifiedMs(), QFileInfo(f.dest()).lastModified().toMSecsSinceEpoch());
    // The folder set is shared with the process, so a folder made by the merge must be known here
    // under its absolute path. Other merges given the same set can then rely on it.
    QVERIFY(folders->known(QFileInfo(f.dest()).absolutePath()));
    QCOMPARE(filesUnder(f.stageDir()), QStringList{"Data/a.pak"});
}

void TestChunkMergeProcess::oneChunkOnAnotherVolumeIsCopied()
{
    // A chunk folder on another volume than the destination: the file is merged by copy and the
    // chunk file stays for the tidy-up, as with several chunks.
    QTemporaryDir root;
    QTemporaryDir other(QStringLiteral("/dev/shm/ld-merge-XXXXXX"));
    struct stat a
    {
    };
    struct stat b
    {
    };
    // The order matters: the paths are compared only once the second folder is known to exist and
    // both stat calls have filled their structures. Equal device numbers mean one volume, where a
    // rename would work and the copy would not be exercised.
    if (!other.isValid() || ::stat(QFile::encodeName(root.path()).constData(), &a) != 0 ||
        ::stat(QFile::encodeName(other.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        QSKIP("needs /dev/shm on a volume of its own");
    const QList<QByteArray> parts{pattern(3000, 91)};
    const LdChunkDownModel model = makeModel("/c.pak", parts);
    const QString chunkDir = other.path() + "/chunk/c.pak";
    QVERIFY(writeFile(LdChunkProcessUtil::chunkFilePath(chunkDir, md5Of(parts.first())), parts.first()));
    const QString dest = root.path() + "/stage/c.pak";
    LdChunkMergeProcess process(model, chunkDir, dest);
    MergeLog log;
    log.attach(process);
    QVERIFY(process.Merge());
    QCOMPARE(log.events, QStringList{"succeed"});
    QCOMPARE(readFile(dest), parts.first());
    // Still one chunk file: a rename cannot cross volumes, so the content was copied and the
    // source left in place.
    QCOMPARE(filesUnder(chunkDir).size(), 1);
    QCOMPARE(filesUnder(root.path() + "/stage"), QStringList{"c.pak"});
}

void TestChunkMergeProcess::syncFilesReturnsWhatIsOnDisk_data()
{
    QTest::addColumn<int>("files");
    QTest::newRow("a few") << 3;
    // More files than threads that sync them.
    QTest::newRow("many") << 40;
    // Enough small files for one sync of their volume instead of one each.
    QTest::newRow("a volume's worth") << LdChunkProcessUtil::kVolumeSyncFiles + 6;
}

void TestChunkMergeProcess::syncFilesReturnsWhatIsOnDisk()
{
    // Merged files are synced a batch at a time before they are recorded, each on its own: every
    // file that could be written out (with its folder) comes back; one that is gone does not, and
    // says why. A file whose writer synced its data already costs only its folder's sync: its data
    // is not opened again (one that was synced and is gone since still comes back with its folder).
    QFETCH(int, files);
    QTemporaryDir root;
    QStringList present;
    // Spreads the files over two folders: f0 and f1 go to "a", f2 to "b/c", and so on. At least
    // three files are needed for "b/c" to exist, which the entry for the file synced by its writer
    // depends on.
    for (int i = 0; i < files; ++i)
        present << root.path() + QString("/%1/f%2.pak").arg(i % 3 == 2 ? "b/c" : "a").arg(i);
    for (const QString& path : present)
        QVERIFY(writeFile(path, pattern(1000, 5)));
    const QString gone = root.path() + "/a/gone.pak";
    // This file is never created. That it still comes back shows that its data is not opened when
    // it is listed as already synced; its folder exists, and that is enough.
    const QString syncedByWriter = root.path() + "/b/c/written-before.pak";
    QStringList failed;
    QStringList written = LdChunkProcessUtil::syncFiles(present + QStringList{gone, syncedByWriter}, &failed,
                                                        QSet<QString>{syncedByWriter});
    // Both lists are sorted because the order in which files come back is not part of what is
    // checked.
    written.sort();
    QStringList expected = present + QStringList{syncedByWriter};
    expected.sort();
    QCOMPARE(written, expected);
    QCOMPARE(failed.size(), 1);
    // A failure entry starts with the path and a colon, followed by the reason.
    QVERIFY2(failed.first().startsWith(gone + ": "), qPrintable(failed.first()));
    // A folder that is gone takes its files with it.
    failed.clear();
    // Listed as already synced, yet it must fail: with the data left out, the folder's sync is the
    // one step remaining, and there is no such folder.
    const QString noFolder = root.path() + "/none/x.pak";
    QVERIFY(LdChunkProcessUtil::syncFiles({noFolder}, &failed, QSet<QString>{noFolder}).isEmpty());
    QCOMPARE(failed.size(), 1);
    QVERIFY(LdChunkProcessUtil::syncFiles({}, &failed).isEmpty());
}

void TestChunkMergeProcess::failureTable_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("destAfter"); // "none", "old", or a folder
    QTest::addColumn<int>("chunks");

    // A file of one chunk is not copied (its chunk file takes the destination's name): it fails
    // alike and leaves the same behind.
    for (int chunks : {3, 1}) {
        const QString tag = chunks == 1 ? QStringLiteral(", one chunk") : QString();
        // Codes for file errors are a base plus the QFileDevice error: OpenError is 5, so a chunk
        // file that cannot be opened gives 24005, and a short one gives 24001 with ReadError. The
        // rows with 27000 and 20000 expect the bare base.
        QTest::newRow(qPrintable("missing chunk file" + tag))
            << "missing chunk" << 3 << 24000 + int(QFileDevice::OpenError) << "none" << chunks;
        QTest::newRow(qPrintable("chunk file of another size" + tag))
            << "short chunk" << 3 << 24000 + int(QFileDevice::ReadError) << "none" << chunks;
        // The merged bytes are hashed as they are written: a wrong file never takes the name.
        QTest::newRow(qPrintable("chunk content of another chunk" + tag))
            << "wrong chunk" << 5 << 27000 << "none" << chunks;
        QTest::newRow(qPrintable("destination folder blocked by a file" + tag))
            << "dest dir blocked" << 4 << 20000 << "none" << chunks;
        QTest::newRow(qPrintable("destination is a folder" + tag))
            << "dest is folder" << 4 << 21000 + int(QFileDevice::RemoveError) << "folder" << chunks;
    }
    // Here the old destination survives, unlike with a missing chunk file: the name has to be
    // refused before anything at the destination is removed.
    QTest::newRow("chunk name not hex")
        << "bad name" << 3 << 24000 + int(QFileDevice::OpenError) << "old" << 3;
}

void TestChunkMergeProcess::failureTable()
{
    QFETCH(QString, setup);
    QFETCH(int, err);
    QFETCH(int, code);
    QFETCH(QString, destAfter);
    QFETCH(int, chunks);

    MergeFixture f(chunks);
    QVERIFY(f.writeChunks());
    const QByteArray old = "old destination";
    LdChunkDownModel model = f.model;
    QString dest = f.dest();
    // The last chunk is the damaged one. With three chunks the merge has already handled two good
    // ones when it fails, so there is partial output to clean up; with one chunk it is index 0.
    const int broken = chunks - 1;
    if (setup == "missing chunk") {
        QVERIFY(QFile::remove(f.chunkFile(broken)));
    } else if (setup == "short chunk") {
        // One byte short, 4095 instead of 4096, the smallest difference a size check has to
        // notice.
        QVERIFY(writeFile(f.chunkFile(broken), f.parts.at(broken).left(kPiece - 1)));
    } else if (setup == "wrong chunk") {
        // The size is right and the content is not, so the failure can be found by hashing alone.
        QVERIFY(writeFile(f.chunkFile(broken), pattern(kPiece, 999)));
    } else if (setup == "dest dir blocked") {
        QVERIFY(writeFile(f.stageDir() + "/blocked", "a file"));
        dest = f.stageDir() + "/blocked/a.pak";
    } else if (setup == "dest is folder") {
        QVERIFY(QDir().mkpath(dest + "/inside"));
    } else if (setup == "bad name") {
        // The model accepts this name as valid, so it is up to the merge to refuse a chunk name
        // that would lead out of the chunk folder.
        QJsonArray escaping{QJsonObject{{"offset", 0}, {"size", kPiece}, {"md5", "../../../../escape"}}};
        model = LdChunkDownModel(f.model.destPath, md5Of(f.parts.at(0)), kPiece, escaping);
        QVERIFY(model.valid);
    }
    // An old file is put in place wherever the path allows it. The rows expecting "none" therefore
    // show that a failed merge leaves neither the new file nor the old one. In the two excluded
    // cases the path is a folder or lies below a plain file.
    if (setup != "dest is folder" && setup != "dest dir blocked")
        QVERIFY(writeFile(dest, old));

    LdChunkMergeProcess process(model, f.chunkDir(), dest);
    MergeLog log;
    log.attach(process);
    QVERIFY(!process.Merge());

    // Exactly one signal per failed merge, with no "aborted" before it; that one belongs to a
    // stop.
    QCOMPARE(log.events, QStringList{QString("failed %1").arg(err)});
    QCOMPARE(log.err, err);
    QCOMPARE(log.code, code);
    QVERIFY(!log.text.isEmpty());
    if (destAfter == "none") {
        QVERIFY(!QFileInfo::exists(dest));
    } else if (destAfter == "old") {
        QCOMPARE(readFile(dest), old);
    } else {
        QVERIFY(QFileInfo(dest).isDir());
    }
    // Never a temporary file left beside the destination, never a chunk file removed.
    for (const QString& file : filesUnder(f.stageDir()))
        QVERIFY2(QFileInfo(f.stageDir() + "/" + file).absoluteFilePath() ==
                         QFileInfo(dest).absoluteFilePath() ||
                     file == "blocked",
                 qPrintable(file));
    if (setup != "missing chunk")
        QCOMPARE(filesUnder(f.chunkDir()).size(), chunks);
}

void TestChunkMergeProcess::abortedBeforeStartTouchesNothing()
{
    MergeFixture f;
    QVERIFY(f.writeChunks());
    const QString dest = f.root.path() + "/not-yet/a.pak";
    LdChunkMergeProcess process(f.model, f.chunkDir(), dest);
    bool spaceAsked = false;
    process.setFreeSpaceQuery([&](const QFileInfo&, qint64, qint64&) {
        spaceAsked = true;
        return true;
    });
    MergeLog log;
    log.attach(process);
    process.setAborted();
    QVERIFY(!process.Merge());
    // A stop is reported twice, first as aborted and then as a failure with value 6, code 0 and no
    // text.
    QCOMPARE(log.events, (QStringList{"aborted", "failed 6"}));
    QCOMPARE(log.code, 0);
    QVERIFY(log.text.isEmpty());
    // The stop is looked at before the free space and before any folder is made.
    QVERIFY(!spaceAsked);
    QVERIFY(!QFileInfo::exists(f.root.path() + "/not-yet"));
}

void TestChunkMergeProcess::abortBeforeFirstChunkLeavesNoFile()
{
    MergeFixture f;
    QVERIFY(f.writeChunks());
    QVERIFY(writeFile(f.dest(), "old"));
    LdChunkMergeProcess process(f.model, f.chunkDir(), f.dest());
    // The pause arrives while the space is being looked at.
    process.setFreeSpaceQuery([&](const QFileInfo&, qint64, qint64& left) {
        process.setAborted();
        // Plenty of space is reported (1 TiB), so that the stop, and not a lack of space, is what
        // ends this merge.
        left = 1LL << 40;
        return true;
    });
    MergeLog log;
    log.attach(process);
    QVERIFY(!process.Merge());
    QCOMPARE(log.events, (QStringList{"aborted", "failed 6"}));
    // The old file is gone too: by the time this stop takes effect, the destination has already
    // been cleared for the new one.
    QVERIFY(!QFileInfo::exists(f.dest()));
    QVERIFY(filesUnder(f.stageDir()).isEmpty());
}

void TestChunkMergeProcess::abortDuringMergeLeavesNoFile()
{
    // Four chunks of 64 KiB, 262144 bytes in all, so that there is work left after the first
    // probe.
    MergeFixture f(4, 64 * 1024);
    QVERIFY(f.writeChunks());
    LdChunkMergeProcess process(f.model, f.chunkDir(), f.dest());
    QList<qint64> reads;
    process.setMergeProbe([&](qint64 position) {
        reads << position;
        process.setAborted();
    });
    MergeLog log;
    log.attach(process);
    QVERIFY(!process.Merge());
    // One probe call in total, at a position short of the full size: the stop is noticed before
    // the next piece is reported.
    QCOMPARE(reads.size(), 1);
    QVERIFY(reads.first() < qint64(f.model.size));
    QCOMPARE(log.events, (QStringList{"aborted", "failed 6"}));
    QCOMPARE(log.code, 0);
    QVERIFY(!QFileInfo::exists(f.dest()));
    QVERIFY(filesUnder(f.stageDir()).isEmpty());
}

void TestChunkMergeProcess::runFlagsStopTheMerge_data()
{
    QTest::addColumn<bool>("pause");
    QTest::addColumn<bool>("beforeStart");
    QTest::addColumn<int>("chunks");
    for (int chunks : {4, 1}) {
        const QString tag = chunks == 1 ? QStringLiteral(", one chunk") : QString();
        QTest::newRow(qPrintable("job paused during the merge" + tag)) << true << false << chunks;
        QTest::newRow(qPrintable("job aborted during the merge" + tag)) << false << false << chunks;
        QTest::newRow(qPrintable("job paused before the start" + tag)) << true << true << chunks;
        QTest::newRow(qPrintable("job aborted before the start" + tag)) << false << true << chunks;
    }
}

void TestChunkMergeProcess::runFlagsStopTheMerge()
{
    // The job stops its merges through the flags it shares with them, never by calling into them.
    QFETCH(bool, pause);
    QFETCH(bool, beforeStart);
    QFETCH(int, chunks);
    MergeFixture f(chunks, 64 * 1024);
    QVERIFY(f.writeChunks());
    auto flags = std::make_shared<LdChunkRunFlags>();
    // Refers into the shared flags object, which this test and the process both hold, so setting
    // it here is what the process sees.
    std::atomic_bool& flag = pause ? flags->paused : flags->aborted;
    LdChunkMergeProcess process(f.model, f.chunkDir(), f.dest());
    process.setRunFlags(flags);
    if (beforeStart)
        flag = true;
    else
        process.setMergeProbe([&](qint64) { flag = true; });
    MergeLog log;
    log.attach(process);
    QVERIFY(!process.Merge());
    QCOMPARE(log.events, (QStringList{"aborted", "failed 6"}));
    // The process's own abort flag stays untouched, while stopRequested() also takes the shared
    // flags into account. Clearing the shared flag is therefore enough to let the process run
    // again.
    QVERIFY(!process.isAborted());
    QVERIFY(process.stopRequested());
    QVERIFY(!QFileInfo::exists(f.dest()));
    // Also holds for the rows with one chunk: a stop raised by the probe must leave the chunk file
    // under its own name, or the second merge below would have nothing to take.
    QCOMPARE(filesUnder(f.chunkDir()).size(), chunks);
    // The job continues: the same process merges again.
    flag = false;
    // The probe has to go before the second run, since it would raise the flag again.
    process.setMergeProbe({});
    QVERIFY(process.Merge());
    QCOMPARE(md5Of(readFile(f.dest())), f.model.md5);
}

void TestChunkMergeProcess::spaceNotEnough()
{
    QTemporaryDir root;
    // No chunk file is written for these 60 MiB. The merge still has to fail with value 1 and not
    // with a chunk file error, because space is checked first.
    const qint64 size = 60LL * 1024 * 1024;
    QJsonArray chunks{QJsonObject{{"offset", 0}, {"size", size}, {"md5", QString(32, 'a')}}};
    const LdChunkDownModel model("big.pak", QString(32, 'b'), quint64(size), chunks);
    QVERIFY(model.valid);
    const QString dest = root.path() + "/stage/big.pak";
    QVERIFY(writeFile(dest, "old"));

    LdChunkMergeProcess process(model, root.path() + "/chunk/big.pak", dest);
    QString askedFor;
    process.setFreeSpaceQuery([&](const QFileInfo& info, qint64 need, qint64& left) {
        askedFor = info.absoluteFilePath();
        // Of the 150 MiB given, 50 MiB come back as left (52428800 bytes), so 100 MiB are held
        // back. The 60 MiB needed (62914560 bytes) do not fit, although they would fit in 150.
        return LdChunkDownModel::enoughSpace(true, 150LL * 1024 * 1024, need, left);
    });
    MergeLog log;
    log.attach(process);
    QVERIFY(!process.Merge());
    QCOMPARE(log.events, (QStringList{"space 52428800 62914560", "failed 1"}));
    QCOMPARE(log.code, 0);
    QVERIFY(log.text.isEmpty());
    QCOMPARE(askedFor, QFileInfo(dest).absoluteFilePath());
    // Nothing was removed for a merge that could not have been written.
    QCOMPARE(readFile(dest), QByteArray("old"));
}

void TestChunkMergeProcess::continueWhilePausedMergeRunsMergesOnceMore()
{
    MergeFixture f(3, 64 * 1024);
    QVERIFY(f.writeChunks());
    LdChunkMergeProcess process(f.model, f.chunkDir(), f.dest());
    int probes = 0;
    process.setMergeProbe([&](qint64) {
        if (++probes == 1)
            process.setAborted(); // pause
    });
    // Starts as true so that the check for false also fails if the slot was never called.
    bool secondCall = true;
    QObject::connect(&process, &LdChunkMergeProcess::SignalMergeAborted, [&]() {
        // Continue arrives before the paused run has returned.
        process.clearAborted();
        // This call is made from inside the first Merge(), which is still running. It returns
        // false at once and leaves the request to the outer call, which finishes its failed run,
        // merges again and returns the result of that second run.
        secondCall = process.Merge();
    });
    MergeLog log;
    log.attach(process);
    QVERIFY(process.Merge());
    QVERIFY(!secondCall);
    // A nested merge that did the work itself would have put "succeed" first, since this slot was
    // connected before the log's.
    QCOMPARE(log.events, (QStringList{"aborted", "failed 6", "succeed"}));
    QCOMPARE(readFile(f.dest()), join(f.parts));
    QVERIFY(!process.isRunning());
}

void TestChunkMergeProcess::resultReachesAnotherThreadQueued()
{
    MergeFixture f;
    QVERIFY(f.writeChunks());
    QVERIFY(QFile::remove(f.chunkFile(2)));
    LdChunkMergeProcess process(f.model, f.chunkDir(), f.dest());
    // Belongs to the test's thread, so a queued call runs there and the two numbers are written
    // and read by one thread.
    QObject receiver;
    int received = -1;
    int receivedCode = -1;
    // As the job connects: queued from the pool thread to the job's thread.
    connect(
        &process, &LdChunkMergeProcess::SignalMergeFailed, &receiver,
        [&](LdChunkMergeProcess::ChunkMergeError err, int code, const QString&) {
            received = int(err);
            receivedCode = code;
        },
        Qt::QueuedConnection);
    QFuture<bool> run = QtConcurrent::run(QThreadPool::globalInstance(), [&]() { return process.Merge(); });
    // Runs the event loop while it waits; without that the queued signal would not be delivered.
    QTRY_COMPARE(received, int(LdChunkMergeProcess::ChunkFileError));
    QCOMPARE(receivedCode, 24000 + int(QFileDevice::OpenError));
    // The lambda uses the process by reference, so the run must be over before this function
    // returns.
    run.waitForFinished();
    QVERIFY(!run.result());
    // The short name, without its class, must be registered for the same type, so that looking the
    // type up by that name finds it.
    QCOMPARE(QMetaType::type("ChunkMergeError"), qMetaTypeId<LdChunkMergeProcess::ChunkMergeError>());
}

void TestChunkMergeProcess::errorNames()
{
    // The position in this list is the enum value, the same number the log prints, so "failed 6"
    // above is Aborted. Inserting a value in the middle of the enum shifts the expectations of the
    // other tests too.
    const QStringList names{"NoError",        "DiskSpaceNotEnough", "ChunkMD5WrongError",
                            "ChunkFileError", "DestFileError",      "DestMD5WrongError",
                            "Aborted"};
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(LdChunkMergeProcess::chunkMergeErrorName(i), names.at(i));
    // The first value past the list gets a text with its number instead of an empty name.
    QCOMPARE(LdChunkMergeProcess::chunkMergeErrorName(7), QString("Unknown(7)"));
}

// Runs the tests under a QCoreApplication, which gives the queued test its event loop without
// needing a display. The moc file is included below because the class with Q_OBJECT is defined in
// a source file and not in a header.
QTEST_GUILESS_MAIN(TestChunkMergeProcess)
#include "tst_chunkmergeprocess.moc"
