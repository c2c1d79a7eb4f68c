#include "Widget/Home/LdDownHomeWidget.h"

#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdLog.h"
#include "File/LdFilePreference.h"
#include "File/LdFileUtil.h"
#include "File/LdGameDownloadParams.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileCheckCachedManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileHelper.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameListDiffManager.h"
#include "Game/LdGameStartManager.h"
#include "Report/LdEventReport.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdAppInfo.h"
#include "System/LdFontManager.h"
#include "Thread/LdGameFileMoveThreadV2.h"
#include "Update/LdUpdateManager.h"
#include "Widget/AlertDlg/LdAccountVerifyDialog.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/AlertDlg/LdCommonAlertManager.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/Home/Game/LdCheckGameFiles.h"
#include "Widget/Home/Game/LdDownloadGame.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"
#include "Widget/Home/LdDownHomeWidgetShared.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdUIManager.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace LdDownHome;

LdDownHomeWidget::LdDownHomeWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("LdDownHomeWidget"));
    const float scale = std::max(1.0f, ui()->getDPIScale());
    setFixedWidth(std::max(int(float(m_baseWidth) * scale), m_minWidth));

    m_pGameVersionTimer = new QTimer(this);
    m_pGameVersionTimer->setSingleShot(true);
    connect(m_pGameVersionTimer, &QTimer::timeout, this, &LdDownHomeWidget::checkGameVersion);
    m_pGrayTimer = new QTimer(this);
    m_pGrayTimer->setSingleShot(true);
    connect(m_pGrayTimer, &QTimer::timeout, this, &LdDownHomeWidget::checkGrayGameVersion);
    // The engine reports several times per tick; the bar and its labels change at a pace one can
    // read, and each change is one repaint of the panel (through the translucent stack).
    m_pProgressTimer = new QTimer(this);
    m_pProgressTimer->setSingleShot(true);
    m_pProgressTimer->setInterval(kProgressShowMs);
    connect(m_pProgressTimer, &QTimer::timeout, this, [this] {
        if (!m_pendingProgress.valid)
            return;
        flushProgress();
        m_pProgressTimer->start();
    });
    m_pRepairWaitTimer = new QTimer(this);
    m_pRepairWaitTimer->setSingleShot(true);
    connect(m_pRepairWaitTimer, &QTimer::timeout, this, [this] {
        if (!m_bCancelPreDownloadBeforeRepair)
            return;
        // Nothing reported that the cancelled pre-download stopped (nothing may have been running):
        // the repair goes on rather than wait for ever.
        LD_LOGW("no end of the cancelled pre-download within %d ms, repair goes on", m_timing.repairWaitMs);
        checkGameFileModesAfterBreakPreDownload();
    });

    setupUI();
    connectManagers();

    const int ret = LdGameRequestManager::instance()->requestGameConfigData(LdGameRequestManager::FromNormal);
    if (ret != 0)
        LD_LOGE("failed to check GameVersion: err:%d", ret);
    checkLocalGameStatus();
    connectLaterSignals();
}

LdDownHomeWidget::~LdDownHomeWidget()
{
    if (m_fileMoveThreadV2) {
        m_fileMoveThreadV2->disconnect(this);
        if (m_fileMoveThreadV2->isRunning()) {
            m_fileMoveThreadV2->requestInterruption();
            m_fileMoveThreadV2->quit();
        }
        // Deleted once it has ended; a running QThread must not be destroyed.
        LdGameFileMoveThreadV2* thread = m_fileMoveThreadV2;
        if (thread->isRunning())
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        else
            thread->deleteLater();
        m_fileMoveThreadV2 = nullptr;
    }
}

void LdDownHomeWidget::setupUI()
{
    auto* layout = new QVBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);

    m_pDownloadGame = new LdDownloadGame();
    layout->addWidget(m_pDownloadGame);
    m_pDownloadGame->hide();
    m_pStartDownloadGame = new LdStartDownloadGame();
    layout->addWidget(m_pStartDownloadGame);
    m_pStartDownloadGame->hide();
    m_pStartupGame = new LdStartupGame(false);
    layout->addWidget(m_pStartupGame);
    m_pStartupGame->hide();
    m_pStartupGame->setExtraOptionVisible(false);
    m_pCheckGameFiles = new LdCheckGameFiles();
    layout->addWidget(m_pCheckGameFiles);
    m_pCheckGameFiles->hide();

    m_tipLabel = new QLabel();
    m_tipLabel->setObjectName(QStringLiteral("tipLabel"));
    QFont font = m_tipLabel->font();
    LdFontManager::instance()->fontFamily(font, LdFontManager::defaultFontFamily(), 12);
    m_tipLabel->setFont(font);
    QPalette palette = m_tipLabel->palette();
    palette.setColor(QPalette::All, QPalette::WindowText, Qt::white);
    m_tipLabel->setPalette(palette);
    m_tipLabel->setText(tr("正在检查游戏资源..."));
    m_tipLabel->hide();
    layout->addWidget(m_tipLabel);
    setLayout(layout);
}

void LdDownHomeWidget::connectManagers()
{
    LdGameRequestManager* requests = LdGameRequestManager::instance();
    LdGameDownManager* down = LdGameDownManager::instance();
    LdGameFileDataManager* data = LdGameFileDataManager::instance();
    LdUIManager* state = ui();
    LdChunkDownloadManager* chunk = LdChunkDownloadManager::Instance();

    connect(requests, &LdGameRequestManager::requestCDNSytle, this, &LdDownHomeWidget::hanlderGameCheckStyle);
    connect(requests, &LdGameRequestManager::gamePalcardAndShowRepairBtn, this,
            [this](const QString& text, bool bShowRepairBtn) {
                if (bShowRepairBtn)
                    showRepairButton();
                if (!text.isEmpty() && m_pStartupGame)
                    m_pStartupGame->setVersionContent(text);
            });
    connect(requests, &LdGameRequestManager::resumeStartupBtnStatus, this, [this](bool bEnable) {
        LD_LOGI("resumeStartupBtnStatus:%d", bEnable ? 1 : 0);
        if (!m_pStartupGame)
            return;
        m_pStartupGame->setGameBtnMode(false);
        // An index read while the game runs (a repair's, the page's retry) leaves it saying so.
        if (ui()->isGameRunning())
            m_pStartupGame->enableGameBtn(false, LdStartupGame::tr("正在运行..."));
        else
            m_pStartupGame->enableGameBtn(bEnable, QString());
    });
    connect(requests, &LdGameRequestManager::signalPreDownloadCheck, m_pStartupGame,
            &LdStartupGame::SetPreDownloadEnable, Qt::QueuedConnection);
    connect(requests, &LdGameRequestManager::signalPreDownloadAlreadyFinish, m_pStartupGame,
            &LdStartupGame::setPreDownloadFinished, Qt::QueuedConnection);

    connect(down, &LdGameDownManager::updateDownloadUISpeed, this, &LdDownHomeWidget::onDownloadProgress);
    connect(down, &LdGameDownManager::SignalDownloadRetry, this, [this] { onRetryTip(); });
    connect(down, &LdGameDownManager::downloadFilesDone, this, &LdDownHomeWidget::onDownloadFilesDone);
    connect(down, &LdGameDownManager::updateCheckFilesProgressSignal, this, [this](float value) {
        if (m_pCheckGameFiles)
            m_pCheckGameFiles->setProgress(value, QString());
    });
    connect(down, &LdGameDownManager::updateCheckFilesProgressSignal, m_pStartupGame,
            &LdStartupGame::setPreDownloadCheckProgress, Qt::QueuedConnection);
    connect(down, &LdGameDownManager::SignalDownloadGameFinish, this, &LdDownHomeWidget::onDownloadGameFinish,
            Qt::QueuedConnection);

    connect(data, &LdGameFileDataManager::remoteGameFilesTotalSizeSiganl, m_pStartDownloadGame,
            &LdStartDownloadGame::updateSpaceInfo);
    connect(data, &LdGameFileDataManager::showRepairBtnSignal, this, [this](bool) {
        LD_LOGI("show repair btn");
        showRepairButton();
    });
    connect(data, &LdGameFileDataManager::showRepairMoveFileResultTipsDlgSignal, this,
            &LdDownHomeWidget::showRepairMoveFileResultTipsDlg);
    connect(data, &LdGameFileDataManager::showDiskIsEnoughAlertDlgSignal, this,
            &LdDownHomeWidget::onDiskResult);

    connect(state, &LdUIManager::SignalSpaceNoEnough, this, &LdDownHomeWidget::onDownloadSpaceNotEnough);
    connect(chunk, &LdChunkDownloadManager::SignalCheckSpaceNotEnough, this,
            [this](qlonglong left, qlonglong need) { onDiskResult(false, checkFrom(), need, left); });
    connect(chunk, &LdChunkDownloadManager::SignalDownloadSpaceNotEnough, this,
            [this](qlonglong left, qlonglong need) {
                onDownloadSpaceNotEnough(
                    need, left, checkFrom() == LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD);
            });
    connect(chunk, &LdChunkDownloadManager::SignalMergeSpaceNotEnough, this,
            [this](qlonglong left, qlonglong need) {
                onDownloadSpaceNotEnough(
                    need, left, checkFrom() == LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD);
            });
    connect(state, &LdUIManager::SignalCheckRemoveFileFailed, this,
            &LdDownHomeWidget::onCheckRemoveFileFailed);

    connect(m_pDownloadGame, &LdDownloadGame::restart, this, &LdDownHomeWidget::restartDownload);
    connect(m_pDownloadGame, &LdDownloadGame::stop, this, &LdDownHomeWidget::onStop);
    connect(m_pDownloadGame, &LdDownloadGame::cancel, this, &LdDownHomeWidget::onCancel);
    connect(m_pStartDownloadGame, &LdStartDownloadGame::onClicked, this,
            &LdDownHomeWidget::onDownloadClicked);
    connect(m_pStartupGame, &LdStartupGame::onClickOpenGame, this, &LdDownHomeWidget::onClickOpenGame);
    connect(m_pStartupGame, &LdStartupGame::SignalRHIBackupConfigChanged, this, [](bool checked) {
        if (LdGameStartManager* games = LdGameStartManager::instance())
            games->UpdateUserRHIBackupSetting(checked);
    });
    connect(m_pStartupGame, &LdStartupGame::SignalStartPreDownload, this,
            &LdDownHomeWidget::onStartPreDownload);
    connect(m_pStartupGame, &LdStartupGame::SignalPausePreDownload, this,
            [] { LdGameDownManager::instance()->stopDownload(true, true); });
    connect(m_pStartupGame, &LdStartupGame::SignalResumePreDownload, this,
            [] { LdGameDownManager::instance()->startDownload(true, true); });
    connect(m_pStartupGame, &LdStartupGame::SignalCancelPreDownload, this,
            &LdDownHomeWidget::onCancelPreDownload);
    connect(state, &LdUIManager::SignalCancelPreDownloadBeforeRepair, this,
            &LdDownHomeWidget::onCancelPreDownloadBeforeRepair);
    connect(state, &LdUIManager::SignalGameFileCheckingAborted, this, [this] {
        LD_LOGI("LdUIManager::SignalGameFileCheckingAborted, pre-download state: %d, "
                "m_bCancelPreDownloadBeforeRepair: %d, m_ePreDownloadBeforeCancelState: %d",
                ui()->getPreDownloadState(), m_bCancelPreDownloadBeforeRepair ? 1 : 0,
                m_ePreDownloadBeforeCancelState);
        continueRepairIfWaiting(LdStartupGame::PRE_DOWNLOAD_CHECKING, "checking aborted");
    });
    connect(state, &LdUIManager::SignalCDNCheckAborted, this, [this] {
        LD_LOGI(
            "LdUIManager::SignalCDNCheckAborted, pre-download state: %d, m_bCancelPreDownloadBeforeRepair: "
            "%d, m_ePreDownloadBeforeCancelState: %d",
            ui()->getPreDownloadState(), m_bCancelPreDownloadBeforeRepair ? 1 : 0,
            m_ePreDownloadBeforeCancelState);
        continueRepairIfWaiting(LdStartupGame::PRE_DOWNLOAD_DOWNLOADING, "CDN check aborted");
    });
    connect(LdUpdateManager::instance(), &LdUpdateManager::updateSelf, this, [this] {
        if (ui()->isPreDownloadRunning() && m_pStartupGame) {
            LD_LOGI("Stop PreDownload because of starter update");
            m_pStartupGame->CancelPreDownload();
        }
    });

    if (LdGameStartManager* games = LdGameStartManager::instance()) {
        connect(games, &LdGameStartManager::SignalStartGameHideMainWidget, this, [] {
            if (LdHomeWidget* window = mainWindow())
                window->minimizeHomeWidget(true);
            LD_LOGI("minimized HomeWidget");
        });
        connect(games, &LdGameStartManager::SignalStartGameProcessFailed, this, [] {
            if (LdHomeWidget* window = mainWindow())
                window->minimizeHomeWidget(false);
            LD_LOGI("restore minimized HomeWidget");
        });
        connect(games, &LdGameStartManager::SignalStartGameNotExist, this, [this] {
            if (LdHomeWidget* window = mainWindow())
                window->minimizeHomeWidget(false);
            LD_LOGI("restore minimized HomeWidget");
            showMessageAlert(tr("启动游戏失败，请检查游戏安装目录或点击右上角修复"), false);
        });
        connect(games, &LdGameStartManager::SignalStartGameProcessSucceed, this, [this] {
            if (m_pStartupGame)
                m_pStartupGame->setGameRunning(true);
        });
        connect(games, &LdGameStartManager::SignalGameExit, this, [this] {
            if (m_pStartupGame)
                m_pStartupGame->setGameRunning(false);
        });
        connect(games, &LdGameStartManager::SignalStartGameNeedUpdateBeforeRunning, this, [this] {
            ui()->showHomePanel(LdUIManager::HomeStartupUpdate);
            if (ui()->isPreDownloadRunning() && m_pStartupGame) {
                LD_LOGI("Stop pre-download because of game need update before game start checked");
                m_pStartupGame->CancelPreDownload();
            }
            LdHomeWidget* window = mainWindow();
            if (!window) {
                LD_LOGI("pMainWidget is nullptr");
                return;
            }
            window->minimizeHomeWidget(false);
        });
        connect(games, &LdGameStartManager::SignalStartGameNeedUpdateAfterExit, this, [this] {
            ui()->showHomePanel(LdUIManager::HomeStartupUpdate);
            if (ui()->isPreDownloadRunning() && m_pStartupGame) {
                LD_LOGI("Stop pre-download because of game need update after game exit checked");
                m_pStartupGame->CancelPreDownload();
            }
        });
        connect(games, &LdGameStartManager::SignalCheckKeyFileMD5Failed, this,
                &LdDownHomeWidget::onKeyFileCheckFailed);
        connect(games, &LdGameStartManager::SignalBackupControlUIChanged, this,
                &LdDownHomeWidget::updateRHIBackupUI);
    }
    updateRHIBackupUI();
}

void LdDownHomeWidget::connectLaterSignals()
{
    LdGameFileManager* files = LdGameFileManager::instance();
    LdChunkDownloadManager* chunk = LdChunkDownloadManager::Instance();
    connect(files, &LdGameFileManager::checkGameFilesResult, this,
            &LdDownHomeWidget::handlerGameFileCheckResult);
    connect(files, &LdGameFileManager::SignalCheckPreDownloadGameFileResult, this,
            &LdDownHomeWidget::handlePreDownloadGameFileCheckResult);
    connect(ui(), &LdUIManager::SignalUserRedirectGameRequest, this, &LdDownHomeWidget::onRedirectRequest);
    connect(ui(), &LdUIManager::SignalUserRedirectGameRequestResult, this,
            &LdDownHomeWidget::onRedirectResult);
    connect(chunk, &LdChunkDownloadManager::SignalCheckFinished, this,
            [this](qlonglong elapsed, bool needDownload, bool spaceEnough) {
                SlotChunkCheckFinished(elapsed, needDownload, spaceEnough, false);
            });
    connect(chunk, &LdChunkDownloadManager::SignalPreDownloadCheckFinished, this,
            [this](qlonglong elapsed, bool needDownload, bool spaceEnough) {
                SlotChunkCheckFinished(elapsed, needDownload, spaceEnough, true);
            });
    connect(chunk, &LdChunkDownloadManager::SignalWaitingForMerge, this, [this] {
        LD_LOGI("receive SignalWaitingForMerge");
        onChunkTip(tr("正在合并和校验文件完整性，请耐心等待..."));
    });
    connect(chunk, &LdChunkDownloadManager::SignalReDownload, this, [this] {
        LD_LOGI("receive SignalReDownload");
        onChunkTip(tr("正在为您下载缺失或异常的游戏资源，请耐心等待..."));
    });
    const auto reportFailure = [](int errCode, const QString& errString) {
        LdEventReport::reportSelfErrorMessage(utf8(errString).constData(), errCode);
    };
    connect(chunk, &LdChunkDownloadManager::SignalGameJsonDataParseFailed, this, reportFailure);
    connect(chunk, &LdChunkDownloadManager::SignalInitGameChunkResourceModelFailed, this, reportFailure);
    connect(chunk, &LdChunkDownloadManager::SignalChunkDownCriticalErrorOccur, this,
            &LdDownHomeWidget::onChunkCriticalError);
    // A click waiting for the resource lists goes on when they are in, and stops when they fail.
    connect(chunk, &LdChunkDownloadManager::SignalResourceDataReady, this, [this] { resumeWaitingCheck(); });
    connect(LdGameFileDataManager::instance(), &LdGameFileDataManager::remoteGameFilesTotalSizeSiganl, this,
            [this] { resumeWaitingCheck(); });
    connect(chunk, &LdChunkDownloadManager::SignalRequestResourceDataDone, this,
            [this](bool succeed, const QByteArray&) {
                if (!succeed)
                    onListsFailed(-1, "resource list");
            });
    connect(chunk, &LdChunkDownloadManager::SignalInitGameChunkResourceModelFailed, this,
            [this](int code, const QString&) { onListsFailed(code, "chunk resource model"); });
    // Any start of a run (also one the main window's repair starts) opens a new run.
    connect(chunk, &LdChunkDownloadManager::SignalChunkDownloadStarted, this, [this] { startRun(); });
    connect(LdGameDownManager::instance(), &LdGameDownManager::SignalDownloadStart, this,
            [this] { startRun(); });
}

// ---- small helpers ----

bool LdDownHomeWidget::isChunkRoute() const
{
    return ui()->isChunkRoute();
}

QString LdDownHomeWidget::remoteVersion() const
{
    return LdGameFileDataManager::instance()->getRemoteVersion();
}

QString LdDownHomeWidget::localVersion() const
{
    return LdGameFileManager::instance()->getLocalVersion();
}

QString LdDownHomeWidget::preDownloadVersion() const
{
    return LdGameFileDataManager::instance()->getPreDownloadVersion();
}

int LdDownHomeWidget::checkFrom() const
{
    return ui()->getGameCheckStatusFrom();
}

void LdDownHomeWidget::showRepairButton()
{
    if (LdHomeWidget* window = mainWindow())
        window->showRepairBtn(true);
}

QString LdDownHomeWidget::checkOriginText(int eCheckFrom)
{
    switch (eCheckFrom) {
    case 0:
    case 1:
        return QStringLiteral("download");
    case 2:
        return QStringLiteral("repair");
    case 3:
        return QStringLiteral("update");
    case 4:
        return QStringLiteral("predownload");
    default:
        return QString();
    }
}

void LdDownHomeWidget::setTiming(const Timing& timing)
{
    m_timing = timing;
    m_pGameVersionTimer->stop();
    m_pGrayTimer->stop();
}

bool LdDownHomeWidget::isGameVersionRetryPending() const
{
    return m_pGameVersionTimer->isActive();
}

bool LdDownHomeWidget::isGrayRetryPending() const
{
    return m_pGrayTimer->isActive();
}

void LdDownHomeWidget::startRun()
{
    m_bRunEnded = false;
    m_bRunAborted = false;
}

// ---- panels ----

void LdDownHomeWidget::showPanel(int state)
{
    flushProgress();
    for (QWidget* panel :
         {static_cast<QWidget*>(m_pStartDownloadGame), static_cast<QWidget*>(m_pDownloadGame),
          static_cast<QWidget*>(m_pStartupGame), static_cast<QWidget*>(m_pCheckGameFiles)}) {
        if (panel)
            panel->hide();
    }
    switch (state) {
    case LdUIManager::HomeStartDownload:
        if (m_pStartDownloadGame)
            m_pStartDownloadGame->show();
        break;
    case LdUIManager::HomeStartupUpdate:
    case LdUIManager::HomeStartupGame:
        if (m_pStartupGame)
            m_pStartupGame->show();
        break;
    case LdUIManager::HomeDownload:
        showDownloadPanel();
        break;
    case LdUIManager::HomeCheckFiles:
        // A check started elsewhere (the main window's repair) becomes the page's run.
        if (m_run.state() == LdDownRunState::Idle || m_run.state() == LdDownRunState::Done)
            runEvent(LdDownRunState::Start, checkFrom());
        if (m_pCheckGameFiles)
            m_pCheckGameFiles->show();
        break;
    default:
        break;
    }
}

void LdDownHomeWidget::showDownloadPanel()
{
    flushProgress();
    m_pCheckGameFiles->hide();
    m_pStartupGame->hide();
    m_pStartDownloadGame->hide();
    if (!m_pDownloadGame)
        return;
    LdGameFileManager* files = LdGameFileManager::instance();
    const qint64 total = files->getTotalSize();
    const qint64 done = files->getLocalSize();
    QString totalText;
    QString doneText;
    LdFileUtil::formatSize(total, totalText);
    LdFileUtil::formatSize(done, doneText);
    m_pDownloadGame->show();
    m_pDownloadGame->setTipText(QString(), false);
    m_pDownloadGame->setVersion(remoteVersion());
    if (m_lastFigures.valid) {
        // The engine's last report: the chunk route's bytes are not the file manager's sizes, and
        // its next report may be a second away.
        m_pDownloadGame->setProgress(m_lastFigures.percent, m_lastFigures.size);
        m_pDownloadGame->setSpeed(m_lastFigures.speed);
        m_pDownloadGame->setLeftTime(m_lastFigures.leftTime);
    } else {
        const float percent = total < 1 ? 0.0f : float(double(done) * 100.0 / double(total));
        m_pDownloadGame->setProgress(percent, QStringLiteral("%1/%2").arg(doneText, totalText));
    }
    // The button shows what the run does: resume while it is paused or has failed.
    const LdDownRunState::State state = m_run.state();
    m_pDownloadGame->setPauseState(state != LdDownRunState::Paused && state != LdDownRunState::Failed);
}

void LdDownHomeWidget::showStartDownloadPanel()
{
    flushProgress();
    m_pStartupGame->hide();
    m_pDownloadGame->hide();
    if (!m_pStartDownloadGame)
        return;
    ui()->setHomeState(LdUIManager::HomeStartDownload);
    m_pStartDownloadGame->show();
    m_pStartDownloadGame->setLatestVersion(remoteVersion());
    m_pStartDownloadGame->updateSpaceInfo();
}

void LdDownHomeWidget::showStartupPanel()
{
    flushProgress();
    m_pCheckGameFiles->hide();
    m_pStartDownloadGame->hide();
    m_pDownloadGame->hide();
    if (!m_pStartupGame)
        return;
    ui()->setHomeState(LdUIManager::HomeStartupGame);
    m_pStartupGame->show();
    m_pStartupGame->setGameBtnMode(false);
    const QString remote = remoteVersion();
    const QString local = localVersion();
    m_pStartupGame->setLatestVersion(remote);
    m_pStartupGame->setCurrentVersion(local.isEmpty() ? remote : local);
    // A repair may end while the game runs: the button keeps saying so until the game ends.
    if (ui()->isGameRunning())
        m_pStartupGame->enableGameBtn(false, LdStartupGame::tr("正在运行..."));
}

void LdDownHomeWidget::showUpdatePanel()
{
    flushProgress();
    if (m_pStartDownloadGame->isVisible())
        m_pStartDownloadGame->hide();
    if (m_pDownloadGame->isVisible())
        m_pDownloadGame->hide();
    if (!m_pStartupGame)
        return;
    QString local = localVersion();
    if (local.isEmpty())
        local = QStringLiteral("0.0.0");
    const QString remote = remoteVersion();
    ui()->setHomeState(LdUIManager::HomeStartupUpdate);
    m_pStartupGame->show();
    m_pStartupGame->setGameBtnMode(true);
    m_pStartupGame->setLatestVersion(remote);
    m_pStartupGame->setCurrentVersion(local);
    m_pStartupGame->setExtraOptionVisible(LdGameFileDataManager::instance()->isChangelogVisible() &&
                                          local != remote);
}

void LdDownHomeWidget::checkLocalGameStatus()
{
    const QString local = localVersion();
    if (local.isEmpty()) {
        showStartDownloadPanel();
        LD_LOGI("localVerion is null");
        return;
    }
    LdGameStartManager* games = LdGameStartManager::instance();
    if (!games || games->GetGameExePath().isEmpty()) {
        LD_LOGW("has localVersion(%s) but the exe not exists", utf8(local).constData());
        if (m_pDownloadGame->isVisible()) {
            m_pStartDownloadGame->hide();
        } else {
            showStartDownloadPanel();
            m_pStartupGame->hide();
        }
        return;
    }
    m_pStartupGame->show();
    m_pStartupGame->setGameBtnMode(false);
    m_pStartupGame->setCurrentVersion(local);
    m_pStartupGame->enableGameBtn(false, tr("正在检查更新"));
}

void LdDownHomeWidget::setDPIScale(float scale)
{
    const float s = std::max(1.0f, scale);
    setFixedWidth(std::max(int(float(m_baseWidth) * s), m_minWidth));
    if (m_pStartupGame)
        m_pStartupGame->setDPIScale(s);
    if (m_pStartDownloadGame)
        m_pStartDownloadGame->setDPIScale(s);
    if (m_pDownloadGame)
        m_pDownloadGame->setDPIScale(s);
    if (m_pCheckGameFiles)
        m_pCheckGameFiles->setDPIScale(s);
    if (m_gameRunningAlert)
        m_gameRunningAlert->setDPIScale(s);
}

void LdDownHomeWidget::updateRHIBackupUI()
{
    LdGameStartManager* games = LdGameStartManager::instance();
    if (!m_pStartupGame || !games)
        return;
    bool valid = false;
    bool chosen = false;
    QString text;
    games->GetRHIBackupSetting(valid, chosen, text);
    m_pStartupGame->setRHIBackupConfig(text, valid, chosen);
}
