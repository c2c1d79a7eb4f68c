/*
 * Runs the game file check on its real thread against small files in a temporary folder and
 * compares what it leaves behind: bytes to download, files queued, moves planned, cache files,
 * version stamps, events and signals. A case loads the config into the store first, then the file
 * list, places files on disk, and then starts the check, which takes its list from the store when
 * it is built. Fixture owns the managers that the thread works on through plain pointers, so it
 * must outlive the check. Reading the download queue or the move list empties it. Other cases
 * drive the result cache and the JSON helpers directly, without a thread.
 */
#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFileIdentity.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileCheckCachedManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameFileMode.h"
#include "Game/LdGameListDiffManager.h"
#include "GameTestUtil.h"
#include "LdTestEventSink.h"
#include "LdTestFileClock.h"
#include "LdTestRelease.h"
#include "LdTestRunState.h"
#include "Thread/LdGameFileCheckThread.h"
#include "Thread/LdGameFileSampleHashCheckThread.h"
#include "UiState/LdUIManager.h"
#include "Utils/LdFileHash.h"
#include "Utils/LdMd5.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using GameTestUtil::json;

namespace {

// The index names kVersion for the current release and kPreVersion for the pre-download, so a
// stamp shows which of the two a check worked for.
constexpr const char* kVersion = "1.0.0.1";
constexpr const char* kPreVersion = "1.0.0.2";

// Creates the parent folders and replaces any earlier content. The result is true only when every
// byte was accepted, so an empty array succeeds with an empty file.
bool writeAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// A file that cannot be opened reads as empty. The JSON parsed from it is then empty too, which
// lets callers count 0 entries in a cache file that was not written yet.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives the same bytes for the same size and seed, so expected hashes can be computed again at any
// time. The i / 251 term shifts the 23-letter cycle: byte 251 with seed 'a' is 'k', where the
// plain cycle would give 'j'. Different seeds give different content even for equal sizes.
QByteArray content(qint64 size, char seed = 'a')
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(seed + (i * 7 + i / 251) % 23);
    return bytes;
}

QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(LdMd5::hashHex(bytes));
}

// One release description as the store expects it. The excluded path "/Saved/" matters to the
// decision table, which lists a file under it.
QJsonObject section(const QString& version, bool sampleSwitch)
{
    return QJsonObject{
        {"resourcesBasePath", version + "/files"},
        {"version", version},
        {"changelogVisible", 1},
        {"changelog", QJsonObject{{"en", "notes"}}},
        {"resources", version + "/resource.json"},
        {"cdnList", QJsonArray{QJsonObject{{"url", "http://127.0.0.1:1/"}, {"P", 1}, {"K1", 1}, {"K2", 1}}}},
        {"sampleHashSwitch", sampleSwitch ? 1 : 0},
        {"resourcesExcludePath", QJsonArray{"/Saved/"}},
        {"resourcesExcludePathNeedUpdate", QJsonArray()}};
}

// The pre-download section is present only together with its switch. Both sections get the same
// sampling switch, while the hash cache switch sits at the root and covers the whole index.
QString index(bool sampleSwitch, bool hashCacheSwitch, bool preDownload)
{
    QJsonObject root{{"default", section(kVersion, sampleSwitch)},
                     {"hashCacheCheckAccSwitch", hashCacheSwitch ? 1 : 0},
                     {"predownloadSwitch", preDownload ? 1 : 0}};
    if (preDownload)
        root.insert("predownload", section(kPreVersion, sampleSwitch));
    return json(root);
}

// The MD5 and size come from the given bytes, not from the disk. A case makes a file wrong by
// writing other bytes than it passes here. JSON numbers are doubles, which hold these sizes
// exactly.
QJsonObject entry(const QString& dest, const QByteArray& bytes, const QString& sampleHash = QString())
{
    return QJsonObject{
        {"dest", dest}, {"md5", md5Of(bytes)}, {"size", double(bytes.size())}, {"sampleHash", sampleHash}};
}

// The default of 10 samples of at most 4096 bytes must agree with the numbers sampleHashTail()
// passes to GetFileSampleMd5(), or its matching rows would fail.
QString fileList(const QJsonArray& resources, int sampleNum = 10, int blockMax = 4096)
{
    return json(QJsonObject{
        {"resource", resources},
        {"sampleHashInfo", QJsonObject{{"sampleNum", sampleNum}, {"sampleBlockMaxSize", blockMax}}}});
}

// Every manager a check works with, private to one test, over a temporary install folder.
struct Fixture
{
    // Members are destroyed in reverse order, so the managers go before the folder they write to.
    // The same order keeps chunk alive longer than the store, and the store longer than the cache,
    // which hold pointers to them.
    QTemporaryDir dir;
    QString install;
    std::unique_ptr<LdFilePreference> preference;
    LdChunkDownloadManager chunk;
    std::unique_ptr<LdGameFileDataManager> store;
    std::unique_ptr<LdGameFileCheckCachedManager> cache;
    std::unique_ptr<LdGameFileManager> files;
    std::unique_ptr<LdGameDownManager> down;
    std::unique_ptr<LdGameListDiffManager> diff;
    // 1 TiB, so the disk space test passes unless a case lowers it. The probe reads this field at
    // each call, so a change after construction still counts.
    qint64 freeBytes = qint64(1) << 40;

    // Guards the list below: the check thread appends to it while the test thread reads it.
    QMutex progressMutex;
    QList<float> progress;

    // An empty version means that nothing is installed. Otherwise the version is put into the
    // preferences before the managers that use them are built.
    explicit Fixture(const QString& installedVersion = QString())
    {
        install = dir.path() + "/game";
        QDir().mkpath(install);
        QDir().mkpath(dir.path() + "/prefs");
        QDir().mkpath(dir.path() + "/diff");
        preference = std::make_unique<LdFilePreference>(dir.path() + "/prefs");
        if (!installedVersion.isEmpty())
            preference->update("currentVersion", installedVersion);
        store = std::make_unique<LdGameFileDataManager>(&chunk);
        store->setFreeSpaceProbe([this](const QString&) { return freeBytes; });
        cache = std::make_unique<LdGameFileCheckCachedManager>(dir.path() + "/ld_check_list", store.get());
        LdGameFileManager::Services s;
        s.preference = preference.get();
        s.chunk = &chunk;
        s.store = store.get();
        s.checkCache = cache.get();
        files = std::make_unique<LdGameFileManager>(s);
        files->setInstallDirectory(install);
        down = std::make_unique<LdGameDownManager>(&chunk);
        diff = std::make_unique<LdGameListDiffManager>(dir.path() + "/diff");
        // A direct connection runs the lambda on the thread that emits, so values are recorded in
        // the order they were sent and need no event loop. That is also why the append takes the
        // lock.
        QObject::connect(
            down.get(), &LdGameDownManager::updateCheckFilesProgressSignal, down.get(),
            [this](float value) {
                QMutexLocker locker(&progressMutex);
                progress.append(value);
            },
            Qt::DirectConnection);
    }

    // Hands out plain pointers and passes on no ownership. A new set is made for each check, so a
    // manager replaced in between, as the cache is in one case, is picked up.
    LdGameFileCheckThread::Services services()
    {
        LdGameFileCheckThread::Services s;
        s.store = store.get();
        s.files = files.get();
        s.cache = cache.get();
        s.down = down.get();
        s.diff = diff.get();
        return s;
    }

    QString staging() const { return install + "/launcherDownload"; }
    QString preFolder() const { return install + "/launcherPreDownload"; }

    // Marks a folder as holding files of one version. The check compares this with the version it
    // works for before it trusts a partial file there.
    void stamp(const QString& folder, const QString& version)
    {
        writeAll(folder + "/download_info.json",
                 QJsonDocument(QJsonObject{{"version", version}, {"ts", 1}}).toJson(QJsonDocument::Compact));
    }

    // Origin 4 is the pre-download check and takes the pre-download list; any other origin takes
    // the normal one. The list is read from the store here, so the file list has to be set before
    // this call. The check is returned unstarted, which gives the caller time to attach spies.
    std::unique_ptr<LdGameFileCheckThread> makeCheck(int origin, bool force = false)
    {
        const QList<QVariantMap> list =
            origin == 4 ? store->getPreDownloadGameFilesJsonList() : store->getGameFilesJsonList();
        return std::make_unique<LdGameFileCheckThread>(list, force, origin,
                                                       store->getPreDownloadSwitch() != 0, services());
    }

    // Runs one check to its end.
    bool runCheck(int origin, bool force = false)
    {
        auto check = makeCheck(origin, force);
        QSignalSpy finished(check.get(), &QThread::finished);
        check->start();
        // wait() reports only signals that arrive while it is waiting. The count accepts a check
        // that had already finished before the wait began.
        return finished.wait(60000) || finished.count() == 1;
    }

    // Returns a copy made under the lock, so the caller can walk through it while further values
    // arrive.
    QList<float> progressValues()
    {
        QMutexLocker locker(&progressMutex);
        return progress;
    }

    // Takes everything out of the download queue; getMode() hands over each object, so it is
    // deleted here. A second call gives an empty list. Sorting makes the comparison independent of
    // the order in which files were queued.
    QStringList queued()
    {
        QStringList dests;
        while (LdGameFileMode* mode = store->getMode()) {
            dests << mode->dest;
            delete mode;
        }
        dests.sort();
        return dests;
    }

    // Empties the list of planned moves and returns each as "source|dest". Cleaning the source
    // path removes differences such as a trailing slash, so it can be compared with a cleaned
    // folder path.
    QStringList moves()
    {
        QStringList out;
        QString source;
        QString dest;
        while (store->takeFileToMoveModel(source, dest))
            out << QDir::cleanPath(source) + "|" + dest;
        out.sort();
        return out;
    }
};

// Accepts a step back of up to 0.0001, which float rounding can cause. Lists with no value or one
// value pass, so the caller tests for an empty list itself.
bool nonDecreasing(const QList<float>& values)
{
    for (int i = 1; i < values.size(); ++i) {
        if (values[i] + 1e-4f < values[i - 1])
            return false;
    }
    return true;
}

} // namespace

class TestGameFileCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void decisionTable_data();
    void decisionTable();
    void sampleHashTail_data();
    void sampleHashTail();
    void cacheVouchesOnlyForSameRecord_data();
    void cacheVouchesOnlyForSameRecord();
    void pathOutsideInstallNeverRead();

    void cacheFirstRunWithoutFiles();
    void cacheSavesAppend();
    void cacheSaveThrottle();
    void cacheVersionDrop_data();
    void cacheVersionDrop();
    void repairDropsBothCaches();
    void hashCacheSwitchOffWritesNothing();

    void secondCheckOnlyLogs();
    void preDownloadCancel();
    void undeletableWrongVersionFile();
    void diskNotEnough();
    void finishedResultsAndStamp();
    void jsonFileHelpers();

    void generatedReleaseCorruptedByte_data();
    void generatedReleaseCorruptedByte();
    void flipBetweenSamples_data();
    void flipBetweenSamples();
    void generatedReleaseNextVersion();

private:
    // One sink serves all cases. A case that waits for an event has to start from a cleared sink,
    // or an earlier event with the same number would satisfy it.
    std::unique_ptr<LdTestEventSink> m_pSink;
};

void TestGameFileCheck::initTestCase()
{
    m_pSink = std::make_unique<LdTestEventSink>();
}

void TestGameFileCheck::init()
{
    // Events that earlier cases posted are still on their way; none of them may count here.
    m_pSink->clear();
    // The game status follows from the download home page's run, which is idle here: a check
    // leaves it so.
    LdTestRunState::publish(LdDownRunState::Idle);
}

// Each row gives a starting state on disk and the full outcome. "need" is what remains to be
// downloaded, "local" what counts as present, and "moveFrom" the folder from which the file is to
// be moved into the install, empty if no move is planned.
void TestGameFileCheck::decisionTable_data()
{
    QTest::addColumn<QString>("placement");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<bool>("preDownload");
    QTest::addColumn<QString>("stagingStamp");
    QTest::addColumn<qint64>("need");
    QTest::addColumn<qint64>("local");
    QTest::addColumn<bool>("queued");
    QTest::addColumn<QString>("moveFrom");
    QTest::addColumn<qint64>("stagedAfter"); // -1: no staged copy afterwards

    const QString f = "/Data/f.bin";
    // Lies under the path that section() excludes, so the check may skip it.
    const QString ex = "/Saved/x.bin";
    QTest::newRow("intact in install")
        << "install" << f << 5000 << "" << false << "" << 0LL << 5000LL << false << "" << -1LL;
    // The file counts as present and a move is planned, but the check itself does not carry the
    // move out: the staged copy keeps its 5000 bytes.
    QTest::newRow("intact in staging")
        << "staging" << f << 5000 << "" << false << "" << 0LL << 5000LL << false << "staging" << 5000LL;
    QTest::newRow("intact in pre-download folder")
        << "pre" << f << 5000 << "" << true << "" << 0LL << 5000LL << false << "pre" << -1LL;
    // With an intact installed copy no move is planned, and the staged duplicate is left where it
    // is.
    QTest::newRow("install wins over staging")
        << "install+staging" << f << 5000 << "" << false << "" << 0LL << 5000LL << false << "" << 5000LL;
    // The 2000 bytes on disk reduce the need to 5000 - 3000 remaining, that is 3000, but do not
    // count as local, since the file is not complete. A staging folder without a stamp is treated
    // like one with the right version.
    QTest::newRow("partial, no stamp")
        << "partial" << f << 5000 << "" << false << "" << 3000LL << 0LL << true << "staging" << 2000LL;
    QTest::newRow("partial, same stamp")
        << "partial" << f << 5000 << "" << false << kVersion << 3000LL << 0LL << true << "staging" << 2000LL;
    // Bytes of another version cannot be continued, so the partial file is deleted and all 5000
    // bytes are needed.
    QTest::newRow("partial, other stamp")
        << "partial" << f << 5000 << "" << false << "0.9" << 5000LL << 0LL << true << "staging" << -1LL;
    // 5004 bytes cannot be the start of a 5000-byte file, so even a matching stamp does not save
    // it.
    QTest::newRow("larger in staging")
        << "larger" << f << 5000 << "" << false << kVersion << 5000LL << 0LL << true << "staging" << -1LL;
    QTest::newRow("same size, wrong bytes")
        << "corrupt" << f << 5000 << "" << false << kVersion << 5000LL << 0LL << true << "staging" << -1LL;
    // A move is planned for a missing file too: it is downloaded into staging first and goes to
    // the install from there.
    QTest::newRow("absent") << "none" << f << 5000 << "" << false << "" << 5000LL << 0LL << true << "staging"
                            << -1LL;
    // An excluded file that is missing counts as present once a version is installed. The next row
    // shows that a first install still downloads it.
    QTest::newRow("excluded, installed version")
        << "none" << ex << 5000 << "1.0.0.0" << false << "" << 0LL << 5000LL << false << "" << -1LL;
    QTest::newRow("excluded, nothing installed")
        << "none" << ex << 5000 << "" << false << "" << 5000LL << 0LL << true << "staging" << -1LL;
    // An empty file adds nothing to either sum and is neither queued nor moved.
    QTest::newRow("zero size") << "install" << f << 0 << "" << false << "" << 0LL << 0LL << false << ""
                               << -1LL;
}

void TestGameFileCheck::decisionTable()
{
    QFETCH(QString, placement);
    QFETCH(QString, dest);
    QFETCH(int, size);
    QFETCH(QString, installed);
    QFETCH(bool, preDownload);
    QFETCH(QString, stagingStamp);
    QFETCH(qint64, need);
    QFETCH(qint64, local);
    QFETCH(bool, queued);
    QFETCH(QString, moveFrom);
    QFETCH(qint64, stagedAfter);

    Fixture fx(installed);
    const QByteArray bytes = content(size);
    QCOMPARE(fx.store->setConfigJsonData(index(false, true, preDownload)), 0);
    // The pre-download config is loaded by a call of its own, in addition to the index that
    // carries the switch.
    if (preDownload)
        QCOMPARE(fx.store->setPreDownloadConfigJsonData(index(false, true, true)), 0);
    // The last argument chooses the list: false for the current release, true for the
    // pre-download.
    QCOMPARE(fx.store->setFilesJsonData(fileList({entry(dest, bytes)}), false), 0);

    // contains() rather than equality, so that "install+staging" places both copies.
    if (placement.contains("install"))
        QVERIFY(writeAll(fx.install + dest, bytes));
    if (placement.contains("staging"))
        QVERIFY(writeAll(fx.staging() + dest, bytes));
    if (placement == "pre")
        QVERIFY(writeAll(fx.preFolder() + dest, bytes));
    if (placement == "partial")
        QVERIFY(writeAll(fx.staging() + dest, bytes.left(2000)));
    if (placement == "larger")
        QVERIFY(writeAll(fx.staging() + dest, bytes + "more"));
    if (placement == "corrupt") {
        QByteArray wrong = bytes;
        // One flipped bit keeps the size at 5000, so only the hash can tell the file from an
        // intact one.
        wrong[100] = char(wrong[100] ^ 1);
        QVERIFY(writeAll(fx.staging() + dest, wrong));
    }
    if (!stagingStamp.isEmpty())
        fx.stamp(fx.staging(), stagingStamp);

    // Attached before the check starts, so that its one result cannot be missed.
    QSignalSpy result(fx.files.get(), &LdGameFileManager::checkGameFilesResult);
    QVERIFY(fx.runCheck(0));

    QCOMPARE(fx.store->getCachedCheckSize(), need);
    QCOMPARE(fx.store->getLocalFileSize(), local);
    QCOMPARE(fx.queued(), queued ? QStringList{dest} : QStringList());
    const QString from = moveFrom == "staging" ? fx.staging()
                         : moveFrom == "pre"   ? fx.preFolder()
                                               : QString();
    QCOMPARE(fx.moves(), from.isEmpty() ? QStringList() : QStringList{QDir::cleanPath(from) + "|" + dest});
    const QFileInfo staged(fx.staging() + dest);
    // -1 stands for a missing file, which keeps it apart from an empty one.
    QCOMPARE(staged.exists() ? staged.size() : -1LL, stagedAfter);
    if (placement.contains("install"))
        QCOMPARE(readAll(fx.install + dest), bytes);

    QCOMPARE(result.count(), 1);
    // The signal's argument says whether there is anything to download, so it has to agree with
    // the byte count.
    QCOMPARE(result.first().first().toBool(), need > 0);
    QCOMPARE(fx.files->getTotalSize(), qint64(size));
    QCOMPARE(fx.files->getLocalSize(), local);
    // The staging folder now names the version it was checked for.
    const QJsonObject stamp = QJsonDocument::fromJson(readAll(fx.staging() + "/download_info.json")).object();
    QCOMPARE(stamp.value("version").toString(), QString(kVersion));
    QVERIFY(stamp.value("ts").toDouble() > 0);

    // The values are polled instead of read once, and the list must end at exactly 100. The
    // comparison after it then covers the whole run.
    QTRY_VERIFY(!fx.progressValues().isEmpty() && fx.progressValues().last() == 100.0f);
    const QList<float> values = fx.progressValues();
    QVERIFY2(nonDecreasing(values), qPrintable(QString::number(values.size())));
    QCOMPARE(values.last(), 100.0f);
}

// A sample hash is used only if it looks like an MD5 and the sample count is not 0; otherwise the
// full MD5 decides. Rows with a corrupt file prove that the full hash was really taken, because a
// skipped comparison would accept them.
void TestGameFileCheck::sampleHashTail_data()
{
    QTest::addColumn<QString>("sampleHash");
    QTest::addColumn<int>("sampleNum");
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("corrupt");
    QTest::addColumn<bool>("accepted");

    // The real sampled hash of the file is filled in by the test for "real" and "REAL".
    QTest::newRow("sampled, matching") << "real" << 10 << false << false << true;
    // Letter case does not matter to an MD5.
    QTest::newRow("sampled, other case") << "REAL" << 10 << false << false << true;
    QTest::newRow("sampled, tail only") << "tail" << 10 << false << false << true;
    QTest::newRow("empty sample hash takes full md5, intact") << "" << 10 << false << false << true;
    QTest::newRow("empty sample hash takes full md5, corrupt") << "" << 10 << false << true << false;
    QTest::newRow("short sample hash takes full md5, corrupt") << "abc" << 10 << false << true << false;
    QTest::newRow("sample count 0 takes full md5, corrupt") << "real" << 0 << false << true << false;
    QTest::newRow("sample count 0 takes full md5, intact") << "real" << 0 << false << false << true;
    // Forcing overrides a usable sample hash and a valid sample count.
    QTest::newRow("forced full md5 sees an unsampled byte") << "real" << 10 << true << true << false;
}

void TestGameFileCheck::sampleHashTail()
{
    QFETCH(QString, sampleHash);
    QFETCH(int, sampleNum);
    QFETCH(bool, force);
    QFETCH(bool, corrupt);
    QFETCH(bool, accepted);

    Fixture fx;
    const QString dest = "/Data/big.bin";
    const QByteArray bytes = content(200000);
    // Computes the expected hash from an intact copy outside the install folder, so the probe file
    // cannot take part in the check.
    const QString real = QString::fromLatin1([&] {
        writeAll(fx.dir.path() + "/probe.bin", bytes);
        return GetFileSampleMd5(fx.dir.path() + "/probe.bin", 4096, 10);
    }());
    QCOMPARE(real.size(), 32);
    if (sampleHash == "real") {
        sampleHash = real;
    } else if (sampleHash == "REAL") {
        // Without a letter, the upper-case form equals the original and the row would prove
        // nothing.
        if (real.toUpper() == real)
            QSKIP("this sampled hash has no letters");
        sampleHash = real.toUpper();
    } else if (sampleHash == "tail") {
        sampleHash = real.right(8); // not an MD5: the full MD5 decides
    }
    QByteArray onDisk = bytes;
    if (corrupt)
        onDisk[150001] = char(onDisk[150001] ^ 0x55); // between sampled blocks
    QVERIFY(writeAll(fx.install + dest, onDisk));

    QCOMPARE(fx.store->setConfigJsonData(index(true, false, false)), 0);
    QCOMPARE(fx.store->setFilesJsonData(fileList({entry(dest, bytes, sampleHash)}, sampleNum), false), 0);
    QVERIFY(fx.runCheck(0, force));
    // A rejected installed file gets no credit for its correct bytes: all 200000 are needed again.
    QCOMPARE(fx.store->getCachedCheckSize(), accepted ? 0 : qint64(bytes.size()));
    QCOMPARE(fx.queued(), accepted ? QStringList() : QStringList{dest});
}

// A cached verdict replaces hashing only when MD5, size, folder and file identity all match. Each
// row after the first breaks exactly one of them and expects the file to be read.
void TestGameFileCheck::cacheVouchesOnlyForSameRecord_data()
{
    QTest::addColumn<bool>("sameMd5");
    QTest::addColumn<bool>("sameSize");
    QTest::addColumn<bool>("sameFolder");
    // The identity the entry holds: of the file as it lies there now, of the file before its last
    // write, or none (a file of an older launcher).
    QTest::addColumn<QString>("fileId");
    QTest::addColumn<bool>("vouched");
    QTest::newRow("same record: not read") << true << true << true << "now" << true;
    QTest::newRow("written since: hashed") << true << true << true << "before" << false;
    QTest::newRow("no identity: hashed") << true << true << true << "none" << false;
    QTest::newRow("other md5: hashed") << false << true << true << "now" << false;
    QTest::newRow("other size: hashed") << true << false << true << "now" << false;
    QTest::newRow("other folder: hashed") << true << true << false << "now" << false;
}

void TestGameFileCheck::cacheVouchesOnlyForSameRecord()
{
    QFETCH(bool, sameMd5);
    QFETCH(bool, sameSize);
    QFETCH(bool, sameFolder);
    QFETCH(QString, fileId);
    QFETCH(bool, vouched);

    Fixture fx;
    const QString dest = "/Data/c.bin";
    const QByteArray expected = content(4000);
    QVERIFY(writeAll(fx.install + dest, expected));
    const QString before = LdFileIdentity::of(fx.install + dest).toText();
    // The next write keeps the size at 4000, so the identity can change only through the file's
    // times. Without this wait both writes could fall on the same clock step and look alike.
    QVERIFY(ldWaitForFileClockPast(fx.install + dest));
    QByteArray onDisk = expected;
    onDisk[10] = char(onDisk[10] ^ 1); // the file changed since the verdict
    QVERIFY(writeAll(fx.install + dest, onDisk));
    const QString now = LdFileIdentity::of(fx.install + dest).toText();
    QVERIFY(now != before);

    const QString cacheFolder = fx.dir.path() + "/ld_check_list";
    fx.cache.reset(); // its end drops the files, so it goes before they are written
    // Recorded as needing no download, so a check that believes this entry accepts the damaged
    // file. That makes it visible whether the cache or the hash decided.
    QJsonObject item{{"dest", dest},        {"md5", sameMd5 ? md5Of(expected) : md5Of("another version")},
                     {"sampleHash", ""},    {"size", sameSize ? 4000 : 3999},
                     {"isNeedDownload", 0}, {"checkFileDir", sameFolder ? fx.install : fx.staging()}};
    if (fileId != "none")
        item.insert("fileId", fileId == "now" ? now : before);
    // The cache keeps one file for each index from 0 to 3. Only the first holds the entry; all
    // carry the current version, since another stamp would make the check drop them.
    for (int i = 0; i < 4; ++i) {
        const QJsonArray resources = i == 0 ? QJsonArray{item} : QJsonArray();
        QVERIFY(writeAll(cacheFolder + QString("/%1_ld_hash_check_list_cached.json").arg(i),
                         json(QJsonObject{{"resources", resources},
                                          {"check_game_version_info", QJsonObject{{"version", kVersion}}}})
                             .toUtf8()));
    }
    // The constructor loads the files, so the entry is counted before any check has run.
    fx.cache = std::make_unique<LdGameFileCheckCachedManager>(cacheFolder, fx.store.get());
    QCOMPARE(fx.cache->countUnflaggedItems(), 1);

    QCOMPARE(fx.store->setConfigJsonData(index(false, true, false)), 0);
    QCOMPARE(fx.store->setFilesJsonData(fileList({entry(dest, expected)}), false), 0);
    QVERIFY(fx.runCheck(0));
    // A vouched file is taken as it is (the cache's promise, here on purpose a wrong one); any other
    // is hashed and found changed.
    QCOMPARE(fx.store->getCachedCheckSize(), vouched ? 0 : 4000LL);
}

// Both paths end at dir/outside.bin, a file with exactly the expected bytes. If the check read it,
// it would count as intact, so a full need of 6000 bytes shows that it was left alone.
void TestGameFileCheck::pathOutsideInstallNeverRead()
{
    Fixture fx;
    const QByteArray bytes = content(3000);
    QVERIFY(writeAll(fx.dir.path() + "/outside.bin", bytes));
    QVERIFY(writeAll(fx.install + "/in.bin", bytes));
    QCOMPARE(fx.store->setConfigJsonData(index(false, false, false)), 0);
    QCOMPARE(fx.store->setFilesJsonData(fileList({entry("/in.bin", bytes)}), false), 0);
    // The store refuses such a list; the check does not rely on that.
    const QList<QVariantMap> list{entry("/../outside.bin", bytes).toVariantMap(),
                                  entry("/../game/launcherDownload/../../outside.bin", bytes).toVariantMap()};
    // Built directly rather than through makeCheck(), which would take the list from the store.
    LdGameFileCheckThread check(list, true, 0, false, fx.services());
    QSignalSpy finished(&check, &QThread::finished);
    check.start();
    QVERIFY(finished.wait(60000) || finished.count() == 1);
    QCOMPARE(fx.store->getLocalFileSize(), 0LL);
    // Both entries count as missing, 3000 bytes each.
    QCOMPARE(fx.store->getCachedCheckSize(), 6000LL);
    QCOMPARE(fx.moves(), QStringList());
    QCOMPARE(readAll(fx.dir.path() + "/outside.bin"), bytes);
}

void TestGameFileCheck::cacheFirstRunWithoutFiles()
{
    QTemporaryDir dir;
    LdChunkDownloadManager chunk;
    LdGameFileDataManager store(&chunk);
    const QString folder = dir.path() + "/nested/ld_check_list";
    LdGameFileCheckCachedManager cache(folder, &store);
    // The constructor creates the folder with its missing parents but writes no cache file yet.
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
    QCOMPARE(cache.countUnflaggedItems(), 0);
    QCOMPARE(cache.getCheckedCount(), 0);
    bool found = false;
    bool need = true;
    QString folderOut = "keep";
    // On a miss the output for the folder keeps the caller's value, so callers must look at found
    // first.
    cache.findCheckedItem("/a", found, need, folderOut);
    QVERIFY(!found);
    QCOMPARE(folderOut, QString("keep"));
}

// Follows results from memory to the file and into a second manager. The tick is set by hand,
// since an add writes the file only when enough time has passed since the last save for its index.
void TestGameFileCheck::cacheSavesAppend()
{
    QTemporaryDir dir;
    LdChunkDownloadManager chunk;
    LdGameFileDataManager store(&chunk);
    QCOMPARE(store.setConfigJsonData(index(false, true, false)), 0);
    const QString folder = dir.path() + "/ld_check_list";
    LdGameFileCheckCachedManager cache(folder, &store);
    quint32 now = 10000;
    cache.setTickSource([&now] { return now; });

    auto mode = [](const QString& dest, qint64 size) {
        auto m = std::make_unique<LdGameFileMode>();
        m->dest = dest;
        m->md5 = md5Of(dest.toUtf8());
        m->size = size;
        m->sampleHash = "s";
        return m;
    };
    // A null file is refused with -1 and leaves no entry behind.
    QCOMPARE(cache.addGameFileCheckItem(nullptr, false, QString(), 0, false), -1);
    QCOMPARE(cache.addGameFileCheckItem(mode("/a", 1).get(), false, "/inst", 0, false), 0); // saves
    // The tick has not moved since the last save, so this result stays in memory until the
    // explicit save below.
    QCOMPARE(cache.addGameFileCheckItem(mode("/b", 2).get(), true, QString(), 0, false), 0);
    QCOMPARE(cache.addGameFileCheckItem(mode("/a", 1).get(), true, QString(), 0, false), 0); // duplicate
    cache.saveGameFileItemToFile(0, false);
    // Makes the next add due for saving again.
    now += 5000;
    // With the identity of the intact copy.
    QCOMPARE(cache.addGameFileCheckItem(
                 mode("/c", 3).get(), false, "/inst", 0, false,
                 LdFileIdentity::fromText("3:1700000000000000001:1700000000000000002:77:8")),
             0); // saves again

    const QString path = cache.cacheFilePath(LdGameFileCheckCachedManager::kHashCacheName, 0);
    QCOMPARE(path, folder + "/0_ld_hash_check_list_cached.json");
    const QJsonObject root = QJsonDocument::fromJson(readAll(path)).object();
    const QJsonArray resources = root.value("resources").toArray();
    // The repeated "/a" was not added, and its first verdict stays: isNeedDownload is still 0
    // although the second call said true. New results are appended after those already in the
    // file.
    QCOMPARE(resources.size(), 3);
    QCOMPARE(resources[0].toObject().value("dest").toString(), QString("/a"));
    QCOMPARE(resources[1].toObject().value("dest").toString(), QString("/b"));
    QCOMPARE(resources[2].toObject().value("dest").toString(), QString("/c"));
    QCOMPARE(resources[0].toObject().value("isNeedDownload").toInt(), 0);
    QCOMPARE(resources[1].toObject().value("isNeedDownload").toInt(), 1);
    QCOMPARE(resources[0].toObject().value("checkFileDir").toString(), QString("/inst"));
    QCOMPARE(resources[2].toObject().value("size").toInt(), 3);
    QCOMPARE(resources[2].toObject().value("fileId").toString(),
             QString("3:1700000000000000001:1700000000000000002:77:8"));
    // The key is left out when no identity was given, rather than written as empty text.
    QVERIFY(!resources[0].toObject().contains("fileId"));
    QCOMPARE(root.value("check_game_version_info").toObject().value("version").toString(), QString(kVersion));

    // Another program run reads them back, the missing-flag entry as needing download.
    for (int i = 1; i < 4; ++i)
        cache.saveGameFileItemToFile(i, false);
    QJsonObject extra = root;
    QJsonArray more = resources;
    more.append(QJsonObject{{"dest", "/d"}, {"md5", "x"}, {"size", 4}});
    extra.insert("resources", more);
    QVERIFY(writeAll(path, QJsonDocument(extra).toJson(QJsonDocument::Compact)));
    LdGameFileCheckCachedManager next(folder, &store);
    // "/a" and "/c" are counted. "/b" was recorded as needing download, and "/d" has no flag,
    // which is read the same way.
    QCOMPARE(next.countUnflaggedItems(), 2);
    bool found = false;
    bool need = true;
    QString where;
    QString md5;
    qint64 size = -1;
    // The pointers for MD5, size and identity are optional; the later calls pass null for those
    // they do not need.
    next.findCheckedItem("/a", found, need, where, &md5, &size);
    QVERIFY(found);
    QVERIFY(!need);
    QCOMPARE(where, QString("/inst"));
    QCOMPARE(md5, md5Of("/a"));
    QCOMPARE(size, 1LL);
    // An entry without an identity (as older files have) is read, and vouches for nothing.
    QString fileId = "keep";
    next.findCheckedItem("/a", found, need, where, nullptr, nullptr, &fileId);
    // The output is overwritten with empty text when the entry is found but has no identity, so a
    // value from an earlier lookup cannot linger.
    QCOMPARE(fileId, QString());
    next.findCheckedItem("/c", found, need, where, nullptr, nullptr, &fileId);
    QCOMPARE(fileId, QString("3:1700000000000000001:1700000000000000002:77:8"));
    found = false;
    next.findCheckedItem("/d", found, need, where);
    QVERIFY(found);
    QVERIFY(need);
}

// Saves for one index are at least 2000 ms apart, and results that arrive in between wait in
// memory. The counts are read from the files, so they show what was really written.
void TestGameFileCheck::cacheSaveThrottle()
{
    QTemporaryDir dir;
    LdChunkDownloadManager chunk;
    LdGameFileDataManager store(&chunk);
    const QString folder = dir.path() + "/ld_check_list";
    LdGameFileCheckCachedManager cache(folder, &store);
    quint32 now = 0;
    cache.setTickSource([&now] { return now; });
    auto entries = [&](int index) {
        return QJsonDocument::fromJson(
                   readAll(cache.cacheFilePath(LdGameFileCheckCachedManager::kRepairCacheName, index)))
            .object()
            .value("resources")
            .toArray()
            .size();
    };
    int n = 0;
    auto add = [&](int index) {
        LdGameFileMode m;
        m.dest = QString("/f%1").arg(++n);
        m.md5 = "m";
        m.size = 1;
        cache.addRepairGameFileCheckItem(&m, false, QString(), index);
    };

    now = 1000;
    add(0);
    QCOMPARE(entries(0), 0); // 1000 ms since the (absent) last save
    now = 1999;
    add(0);
    QCOMPARE(entries(0), 0);
    now = 2000;
    add(0);
    // 2000 ms have passed since tick 0, so the three results collected so far are written
    // together.
    QCOMPARE(entries(0), 3);
    now = 3999;
    add(0);
    QCOMPARE(entries(0), 3);
    add(1); // another index keeps its own spacing and writes every pending result
    // Index 1 has not saved yet, so it is due. It writes its own result and the one that index 0
    // left pending at 3999.
    QCOMPARE(entries(1), 2);
    now = 4000;
    add(0);
    // Exactly 2000 ms after its last save, index 0 appends one result to its three; the pending
    // one had already gone to index 1.
    QCOMPARE(entries(0), 4);
    // Across the 32-bit wrap.
    now = 0xFFFFFF00u;
    add(2);
    QCOMPARE(entries(2), 1);
    now = 0x00000500u;
    add(2);
    // From 0xFFFFFF00 to 0x500 is 0x600, or 1536 ms, so nothing is written. At 0x700 it is 2048
    // ms, and the two waiting results join the first.
    QCOMPARE(entries(2), 1);
    now = 0x00000700u;
    add(2);
    QCOMPARE(entries(2), 3);
}

// The hash cache and the repair cache stand or fall together: one differing stamp drops both
// kinds. An empty stamp or an unknown remote version proves no difference and keeps them, while a
// switched-off cache is dropped even when the versions agree.
void TestGameFileCheck::cacheVersionDrop_data()
{
    QTest::addColumn<QString>("hashStamp");
    QTest::addColumn<QString>("repairStamp");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<bool>("switchOn");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("same version kept") << "1.0"
                                       << "1.0"
                                       << "1.0" << true << false;
    QTest::newRow("empty stamp kept") << ""
                                      << ""
                                      << "1.0" << true << false;
    QTest::newRow("hash stamp other") << "0.9"
                                      << "1.0"
                                      << "1.0" << true << true;
    QTest::newRow("repair stamp other") << "1.0"
                                        << "0.9"
                                        << "1.0" << true << true;
    // Versions are compared with letter case; the empty repair stamp plays no part in the result.
    QTest::newRow("case differs") << "1.0-A"
                                  << ""
                                  << "1.0-a" << true << true;
    QTest::newRow("switch off") << "1.0"
                                << "1.0"
                                << "1.0" << false << true;
    QTest::newRow("no remote version") << "0.9"
                                       << "0.9"
                                       << "" << true << false;
}

void TestGameFileCheck::cacheVersionDrop()
{
    QFETCH(QString, hashStamp);
    QFETCH(QString, repairStamp);
    QFETCH(QString, remote);
    QFETCH(bool, switchOn);
    QFETCH(bool, dropped);

    QTemporaryDir dir;
    const QString folder = dir.path() + "/ld_check_list";
    // One entry in each of the eight files, so a file that was not loaded or not deleted changes
    // one of the counts below.
    for (int i = 0; i < 4; ++i) {
        const QJsonArray items{QJsonObject{{"dest", QString("/x%1").arg(i)}, {"isNeedDownload", 0}}};
        QVERIFY(writeAll(folder + QString("/%1_ld_hash_check_list_cached.json").arg(i),
                         json(QJsonObject{{"resources", items},
                                          {"check_game_version_info", QJsonObject{{"version", hashStamp}}}})
                             .toUtf8()));
        QVERIFY(writeAll(folder + QString("/%1_ld_repair_check_list_cached.json").arg(i),
                         json(QJsonObject{{"resources", items},
                                          {"check_game_version_info", QJsonObject{{"version", repairStamp}}}})
                             .toUtf8()));
    }
    LdChunkDownloadManager chunk;
    LdGameFileDataManager store(&chunk);
    auto cache = std::make_unique<LdGameFileCheckCachedManager>(folder, &store);
    QCOMPARE(cache->countUnflaggedItems(), 4);
    QCOMPARE(cache->getCheckedCount(), 4);
    cache->checkHashCacheAccSwitchAndIsCrossVersion(remote, switchOn);
    // Files and memory must agree. If only the files went, the old results would still be found
    // and could be written out again.
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), dropped ? 0 : 8);
    QCOMPARE(cache->countUnflaggedItems(), dropped ? 0 : 4);
    QCOMPARE(cache->getCheckedCount(), dropped ? 0 : 4);
}

void TestGameFileCheck::repairDropsBothCaches()
{
    Fixture fx;
    const QByteArray a = content(3000, 'a');
    const QByteArray b = content(2000, 'b');
    QVERIFY(writeAll(fx.install + "/a.bin", a));
    QCOMPARE(fx.store->setConfigJsonData(index(false, true, false)), 0);
    QCOMPARE(fx.store->setFilesJsonData(fileList({entry("/a.bin", a), entry("/b.bin", b)}), false), 0);
    // An ordinary check leaves one hash cache file for each index, which gives the repair
    // something to drop.
    QVERIFY(fx.runCheck(0));
    const QString folder = fx.dir.path() + "/ld_check_list";
    QCOMPARE(QDir(folder).entryList({"*_ld_hash_check_list_cached.json"}, QDir::Files).size(), 4);

    QVERIFY(fx.runCheck(2));
    QCOMPARE(LdUIManager::getInstance()->getGameStatus(), 0);
    // The hash cache went at the repair's start; the repair cache holds this repair's results only.
    QVERIFY(QDir(folder).entryList({"*_ld_hash_check_list_cached.json"}, QDir::Files).isEmpty());
    int total = 0;
    for (int i = 0; i < 4; ++i)
        total +=
            QJsonDocument::fromJson(readAll(folder + QString("/%1_ld_repair_check_list_cached.json").arg(i)))
                .object()
                .value("resources")
                .toArray()
                .size();
    // One result for each listed file, summed over the four files because the case does not depend
    // on which index handled which file.
    QCOMPARE(total, 2);
    // The first check had queued "/b.bin" as well and nobody took it out. A single entry shows
    // that a new check starts with an empty queue.
    QCOMPARE(fx.queued(), QStringList{"/b.bin"});
}

void TestGameFileCheck::hashCacheSwitchOffWritesNothing()
{
    Fixture fx;
    const QByteArray a = content(3000);
    QVERIFY(writeAll(fx.install + "/a.bin", a));
    QCOMPARE(fx.store->setConfigJsonData(index(false, false, false)), 0);
    QCOMPARE(fx.store->setFilesJsonData(fileList({entry("/a.bin", a)}), false), 0);
    QVERIFY(fx.runCheck(0));
    // The folder exists from the cache's construction, but with the switch off a complete check
    // puts nothing into it.
    QVERIFY(QDir(fx.dir.path() + "/ld_check_list").entryList(QDir::Files).isEmpty());
    QCOMPARE(LdUIManager::getInstance()->getGameStatus(), 0);
}

// While one check runs, a second one ends without a result. The running state is static and so
// shared by all checks in the process, which is why the case also waits for the first check to
// finish.
void TestGameFileCheck::secondCheckOnlyLogs()
{
    Fixture fx;
    const QByteArray a = content(3000);
    QCOMPARE(fx.store->setConfigJsonData(index(false, false, false)), 0);
    QCOMPARE(fx.store->setFilesJsonData(fileList({entry("/a.bin", a)}), false), 0);

    // The first check is held at its starting progress while the second one starts.
    QSemaphore entered;
    QSemaphore release;
    // Makes only the first progress signal block; later ones, from either check, pass straight
    // through.
    bool held = false;
    // The direct connection makes the check thread itself wait in the lambda. A queued call would
    // run on the test thread, which would then block on a semaphore that it is meant to release.
    QObject::connect(
        fx.down.get(), &LdGameDownManager::updateCheckFilesProgressSignal, fx.down.get(),
        [&](float) {
            if (held)
                return;
            held = true;
            entered.release();
            release.acquire();
        },
        Qt::DirectConnection);
    QSignalSpy result(fx.files.get(), &LdGameFileManager::checkGameFinished);
    auto first = fx.makeCheck(0);
    QSignalSpy firstDone(first.get(), &QThread::finished);
    first->start();
    QVERIFY(entered.tryAcquire(1, 30000));
    QVERIFY(LdGameFileCheckThread::isCheckRunning());

    auto second = fx.makeCheck(0);
    QSignalSpy secondDone(second.get(), &QThread::finished);
    second->start();
    QVERIFY(secondDone.wait(30000) || secondDone.count() == 1);
    // The second check is over and the first is still held, so any result seen here would have
    // come from the second.
    QCOMPARE(result.count(), 0);

    release.release();
    QVERIFY(firstDone.wait(30000) || firstDone.count() == 1);
    QCOMPARE(result.count(), 1);
    QVERIFY(!LdGameFileCheckThread::isCheckRunning());
}

void TestGameFileCheck::preDownloadCancel()
{
    Fixture fx;
    const QByteArray a = content(3000);
    QCOMPARE(fx.store->setConfigJsonData(index(false, true, true)), 0);
    QCOMPARE(fx.store->setPreDownloadConfigJsonData(index(false, true, true)), 0);
    // true loads the list as the pre-download list, the one that origin 4 takes.
    QCOMPARE(fx.store->setFilesJsonData(fileList({entry("/a.bin", a)}), true), 0);
    fx.cache->saveGameFileItemToFile(0, true); // a cache file the abort must drop

    QSemaphore entered;
    QSemaphore release;
    bool held = false;
    QObject::connect(
        fx.down.get(), &LdGameDownManager::updateCheckFilesProgressSignal, fx.down.get(),
        [&](float) {
            if (held)
                return;
            held = true;
            entered.release();
            release.acquire();
        },
        Qt::DirectConnection);
    QSignalSpy aborted(LdUIManager::getInstance(), &LdUIManager::SignalGameFileCheckingAborted);
    QSignalSpy result(fx.files.get(), &LdGameFileManager::checkGameFinished);
    auto check = fx.makeCheck(4);
    QSignalSpy done(check.get(), &QThread::finished);
    check->start();
    QVERIFY(entered.tryAcquire(1, 30000));
    // Sent while the check thread stands still, so the cancel is in place before the check goes
    // on. Releasing first would let the check finish before the cancel came.
    emit LdUIManager::getInstance()->SignalCancelChecking();
    release.release();
    QVERIFY(done.wait(30000) || done.count() == 1);
    QTRY_COMPARE(aborted.count(), 1);
    QCOMPARE(result.count(), 0);
    // An abort leaves no caches, planned moves or pending sample hash entries that a later check
    // could pick up.
    QVERIFY(QDir(fx.dir.path() + "/ld_check_list").entryList(QDir::Files).isEmpty());
    QCOMPARE(fx.store->getFileToMoveModelCount(), 0);
    QCOMPARE(fx.store->getSampleHashFileModelCount(), 0);
    QCOMPARE(LdUIManager::getInstance()->getGameStatus(), 0);

    // An ordinary check ignores the cancel.
    QCOMPARE(fx.store->setConfigJsonData(index(false, true, false)), 0);
    QCOMPARE(fx.store->setFilesJsonData(fileList({entry("/a.bin", a)}), false), 0);
    // Arms the hold again. Each acquire so far was matched by a release, so both semaphores are
    // back at 0.
    held = false;
    auto normal = fx.makeCheck(0);
    QSignalSpy normalDone(normal.get(), &QThread::finished);
    normal->start();
    QVERIFY(entered.tryAcquire(1, 30000));
    emit LdUIManager::getInstance()->SignalCancelChecking();
    release.release();
    QVERIFY(normalDone.wait(30000) || normalDone.count() == 1);
    QCOMPARE(result.count(), 1);
    // The count is still that of the first part: the second cancel caused no further abort.
    QCOMPARE(aborted.count(), 1);
}

void TestGameFileCheck::undeletableWrongVersionFile()
{
    Fixture fx;
    m_pSink->clear();
    const QByteArray a = content(3000);
    QCOMPARE(fx.store->setConfigJsonData(index(false, true, false)), 0);
    QCOMPARE(fx.store->setFilesJsonData(fileList({entry("/a.bin", a)}), false), 0);
    // A folder where the staged file should be cannot be removed as a file.
    QVERIFY(writeAll(fx.staging() + "/a.bin/inner", "x"));
    QSignalSpy failed(LdUIManager::getInstance(), &LdUIManager::SignalCheckRemoveFileFailed);
    QSignalSpy result(fx.files.get(), &LdGameFileManager::checkGameFinished);
    QVERIFY(fx.runCheck(0));
    QTRY_COMPARE(failed.count(), 1);
    // A failed removal ends the check early, so it reports through its own signal and sends no
    // normal result.
    QCOMPARE(result.count(), 0);
    QVERIFY(m_pSink->waitForEvent(10048));
    // In these cases scan_result is 0 when nothing is missing, 1 when files must be downloaded, 2
    // when the disk is too full and 3 when a file could not be removed.
    QCOMPARE(m_pSink->last(10048).property("scan_result"), QString("3"));
    QVERIFY(QDir(fx.dir.path() + "/ld_check_list").entryList(QDir::Files).isEmpty());
    QCOMPARE(fx.store->getFileToMoveModelCount(), 0);
    // Without a stamp the folder does not claim to hold this version, although the wrong entry is
    // still inside.
    QVERIFY(!QFileInfo::exists(fx.staging() + "/download_info.json"));
    QVERIFY(!LdGameFileCheckThread::isCheckRunning());
}

void TestGameFileCheck::diskNotEnough()
{
    Fixture fx;
    m_pSink->clear();
    // Less than the 3000 bytes the missing file needs, so the check has to stop after counting.
    fx.freeBytes = 1000;
    const QByteArray a = content(3000);
    QCOMPARE(fx.store->setConfigJsonData(index(false, true, false)), 0);
    QCOMPARE(fx.store->setFilesJsonData(fileList({entry("/a.bin", a)}), false), 0);
    QSignalSpy alert(fx.store.get(), &LdGameFileDataManager::showDiskIsEnoughAlertDlgSignal);
    QSignalSpy result(fx.files.get(), &LdGameFileManager::checkGameFinished);
    QVERIFY(fx.runCheck(3));
    QTRY_COMPARE(alert.count(), 1);
    // The alert carries the verdict, the origin of the check and the bytes needed, which here are
    // false, 3 and 3000.
    QCOMPARE(alert.first().at(0).toBool(), false);
    QCOMPARE(alert.first().at(1).toInt(), 3);
    QCOMPARE(alert.first().at(2).toLongLong(), 3000LL);
    QCOMPARE(result.count(), 0);
    QVERIFY(m_pSink->waitForEvent(10048));
    QCOMPARE(m_pSink->last(10048).property("scan_result"), QString("2"));
    QVERIFY(m_pSink->waitForEvent(10059));
    QCOMPARE(fx.store->getFileToMoveModelCount(), 0);
    QCOMPARE(fx.store->getModeFileNumber(), 1); // the queue stays
    QVERIFY(QDir(fx.dir.path() + "/ld_check_list").entryList(QDir::Files).isEmpty());
}

void TestGameFileCheck::finishedResultsAndStamp()
{
    Fixture fx;
    m_pSink->clear();
    const QByteArray a = content(3000, 'a');
    const QByteArray b = content(2500, 'b');
    QVERIFY(writeAll(fx.install + "/a.bin", a));
    QCOMPARE(fx.store->setConfigJsonData(index(false, true, false)), 0);
    QCOMPARE(fx.store->setFilesJsonData(fileList({entry("/a.bin", a)}), false), 0);
    QSignalSpy result(fx.files.get(), &LdGameFileManager::checkGameFilesResult);
    QVERIFY(fx.runCheck(0));
    QCOMPARE(result.count(), 1);
    QCOMPARE(result.first().first().toBool(), false);
    QVERIFY(m_pSink->waitForEvent(10048));
    QCOMPARE(m_pSink->last(10048).property("scan_result"), QString("0"));
    QVERIFY(m_pSink->last(10048).object.contains("ms"));
    // The list of files to download is written even when nothing has to be downloaded.
    QVERIFY(QFileInfo::exists(fx.dir.path() + "/diff/" + LdGameListDiffManager::kNeedDownloadFile));
    QVERIFY(!fx.down->isCheckNeedDownload());

    // The first check's event has the same number, so it must go before the second one is awaited.
    m_pSink->clear();
    QCOMPARE(fx.store->setFilesJsonData(fileList({entry("/a.bin", a), entry("/b.bin", b)}), false), 0);
    QVERIFY(fx.runCheck(0));
    // The spy has been collecting since the first check, so the new result is the last entry and
    // not the first.
    QCOMPARE(result.count(), 2);
    QCOMPARE(result.last().first().toBool(), true);
    QVERIFY(m_pSink->waitForEvent(10048));
    QCOMPARE(m_pSink->last(10048).property("scan_result"), QString("1"));
    // 3000 + 2500 bytes are listed, of which the 3000 of "/a.bin" are present.
    QCOMPARE(fx.files->getTotalSize(), 5500LL);
    QCOMPARE(fx.files->getLocalSize(), 3000LL);
    QVERIFY(fx.down->isCheckNeedDownload());
    QCOMPARE(fx.queued(), QStringList{"/b.bin"});

    // A pre-download check stamps the pre-download folder and leaves the game status alone.
    QCOMPARE(fx.store->setConfigJsonData(index(false, true, true)), 0);
    QCOMPARE(fx.store->setPreDownloadConfigJsonData(index(false, true, true)), 0);
    QCOMPARE(fx.store->setFilesJsonData(fileList({entry("/b.bin", b)}), true), 0);
    QSignalSpy preResult(fx.files.get(), &LdGameFileManager::SignalCheckPreDownloadGameFileResult);
    QVERIFY(fx.runCheck(4));
    QCOMPARE(preResult.count(), 1);
    QCOMPARE(LdUIManager::getInstance()->getGameStatus(), 0);
    const QJsonObject stamp =
        QJsonDocument::fromJson(readAll(fx.preFolder() + "/download_info.json")).object();
    QCOMPARE(stamp.value("version").toString(), QString(kPreVersion));
    // The check before this one had planned a move of the same file from staging. Only the
    // pre-download move is left, so a new check also clears the move list.
    QCOMPARE(fx.moves(), QStringList{QDir::cleanPath(fx.preFolder()) + "|/b.bin"});
}

// Both helpers report failure through the error text, which names the reason and, where there is
// one, the path.
void TestGameFileCheck::jsonFileHelpers()
{
    QTemporaryDir dir;
    QString error;
    // An empty path gives a null document, and the error text tells it apart from a missing file.
    QVERIFY(LdGameFileCheckThread::readJsonFile(QString(), error).isNull());
    QCOMPARE(error, QString("path is empty"));
    LdGameFileCheckThread::readJsonFile(dir.path() + "/none.json", error);
    QCOMPARE(error, "file not exist: " + dir.path() + "/none.json");
    QVERIFY(writeAll(dir.path() + "/bad.json", "{"));
    LdGameFileCheckThread::readJsonFile(dir.path() + "/bad.json", error);
    QVERIFY(error.startsWith("file json parse failed, reason: "));
    QVERIFY(error.endsWith(", from: " + dir.path() + "/bad.json"));

    QVERIFY(!LdGameFileCheckThread::writeJsonFile("{}", QString(), error));
    QCOMPARE(error, QString("filePath is empty"));
    QVERIFY(
        LdGameFileCheckThread::writeJsonFile("{\"version\":\"1\"}", dir.path() + "/new/sub/x.json", error));
    // Success clears the text that the failed call before it left there, so an empty error can be
    // read as success.
    QVERIFY(error.isEmpty());
    QCOMPARE(
        LdGameFileCheckThread::readJsonFile(dir.path() + "/new/sub/x.json", error).object().value("version"),
        QJsonValue("1"));
    // A plain file where a folder is needed makes creating the parent folder fail.
    QVERIFY(writeAll(dir.path() + "/file", "x"));
    QVERIFY(!LdGameFileCheckThread::writeJsonFile("{}", dir.path() + "/file/x.json", error));
    QVERIFY(error.startsWith("create dir failed: "));
}

void TestGameFileCheck::generatedReleaseCorruptedByte_data()
{
    QTest::addColumn<bool>("force");
    QTest::newRow("sampled") << false;
    QTest::newRow("full md5") << true;
}

// Checks a generated release in which one installed file is damaged. The damage lies where
// sampling looks, so the sampled and the forced run must find the same file.
void TestGameFileCheck::generatedReleaseCorruptedByte()
{
    QFETCH(bool, force);
    Fixture fx;
    LdTestRelease v1;
    v1.version = kVersion;
    v1.root = fx.dir.path() + "/cdn";
    v1.chunkSize = 64 * 1024;
    v1.files = {{"/Data/a.pak", 300000, 1, {}},
                {"/Data/b.pak", 70000, 2, {}},
                {"/c.txt", 1000, 3, {}},
                {"/Data/d.pak", 200000, 4, {}}};
    QString error;
    // Writes the files and fills in resourceJson and totalSize, so nothing of the release can be
    // used before this call.
    QVERIFY2(v1.write(&error), qPrintable(error));
    // QFile::copy() does not create folders. If the first try fails, the parent folder is made and
    // the copy tried again.
    for (const LdTestReleaseFile& file : v1.files)
        QVERIFY(QFile::copy(v1.filePath(file.dest), fx.install + file.dest) ||
                (QDir().mkpath(QFileInfo(fx.install + file.dest).path()) &&
                 QFile::copy(v1.filePath(file.dest), fx.install + file.dest)));
    // One byte inside the first block of b.pak, which every sampling reads.
    QFile b(fx.install + "/Data/b.pak");
    QVERIFY(b.open(QIODevice::ReadWrite));
    b.seek(5);
    const char original = b.read(1).at(0);
    // Reading moved the position to 6, so it is set back to overwrite the same byte.
    b.seek(5);
    b.write(QByteArray(1, char(original ^ 0x20)));
    // Closing writes the buffered byte to disk; the check opens the file on its own and would not
    // see it before.
    b.close();

    QCOMPARE(
        fx.store->setConfigJsonData(QString::fromUtf8(LdTestRelease::indexJson(v1, {"http://127.0.0.1:1/"}))),
        0);
    QCOMPARE(fx.store->setFilesJsonData(QString::fromUtf8(v1.resourceJson), false), 0);
    QVERIFY(fx.runCheck(0, force));
    QCOMPARE(fx.queued(), QStringList{"/Data/b.pak"});
    // The whole file is needed again, not just the damaged part.
    QCOMPARE(fx.store->getCachedCheckSize(), 70000LL);
    QCOMPARE(fx.store->getLocalFileSize(), v1.totalSize - 70000);
}

// Shows the price of sampling: damage between the samples passes the start and update checks. The
// repair row differs only in its origin.
void TestGameFileCheck::flipBetweenSamples_data()
{
    QTest::addColumn<int>("origin");
    QTest::addColumn<bool>("found");
    // The start and update checks stay sampled; a repair reads every byte.
    QTest::newRow("start") << 0 << false;
    QTest::newRow("update") << 3 << false;
    QTest::newRow("repair") << 2 << true;
}

void TestGameFileCheck::flipBetweenSamples()
{
    QFETCH(int, origin);
    QFETCH(bool, found);
    Fixture fx(kVersion);
    LdTestRelease v1;
    v1.version = kVersion;
    v1.root = fx.dir.path() + "/cdn";
    v1.chunkSize = 64 * 1024;
    v1.files = {{"/Data/a.pak", 300000, 1, {}}, {"/c.txt", 1000, 3, {}}};
    QString error;
    QVERIFY2(v1.write(&error), qPrintable(error));
    for (const LdTestReleaseFile& file : v1.files) {
        QDir().mkpath(QFileInfo(fx.install + file.dest).path());
        QVERIFY(QFile::copy(v1.filePath(file.dest), fx.install + file.dest));
    }
    // One byte that no sample block covers: the sampled MD5 of the damaged file is unchanged.
    const QString path = fx.install + "/Data/a.pak";
    // Taken from the intact file with the release's own sampling numbers, so it can be compared
    // with the hash of each damaged version.
    const QByteArray sampled =
        GetFileSampleMd5(path, LdTestRelease::kSampleBlockMaxSize, LdTestRelease::kSampleNum);
    QByteArray bytes = readAll(path);
    int flipped = -1;
    // Tries single bytes from the middle of the file in steps of 997 until the sampled hash stays
    // the same. Each try starts from the intact bytes, so one byte at most is wrong. The loop ends
    // right after the matching write, which leaves that damaged version on disk for the check.
    for (int offset = bytes.size() / 2; offset < bytes.size() && flipped < 0; offset += 997) {
        QByteArray damaged = bytes;
        damaged[offset] = char(damaged.at(offset) ^ 0x5a);
        QVERIFY(writeAll(path, damaged));
        if (GetFileSampleMd5(path, LdTestRelease::kSampleBlockMaxSize, LdTestRelease::kSampleNum) == sampled)
            flipped = offset;
    }
    QVERIFY(flipped >= 0);
    // Confirms that the damage is real for the full MD5, without which a repair could not find it.
    QVERIFY(md5Of(readAll(path)) != v1.md5ByDest.value("/Data/a.pak"));

    QCOMPARE(
        fx.store->setConfigJsonData(QString::fromUtf8(LdTestRelease::indexJson(v1, {"http://127.0.0.1:1/"}))),
        0);
    // With sampling off, the start and update rows would read every byte and find the damage.
    QVERIFY(fx.store->isSampleHashSwitchOn());
    QCOMPARE(fx.store->setFilesJsonData(QString::fromUtf8(v1.resourceJson), false), 0);
    // Not forced, so the full read in the repair row comes from the origin alone.
    QVERIFY(fx.runCheck(origin, false));
    QCOMPARE(fx.queued(), found ? QStringList{"/Data/a.pak"} : QStringList());
}

// An update check over an installed older release: a changed file and a new file are queued, while
// unchanged ones count as present.
void TestGameFileCheck::generatedReleaseNextVersion()
{
    Fixture fx;
    LdTestRelease v1;
    v1.version = kVersion;
    v1.root = fx.dir.path() + "/cdn";
    v1.chunkSize = 64 * 1024;
    v1.files = {{"/Data/a.pak", 300000, 1, {}}, {"/Data/b.pak", 70000, 2, {}}, {"/c.txt", 1000, 3, {}}};
    QString error;
    QVERIFY2(v1.write(&error), qPrintable(error));
    for (const LdTestReleaseFile& file : v1.files) {
        QDir().mkpath(QFileInfo(fx.install + file.dest).path());
        QVERIFY(QFile::copy(v1.filePath(file.dest), fx.install + file.dest));
    }
    LdTestRelease v2 = v1.nextVersion("1.0.0.9", {{"/Data/a.pak", {1}}});
    // Added before write(), which creates the files and the list from this member.
    v2.files.append({"/Data/new.pak", 50000, 9, {}});
    QVERIFY2(v2.write(&error), qPrintable(error));

    QCOMPARE(
        fx.store->setConfigJsonData(QString::fromUtf8(LdTestRelease::indexJson(v2, {"http://127.0.0.1:1/"}))),
        0);
    QCOMPARE(fx.store->setFilesJsonData(QString::fromUtf8(v2.resourceJson), false), 0);
    QVERIFY(fx.runCheck(3, true));
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(fx.queued(), (QStringList{"/Data/a.pak", "/Data/new.pak"}));
    // 300000 bytes of the changed file and 50000 of the new one. The local sum below is 70000 +
    // 1000 for the two files that stayed the same.
    QCOMPARE(fx.store->getCachedCheckSize(), 350000LL);
    QCOMPARE(fx.store->getLocalFileSize(), 71000LL);
}

QTEST_MAIN(TestGameFileCheck)
#include "tst_gamefilecheck.moc"
