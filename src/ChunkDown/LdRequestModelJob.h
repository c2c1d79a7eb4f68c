#pragma once

#include "ChunkDown/ChunkResConfig.h"
#include "ChunkDown/LdGameChunkResourceModel.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class QEventLoop;
class QNetworkAccessManager;

Q_DECLARE_METATYPE(LdGameChunkResourceModel*)

// Fetches the file and chunk lists of the newest, the pre-download and, when needed, the installed
// version from the configured CDNs and builds the three resource models. Runs on a thread of its own
// (Run is the thread's body); a newer job aborts it. Failed requests go to the next CDN, and after a
// whole round of CDNs, or a pass whose models could not be built, the job waits a growing delay.
class LdRequestModelJob : public QObject
{
    Q_OBJECT
public:
    struct Timings
    {
        // Silence on one request before it moves to the next CDN; restarts with every byte.
        int requestTimeoutMs = 10000;
        // Wait after a whole round of CDNs failed, or a pass failed; doubles up to the maximum.
        int retryDelayFirstMs = 1000;
        int retryDelayMaxMs = 30000;
    };
    // A file or chunk list larger than this is refused.
    static constexpr qint64 kMaxDocumentBytes = LdChunkDownModel::kMaxJsonFileBytes;

    enum CdnIndex
    {
        GameFileList = 0,
        GameChunkList,
        LocalFileList,
        LocalChunkList,
        PreDownloadFileList,
        PreDownloadChunkList,
        CdnIndexCount
    };

    // A null model leaves the job's fresh empty one. The pre-download model is copied only while the
    // pre-download configuration is in use.
    LdRequestModelJob(const ChunkResConfig& defaultConfig, bool defaultUnchanged,
                      const ChunkResConfig& preDownloadConfig, bool preDownloadUnchanged,
                      const LdGameChunkResourceModel* gameModel, const LdGameChunkResourceModel* localModel,
                      const LdGameChunkResourceModel* preDownloadModel, const QString& localVersion,
                      QObject* parent = nullptr);
    ~LdRequestModelJob() override;

    // Before Run.
    void SetTimings(const Timings& timings) { m_timings = timings; }

    // The thread's body: passes until one builds every model, or an abort.
    void Run();
    // Any thread.
    void Abort();
    bool IsAborted() const { return m_bAborted.load(); }

signals:
    // Ownership of the three models passes to the receiver.
    void SignalJobResult(LdGameChunkResourceModel* gameModel, LdGameChunkResourceModel* localModel,
                         LdGameChunkResourceModel* predownloadModel);
    void SignalAborted();
    void SignalTaskFinished(int finishTaskId);
    void SignalRequestResourceDataDone(bool succeed, QByteArray data);
    void SignalInitGameChunkResourceModelFailed(int errCode, QString errString);

private:
    struct Fetch;

    void startPass();
    void startFileListFetch(LdGameChunkResourceModel* model, const ChunkResConfig& config,
                            const QString& path, CdnIndex index, bool newest);
    void startChunkListFetch(LdGameChunkResourceModel* model, const ChunkResConfig& config,
                             const QString& path, const QString& expectedMd5, CdnIndex index);
    Fetch* addFetch(LdGameChunkResourceModel* model, const ChunkResConfig& config, const QString& path,
                    CdnIndex index);
    void issue(Fetch* fetch);
    void onReplyFinished(Fetch* fetch);
    void onTimedOut(Fetch* fetch);
    void onTooLarge(Fetch* fetch);
    void failed(Fetch* fetch);
    void dropReply(Fetch* fetch);
    void taskFinished(int taskId);
    void abortRequests();
    void endPass();
    // Builds each model this pass needs; false when one failed.
    bool buildModels();
    bool buildOne(LdGameChunkResourceModel* model, CdnIndex fileIndex, CdnIndex chunkIndex, const char* what);
    // Waits delayMs in the job's loop; false when aborted meanwhile.
    bool waitRetryDelay(int delayMs);
    int retryDelay(int round) const;

    ChunkResConfig m_defaultConfig;
    bool m_bDefaultUnchanged = false;
    ChunkResConfig m_preDownloadConfig;
    bool m_bPreDownloadUnchanged = false;
    std::unique_ptr<LdGameChunkResourceModel> m_pGameModel;
    std::unique_ptr<LdGameChunkResourceModel> m_pPreDownloadModel;
    std::unique_ptr<LdGameChunkResourceModel> m_pLocalModel;
    QString m_strLocalVersion;
    quint32 m_cdnIndexes[CdnIndexCount] = {};
    bool m_bReuseNewest = false;
    // Done flags of this pass's fetch tasks; read by Abort from another thread.
    QList<bool> m_lstTasks;
    mutable QMutex m_taskMutex;
    std::atomic_bool m_bAborted{false};
    QEventLoop* m_pEventLoop = nullptr;

    Timings m_timings;
    bool m_bLastListsFetched = false;
    int m_nFailedPasses = 0;
    QNetworkAccessManager* m_pNetwork = nullptr;
    std::vector<std::unique_ptr<Fetch>> m_fetches;
};
