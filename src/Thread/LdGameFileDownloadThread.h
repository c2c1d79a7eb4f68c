#pragma once

#include "Common/LdEXE.h"
#include "Network/LdClientDownload.h"
#include "Thread/LdGameFileWorkerServices.h"
#include "Thread/LdGameWorkerRegistry.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

class LdGameFileDataManager;
class LdGameFileHelper;
class LdGameFileManager;
class LdGameFileMode;
class QEventLoop;

// Waits and limits; production keeps the defaults, tests shorten them.
struct LdGameFileDownloadThreadTiming
{
    int emptyQueueWaitMs = 1000;
    int noRecordWaitMs = 5000;
    int startFailWaitMs = 5000;
    int sizeInvalidWaitMs = 1000;
    int checkIntervalMs = LdClientDownload::kDefaultCheckIntervalMs;
    int firstDataLimitMs = LdClientDownload::kFirstDataLimitMs;
    int noDataLimitMs = LdClientDownload::kNoDataLimitMs;
    // Wait before the second round over the valid CDNs; doubles each round up to the cap.
    int roundDelayMs = 1000;
    int roundDelayMaxMs = 30000;
};

// One worker of the whole-file download: takes records from the store's queue and downloads each
// file into the staging folder with a ranged GET, resuming what is already staged. A failed file
// goes back into the queue with its retry index raised, so that its next attempt uses the next CDN.
// The object is moved into its own thread: its slots and the client's handlers run there.
class LdGameFileDownloadThread : public QThread
{
    Q_OBJECT
public:
    using Services = LdGameFileWorkerServices;
    using Timing = LdGameFileDownloadThreadTiming;

    // A file that failed on every valid CDN this many times is given up.
    static constexpr int kMaxRounds = 3;

    // experimentFlags: the download manager's four flags, copied here.
    LdGameFileDownloadThread(const bool* experimentFlags, int index, bool isPreDownload);
    LdGameFileDownloadThread(const bool* experimentFlags, int index, bool isPreDownload,
                             const Services& services, const Timing& timing = Timing());
    ~LdGameFileDownloadThread() override;

    QString threadName() const { return m_strName; }
    // KB/s, 0 for none; reaches the running download at once.
    void setSpeedLimit(qint64 kb);
    qint64 speedLimit() const;
    // Enabling starts the worker when it is not running; disabling ends it at its next step.
    void enableDownload(bool enable, bool isPreDownload);
    bool isDownloadEnabled() const;
    // run has ended (and not been started again).
    bool isEnded() const { return m_bEnded.load(); }

    // Starts one file download from offset into the staging path; 0 or -1.
    int startDownload(const QString& url, qint64 offset);

public slots:
    // 1 error, 2 finished, 4 disabled: ends the current task and returns control to run.
    void endTask(int reason);

signals:
    void downloadReceiveSize(qlonglong size, qlonglong progressValue);
    void didDownloadFinished(QString filePath, qlonglong size);
    void didGameThreadDownloadFinished(QString strThreadName);
    void SignalDownloadRetry(QString destPath, int retryTimes, LdEXE::DOWNLOAD_RETRY_REASON reason);
    // A file failed on every CDN as many rounds as allowed: it is dropped from the queue, so the
    // download can no longer end complete.
    void SignalFileGaveUp(QString message);

protected:
    void run() override;

private:
    LdGameFileDataManager* store() const;
    LdGameFileManager* files() const;
    LdGameFileHelper* helper() const;
    QString stagingFolder() const;

    void onProgress(qlonglong size);
    void onFinished(int code, int ldCode);
    void onError(int nCode, const QString& errorMessage);
    // Ends an in-flight download when the worker has been disabled meanwhile.
    void checkDisabled();
    // Disables the worker for good: it ends at its next step. Any thread.
    void disable();

    // Takes the current record; null when there is none.
    LdGameFileMode* takeCurrent();
    void pushBack(LdGameFileMode* mode);
    void wakeWaits();
    // Sleeps up to ms; false when the worker was disabled meanwhile.
    bool pause(int ms);
    // False when the record has used up its attempts (it is then freed).
    bool withinAttempts(LdGameFileMode* mode);
    // The steps of run(); each of the record steps settles the record it is given.
    bool beginRun(bool& pre, QString& staging);
    void handleRecord(LdGameFileMode* mode, bool pre, const QString& staging, QEventLoop& loop);
    void downloadRecord(LdGameFileMode* mode, bool pre, qint64 existing, QEventLoop& loop);
    // The staged copy is at least as large as the file yet not valid: it is removed and retried.
    void discardOversized(LdGameFileMode* mode, bool pre, int validity);
    void finishRun();

    const Services m_services;
    const Timing m_timing;

    mutable QMutex m_mutex; // the client, the current record and the flags below
    LdClientDownload* m_pClient = nullptr;
    LdGameFileMode* m_pMode = nullptr;
    bool m_enableDownload = true;
    bool m_bIsPreDownload = false;
    qint64 m_llSpeedLimit = 0;

    std::atomic_bool m_bDownloading{false};
    std::atomic_bool m_bEnded{false};
    QString m_strFilePath;
    QString m_strStagingPath;
    qint64 m_llLastProgress = 0;
    qint64 m_llTaskBytes = 0;
    const QString m_strName;
    bool m_bTaskEnded = false;
    QEventLoop* m_pLoop = nullptr;

    QMutex m_waitMutex;
    QWaitCondition m_wake;

    const bool m_bDropNetworkError;
    const bool m_bDisabledCompressed;
    const bool m_bDropWrongContentLength;
    const bool m_bDropWrongContentEncoding;

    // A quitting launcher disables the worker and waits for it.
    LdGameWorkerRegistry::Registration m_registration{this, [this] { disable(); }};
};
