#pragma once

#include "Update/LdAnimateBgModel.h"
#include "Update/LdGameModelManager.h"
#include "Update/LdInstallerRunCopy.h"
#include "Update/LdNavigationBarModel.h"
#include "Update/LdUpdateModel.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

class QTimer;
class LdAnimateBgManager;
class LdAppInfo;
class LdAppManager;
class LdUpdateThread;
class LdUpdateMD5Thread;
class LdUpdateCDNCheckThread;
class LdAnimateBgUpdateThread;

// Keeps the launcher itself up to date from its own version index and holds what that index
// switches on (crash reporting, animated background, news feed, gray release). A process-wide
// object on the main thread.
class LdUpdateManager : public QObject
{
    Q_OBJECT
public:
    // The launcher's own version, which every offered version is compared with.
    static constexpr char kCurrentVersion[] = "1.7.1.0";
    static constexpr int kMaxGrayRetries = 5;
    // Reply bodies quoted in error events are cut to this many bytes: the helper's queue refuses
    // larger events.
    static constexpr int kMaxQuotedBodyBytes = 1024;
    // The news feed's body is stopped there: a feed that shows at most a few hundred entries is a
    // small part of it.
    static constexpr qint64 kMaxNewsFeedBytes = qint64(4) * 1024 * 1024;

    // The services and waits a manager uses. Null services and empty texts mean the process-wide
    // ones; the waits are the production values.
    struct Options
    {
        LdAppInfo* appInfo = nullptr;
        LdAppManager* appManager = nullptr;
        LdGameModelManager* gameModelManager = nullptr;
        LdAnimateBgManager* animateBgManager = nullptr;
        // The game cache folder the installers' own folder is made in (empty: the game cache).
        QString gameCacheFolder;
        // A failing launcher index is asked again after indexRetryMs, each further failure in a
        // row doubling the wait up to indexRetryMaxMs.
        int indexRetryMs = 1000;
        int indexRetryMaxMs = 60000;
        // Runs fire once, delayMs later, on this thread (empty: a timer). Tests replace it to see
        // the waits without waiting them.
        std::function<void(int delayMs, std::function<void()> fire)> indexRetryScheduler;
        int grayRetryUnitMs = 1000;
        // A failed news feed is asked again after newsRetryMs, each further failure in a row
        // doubling the wait up to indexRetryMaxMs. A feed over its cap is not asked again before
        // the next index read.
        int newsRetryMs = 5000;
        // Like indexRetryScheduler, for the news feed's retries.
        std::function<void(int delayMs, std::function<void()> fire)> newsRetryScheduler;
        int speedTickMs = 1000;
        int endpointTestMs = 3000;
        int animateBgPauseUnitMs = 1000;
        // Free bytes of the volume that holds a path (null: that of its nearest existing folder).
        std::function<qint64(const QString& path)> availableBytes;
        // Runs on the worker as each installer check or hand-over copy begins (tests hold it there).
        std::function<void()> installerWorkBegins;
    };

    static LdUpdateManager* instance();
    // A fresh manager; tests build one per scenario.
    explicit LdUpdateManager(QObject* parent = nullptr);
    explicit LdUpdateManager(const Options& options, QObject* parent = nullptr);
    // Ends every worker it still holds (bounded: each is cancelled first).
    ~LdUpdateManager() override;

    // Starts the version chain: index (with gray release), version decision, crash reporting,
    // background and news. retry: a failed index request is asked again, after a wait that grows
    // with each failure in a row (see Options).
    void requestInstallerVersion(bool retry);
    // Offers the mandatory update again when this launcher is older than the "default" entry; while
    // a stopped download is still ending, once it has ended. Skipped while a download runs.
    void checkIsNeedUpdateDefaultVersion();
    void startDownload();
    void stopDownload();
    // Hands over to the cached installer of the chosen entry: a private copy of it is checked by
    // MD5 as it is made, and LdAppManager::updateRestartApp starts that copy. False (reported)
    // when nothing was started.
    bool restartIntoInstaller();

    // The same two, on a worker: installerWorkProgress while it reads, then installerChecked or, once
    // the copy is made (and started here), installerHandedOver. False when installer work already
    // runs (nothing started). The UI never waits on the hash or the copy.
    bool checkInstallerAsync();
    bool restartIntoInstallerAsync();
    bool isInstallerWorkRunning() const { return m_bInstallerWork; }
    // The last check found a complete installer that cannot be the offered one, and removed it:
    // an install failure, not a download that stopped short.
    bool installerFailedItsCheck() const { return m_bInstallerRemoved; }
    // Room the installer needs on its volume: what is still to download plus the copy that runs.
    // False when the volume of the installer cache has less free; needed and available are set.
    bool installerFitsOnDisk(qint64* needed, qint64* available, QString* folder);

    // Waits for the news feed being parsed; its answer is then dropped. The process-wide manager
    // does it before Qt's globals go.
    void stopNewsParse();
    // Cancels the installer check or copy and waits for it; no later one runs. Called at exit.
    void stopInstallerWork();

    // 0 when text was a JSON document (the records and switches are refilled from it), else -1.
    int addRemoteVersionData(const QString& text);

    // The chosen entry: "optional" when isOptional, else "default".
    bool isOptional() const { return m_bIsOptional; }
    void setOptional(bool optional) { m_bIsOptional = optional; }
    LdUpdateModel* chosenModel() { return m_bIsOptional ? &m_optionalModel : &m_defaultModel; }
    LdUpdateModel* defaultModel() { return &m_defaultModel; }
    LdUpdateModel* optionalModel() { return &m_optionalModel; }
    const LdAnimateBgModel& animateBgModel() const { return m_animateBgModel; }
    const LdNavigationBarModel& navigationBarModel() const { return m_navigationBarModel; }

    int crashInitSwitch() const { return m_nCrashInitSwitch; }
    int animateBgSwitch() const { return m_nAnimateBgSwitch; }
    int navigationBarSwitch() const { return m_nNavigationBarSwitch; }
    int graySwitch() const { return m_nGraySwitch; }
    QString grayUrl() const { return m_strGrayUrl; }

    // The chosen entry's cached installer exists and its MD5 equals "installerMD5".
    bool checkInstallerFileMd5();
    qint64 getInstallerSize();
    QString getInstallerCachePath();
    QString getTargetVersion();

    // One speed tick with the bytes received since the previous one.
    void checkDownloadSpeed(qint64 bytes);

    bool isChecking() const { return m_eChain != Chain::Idle; }
    int tryGrayCount() const { return m_nTryGrayCount; }
    // The wait before the pending (or last) index retry, and the failures in a row it follows.
    int lastIndexRetryDelayMs() const { return m_nLastIndexRetryDelayMs; }
    int indexFailuresInRow() const { return m_nIndexFailuresInRow; }
    // The wait after failures in a row: first, doubled per further failure, at most max.
    static int indexRetryDelayMs(int failuresInRow, int firstMs, int maxMs);
    // News feed requests that failed in a row, and the wait before the pending (or last) retry.
    int newsFailuresInRow() const { return m_nNewsFailuresInRow; }
    int lastNewsRetryDelayMs() const { return m_nLastNewsRetryDelayMs; }
    // An endpoint test or an installer download is running.
    bool isDownloadBusy() const;
    QTimer* speedTimer() const { return m_pSpeedTimer; }
    LdAnimateBgUpdateThread* animateBgThread() const { return m_pAnimateBgThread; }

    // Reads a gray reply: supported when its "code" is 0; text is "data"."default" as compact JSON.
    // 0 when that object was found, else -1.
    static int getGrayInstallerJsonData(const QString& body, QString& text, bool& supported);

signals:
    void updateSelf(bool isOptional, bool bDirectInstall, QString updateContent);
    void didDownladoSize(float value, QString spaceValue, QString leftTime, QString speed);
    void didFinished();
    void didDownloadAnimationRes(bool valid, QString strUnCompressFilePath, int nFrameRate, int nDurations);
    void SignalNewsResourceDataUpdate();
    // Bytes of the cached installer read so far by the check or the copy, of total.
    void installerWorkProgress(qint64 done, qint64 total);
    void installerChecked(bool valid);
    // false: the copy failed its check (or the start failed); true: the installer was started.
    void installerHandedOver(bool started);

private:
    // The version chain that requestInstallerVersion starts: one step at a time, and a new request
    // only from Idle. moveChain is the one place that changes it.
    enum class Chain
    {
        Idle,
        RequestingIndex,   // the launcher's version index
        WaitingIndexRetry, // after a failed index request, before the next one
        RequestingGray,    // the gray-release list
        WaitingGrayRetry,  // after a failed gray request, before the next one
        CheckingInstaller  // the MD5 of the cached installer of the offered version
    };
    void moveChain(Chain to);
    void onInstallerVersionReply(bool retry, int error, const QString& data);
    int checkIsNeedGray(bool retry);
    void onGrayReply(bool retry, int error, const QString& data);
    void checkInstallerVersion();
    void handleVersionUpdate();
    void startMD5Check(bool optional, bool clearChecking);
    void handleCrashReportInit(bool retry);
    void checkAnimateBgRes();
    void startAnimateBgThread(const LdAnimateBgModel& record);
    void retireAnimateBgThread();
    void checkNewsResourceDataV2(bool retry);
    void onNewsReply(bool retry, int error, const QString& data);
    // The feed parsed off the main thread, taken back on it.
    void onNewsParsed(bool retry, const QString& data,
                      const std::shared_ptr<LdGameModelManager::ParsedFeed>& feed);
    void onNewsFailed(bool retry, int error, int parseResult, const QString& data);
    void onEndpointTestFinished(LdUpdateCDNCheckThread* thread, LdUpdateModel* model, bool complete,
                                bool canceled);
    void startDownloadImpl(LdUpdateModel* model);
    void onDownloadError(const QString& message);
    void onSpeedTick();
    // At the end of a download: the bytes counted since the last tick are reported, and no tick
    // comes after didFinished.
    void endProgressReports();
    // The offer that waited for a stopped download, once nothing of it runs any more.
    void offerDefaultOnceIdle();
    // Runs work (false: cancelled or failed) on the installer worker, then done(result) here.
    bool runInstallerWork(const std::function<bool(const LdInstallerRunCopy::Progress&)>& work,
                          const std::function<void(bool)>& done);

    LdAppInfo* appInfo() const;
    LdAppManager* appManager() const;
    LdGameModelManager* gameModelManager() const;
    LdAnimateBgManager* animateBgManager() const;

    const Options m_options;
    QMutex m_mutex;
    bool m_bIsOptional = false;
    qint64 m_llBytesThisTick = 0;
    qint64 m_llDownloadedBytes = 0;
    QTimer* m_pSpeedTimer = nullptr;
    LdUpdateThread* m_pUpdateThread = nullptr;
    LdUpdateModel m_defaultModel;
    LdUpdateModel m_optionalModel;
    Chain m_eChain = Chain::Idle;
    int m_nIndexRetryCount = 0;
    int m_nIndexFailuresInRow = 0;
    int m_nLastIndexRetryDelayMs = 0;
    int m_nTryGrayCount = 0;
    int m_nCrashInitSwitch = 0;
    int m_nAnimateBgSwitch = 1;
    int m_nNavigationBarSwitch = 0;
    LdAnimateBgModel m_animateBgModel;
    LdNavigationBarModel m_navigationBarModel;
    int m_nGraySwitch = 0;
    QString m_strGrayUrl;
    QPointer<LdUpdateMD5Thread> m_pMD5Thread;
    LdUpdateCDNCheckThread* m_pCDNCheckThread = nullptr;
    LdAnimateBgUpdateThread* m_pAnimateBgThread = nullptr;
    // Counts background checks.
    quint64 m_nAnimateBgCheck = 0;
    bool m_bNewsRunning = false;
    int m_nNewsIndex = 0;
    int m_nNewsFailuresInRow = 0;
    int m_nLastNewsRetryDelayMs = 0;

    // The user stopped the download; the threads may still be ending.
    bool m_bDownloadStopped = false;
    // checkIsNeedUpdateDefaultVersion met a stopped download that was still ending.
    bool m_bDefaultOfferWaiting = false;
    // Background threads cut off by a newer check; they free themselves when they end.
    QList<QPointer<LdAnimateBgUpdateThread>> m_lstRetiredBgThreads;
    // Parses the news feed. Declared last: it waits for its job before the members above go.
    QThreadPool m_newsParsePool;
    // Checks and copies the cached installer; one job at a time. The destructor cancels and waits.
    QThreadPool m_installerPool;
    std::shared_ptr<std::atomic_bool> m_pInstallerCancel = std::make_shared<std::atomic_bool>(false);
    bool m_bInstallerWork = false;
    bool m_bInstallerRemoved = false;
};
