#include "ChunkDown/LdChunkJobRecords.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {
QJsonObject readJson(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QJsonObject record(int size)
{
    return QJsonObject{{"size", size}, {"md5", QString(32, QLatin1Char('a'))}};
}

// Records of a staging folder whose syncs run only when the test lets them, on the test's thread,
// with a disk that refuses the files the test names.
struct Scene
{
    QTemporaryDir dir;
    QObject context;
    QList<std::function<void()>> held;
    QSet<QString> refused;
    QList<QStringList> syncCalls;
    QList<QSet<QString>> dataOnDiskCalls;
    LdChunkJobRecords records;

    Scene()
        : records(&context, QStringLiteral("2.0"), QDir(dir.path() + "/config"),
                  QDir(dir.path() + "/staging"), true,
                  [this](const std::function<void()>& work) { held << work; })
    {
        QDir().mkpath(dir.path() + "/config");
        QDir().mkpath(dir.path() + "/staging");
        records.setWriteIntervalMs(0);
        records.setSyncSpacingMs(0);
        records.setSync([this](const QStringList& paths, const QSet<QString>& dataOnDisk) {
            syncCalls << paths;
            dataOnDiskCalls << dataOnDisk;
            QStringList written;
            for (const QString& path : paths) {
                if (!refused.contains(QFileInfo(path).fileName()))
                    written << path;
            }
            return written;
        });
    }
    QString staged(const QString& name) const { return dir.path() + "/staging/" + name; }
    QJsonObject finished() const
    {
        return readJson(dir.path() + "/staging/" + LdChunkJobRecords::kDestStateFileName)
            .value("finished")
            .toObject();
    }
    // Runs the oldest held sync and delivers its answer.
    void runHeldSync()
    {
        QVERIFY(!held.isEmpty());
        held.takeFirst()();
        QCoreApplication::sendPostedEvents(&context);
    }
};
} // namespace

class TestChunkJobRecords : public QObject
{
    Q_OBJECT
private slots:
    void mainStateLoadedOnlyWhenItFits_data();
    void mainStateLoadedOnlyWhenItFits();
    void stagingStateOfAnotherVersionStartsAnew();
    void oneSyncAtATimeTheNextBatchGathers();
    void failedSyncIsTriedAgainWithTheNextBatch();
    void forcedFlushTakesRunningBatchAndLateAnswerMovesNothing();
    void newerRecordWinsOverOneUnderARunningSync();
    void writesAtMostOncePerInterval();
    void filesSyncedByTheirWriterNeedOnlyTheirFolder();
    void syncsAreSpacedSoThatFilesShareThem();
    void smallFilesWaitLongerForOneBatch();
};

void TestChunkJobRecords::mainStateLoadedOnlyWhenItFits_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no file
    QTest::addColumn<qint64>("timeMs");
    QTest::addColumn<bool>("kept");
    QTest::newRow("no file") << QByteArray() << qint64(0) << false;
    QTest::newRow("not json") << QByteArray("{oops") << qint64(0) << false;
    QTest::newRow("other version") << QByteArray(R"({"downloadVer":"1.0","downloadStatus":"downloading"})")
                                   << qint64(0) << false;
    QTest::newRow("finished before")
        << QByteArray(R"({"downloadVer":"2.0","downloadStatus":"finished","downloadTime":9})") << qint64(0)
        << false;
    QTest::newRow("downloading")
        << QByteArray(R"({"downloadVer":"2.0","downloadStatus":"downloading","downloadTime":42})")
        << qint64(42000) << true;
    QTest::newRow("negative time")
        << QByteArray(R"({"downloadVer":"2.0","downloadStatus":"downloading","downloadTime":-5})")
        << qint64(0) << true;
}

void TestChunkJobRecords::mainStateLoadedOnlyWhenItFits()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, timeMs);
    QFETCH(bool, kept);
    Scene s;
    const QString path = s.dir.path() + "/config/" + LdChunkJobRecords::kMainStateFileName;
    if (!file.isEmpty())
        writeFile(path, file);
    QCOMPARE(s.records.loadMain(), timeMs);
    const QJsonObject onDisk = readJson(path);
    if (kept) {
        QCOMPARE(QJsonDocument::fromJson(file).object(), onDisk);
    } else {
        // Started anew, and written at once.
        QCOMPARE(onDisk, (QJsonObject{{"downloadVer", "2.0"}, {"downloadStatus", "downloading"}}));
    }
    s.records.setMainStatus("abort");
    s.records.setDownloadTime(61999);
    s.records.writeMain();
    QCOMPARE(readJson(path).value("downloadStatus").toString(), QString("abort"));
    QCOMPARE(readJson(path).value("downloadTime").toInt(), 61);
}

void TestChunkJobRecords::stagingStateOfAnotherVersionStartsAnew()
{
    Scene s;
    const QString path = s.staged(LdChunkJobRecords::kDestStateFileName);
    writeFile(path, R"({"version":"1.0","finished":{"/a":{"size":1}}})");
    s.records.loadStaging();
    QVERIFY(s.records.stagingState().value("finished").toObject().isEmpty());
    QCOMPARE(readJson(path), (QJsonObject{{"version", "2.0"}, {"finished", QJsonObject()}}));

    writeFile(path, R"({"version":"2.0","finished":{"/a":{"size":1}}})");
    s.records.loadStaging();
    QCOMPARE(s.records.stagingState().value("finished").toObject().keys(), QStringList{"/a"});
}

void TestChunkJobRecords::oneSyncAtATimeTheNextBatchGathers()
{
    Scene s;
    s.records.loadStaging();
    s.records.addFinished("/a", record(1));
    QCOMPARE(s.held.size(), 1);
    s.records.addFinished("/b", record(2));
    s.records.addFinished("/c", record(3));
    // The second and third wait for the first sync.
    QCOMPARE(s.held.size(), 1);
    s.runHeldSync();
    QCOMPARE(s.finished().keys(), QStringList{"/a"});
    // Its answer started the next batch, with both.
    QCOMPARE(s.held.size(), 1);
    s.runHeldSync();
    QCOMPARE(s.syncCalls.size(), 2);
    QCOMPARE(s.syncCalls.at(1).size(), 2);
    QCOMPARE(s.finished().keys(), (QStringList{"/a", "/b", "/c"}));
    QCOMPARE(s.records.unwrittenCount(), 0);
}

void TestChunkJobRecords::failedSyncIsTriedAgainWithTheNextBatch()
{
    Scene s;
    s.records.loadStaging();
    s.refused = {"b"};
    s.records.addFinished("/a", record(1));
    s.records.addFinished("/b", record(2)); // gathers behind the first sync
    s.runHeldSync();
    s.runHeldSync(); // "/b" refused: not written, back to the gathering ones
    QCOMPARE(s.finished().keys(), QStringList{"/a"});
    QCOMPARE(s.records.unwrittenCount(), 1);
    QVERIFY(s.held.isEmpty()); // not tried again at once
    s.refused.clear();
    s.records.flush(false);
    s.runHeldSync();
    QCOMPARE(s.finished().keys(), (QStringList{"/a", "/b"}));
}

void TestChunkJobRecords::forcedFlushTakesRunningBatchAndLateAnswerMovesNothing()
{
    Scene s;
    s.records.loadStaging();
    s.records.addFinished("/a", record(1)); // its sync held
    s.records.addFinished("/b", record(2));
    s.records.flush(true);
    QCOMPARE(s.finished().keys(), (QStringList{"/a", "/b"}));
    QCOMPARE(s.records.unwrittenCount(), 0);
    const QByteArray before =
        QJsonDocument(readJson(s.staged(LdChunkJobRecords::kDestStateFileName))).toJson();
    s.runHeldSync();
    QCOMPARE(s.records.unwrittenCount(), 0);
    QCOMPARE(QJsonDocument(readJson(s.staged(LdChunkJobRecords::kDestStateFileName))).toJson(), before);
}

void TestChunkJobRecords::newerRecordWinsOverOneUnderARunningSync()
{
    // A file merged again while the sync of its first merge runs: that sync fails, and the newer
    // record (not the old one) is what finally gets written.
    Scene s;
    s.records.loadStaging();
    s.refused = {"a"};
    s.records.addFinished("/a", record(1));
    s.records.addFinished("/a", record(2));
    s.runHeldSync(); // refused; the newer record waits already
    s.refused.clear();
    s.records.flush(false); // the next tick
    QCOMPARE(s.held.size(), 1);
    s.runHeldSync();
    QCOMPARE(s.finished().value("/a").toObject().value("size").toInt(), 2);
    QCOMPARE(s.records.unwrittenCount(), 0);
}

void TestChunkJobRecords::writesAtMostOncePerInterval()
{
    Scene s;
    s.records.setWriteIntervalMs(60000);
    s.records.loadStaging(); // a write: the interval starts
    s.records.addFinished("/a", record(1));
    s.runHeldSync();
    QVERIFY(s.finished().isEmpty());
    QCOMPARE(s.records.unwrittenCount(), 1);
    s.records.flush(true);
    QCOMPARE(s.finished().keys(), QStringList{"/a"});
}

void TestChunkJobRecords::filesSyncedByTheirWriterNeedOnlyTheirFolder()
{
    // A file stored whole was synced by its store: the batch names it as such, so that its data is
    // not synced a second time; a merged file's is. The latest record of a file decides.
    Scene s;
    s.records.loadStaging();
    s.records.addFinished("/whole", record(1), true); // its sync held
    s.records.addFinished("/merged", record(2));
    s.records.addFinished("/again", record(3), true);
    s.records.addFinished("/again", record(4));
    s.runHeldSync();
    s.runHeldSync();
    QCOMPARE(s.dataOnDiskCalls.size(), 2);
    QCOMPARE(s.dataOnDiskCalls.at(0), QSet<QString>{s.staged("whole")});
    QVERIFY(s.dataOnDiskCalls.at(1).isEmpty());
    QCOMPARE(s.syncCalls.at(1).size(), 2);
    QCOMPARE(s.finished().keys(), (QStringList{"/again", "/merged", "/whole"}));
}

void TestChunkJobRecords::syncsAreSpacedSoThatFilesShareThem()
{
    // Within the spacing after a sync started, files staged meanwhile wait for a later call, even
    // once that sync has answered; a call after the spacing takes them all in one sync.
    Scene s;
    s.records.setSyncSpacingMs(60000);
    s.records.loadStaging();
    s.records.addFinished("/a", record(1));
    s.runHeldSync();
    s.records.addFinished("/b", record(2));
    s.records.addFinished("/c", record(3));
    s.records.flush(false);
    QVERIFY(s.held.isEmpty());
    QCOMPARE(s.finished().keys(), QStringList{"/a"});
    s.records.setSyncSpacingMs(0);
    s.records.flush(false);
    QCOMPARE(s.held.size(), 1);
    s.runHeldSync();
    QCOMPARE(s.syncCalls.size(), 2);
    QCOMPARE(s.syncCalls.at(1).size(), 2);
    // A forced flush does not wait for the spacing.
    s.records.setSyncSpacingMs(60000);
    s.records.addFinished("/d", record(4));
    s.records.flush(true);
    QCOMPARE(s.finished().keys(), (QStringList{"/a", "/b", "/c", "/d"}));
}

void TestChunkJobRecords::smallFilesWaitLongerForOneBatch()
{
    // Past the spacing after a sync, small files still wait (several spacings), so that many of
    // them share one sync of their volume; a file of a MiB or more goes as soon as the spacing
    // allows, taking the small ones along, and so does a full batch of small files.
    const int spacingMs = 1000;
    QVERIFY(LdChunkJobRecords::kSmallFilesWaitSpacings >= 4);
    const auto pastSpacing = [&](Scene& s) {
        s.records.setSyncSpacingMs(spacingMs);
        s.records.loadStaging();
        s.records.addFinished("/first", record(1));
        QCOMPARE(s.held.size(), 1); // the first sync of a run does not wait
        QElapsedTimer clock;
        clock.start();
        s.runHeldSync();
        s.records.addFinished("/small", record(1000));
        QVERIFY(s.held.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() > spacingMs, 10000);
        s.records.flush(false);
        QVERIFY(s.held.isEmpty());
    };

    Scene large;
    pastSpacing(large);
    large.records.addFinished("/big", record(int(LdChunkJobRecords::kLargeFileBytes) * 3));
    QCOMPARE(large.held.size(), 1);
    large.runHeldSync();
    QCOMPARE(large.syncCalls.last().size(), 2);
    QCOMPARE(large.finished().size(), 3);

    Scene batch;
    pastSpacing(batch);
    for (int i = 1; i < LdChunkJobRecords::kSmallFilesBatch - 1; ++i)
        batch.records.addFinished(QStringLiteral("/f%1").arg(i), record(10));
    QVERIFY(batch.held.isEmpty());
    batch.records.addFinished("/last", record(10));
    QCOMPARE(batch.held.size(), 1);
    batch.runHeldSync();
    QCOMPARE(batch.syncCalls.last().size(), LdChunkJobRecords::kSmallFilesBatch);
}

QTEST_GUILESS_MAIN(TestChunkJobRecords)
#include "tst_chunkjobrecords.moc"
