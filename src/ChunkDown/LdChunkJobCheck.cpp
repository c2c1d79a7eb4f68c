/*
 * Works out, before a download, how much of each wanted file is already on disk and where complete
 * copies lie. run() loads the state files and path indexes, picks the wanted files and tries the
 * cheap answers first; a file without one gets a check process. Answers from the cache or a
 * finished record are recorded at once, the others after the pool has ended, both through
 * recordResult, which fills the cache that neededBytes reads later. The byte counter, the indexes
 * and the cache belong to the job's thread, so the processes report to them through queued
 * signals.
 */
#include "ChunkDown/LdChunkJobCheck.h"

#include "ChunkDown/LdChunkCheckProcess.h"
#include "ChunkDown/LdChunkJobRecords.h"
#include "ChunkDown/LdChunkLog.h"
#include "ChunkDown/LdChunkPathProbe.h"
#include "ChunkDown/LdChunkProcessUtil.h"
#include "ChunkDown/LdChunkRunFlags.h"
#include "Utils/LdInputValidator.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent>

#include <atomic>
#include <limits>

namespace {
// Shared by every check of the process, like the receivers that get the throttled signals.
std::atomic<qint64> s_lastProgressMs{std::numeric_limits<qint64>::min() / 2};

// Paths from the resource list or from the caller go through this before they are logged.
QString shown(const QString& text)
{
    return LdInputValidator::printable(text);
}

// Qt 5's QtConcurrent::mapped takes the type of its future from the result_type of a function
// object, so the alias must stay. The call itself runs on a pool thread.
struct RunCheck
{
    using result_type = CheckProcessResult;
    CheckProcessResult operator()(LdChunkCheckProcess* process) const { return process->CheckNeedDownload(); }
};
} // namespace

// Null models become empty ones, so the rest of the class dereferences both without a test.
// Whether a chunk or staging folder was given is taken from the raw setup strings, because a QDir
// built from an empty path can no longer tell.
LdChunkJobCheck::LdChunkJobCheck(std::unique_ptr<LdChunkCheckCache> cache, const Setup& setup,
                                 LdChunkJobRecords& records, QObject* parent)
    : QObject(parent), m_pCache(std::move(cache)),
      m_model(setup.model ? setup.model : QSharedPointer<LdGameChunkResourceModel>::create()),
      m_localModel(setup.localModel ? setup.localModel : QSharedPointer<LdGameChunkResourceModel>::create()),
      m_strLocalVersion(setup.localVersion), m_chunkDir(QDir::cleanPath(setup.chunkDir)),
      m_destDir(QDir::cleanPath(setup.destDir)), m_bHasChunkDir(!setup.chunkDir.isEmpty()),
      m_bHasDestDir(!setup.destDir.isEmpty()), m_strGameDir(QDir::cleanPath(setup.gameDir)),
      m_bIgnoreDiff(setup.ignoreDiff), m_checkFunc(setup.checkFunc),
      m_spRunFlags(setup.runFlags ? setup.runFlags : std::make_shared<LdChunkRunFlags>()), m_records(records)
{
    for (const QString& path : setup.additionDirs) {
        // An empty entry would turn into the current folder and be searched for finished files.
        if (path.isEmpty())
            continue;
        m_additionDirs.append(QDir(QDir::cleanPath(path)));
        LD_CHUNK_LOGI("addition dir add: %s", qUtf8Printable(m_additionDirs.last().absolutePath()));
    }
}

LdChunkJobCheck::~LdChunkJobCheck()
{
    // Processes are still here when a re-check was not forgotten; run() itself takes its own out
    // of the list. No pool task may be running them by now.
    qDeleteAll(m_processes);
}

// ---------------------------------------------------------------------------------------------
// Paths

QString LdChunkJobCheck::chunkDirOf(const LdChunkDownModel& file) const
{
    // An empty answer makes run() refuse the file, so a job without this folder checks nothing.
    if (!m_bHasChunkDir)
        return QString();
    return LdInputValidator::joinUnderBase(m_chunkDir.absolutePath(), file.destPath);
}

QString LdChunkJobCheck::destPathOf(const LdChunkDownModel& file) const
{
    if (!m_bHasDestDir)
        return QString();
    return LdInputValidator::joinUnderBase(m_destDir.absolutePath(), file.destPath);
}

QString LdChunkJobCheck::installedPathOf(const LdChunkDownModel& file) const
{
    // Looked up once per check, not for every file.
    if (m_nGameDirFound < 0)
        m_nGameDirFound = !m_strGameDir.isEmpty() && QFileInfo(m_strGameDir).isDir() ? 1 : 0;
    // The lookup has three states: -1 for not yet done, 0 for no game folder, 1 for found. An
    // empty game folder setting also ends as 0.
    if (m_nGameDirFound == 0)
        return QString();
    return LdInputValidator::joinUnderBase(m_strGameDir, file.destPath);
}

const LdChunkDownModel* LdChunkJobCheck::fileAt(int index) const
{
    // Lookups in the index hashes answer -1 for an unknown path, which ends here as null. The
    // returned pointer leads into the model's own list and holds as long as that list is not
    // changed.
    if (index < 0 || index >= m_model->fileModels.size())
        return nullptr;
    return &m_model->fileModels.at(index);
}

// ---------------------------------------------------------------------------------------------
// The run

void LdChunkJobCheck::run(const QStringList& specifyFiles)
{
    // Must come first: wantedFiles looks paths up in the index built here, and checkWithoutReading
    // needs the cache and the staging state it prepares.
    const QList<QJsonObject> additionStates = loadStates();
    const QList<int> wanted = wantedFiles(specifyFiles);
    LD_CHUNK_LOGI("start check all game model: %d", wanted.size());
    // Folders that are not there are looked up once for all their files.
    LdChunkPathProbe probe;
    // The game folder may have appeared or gone since the last run, so the remembered answer is
    // dropped.
    m_nGameDirFound = -1;
    m_nothingOnDisk.clear();

    for (int index : qAsConst(wanted)) {
        if (m_spRunFlags->aborted.load())
            break;
        const LdChunkDownModel& file = m_model->fileModels.at(index);
        QString reason;
        if (!LdChunkProcessUtil::checkModel(file, &reason) || chunkDirOf(file).isEmpty() ||
            destPathOf(file).isEmpty()) {
            LD_CHUNK_LOGE("file refused: %s, path: %s", qUtf8Printable(reason),
                          qUtf8Printable(shown(file.destPath)));
            // A refused file gets no result in this run, yet its size counts as checked so that
            // the progress can still reach the total.
            m_llCheckedSize += file.size;
            continue;
        }

        // The order matters: the cache and the finished records are asked first, and the disk is
        // probed when they gave no answer. Each call that returns true has already counted the
        // file's size.
        if (checkWithoutReading(file, additionStates) || checkNothingOnDisk(file, probe))
            continue;
        // Built here but not started. The list's length at this point gives the files settled by
        // checkNothingOnDisk their place among the processes.
        m_processes << newCheckProcess(file);
    }

    // Whatever the cache and the state files could not tell is read from disk on the pool.
    runCheckProcesses();
}

QList<QJsonObject> LdChunkJobCheck::loadStates()
{
    // The check cache holds for one pair of versions; another pair starts from an empty one.
    const QString version = m_model->version;
    const QString localVersion = m_localModel->version;
    // The cache is also null after takeCache, so a second run then starts with an empty one. The
    // local side of the pair is the local model's version, not m_strLocalVersion, which goes to
    // the checks.
    if (!m_pCache || m_pCache->m_strVersion != version || m_pCache->m_strLocalVersion != localVersion) {
        m_pCache.reset(new LdChunkCheckCache());
        m_pCache->m_strVersion = version;
        m_pCache->m_strLocalVersion = localVersion;
    }

    // A path listed twice keeps its later position, since insert replaces the value: listed at 2
    // and 7, it is found at 7.
    m_destIndex.clear();
    m_localIndex.clear();
    for (int i = 0; i < m_model->fileModels.size(); ++i)
        m_destIndex.insert(m_model->fileModels.at(i).destPath, i);
    for (int i = 0; i < m_localModel->fileModels.size(); ++i)
        m_localIndex.insert(m_localModel->fileModels.at(i).destPath, i);

    m_records.loadStaging();
    QList<QJsonObject> additionStates;
    for (const QDir& dir : qAsConst(m_additionDirs)) {
        bool usable = false;
        const QJsonObject state = m_records.readFolderState(dir, false, &usable);
        // An unusable state still takes a slot, because checkWithoutReading pairs the states with
        // m_additionDirs by position.
        additionStates << (usable ? state : QJsonObject());
    }
    return additionStates;
}

QList<int> LdChunkJobCheck::wantedFiles(const QStringList& specifyFiles)
{
    QList<int> wanted;
    const quint64 total = m_model->totalSize;
    if (specifyFiles.isEmpty()) {
        for (int i = 0; i < m_model->fileModels.size(); ++i)
            wanted << i;
        m_llCheckedSize = 0;
        return wanted;
    }
    quint64 wantedBytes = 0;
    for (const QString& path : specifyFiles) {
        const int index = m_destIndex.value(path, -1);
        if (index < 0) {
            LD_CHUNK_LOGW("specify file not in the resource list, dest: %s", qUtf8Printable(shown(path)));
            continue;
        }
        // A path named twice is checked once, and its bytes must not be added twice to
        // wantedBytes.
        if (wanted.contains(index))
            continue;
        wanted << index;
        wantedBytes += m_model->fileModels.at(index).size;
    }
    // With a total of 1000 bytes and 300 wanted, the progress starts at 700 and reaches 1000 as
    // the wanted files are checked. The comparison keeps the unsigned difference from wrapping
    // when the wanted sizes exceed the listed total.
    m_llCheckedSize = total > wantedBytes ? total - wantedBytes : 0;
    return wanted;
}

bool LdChunkJobCheck::checkWithoutReading(const LdChunkDownModel& file,
                                          const QList<QJsonObject>& additionStates)
{
    const QString destRoot = m_destDir.absolutePath();
    const auto cached = m_pCache->m_results.constFind(file.destPath);
    // Results of other types are not reused from an earlier run. One that no longer holds does not
    // end the method: the finished records below may still settle the file.
    if (cached != m_pCache->m_results.constEnd() && cached->m_nType >= 1 && cached->m_nType <= 3) {
        if (LdChunkCheckProcess::IsCachedResultTrusted(*cached, file)) {
            LD_CHUNK_LOGD("check hit, type: %d, cache: %s", cached->m_nType, qUtf8Printable(file.destPath));
            recordResult(file, *cached, false);
            return true;
        }
        LD_CHUNK_LOGD("check cache no longer holds, type: %d, cache: %s", cached->m_nType,
                      qUtf8Printable(file.destPath));
    }

    // Filled in for a complete file, whose whole size needs no download. Type 0 stands for not
    // settled until one of the steps below sets another.
    CheckProcessResult found;
    found.m_strRelativePath = file.destPath;
    found.m_llNoNeedDownloadSize = file.size;
    found.m_bValid = true;
    if (LdChunkCheckProcess::IsFinishedRecordTrusted(file, destRoot, m_records.stagingState(),
                                                     &found.m_identity)) {
        found.m_nType = 2;
        found.m_strSourceDir = destRoot;
    } else {
        // The staging folder was asked first; among the addition folders the first one with a
        // trusted record wins, in the order they were set up.
        for (int d = 0; d < m_additionDirs.size(); ++d) {
            const QString folder = m_additionDirs.at(d).absolutePath();
            if (LdChunkCheckProcess::IsFinishedRecordTrusted(file, folder, additionStates.at(d),
                                                             &found.m_identity)) {
                found.m_nType = 3;
                found.m_strSourceDir = folder;
                break;
            }
        }
    }
    // The file is created as the last resort, when no record vouches for a copy. Returning false
    // records nothing and leaves the file to the next step in run().
    if (found.m_nType == 0 && !(file.size == 0 && touchEmptyFile(file, &found)))
        return false;
    recordResult(file, found, false);
    return true;
}

bool LdChunkJobCheck::touchEmptyFile(const LdChunkDownModel& file, CheckProcessResult* found) const
{
    const QString path = destPathOf(file);
    // exists() follows links and answers false for a link whose target is missing. The second test
    // catches that case, where opening the path would create a file at the link's target.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        return false;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile touch(path);
    // ReadWrite creates a missing file without truncating one that has appeared since the test. A
    // folder that mkpath could not make shows up here as a failed open.
    if (!touch.open(QIODevice::ReadWrite)) {
        LD_CHUNK_LOGW("Failed to touch file, error: %s, path: %s", qUtf8Printable(touch.errorString()),
                      qUtf8Printable(path));
        return false;
    }
    touch.close();
    found->m_nType = 2;
    found->m_strSourceDir = m_destDir.absolutePath();
    found->m_identity = LdFileIdentity::of(path);
    return true;
}

bool LdChunkJobCheck::checkNothingOnDisk(const LdChunkDownModel& file, LdChunkPathProbe& probe)
{
    CheckProcessResult result;
    if (!LdChunkCheckProcess::CheckNothingOnDisk(
            file, chunkDirOf(file), m_strLocalVersion, m_strGameDir, installedPathOf(file), m_destDir,
            m_additionDirs, m_bIgnoreDiff, m_model->resourcesExcludePath, &result, &probe))
        return false;
    m_nothingOnDisk.insert(file.destPath);
    // The progress a check process would report; the end of the check reports the total.
    m_llCheckedSize += file.size;
    emitProgress(false);
    // The number of processes so far fixes the place: with three in the list, this result is
    // recorded after the third one's and before that of a fourth.
    m_settled.append(qMakePair(m_processes.size(), result));
    return true;
}

void LdChunkJobCheck::runCheckProcesses()
{
    // Taken out before anything can return, so that an aborted run leaves no results behind for
    // the next one.
    const QVector<QPair<int, CheckProcessResult>> settled = m_settled;
    m_settled.clear();
    // Without a check process nothing else reports the end.
    if (m_processes.isEmpty())
        emitProgress(true);
    if (m_processes.isEmpty() && settled.isEmpty())
        return;

    QFuture<CheckProcessResult> future;
    if (!m_processes.isEmpty()) {
        // Waited for right here: it has always ended before the check returns.
        future = QtConcurrent::mapped(m_processes, RunCheck());
        // The nested loop keeps this thread handling events while the pool works, so queued
        // progress gets through. A future that ends between the test and exec() still has its
        // finished event queued, which then quits the loop.
        QEventLoop loop;
        QFutureWatcher<CheckProcessResult> watcher;
        connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec();
        // exec() also returns when the thread is told to quit. The processes are deleted below, so
        // the pool must really be done with them first.
        future.waitForFinished();
        // Progress still queued belongs before the results.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }

    const QList<LdChunkCheckProcess*> processes = m_processes;
    // Emptied before the deletions, so that a slot reached from recordResult's signals cannot find
    // a deleted process through abortProcesses.
    m_processes.clear();
    // An aborted check may have stopped halfway, so none of its results enter the cache, not even
    // the settled ones.
    if (m_spRunFlags->aborted.load()) {
        qDeleteAll(processes);
        return;
    }
    const auto record = [this](const CheckProcessResult& result) {
        if (!result.m_bValid)
            return;
        const LdChunkDownModel* file = fileAt(m_destIndex.value(result.m_strRelativePath, -1));
        if (file)
            recordResult(*file, result, true);
    };
    // In the files' order, as if every file had had its process.
    int next = 0;
    // Goes one step past the last process, to reach results settled behind it. With two processes
    // and results settled at 0 and 2, the order is settled, process, process, settled.
    for (int i = 0; i <= processes.size(); ++i) {
        while (next < settled.size() && settled.at(next).first <= i)
            record(settled.at(next++).second);
        if (i == processes.size())
            break;
        LdChunkCheckProcess* process = processes.at(i);
        // The future holds the results itself, so the process can be deleted before its result is
        // recorded.
        const CheckProcessResult result = future.resultAt(i);
        delete process;
        record(result);
    }
}

LdChunkCheckProcess* LdChunkJobCheck::newCheckProcess(const LdChunkDownModel& file)
{
    // Stays default-constructed for a file that the local list does not hold.
    LdChunkDownModel oldModel;
    const int localIndex = m_localIndex.value(file.destPath, -1);
    if (localIndex >= 0 && localIndex < m_localModel->fileModels.size())
        oldModel = m_localModel->fileModels.at(localIndex);
    auto* process = new LdChunkCheckProcess(file, chunkDirOf(file), m_strLocalVersion, oldModel, m_strGameDir,
                                            installedPathOf(file), m_destDir, m_additionDirs, m_bIgnoreDiff,
                                            m_model->resourcesExcludePath, m_checkFunc);
    // CheckNeedDownload runs on a pool thread, while the slots change the plain byte counter. The
    // queued connection moves them to this object's thread.
    connect(process, &LdChunkCheckProcess::SignalCheckChunkSizeDone, this, &LdChunkJobCheck::addCheckedBytes,
            Qt::QueuedConnection);
    connect(process, &LdChunkCheckProcess::SignalCheckDone, this, &LdChunkJobCheck::reportCheckDone,
            Qt::QueuedConnection);
    process->setRunFlags(m_spRunFlags);
    return process;
}

void LdChunkJobCheck::recordResult(const LdChunkDownModel& file, const CheckProcessResult& result,
                                   bool fromCheck)
{
    m_pCache->m_results.insert(file.destPath, result);
    // Files that went through a process or checkNothingOnDisk have their bytes counted already;
    // adding the size again would push the progress past the total.
    if (!fromCheck) {
        m_llCheckedSize += file.size;
        emitProgress(false);
    }
    // Types 2 to 4 name a folder holding a complete copy, which is announced for moving; 1 and 5
    // need no move.
    switch (result.m_nType) {
    case 1:
    case 5:
        break;
    case 2:
    case 3:
    case 4:
        emit moveFound(result.m_strSourceDir, file.destPath, qint64(file.size));
        break;
    default:
        LD_CHUNK_LOGE("CheckProcessResult is valid but the type is %d", result.m_nType);
        break;
    }
    LD_CHUNK_LOGD(
        "check result for %s, type: %d, m_llNoNeedDownloadSize: %llu, m_needDownloadIndexes.size(): "
        "%d, m_strSourceDir: %s",
        qUtf8Printable(file.destPath), result.m_nType,
        static_cast<unsigned long long>(result.m_llNoNeedDownloadSize), result.m_needDownloadIndexes.size(),
        qUtf8Printable(result.m_strSourceDir));
}

void LdChunkJobCheck::emitProgress(bool force)
{
    const qint64 now = QDeadlineTimer::current().deadline();
    // With the default of 16 ms, a call 16 ms after the last signal is held back and one after 17
    // ms goes out. The counter has grown anyway, so the next signal carries the skipped bytes. The
    // starting value is half the minimum so that this subtraction cannot overflow.
    if (!force && now - s_lastProgressMs.load() <= m_nProgressIntervalMs)
        return;
    s_lastProgressMs.store(now);
    emit checkedSizeUpdate(m_llCheckedSize, m_model->totalSize);
}

void LdChunkJobCheck::addCheckedBytes(qulonglong size)
{
    m_llCheckedSize += size;
    emitProgress(false);
}

void LdChunkJobCheck::reportCheckDone()
{
    // Forced, because the process's last bytes may have fallen into the throttled interval.
    emitProgress(true);
}

// ---------------------------------------------------------------------------------------------
// After the run

QStringList LdChunkJobCheck::unusedLocalFiles() const
{
    // The names come in the hash's order, not in that of the local list.
    QStringList unused;
    for (auto it = m_localIndex.constBegin(); it != m_localIndex.constEnd(); ++it) {
        if (!m_destIndex.contains(it.key()))
            unused << it.key();
    }
    return unused;
}

quint64 LdChunkJobCheck::neededBytes(const QStringList& specifyFiles) const
{
    if (!m_pCache)
        return m_model->totalSize;
    const quint64 total = m_model->totalSize;
    if (specifyFiles.isEmpty()) {
        // Results are summed over the cache, leaving out paths that the current list does not
        // hold.
        quint64 present = 0;
        for (const CheckProcessResult& result : qAsConst(m_pCache->m_results)) {
            if (m_destIndex.contains(result.m_strRelativePath))
                present += result.m_llNoNeedDownloadSize;
        }
        // The sizes are unsigned: if 120 bytes were recorded as present for a total of 100, the
        // answer is 0 rather than a huge number.
        return total - qMin(present, total);
    }
    quint64 needed = 0;
    for (const QString& path : specifyFiles) {
        const LdChunkDownModel* file = fileAt(m_destIndex.value(path, -1));
        if (!file) {
            LD_CHUNK_LOGW("specify file not in the resource list, dest: %s", qUtf8Printable(shown(path)));
            continue;
        }
        const quint64 present = m_pCache->m_results.value(path).m_llNoNeedDownloadSize;
        // Limited for each file, so a surplus on one cannot hide bytes missing from another: 50
        // bytes with 20 present need 30.
        needed += file->size > present ? file->size - present : 0;
    }
    return needed;
}

// ---------------------------------------------------------------------------------------------
// Re-checks and the end of a run

LdChunkCheckProcess* LdChunkJobCheck::startRecheck(const LdChunkDownModel& file)
{
    // Time has passed since the run, so the game folder is looked up anew. The process is created
    // and kept here, but running it is left to the caller.
    m_nGameDirFound = -1;
    LdChunkCheckProcess* process = newCheckProcess(file);
    m_processes << process;
    return process;
}

void LdChunkJobCheck::forgetRecheck(LdChunkCheckProcess* process)
{
    // Out of the list before it is deleted, so abortProcesses and the destructor do not touch it
    // again.
    m_processes.removeOne(process);
    delete process;
}

void LdChunkJobCheck::abortProcesses()
{
    // Sets the flag and returns without waiting, so the processes may still be running afterwards.
    for (LdChunkCheckProcess* process : qAsConst(m_processes))
        process->setAborted();
}

void LdChunkJobCheck::deleteProcesses()
{
    qDeleteAll(m_processes);
    m_processes.clear();
}
