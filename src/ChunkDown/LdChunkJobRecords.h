#pragma once

#include "ChunkDown/LdChunkProcessUtil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;

// The download job's two state files and the finished records of its staging folder. The main
// state ("ld_main_chunk_download.json" in the configuration folder) holds the version, the status
// and the download time; the staging state ("ld_chunk_download.json" in the staging folder) the
// files finished there. A file is recorded finished only once its data is on disk: the records
// gather while one sync of the staged files runs on the pool, the next batch goes when it answers,
// and the state file takes the synced ones at most once per interval (at once when forced, at a
// pause and at the end of a run). Lives on the job's thread and is called only there; the syncs
// run on the pool through the job's runner and answer on the job's thread.
class LdChunkJobRecords
{
public:
    // Writes the given files (but the data of those in dataOnDisk, written by their writer) and
    // their folders' entries to disk; returns those that are on disk.
    using SyncFunc = std::function<QStringList(const QStringList& files, const QSet<QString>& dataOnDisk)>;
    // Runs a task on the pool, counted with the job's others.
    using PoolRunner = std::function<void(const std::function<void()>& work)>;

    static constexpr const char* kMainStateFileName = "ld_main_chunk_download.json";
    static constexpr const char* kDestStateFileName = "ld_chunk_download.json";

    // context: the job, on whose thread the syncs answer. An empty stagingDir keeps no staging
    // state; an empty or "." mainDir no main state.
    LdChunkJobRecords(QObject* context, const QString& version, const QDir& mainDir, const QDir& stagingDir,
                      bool hasStagingDir, const PoolRunner& runOnPool);

    // Null: LdChunkProcessUtil::syncFiles.
    void setSync(const SyncFunc& sync) { m_fnSync = sync; }
    // Least time between two writes of the staging state file.
    void setWriteIntervalMs(int ms) { m_nWriteIntervalMs = ms; }
    // Least time between the starts of two syncs of staged files: files staged meanwhile share the
    // next one, and a folder is synced once for all of its files in it. Small files wait longer
    // after a sync, kSmallFilesWaitSpacings times this, unless kSmallFilesBatch of them wait: many
    // are synced with their whole volume, whose other writes then go along, and a sync that runs
    // holds up the files being made in the folders it writes out.
    void setSyncSpacingMs(int ms) { m_nSyncSpacingMs = qMax(0, ms); }
    static constexpr int kSmallFilesWaitSpacings = 8;
    static constexpr int kSmallFilesBatch = 1024;
    // Files of at least this size on average are synced as soon as the spacing allows.
    static constexpr qint64 kLargeFileBytes = LdChunkProcessUtil::kVolumeSyncAverageBytes;

    // Main state: read when it is of this version and downloading, else started anew and written.
    // Returns the download time it holds, in milliseconds.
    qint64 loadMain();
    void setMainStatus(const QString& status)
    {
        m_mainState.insert(QStringLiteral("downloadStatus"), status);
    }
    void setDownloadTime(qint64 ms) { m_mainState.insert(QStringLiteral("downloadTime"), ms / 1000); }
    void writeMain();

    // The state file of a staging or addition folder when it is of this version; usable false (and
    // an empty object) otherwise.
    QJsonObject readFolderState(const QDir& dir, bool isStaging, bool* usable) const;
    // The staging state, started anew and written when there is none of this version.
    void loadStaging();
    const QJsonObject& stagingState() const { return m_stagingState; }

    // A file now complete in the staging folder, by its listed path; recorded once it is on disk.
    // dataOnDisk: its writer synced its data; only its folder's entry is left to sync.
    void addFinished(const QString& destPath, const QJsonObject& record, bool dataOnDisk = false);
    // Moves the records on: starts the next sync, writes the synced ones when the interval has
    // passed. Forced: everything not yet written is synced and written now, on this thread.
    void flush(bool force);

    // For tests and the log: records not yet written to the staging state file.
    int unwrittenCount() const { return m_pending.size() + m_syncing.size() + m_synced.size(); }

private:
    // The staged files of these records; those synced, by their listed path.
    QHash<QString, QString> stagedPathsOf(const QHash<QString, QJsonObject>& records) const;
    static QSet<QString> syncStagedFiles(const QHash<QString, QString>& staged,
                                         const QSet<QString>& dataOnDisk, const SyncFunc& sync);
    // The staged paths of those listed paths whose data is on disk.
    QSet<QString> dataOnDiskOf(const QHash<QString, QString>& staged) const;
    void onSynced(quint64 batch, const QSet<QString>& synced);
    void writeFinished(const QHash<QString, QJsonObject>& batch);
    void addPending(const QString& destPath, const QJsonObject& record);
    // Whether the records waiting are worth a sync now.
    bool pendingReady() const;
    void writeStaging();

    QObject* const m_pContext;
    const QString m_strVersion;
    const QDir m_mainDir;
    const QDir m_stagingDir;
    const bool m_bHasStagingDir;
    const PoolRunner m_fnRunOnPool;
    SyncFunc m_fnSync;
    int m_nWriteIntervalMs = 1000;
    int m_nSyncSpacingMs = 250;
    QElapsedTimer m_syncClock;

    QJsonObject m_mainState;
    QJsonObject m_stagingState;
    // Finished records not yet written to the staging state file: merged, under the running sync,
    // synced.
    QHash<QString, QJsonObject> m_pending;
    // Their listed bytes.
    qint64 m_llPendingBytes = 0;
    // A record whose file is being synced, with the sync (batch) that took it.
    struct SyncingRecord
    {
        QJsonObject record;
        quint64 batch = 0;
    };
    QHash<QString, SyncingRecord> m_syncing;
    QHash<QString, QJsonObject> m_synced;
    // Listed paths whose latest record's file was synced by its writer.
    QSet<QString> m_dataOnDisk;
    // Syncs of staged files in flight: while one runs, the next batch gathers.
    static constexpr int kSyncsAtOnce = 1;
    int m_nSyncsRunning = 0;
    quint64 m_nLastBatch = 0;
    QElapsedTimer m_writeClock;
};
