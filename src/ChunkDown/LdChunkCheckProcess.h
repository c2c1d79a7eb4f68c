#pragma once

#include "ChunkDown/CheckProcessResult.h"
#include "ChunkDown/LdChunkDownModel.h"
#include "ChunkDown/LdChunkRunFlags.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class LdChunkPathProbe;
class QFile;
class QJsonObject;

// Decides, for one file of a resource set, where a complete copy already lies or which of its
// chunks still have to be downloaded. On the way it keeps chunk files that are right, deletes wrong
// ones and copies chunks that the installed older file already holds out into chunk files.
//
// Built on the job's thread; CheckNeedDownload runs once on a pool thread and emits its signals
// there. setAborted may be called from any thread; a job hands in its run flags instead, whose abort
// stops the check as the process's own flag does.
class LdChunkCheckProcess : public QObject
{
    Q_OBJECT
public:
    // (listed path, file size, install folder) -> true when a file excluded by difference still
    // needs a download.
    using CheckFunc = std::function<bool(const QString&, qint64, const QString&)>;
    // Bytes of one read while a candidate file is hashed.
    static constexpr qint64 kReadBlock = 64 * 1024;

    // chunkDir: this file's chunk folder. oldModel: the installed version's model of the same path
    // (an empty model when there is none). installedFile: the file inside installFolder, or empty
    // when the install folder does not exist; a path that does not lie there is ignored.
    LdChunkCheckProcess(const LdChunkDownModel& model, const QString& chunkDir, const QString& localVersion,
                        const LdChunkDownModel& oldModel, const QString& installFolder,
                        const QString& installedFile, const QDir& stagingDir,
                        const QList<QDir>& additionalDirs, bool ignoreDiff, const QStringList& excludeList,
                        const CheckFunc& callback, QObject* parent = nullptr);
    ~LdChunkCheckProcess() override;

    // The whole check. Emits progress that adds up to the file's size, then exactly one of
    // SignalCheckDone and SignalCheckAborted. A model whose path or chunk names are refused gives
    // an invalid result (type 0) with SignalCheckDone, and no file is touched.
    CheckProcessResult CheckNeedDownload();

    // Only goes from clear to set.
    void setAborted();
    bool isAborted() const { return m_bAborted.load(); }
    // Its own flag or the job's abort.
    bool stopRequested() const { return m_bAborted.load() || (m_spRunFlags && m_spRunFlags->aborted.load()); }
    // Before CheckNeedDownload.
    void setRunFlags(const std::shared_ptr<const LdChunkRunFlags>& flags) { m_spRunFlags = flags; }

    // True when the file is excluded from the update.
    bool isSkipped() const;

    // MD5 of file from its current position to its end equals the model's; progress gets the byte
    // count of every read. False when aborted or the file ends early.
    bool fileMd5(QFile& file, const std::function<void(qint64)>& progress);

    // True when chunk chunkIndex must be downloaded. handledMd5s holds the lower-case MD5s decided
    // so far; oldIndexByMd5 maps lower-case MD5s to chunk indexes of the old model; installed is the
    // installed file, open for reading or closed.
    bool CheckChunkNeedDownload(int chunkIndex, QSet<QString>& handledMd5s,
                                const QHash<QString, int>& oldIndexByMd5, QFile& installed);

    // The result CheckNeedDownload would give a file of which nothing lies on disk (no installed,
    // staged or additional copy, no chunk folder), worked out without reading or a process: every
    // chunk to download, once per MD5. Logs the same line as the check. False, with result
    // untouched, when there may be something to look at or the exclusion callback decides; the
    // full check is needed then. Same arguments as the constructor; probe, when given, answers the
    // look-ups (a pass over many files shares one).
    static bool CheckNothingOnDisk(const LdChunkDownModel& model, const QString& chunkDir,
                                   const QString& localVersion, const QString& installFolder,
                                   const QString& installedFile, const QDir& stagingDir,
                                   const QList<QDir>& additionalDirs, bool ignoreDiff,
                                   const QStringList& excludeList, CheckProcessResult* result,
                                   LdChunkPathProbe* probe = nullptr);
    // True when path lies under one of the excluded folders.
    static bool IsExcludedPath(const QString& path, const QStringList& excludeList);

    // A cached result of type 1, 2 or 3 still holds: its file lies in its source folder with the
    // size and the identity it had when it was found complete. Other types are never trusted.
    static bool IsCachedResultTrusted(const CheckProcessResult& cached, const LdChunkDownModel& model);
    // The state object of a staging folder ("ld_chunk_download.json") records the file as finished
    // with the listed size and MD5, and the file lies in folder as a regular file of that size with
    // the identity recorded at its merge ("fileId"; a record without one is checked again).
    // identity, when given, receives the file's identity.
    static bool IsFinishedRecordTrusted(const LdChunkDownModel& model, const QString& folder,
                                        const QJsonObject& stateObject, LdFileIdentity* identity = nullptr);
    // The key of a finished record that holds the file's identity.
    static constexpr const char* kFileIdKey = "fileId";

signals:
    void SignalCheckChunkSizeDone(qulonglong size);
    void SignalCheckDone();
    void SignalCheckAborted();

private:
    // Compares a candidate copy in folder with the model; credits its share of the progress.
    // identity receives the copy's identity when it matched and did not change while it was read.
    bool candidateMatches(const QString& path, const QString& what, LdFileIdentity* identity);
    void credit(quint64 bytes);
    bool saveReusedChunk(const QString& path, const QByteArray& data);

    // Steps of CheckNeedDownload, in order. The check... ones return true when they decided the
    // result.
    void markComplete(CheckProcessResult& result, int type, const QString& sourceDir,
                      const LdFileIdentity& identity = LdFileIdentity());
    bool checkSkipped(CheckProcessResult& result);
    bool checkInstalledCopy(CheckProcessResult& result, QFile& installed);
    bool checkStagedCopy(CheckProcessResult& result);
    bool checkAdditionalCopies(CheckProcessResult& result);
    void collectNeededChunks(CheckProcessResult& result, QFile& installed);
    // Emits the one closing signal and returns what the caller gets.
    CheckProcessResult finishCheck(CheckProcessResult result, bool refused, qint64 elapsedMs);

    const LdChunkDownModel m_model;
    const QString m_chunkDir;
    const QString m_strLocalVersion;
    const LdChunkDownModel m_oldModel;
    const QString m_strInstallFolder;
    QString m_strInstalledFile;
    const QDir m_stagingDir;
    const QList<QDir> m_additionalDirs;
    const bool m_bIgnoreDiff;
    const QStringList m_excludeList;
    const CheckFunc m_fnCallback;
    std::atomic_bool m_bAborted{false};
    std::shared_ptr<const LdChunkRunFlags> m_spRunFlags;

    quint64 m_llSteps = 3;
    quint64 m_llCredit = 0;
};
