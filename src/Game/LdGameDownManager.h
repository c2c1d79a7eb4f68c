#pragma once

#include "ChunkDown/LdCDNData.h"
#include "Common/LdEXE.h"
#include "Game/LdCdnSwitchReport.h"
#include "Game/LdGameCheckProgress.h"
#include "Game/LdGameDownProgress.h"
#include "Game/LdGameDownloadTime.h"
#include "Thread/LdCDNHelperTHread.h"
#include "Thread/LdGameFileDownloadThread.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>

class LdChunkDownloadManager;
class LdFilePreference;
class LdGameDownloadParams;
class LdGameFileDataManager;
class LdGameFileHelper;
class LdGameFileManager;
class QTimer;

// What the manager works with; a null entry means the process-wide object.
struct LdGameDownManagerServices
{
    LdChunkDownloadManager* chunk = nullptr;
    LdGameFileDataManager* store = nullptr;
    LdGameFileManager* files = nullptr;
    LdGameFileHelper* helper = nullptr;
    LdFilePreference* preference = nullptr;
    LdGameDownloadParams* params = nullptr;
};

// Intervals and the waits of the threads it makes; production keeps the defaults.
struct LdGameDownManagerTiming
{
    int infoTickMs = 2000;
    int cdnReportMs = 300000;
    // 0: "speed_time_msec" of the application identity.
    int speedWindowMs = 0;
    LdGameFileDownloadThreadTiming worker;
    LdCDNHelperTHreadTiming cdnTest;
};

// Starts, pauses and stops the game download and turns download and check progress into what the
// panels show. The chunk route is run by the chunk engine, whose progress is forwarded; the
// whole-file route is run here: a CDN test, then up to four download workers, with the speed and
// rest time measured here. Also keeps the download time and reports CDN switches. Its parts:
// LdGameDownProgress (bytes, speed, shown progress), LdGameCheckProgress (check bookkeeping),
// LdGameDownloadTime and LdCdnSwitchReport.
class LdGameDownManager : public QObject
{
    Q_OBJECT
public:
    // Check progress is logged at most this often.
    static constexpr quint32 kCheckLogIntervalMs = LdGameCheckProgress::kLogIntervalMs;
    static constexpr int kMaxDownloadThreads = 4;
    static constexpr int kInfoTickMs = 2000;
    static constexpr int kCDNReportMs = 300000;
    // The download time is written after this many ticks while downloading.
    static constexpr int kDownloadTimeTicks = LdGameDownloadTime::kWriteCalls;

    using Services = LdGameDownManagerServices;
    using Timing = LdGameDownManagerTiming;

    static LdGameDownManager* instance();

    // A private manager listening to chunk (null: the process-wide chunk engine). Tests build one
    // per scenario.
    explicit LdGameDownManager(LdChunkDownloadManager* chunk = nullptr, QObject* parent = nullptr);
    explicit LdGameDownManager(const Services& services, const Timing& timing = Timing(),
                               QObject* parent = nullptr);
    ~LdGameDownManager() override;

    // Starts or continues the download on the route the last check chose.
    void startDownload(bool bContinueDownload, bool bPreDownload);
    // Pauses (bPause) or stops it.
    void stopDownload(bool bPause, bool bPreDownload);
    // Enables or disables every whole-file worker.
    void enableDownload(bool enable, bool bPreDownload);
    // Starts a CDN test of the whole-file route; 0, or -1 without CDNs or base path.
    int checkCDNDownloadSpeed();
    // Makes the workers of one download (min(queued files, 4)); nothing while some exist.
    void createDownloadThread();
    // KB/s for each running worker; 0 for no limit.
    qint64 calcSpeedLimit();
    void reportCDNSwitchedStat();
    // Adds the time since the last call to "downloadTime" (written every 31 ticks while downloading,
    // or at a flush while stopped); reset only restarts the count.
    void updateDownloadTime(bool flush, bool reset);
    void caculateDownloadSpeed(qint64 bytesSinceLastTick, const QString& speedText);
    void addProgressDownloadSize(qint64 size, qint64 progressDelta);
    void stopDownloadInfoTimer();
    // The download time the chunk engine reported at its end, in ms.
    qint64 getChunkDownloadTime() const;
    qint64 getDownloadTime() const;
    qint64 getSpeed() const;
    bool isCDNTestRunning() const;
    // A CDN test or a download worker of the whole-file route runs.
    bool isWholeFileRouteBusy() const;
    // A whole-file download runs and is wanted (not paused or stopped, whose workers only wind down).
    bool isWholeFileRunActive() const { return isDownloadEnabled() && isWholeFileRouteBusy(); }
    bool isInfoTimerActive() const;
    bool isCDNReportActive() const;
    bool isCDNReportTimerActive() const;
    QList<LdGameFileDownloadThread*> downloadThreads() const;
    // The CDN test of the whole-file route, while it runs.
    LdCDNHelperTHread* cdnTestThread() const;

    // Reads "experiment"."download" of the game index's root object; every flag starts off.
    void UpdateDownloadExperiment(const QJsonObject& root);

    // Copied into every download client when it is made.
    bool isDropNetworkError() const { return m_bDropNetworkError.load(); }
    bool isDisabledCompressed() const { return m_bDisabledCompressed.load(); }
    bool isDropWrongContentLength() const { return m_bDropWrongContentLength.load(); }
    bool isDropWrongContentEncoding() const { return m_bDropWrongContentEncoding.load(); }

    // Check progress of the whole-file check thread and its workers.
    void markCheckStart();
    void markCheckEnd();
    quint32 getCheckStartTick() const;
    qint64 getCheckElapsedTime() const;
    void setCheckProgress(qint64 count, float percent);
    void updateCheckProgress(float percent);
    void resetCheckProgress();
    void addCheckedSize(qint64 size, qint64 total);
    void addCheckedFile(qint64 size, bool skipCount);
    void setCheckNeedDownload(bool needDownload);
    bool isCheckNeedDownload() const;
    qint64 getCheckedFileCount() const;

    // Test seams: the tick count behind the check stamps, the log spacing and the speed window;
    // the clock (ms since the epoch) behind the download time.
    void setTickSource(std::function<quint32()> tick) { m_fnTick = std::move(tick); }
    void setClock(std::function<qint64()> clock) { m_downloadTime.setClock(std::move(clock)); }

public slots:
    // Check progress of the chunk route.
    void SlotUpdateCheckedFilesProgress(qulonglong llCheckDoneSize, qulonglong llTotalSize);
    // The progress tick of the whole-file route.
    void updateDownloadInfo();
    void checkGameTheadDownloadFinishedStatus(const QString& strThreadName);

signals:
    void updateDownloadUISpeed(float progressValue, QString speed, QString leftTime, QString sizeValue);
    void updateCheckFilesProgressSignal(float progressValue);
    void downloadFilesDone();
    void SignalDownloadStart();
    void SignalDownloadStop();
    void SignalDownloadGameFinish(bool done);
    void SignalDownloadingThreadChanged(int aliveNums, int totalNums);
    void SignalDownloadRetry(QString destPath, int retryTimes, LdEXE::DOWNLOAD_RETRY_REASON reason);
    // A worker of the whole-file route gave up a file (message says which): the download cannot
    // end complete any more. Main thread.
    void SignalDownloadGaveUp(QString message);

private:
    LdChunkDownloadManager* chunk() const;
    LdGameFileDataManager* store() const;
    LdGameFileWorkerServices workerServices() const;
    LdGameFileManager* files() const;
    LdFilePreference* preference() const;
    void connectChunk();
    void emitChunkUi();
    // All workers have ended (or none was needed): compares the sizes and ends the download.
    void endDownload();
    void restartSpeedWindow();
    void applySpeedLimit();
    // Workers of an earlier download end and are deleted; a fresh start makes new ones.
    void retireThreads();
    void deleteWhenEnded(QThread* thread);
    void onCDNTestFinished(LdCDNHelperTHread* thread);
    quint32 tick() const;
    bool isDownloadEnabled() const;

    // Written on the main thread when an index arrives, read by the download threads.
    std::atomic_bool m_bDropNetworkError{false};
    std::atomic_bool m_bDisabledCompressed{false};
    std::atomic_bool m_bDropWrongContentLength{false};
    std::atomic_bool m_bDropWrongContentEncoding{false};

    const Services m_services;
    const Timing m_timing;
    std::function<quint32()> m_fnTick;
    LdGameCheckProgress m_check;
    LdGameDownProgress m_progress;
    LdGameDownloadTime m_downloadTime;
    LdCdnSwitchReport m_cdnReport;

    // Guards the workers' list and counts and the flags below that workers' signals reach.
    mutable QMutex m_mutex;
    bool m_bDownloadEnabled = false;
    QTimer* m_pInfoTimer = nullptr;
    QList<LdGameFileDownloadThread*> m_lstThreads;
    QSet<QThread*> m_setRetired;
    LdCDNHelperTHread* m_pCDNThread = nullptr;
    bool m_bCDNTestRunning = false;
    int m_nFinishedThreads = 0;
    int m_nAliveThreads = -1;
    // The end of the running download was handled; cleared when the workers are enabled again.
    bool m_bDownloadEnded = false;
    // A pause ends the workers without ending the download; a continue starts them again.
    bool m_bPaused = false;
    bool m_bPreDownload = false;
    quint64 m_ullChunkSpeed = 0;
    quint64 m_ullChunkDone = 0;
    quint64 m_ullChunkTotal = 0;
    QString m_strChunkRest;
    qint64 m_llChunkDownloadTime = 0;
};
