#pragma once

#include "ChunkDown/LdCDNData.h"
#include "Common/LdEXE.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <atomic>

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
    using RetryRecord = QMap<QString, QString>;

    static LdGameFileDataManager* instance();

    // A private store. Tests build one per scenario.
    explicit LdGameFileDataManager(QObject* parent = nullptr);
    ~LdGameFileDataManager() override;

    // The game index. 0 when it was taken; -1 otherwise, with the configuration emptied.
    int setConfigJsonData(const QString& data);
    // The pre-download part of the same index; -1 for a document or section it cannot read.
    int setPreDownloadConfigJsonData(const QString& data);
    // A resource list of the current or the pre-download version. -1 leaves the earlier list.
    int setFilesJsonData(const QString& data, bool isPreDownload);
    void clearConfigJsonData();

    // URLs of the resource lists, each on the next CDN of the index in turn; empty without CDNs.
    QString getGameFilesPath();
    QString getPreDownloadResourcesURL();

    // Whether path lies under an excluded path prefix (case-sensitive).
    bool isInExcludePath(const QString& path, bool isPreDownload) const;

    // The speed-checked CDN list with the base path it was measured for.
    void updateCDNCheckResult(const QList<LdCDNData>& cdnList, const QString& resourcePath);
    bool getCDNCheckParam(bool isPreDownload, QList<LdCDNData>& cdnList, QString& resourcePath);
    bool isValidCdnListCurrent(bool isPreDownload) const;
    QString getCDNUrl(int index) const;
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

    // Queued records waiting for a whole-file download.
    int getModeFileNumber() const;
    // Bytes the running check found present and valid.
    qint64 getCachedCheckSize() const;
    // "version.txt" and "predownload_version.txt" in the game cache folder; empty without one.
    QString getVersionFilePath();
    QString getPreDownloadVersionFilePath();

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
    QString versionFilePath(QString& member, const char* fileName);

    mutable QMutex m_mutex;
    QString m_strBasePath;
    QString m_strResourcesPath;
    bool m_bChangelogVisible = true;
    QString m_strChangelog;
    QString m_strVersion;
    QList<LdGameFileMode*> m_lstModeQueue;
    QMap<QString, QString> m_mapQueuedDest;
    QList<QVariantMap> m_lstGameFiles;
    QList<LdCDNData> m_lstCDN;
    qint32 m_nGameCDNIndex = 0;
    QList<LdCDNData> m_lstValidCDN;
    QString m_strValidBasePath;
    QVector<RetryRecord> m_vecRetryStatistics;
    QStringList m_lstExcludePaths;
    QString m_strRequestFilesData;
    QString m_strVersionFilePath;
    qint64 m_llCheckedLocalSize = 0;
    QString m_strGrayUrl;
    bool m_bGraySwitch = false;
    bool m_bHashCacheCheckAccSwitch = true;
    bool m_bSampleHashSwitch = false;
    qint64 m_llSampleNum = 0;
    qint64 m_llSampleBlockMaxSize = 0;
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
    QList<QVariantMap> m_lstPreDownloadGameFiles;
    qint64 m_llPreDownloadSampleNum = 0;
    qint64 m_llPreDownloadSampleBlockMaxSize = 0;
    QString m_strPreDownloadVersionFilePath;
    QHash<QString, QString> m_hashCurrentDest;
    QHash<QString, QString> m_hashCurrentMd5;
    qint32 m_nPreDownloadCDNIndex = 0;
};
