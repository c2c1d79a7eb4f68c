#pragma once

#include "Widget/Base/LdDpiMetrics.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class LdAccountVerifyDialog;
class LdDiskSpaceNotEnoughAlert;
class LdGameFileDataManager;
class LdGameFileManager;
class LdGameNotesDialog;
class LdUIManager;
class QCheckBox;
class QHBoxLayout;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

// The game area while the game is installed (home states 1 and 2): the latest and the current
// version, the game button ("进入游戏", or "更新" in update mode), the optional "版本内容" link to
// the game's update notes, the optional render-backup check box, and the pre-download area, a
// state machine that only shows the state and asks the home page to act through its signals:
//
//     connect(panel, &LdStartupGame::SignalStartPreDownload, page, ...);     // start a check
//     connect(panel, &LdStartupGame::SignalCancelPreDownload, page,
//             [](LdStartupGame::LD_PRE_DOWNLOAD_STATES from) { ... });
//     panel->SetPreDownloadEnable(true);            // 0 -> 1, the "预下载新版本" link shows
//     panel->setPreDownloadCheckProgress(12.5f);    // only while checking
//     panel->setPreDownloadDownloading();           // the check found work: 2 -> 3
//     panel->setPreDownloadProgress(40.0f, "1.20GB/3.00GB", "2.00MB");
//     panel->setPreDownloadFinished();              // 6, no signal
//
// A signal of a state change is emitted before the new state is stored (in the panel and in
// LdUIManager's pre-download state); a receiver that needs the new state queues its reaction.
// Reports that belong to another state (late progress after a pause or a cancel) are ignored.
// The pause button is checked exactly in state 4, so a click always asks for the other state.
//
// Scales by DPI style A (clamped at 1.0).
class LdStartupGame : public QWidget
{
    Q_OBJECT
public:
    enum LD_PRE_DOWNLOAD_STATES
    {
        PRE_DOWNLOAD_HIDDEN = 0,
        PRE_DOWNLOAD_CAN_START = 1,
        PRE_DOWNLOAD_CHECKING = 2,
        PRE_DOWNLOAD_DOWNLOADING = 3,
        PRE_DOWNLOAD_PAUSED = 4,
        PRE_DOWNLOAD_CANCELLED = 5,
        PRE_DOWNLOAD_FINISHED = 6
    };
    Q_ENUM(LD_PRE_DOWNLOAD_STATES)

    // The pages of the pre-download area, in stack order.
    enum PreDownloadPage
    {
        PageStart = 0,
        PageChecking = 1,
        PageDownloading = 2,
        PageFinish = 3
    };

    // What the panel works with; a null entry means the process-wide one.
    struct Services
    {
        LdUIManager* ui = nullptr;
        LdGameFileManager* fileManager = nullptr;
        LdGameFileDataManager* dataManager = nullptr;
    };

    explicit LdStartupGame(bool isUpdate, QWidget* parent = nullptr);
    LdStartupGame(bool isUpdate, const Services& services, QWidget* parent = nullptr);
    ~LdStartupGame() override;

    // "更新" or "进入游戏".
    void setGameBtnMode(bool isUpdate);
    // A non-empty text replaces the button's text.
    void enableGameBtn(bool enable, const QString& text = QString());
    // "正在运行..." and disabled while the game runs (the main window goes to the tray), else the
    // text of the mode and enabled (the main window comes back).
    void setGameRunning(bool running);
    // Empty versions are ignored.
    void setLatestVersion(const QString& version);
    void setCurrentVersion(const QString& version);
    // The notes the "版本内容" link shows; empty text is ignored.
    void setVersionContent(const QString& content);
    // The link is wanted; it shows only while pre-download is off.
    void setExtraOptionVisible(bool visible);
    // Text, visibility and checked state of the render-backup box; a new checked state is reported
    // by SignalRHIBackupConfigChanged like a user's change.
    void setRHIBackupConfig(const QString& text, bool visible, bool checked);

    // Clicks the pause button when the pre-download is paused (state 4): it resumes.
    void resumePreDownloadIfPaused();
    // Clicks the pause button when the pre-download downloads (state 3): it pauses.
    void pausePreDownloadIfDownloading();
    // Clicks the game button as if the user had.
    void clickGameBtn();
    // The pre-download progress bar's value.
    float preDownloadProgress() const;

    void setDPIScale(float scale);

    LD_PRE_DOWNLOAD_STATES preDownloadState() const { return m_eState; }
    bool isUpdateMode() const { return m_bIsUpdate; }
    QString versionContent() const { return m_strVersionContent; }
    QString latestVersion() const { return m_strLatestVersion; }
    QString currentVersion() const { return m_strCurrentVersion; }
    // The dialogs while they are open, else null.
    LdGameNotesDialog* versionContentDialog() const;
    LdAccountVerifyDialog* accountVerifyDialog() const;
    LdDiskSpaceNotEnoughAlert* spaceAlert() const;

public slots:
    // Shows (0 -> 1) or hides the pre-download area; hiding cancels a running pre-download and
    // ends in state 0.
    void SetPreDownloadEnable(bool enable);
    // From any state: SignalCancelPreDownload with that state, then the start page (a finished
    // pre-download stays finished).
    void CancelPreDownload();
    // Checking only: back to the start page.
    void PreDownloadCheckFailed();
    // Downloading: pauses and asks retry or cancel; ignored while that question is open.
    void PreDownloadCheckSpaceNotEnough(qint64 needSize, qint64 leftSize);
    // The check found work (2 -> 3), or a paused download goes on (4 -> 3, resumed).
    void setPreDownloadDownloading();
    // The download's job ended unfinished (a network outage, say) while it was downloading: the
    // area shows it paused, and "continue" starts a new check that resumes from what is on disk,
    // since there is no job left to continue.
    void setPreDownloadJobEnded();
    void setPreDownloadFinished();
    // Checking only.
    void setPreDownloadCheckProgress(float percent);
    // Downloading only; speed without "/S".
    void setPreDownloadProgress(float percent, const QString& size, const QString& speed);
    void setPreDownloadTip(const QString& text);

signals:
    void onClickOpenGame(bool isUpdate);
    void SignalRHIBackupConfigChanged(bool checked);
    void SignalStartPreDownload();
    void SignalPausePreDownload();
    void SignalResumePreDownload();
    void SignalCancelPreDownload(LdStartupGame::LD_PRE_DOWNLOAD_STATES fromState);

private:
    LdUIManager* ui() const;
    LdGameFileManager* files() const;
    LdGameFileDataManager* gameData() const;

    void buildUi();
    void buildStartPage();
    void buildCheckingPage();
    void buildDownloadingPage();
    void buildFinishPage();
    void applyCheckBoxHeight(int height);

    void ChangeState(int newState);
    void InternalStartPreDownload();
    void InternalPausePreDownload(bool pause);
    void postPreDownloadEvent(int eventId, const char* name);
    void updateVersionContentButton();
    // Shows the game's notes modally; returns once they are closed.
    void showVersionContent();

    bool m_bIsUpdate = false;
    QString m_strVersionContent;
    QPushButton* m_pGameBtn = nullptr;
    QLabel* m_pLatestVersionLabel = nullptr;
    QLabel* m_pCurrentVersionLabel = nullptr;
    QPushButton* m_pVersionContentBtn = nullptr;
    QPointer<LdGameNotesDialog> m_pNotesDialog;
    bool m_bVersionContentWanted = false;
    QString m_strLatestVersion;
    QString m_strCurrentVersion;
    QCheckBox* m_RHIBackupCheckBox = nullptr;
    LD_PRE_DOWNLOAD_STATES m_eState = PRE_DOWNLOAD_HIDDEN;
    bool m_bPreDownloadJobEnded = false;
    QStackedWidget* m_PreDownloadWidget = nullptr;
    QWidget* m_startWidget = nullptr;
    QPushButton* m_startPreDownloadBtn = nullptr;
    QWidget* m_checkingWidget = nullptr;
    QVBoxLayout* m_checkingLayout = nullptr;
    QHBoxLayout* m_checkingTextLayout = nullptr;
    QLabel* m_checkingProgressLabel = nullptr;
    QProgressBar* m_checkingProgressBar = nullptr;
    QWidget* m_downloadingWidget = nullptr;
    QGridLayout* m_downloadingLayout = nullptr;
    QHBoxLayout* m_downloadingTextLayout = nullptr;
    QLabel* m_downloadingStateLabel = nullptr;
    QLabel* m_downloadingSizeLabel = nullptr;
    QWidget* m_speedBox = nullptr;
    QLabel* m_downloadingSpeedLabel = nullptr;
    QLabel* m_downloadingProgressLabel = nullptr;
    QProgressBar* m_downloadProgressBar = nullptr;
    QPushButton* m_controlButton = nullptr;
    QWidget* m_finishPage = nullptr;
    QLabel* m_preDownloadTipLabel = nullptr;
    int m_nCheckBoxHeight = 22;
    QPointer<LdAccountVerifyDialog> m_pAccountVerifyDlg;
    QPointer<LdDiskSpaceNotEnoughAlert> m_pSpaceAlert;
    const Services m_services;
    LdDpiMetrics m_dpi;
};
