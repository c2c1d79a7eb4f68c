#include "../chunk/ChunkTestLog.h"
#include "ChunkDown/LdChunkCheckProcess.h"
#include "ChunkDown/LdChunkFolderSet.h"
#include "ChunkDown/LdChunkPathProbe.h"
#include "ChunkDown/LdChunkProcessUtil.h"
#include "ChunkProcTestData.h"
#include "LdTestFileClock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace ChunkProcTest;

namespace {
constexpr int kPiece = 4096;

// The folders of one check: install, staging, two additional staging folders and the chunk root.
struct Folders
{
    QTemporaryDir root;
    QString install() const { return root.path() + "/game"; }
    QString staging() const { return root.path() + "/stage"; }
    QString addition(int i) const { return root.path() + QString("/add%1").arg(i); }
    QString chunkRoot() const { return root.path() + "/chunk"; }
    QString chunkDir(const LdChunkDownModel& model) const
    {
        return chunkRoot() + "/" + model.relativePath(true);
    }
    QString chunkFile(const LdChunkDownModel& model, int index) const
    {
        return LdChunkProcessUtil::chunkFilePath(chunkDir(model), model.chunkInfos.at(index).md5);
    }
};

struct CheckRun
{
    CheckProcessResult result;
    QList<qulonglong> progress;
    int done = 0;
    int aborted = 0;

    qulonglong progressSum() const
    {
        qulonglong sum = 0;
        for (qulonglong p : progress)
            sum += p;
        return sum;
    }
};

struct CheckArgs
{
    QString localVersion = QStringLiteral("1.0.0");
    LdChunkDownModel oldModel;
    bool installedFileGiven = true;
    QString installedFileOverride;
    int additionalCount = 0;
    bool ignoreDiff = false;
    QStringList excludes;
    LdChunkCheckProcess::CheckFunc callback;
    // Called with each progress value, on the checking thread, before the next step.
    std::function<void(LdChunkCheckProcess&, qulonglong)> onProgress;
};

CheckRun runCheck(const Folders& f, const LdChunkDownModel& model, const CheckArgs& args = CheckArgs())
{
    QList<QDir> additional;
    for (int i = 0; i < args.additionalCount; ++i)
        additional << QDir(f.addition(i));
    QString installed;
    if (!args.installedFileOverride.isEmpty())
        installed = args.installedFileOverride;
    else if (args.installedFileGiven)
        installed = f.install() + "/" + model.relativePath(true);
    LdChunkCheckProcess process(model, f.chunkDir(model), args.localVersion, args.oldModel, f.install(),
                                installed, QDir(f.staging()), additional, args.ignoreDiff, args.excludes,
                                args.callback);
    CheckRun run;
    QObject::connect(&process, &LdChunkCheckProcess::SignalCheckChunkSizeDone, [&](qulonglong size) {
        run.progress << size;
        if (args.onProgress)
            args.onProgress(process, size);
    });
    QObject::connect(&process, &LdChunkCheckProcess::SignalCheckDone, [&]() { ++run.done; });
    QObject::connect(&process, &LdChunkCheckProcess::SignalCheckAborted, [&]() { ++run.aborted; });
    run.result = process.CheckNeedDownload();
    return run;
}

QList<QByteArray> pieces(int count, quint32 seed, int size = kPiece)
{
    QList<QByteArray> list;
    for (int i = 0; i < count; ++i)
        list << pattern(size, seed * 100 + quint32(i));
    return list;
}
} // namespace

class TestChunkCheckProcess : public QObject
{
    Q_OBJECT
private slots:
    void exclusion_data();
    void exclusion();
    void completeCopy_data();
    void completeCopy();
    void wrongInstalledByteKeepsRightChunkFiles();
    void repeatedChunkMd5IsListedOnce();
    void nothingOnDiskAsFullCheck_data();
    void nothingOnDiskAsFullCheck();
    void pathProbeLooksUpEachMissingFolderOnce();
    void folderSetMakesEachFolderOnce();
    void wrongChunkFileIsRebuiltFromInstalledFile();
    void reusesUnchangedChunksOfInstalledOlderFile();
    void installedBytesAreVerifiedBeforeReuse();
    void reusedChunkThatCannotBeSavedIsDownloaded();
    void missingInstalledFileCreditsItsStepAtOnce();
    void abortDuringInstalledFileMd5();
    void abortBeforeStart();
    void hostileModelIsRefused_data();
    void hostileModelIsRefused();
    void installedFileOutsideInstallFolderIsIgnored();
    void cachedResultTrust_data();
    void cachedResultTrust();
    void finishedRecordTrust_data();
    void finishedRecordTrust();
};

void TestChunkCheckProcess::exclusion_data()
{
    QTest::addColumn<QString>("localVersion");
    QTest::addColumn<bool>("ignoreDiff");
    QTest::addColumn<QStringList>("excludes");
    QTest::addColumn<int>("callback"); // 0 none, 1 says needed, 2 says not needed
    QTest::addColumn<QString>("dest");
    QTest::addColumn<bool>("skipped");

    const QStringList saved{"Client/Saved"};
    QTest::newRow("no local version") << "" << false << saved << 0 << "Client/Saved/a.ini" << false;
    QTest::newRow("under an entry") << "1.0" << false << saved << 0 << "Client/Saved/a.ini" << true;
    QTest::newRow("entry ending in slash")
        << "1.0" << false << QStringList{"Client/Saved/"} << 0 << "Client/Saved/a.ini" << true;
    QTest::newRow("path equal to the entry") << "1.0" << false << saved << 0 << "Client/Saved" << false;
    QTest::newRow("sibling with the entry as prefix")
        << "1.0" << false << saved << 0 << "Client/SavedGames/a.ini" << false;
    QTest::newRow("case differs") << "1.0" << false << QStringList{"client/saved"} << 0
                                  << "Client/Saved/a.ini" << false;
    QTest::newRow("listed path with leading slash")
        << "1.0" << false << QStringList{"/Client/Saved"} << 0 << "/Client/Saved/a.ini" << true;
    QTest::newRow("ignore diff, callback needs it")
        << "1.0" << true << QStringList() << 1 << "Client/a.pak" << false;
    QTest::newRow("ignore diff, callback does not")
        << "1.0" << true << QStringList() << 2 << "Client/a.pak" << true;
    QTest::newRow("ignore diff without callback")
        << "1.0" << true << saved << 0 << "Client/Saved/a.ini" << false;
    QTest::newRow("ignore diff, no local version")
        << "" << true << QStringList() << 2 << "Client/a.pak" << false;
}

void TestChunkCheckProcess::exclusion()
{
    QFETCH(QString, localVersion);
    QFETCH(bool, ignoreDiff);
    QFETCH(QStringList, excludes);
    QFETCH(int, callback);
    QFETCH(QString, dest);
    QFETCH(bool, skipped);

    Folders f;
    const QList<QByteArray> parts = pieces(3, 1);
    const LdChunkDownModel model = makeModel(dest, parts);
    QVERIFY(model.valid);

    QStringList callbackArgs;
    CheckArgs args;
    args.localVersion = localVersion;
    args.ignoreDiff = ignoreDiff;
    args.excludes = excludes;
    if (callback != 0) {
        args.callback = [&](const QString& path, qint64 size, const QString& folder) {
            callbackArgs << path << QString::number(size) << folder;
            return callback == 1;
        };
    }
    const CheckRun run = runCheck(f, model, args);

    QCOMPARE(run.done, 1);
    QCOMPARE(run.progressSum(), qulonglong(model.size));
    QVERIFY(run.result.m_bValid);
    QCOMPARE(run.result.m_strRelativePath, dest);
    if (skipped) {
        QCOMPARE(run.result.m_nType, 5);
        QCOMPARE(run.result.m_strSourceDir, f.install());
        QCOMPARE(run.result.m_llNoNeedDownloadSize, model.size);
        QVERIFY(run.result.m_needDownloadIndexes.isEmpty());
        // The whole size at once, without reading anything.
        QCOMPARE(run.progress, QList<qulonglong>{qulonglong(model.size)});
    } else {
        QCOMPARE(run.result.m_nType, 4);
        QCOMPARE(run.result.m_needDownloadIndexes, (QList<int>{0, 1, 2}));
    }
    if (callback != 0 && !localVersion.isEmpty())
        QCOMPARE(callbackArgs, (QStringList{dest, QString::number(model.size), f.install()}));
}

void TestChunkCheckProcess::completeCopy_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("type");
    QTest::newRow("install folder") << "install" << 1;
    QTest::newRow("staging folder") << "staging" << 2;
    QTest::newRow("second additional folder") << "add1" << 3;
}

void TestChunkCheckProcess::completeCopy()
{
    QFETCH(QString, where);
    QFETCH(int, type);

    Folders f;
    const QList<QByteArray> parts = pieces(4, 2);
    const QByteArray whole = join(parts);
    const LdChunkDownModel model = makeModel("/Data/pak/a.pak", parts);
    const QString rel = model.relativePath(true);

    // Decoys in front of the real copy: wrong size, then right size with a wrong byte.
    QByteArray wrongByte = whole;
    wrongByte[100] = char(wrongByte[100] ^ 0x5a);
    QString source;
    if (where == "install") {
        QVERIFY(writeFile(f.install() + "/" + rel, whole));
        source = f.install();
    } else if (where == "staging") {
        QVERIFY(writeFile(f.install() + "/" + rel, whole.left(100)));
        QVERIFY(writeFile(f.staging() + "/" + rel, whole));
        source = QDir(f.staging()).absolutePath();
    } else {
        QVERIFY(writeFile(f.install() + "/" + rel, wrongByte));
        QVERIFY(writeFile(f.staging() + "/" + rel, wrongByte));
        QVERIFY(writeFile(f.addition(0) + "/" + rel, whole.left(10)));
        QVERIFY(writeFile(f.addition(1) + "/" + rel, whole));
        source = QDir(f.addition(1)).absolutePath();
    }
    CheckArgs args;
    args.additionalCount = 2;
    const CheckRun run = runCheck(f, model, args);

    QVERIFY(run.result.m_bValid);
    QCOMPARE(run.result.m_nType, type);
    QCOMPARE(run.result.m_strSourceDir, source);
    QCOMPARE(run.result.m_llNoNeedDownloadSize, model.size);
    QVERIFY(run.result.m_needDownloadIndexes.isEmpty());
    QCOMPARE(run.progressSum(), qulonglong(model.size));
    QCOMPARE(run.done, 1);
    QCOMPARE(run.aborted, 0);
    // A complete copy makes no chunk files.
    QVERIFY(!QFileInfo::exists(f.chunkDir(model)));
}

void TestChunkCheckProcess::wrongInstalledByteKeepsRightChunkFiles()
{
    Folders f;
    const QList<QByteArray> parts = pieces(4, 3);
    const LdChunkDownModel model = makeModel("Bin/game.bin", parts);
    QByteArray installed = join(parts);
    installed[5] = char(installed[5] ^ 1);
    QVERIFY(writeFile(f.install() + "/Bin/game.bin", installed));
    for (int i = 0; i < parts.size(); ++i)
        QVERIFY(writeFile(f.chunkFile(model, i), parts.at(i)));

    const CheckRun run = runCheck(f, model);

    QCOMPARE(run.result.m_nType, 4);
    QVERIFY(run.result.m_bValid);
    QVERIFY(run.result.m_needDownloadIndexes.isEmpty());
    QCOMPARE(run.result.m_llNoNeedDownloadSize, model.size);
    QCOMPARE(run.result.m_strSourceDir, QDir(f.staging()).absolutePath());
    for (int i = 0; i < parts.size(); ++i)
        QCOMPARE(readFile(f.chunkFile(model, i)), parts.at(i));
    QCOMPARE(run.progressSum(), qulonglong(model.size));
}

void TestChunkCheckProcess::repeatedChunkMd5IsListedOnce()
{
    Folders f;
    QList<QByteArray> parts = pieces(8, 4);
    parts[7] = parts.at(3);
    const LdChunkDownModel model = makeModel("a.pak", parts);

    const CheckRun run = runCheck(f, model);

    QCOMPARE(run.result.m_nType, 4);
    QCOMPARE(run.result.m_needDownloadIndexes, (QList<int>{0, 1, 2, 3, 4, 5, 6}));
    QCOMPARE(run.result.m_llNoNeedDownloadSize, quint64(parts.at(7).size()));
}

void TestChunkCheckProcess::nothingOnDiskAsFullCheck_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("localVersion");
    QTest::addColumn<bool>("ignoreDiff");
    QTest::addColumn<bool>("settled");
    QTest::newRow("nothing, first install") << ""
                                            << "" << false << true;
    QTest::newRow("nothing, update") << ""
                                     << "1.0.0" << false << true;
    QTest::newRow("nothing, repeated chunk") << "repeat"
                                             << "1.0.0" << false << true;
    QTest::newRow("excluded path, first install") << ""
                                                  << "" << true << true;
    QTest::newRow("installed copy") << "installed"
                                    << "1.0.0" << false << false;
    QTest::newRow("staged copy of another size") << "staged"
                                                 << "1.0.0" << false << false;
    QTest::newRow("dangling link in staging") << "link"
                                              << "1.0.0" << false << false;
    QTest::newRow("additional copy") << "additional"
                                     << "1.0.0" << false << false;
    QTest::newRow("empty chunk folder") << "chunkdir"
                                        << "1.0.0" << false << false;
    QTest::newRow("excluded path, update") << "excluded"
                                           << "1.0.0" << false << false;
    QTest::newRow("difference callback decides") << ""
                                                 << "1.0.0" << true << false;
}

// The shortcut for files of which nothing lies on disk gives exactly what the full check gives, and
// steps aside whenever there is something to look at or the exclusion callback has a say.
void TestChunkCheckProcess::nothingOnDiskAsFullCheck()
{
    QFETCH(QString, place);
    QFETCH(QString, localVersion);
    QFETCH(bool, ignoreDiff);
    QFETCH(bool, settled);
    Folders f;
    QList<QByteArray> parts = pieces(4, 9);
    if (place == "repeat")
        parts[3] = parts.at(1);
    const QString dest =
        place == "excluded" || (ignoreDiff && localVersion.isEmpty()) ? "Saved/a.ini" : "a.pak";
    const LdChunkDownModel model = makeModel(dest, parts);
    const QString name = model.relativePath(true);
    if (place == "installed")
        QVERIFY(writeFile(f.install() + "/" + name, QByteArray(10, 'i')));
    if (place == "staged")
        QVERIFY(writeFile(f.staging() + "/" + name, QByteArray(10, 's')));
    if (place == "link") {
        QVERIFY(QDir().mkpath(f.staging()));
        QVERIFY(QFile::link(f.root.path() + "/gone", f.staging() + "/" + name));
    }
    if (place == "additional")
        QVERIFY(writeFile(f.addition(0) + "/" + name, QByteArray(10, 'a')));
    if (place == "chunkdir")
        QVERIFY(QDir().mkpath(f.chunkDir(model)));
    QVERIFY(QDir().mkpath(f.install()));

    CheckArgs args;
    args.localVersion = localVersion;
    args.additionalCount = 1;
    args.ignoreDiff = ignoreDiff;
    args.excludes = QStringList{"Saved"};
    args.callback = [](const QString&, qint64, const QString&) { return false; };
    const QString installed = f.install() + "/" + name;
    CheckProcessResult quick;
    quick.m_nType = -1;
    const bool done = LdChunkCheckProcess::CheckNothingOnDisk(
        model, f.chunkDir(model), args.localVersion, f.install(), installed, QDir(f.staging()),
        {QDir(f.addition(0))}, args.ignoreDiff, args.excludes, &quick);
    QCOMPARE(done, settled);
    // A probe shared by a pass over many files tells the same.
    LdChunkPathProbe probe;
    CheckProcessResult probed;
    QCOMPARE(LdChunkCheckProcess::CheckNothingOnDisk(model, f.chunkDir(model), args.localVersion, f.install(),
                                                     installed, QDir(f.staging()), {QDir(f.addition(0))},
                                                     args.ignoreDiff, args.excludes, &probed, &probe),
             settled);
    if (!settled) {
        QCOMPARE(quick.m_nType, -1);
        return;
    }
    QCOMPARE(probed.m_nType, quick.m_nType);
    QCOMPARE(probed.m_needDownloadIndexes, quick.m_needDownloadIndexes);
    // Made nothing on the way.
    QVERIFY(!QFileInfo::exists(f.chunkDir(model)));
    QVERIFY(!QFileInfo::exists(f.staging()));

    const CheckRun full = runCheck(f, model, args);
    QCOMPARE(full.done, 1);
    QCOMPARE(full.progressSum(), qulonglong(model.size));
    QCOMPARE(quick.m_bValid, full.result.m_bValid);
    QCOMPARE(quick.m_strRelativePath, full.result.m_strRelativePath);
    QCOMPARE(quick.m_nType, full.result.m_nType);
    QCOMPARE(quick.m_needDownloadIndexes, full.result.m_needDownloadIndexes);
    QCOMPARE(quick.m_llNoNeedDownloadSize, full.result.m_llNoNeedDownloadSize);
    QCOMPARE(quick.m_strSourceDir, full.result.m_strSourceDir);
    QCOMPARE(quick.m_nType, 4);
    QCOMPARE(quick.m_needDownloadIndexes.size(), place == "repeat" ? 3 : 4);
}

void TestChunkCheckProcess::pathProbeLooksUpEachMissingFolderOnce()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString base = root.path();
    QVERIFY(writeFile(base + "/here/file.pak", "x"));
    QVERIFY(QFile::link(base + "/gone", base + "/here/dangling.pak"));
    QVERIFY(QFile::link(base + "/here", base + "/linked"));
    QVERIFY(QFile::link(base + "/nowhere", base + "/deadfolder"));

    LdChunkPathProbe probe;
    // A thousand files in ten folders under a missing tree: the tree costs a look-up per level,
    // each folder in it nothing more.
    for (int i = 0; i < 1000; ++i)
        QVERIFY(!probe.somethingAt(base + QString("/missing/Data/d%1/f%2.pak").arg(i % 10).arg(i)));
    const int afterMissing = probe.lookups();
    // The root and its parents up to "/" are looked up once, then "missing" itself.
    QVERIFY2(afterMissing <= base.count('/') + 2, qPrintable(QString::number(afterMissing)));

    QVERIFY(probe.somethingAt(base + "/here/file.pak"));
    QVERIFY(!probe.somethingAt(base + "/here/other.pak"));
    // A dangling link is something; a folder that is a link is looked into.
    QVERIFY(probe.somethingAt(base + "/here/dangling.pak"));
    QVERIFY(probe.somethingAt(base + "/linked/file.pak"));
    QVERIFY(!probe.somethingAt(base + "/deadfolder/file.pak"));
    // Under a file nothing can lie.
    QVERIFY(!probe.somethingAt(base + "/here/file.pak/inner.pak"));
    QVERIFY(probe.somethingAt(QString()));
    // Files in a folder that is there are each looked up; the folder once.
    const int before = probe.lookups();
    for (int i = 0; i < 5; ++i)
        QVERIFY(!probe.somethingAt(base + QString("/here/n%1.pak").arg(i)));
    QCOMPARE(probe.lookups() - before, 5);
}

void TestChunkCheckProcess::folderSetMakesEachFolderOnce()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    LdChunkFolderSet folders;
    const QString deep = root.path() + "/stage/Data/d000";
    QVERIFY(folders.ensure(deep));
    QVERIFY(QFileInfo(deep).isDir());
    const int first = folders.made();
    // Three levels made; the two deeper ones were tried once before their parents were there.
    QCOMPARE(first, 3 + 2);
    for (int i = 0; i < 100; ++i)
        QVERIFY(folders.ensure(deep));
    QVERIFY(folders.ensure(root.path() + "/stage/Data/d001"));
    QCOMPARE(folders.made(), first + 1);
    // One that exists already is found with one call.
    QVERIFY(QDir().mkpath(root.path() + "/old"));
    QVERIFY(folders.ensure(root.path() + "/old"));
    QCOMPARE(folders.made(), first + 2);
    // A file in the way is no folder.
    QVERIFY(writeFile(root.path() + "/taken", "x"));
    QVERIFY(!folders.ensure(root.path() + "/taken"));
    QVERIFY(!folders.ensure(root.path() + "/taken/below"));
    QVERIFY(!folders.known(root.path() + "/taken"));
    // Forgotten, it is made again when asked for.
    QVERIFY(QDir(deep).removeRecursively());
    folders.forget(deep);
    QVERIFY(folders.ensure(deep));
    QVERIFY(QFileInfo(deep).isDir());
}

void TestChunkCheckProcess::wrongChunkFileIsRebuiltFromInstalledFile()
{
    Folders f;
    // Installed (old) file: X | C ; new file: C | Y. C lies at another offset in the old file.
    const QByteArray x = pattern(kPiece, 51);
    const QByteArray c = pattern(kPiece, 52);
    const QByteArray y = pattern(kPiece, 53);
    const LdChunkDownModel oldModel = makeModel("a.pak", {x, c});
    const LdChunkDownModel model = makeModel("a.pak", {c, y});
    QVERIFY(writeFile(f.install() + "/a.pak", x + c));
    // Right name and size, wrong content.
    QVERIFY(writeFile(f.chunkFile(model, 0), pattern(kPiece, 99)));

    CheckArgs args;
    args.oldModel = oldModel;
    const CheckRun run = runCheck(f, model, args);

    QCOMPARE(run.result.m_nType, 4);
    QCOMPARE(run.result.m_needDownloadIndexes, QList<int>{1});
    QCOMPARE(run.result.m_llNoNeedDownloadSize, quint64(kPiece));
    QCOMPARE(readFile(f.chunkFile(model, 0)), c);
    QVERIFY(!QFileInfo::exists(f.chunkFile(model, 1)));
}

void TestChunkCheckProcess::reusesUnchangedChunksOfInstalledOlderFile()
{
    Folders f;
    const QList<QByteArray> old = pieces(4, 6); // A B C D
    const QByteArray e = pattern(kPiece, 700);
    const QList<QByteArray> next{old.at(2), old.at(0), e, old.at(1)}; // C A E B
    const LdChunkDownModel oldModel = makeModel("/Data/a.pak", old);
    const LdChunkDownModel model = makeModel("/Data/a.pak", next);
    QVERIFY(writeFile(f.install() + "/Data/a.pak", join(old)));

    CheckArgs args;
    args.oldModel = oldModel;
    args.additionalCount = 1;
    const CheckRun run = runCheck(f, model, args);

    QVERIFY(run.result.m_bValid);
    QCOMPARE(run.result.m_nType, 4);
    QCOMPARE(run.result.m_needDownloadIndexes, QList<int>{2});
    QCOMPARE(run.result.m_llNoNeedDownloadSize, quint64(3 * kPiece));
    QCOMPARE(readFile(f.chunkFile(model, 0)), old.at(2));
    QCOMPARE(readFile(f.chunkFile(model, 1)), old.at(0));
    QCOMPARE(readFile(f.chunkFile(model, 3)), old.at(1));
    QVERIFY(!QFileInfo::exists(f.chunkFile(model, 2)));
    // Only the chunk files, no temporary leftovers.
    QCOMPARE(filesUnder(f.chunkDir(model)).size(), 3);
    // The installed file is only read.
    QCOMPARE(readFile(f.install() + "/Data/a.pak"), join(old));
    QCOMPARE(run.progressSum(), qulonglong(model.size));
}

void TestChunkCheckProcess::reusedChunkThatCannotBeSavedIsDownloaded()
{
    if (!QFileInfo::exists("/dev/full"))
        QSKIP("no /dev/full here");
    Folders f;
    const QList<QByteArray> old = pieces(2, 6);
    const LdChunkDownModel oldModel = makeModel("/Data/a.pak", old);
    const LdChunkDownModel model = makeModel("/Data/a.pak", {old.at(0), pattern(kPiece, 701)});
    QVERIFY(writeFile(f.install() + "/Data/a.pak", join(old)));
    // Every write of the reused chunk's temporary file fails.
    QVERIFY(QDir().mkpath(f.chunkDir(model)));
    QVERIFY(QFile::link("/dev/full", f.chunkFile(model, 0) + ".part"));

    CheckArgs args;
    args.oldModel = oldModel;
    ChunkTestLog::Cursor log;
    const CheckRun run = runCheck(f, model, args);

    QVERIFY(run.result.m_bValid);
    QCOMPARE(run.result.m_needDownloadIndexes, (QList<int>{0, 1}));
    QVERIFY(!QFileInfo::exists(f.chunkFile(model, 0)));
    const QRegularExpression text("save reused chunk failed: file wSize != data\\.size\\(\\): -?\\d+ != " +
                                  QString::number(kPiece) + ", err: .*, path: .+");
    int found = 0;
    for (const QByteArray& line : log.linesSinceStart())
        found += text.match(QString::fromUtf8(line)).hasMatch() ? 1 : 0;
    QCOMPARE(found, 1);
}

void TestChunkCheckProcess::installedBytesAreVerifiedBeforeReuse()
{
    Folders f;
    const QList<QByteArray> old = pieces(3, 8);
    const LdChunkDownModel oldModel = makeModel("a.pak", old);
    // New file reuses chunks 1 and 2 of the old one.
    const LdChunkDownModel model = makeModel("a.pak", {old.at(1), old.at(2)});
    // The installed file was changed in chunk 1 since the old list was made, and ends inside chunk 2.
    QByteArray installed = join(old).left(2 * kPiece + 10);
    installed[kPiece + 7] = char(installed[kPiece + 7] ^ 0x11);
    QVERIFY(writeFile(f.install() + "/a.pak", installed));

    CheckArgs args;
    args.oldModel = oldModel;
    const CheckRun run = runCheck(f, model, args);

    QCOMPARE(run.result.m_nType, 4);
    QCOMPARE(run.result.m_needDownloadIndexes, (QList<int>{0, 1}));
    QCOMPARE(run.result.m_llNoNeedDownloadSize, quint64(0));
    QVERIFY(filesUnder(f.chunkRoot()).isEmpty());
}

void TestChunkCheckProcess::missingInstalledFileCreditsItsStepAtOnce()
{
    Folders f;
    const QList<QByteArray> parts = pieces(5, 9, 1000);
    const LdChunkDownModel model = makeModel("a.pak", parts);
    CheckArgs args;
    args.additionalCount = 2; // 5 steps
    const CheckRun run = runCheck(f, model, args);

    QVERIFY(!run.progress.isEmpty());
    QCOMPARE(run.progress.first(), qulonglong(model.size / 5));
    QCOMPARE(run.progressSum(), qulonglong(model.size));
    QCOMPARE(run.result.m_nType, 4);
    QCOMPARE(run.result.m_needDownloadIndexes.size(), 5);
}

void TestChunkCheckProcess::abortDuringInstalledFileMd5()
{
    Folders f;
    const QList<QByteArray> parts = pieces(4, 10, 64 * 1024);
    const LdChunkDownModel model = makeModel("big.pak", parts);
    QByteArray installed = join(parts);
    installed[installed.size() - 1] = char(installed[installed.size() - 1] ^ 1);
    QVERIFY(writeFile(f.install() + "/big.pak", installed));
    QVERIFY(writeFile(f.staging() + "/big.pak", join(parts)));

    CheckArgs args;
    int calls = 0;
    args.onProgress = [&](LdChunkCheckProcess& process, qulonglong) {
        if (++calls == 1)
            process.setAborted();
    };
    const CheckRun run = runCheck(f, model, args);

    QCOMPARE(run.aborted, 1);
    QCOMPARE(run.done, 0);
    QCOMPARE(run.result.m_nType, 0);
    QVERIFY(!run.result.m_bValid);
    QCOMPARE(run.result.m_strRelativePath, QString("big.pak"));
    QVERIFY(run.result.m_strSourceDir.isEmpty());
    QCOMPARE(run.result.m_llNoNeedDownloadSize, quint64(0));
    QVERIFY(run.result.m_needDownloadIndexes.isEmpty());
    // One read's credit, then the remainder: progress still adds up to the size.
    QCOMPARE(run.progress.size(), 2);
    QCOMPARE(run.progressSum(), qulonglong(model.size));
    QVERIFY(!QFileInfo::exists(f.chunkDir(model)));
}

void TestChunkCheckProcess::abortBeforeStart()
{
    Folders f;
    const QList<QByteArray> parts = pieces(2, 11);
    const LdChunkDownModel model = makeModel("a.pak", parts);
    QVERIFY(writeFile(f.install() + "/a.pak", join(parts)));
    LdChunkCheckProcess process(model, f.chunkDir(model), "1.0", LdChunkDownModel(), f.install(),
                                f.install() + "/a.pak", QDir(f.staging()), {}, false, {}, {});
    QSignalSpy progress(&process, &LdChunkCheckProcess::SignalCheckChunkSizeDone);
    QSignalSpy aborted(&process, &LdChunkCheckProcess::SignalCheckAborted);
    QSignalSpy done(&process, &LdChunkCheckProcess::SignalCheckDone);
    process.setAborted();
    const CheckProcessResult result = process.CheckNeedDownload();
    QCOMPARE(result.m_nType, 0);
    QVERIFY(!result.m_bValid);
    QCOMPARE(aborted.count(), 1);
    QCOMPARE(done.count(), 0);
    QCOMPARE(progress.count(), 1);
    QCOMPARE(progress.at(0).at(0).toULongLong(), qulonglong(model.size));
}

void TestChunkCheckProcess::hostileModelIsRefused_data()
{
    QTest::addColumn<QString>("dest");
    QTest::addColumn<QString>("chunkMd5");
    QTest::newRow("parent folder in the path") << "../escape.pak" << QString();
    QTest::newRow("parent folder inside the path") << "Data/../../escape.pak" << QString();
    QTest::newRow("absolute path") << "//escape.pak" << QString();
    QTest::newRow("backslash") << "Data\\..\\..\\escape.pak" << QString();
    QTest::newRow("chunk name leaves the chunk folder") << "a.pak"
                                                        << "../../../escape.pak";
    QTest::newRow("chunk name not hex") << "a.pak"
                                        << "zz23456789abcdef0123456789abcdef";
}

void TestChunkCheckProcess::hostileModelIsRefused()
{
    QFETCH(QString, dest);
    QFETCH(QString, chunkMd5);

    Folders f;
    const QByteArray bytes = pattern(kPiece, 12);
    QJsonArray chunks{
        QJsonObject{{"offset", 0}, {"size", kPiece}, {"md5", chunkMd5.isEmpty() ? md5Of(bytes) : chunkMd5}}};
    const LdChunkDownModel model(dest, md5Of(bytes), kPiece, chunks);
    QVERIFY(model.valid);
    // A right copy where an escaping path would lead from the staging or chunk folder.
    QVERIFY(writeFile(f.root.path() + "/escape.pak", bytes));
    QVERIFY(QDir().mkpath(f.staging()));
    QVERIFY(QDir().mkpath(f.install()));
    const QStringList before = filesUnder(f.root.path());

    LdChunkCheckProcess process(model, f.chunkRoot() + "/a.pak", "1.0", LdChunkDownModel(), f.install(),
                                f.install() + "/" + dest, QDir(f.staging()), {QDir(f.addition(0))}, false, {},
                                {});
    QSignalSpy progress(&process, &LdChunkCheckProcess::SignalCheckChunkSizeDone);
    QSignalSpy done(&process, &LdChunkCheckProcess::SignalCheckDone);
    const CheckProcessResult result = process.CheckNeedDownload();

    QVERIFY(!result.m_bValid);
    QCOMPARE(result.m_nType, 0);
    QCOMPARE(done.count(), 1);
    qulonglong sum = 0;
    for (const QList<QVariant>& p : progress)
        sum += p.at(0).toULongLong();
    QCOMPARE(sum, qulonglong(kPiece));
    QCOMPARE(filesUnder(f.root.path()), before);
    QVERIFY(!QFileInfo::exists(f.chunkRoot()));
}

void TestChunkCheckProcess::installedFileOutsideInstallFolderIsIgnored()
{
    Folders f;
    const QList<QByteArray> parts = pieces(2, 13);
    const LdChunkDownModel model = makeModel("a.pak", parts);
    // A right copy, but not inside the install folder.
    QVERIFY(writeFile(f.root.path() + "/elsewhere/a.pak", join(parts)));
    CheckArgs args;
    args.installedFileOverride = f.root.path() + "/elsewhere/a.pak";
    const CheckRun run = runCheck(f, model, args);
    QCOMPARE(run.result.m_nType, 4);
    QCOMPARE(run.result.m_needDownloadIndexes, (QList<int>{0, 1}));

    // The same copy inside the install folder, named with a detour, is the installed file.
    QVERIFY(writeFile(f.install() + "/a.pak", join(parts)));
    args.installedFileOverride = f.install() + "/sub/../a.pak";
    QCOMPARE(runCheck(f, model, args).result.m_nType, 1);
}

void TestChunkCheckProcess::cachedResultTrust_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("valid");
    // What happens to the file after the result was taken: "right" (nothing), "missing",
    // "shorter", "folder", "corrupted" (same size, other bytes), "rewritten" (the same bytes
    // written again), "replaced" (a new file of the same bytes in its place).
    QTest::addColumn<QString>("fileState");
    QTest::addColumn<bool>("identity"); // the result holds the file's identity
    QTest::addColumn<qint64>("recordedDelta");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("type 1, file as recorded") << 1 << true << "right" << true << qint64(0) << true;
    QTest::newRow("type 2, file as recorded") << 2 << true << "right" << true << qint64(0) << true;
    QTest::newRow("type 3, file as recorded") << 3 << true << "right" << true << qint64(0) << true;
    QTest::newRow("no identity") << 2 << true << "right" << false << qint64(0) << false;
    QTest::newRow("file gone") << 2 << true << "missing" << true << qint64(0) << false;
    QTest::newRow("file size changed") << 1 << true << "shorter" << true << qint64(0) << false;
    QTest::newRow("a folder in its place") << 3 << true << "folder" << true << qint64(0) << false;
    QTest::newRow("same size, other bytes") << 1 << true << "corrupted" << true << qint64(0) << false;
    QTest::newRow("written again") << 2 << true << "rewritten" << true << qint64(0) << false;
    QTest::newRow("replaced") << 3 << true << "replaced" << true << qint64(0) << false;
    QTest::newRow("recorded size differs from the list")
        << 2 << true << "right" << true << qint64(-1) << false;
    QTest::newRow("type 4 is never trusted") << 4 << true << "right" << true << qint64(0) << false;
    QTest::newRow("type 5 is never trusted") << 5 << true << "right" << true << qint64(0) << false;
    QTest::newRow("invalid entry") << 2 << false << "right" << true << qint64(0) << false;
}

void TestChunkCheckProcess::cachedResultTrust()
{
    QFETCH(int, type);
    QFETCH(bool, valid);
    QFETCH(QString, fileState);
    QFETCH(bool, identity);
    QFETCH(qint64, recordedDelta);
    QFETCH(bool, trusted);

    Folders f;
    const QList<QByteArray> parts = pieces(2, 14);
    const LdChunkDownModel model = makeModel("/Data/a.pak", parts);
    const QString path = f.staging() + "/Data/a.pak";
    QVERIFY(writeFile(path, join(parts)));
    const LdFileIdentity taken = LdFileIdentity::of(path);
    QVERIFY(taken.isValid());
    if (fileState != "right")
        QVERIFY(ldWaitForFileClockPast(path));
    if (fileState == "missing" || fileState == "folder" || fileState == "replaced")
        QVERIFY(QFile::remove(path));
    if (fileState == "shorter")
        QVERIFY(writeFile(path, join(parts).left(10)));
    else if (fileState == "folder")
        QVERIFY(QDir().mkpath(path));
    else if (fileState == "corrupted")
        QVERIFY(writeFile(path, QByteArray(join(parts)).replace(0, 1, join(parts).at(0) == 'x' ? "y" : "x")));
    else if (fileState == "rewritten" || fileState == "replaced")
        QVERIFY(writeFile(path, join(parts)));

    CheckProcessResult cached;
    if (identity)
        cached.m_identity = taken;
    cached.m_strRelativePath = model.destPath;
    cached.m_nType = type;
    cached.m_bValid = valid;
    cached.m_llNoNeedDownloadSize = quint64(qint64(model.size) + recordedDelta);
    cached.m_strSourceDir = f.staging();
    QCOMPARE(LdChunkCheckProcess::IsCachedResultTrusted(cached, model), trusted);
}

void TestChunkCheckProcess::finishedRecordTrust_data()
{
    QTest::addColumn<QString>("dest");
    QTest::addColumn<QString>("fileState"); // "right", "missing", "shorter"
    QTest::addColumn<QByteArray>("entry");  // JSON of the "finished" entry; %SIZE% and %MD5% are replaced
    QTest::addColumn<bool>("trusted");
    const QByteArray good = R"({"size": %SIZE%, "ts": 1700000000000, "md5": "%MD5%", "fileId": "%FILEID%"})";
    QTest::newRow("as recorded") << "/Data/a.pak"
                                 << "right" << good << true;
    QTest::newRow("file gone") << "/Data/a.pak"
                               << "missing" << good << false;
    QTest::newRow("file size changed") << "/Data/a.pak"
                                       << "shorter" << good << false;
    QTest::newRow("no entry") << "/Data/a.pak"
                              << "right" << QByteArray() << false;
    QTest::newRow("empty entry") << "/Data/a.pak"
                                 << "right" << QByteArray("{}") << false;
    QTest::newRow("recorded size differs")
        << "/Data/a.pak"
        << "right" << QByteArray(R"({"size": 1, "ts": 1, "md5": "%MD5%"})") << false;
    QTest::newRow("size as text") << "/Data/a.pak"
                                  << "right" << QByteArray(R"({"size": "%SIZE%", "ts": 1, "md5": "%MD5%"})")
                                  << false;
    QTest::newRow("ts missing") << "/Data/a.pak"
                                << "right" << QByteArray(R"({"size": %SIZE%, "md5": "%MD5%"})") << false;
    // Letter case does not matter to an MD5.
    QTest::newRow("md5 in other case")
        << "/Data/a.pak"
        << "right" << QByteArray(R"({"size": %SIZE%, "ts": 1, "md5": "%MD5UP%", "fileId": "%FILEID%"})")
        << true;
    // A record of an older launcher has no identity: the file is checked again, the state file
    // stays readable.
    QTest::newRow("no fileId") << "/Data/a.pak"
                               << "right" << QByteArray(R"({"size": %SIZE%, "ts": 1, "md5": "%MD5%"})")
                               << false;
    QTest::newRow("fileId of another file")
        << "/Data/a.pak"
        << "right" << QByteArray(R"({"size": %SIZE%, "ts": 1, "md5": "%MD5%", "fileId": "%SIZE%:1:1:1:1"})")
        << false;
    QTest::newRow("fileId not of the form")
        << "/Data/a.pak"
        << "right" << QByteArray(R"({"size": %SIZE%, "ts": 1, "md5": "%MD5%", "fileId": 7})") << false;
    QTest::newRow("same size, other bytes since the record") << "/Data/a.pak"
                                                             << "corrupted" << good << false;
    QTest::newRow("path leaves the folder") << "../Data/a.pak"
                                            << "right" << good << false;
}

void TestChunkCheckProcess::finishedRecordTrust()
{
    QFETCH(QString, dest);
    QFETCH(QString, fileState);
    QFETCH(QByteArray, entry);
    QFETCH(bool, trusted);

    Folders f;
    const QList<QByteArray> parts = pieces(2, 15);
    const LdChunkDownModel model = makeModel(dest, parts);
    // The folder the record describes lies one level down, so that "../" would still land on a file.
    const QString folder = f.staging() + "/inner";
    const QString path = folder + "/Data/a.pak";
    if (fileState != "missing") {
        const QByteArray bytes = fileState == "shorter" ? join(parts).left(3) : join(parts);
        QVERIFY(writeFile(path, bytes));
        QVERIFY(writeFile(f.staging() + "/Data/a.pak", bytes));
    }
    // The identity the merge recorded, of the file as it was then.
    const QByteArray recordedId = LdFileIdentity::of(path).toText().toLatin1();
    if (fileState == "corrupted") {
        QVERIFY(ldWaitForFileClockPast(path));
        QByteArray bytes = join(parts);
        bytes[1] = char(bytes.at(1) ^ 0x20);
        QVERIFY(writeFile(path, bytes));
    }
    QJsonObject finished;
    if (!entry.isEmpty()) {
        entry.replace("%FILEID%", recordedId);
        entry.replace("%SIZE%", QByteArray::number(model.size));
        entry.replace("%MD5UP%", model.md5.toUpper().toLatin1());
        entry.replace("%MD5%", model.md5.toLatin1());
        finished.insert(dest, QJsonDocument::fromJson(entry).object());
    }
    const QJsonObject state{{"version", "1.0"}, {"finished", finished}};
    QCOMPARE(LdChunkCheckProcess::IsFinishedRecordTrusted(model, folder, state), trusted);
}

QTEST_GUILESS_MAIN(TestChunkCheckProcess)
#include "tst_chunkcheckprocess.moc"
