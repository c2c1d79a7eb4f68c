#pragma once

#include "ChunkDown/CheckProcessResult.h"
#include "ChunkDown/LdChunkCheckCache.h"
#include "ChunkDown/LdGameChunkResourceModel.h"

#include <QDir>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class LdChunkCheckProcess;
class LdChunkJobRecords;
class LdChunkPathProbe;
struct LdChunkRunFlags;
class LdChunkDownModel;

// The download job's check phase: what of each wanted file is there already. It owns the check
// cache (the results, kept between runs for one pair of versions), the indexes of the new and the
// local file lists, and the folder layout of a file (chunk folder, staged copy, installed copy).
// A file is settled without reading when the cache, a trusted finished record of the staging or an
// addition folder, or its zero size tells; or without a process when nothing of it lies on disk;
// the others are read by check processes on the global pool, waited for in run(). The results are
// recorded in the files' order whichever way they were settled. Lives on the job's thread (a child
// of the job) and is called only there; its processes report their progress to it, queued.
class LdChunkJobCheck : public QObject
{
    Q_OBJECT
public:
    using CheckFunc = std::function<bool(const QString&, qint64, const QString&)>;

    struct Setup
    {
        QSharedPointer<LdGameChunkResourceModel> model;
        QSharedPointer<LdGameChunkResourceModel> localModel;
        QString localVersion;
        // Folders; an empty path means none (the check then refuses every file).
        QString chunkDir;
        QString destDir;
        QString gameDir;
        QStringList additionDirs;
        bool ignoreDiff = false;
        CheckFunc checkFunc;
        // Shared with the processes: an abort ends their reads.
        std::shared_ptr<LdChunkRunFlags> runFlags;
    };

    // records: the job's, for the staging and addition state files; it outlives the check.
    LdChunkJobCheck(std::unique_ptr<LdChunkCheckCache> cache, const Setup& setup, LdChunkJobRecords& records,
                    QObject* parent = nullptr);
    ~LdChunkJobCheck() override;

    // Least time between two progress signals (shared by every check of the process).
    void setProgressIntervalMs(int ms) { m_nProgressIntervalMs = ms; }

    // The whole check of the wanted files (all of them when specifyFiles is empty).
    void run(const QStringList& specifyFiles);

    // Paths of a file under the folders; empty when the listed path is refused or there is no
    // such folder.
    QString chunkDirOf(const LdChunkDownModel& file) const;
    QString destPathOf(const LdChunkDownModel& file) const;
    // The installed copy in the game folder, which is looked up once per check.
    QString installedPathOf(const LdChunkDownModel& file) const;
    const QList<QDir>& additionDirs() const { return m_additionDirs; }

    // After run: the new list's index by listed path, and the local files it no longer holds.
    const QHash<QString, int>& destIndex() const { return m_destIndex; }
    bool hasLocalFiles() const { return !m_localIndex.isEmpty(); }
    QStringList unusedLocalFiles() const;
    // Bytes of the wanted files that the check found missing.
    quint64 neededBytes(const QStringList& specifyFiles) const;
    // Bytes counted as checked so far (files not wanted count at once).
    quint64 checkedBytes() const { return m_llCheckedSize; }

    // The results; null once taken.
    LdChunkCheckCache* cache() const { return m_pCache.get(); }
    std::unique_ptr<LdChunkCheckCache> takeCache() { return std::move(m_pCache); }

    // Files of which the check found nothing on disk, until something is put there.
    bool nothingOnDisk(const QString& destPath) const { return m_nothingOnDisk.contains(destPath); }
    void noteSomethingOnDisk(const QString& destPath) { m_nothingOnDisk.remove(destPath); }

    // A check process of one file outside run (a re-check after a failed merge), kept by the check
    // until forgotten; its progress is reported as the run's is.
    LdChunkCheckProcess* startRecheck(const LdChunkDownModel& file);
    void forgetRecheck(LdChunkCheckProcess* process);
    // Tells the processes still kept to stop; deletes them once no pool task runs them.
    void abortProcesses();
    void deleteProcesses();

    // Counts bytes read by a process and reports them (throttled), or the end of a process.
    void addCheckedBytes(qulonglong size);
    void reportCheckDone();

signals:
    void checkedSizeUpdate(qulonglong checkedSize, qulonglong totalSize);
    // A complete copy of the file lies in sourceDir (a folder other than the game's).
    void moveFound(QString sourceDir, QString destPath, qlonglong size);

private:
    // The cache for this pair of versions, the indexes, the state files of the staging and
    // addition folders (the addition ones returned, empty where unusable).
    QList<QJsonObject> loadStates();
    // Indexes of the files to check; the size of the others counts as checked.
    QList<int> wantedFiles(const QStringList& specifyFiles);
    // A file settled by the cache, a trusted finished record or its zero size; recorded then.
    bool checkWithoutReading(const LdChunkDownModel& file, const QList<QJsonObject>& additionStates);
    // A file of which nothing lies on disk: settled without a check process, its progress counted
    // at once; its result is recorded with the processes' ones, in the same order.
    bool checkNothingOnDisk(const LdChunkDownModel& file, LdChunkPathProbe& probe);
    // Settles a zero-size file that is not there by creating it empty in the staging folder.
    bool touchEmptyFile(const LdChunkDownModel& file, CheckProcessResult* found) const;
    void runCheckProcesses();
    LdChunkCheckProcess* newCheckProcess(const LdChunkDownModel& file);
    void recordResult(const LdChunkDownModel& file, const CheckProcessResult& result, bool fromCheck);
    void emitProgress(bool force);
    const LdChunkDownModel* fileAt(int index) const;

    std::unique_ptr<LdChunkCheckCache> m_pCache;
    const QSharedPointer<LdGameChunkResourceModel> m_model;
    const QSharedPointer<LdGameChunkResourceModel> m_localModel;
    const QString m_strLocalVersion;
    // A QDir of an empty path means the current folder; the check never works there.
    const QDir m_chunkDir;
    const QDir m_destDir;
    const bool m_bHasChunkDir;
    const bool m_bHasDestDir;
    const QString m_strGameDir;
    QList<QDir> m_additionDirs;
    const bool m_bIgnoreDiff;
    const CheckFunc m_checkFunc;
    const std::shared_ptr<LdChunkRunFlags> m_spRunFlags;
    LdChunkJobRecords& m_records;
    int m_nProgressIntervalMs = 16;

    QHash<QString, int> m_destIndex;
    QHash<QString, int> m_localIndex;
    quint64 m_llCheckedSize = 0;
    // Whether the game folder exists, as last looked up (-1: not yet in this check).
    mutable int m_nGameDirFound = -1;
    QList<LdChunkCheckProcess*> m_processes;
    // Results settled by checkNothingOnDisk, each with the number of check processes before it.
    QVector<QPair<int, CheckProcessResult>> m_settled;
    QSet<QString> m_nothingOnDisk;
};
