#pragma once

#include "ChunkDown/LdChunkDownModel.h"
#include "ChunkDown/LdChunkRunFlags.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class LdChunkFolderSet;
class LdChunkMergeTarget;
class LdMd5;
class QFileInfo;

// Builds one file from its chunk files in chunk-list order into a save file, hashing the bytes as
// they are merged, and commits it only when that MD5 is the model's. A failed merge never leaves a
// partly written or wrong file at the destination: the old file is removed first and the new one
// appears only by the commit. A file of one chunk is not copied: its chunk file, once it hashes to
// the model's MD5, takes the destination's name. The commit does not wait for the file to reach
// the disk (it only starts the writing): whoever records it as finished syncs it first (the job
// does so for a batch of files at a time).
//
// Built on the job's thread; Merge runs on a pool thread and emits its signals there. setAborted and
// clearAborted may be called from any thread. A job hands in its run flags instead of reaching the
// process from other threads: an abort or a pause of the job stops the merge as its own flag does.
class LdChunkMergeProcess : public QObject
{
    Q_OBJECT
public:
    enum ChunkMergeError
    {
        NoError = 0,
        DiskSpaceNotEnough = 1,
        ChunkMD5WrongError = 2, // never reported
        ChunkFileError = 3,
        DestFileError = 4,
        DestMD5WrongError = 5,
        Aborted = 6,
    };
    Q_ENUM(ChunkMergeError)

    // (destination, needed bytes, out left bytes) -> enough; LdChunkDownModel::diskFreeSpace unless
    // replaced.
    using FreeSpaceFunc = std::function<bool(const QFileInfo&, qint64, qint64&)>;
    // Called after every chunk merged with the bytes merged so far.
    using MergeProbe = std::function<void(qint64)>;

    // Error code bases; a file error code is added to all but the folder and MD5 ones.
    static constexpr int kCodeDestDir = 20000;
    static constexpr int kCodeRemove = 21000;
    static constexpr int kCodeOpenDest = 22000;
    static constexpr int kCodeWrite = 23000;
    static constexpr int kCodeOpenChunk = 24000;
    static constexpr int kCodeCommit = 25000;
    static constexpr int kCodeMd5 = 27000;

    LdChunkMergeProcess(const LdChunkDownModel& model, const QString& chunkDir, const QString& destPath,
                        QObject* parent = nullptr);
    ~LdChunkMergeProcess() override;

    // True on success. Emits exactly one of SignalMergeSucceed and SignalMergeFailed, preceded by
    // SignalMergeAborted on an abort and by SignalSpaceNotEnough when space is short. A call made
    // while another call of the same process still runs returns false at once without a signal;
    // when the running call then ends aborted and the flag has been cleared meanwhile, it merges
    // again, so a continue right after a pause never runs two merges of one file at a time.
    bool Merge();

    void setAborted();
    void clearAborted();
    bool isAborted() const { return m_bAborted.load(); }
    // Its own flag, or the job's abort or pause.
    bool stopRequested() const;
    bool isRunning() const;
    // Before the first Merge.
    void setRunFlags(const std::shared_ptr<const LdChunkRunFlags>& flags);

    void setFreeSpaceQuery(const FreeSpaceFunc& query);
    void setMergeProbe(const MergeProbe& probe);
    // Nothing lies at the destination (the job's check found nothing there and nothing has been
    // put there since): no removal is tried first. Before Merge.
    void setDestinationAbsent(bool absent) { m_bDestinationAbsent = absent; }
    // The folders of the run, so that the destination's folder is made once for all its files.
    // Before Merge; without it the folder is made when the file cannot be made in it.
    void setFolderSet(const std::shared_ptr<LdChunkFolderSet>& folders) { m_spFolders = folders; }
    // After a merge that succeeded: the merged file's modification time in ms since the epoch, as
    // the merge saw it (-1 when it did not).
    qint64 mergedModifiedMs() const { return m_llMergedModifiedMs.load(); }

    const LdChunkDownModel& model() const { return m_model; }
    QString chunkDir() const { return m_chunkDir; }
    QString destPath() const { return m_strDestPath; }

    // The name of each value of ChunkMergeError ("NoError" ... "Aborted"); "Unknown(<n>)" otherwise.
    static QString chunkMergeErrorName(int err);
    // "ChunkMergeError" and "LdChunkMergeProcess::ChunkMergeError" for queued signals. Safe to call
    // more than once.
    static void registerMetaTypes();

signals:
    void SignalMergeFailed(ChunkMergeError err, int errCode, QString errString);
    void SignalMergeSucceed(qulonglong elapsedMs);
    void SignalSpaceNotEnough(qlonglong llLeftSize, qlonglong llNeedSize);
    void SignalMergeAborted();

private:
    ChunkMergeError runOnce();
    // Space, the old file removed, the new one opened (its folder made when missing).
    ChunkMergeError prepareDestination(LdChunkMergeTarget& dest);
    ChunkMergeError checkSpace();
    ChunkMergeError removeOldDestination();
    // Both of the above, in that order.
    ChunkMergeError clearDestination();
    // A file of one chunk: the chunk file itself, once its bytes hash to the file's MD5, takes the
    // destination's name. Sets taken to false, with nothing changed, where the rename cannot be
    // done (another volume); the file is then merged by copy.
    ChunkMergeError takeWholeChunk(bool& taken);
    // One chunk file read whole (a file of another size is refused).
    // startWriteback: the chunk file itself becomes the merged file, so its data starts on its way to
    // the disk as for a merged file.
    // modifiedMs, when given, gets the chunk file's modification time.
    ChunkMergeError readChunk(const ChunkInfo& chunk, QByteArray& data, const std::function<void()>& onFail,
                              bool startWriteback = false, qint64* modifiedMs = nullptr);
    // The destination's folder, made when it is not known to exist; false when it cannot be.
    bool ensureDestinationFolder();
    // One chunk file read whole, written and hashed; merged grows by its size.
    ChunkMergeError appendChunk(LdChunkMergeTarget& dest, const ChunkInfo& chunk, LdMd5& md5, qint64& merged);
    ChunkMergeError fail(ChunkMergeError err, int code, const QString& text, bool log = true);

    const LdChunkDownModel m_model;
    const QString m_chunkDir;
    const QString m_strDestPath;
    std::atomic_bool m_bAborted{false};
    std::shared_ptr<const LdChunkRunFlags> m_spRunFlags;

    FreeSpaceFunc m_fnFreeSpace;
    MergeProbe m_fnMergeProbe;
    bool m_bDestinationAbsent = false;
    std::shared_ptr<LdChunkFolderSet> m_spFolders;
    std::atomic<qint64> m_llMergedModifiedMs{-1};

    mutable QMutex m_runMutex;
    bool m_bRunning = false;
    bool m_bRerunRequested = false;
};
