#pragma once

#include "Game/LdGameRequestManager.h"
#include "UiState/LdDownRunState.h"
#include "Widget/AlertDlg/LdAccountVerifyDialog.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/Home/Game/LdStartupGame.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class LdCheckGameFiles;
class LdDownloadGame;
class LdGameFileMoveThreadV2;
class LdStartDownloadGame;
class QLabel;
class QTimer;
class QVBoxLayout;

// The game area of the home page: one fixed-width column holding the four game panels (start
// download, download progress, start game, file check), of which it shows one. It is the one
// receiver of the game-file services' and the chunk engine's UI signals and turns them into
// panels, alerts and tracking events, and turns the panels' clicks into calls to those services.
//
// Built once by the main window's page column; its constructor sends the program's first network
// request (the game index) and shows the first panel from what is installed. Other parts reach it
// through LdUIManager (showHomePanel ends in showPanel).
//
// A download runs: check (file-check panel) -> download (download panel) -> completion events ->
// move into the install folder (one move thread at a time) -> start-game panel with a completion
// notice. Each end of a run is handled once: an aborted run never moves or commits files. Where
// the run stands is held in one LdDownRunState, the only record of it: every click and outcome
// goes through runEvent, which applies the change and everything that follows from it in one
// place (the run published to LdUIManager, whose game status and home state follow from it; the
// panel and its buttons; the tracking event of the click; the failure alert). A refused click or
// a late or doubled report changes nothing, so no second run starts on top of the first and none
// is left dead. The main window's repair, its exit prompt and the settings' redirect ask the run.
//
// The class is split along its seams: LdDownHomeWidget.cpp (wiring and panels),
// LdDownHomeWidgetOutcomes.cpp (index reads, progress, check ends), LdDownHomeWidgetRun.cpp (the
// user's clicks and the run), LdDownHomeWidgetCompletion.cpp (end of a download, move, notices),
// LdDownHomeWidgetDisk.cpp (disk space and what a failure is called).
class LdDownHomeWidget : public QWidget
{
    Q_OBJECT
public:
    // The waits the page keeps; production keeps the defaults.
    struct Timing
    {
        // The length of one second of the retry waits (7: 1 s, 8: 5 s more per failure up to 60 s).
        int secondMs = 1000;
        // How long a repair waits for a cancelled pre-download to report that it stopped.
        int repairWaitMs = 10000;
    };

    explicit LdDownHomeWidget(QWidget* parent = nullptr);
    ~LdDownHomeWidget() override;

    // Drops the retries pending now; the new waits apply from the next failure on.
    void setTiming(const Timing& timing);
    // Replaces the game index request of the retries (returns the request's result).
    void setGameVersionRequest(std::function<int()> request) { m_fnGameVersionRequest = std::move(request); }
    // Replaces the pre-download offer asked once an install or update is in place (returns whether
    // a request started).
    void setPreDownloadOfferRequest(std::function<bool()> request)
    {
        m_fnPreDownloadOfferRequest = std::move(request);
    }

    // Hides every panel, then shows: 0 start download, 1 and 2 start game, 3 download, 4 file
    // check; any other value shows nothing.
    void showPanel(int state);
    void setDPIScale(float scale);

    void checkGameVersion();
    void checkGrayGameVersion();
    int ShowCheckGameFileFailedAlert(int error);
    // A repair of the installed game as the page's run (the top bar's and the key-file prompt's):
    // the check panel shows at once; 0 when its check started or waits for the resource lists,
    // otherwise the refusal's error, which the page has shown.
    int startRepair();
    void checkLocalGameStatus();
    void checkGameFileModesAfterBreakPreDownload();

    void showStartDownloadPanel();
    void showStartupPanel();
    void showUpdatePanel();
    void showDownloadPanel();

    // The panels, each built the first time it is needed (shown, or given something to show).
    LdDownloadGame* downloadPanel() { return downloadGame(); }
    LdStartDownloadGame* startDownloadPanel() { return startDownloadGame(); }
    LdStartupGame* startupPanel() { return startupGame(); }
    LdCheckGameFiles* checkPanel() { return checkGameFiles(); }
    QLabel* tipLabel() const { return m_tipLabel; }

    const LdDownRunState& runState() const { return m_run; }
    // Puts the run where a case needs it and shows it as a change to it would (the page's unit
    // tests drive panels without the services).
    void setRunStateForTest(const LdDownRunState& run);
    // The free bytes of a folder's volume, negative when unknown (by default the system's answer).
    void setFreeSpaceProbe(std::function<qint64(const QString&)> probe) { m_fnFreeSpace = std::move(probe); }
    // What the user is told about a download that failed with errCode: no space on the install
    // volume, the install folder cannot be written (naming it), or the network.
    QString downloadFailureText(int errCode, const QString& errString) const;
    QString lastCheckDir() const { return m_lastCheckDir; }
    bool isNoNeedDownload() const { return m_isNoNeedDownload; }
    int gameVersionRetrySeconds() const { return m_gameVersionRetrySeconds; }
    int grayRetrySeconds() const { return m_grayRetrySeconds; }
    bool isGameVersionRetryPending() const;
    bool isGrayRetryPending() const;
    bool isRepairWaitingForPreDownload() const { return m_bCancelPreDownloadBeforeRepair; }
    LdGameFileMoveThreadV2* moveThread() const { return m_fileMoveThreadV2; }
    LdCommonAlert* criticalErrorAlert() const { return m_criticalErrorAlert; }
    LdCommonAlert* gameRunningAlert() const { return m_gameRunningAlert; }

    // Download progress reaches the panels at most once per this many ms: the first report at once,
    // then the latest of those that came meanwhile.
    static constexpr int kProgressShowMs = 250;
    // A report is held back for the panels (shown when the interval ends or the run changes).
    bool isProgressPending() const { return m_pendingProgress.valid; }
    // The interval after a shown report runs: the next report waits for its end.
    bool isProgressIntervalRunning() const;

    // The last progress step reported (one value for the whole process).
    static int lastProgressStep();
    static void setLastProgressStepForTest(int step);
    // The step a progress value reports: tens below 90, whole percents from 90 on.
    static int progressStep(float progressValue);
    // "download", "repair", "update", "predownload" or empty, by check origin.
    static QString checkOriginText(int eCheckFrom);

    // Called with each move thread right before it starts.
    void setMoveThreadHook(std::function<void(LdGameFileMoveThreadV2*)> hook)
    {
        m_fnMoveHook = std::move(hook);
    }

public slots:
    void restartDownload();
    void SlotChunkCheckFinished(qlonglong checkElapsedTime, bool needDownload, bool checkSpaceEnough,
                                bool isPredownload);
    void handlerGameFileCheckResult(bool isNeedUpdate);
    void hanlderGameCheckStyle(LdGameRequestManager::LdSytle style);
    void handlePreDownloadGameFileCheckResult(bool isNeedUpdate);
    void updateRHIBackupUI();

    // The handlers of the services' signals, public for the tests that send them.
    void onDownloadProgress(float progressValue, const QString& speed, const QString& leftTime,
                            const QString& sizeValue);
    void onDownloadFilesDone();
    void onDownloadGameFinish(bool done);
    void onChunkCriticalError(int errCode, const QString& errString);
    void onMoveErrorOccurred(const QString& result, const QList<QMap<QString, QString>>& failedInfoList,
                             bool bIsCanRetry);
    void handleGameFileMoveResult(int error, const QString& result,
                                  const QList<QMap<QString, QString>>& failedInfoList, bool reClick);
    void showRepairMoveFileResultTipsDlg(bool bSuccess);
    void onDiskResult(bool bDiskEnough, int nCheckFrom, qlonglong needSize, qlonglong leftSize);
    void onDownloadSpaceNotEnough(qlonglong needSize, qlonglong leftSize, bool isPreDownload);
    void startMoveCacheFiles();

private:
    void setupUI();
    // Each panel is built on first use: the page's first frame polishes only the one it shows. A
    // panel built late gets what it would have shown had it been there from the start (its
    // connections, the scale, and what the services reported meanwhile).
    LdDownloadGame* downloadGame();
    LdStartDownloadGame* startDownloadGame();
    LdStartupGame* startupGame();
    LdCheckGameFiles* checkGameFiles();
    // Puts a new panel in its place in the column (the panels' order, then the tip line), hidden.
    void insertPanel(QWidget* panel, int slot);
    static void hidePanel(QWidget* panel)
    {
        if (panel)
            panel->hide();
    }
    static bool isShown(const QWidget* panel) { return panel && panel->isVisible(); }
    void connectManagers();
    void connectLaterSignals();

    void onDownloadClicked(const QString& dirPath, bool isRedirect);
    void onClickOpenGame(bool isUpdate);
    void onStop();
    void onCancel();
    // Applies event and, when the run takes it, all that follows from the change (see the class
    // comment); false, with nothing changed, when the run refuses it.
    bool runEvent(LdDownRunState::Event event, int origin = -1);
    void applyRunChange(LdDownRunState::State from, LdDownRunState::Event event);
    // The run as everybody else reads it.
    void publishRun();
    // The download panel's buttons and status line for the run's state (also after a refused
    // click, whose button changed them).
    void applyDownloadPanelLook();
    // The panel a run of origin leaves when it ends without its install: where it began.
    void showPanelOfOrigin(int origin);
    // The download failed: the alert with "重试" (one at a time), from a failure on either route.
    void showFailureAlert();
    void closeFailureAlert();
    // Records why the run fails (the alert's text and 10102) and fails it.
    void failRun(int code, const QString& text);
    void openFailureAlert(int code, const QString& text, std::function<void()> retry);
    void onDownloadGaveUp(const QString& message);
    // Pauses the run's download (the user's pause, a full disk): false when it does not download.
    bool pauseRun();
    // Cleans up after a move, whatever its end: check caches, CDN list, download panel tip.
    void clearAfterMove();
    void onRedirectRequest(const QString& path);
    void onRedirectResult(bool succeed, const QString& dirPath, bool isNeedDownload);
    void onCheckRemoveFileFailed();
    void onStartPreDownload();
    void onCancelPreDownload(LdStartupGame::LD_PRE_DOWNLOAD_STATES fromState);
    void onCancelPreDownloadBeforeRepair();
    void continueRepairIfWaiting(int savedState, const char* from);
    void onRetryTip();
    void onChunkTip(const QString& text);
    void onKeyFileCheckFailed();
    void showGameRunningAlert(bool stayOnTop);
    void showMessageAlert(const QString& content, bool stayOnTop);
    void startRun();
    // A click (or retry) starts a check of origin: at once, or once the resource lists are in. 0
    // when it started or waits; else the refusal's error, already told.
    int startCheckRun(int origin);
    int beginCheck();
    // A waiting check starts when the lists for its origin have come in.
    void resumeWaitingCheck();
    bool listsReadyFor(int origin) const;
    void onListsFailed(int code, const char* what);
    // The outcome being handled comes from a read of the index begun since the click's wait began
    // (or from no read at all): only such an outcome may end the wait.
    bool isOutcomeOfWait() const;
    // The check panel shows while the lists come in; a fresh index read is asked for at once.
    void waitForLists();
    // The folder of origin's run cannot be written: tells the user and returns true.
    bool refuseUnwritableFolder(const QString& folder);
    void retryFailedRun();
    void showVersionsDuringRun();
    qint64 freeSpaceOf(const QString& folder) const;
    void handlePreDownloadFinish();
    void ReDownloadFailedList(const QList<QMap<QString, QString>>& failedInfoList);
    void postMoveEvent(int eventId, const char* name, const QList<QMap<QString, QString>>* failed,
                       const QString& result, qint64 ms);
    void showRepairButton();
    bool isChunkRoute() const;
    QString remoteVersion() const;
    QString localVersion() const;
    QString preDownloadVersion() const;
    int checkFrom() const;
    int requestGameVersion();

    QString m_lastCheckDir;
    bool m_isNoNeedDownload = false;
    int m_gameVersionRetrySeconds = 0;
    int m_grayRetrySeconds = 0;
    LdGameFileMoveThreadV2* m_fileMoveThreadV2 = nullptr;
    QDateTime m_moveStartTime;
    LdDownloadGame* m_pDownloadGame = nullptr;
    LdStartDownloadGame* m_pStartDownloadGame = nullptr;
    LdStartupGame* m_pStartupGame = nullptr;
    QLabel* m_tipLabel = nullptr;
    LdCheckGameFiles* m_pCheckGameFiles = nullptr;
    QVBoxLayout* m_pLayout = nullptr;
    // The scale the main window gave (0 until it gives one); a panel built later takes it too.
    float m_fPanelScale = 0.0f;
    // What the services told the file-check panel before it was built.
    bool m_bCheckProgressKnown = false;
    float m_fCheckProgress = 0.0f;
    int m_nCheckingUpdateTips = -1;
    // What index reads gave the start-game panel before it was built: the latest version, the
    // game's notes, the game button (-1 nothing yet, else enabled or not, with its text), and a
    // pre-download switched off.
    QString m_strStartupLatestVersion;
    QString m_strStartupVersionContent;
    int m_nStartupButtonEnabled = -1;
    QString m_strStartupButtonText;
    bool m_bStartupPreDownloadOff = false;
    bool m_bCancelPreDownloadBeforeRepair = false;
    int m_ePreDownloadBeforeCancelState = 0;
    int m_minWidth = 454;
    int m_baseWidth = 454;
    QPointer<LdAccountVerifyDialog> m_pAccountVerifyDlg;
    QPointer<LdCommonAlert> m_gameRunningAlert;
    QPointer<LdCommonAlert> m_criticalErrorAlert;

    Timing m_timing;
    std::function<int()> m_fnGameVersionRequest;
    std::function<bool()> m_fnPreDownloadOfferRequest;
    std::function<void(LdGameFileMoveThreadV2*)> m_fnMoveHook;
    // One timer each, so failures never pile up retries.
    QTimer* m_pGameVersionTimer = nullptr;
    QTimer* m_pGrayTimer = nullptr;
    QTimer* m_pRepairWaitTimer = nullptr;
    // The running pre-download has ended (finished, aborted or failed); later ends are ignored. The
    // game's own run keeps this in m_run.
    bool m_bRunEnded = false;
    bool m_bRunAborted = false;
    // A move asked for while the previous move thread still runs starts when that one has ended.
    bool m_bMoveRestartPending = false;

    LdDownRunState m_run;
    // Why the run failed, for its alert and event: the chunk engine's code, or the whole-file
    // route's -1 with the reason.
    int m_nFailureCode = -1;
    QString m_strFailureText;
    // Index reads that reached the page since the click's wait began, and the first read that
    // belongs to the wait (LdGameRequestManager::lastChain when it began, plus one).
    quint64 m_nIndexReads = 0;
    quint64 m_nIndexReadsAtWait = 0;
    quint64 m_ullWaitChain = 0;
    std::function<qint64(const QString&)> m_fnFreeSpace;
    // The last figures of the running download, shown again when its panel comes back.
    struct Figures
    {
        bool valid = false;
        float percent = 0.0f;
        QString speed;
        QString leftTime;
        QString size;
    };
    Figures m_lastFigures;
    // The latest report not shown yet, and the interval that holds it back.
    Figures m_pendingProgress;
    enum class ProgressTarget
    {
        None,
        Download,
        Startup
    };
    ProgressTarget m_ePendingTarget = ProgressTarget::None;
    QTimer* m_pProgressTimer = nullptr;
    // Shows the held-back report now; every handler that changes the panels calls it first, so
    // they see the order the engine reported in.
    void flushProgress();
};
