#pragma once

#include "ChunkDown/ChunkDownloadType.h"
#include "ChunkDown/ChunkResConfig.h"
#include "ChunkDown/LdChunkCheckCache.h"
#include "ChunkDown/LdGameChunkResourceModel.h"

#include <QByteArray>
#include <QDir>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <functional>
#include <memory>

class QMutex;
class QThread;

// The front end of the chunk download engine: its paths, the installed version, the chunk
// configurations of the game index and the three resource sets (game, pre-download, installed).
// Lives on the main thread; one global mutex guards the members that other threads touch.
class LdChunkDownloadManager : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<bool(const QString&, qint64, const QString&)>;

    static constexpr const char* kResourceFileName = "resource.json";
    static constexpr const char* kResourceChunkFileName = "resourceChunk.json";
    static constexpr const char* kChunkResFileName = "chunkRes.json";

    // The process-wide manager, created on first use (the entry point's Init comes first).
    static LdChunkDownloadManager* Instance();
    // Guards paths, versions, configurations, models, speed limit and flags of every manager. Not
    // recursive: never call an operation that takes it while holding it.
    static QMutex* GlobalMutex();

    // A private manager; tests build one per scenario.
    explicit LdChunkDownloadManager(QObject* parent = nullptr);
    ~LdChunkDownloadManager() override;

    // root: the game cache folder ("<application folder>/ld_game_cache" when empty, written back).
    // The chunk state files live in root + "/chunk".
    void Init(QString& root, bool ignoreDiff, int speedIntervalSeconds);

    // Stores the installed version; when it is not the game model's version, a one-off thread
    // loads that version's resource set from the chunk state files.
    void SetLocalVersion(const QString& version);
    // Commits a version once its files are in place and writes the chunk state files for it.
    void UpdateGameVersion(const QString& version);

    // The game index: 0 accepted (or chunk download switched off), -1 empty or not JSON, -2 a field
    // missing or of the wrong type. A rejected index changes nothing.
    int SetGameJsonData(const QString& indexText);
    bool ParseChunkResJson(ChunkResConfig& record, bool chunkSwitch, const QJsonObject& section,
                           QString& errorText, int& errorCode);

    // Reads and verifies the chunk state files of version and installs the resource set as the
    // local model, unless the installed version has changed meanwhile. The refusal, as logged, goes
    // to failure. Runs on any thread.
    bool LoadLocalModelFromDisk(const QString& version, const QString& resInfoPath,
                                const QString& resourcePath, const QString& chunkPath,
                                QString* failure = nullptr);
    // Waits for the loader threads started by SetLocalVersion; false when one still runs after
    // timeoutMs (negative: no limit).
    bool WaitForLocalModelLoaders(int timeoutMs);

    bool IsResourceDataReady() const;
    bool IsChunkDownloadEnabled() const;

    // Queued by SetGameJsonData when a chunk configuration changed.
    void SlotRequestResData(bool defaultUnchanged, bool preDownloadUnchanged);
    // Installs the three models built by a resource-model job and takes their ownership. A local
    // model that is not a valid model of the installed version never replaces one that is.
    void InstallRequestJobResult(LdGameChunkResourceModel* gameModel, LdGameChunkResourceModel* localModel,
                                 LdGameChunkResourceModel* preDownloadModel);

    // Snapshots, each taken under the global mutex.
    QString ChunkConfigDir() const;
    QString LocalVersion() const;
    bool IsIgnoreDiff() const;
    int SpeedInterval() const;
    QSharedPointer<LdGameChunkResourceModel> GameModel() const;
    QSharedPointer<LdGameChunkResourceModel> PreDownloadModel() const;
    QSharedPointer<LdGameChunkResourceModel> LocalModel() const;
    bool DefaultConfig(ChunkResConfig& out) const;
    bool PreDownloadConfig(ChunkResConfig& out) const;

signals:
    void SignalRequestResourceDataDone(bool succeed, QByteArray data);
    void SignalAbortRequestModelJob();
    void SignalGameJsonDataParseFailed(int errCode, QString errString);
    void SignalInitGameChunkResourceModelFailed(int errCode, QString errString);

private:
    int failGameJsonData(int code, const QString& message);
    bool installLocalModel(LdGameChunkResourceModel* model, const QString& version, QString* failure);
    void startLocalModelLoader(const QString& version);

    int m_nHttp2Allowed = 1;
    QString m_strChunkDir;
    QString m_strCacheDir;
    QString m_strPreDownChunkDir;
    QString m_strPreDownDir;
    QString m_strGameDir;
    QString m_strLocalVersion;
    QDir m_dirChunkConfig;
    bool m_bIgnoreDiff = false;
    int m_nSpeedInterval = 0;
    Callback m_fnCallback;
    qint64 m_llSpeedLimit = 0;
    bool m_bChunkSwitch = false;
    bool m_bResourceDataReady = false;
    std::unique_ptr<ChunkResConfig> m_pDefaultConfig;
    std::unique_ptr<ChunkResConfig> m_pPreDownloadConfig;
    QSharedPointer<LdGameChunkResourceModel> m_spGameModel;
    QSharedPointer<LdGameChunkResourceModel> m_spPreDownloadModel;
    QSharedPointer<LdGameChunkResourceModel> m_spLocalModel;
    bool m_bJobRunning = false;
    std::unique_ptr<LdChunkCheckCache> m_pCheckCache;

    // Set by Init; until then there is no chunk configuration folder to read from.
    bool m_bChunkConfigDirSet = false;
    // Loader threads still running; touched on the manager's thread only.
    QList<QThread*> m_lstLoaderThreads;
};
