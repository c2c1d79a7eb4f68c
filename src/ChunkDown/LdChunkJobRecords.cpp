/*
 * Keeps a download's progress in two JSON files: the main state in the configuration folder and
 * the list of finished files in the staging folder. A finished file's record waits in m_pending,
 * moves to m_syncing while a pool task syncs the file, then to m_synced, and from there into the
 * staging state. That order keeps the state file from naming a file before its sync has succeeded.
 * The pool's answer comes back queued through the context object, whose thread owns these maps.
 * loadStaging must run before records are written, since they are added to the state it sets up.
 */
#include "ChunkDown/LdChunkJobRecords.h"

#include "ChunkDown/LdChunkDownModel.h"
#include "ChunkDown/LdChunkLog.h"
#include "ChunkDown/LdChunkProcessUtil.h"
#include "Utils/LdInputValidator.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QMetaObject>
#include <QObject>

#include <limits>

namespace {
// State files can hold arbitrary text, so values read from them pass through here on their way to
// the log.
QString shown(const QString& text)
{
    return LdInputValidator::printable(text);
}
} // namespace

// Whether there is a staging folder is told separately, since a QDir of an empty path looks like
// the current folder.
LdChunkJobRecords::LdChunkJobRecords(QObject* context, const QString& version, const QDir& mainDir,
                                     const QDir& stagingDir, bool hasStagingDir, const PoolRunner& runOnPool)
    : m_pContext(context), m_strVersion(version), m_mainDir(mainDir), m_stagingDir(stagingDir),
      m_bHasStagingDir(hasStagingDir), m_fnRunOnPool(runOnPool)
{
}

// Resumes the main state of the same version or starts a new one, and returns the download time
// spent so far in milliseconds.
qint64 LdChunkJobRecords::loadMain()
{
    const QString path = m_mainDir.filePath(QString::fromLatin1(kMainStateFileName));
    QString error;
    const QJsonDocument document = LdChunkDownModel::readJsonFile(path, error);
    QString reason;
    // A document that failed to parse or is not an object gives an empty object here, so the tests
    // below can read from it in any case.
    const QJsonObject object = document.object();
    if (!error.isEmpty()) {
        reason = error;
    } else if (!document.isObject() || object.isEmpty()) {
        reason = QStringLiteral("json not valid");
    } else if (object.value(QStringLiteral("downloadVer")).toString() != m_strVersion) {
        reason = QStringLiteral("downloadVer diff: %1 != %2")
                     .arg(shown(object.value(QStringLiteral("downloadVer")).toString()), m_strVersion);
    } else if (object.value(QStringLiteral("downloadStatus")).toString() != QLatin1String("downloading")) {
        reason = QStringLiteral("downloadStatus is not download, value: ") +
                 shown(object.value(QStringLiteral("downloadStatus")).toVariant().toString());
    }
    if (reason.isEmpty()) {
        // The whole object is kept, so fields this class does not know survive the next write.
        m_mainState = object;
        LD_CHUNK_LOGI(
            "load config: %s",
            qUtf8Printable(shown(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)))));
    } else {
        LD_CHUNK_LOGI("no main(%s) chunk info, because %s", qUtf8Printable(path), qUtf8Printable(reason));
        // The new state replaces the old file at once. It has no downloadTime, so the method then
        // returns 0.
        m_mainState = QJsonObject();
        m_mainState.insert(QStringLiteral("downloadVer"), m_strVersion);
        setMainStatus(QStringLiteral("downloading"));
        writeMain();
    }
    quint64 seconds = 0;
    // The upper limit is the largest qint64 divided by 1000, so the conversion to milliseconds
    // cannot overflow. A stored 90 gives 90000; a missing or refused value gives 0.
    if (!LdInputValidator::toWholeNumber(m_mainState.value(QStringLiteral("downloadTime")),
                                         quint64(std::numeric_limits<qint64>::max() / 1000), &seconds))
        seconds = 0;
    return qint64(seconds) * 1000;
}

void LdChunkJobRecords::writeMain()
{
    // A job without a configuration folder keeps no main state rather than writing beside the program.
    if (m_mainDir.path().isEmpty() || m_mainDir.path() == QLatin1String(".")) {
        // QDir turns an empty path into ".", which is why both forms are tested.
        LD_CHUNK_LOGW("SafeWriteFile failed, err: no chunk configuration folder");
        return;
    }
    QString error;
    const QByteArray bytes = QJsonDocument(m_mainState).toJson(QJsonDocument::Compact);
    // A failed write is just logged; the state stays in memory and the next write carries it
    // whole.
    if (!LdChunkDownModel::writeJsonFile(bytes, m_mainDir.filePath(QString::fromLatin1(kMainStateFileName)),
                                         error))
        LD_CHUNK_LOGW("SafeWriteFile failed, err: %s", qUtf8Printable(error));
}

// Reads one folder's list of finished files, for the staging folder and the addition folders
// alike. The usable pointer must not be null: it is set on every way out, and an unusable file
// gives an empty object.
QJsonObject LdChunkJobRecords::readFolderState(const QDir& dir, bool isStaging, bool* usable) const
{
    if (isStaging && !m_bHasStagingDir) {
        *usable = false;
        return QJsonObject();
    }
    const QString path = dir.absoluteFilePath(QString::fromLatin1(kDestStateFileName));
    QString error;
    const QJsonDocument document = LdChunkDownModel::readJsonFile(path, error);
    const QJsonObject object = document.object();
    QString reason;
    if (!error.isEmpty())
        reason = error;
    else if (!document.isObject() || object.isEmpty())
        reason = QStringLiteral("json not valid");
    else if (object.value(QStringLiteral("version")).toString() != m_strVersion)
        reason =
            QStringLiteral("version diff: %1 != %2")
                .arg(shown(object.value(QStringLiteral("version")).toVariant().toString()), m_strVersion);
    *usable = reason.isEmpty();
    // Usable means readable, not empty and of this job's version, since the finished records of
    // another version describe other files.
    if (*usable) {
        const int finished = object.value(QStringLiteral("finished")).toObject().size();
        if (isStaging) {
            LD_CHUNK_LOGI("load destChunkInfoJsonObj: %s finished size: %d", qUtf8Printable(m_strVersion),
                          finished);
        } else {
            LD_CHUNK_LOGI("load additionDirsChunkInfoJsonObj: %s finished size: %d, path: %s",
                          qUtf8Printable(m_strVersion), finished, qUtf8Printable(dir.absolutePath()));
        }
        return object;
    }
    if (isStaging)
        LD_CHUNK_LOGI("no destDir(%s) chunk info, because %s", qUtf8Printable(path), qUtf8Printable(reason));
    else
        LD_CHUNK_LOGI("no additionDir(%s) chunk info, because %s", qUtf8Printable(path),
                      qUtf8Printable(reason));
    return QJsonObject();
}

void LdChunkJobRecords::loadStaging()
{
    bool usable = false;
    m_stagingState = readFolderState(m_stagingDir, true, &usable);
    if (usable)
        return;
    // A state that is missing, damaged or of another version is replaced on disk straight away, so
    // its old records cannot be read again.
    m_stagingState = QJsonObject();
    m_stagingState.insert(QStringLiteral("finished"), QJsonObject());
    m_stagingState.insert(QStringLiteral("version"), m_strVersion);
    writeStaging();
}

void LdChunkJobRecords::writeStaging()
{
    // Without a staging folder the records stay in memory.
    if (!m_bHasStagingDir)
        return;
    QString error;
    const QByteArray bytes = QJsonDocument(m_stagingState).toJson(QJsonDocument::Compact);
    if (!LdChunkDownModel::writeJsonFile(
            bytes, m_stagingDir.absoluteFilePath(QString::fromLatin1(kDestStateFileName)), error))
        LD_CHUNK_LOGW("SafeWriteFile failed, err: %s", qUtf8Printable(error));
    // Started after a failed write too, so the next unforced attempt waits out the interval
    // instead of hitting the disk with each call.
    m_writeClock.start();
}

void LdChunkJobRecords::addFinished(const QString& destPath, const QJsonObject& record, bool dataOnDisk)
{
    // The note is set or withdrawn each time, because a file finished again may have been written
    // another way than before.
    if (dataOnDisk)
        m_dataOnDisk.insert(destPath);
    else
        m_dataOnDisk.remove(destPath);
    addPending(destPath, record);
    flush(false);
}

void LdChunkJobRecords::addPending(const QString& destPath, const QJsonObject& record)
{
    // flush() empties m_pending without touching the byte sum, so the sum starts over with the
    // first record of a new batch.
    if (m_pending.isEmpty())
        m_llPendingBytes = 0;
    m_pending.insert(destPath, record);
    // A record without a numeric size counts as 0 bytes, and a negative size cannot lower the sum.
    m_llPendingBytes += qMax<qint64>(0, qint64(record.value(QStringLiteral("size")).toDouble()));
}

bool LdChunkJobRecords::pendingReady() const
{
    if (m_pending.isEmpty())
        return false;
    // No sync has started yet, so the first finished file need not wait.
    if (!m_syncClock.isValid())
        return true;
    const qint64 since = m_syncClock.elapsed();
    if (since < m_nSyncSpacingMs)
        return false;
    // Compares the average size without dividing: three waiting files count as small when together
    // they stay below three times kLargeFileBytes. Small files wait until there are enough of them
    // or several spacings have passed; larger ones go after a single spacing.
    const bool small = m_llPendingBytes < kLargeFileBytes * m_pending.size();
    return !small || m_pending.size() >= kSmallFilesBatch ||
           since >= qint64(kSmallFilesWaitSpacings) * m_nSyncSpacingMs;
}

void LdChunkJobRecords::flush(bool force)
{
    if (force) {
        // Pause and the end of the run: synced and written now, with the batches whose sync still
        // runs (their late answers find nothing left to move).
        QHash<QString, QJsonObject> unsynced;
        // Records being synced go in first and waiting ones second, so a file found in both ends
        // up with its newer record.
        for (auto it = m_syncing.constBegin(); it != m_syncing.constEnd(); ++it)
            unsynced.insert(it.key(), it.value().record);
        for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it)
            unsynced.insert(it.key(), it.value());
        m_syncing.clear();
        m_pending.clear();
        // Starts with the records already synced; those synced below replace older ones of the
        // same file.
        QHash<QString, QJsonObject> batch = m_synced;
        m_synced.clear();
        if (!unsynced.isEmpty()) {
            const QHash<QString, QString> staged = stagedPathsOf(unsynced);
            // Runs on the calling thread and blocks it until the files are synced, so the caller
            // finds the state written on return.
            const QSet<QString> synced = syncStagedFiles(staged, dataOnDiskOf(staged), m_fnSync);
            for (auto it = unsynced.constBegin(); it != unsynced.constEnd(); ++it) {
                // A file whose sync failed gets no new record and is not queued again, as both
                // maps were emptied above.
                if (synced.contains(it.key()))
                    batch.insert(it.key(), it.value());
            }
        }
        if (!batch.isEmpty())
            writeFinished(batch);
        return;
    }
    // The files staged while the last sync ran (and at least the spacing since it started) are
    // synced together on the pool, one batch at a time (their stores and merges started writing
    // them out already, so little is left to wait for): the more files a sync waits for, the fewer
    // folder syncs; what a batch leaves waiting goes with a later call (the job's next tick at
    // the latest, or the forced flush at its end). Only these files are synced,
    // so that chunk files, deleted a moment later, and other programs' data never wait for the disk.
    if (m_nSyncsRunning < kSyncsAtOnce && pendingReady()) {
        // Started together with the sync, so the spacing is measured from start to start, however
        // long the sync takes.
        m_syncClock.start();
        const quint64 batch = ++m_nLastBatch;
        // Paths and notes are gathered here, so the pool task works on its own copies while the
        // maps go on changing.
        const QHash<QString, QString> staged = stagedPathsOf(m_pending);
        const QSet<QString> dataOnDisk = dataOnDiskOf(staged);
        // An entry still there from an earlier batch is replaced and takes the new batch number,
        // so the earlier answer no longer applies to it.
        for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it)
            m_syncing.insert(it.key(), {it.value(), batch});
        m_pending.clear();
        ++m_nSyncsRunning;
        const SyncFunc sync = m_fnSync;
        QObject* const context = m_pContext;
        m_fnRunOnPool([this, context, staged, dataOnDisk, sync, batch] {
            const QSet<QString> synced = syncStagedFiles(staged, dataOnDisk, sync);
            // Through the job: a job gone meanwhile drops the answer along with these records.
            QMetaObject::invokeMethod(
                context, [this, batch, synced] { onSynced(batch, synced); }, Qt::QueuedConnection);
        });
    }
    if (m_synced.isEmpty())
        return;
    // A clock that was never started lets the first write through. Otherwise the records stay in
    // m_synced until a later call finds the interval over.
    if (m_writeClock.isValid() && m_writeClock.elapsed() < m_nWriteIntervalMs)
        return;
    const QHash<QString, QJsonObject> batch = m_synced;
    m_synced.clear();
    writeFinished(batch);
}

QHash<QString, QString> LdChunkJobRecords::stagedPathsOf(const QHash<QString, QJsonObject>& records) const
{
    QHash<QString, QString> staged;
    for (auto it = records.constBegin(); it != records.constEnd(); ++it) {
        // A path that cannot be joined under the staging folder is left out, and so never counts
        // as synced.
        const QString path = LdInputValidator::joinUnderBase(m_stagingDir.absolutePath(), it.key());
        if (!path.isEmpty())
            staged.insert(it.key(), path);
    }
    return staged;
}

// m_dataOnDisk knows the files by listed path, while the sync works on full paths; this translates
// one into the other.
QSet<QString> LdChunkJobRecords::dataOnDiskOf(const QHash<QString, QString>& staged) const
{
    QSet<QString> onDisk;
    for (auto it = staged.constBegin(); it != staged.constEnd(); ++it) {
        if (m_dataOnDisk.contains(it.key()))
            onDisk.insert(it.value());
    }
    return onDisk;
}

// Works on its arguments alone, which lets flush() call it directly or from a pool task. It
// answers with listed paths, so the caller can match them to its records.
QSet<QString> LdChunkJobRecords::syncStagedFiles(const QHash<QString, QString>& staged,
                                                 const QSet<QString>& dataOnDisk, const SyncFunc& sync)
{
    QStringList failed;
    const QStringList paths = staged.values();
    // The failure texts come from syncFiles; with a sync function passed in, the warning below
    // gives just the counts.
    const QStringList written =
        sync ? sync(paths, dataOnDisk) : LdChunkProcessUtil::syncFiles(paths, &failed, dataOnDisk);
    const QSet<QString> writtenPaths(written.cbegin(), written.cend());
    QSet<QString> synced;
    for (auto it = staged.constBegin(); it != staged.constEnd(); ++it) {
        if (writtenPaths.contains(it.value()))
            synced.insert(it.key());
    }
    // At most three failures are named, which keeps the log line short when a whole batch fails.
    if (synced.size() < staged.size()) {
        LD_CHUNK_LOGW("sync of staged files failed for %d of %d: %s", staged.size() - synced.size(),
                      staged.size(), qUtf8Printable(failed.mid(0, 3).join(QStringLiteral("; "))));
    }
    return synced;
}

void LdChunkJobRecords::onSynced(quint64 batch, const QSet<QString>& synced)
{
    // Counted down even if a forced flush has taken the batch's records meanwhile; otherwise its
    // place among the running syncs would stay occupied.
    m_nSyncsRunning = qMax(0, m_nSyncsRunning - 1);
    // Only the records this batch took: a forced flush may have taken them meanwhile, and a newer
    // record of a file merged again belongs to a later batch.
    for (auto it = m_syncing.begin(); it != m_syncing.end();) {
        // The number tells whose entry this is: a file taken again by batch 5 is skipped when the
        // answer of batch 4 arrives.
        if (it.value().batch != batch) {
            ++it;
            continue;
        }
        // A file whose sync failed is tried again with the next batch, unless a newer record of
        // it waits already.
        if (synced.contains(it.key()))
            m_synced.insert(it.key(), it.value().record);
        else if (!m_pending.contains(it.key()))
            addPending(it.key(), it.value().record);
        // erase returns the entry after the removed one, so the loop advances without an increment
        // in its header.
        it = m_syncing.erase(it);
    }
    // After a failure the next merge or tick tries again, not this call at once.
    if (!synced.isEmpty())
        flush(false);
}

void LdChunkJobRecords::writeFinished(const QHash<QString, QJsonObject>& batch)
{
    // The JSON value is a copy, so the extended list must be put back into the state below or the
    // new records would be lost. Records of other files stay, and one of the same path is
    // replaced.
    QJsonObject finished = m_stagingState.value(QStringLiteral("finished")).toObject();
    for (auto it = batch.constBegin(); it != batch.constEnd(); ++it)
        finished.insert(it.key(), it.value());
    m_stagingState.insert(QStringLiteral("finished"), finished);
    writeStaging();
}
