/*
 * Checks a list of game files on a background thread and decides whether a download is needed.
 * run() claims a process-wide flag, fills a RunState step by step, loads one record per list entry
 * into the shared store, and lets the workers take it from there. Workers report back by signals:
 * sizes go queued to the thread that owns this object, wrong-version files go straight into a
 * locked list. After the join, run() either drops the work lists (abort, failed removal, too
 * little disk space) or stamps the folder and publishes the result. The steps depend on each
 * other's RunState fields, so their order matters.
 */
#include "Thread/LdGameFileCheckThread.h"
#include "File/LdFileUtil.h"

#include "Common/LdLog.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileCheckCachedManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameFileMode.h"
#include "Game/LdGameListDiffManager.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdSystem.h"
#include "Thread/LdGameFileSampleHashCheckThread.h"
#include "UiState/LdUIManager.h"
#include "Utils/LdInputValidator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSaveFile>

#include <new>

namespace {

// Returns a temporary that lives until the end of the full expression, so constData() on it is
// valid inside one log call but must not be kept in a pointer beyond it.
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// Makes the test and the set in claimRun() one step; with the atomic alone, two threads could both
// read false and both start a check.
QMutex s_runningMutex;
// Read without the lock by the progress handler, hence atomic.
std::atomic_bool s_bRunning{false};

// A folder stamp is a few bytes; anything larger is not one.
constexpr qint64 kMaxStampBytes = 1024 * 1024;

// A null result or a negative ms leaves that property out of the event, so an elapsed time of 0 is
// still sent. The event is allocated here and not deleted here; the report thread receives the
// pointer.
void postScanEvent(int id, const char* name, const char* result, qint64 ms)
{
    auto* event = new LdTrackEventData(id, QLatin1String(name));
    if (result)
        event->addProperty(QStringLiteral("scan_result"), QLatin1String(result));
    if (ms >= 0)
        event->addProperty(QStringLiteral("ms"), QString::number(ms));
    LdTrackReportThread::instance()->pushReportTrackData(event);
}

} // namespace

LdGameFileCheckThread::LdGameFileCheckThread(const QList<QVariantMap>& fileList, bool bForceFullHashCheck,
                                             int eCheckFrom, bool bPreDownloadSwitch, QObject* parent)
    : LdGameFileCheckThread(fileList, bForceFullHashCheck, eCheckFrom, bPreDownloadSwitch, Services(), parent)
{
}

// The source of the check steers the whole run: 4 makes it a pre-download check, fixed here, while
// run() treats 2 as a repair and reportResult() sends one more event for 3.
LdGameFileCheckThread::LdGameFileCheckThread(const QList<QVariantMap>& fileList, bool bForceFullHashCheck,
                                             int eCheckFrom, bool bPreDownloadSwitch,
                                             const Services& services, QObject* parent)
    : QThread(parent), m_services(services), m_lstFiles(fileList), m_bForceFullHashCheck(bForceFullHashCheck),
      m_nCheckFrom(eCheckFrom), m_bPreDownloadSwitch(bPreDownloadSwitch), m_bIsPreDownload(eCheckFrom == 4)
{
}

// The abort comes first so that the wait is for workers told to stop, not for a full check. The
// wait has to happen in this body: run() still uses the members, which are destroyed right after
// it.
LdGameFileCheckThread::~LdGameFileCheckThread()
{
    abortCheck();
    wait();
}

// A given service wins; a null one is resolved to the singleton at the time of the call, not at
// construction. The four accessors below follow the same rule.
LdGameFileDataManager* LdGameFileCheckThread::store() const
{
    return m_services.store ? m_services.store : LdGameFileDataManager::instance();
}

LdGameFileManager* LdGameFileCheckThread::files() const
{
    return m_services.files ? m_services.files : LdGameFileManager::instance();
}

LdGameFileCheckCachedManager* LdGameFileCheckThread::cache() const
{
    return m_services.cache ? m_services.cache : LdGameFileCheckCachedManager::instance();
}

LdGameDownManager* LdGameFileCheckThread::down() const
{
    return m_services.down ? m_services.down : LdGameDownManager::instance();
}

LdGameListDiffManager* LdGameFileCheckThread::diff() const
{
    return m_services.diff ? m_services.diff : LdGameListDiffManager::instance();
}

// A snapshot only: the answer can be outdated as soon as it is returned. Whether a new check may
// start is decided by claimRun().
bool LdGameFileCheckThread::isCheckRunning()
{
    return s_bRunning.load();
}

void LdGameFileCheckThread::setRunning(bool running)
{
    QMutexLocker locker(&s_runningMutex);
    s_bRunning.store(running);
}

// The error text is the success flag: it is cleared on entry and stays empty only when the
// document parsed. Callers must test it, because a failure returns a null document without further
// notice.
QJsonDocument LdGameFileCheckThread::readJsonFile(const QString& path, QString& error)
{
    error.clear();
    if (path.isEmpty()) {
        error = QStringLiteral("path is empty");
        return QJsonDocument();
    }
    QFile file(path);
    if (!file.exists()) {
        error = QStringLiteral("file not exist: ") + path;
        return QJsonDocument();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("file can not open, reason: ") + file.errorString() +
                QStringLiteral(", from: ") + path;
        return QJsonDocument();
    }
    // Reads no more than 1048576 bytes, so a huge file in the stamp's place cannot fill the
    // memory; its cut-off text then goes through the normal parse check.
    const QByteArray content = file.read(kMaxStampBytes);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("file json parse failed, reason: ") + parseError.errorString() +
                QStringLiteral(", from: ") + path;
        return QJsonDocument();
    }
    return document;
}

// Checks only for an empty path; success and error text otherwise come from writeStateFile. The
// bytes are written as given and are not tested for being valid JSON.
bool LdGameFileCheckThread::writeJsonFile(const QByteArray& bytes, const QString& path, QString& error)
{
    error.clear();
    if (path.isEmpty()) {
        error = QStringLiteral("filePath is empty");
        return false;
    }
    return LdFileUtil::writeStateFile(bytes, path, QStringLiteral("write file"), error);
}

// Returns an empty version for a missing, unreadable or malformed stamp. That is logged as a
// warning and does not stop the check.
QString LdGameFileCheckThread::readFolderVersion(const QString& folder, bool preDownloadFolder)
{
    const QString path = QDir::cleanPath(folder + QLatin1Char('/') + QLatin1String(kDownInfoFileName));
    QString error;
    QString version;
    // With an empty folder the joined path would be "/download_info.json" at the file system root,
    // so an empty path is passed instead and readJsonFile() reports it as an error.
    const QJsonDocument document = readJsonFile(folder.isEmpty() ? QString() : path, error);
    if (error.isEmpty()) {
        // A document that is not an object gives an undefined value here and ends in the same
        // error as a wrong type: {"version": 3} is refused, {"version": "3"} is accepted.
        const QJsonValue value = document.object().value(QStringLiteral("version"));
        if (value.isString())
            version = value.toString();
        else
            error = QStringLiteral("json version field wrong");
    }
    if (!error.isEmpty() && preDownloadFolder)
        LD_LOGW("Load pre-download dir down info json failed, err: %s, path: %s", utf8(error).constData(),
                utf8(path).constData());
    else if (!error.isEmpty())
        LD_LOGW("Load cache dir down info json failed, err: %s, path: %s", utf8(error).constData(),
                utf8(path).constData());
    return version;
}

// The flag must be set before the lock is taken. startWorkers() appends a worker and then tests
// the flag under the same mutex, so a worker is either found by this loop or told to stop over
// there; with the order reversed one could slip between the two.
void LdGameFileCheckThread::abortCheck()
{
    m_bAbort.store(true);
    QMutexLocker locker(&m_workersMutex);
    for (LdGameFileSampleHashCheckThread* worker : qAsConst(m_lstWorkers))
        worker->Abort();
}

// Turns the workers' size reports into the shown percent. The reports must add up to three times
// the total size for 100: with a total of 1000, a sum of 1500 gives 1500 * 100 / 3000 = 50. A
// total of 0 shows 100 at once.
void LdGameFileCheckThread::onCheckSize(qlonglong size)
{
    // The first flag says that some check runs in the process, the second that this object still
    // accepts reports. Queued reports can arrive after joinWorkers(), and the second flag turns
    // them away.
    if (!s_bRunning.load() || !m_bTakesProgress.load())
        return;
    // Added before the interval test, so a report that is not shown still counts towards the next
    // one. fetch_add returns the old value, hence the second addition.
    const qint64 sum = m_llProgressSum.fetch_add(size) + size;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_llLastProgressMs <= kProgressIntervalMs)
        return;
    m_llLastProgressMs = now;
    const qint64 total = m_llTotalSize;
    float percent = total > 0 ? float(double(sum) * 100.0 / (3.0 * double(total))) : 100.0f;
    if (percent > 100.0f)
        percent = 100.0f;
    // The shown percent starts at the share already checked before this run. If that was 40 with a
    // total of 1000, reports change nothing on screen until their sum reaches 1200.
    if (percent < m_fShownPercent.load())
        return;
    m_fShownPercent.store(percent);
    down()->updateCheckProgress(percent);
}

// Empties the check cache and the store's lists of files to check and to move. Used on the ends
// that hand no download on, so that later steps do not pick up the records of a run that was given
// up.
void LdGameFileCheckThread::dropWorkLists()
{
    cache()->clearAllCheckItems();
    cache()->removeLocalCachedCheckFileAndRepairCheckFile();
    store()->clearSampleHashFileModel();
    store()->resetFileToMoveModelList();
}

// What one run works out before the workers start and hands on to the steps after them.
struct LdGameFileCheckThread::RunState
{
    LdUIManager* ui = nullptr;
    bool repair = false;
    // Filled for a pre-download check only. In the other cases it stays a default connection, and
    // disconnecting that has no effect, so run() need not tell the cases apart.
    QMetaObject::Connection cancelConnection;
    QString installDir;
    QString cacheDir;
    // True when finished files may also be looked up in the pre-download folder: the switch is on
    // and the run is no repair.
    bool usePreDownloadDir = false;
    QString preDownloadDir;
    // Sum of the sizes in the file list, in bytes; the same value as m_llTotalSize, which the
    // progress handler reads.
    qint64 total = 0;
    bool hashCacheSwitch = false;
    bool sampleSwitch = false;
    qint64 sampleNum = 0;
    qint64 sampleBlockMaxSize = 0;
    qint64 recordCount = 0;
    QString checkVersion;
    QString cacheDirVersion;
    QString preDownloadDirVersion;
    // Set by resolveVersions() when the pre-download folder is used although the switch is off.
    bool takesFromPreDownload = false;
};

bool LdGameFileCheckThread::claimRun()
{
    QMutexLocker locker(&s_runningMutex);
    // A second run ends here without a signal or an event; the warning in the log is its one
    // trace. It must not touch the flag, which belongs to the run that holds it.
    if (s_bRunning.load()) {
        LD_LOGW("is runing");
        return false;
    }
    s_bRunning.store(true);
    return true;
}

// Opens the run: connects the cancel signal, marks the start time and clears old results for a
// repair. The start mark is needed by the elapsed time that the final events carry.
void LdGameFileCheckThread::startCheck(RunState& state)
{
    if (m_bIsPreDownload) {
        // Runs on the emitter's thread and only sets atomic flags.
        state.cancelConnection = connect(
            state.ui, &LdUIManager::SignalCancelChecking, this,
            [this] {
                LD_LOGI("receive LdUIManager::SignalCancelChecking, abort checking");
                abortCheck();
            },
            Qt::DirectConnection);
    }

    postScanEvent(10047, "starter_fix_scan", nullptr, -1);
    down()->markCheckStart();

    // A repair must not build on earlier results, so the cached ones go first. This has to come
    // before resetCheckState(), which derives the starting progress from the cache's count.
    if (!m_bIsPreDownload && state.repair) {
        cache()->clearAllCheckItems();
        cache()->removeLocalCachedCheckFileAndRepairCheckFile();
    }
}

// Without an install folder the other two folders stay empty as well. Later steps rely on that:
// readFolderVersion() then returns an empty version and writeFolderStamp() writes nothing.
void LdGameFileCheckThread::resolveFolders(RunState& state)
{
    LdGameFileManager* fileManager = files();
    state.installDir = fileManager->getInstallDirectory();
    LdSystem* system = LdSystem::instance();
    state.cacheDir = state.installDir.isEmpty() ? QString() : system->getGameDirectoryPath(state.installDir);
    state.usePreDownloadDir = m_bPreDownloadSwitch && !state.repair;
    // Needed in two cases: as an extra source of files during a normal check, and as the staging
    // folder of a pre-download check. A repair gets an empty path even with the switch on.
    state.preDownloadDir = state.installDir.isEmpty() || !(state.usePreDownloadDir || m_bIsPreDownload)
                               ? QString()
                               : system->getGamePreDownloadDirectoryPath(state.installDir);
    LD_LOGI("GameFilesNum:%d, ignoreCheck after localGameVersion:%s, InstallDir:%s,cacheDir:%s",
            int(m_lstFiles.size()), utf8(fileManager->getLocalVersion()).constData(),
            utf8(state.installDir).constData(), utf8(state.cacheDir).constData());
    if (state.usePreDownloadDir)
        LD_LOGI("%s", utf8(QStringLiteral("preDownloadDir: %1").arg(state.preDownloadDir)).constData());
}

// Brings the store, the progress and the wrong-version list to a starting state. Must run before
// loadRecords(), since it frees the records and clears the list that loadRecords() fills.
void LdGameFileCheckThread::resetCheckState(RunState& state)
{
    LdGameFileDataManager* data = store();
    LdGameFileCheckCachedManager* checkCache = cache();
    LdGameDownManager* downManager = down();

    data->freeModeData();
    data->freeAllGameObjectData();
    data->clearSampleHashFileModel();
    data->resetFileToMoveModelList();

    qint64 total = 0;
    // An entry without a size adds nothing to the total, but it still counts as a file in the
    // percentage below.
    for (const QVariantMap& entry : m_lstFiles) {
        if (entry.contains(QStringLiteral("size")))
            total += entry.value(QStringLiteral("size")).toLongLong();
    }
    m_llTotalSize = total;
    state.total = total;

    // Files already checked move the starting point of the bar: 250 checked out of 1000 entries
    // start it at 25. An empty list starts at 0, which also avoids the division by zero.
    const qint64 startCount =
        state.repair ? checkCache->getCheckedCount() : checkCache->countUnflaggedItems();
    const float startPercent =
        m_lstFiles.isEmpty() ? 0.0f : float(double(startCount) * 100.0 / double(m_lstFiles.size()));
    downManager->setCheckProgress(startCount, startPercent);
    downManager->resetCheckProgress();
    data->resetLocalFileSize();
    data->resetCachedCheckSize();
    // These plain and atomic fields are used by onCheckSize() on another thread. They can be reset
    // here without a lock because m_bTakesProgress is still false and the handler returns before
    // it reaches them.
    m_llProgressSum.store(0);
    m_llLastProgressMs = 0;
    m_fShownPercent.store(startPercent);
    {
        QMutexLocker locker(&m_wrongMutex);
        m_lstWrongVersion.clear();
    }
    LD_LOGI(
        "checkFrom:%d,GameFile totalSize:%lld,localFileSize:%lld,totalFileCount:%d,nCachedFileCheckSize:%lld,"
        "fCurCheckProgress:%f",
        m_nCheckFrom, static_cast<long long>(total), static_cast<long long>(files()->getLocalSize()),
        int(m_lstFiles.size()), static_cast<long long>(startCount), double(startPercent));

    diff()->clearIgnoreDiffLists();
}

// Gives the store one record per list entry. An entry without "dest" still gets its record; only
// the object name is left out. The records are allocated here and passed on as pointers, and this
// class does not delete them itself.
void LdGameFileCheckThread::loadRecords()
{
    LdGameFileDataManager* data = store();
    for (const QVariantMap& entry : m_lstFiles) {
        if (entry.contains(QStringLiteral("dest")))
            data->addGameObjectData(entry.value(QStringLiteral("dest")).toString());
        auto* mode = new LdGameFileMode();
        mode->setData(entry);
        data->pushSampleHashFileModel(mode);
    }
}

// Picks the sampling settings of the matching kind, pre-download or normal. Must follow
// loadRecords(), because the record count handed to the workers is read here.
void LdGameFileCheckThread::readSampleSettings(RunState& state)
{
    LdGameFileDataManager* data = store();
    state.hashCacheSwitch = data->isHashCacheCheckAccSwitchOn();
    state.sampleSwitch =
        m_bIsPreDownload ? data->isPreDownloadSampleHashSwitchOn() : data->isSampleHashSwitchOn();
    state.sampleNum = m_bIsPreDownload ? data->getPreDownloadSampleNum() : data->getSampleNum();
    state.sampleBlockMaxSize =
        m_bIsPreDownload ? data->getPreDownloadSampleBlockMaxSize() : data->getSampleBlockMaxSize();
    state.recordCount = data->getSampleHashFileModelCount();
    LD_LOGI("bForceFullHashCheck:%d, bHashCacheCheckSwitch:%d, bSampleHashSwitch:%d, sampleNums:%lld,"
            "sampleBlockMaxSize:%lld,totalModelSize:%d,totalFileSize:%lld",
            int(m_bForceFullHashCheck), int(state.hashCacheSwitch), int(state.sampleSwitch),
            static_cast<long long>(state.sampleNum), static_cast<long long>(state.sampleBlockMaxSize),
            int(state.recordCount), static_cast<long long>(state.total));
}

// Finds the version being checked and the versions that the staging folders claim to hold. The
// workers get all three; the folder versions stay empty when no usable stamp exists.
void LdGameFileCheckThread::resolveVersions(RunState& state)
{
    LdGameFileDataManager* data = store();
    state.checkVersion = m_bIsPreDownload ? data->getPreDownloadVersion() : data->getRemoteVersion();
    state.cacheDirVersion = readFolderVersion(state.cacheDir, false);
    if (state.usePreDownloadDir)
        state.preDownloadDirVersion = readFolderVersion(state.preDownloadDir, true);
    // At the switch the index no longer offers the pre-download it now installs: its files lie in
    // the pre-download folder and are taken from there.
    if (!state.usePreDownloadDir && !m_bIsPreDownload && !state.repair && !state.checkVersion.isEmpty() &&
        LdGameFileDataManager::preDownloadFolderVersions(state.installDir).contains(state.checkVersion)) {
        state.takesFromPreDownload = true;
        // No stamp is read in this case: the checked version was just found among the folder's
        // versions, so it is taken over directly.
        state.preDownloadDirVersion = state.checkVersion;
        LD_LOGI("pre-download folder holds the checked version %s, files are taken from there",
                utf8(state.checkVersion).constData());
    }
}

// Creates the workers, connects them and starts them one after the other. The returned list is for
// joining and deleting; m_lstWorkers holds the same pointers for abortCheck().
QList<LdGameFileSampleHashCheckThread*> LdGameFileCheckThread::startWorkers(const RunState& state)
{
    LdGameFileSampleHashCheckThread::Services workerServices;
    workerServices.store = m_services.store;
    workerServices.files = m_services.files;
    workerServices.cache = m_services.cache;
    workerServices.down = m_services.down;

    // A repair must find every damaged byte: a change between the sampled blocks passes the sampled
    // test, so a repair always takes the full MD5.
    const bool workerSampleSwitch = state.sampleSwitch && !m_bForceFullHashCheck && !state.repair;

    // Must be set before the first worker starts, or its early size reports would be thrown away
    // and the sum would stay too low.
    m_bTakesProgress.store(true);
    QList<LdGameFileSampleHashCheckThread*> workers;
    for (int i = 0; i < kWorkerCount; ++i) {
        auto* worker = new (std::nothrow) LdGameFileSampleHashCheckThread(
            i, state.hashCacheSwitch, workerSampleSwitch, double(state.sampleNum), state.sampleBlockMaxSize,
            state.recordCount, state.total, state.checkVersion, state.cacheDirVersion,
            state.preDownloadDirVersion, m_nCheckFrom, m_bPreDownloadSwitch, workerServices);
        // A failed allocation is logged and the check goes on with fewer workers. The others keep
        // their loop index as their number.
        if (!worker) {
            LD_LOGE("fail to new LdGameFileSampleHashCheckThread:%d", i);
            continue;
        }
        connect(
            worker, &LdGameFileSampleHashCheckThread::signalFileCheckFinished, worker,
            [](const QString& name) { LD_LOGI("threadId:%s end to check files", utf8(name).constData()); },
            Qt::DirectConnection);
        // Queued to the thread that owns this object, so the reports of several workers are
        // handled one at a time and the time stamp in onCheckSize() needs no lock. That thread
        // must run an event loop for progress to appear.
        connect(worker, &LdGameFileSampleHashCheckThread::signalFileCheckSize, this,
                &LdGameFileCheckThread::onCheckSize, Qt::QueuedConnection);
        // Appended on the worker's own thread, so the list is complete once the worker has ended.
        connect(
            worker, &LdGameFileSampleHashCheckThread::signalAddWrongVersionFile, worker,
            [this](const QString& dir, const QString& destPath) {
                // The pair is stored the other way round from the signal: first the file's
                // relative path, second its folder. removeWrongVersionFiles() reads it in that
                // order.
                QMutexLocker locker(&m_wrongMutex);
                m_lstWrongVersion.append(qMakePair(destPath, dir));
            },
            Qt::DirectConnection);
        {
            // Append and flag test share the lock with abortCheck(). A cancel that came before
            // this worker was listed is caught by the test, and the worker is told to stop before
            // it starts.
            QMutexLocker locker(&m_workersMutex);
            m_lstWorkers.append(worker);
            if (m_bAbort.load())
                worker->Abort();
        }
        workers.append(worker);
        // Has to be set before start(), since the worker's thread may read it as soon as it runs.
        worker->setTakesFromPreDownloadFolder(state.takesFromPreDownload);
        worker->start(QThread::InheritPriority);
    }
    return workers;
}

// Waits for the workers, deletes them and leaves the caller's list empty. After it, no worker
// appends to the wrong-version list, so that list is final for the next step.
void LdGameFileCheckThread::joinWorkers(QList<LdGameFileSampleHashCheckThread*>& workers)
{
    // QThread::wait cannot miss a worker that ended before the wait began.
    for (LdGameFileSampleHashCheckThread* worker : qAsConst(workers)) {
        if (worker->isFinished()) {
            LD_LOGI("no need thread exec for LdGameFileSampleHashCheckThread %d finished", worker->index());
        } else {
            worker->wait();
            LD_LOGI("break thread exec for LdGameFileSampleHashCheckThread %d finished", worker->index());
        }
    }
    {
        // The shared list is emptied before the workers are deleted. Otherwise a cancel from
        // another thread could call Abort() on a deleted worker.
        QMutexLocker locker(&m_workersMutex);
        m_lstWorkers.clear();
    }
    qDeleteAll(workers);
    workers.clear();

    // Reports still queued are older than this end and must not pull the bar back. The 100 goes
    // through the same queue as the reports, behind all of them, so it is the last value shown.
    m_bTakesProgress.store(false);
    // The queued call captures the manager pointer and not this object, so it can still run after
    // the check thread object has been destroyed.
    LdGameDownManager* downManager = down();
    QMetaObject::invokeMethod(
        downManager, [downManager] { downManager->updateCheckProgress(100.0f); }, Qt::QueuedConnection);
}

// Deletes the staged files that the workers found to be of another version. One file that cannot
// be deleted makes the whole step fail, and run() then ends without writing a stamp.
bool LdGameFileCheckThread::removeWrongVersionFiles(const RunState& state)
{
    QList<QPair<QString, QString>> wrong;
    {
        QMutexLocker locker(&m_wrongMutex);
        wrong = m_lstWrongVersion;
    }
    LD_LOGI("Process clean wrong version file, size: %d, checkVersion: %s, cacheDirVer: %s, "
            "preDownloadDirVer: %s",
            int(wrong.size()), utf8(state.checkVersion).constData(), utf8(state.cacheDirVersion).constData(),
            utf8(state.preDownloadDirVersion).constData());
    QList<QPair<QString, QString>> left;
    for (const auto& pair : qAsConst(wrong)) {
        // The relative path comes from the file list, so it is joined by the validator, which
        // keeps it under its folder. An empty result means refusal: nothing is deleted and the
        // pair counts as failed.
        const QString path = LdInputValidator::joinUnderBase(QDir::cleanPath(pair.second), pair.first);
        QFile file(path);
        QString error;
        // A file that no longer exists counts as failed too, because QFile::remove returns false
        // for it.
        if (!path.isEmpty() && file.remove()) {
            LD_LOGI("remove wrong version file succeed: %s", utf8(path).constData());
            continue;
        }
        error = path.isEmpty() ? QStringLiteral("path refused") : file.errorString();
        LD_LOGW("remove wrong version file failed, err: %s, path: %s", utf8(error).constData(),
                utf8(path).constData());
        left.append(pair);
    }
    {
        QMutexLocker locker(&m_wrongMutex);
        m_lstWrongVersion = left;
    }
    return left.isEmpty();
}

// Records which version the staged files belong to; resolveVersions() reads it back in a later
// run. It may be written only after the wrong-version files are gone, or the stamp would vouch for
// files of another version.
void LdGameFileCheckThread::writeFolderStamp(const RunState& state)
{
    const QString stampFolder = m_bIsPreDownload ? state.preDownloadDir : state.cacheDir;
    if (stampFolder.isEmpty())
        return;
    QJsonObject stamp;
    stamp.insert(QStringLiteral("version"), state.checkVersion);
    // JSON numbers are doubles. Milliseconds since 1970 are far below 2^53, so the value is stored
    // exactly.
    stamp.insert(QStringLiteral("ts"), double(QDateTime::currentMSecsSinceEpoch()));
    const QByteArray content = QJsonDocument(stamp).toJson(QJsonDocument::Compact);
    const QString stampPath =
        QDir::cleanPath(stampFolder + QLatin1Char('/') + QLatin1String(kDownInfoFileName));
    QString error;
    // A failed write is logged and nothing more; the run still reports its result.
    const bool written = writeJsonFile(content, stampPath, error);
    LD_LOGI("write dir down info json ret: %d, error: %s, content: %s, path: %s", int(written),
            utf8(error).constData(), content.constData(), utf8(stampPath).constData());
}

// Decides how a completed check ends. The scan event carries "1" when a download is needed, "0"
// when nothing is missing and "2" when the disk is too small; run() sends "3" for a failed
// removal.
void LdGameFileCheckThread::reportResult(const RunState& state)
{
    LdGameFileDataManager* data = store();
    LdGameDownManager* downManager = down();
    LdGameFileCheckCachedManager* checkCache = cache();

    // The end must be marked before the elapsed time is read below, as both events report that
    // time.
    downManager->markCheckEnd();
    const qint64 needSize = data->getCachedCheckSize();
    const qint64 localSize = data->getLocalFileSize();
    const bool needDownload = needSize >= 1;
    const qint64 elapsed = downManager->getCheckElapsedTime();

    if (m_nCheckFrom == 3)
        postScanEvent(10059, "starter_game_update_scan_succ", nullptr, elapsed);

    // Saves the results per worker number, with repairs going to their own files. This precedes
    // the disk test so that dropWorkLists() in the last branch clears up after the saves and not
    // before them.
    if (state.hashCacheSwitch) {
        for (int i = 0; i < kWorkerCount; ++i) {
            if (state.repair)
                checkCache->saveRepairGameItemToFile(i);
            else
                checkCache->saveGameFileItemToFile(i, m_bIsPreDownload);
        }
    }

    downManager->setCheckNeedDownload(needDownload);

    qint64 available = 0;
    const bool diskEnough = data->isDiskEnoughDownload(needSize, available);
    // Free space matters only if something has to be downloaded: with needSize 0 the check
    // succeeds even on a full disk.
    if (diskEnough || !needDownload) {
        data->readHistoryFilesConfig(m_bIsPreDownload);
        files()->setLocalSize(state.total, localSize, m_bIsPreDownload);
        diff()->exportIgnoreDiffListFile(m_bIsPreDownload);
        postScanEvent(10048, "starter_fix_scan_succ", needDownload ? "1" : "0", elapsed);
        LD_LOGI("bDiskEnough:%d,totalFileSize:%lld,llLocalDoneFileSize:%lld, llNeedDownGameFileSize:%lld B, "
                "bNeedDownGame:%d",
                int(diskEnough), static_cast<long long>(state.total), static_cast<long long>(localSize),
                static_cast<long long>(needSize), int(needDownload));
    } else {
        // Dropping the lists comes before the signal, so a receiver that reacts at once no longer
        // finds the records of this check.
        dropWorkLists();
        emit data->showDiskIsEnoughAlertDlgSignal(false, m_nCheckFrom, needSize, available);
        LD_LOGW("eCheckFrom:%d,bDiskEnough:%d,bNeedDownGame:%d,remoteToalSize:[%lld], "
                "llLocalDoneFileSize:[%lld], "
                "llNeedDownGameFileSize:[%lld]B, llNeedDownSize: [%lld], abort download game!!!",
                m_nCheckFrom, int(diskEnough), int(needDownload), static_cast<long long>(state.total),
                static_cast<long long>(localSize), static_cast<long long>(needSize),
                static_cast<long long>(needSize));
        postScanEvent(10048, "starter_fix_scan_succ", "2", elapsed);
    }
}

// Fixed sequence from claim to release. Each way out after a successful claim must call
// setRunning(false); a forgotten one would block further checks until the process ends.
void LdGameFileCheckThread::run()
{
    if (!claimRun())
        return;

    RunState state;
    state.ui = LdUIManager::getInstance();
    state.repair = m_nCheckFrom == 2;

    startCheck(state);
    resolveFolders(state);
    resetCheckState(state);
    loadRecords();
    readSampleSettings(state);
    resolveVersions(state);

    QList<LdGameFileSampleHashCheckThread*> workers = startWorkers(state);
    joinWorkers(workers);

    // Tested after the join, when no worker uses the lists any more. The flag is not looked at
    // again afterwards, so a later abort no longer stops the steps below.
    if (m_bAbort.load()) {
        dropWorkLists();
        LD_LOGI("eCheckFrom:%d, abort Sample Hash Thread, abort download game!!!", m_nCheckFrom);
        disconnect(state.cancelConnection);
        // Released before the signal is sent, so a receiver that starts a new check right away is
        // not turned away by claimRun().
        setRunning(false);
        emit state.ui->SignalGameFileCheckingAborted();
        return;
    }

    const bool removed = removeWrongVersionFiles(state);
    disconnect(state.cancelConnection);

    // The old stamp stays in place here, because files of another version are still in the folder.
    // The end is marked before the event asks for the elapsed time.
    if (!removed) {
        LD_LOGW("clean wrong version file failed");
        dropWorkLists();
        setRunning(false);
        down()->markCheckEnd();
        postScanEvent(10048, "starter_fix_scan_succ", "3", down()->getCheckElapsedTime());
        emit state.ui->SignalCheckRemoveFileFailed();
        return;
    }

    writeFolderStamp(state);
    reportResult(state);
    // Released last, so no other check can start while the stamp, the cache files and the result
    // are still being written.
    setRunning(false);
}
