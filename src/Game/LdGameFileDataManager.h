#pragma once

#include "ChunkDown/LdCDNData.h"
#include "Common/LdEXE.h"
#include "Game/LdGameValidCdnList.h"
#include "Game/LdGameVersionFile.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class LdChunkDownloadManager;
class LdExcludePathMatcher;
class LdGameFileMode;

// The one store of what the launcher knows about the remote game: the game index and its
// pre-download section, the resource lists of both versions, the CDN lists with the retry
// statistics, and the switches that steer checking and downloading. One non-recursive mutex guards
// every member; it is never held while another manager is called, an event is sent or a signal is
// emitted.
class LdGameFileDataManager : public QObject
{
    Q_OBJECT
public:
    using RetryRecord = LdGameValidCdnList::RetryRecord;

    static LdGameFileDataManager* instance();

    // Check origins (LD_GAME_CHECK_FROM_STATUS).
    enum CheckFrom
    {
        LD_GAME_CHECK_FROM_START = 0,
        LD_GAME_CHECK_FROM_REPAIR = 2,
        LD_GAME_CHECK_FROM_UPDATE = 3,
        LD_GAME_CHECK_FROM_PREDOWNLOAD = 4,
    };

    // Room kept free on the install volume whatever a download needs.
    static constexpr qint64 kDiskReserveBytes = 104857600;
    // A version file is a whole resource list; nothing real comes near this.
    static constexpr qint64 kMaxVersionFileBytes = LdGameVersionFile::kMaxBytes;

    // A private store reacting to chunk (null: the process-wide chunk engine). Tests build one per
    // scenario.
    explicit LdGameFileDataManager(LdChunkDownloadManager* chunk = nullptr, QObject* parent = nullptr);
    ~LdGameFileDataManager() override;

    // The game index. 0 when it was taken; -1 otherwise, with the configuration emptied.
    int setConfigJsonData(const QString& data);
    // The pre-download part of the same index; -1 for a document or section it cannot read.
    int setPreDownloadConfigJsonData(const QString& data);
    // A resource list of the current or the pre-download version. -1 leaves the earlier list.
    int setFilesJsonData(const QString& data, bool isPreDownload);
    void clearConfigJsonData();

    // URLs of the resource lists, each on the next CDN of the index in turn; empty without CDNs.
    // cdnUrl (when given) gets that CDN's address.
    QString getGameFilesPath(QString* cdnUrl = nullptr);
    QString getPreDownloadResourcesURL();
    // CDNs of the index taken last.
    int getCDNCount() const;
    // Every CDN address the index taken last lists (as far as the CDN list looks) failed lately.
    bool everyListedCdnFailing() const;

    // Whether path lies under an excluded path prefix (case-sensitive).
    bool isInExcludePath(const QString& path, bool isPreDownload) const;

    // The speed-checked CDN list with the base path it was measured for.
    void updateCDNCheckResult(const QList<LdCDNData>& cdnList, const QString& resourcePath);
    bool getCDNCheckParam(bool isPreDownload, QList<LdCDNData>& cdnList, QString& resourcePath);
    bool isValidCdnListCurrent(bool isPreDownload) const;
    QString getCDNUrl(int index) const;
    int getValidCDNCount() const;
    void clearValidCDNList();
    // Counts one more download of destPath on the valid CDN that its retryTimes-th attempt used.
    void recordRetryReason(const QString& destPath, int retryTimes, LdEXE::DOWNLOAD_RETRY_REASON reason);
    // One record per valid CDN: "old_cdn_url", "new_cdn_url" and a count per retry reason.
    QList<RetryRecord> getRetryStatistics() const;
    // The statistics key of a reason; empty for a value outside the enumeration.
    static QString retryReasonName(int reason);

    QString getRemoteVersion() const;
    QString getChangelog() const;
    bool isChangelogVisible() const;
    QString getPreDownloadVersion() const;
    QString getPreDownloadChangelog() const;
    bool isPreDownloadChangelogVisible() const;
    bool isGraySwitchOn() const;
    QString getGrayUrl() const;
    bool isHashCacheCheckAccSwitchOn() const;
    bool isSampleHashSwitchOn() const;
    qint64 getSampleNum() const;
    qint64 getSampleBlockMaxSize() const;
    int getPreDownloadSwitch() const { return m_nPreDownloadSwitch.load(); }
    bool isPreDownloadValid() const;
    bool isPreDownloadSampleHashSwitchOn() const;
    qint64 getPreDownloadSampleNum() const;
    qint64 getPreDownloadSampleBlockMaxSize() const;
    QStringList getExcludePaths() const;
    QStringList getPreDownloadExcludePaths() const;
    QList<QVariantMap> getGameFilesJsonList() const;
    QList<QVariantMap> getPreDownloadGameFilesJsonList() const;
    // Lower-case "dest" -> "dest" of every entry of the current list.
    QHash<QString, QString> getCurrentDestinations() const;
    // "dest" -> "md5" of the current list.
    QHash<QString, QString> getCurrentFileMd5s() const;
    // Forgets that map until the next resource list, so a game start checks only fresh data.
    void clearCurrentFileMd5s();

    // Starts a check of the game files on the chunk route or the whole-file route. 0 started; -1
    // the check thread could not be made; -2 no remote file list to check; -3 the chunk route is
    // on but the chunk engine has no resource data; -4 a check, download or move runs already.
    int checkGameFileModes(bool bForce, int eCheckFrom);
    static constexpr int kCheckRefusedRunActive = -4;
    // Why a new check may not start now (a chunk job or a whole-file download runs); empty when it
    // may. A move is the download home page's to refuse: it holds the run.
    QString activeRunReason() const;
    // Whether the last check took the chunk route.
    bool isChunkRoute() const;

    // The move list: destination -> staged folder it is moved from.
    void addFileToMoveModel(const QString& sourceDir, const QString& destPath, qint64 size,
                            bool ignoreZeroSize);
    void resetFileToMoveModelList();
    bool takeFileToMoveModel(QString& sourceDir, QString& destPath);
    int getFileToMoveModelCount() const;
    // The whole move list as {sourceDir, destPath} pairs, left in place.
    QList<QPair<QString, QString>> fileToMoveEntries() const;
    // Takes these destinations off the move list (a mover moved them some other way).
    void takeFilesToMove(const QStringList& destPaths);

    // The queue of records waiting for a whole-file download; it owns what it holds.
    void pushMode(LdGameFileMode* mode);
    LdGameFileMode* getMode();
    int getModeFileNumber() const;
    void freeModeData();

    // The records handed to the sample-hash workers; the list owns them.
    void pushSampleHashFileModel(LdGameFileMode* mode);
    LdGameFileMode* takeSampleHashFileModel();
    int getSampleHashFileModelCount() const;
    void clearSampleHashFileModel();

    // The remote files of the running check.
    void addGameObjectData(const QString& destPath);
    void freeAllGameObjectData();
    bool containsGameObject(const QString& destPath) const;
    int getGameObjectCount() const;

    // Bytes the running check found present and valid.
    void addLocalFileSize(qint64 size);
    qint64 getLocalFileSize() const;
    void resetLocalFileSize();
    // Bytes the running check found still to be downloaded.
    void addCachedCheckSize(qint64 size);
    qint64 getCachedCheckSize() const;
    void resetCachedCheckSize();

    QString createDownloadEventId();
    QString getDownloadEventId() const;

    void setGameAddressPath(const QString& path);
    void resetGameAddressPath();
    QString getGameAddressPath() const;

    // Whether leftSize bytes fit on the install folder's volume with 100 MiB to spare; available
    // receives the bytes usable for the download.
    bool isDiskEnoughDownload(qint64 leftSize, qint64& available);

    // "version.txt" and "predownload_version.txt" in the game cache folder; empty without one.
    QString getVersionFilePath();
    QString getPreDownloadVersionFilePath();
    // Keeps the fetched resource list of the current or the pre-download version.
    void writeCurrentFilesConfig(bool isPreDownload);
    // The files of the installed version's list that the check just made no longer has.
    void readHistoryFilesConfig(bool isPreDownload);
    QStringList getUnusingFilesList() const;

    // The pre-download folders of an install folder: the staged files ("launcherPreDownload") and
    // the chunk work folder beside it ("launcherPreDownloadChunk").
    static QString preDownloadFolderOf(const QString& installDir);
    static QString preDownloadChunkFolderOf(const QString& installDir);
    // The versions the pre-download folder says it holds: the whole-file stamp and the chunk
    // engine's state file, each when readable. Empty when it says nothing.
    static QStringList preDownloadFolderVersions(const QString& installDir);
    // Whether folders that hold folderVersions are still worth keeping: they hold the pre-download
    // the index offers, or the version an update is about to take from them. Nothing is kept for
    // the version being committed (committingVersion, empty when none), nor without a known version.
    static bool keepsPreDownloadFolders(const QStringList& folderVersions, const QString& offeredVersion,
                                        const QString& remoteVersion, const QString& installedVersion,
                                        const QString& committingVersion);
    // Removes both pre-download folders of installDir unless keepsPreDownloadFolders says they are
    // current for the index this store holds. True when something was removed.
    bool removeStalePreDownloadFolders(const QString& installDir, const QString& installedVersion,
                                       const QString& committingVersion);
    // The pre-download version the index offers: empty when its switch is off or it is not valid.
    QString offeredPreDownloadVersion() const;

    // Test seam: the free bytes of a path's volume.
    void setFreeSpaceProbe(std::function<qint64(const QString&)> probe) { m_fnFreeSpace = std::move(probe); }
    // Test seam: what activeRunReason answers (empty function: the engines are asked).
    void setActiveRunProbe(std::function<QString()> probe) { m_fnActiveRun = std::move(probe); }

    void emitShowRepairBtn(bool bVisible) { emit showRepairBtnSignal(bVisible); }
    void emitShowRepairMoveFileResultTipsDlg(bool bSuccess)
    {
        emit showRepairMoveFileResultTipsDlgSignal(bSuccess);
    }

signals:
    void remoteGameFilesTotalSizeSiganl();
    void showCheckingUpdateTipsSignal(bool bVisible);
    void showRepairBtnSignal(bool bVisible);
    void showRepairMoveFileResultTipsDlgSignal(bool bSuccess);
    void showDiskIsEnoughAlertDlgSignal(bool bDiskEnough, int nCheckFrom, qlonglong needSize,
                                        qlonglong leftSize);
    void SignalGetRetryMode(int modeRetryTimes, int restModeNums);

private:
    struct MoveEntry
    {
        QString sourceDir;
        QString destPath;
    };

    QString versionFilePath(QString& member, const char* fileName);
    // setConfigJsonData's steps: the index's own switches, the parts other managers keep, the
    // default section's version and paths (-1 when unusable), its CDN and excluded-path lists.
    void readIndexSwitches(const QJsonObject& root, const QByteArray& data);
    void handIndexToManagers(const QJsonObject& root);
    int readDefaultVersion(const QJsonObject& defaultObj);
    void readDefaultLists(const QJsonObject& defaultObj);
    // setPreDownloadConfigJsonData's steps: the section's values (-1, and invalid, when unusable),
    // then its excluded paths, after which the pre-download is valid.
    void markPreDownloadInvalid();
    int readPreDownloadSection(const QJsonObject& pre);
    void takePreDownloadExcludePaths(const QJsonObject& pre);
    // checkGameFileModes' two routes; 0 started, else its error.
    int startChunkCheck(bool bForce, int eCheckFrom);
    int startWholeFileCheck(bool bForce, int eCheckFrom, bool preDownloadSwitch);
    // Builds the matcher of the current (or pre-download) excluded paths outside the lock.
    void rebuildExcludeMatcher(bool isPreDownload);
    LdChunkDownloadManager* chunk() const;
    QList<QVariantMap> checkList(int eCheckFrom, bool* usable) const;
    void touchEmptyFile(const LdGameFileMode& mode, const QString& targetFolder);
    bool checkIgnoreDiffFile(const QString& destPath, qint64 size, const QString& installDir,
                             bool sampleSwitch, qint64 sampleNum, qint64 sampleBlockMaxSize) const;

    LdChunkDownloadManager* const m_pChunk;
    std::function<qint64(const QString&)> m_fnFreeSpace;
    std::function<QString()> m_fnActiveRun;

    mutable QMutex m_mutex;
    QString m_strGameAddressPath;
    QString m_strBasePath;
    QString m_strResourcesPath;
    bool m_bChangelogVisible = true;
    QString m_strChangelog;
    QString m_strVersion;
    QList<LdGameFileMode*> m_lstModeQueue;
    QMap<QString, QString> m_mapQueuedDest;
    QMap<QString, QString> m_mapGameObject;
    QList<QVariantMap> m_lstGameFiles;
    QList<LdCDNData> m_lstCDN;
    // The addresses the list was chosen from.
    QStringList m_lstCdnCandidates;
    qint32 m_nGameCDNIndex = 0;
    // The CDN list of the last speed check and the retry statistics over it.
    LdGameValidCdnList m_validCdns;
    QString m_strDownloadEventId;
    QStringList m_lstExcludePaths;
    QString m_strRequestFilesData;
    QString m_strVersionFilePath;
    QStringList m_lstUnusingFiles;
    qint64 m_llCachedCheckSize = 0;
    qint64 m_llCheckedLocalSize = 0;
    QString m_strGrayUrl;
    // MD5 of the index whose text was logged last: a retry that fetches the same index logs it once.
    QByteArray m_baLoggedIndexMd5;
    bool m_bGraySwitch = false;
    bool m_bHashCacheCheckAccSwitch = true;
    bool m_bSampleHashSwitch = false;
    qint64 m_llSampleNum = 0;
    qint64 m_llSampleBlockMaxSize = 0;
    QList<LdGameFileMode*> m_lstSampleHashFiles;
    std::atomic_int m_nPreDownloadSwitch{0};
    QString m_strPreDownloadVersion;
    bool m_bPreDownloadChangelogVisible = true;
    QString m_strPreDownloadChangelog;
    QString m_strPreDownloadResourcesPath;
    QString m_strPreDownloadBasePath;
    QStringList m_lstPreDownloadExcludePaths;
    bool m_bPreDownloadSampleHashSwitch = false;
    bool m_bPreDownloadValid = false;
    QString m_strPreDownloadRequestFilesData;
    // The index path the held pre-download list was fetched from.
    QString m_strPreDownloadRequestFilesPath;
    QList<QVariantMap> m_lstPreDownloadGameFiles;
    qint64 m_llPreDownloadSampleNum = 0;
    qint64 m_llPreDownloadSampleBlockMaxSize = 0;
    QString m_strPreDownloadVersionFilePath;
    QHash<QString, MoveEntry> m_hashFileToMove;
    QHash<QString, QString> m_hashCurrentDest;
    QHash<QString, QString> m_hashCurrentMd5;
    bool m_bChunkRoute = false;
    qint32 m_nPreDownloadCDNIndex = 0;
    // Where the running check stages its files: a file of size 0 is made there, never in the
    // install folder.
    QString m_strCheckTargetFolder;
    // Built from the excluded paths whenever they change, read without the lock: a check asks once
    // per file and the lists can be long.
    std::shared_ptr<const LdExcludePathMatcher> m_spExcludeMatcher;
    std::shared_ptr<const LdExcludePathMatcher> m_spPreDownloadExcludeMatcher;
    quint64 m_ullExcludeChanges = 0;
    quint64 m_ullPreDownloadExcludeChanges = 0;
};
