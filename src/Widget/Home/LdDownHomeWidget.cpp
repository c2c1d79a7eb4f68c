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

namespace {
// The last progress step reported; touched on the main thread only.
int s_lastProgressStep = 0;

constexpr int kMaxRedirectPathLength = 200;
constexpr int kGrayRetryStepSeconds = 5;
constexpr int kGrayRetryMaxSeconds = 60;

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

LdUIManager* ui()
{
    return LdUIManager::getInstance();
}

LdTrackEventData* newEvent(int eventId, const char* name)
{
    return new LdTrackEventData(eventId, QString::fromLatin1(name));
}

void post(LdTrackEventData* event)
{
    LdTrackReportThread::instance()->pushReportTrackData(event);
}

QList<QVariantMap> toVariantList(const QList<QMap<QString, QString>>& list)
{
    QList<QVariantMap> out;
    for (const QMap<QString, QString>& entry : list) {
        QVariantMap map;
        for (auto it = entry.constBegin(); it != entry.constEnd(); ++it)
            map.insert(it.key(), it.value());
        out.append(map);
    }
    return out;
}

QString speedLimitPreference()
{
    QString value;
    if (LdFilePreference::instance()->read(QStringLiteral("speedLimit"), value) != 0 || value.isEmpty())
        return QStringLiteral("0");
    return value;
}

LdHomeWidget* mainWindow()
{
    return ui()->getMainWidget();
}

QWidget* mainWindowWidget()
{
    return mainWindow();
}

// A drive root: "/" here, a bare drive where drives exist.
bool isDriveRoot(const QString& path)
{
    const QFileInfo info(path);
    return QDir(info.absoluteFilePath()).isRoot();
}
} // namespace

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

int LdDownHomeWidget::lastProgressStep()
{
    return s_lastProgressStep;
}

void LdDownHomeWidget::setLastProgressStepForTest(int step)
{
    s_lastProgressStep = step;
}

int LdDownHomeWidget::progressStep(float progressValue)
{
    if (progressValue < 90.0f)
        return int(progressValue / 10.0f) * 10;
    return int(progressValue);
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
        if (m_pCheckGameFiles)
            m_pCheckGameFiles->show();
        break;
    default:
        break;
    }
}

void LdDownHomeWidget::showDownloadPanel()
{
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
    const float percent = total < 1 ? 0.0f : float(double(done) * 100.0 / double(total));
    m_pDownloadGame->setProgress(percent, QStringLiteral("%1/%2").arg(doneText, totalText));
    m_pDownloadGame->setPauseState(true);
}

void LdDownHomeWidget::showStartDownloadPanel()
{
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
}

void LdDownHomeWidget::showUpdatePanel()
{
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

// ---- outcome of the game-version request ----

int LdDownHomeWidget::requestGameVersion()
{
    if (m_fnGameVersionRequest)
        return m_fnGameVersionRequest();
    return LdGameRequestManager::instance()->requestGameConfigData(LdGameRequestManager::FromNormal);
}

void LdDownHomeWidget::checkGameVersion()
{
    const int ret = requestGameVersion();
    if (ret == 0)
        return;
    LD_LOGE("failed to check GameVersion: err:%d", ret);
    // A request that could not even start is retried like one that failed.
    m_gameVersionRetrySeconds = 1;
    if (!m_pGameVersionTimer->isActive())
        m_pGameVersionTimer->start(m_gameVersionRetrySeconds * m_timing.secondMs);
}

void LdDownHomeWidget::checkGrayGameVersion()
{
    const int ret =
        LdGameRequestManager::instance()->requestGrayGameConfigData(LdGameRequestManager::FromNormal);
    if (ret != 0)
        LD_LOGE("failed to check Gray GameVersion: err:%d", ret);
}

void LdDownHomeWidget::hanlderGameCheckStyle(LdGameRequestManager::LdSytle style)
{
    LD_LOGI("GameDownload status: %d", int(style));
    LdGameDownManager* down = LdGameDownManager::instance();
    switch (style) {
    case LdGameRequestManager::NeedDownload:
        showStartDownloadPanel();
        break;
    case LdGameRequestManager::StartDownload:
        ui()->showHomePanel(LdUIManager::HomeDownload);
        ui()->setHomeState(LdUIManager::HomeStartDownload);
        startRun();
        down->startDownload(false, false);
        break;
    case LdGameRequestManager::StartDownloadChecking:
        startRun();
        down->startDownload(false, false);
        showDownloadPanel();
        break;
    case LdGameRequestManager::NeedUpdate:
        showUpdatePanel();
        break;
    case LdGameRequestManager::StartUpdate:
        ui()->showHomePanel(LdUIManager::HomeDownload);
        ui()->setHomeState(LdUIManager::HomeStartupUpdate);
        startRun();
        down->startDownload(false, false);
        break;
    case LdGameRequestManager::StartPreDownload:
        m_pStartupGame->setPreDownloadDownloading();
        startRun();
        down->startDownload(false, true);
        break;
    case LdGameRequestManager::ErrorGameList:
        m_gameVersionRetrySeconds = 1;
        // One pending retry at most: a failure reported twice never doubles the requests.
        if (!m_pGameVersionTimer->isActive())
            m_pGameVersionTimer->start(m_gameVersionRetrySeconds * m_timing.secondMs);
        break;
    case LdGameRequestManager::ErrorGrayGameList:
        m_grayRetrySeconds = std::min(m_grayRetrySeconds + kGrayRetryStepSeconds, kGrayRetryMaxSeconds);
        if (!m_pGrayTimer->isActive())
            m_pGrayTimer->start(m_grayRetrySeconds * m_timing.secondMs);
        break;
    case LdGameRequestManager::ErrorGameListNotRetry:
        LD_LOGI("LdSytle::ErrorGameListNotRetry");
        break;
    case LdGameRequestManager::ShowChecking:
        showDownloadPanel();
        break;
    default:
        LD_LOGI("downloadVisible:%d,startWidget:%d", m_pDownloadGame->isVisible() ? 1 : 0,
                m_pStartDownloadGame->isVisible() ? 1 : 0);
        if (m_pDownloadGame->isVisible())
            return;
        m_pDownloadGame->hide();
        if (m_pStartDownloadGame->isVisible())
            return;
        m_pStartDownloadGame->hide();
        showStartupPanel();
        break;
    }
}

// ---- user actions ----

void LdDownHomeWidget::showGameRunningAlert(bool stayOnTop)
{
    auto* alert = new LdCommonAlert(tr("提示"), tr("游戏运行中，请在退出游戏后操作"),
                                    LdCommonAlert::tr("取消"), LdCommonAlert::tr("确定"));
    alert->setCancelVisible(false);
    if (stayOnTop)
        alert->setWindowFlags(alert->windowFlags() | Qt::WindowStaysOnTopHint);
    m_gameRunningAlert = alert;
    moveToParentCenter(mainWindowWidget(), alert);
    alert->exec();
    delete alert;
}

void LdDownHomeWidget::showMessageAlert(const QString& content, bool stayOnTop)
{
    LdCommonAlert alert(tr("提示"), content, LdCommonAlert::tr("取消"), LdCommonAlert::tr("确定"));
    alert.setCancelVisible(false);
    if (stayOnTop)
        alert.setWindowFlags(alert.windowFlags() | Qt::WindowStaysOnTopHint);
    moveToParentCenter(mainWindowWidget(), &alert);
    alert.exec();
}

int LdDownHomeWidget::ShowCheckGameFileFailedAlert(int error)
{
    LD_LOGW("ShowCheckGameFileFailedAlert, error: %d", error);
    LdCommonAlert alert(tr("提示"), tr("获取游戏资源失败，请检查网络后重试。（错误：%1）").arg(error),
                        LdCommonAlert::tr("取消"), LdCommonAlert::tr("确定"));
    alert.setCancelVisible(false);
    moveToParentCenter(mainWindowWidget(), &alert);
    return alert.exec();
}

void LdDownHomeWidget::onDownloadClicked(const QString& dirPath, bool isRedirect)
{
    LD_LOGI("start game download with dir: %s, isRedirect: %d", utf8(dirPath).constData(),
            isRedirect ? 1 : 0);
    LdTrackEventData* event = newEvent(10020, "starter_game_down_begin");
    event->addProperty(QStringLiteral("game_targetversion"), remoteVersion());
    post(event);

    const QPointer<LdDownHomeWidget> self(this);
    if (!LdAccountVerifyDialog::verifyIfRequired(&m_pAccountVerifyDlg) || !self)
        return;
    LdGameStartManager* games = LdGameStartManager::instance();
    if (games && games->IsAnyExeRunning()) {
        showGameRunningAlert(true);
        return;
    }

    bool exists = QFileInfo::exists(dirPath);
    if (!dirPath.isEmpty() && !exists)
        exists = QDir().mkpath(dirPath);
    LD_LOGI("isRedirect:%d,checking:%d,bTmpGameDirExist:%d", isRedirect ? 1 : 0, m_bChecking ? 1 : 0,
            exists ? 1 : 0);
    LdGameFileManager::instance()->setInstallDirectory(dirPath);

    if (dirPath != m_lastCheckDir) {
        LD_LOGI("checking dir diff with last check dir, need re checking: %s != %s",
                utf8(m_lastCheckDir).constData(), utf8(dirPath).constData());
        m_bChecking = true;
    }
    if (m_bChecking) {
        startRun();
        const int error = LdGameFileDataManager::instance()->checkGameFileModes(
            false, LdGameFileDataManager::LD_GAME_CHECK_FROM_START);
        LD_LOGI("error:%d", error);
        if (error != 0) {
            ShowCheckGameFileFailedAlert(error);
        } else {
            m_lastCheckDir = dirPath;
            ui()->showHomePanel(LdUIManager::HomeCheckFiles);
        }
        return;
    }
    showDownloadPanel();
    LD_LOGI("ShowDownloading, Only startDownload after check finished, Ischecking:%d", m_bChecking ? 1 : 0);
    startRun();
    LdGameDownManager::instance()->startDownload(false, false);
}

void LdDownHomeWidget::onClickOpenGame(bool isUpdate)
{
    LD_LOGI("ready to start checking:%d,isUpdate:%d", m_bChecking ? 1 : 0, isUpdate ? 1 : 0);
    if (!isUpdate) {
        ui()->setHomeState(LdUIManager::HomeStartupGame);
        if (LdGameStartManager* games = LdGameStartManager::instance())
            games->StartGame();
        return;
    }
    LdTrackEventData* event = newEvent(10028, "starter_game_update_begin");
    event->addProperty(QStringLiteral("game_targetversion"), remoteVersion());
    post(event);
    const QPointer<LdDownHomeWidget> self(this);
    if (!LdAccountVerifyDialog::verifyIfRequired(&m_pAccountVerifyDlg) || !self)
        return;
    LdGameStartManager* games = LdGameStartManager::instance();
    if (games && games->IsAnyExeRunning()) {
        showGameRunningAlert(false);
        return;
    }
    ui()->setHomeState(LdUIManager::HomeStartupUpdate);
    startRun();
    const int error = LdGameFileDataManager::instance()->checkGameFileModes(
        false, LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE);
    LD_LOGI("checking:%d,isUpdate:%d,error:%d", m_bChecking ? 1 : 0, isUpdate ? 1 : 0, error);
    if (error != 0)
        ShowCheckGameFileFailedAlert(error);
    else
        ui()->showHomePanel(LdUIManager::HomeCheckFiles);
}

void LdDownHomeWidget::restartDownload()
{
    startRun();
    LdGameDownManager::instance()->startDownload(true, false);
}

void LdDownHomeWidget::onStop()
{
    const bool repair = checkFrom() == LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR;
    LdTrackEventData* event =
        repair ? newEvent(10053, "starter_fix_down_pause") : newEvent(10022, "starter_game_down_suspend");
    if (!repair)
        event->addProperty(QStringLiteral("game_targetversion"), remoteVersion());
    post(event);
    ui()->setDownloadPaused(true);
    LdGameDownManager::instance()->stopDownload(true, false);
}

void LdDownHomeWidget::onCancel()
{
    const bool repair = checkFrom() == LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR;
    LdTrackEventData* event =
        repair ? newEvent(10052, "starter_fix_down_cancel") : newEvent(10021, "starter_game_down_cancel");
    if (!repair)
        event->addProperty(QStringLiteral("game_targetversion"), remoteVersion());
    post(event);
    ui()->setDownloadPaused(false);
    LdGameDownManager::instance()->stopDownload(false, false);
    m_pDownloadGame->hide();

    if (isChunkRoute()) {
        m_pStartDownloadGame->show();
        m_pStartDownloadGame->setInputEnabled(false);
        m_pStartDownloadGame->setLatestVersion(remoteVersion());
        return;
    }
    const int queued = LdGameFileDataManager::instance()->getModeFileNumber();
    LdGameFileManager* files = LdGameFileManager::instance();
    const qint64 total = files->getTotalSize();
    const qint64 done = files->getLocalSize();
    LD_LOGI("ModelFilesNumber:%d, totalFileSize:%lld, didDownloadSize:%lld", queued,
            static_cast<long long>(total), static_cast<long long>(done));
    if (queued == 0 && done >= total) {
        m_pStartupGame->show();
        return;
    }
    m_pStartDownloadGame->show();
    m_pStartDownloadGame->setInputEnabled(done == 0);
    m_pStartDownloadGame->setLatestVersion(remoteVersion());
    m_pStartDownloadGame->updateSpaceInfo();
}

void LdDownHomeWidget::onCheckRemoveFileFailed()
{
    ui()->setGameStatus(LdUIManager::GameIdle);
    const int origin = checkFrom();
    switch (origin) {
    case 0:
    case 1:
        ui()->showHomePanel(LdUIManager::HomeStartDownload);
        break;
    case 2:
        ui()->showHomePanel(LdUIManager::HomeStartupGame);
        break;
    case 3:
        ui()->showHomePanel(LdUIManager::HomeStartupUpdate);
        break;
    case 4:
        m_pStartupGame->PreDownloadCheckFailed();
        break;
    default:
        break;
    }
    if (origin != 0 && origin != 1)
        showRepairButton();
    showMessageAlert(tr("检查文件失败，请稍后重试（错误：%1）").arg(-10), false);
}

void LdDownHomeWidget::onRedirectRequest(const QString& path)
{
    LD_LOGI("SignalUserRedirectGameRequest receive");
    post(newEvent(10088, "gameLocation_click"));
    const QString chosen = QFileDialog::getExistingDirectory(nullptr, tr("查找本地游戏"), path,
                                                             QFileDialog::DontResolveSymlinks);
    int code = 0;
    QString message;
    QString alertText;
    if (chosen.isEmpty()) {
        message = QStringLiteral("user abort redirect game");
    } else if (chosen.length() > kMaxRedirectPathLength) {
        code = -1;
        message = QStringLiteral("select path over limit: ") + QString::number(chosen.length());
        alertText = tr("路径长度超出允许范围");
    } else if (isDriveRoot(chosen)) {
        code = -2;
        message =
            QStringLiteral("can not redirect to driver root, path: ") + QFileInfo(chosen).absoluteFilePath();
        alertText = tr("不能选择磁盘根目录，请重新选择游戏文件夹。");
    } else {
        bool isNeedDownload = false;
        QString error;
        if (LdGameFileManager::instance()->SetInstallDirectoryWithCheck(chosen, isNeedDownload, error)) {
            LD_LOGI("SetInstallDirectoryWithCheck true, path: %s", utf8(chosen).constData());
            post(newEvent(10089, "gameLocation_succ"));
            showMessageAlert(tr("游戏查找成功。"), true);
            emit ui()->SignalUserRedirectGameRequestResult(true, chosen, isNeedDownload);
            return;
        }
        code = -3;
        message = QStringLiteral("SetInstallDirectoryWithCheck false, err: ") + error +
                  QStringLiteral(", path: ") + chosen;
        alertText = tr("未查找到游戏资源，请确认所选路径是否正确。");
    }
    if (code != 0)
        LD_LOGW("%s", utf8(message).constData());
    else
        LD_LOGI("%s", utf8(message).constData());
    LdTrackEventData* event = newEvent(10090, "gameLocation_fail");
    event->setResult(code, message);
    post(event);
    if (!alertText.isEmpty())
        showMessageAlert(alertText, true);
    emit ui()->SignalUserRedirectGameRequestResult(false, QString(), false);
}

void LdDownHomeWidget::onRedirectResult(bool succeed, const QString&, bool isNeedDownload)
{
    if (!succeed || isNeedDownload)
        return;
    if (localVersion() == remoteVersion())
        showStartupPanel();
    else
        showUpdatePanel();
}

void LdDownHomeWidget::onStartPreDownload()
{
    startRun();
    const int error = LdGameFileDataManager::instance()->checkGameFileModes(
        false, LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD);
    if (error == 0)
        return;
    LdEventReport::reportSelfErrorMessage("pre-download check error", -1);
    LD_LOGW("pre-download check error: %d", error);
    // The panel stores its checking state only after this signal returns; the failure (and the
    // alert, whose loop would run it too early) must come after it, or the panel would stay in
    // "checking" for good.
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            m_pStartupGame->PreDownloadCheckFailed();
            ShowCheckGameFileFailedAlert(error);
        },
        Qt::QueuedConnection);
}

void LdDownHomeWidget::onCancelPreDownload(LdStartupGame::LD_PRE_DOWNLOAD_STATES fromState)
{
    LD_LOGI("receive SignalCancelPreDownload: %d, m_bCancelPreDownloadBeforeRepair: %d", int(fromState),
            m_bCancelPreDownloadBeforeRepair ? 1 : 0);
    if (m_bCancelPreDownloadBeforeRepair) {
        m_ePreDownloadBeforeCancelState = fromState;
        ui()->showHomePanel(LdUIManager::HomeCheckFiles);
        if (fromState == LdStartupGame::PRE_DOWNLOAD_CHECKING) {
            m_pRepairWaitTimer->start(m_timing.repairWaitMs);
            emit ui()->SignalCancelChecking();
        } else if (fromState == LdStartupGame::PRE_DOWNLOAD_DOWNLOADING) {
            m_pRepairWaitTimer->start(m_timing.repairWaitMs);
            emit ui()->SignalCancelCDNChecking();
            LdGameDownManager::instance()->stopDownload(false, true);
        } else {
            // A paused chunk job still holds the pre-download's files: it ends before the repair.
            if (fromState == LdStartupGame::PRE_DOWNLOAD_PAUSED && isChunkRoute())
                LdChunkDownloadManager::Instance()->AbortChunkDownload();
            checkGameFileModesAfterBreakPreDownload();
        }
        return;
    }
    switch (fromState) {
    case LdStartupGame::PRE_DOWNLOAD_CHECKING:
        emit ui()->SignalCancelChecking();
        break;
    case LdStartupGame::PRE_DOWNLOAD_DOWNLOADING:
        emit ui()->SignalCancelCDNChecking();
        LdGameDownManager::instance()->stopDownload(false, true);
        break;
    case LdStartupGame::PRE_DOWNLOAD_PAUSED:
        if (isChunkRoute())
            LdChunkDownloadManager::Instance()->AbortChunkDownload();
        break;
    default:
        break;
    }
}

void LdDownHomeWidget::onCancelPreDownloadBeforeRepair()
{
    LD_LOGI("receive SignalCancelPreDownloadBeforeRepair");
    m_bCancelPreDownloadBeforeRepair = true;
    if (m_pStartupGame)
        m_pStartupGame->CancelPreDownload();
}

void LdDownHomeWidget::continueRepairIfWaiting(int savedState, const char* from)
{
    if (!m_bCancelPreDownloadBeforeRepair || m_ePreDownloadBeforeCancelState != savedState)
        return;
    LD_LOGI("pre-download stopped (%s), repair goes on", from);
    checkGameFileModesAfterBreakPreDownload();
}

void LdDownHomeWidget::onDownloadGameFinish(bool done)
{
    LD_LOGI("LdGameDownManager::SignalDownloadGameFinish, isDone: %d, pre-download state: %d, "
            "m_bCancelPreDownloadBeforeRepair: %d, m_ePreDownloadBeforeCancelState: %d",
            done ? 1 : 0, ui()->getPreDownloadState(), m_bCancelPreDownloadBeforeRepair ? 1 : 0,
            m_ePreDownloadBeforeCancelState);
    if (!done) {
        m_bRunEnded = true;
        m_bRunAborted = true;
    }
    continueRepairIfWaiting(LdStartupGame::PRE_DOWNLOAD_DOWNLOADING, "download finished");
}

void LdDownHomeWidget::checkGameFileModesAfterBreakPreDownload()
{
    m_pRepairWaitTimer->stop();
    m_bCancelPreDownloadBeforeRepair = false;
    startRun();
    const int ret = LdGameFileDataManager::instance()->checkGameFileModes(
        true, LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR);
    LD_LOGI("CancelPreDownloadBeforeRepair: m_ePreDownloadBeforeCancelState: %d, checkGameFileModes ret: %d",
            m_ePreDownloadBeforeCancelState, ret);
    if (ret != 0) {
        ShowCheckGameFileFailedAlert(ret);
        ui()->showHomePanel(LdUIManager::HomeStartupGame);
    }
}

// ---- progress, tips and failures ----

void LdDownHomeWidget::onDownloadProgress(float progressValue, const QString& speed, const QString& leftTime,
                                          const QString& sizeValue)
{
    if (!m_pDownloadGame)
        return;
    const bool startupVisible = m_pStartupGame && m_pStartupGame->isVisible();
    if (m_pDownloadGame->isVisible()) {
        m_bChecking = false;
        m_pDownloadGame->setSpeed(speed);
        m_pDownloadGame->setLeftTime(leftTime);
        m_pDownloadGame->setProgress(progressValue, sizeValue);
    } else if (startupVisible) {
        m_bChecking = false;
        m_pStartupGame->setPreDownloadProgress(progressValue, sizeValue, speed);
    }

    const int step = progressStep(progressValue);
    if (step == s_lastProgressStep)
        return;
    s_lastProgressStep = step;
    LD_LOGI("user download progress update: %d", step);
    LdTrackEventData* event = newEvent(10105, "download_progress");
    event->addProperty(QStringLiteral("download_progress_detail"), QString::number(step));
    event->addProperty(QStringLiteral("game_targetversion"),
                       startupVisible ? preDownloadVersion() : remoteVersion());
    event->addProperty(QStringLiteral("download_type"), checkOriginText(checkFrom()));
    post(event);
}

void LdDownHomeWidget::onRetryTip()
{
    if (isChunkRoute())
        return;
    const QString text = tr("检查到部分游戏文件下载错误，正在为您重新下载...");
    if (m_pDownloadGame->isVisible() && m_pDownloadGame->progress() > 99.0f)
        m_pDownloadGame->setTipText(text, false);
    if (m_pStartupGame->isVisible() && m_pStartupGame->preDownloadProgress() >= 99.0f)
        m_pStartupGame->setPreDownloadTip(text);
}

void LdDownHomeWidget::onChunkTip(const QString& text)
{
    if (m_pDownloadGame->isVisible())
        m_pDownloadGame->setTipText(text, false);
    if (m_pStartupGame->isVisible())
        m_pStartupGame->setPreDownloadTip(text);
}

void LdDownHomeWidget::onChunkCriticalError(int errCode, const QString& errString)
{
    LD_LOGI("SignalChunkDownCriticalErrorOccur, errCode: %d, errString: %s", errCode,
            utf8(errString).constData());
    // The run has ended, whatever its finish signal says afterwards.
    m_bRunEnded = true;
    m_bRunAborted = true;
    if (m_criticalErrorAlert)
        return;
    LdTrackEventData* event = newEvent(10102, "downloadGameData_fail");
    event->setResult(errCode, errString);
    post(event);

    if (isChunkRoute()) {
        if (m_pDownloadGame->isVisible())
            m_pDownloadGame->pauseDownload();
        if (m_pStartupGame->isVisible() &&
            m_pStartupGame->preDownloadState() == LdStartupGame::PRE_DOWNLOAD_DOWNLOADING)
            m_pStartupGame->pausePreDownloadIfDownloading();
    }

    auto* alert =
        new LdCommonAlert(tr("提示"), tr("文件下载失败，请检查网络后重试。（错误：%1）").arg(errCode),
                          LdCommonAlert::tr("取消"), tr("重试"));
    m_criticalErrorAlert = alert;
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setModal(true);
    alert->setWindowFlags(alert->windowFlags() | Qt::WindowStaysOnTopHint);
    connect(alert, &QDialog::finished, this, [this](int result) {
        if (result == 1) {
            LD_LOGI("user select retry when SignalChunkDownCriticalErrorOccur");
            if (isChunkRoute()) {
                if (m_pDownloadGame->isVisible())
                    m_pDownloadGame->resumeDownload();
                if (m_pStartupGame->isVisible() &&
                    m_pStartupGame->preDownloadState() == LdStartupGame::PRE_DOWNLOAD_PAUSED)
                    m_pStartupGame->resumePreDownloadIfPaused();
            }
            post(newEvent(10103, "downloadGameData_fail_retry"));
        } else {
            LD_LOGI("user select cancel when SignalChunkDownCriticalErrorOccur");
            post(newEvent(10104, "downloadGameData_fail_cancel"));
        }
    });
    moveToParentCenter(mainWindowWidget(), alert);
    alert->show();
}

// ---- ends of checks ----

void LdDownHomeWidget::SlotChunkCheckFinished(qlonglong checkElapsedTime, bool needDownload,
                                              bool checkSpaceEnough, bool isPredownload)
{
    const int origin = checkFrom();
    LD_LOGI(
        "checkElapsedTime: %lld, needDownload: %d, checkSpaceEnough: %d, isPredownload: %d, m_eCheckFrom %d",
        static_cast<long long>(checkElapsedTime), needDownload ? 1 : 0, checkSpaceEnough ? 1 : 0,
        isPredownload ? 1 : 0, origin);
    LdGameFileDataManager* data = LdGameFileDataManager::instance();
    data->createDownloadEventId();
    if (origin == LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE) {
        LdTrackEventData* event = newEvent(10059, "starter_game_update_scan_succ");
        event->addProperty(QStringLiteral("ms"), QString::number(checkElapsedTime));
        post(event);
    }
    LdGameDownManager::instance()->setCheckNeedDownload(needDownload);
    data->readHistoryFilesConfig(isPredownload);
    LdGameListDiffManager::instance()->exportIgnoreDiffListFile(isPredownload);

    LdTrackEventData* scan = newEvent(10048, "starter_fix_scan_succ");
    if (checkSpaceEnough) {
        if (isPredownload)
            handlePreDownloadGameFileCheckResult(needDownload);
        else
            handlerGameFileCheckResult(needDownload);
        emit LdGameFileManager::instance()->checkGameFinished();
        scan->addProperty(QStringLiteral("scan_result"),
                          needDownload ? QStringLiteral("1") : QStringLiteral("0"));
    } else {
        scan->addProperty(QStringLiteral("scan_result"), QStringLiteral("2"));
    }
    scan->addProperty(QStringLiteral("ms"), QString::number(checkElapsedTime));
    post(scan);
}

void LdDownHomeWidget::handlerGameFileCheckResult(bool isNeedUpdate)
{
    m_pCheckGameFiles->hide();
    m_bChecking = false;
    LD_LOGI("*** checkGameFilesResult ***");
    m_isNoNeedDownload = false;
    if (!isNeedUpdate) {
        LD_LOGI("after checking, no need download");
        m_isNoNeedDownload = true;
        showDownloadPanel();
        startMoveCacheFiles();
        return;
    }
    const QString local = localVersion();
    const QString remote = remoteVersion();
    LdGameDownManager* down = LdGameDownManager::instance();
    if (!local.isEmpty()) {
        const int compare = LdGameFileHelper::compareVersion(local, remote);
        if (compare == 2) {
            ui()->showHomePanel(LdUIManager::HomeDownload);
            ui()->setHomeState(LdUIManager::HomeStartupUpdate);
            down->startDownload(false, false);
            LD_LOGI("after checking, UpdateGame: nCompareCurVerAndRemoteVerResult:%d, curVer:%s,remoteVer:%s",
                    compare, utf8(local).constData(), utf8(remote).constData());
            return;
        }
        LD_LOGI(
            "after checking, do nothing, exception!!!, isNeedUpdate:%d, localVersion:%s, remoteVersion:%s",
            isNeedUpdate ? 1 : 0, utf8(local).constData(), utf8(remote).constData());
        ui()->showHomePanel(LdUIManager::HomeDownload);
        ui()->setHomeState(LdUIManager::HomeStartDownload);
        down->startDownload(false, false);
        LD_LOGI("localFile check error, after checking, DownloadGame");
        return;
    }
    ui()->showHomePanel(LdUIManager::HomeDownload);
    ui()->setHomeState(LdUIManager::HomeStartDownload);
    down->startDownload(false, false);
    LD_LOGI("after checking, DownloadGame");
}

void LdDownHomeWidget::handlePreDownloadGameFileCheckResult(bool isNeedUpdate)
{
    m_bChecking = false;
    LD_LOGI("*** checkPreDownloadGameFilesResult ***");
    const QString preVersion = preDownloadVersion();
    if (!isNeedUpdate) {
        if (m_bCancelPreDownloadBeforeRepair) {
            LD_LOGI("pre-download cancel because of m_bCancelPreDownloadBeforeRepair");
            return;
        }
        LD_LOGI("pre-download done");
        LdTrackEventData* event = newEvent(10072, "preDownload_succ");
        event->addProperty(QStringLiteral("game_targetversion"), preVersion);
        QString ms = QStringLiteral("0");
        if (!isChunkRoute()) {
            QString time;
            if (LdGameDownloadParams::instance()->readParams(QStringLiteral("downloadTime"), time) == 0 &&
                !time.isEmpty())
                ms = time;
            else
                event->setResult(-1, QStringLiteral("get time fail"));
        }
        event->addProperty(QStringLiteral("ms"), ms);
        event->addProperty(QStringLiteral("size"), QStringLiteral("0"));
        event->addProperty(QStringLiteral("speedLimit"), speedLimitPreference());
        post(event);
        handlePreDownloadFinish();
        m_pStartupGame->setPreDownloadFinished();
        return;
    }
    const QString local = localVersion();
    const int compare = LdGameFileHelper::compareVersion(local, preVersion);
    if (compare == 2) {
        m_pStartupGame->setPreDownloadDownloading();
        LdGameDownManager::instance()->startDownload(false, true);
        LD_LOGI("%s", utf8(QStringLiteral("after checking, UpdateGame: nCompareCurVerAndRemoteVerResult:%1, "
                                          "curVer:%2, remoteVer:%3")
                               .arg(compare)
                               .arg(local, preVersion))
                          .constData());
        return;
    }
    LD_LOGI("%s", utf8(QStringLiteral(
                           "exception: isNeedUpdate: %1, nCompareCurVerAndRemoteVerResult: %2, curVer:%3, "
                           "remoteVer:%4")
                           .arg(int(isNeedUpdate))
                           .arg(compare)
                           .arg(local, preVersion))
                      .constData());
}

void LdDownHomeWidget::handlePreDownloadFinish()
{
    LD_LOGI("start write predownload_version.txt");
    LdGameFileDataManager::instance()->writeCurrentFilesConfig(true);
    LdFilePreference::instance()->update(QStringLiteral("preDownloadVersion"), preDownloadVersion());
}

// ---- completion and move ----

void LdDownHomeWidget::onDownloadFilesDone()
{
    const bool isUpdate = !localVersion().isEmpty();
    LD_LOGI("downloadFilesDone--->isUpdate:%d", isUpdate ? 1 : 0);
    if (m_bRunEnded) {
        // A run that ended already (aborted or failed) moves and commits nothing.
        LD_LOGW("downloadFilesDone after the end of its run (aborted: %d), ignored", m_bRunAborted ? 1 : 0);
        return;
    }
    m_bRunEnded = true;
    const int origin = checkFrom();
    const bool preDownload = origin == LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD;
    LdGameDownManager* down = LdGameDownManager::instance();
    LdGameFileDataManager* data = LdGameFileDataManager::instance();
    const QString target = preDownload ? preDownloadVersion() : remoteVersion();

    if (!isChunkRoute()) {
        const int left = data->getModeFileNumber();
        if (left >= 1) {
            LD_LOGE("downloadFilesDone,error fileNums:%d", left);
            LdTrackEventData* event = isUpdate ? newEvent(10031, "starter_game_update_fail")
                                               : newEvent(10026, "starter_game_down_fail");
            event->addProperty(QStringLiteral("game_targetversion"), target);
            event->setResult(-1, QStringLiteral("error, leftFileNums%1").arg(left));
            post(event);
            return;
        }
        down->stopDownloadInfoTimer();
    }
    if (preDownload) {
        LD_LOGI("pre-download done");
        if (m_bCancelPreDownloadBeforeRepair) {
            LD_LOGI("pre-download cancel because of m_bCancelPreDownloadBeforeRepair");
            return;
        }
    }
    if (origin != LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR) {
        LdTrackEventData* event = preDownload ? newEvent(10072, "preDownload_succ")
                                  : isUpdate  ? newEvent(10030, "starter_game_update_succ")
                                              : newEvent(10027, "starter_game_down_success");
        event->addProperty(QStringLiteral("game_targetversion"), target);
        QString ms;
        if (isChunkRoute()) {
            ms = QString::number(down->getChunkDownloadTime());
        } else {
            QString time;
            if (LdGameDownloadParams::instance()->readParams(QStringLiteral("downloadTime"), time) == 0)
                ms = time;
        }
        if (ms.isEmpty()) {
            ms = QStringLiteral("0");
            event->setResult(-1, QStringLiteral("get time fail"));
        }
        event->addProperty(QStringLiteral("ms"), ms);
        event->addProperty(QStringLiteral("size"), QString::number(data->getCachedCheckSize() / 1024));
        event->addProperty(QStringLiteral("speedLimit"), speedLimitPreference());
        event->addProperty(QStringLiteral("download_event_id"), data->getDownloadEventId());
        QList<QVariantMap> switches;
        for (const LdGameFileDataManager::RetryRecord& record : data->getRetryStatistics()) {
            QVariantMap entry;
            for (auto it = record.constBegin(); it != record.constEnd(); ++it)
                entry.insert(it.key(), it.value());
            switches.append(entry);
        }
        event->addProperty(QStringLiteral("cdn_switch_times"), switches);
        post(event);
    } else {
        post(newEvent(10055, "starter_fix_down_succ"));
    }
    if (!isChunkRoute() &&
        LdGameDownloadParams::instance()->removeParams(QStringLiteral("downloadTime")) != 0)
        LD_LOGE("error");

    if (!preDownload) {
        LD_LOGI("move cache file to install");
        startMoveCacheFiles();
        showRepairButton();
        return;
    }
    handlePreDownloadFinish();
    m_pStartupGame->setPreDownloadFinished();
}

void LdDownHomeWidget::postMoveEvent(int eventId, const char* name,
                                     const QList<QMap<QString, QString>>* failed, const QString& result,
                                     qint64 ms)
{
    LdTrackEventData* event = newEvent(eventId, name);
    event->addProperty(QStringLiteral("move_type"),
                       checkOriginText(checkFrom()) == QLatin1String("predownload")
                           ? QString()
                           : checkOriginText(checkFrom()));
    event->addProperty(QStringLiteral("game_targetversion"), remoteVersion());
    if (!result.isNull())
        event->setResult(-3, result);
    if (failed)
        event->addProperty(QStringLiteral("fail_doc_name_list"), toVariantList(*failed));
    if (ms >= 0)
        event->addProperty(QStringLiteral("ms"), QString::number(ms));
    post(event);
}

void LdDownHomeWidget::startMoveCacheFiles()
{
    m_pDownloadGame->setTipText(tr("正在解压或迁移文件，请勿关闭"), true);
    m_pDownloadGame->setButtonsEnabled(false);

    if (m_fileMoveThreadV2) {
        const bool running = m_fileMoveThreadV2->isRunning();
        LD_LOGW("notice m_fileMoveThreadV2(%s) exist, isRunning: %d",
                utf8(m_fileMoveThreadV2->objectName()).constData(), running ? 1 : 0);
        if (running) {
            // Two passes over one move list would race for the same files: this move starts once
            // the old thread has ended.
            m_fileMoveThreadV2->requestInterruption();
            m_fileMoveThreadV2->quit();
            m_bMoveRestartPending = true;
            return;
        }
    }

    m_moveStartTime = QDateTime::currentDateTime();
    postMoveEvent(10075, "starter_moveFile_begin", nullptr, QString(), -1);

    auto* thread = new LdGameFileMoveThreadV2(checkFrom());
    thread->setObjectName(QStringLiteral("LdGameFileMoveThreadV2-%1").arg(quintptr(thread), 0, 16));
    m_fileMoveThreadV2 = thread;
    connect(thread, &QThread::finished, this, [this, thread] {
        LD_LOGI("m_fileMoveThreadV2(%s) finished, delete later", utf8(thread->objectName()).constData());
        thread->deleteLater();
        // A newer thread may already have taken the member.
        if (m_fileMoveThreadV2 == thread)
            m_fileMoveThreadV2 = nullptr;
        if (m_bMoveRestartPending && !m_fileMoveThreadV2) {
            m_bMoveRestartPending = false;
            startMoveCacheFiles();
        }
    });
    const int ret = thread->setBasePath(LdGameFileManager::instance()->getInstallDirectory());
    if (ret != 0) {
        LD_LOGE("move thread error: %d", ret);
        m_fileMoveThreadV2 = nullptr;
        thread->deleteLater();
        return;
    }
    connect(thread, &LdGameFileMoveThreadV2::SignalMoveErrorOccurred, this,
            &LdDownHomeWidget::onMoveErrorOccurred, Qt::QueuedConnection);
    connect(thread, &LdGameFileMoveThreadV2::SignalMoveSucceed, this,
            [this] { handleGameFileMoveResult(0, QString(), {}, false); });
    if (m_fnMoveHook)
        m_fnMoveHook(thread);
    thread->start(QThread::InheritPriority);
}

void LdDownHomeWidget::onMoveErrorOccurred(const QString& result,
                                           const QList<QMap<QString, QString>>& failedInfoList,
                                           bool bIsCanRetry)
{
    LD_LOGW("MoveErrorOccurred receive, result: %s, failed count: %d, bIsCanRetry: %d",
            utf8(result).constData(), int(failedInfoList.size()), bIsCanRetry ? 1 : 0);
    postMoveEvent(10077, "starter_moveFile_fail", &failedInfoList, result, -1);

    const QString content = bIsCanRetry ? tr("迁移文件失败，请退出游戏程序后重试。")
                                        : tr("迁移文件失败，检查到游戏文件缺失，点击【重试】下载缺失文件。");
    LdCommonAlert alert(tr("提示"), content, LdCommonAlert::tr("取消"), tr("重试"));
    moveToParentCenter(mainWindowWidget(), &alert);
    const int ret = alert.exec();
    LD_LOGI("SignalMoveErrorOccurred alert ret: %d", ret);
    if (ret != 1) {
        postMoveEvent(10097, "starter_moveFile_fail_cancel", &failedInfoList, QString(), -1);
        handleGameFileMoveResult(-1, QStringLiteral("user abort retry move file, move result: ") + result,
                                 failedInfoList, false);
        return;
    }
    postMoveEvent(10096, "starter_moveFile_fail_retry", &failedInfoList, QString(), -1);
    if (bIsCanRetry) {
        startMoveCacheFiles();
        return;
    }
    handleGameFileMoveResult(-2,
                             QStringLiteral("move file failed and need re-download, move result: ") + result,
                             failedInfoList, !isChunkRoute());
    ReDownloadFailedList(failedInfoList);
}

void LdDownHomeWidget::ReDownloadFailedList(const QList<QMap<QString, QString>>& failedInfoList)
{
    QStringList files;
    for (const QMap<QString, QString>& entry : failedInfoList)
        files.append(entry.value(QStringLiteral("destPath")));
    if (!isChunkRoute()) {
        LD_LOGW("reDownloadFailedList not support normal download");
        return;
    }
    // The re-download shows like any download: its panel and progress, the download status.
    const int origin = checkFrom();
    ui()->showHomePanel(LdUIManager::HomeDownload);
    ui()->setHomeState(origin == LdGameFileDataManager::LD_GAME_CHECK_FROM_UPDATE
                           ? LdUIManager::HomeStartupUpdate
                           : LdUIManager::HomeStartDownload);
    ui()->setGameStatus(LdUIManager::GameDownloading);
    m_bChecking = false;
    startRun();
    LdChunkDownloadManager::Instance()->StartPartialChunkDownload(
        files, origin == LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD ? ChunkDownloadPreDownload
                                                                               : ChunkDownloadGame);
}

void LdDownHomeWidget::handleGameFileMoveResult(int error, const QString& result,
                                                const QList<QMap<QString, QString>>&, bool reClick)
{
    LD_LOGI("%s",
            utf8(QStringLiteral("handleGameFileMoveResult: error: %1, result: %2").arg(error).arg(result))
                .constData());
    const int origin = checkFrom();
    if (error == 0)
        postMoveEvent(10076, "starter_moveFile_succ", nullptr, QString(),
                      m_moveStartTime.isValid() ? m_moveStartTime.msecsTo(QDateTime::currentDateTime()) : 0);
    ui()->setGameStatus(LdUIManager::GameIdle);
    LdGameFileDataManager* data = LdGameFileDataManager::instance();
    if (error == 0) {
        LdTrackEventData* event = newEvent(10025, "starter_game_down_succ");
        event->addProperty(QStringLiteral("game_targetversion"), remoteVersion());
        event->addProperty(QStringLiteral("is_download_new_file"),
                           m_isNoNeedDownload ? QStringLiteral("0") : QStringLiteral("1"));
        post(event);
        if (origin != LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR) {
            QFile::remove(data->getPreDownloadVersionFilePath());
            LdFilePreference::instance()->remove(QStringLiteral("preDownloadVersion"));
        }
        data->writeCurrentFilesConfig(false);
    }
    LdGameFileCheckCachedManager::instance()->clearAllCheckItems();
    LdGameFileCheckCachedManager::instance()->removeLocalCachedCheckFileAndRepairCheckFile();
    LdChunkDownloadManager::Instance()->ResetCheckCache();
    data->resetGameAddressPath();
    data->clearValidCDNList();
    m_pDownloadGame->setButtonsEnabled(true);
    m_pDownloadGame->setTipText(QString(), false);

    if (error == 0) {
        LD_LOGI("after moving, show StartGame");
        showStartupPanel();
        LdGameFileManager::instance()->updateGameConfigInfo();
        const QString remote = remoteVersion();
        if (!remote.isEmpty())
            m_pStartupGame->setCurrentVersion(remote);
        LD_LOGI("error:%d, m_isNoNeedDownload:%d, remoteVersion:%s", error, m_isNoNeedDownload ? 1 : 0,
                utf8(remote).constData());
    } else {
        LD_LOGI("moving failed, restore download status");
        switch (origin) {
        case 0:
        case 1:
            m_bChecking = true;
            showStartDownloadPanel();
            if (reClick)
                m_pStartDownloadGame->clickDownload();
            break;
        case 2:
            if (localVersion() == remoteVersion())
                showStartupPanel();
            if (reClick && mainWindow())
                mainWindow()->clickRepair();
            break;
        case 3:
            showUpdatePanel();
            if (reClick)
                m_pStartupGame->clickGameBtn();
            break;
        default:
            break;
        }
    }
    data->emitShowRepairBtn(true);
    if (error == 0)
        data->emitShowRepairMoveFileResultTipsDlg(true);
}

void LdDownHomeWidget::showRepairMoveFileResultTipsDlg(bool bSuccess)
{
    const int origin = checkFrom();
    LD_LOGI("showRepairMoveFileResultTipsDlg:%d,eCheckFrom:%d", bSuccess ? 1 : 0, origin);
    if (!bSuccess)
        return;
    QString title;
    if (origin == 0 || origin == 1)
        title = tr("游戏安装完成");
    else if (origin == 2)
        title = tr("游戏修复完成");
    else if (origin == 3)
        title = tr("游戏更新完成");
    if (!title.isEmpty())
        LdCommonAlertManager::getInstance()->showNotifyDlg(title,
                                                           LdAppInfo::instance()->getGameDisplayName());
    if (origin != 2)
        return;
    const bool downloaded = LdGameDownManager::instance()->isCheckNeedDownload();
    LD_LOGI("bNeedDownloadGame:%d", downloaded ? 1 : 0);
    const QString content = downloaded ? tr("游戏修复完成，请开始游戏。") : tr("游戏文件完整，请开始游戏。");
    // The page sits in a scaled scene inside the main window: its own window() is the scene's
    // content, which is never minimised, so the main window is the one to ask and to watch.
    QWidget* top = mainWindowWidget();
    if (!top)
        top = window();
    if (top && top->isMinimized()) {
        m_bPendingAlert = true;
        m_pendingAlertText = content;
        if (top != window()) {
            m_pWatchedWindow = top;
            top->installEventFilter(this);
        }
        return;
    }
    LdCommonAlertManager::getInstance()->showDiskAlertDlg(tr("提示"), content, false);
}

void LdDownHomeWidget::showPendingAlertLater()
{
    // The page may be shown again (another page of the column left) while the window stays
    // minimised: the alert keeps waiting then.
    if (QWidget* top = mainWindowWidget(); top && top->isMinimized())
        return;
    if (m_pWatchedWindow) {
        m_pWatchedWindow->removeEventFilter(this);
        m_pWatchedWindow = nullptr;
    }
    if (!m_bPendingAlert || m_pendingAlertText.isEmpty())
        return;
    m_bPendingAlert = false;
    QTimer::singleShot(m_timing.pendingAlertDelayMs, this, [this] {
        LdCommonAlertManager::getInstance()->showDiskAlertDlg(tr("提示"), m_pendingAlertText, false);
        m_pendingAlertText.clear();
    });
}

void LdDownHomeWidget::showEvent(QShowEvent* event)
{
    showPendingAlertLater();
    QWidget::showEvent(event);
}

bool LdDownHomeWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pWatchedWindow &&
        (event->type() == QEvent::Show || event->type() == QEvent::WindowStateChange) &&
        m_pWatchedWindow->isVisible() && !m_pWatchedWindow->isMinimized())
        showPendingAlertLater();
    return QWidget::eventFilter(watched, event);
}

void LdDownHomeWidget::onDiskResult(bool bDiskEnough, int nCheckFrom, qlonglong needSize, qlonglong leftSize)
{
    LD_LOGI("bDiskEnough:%d, nCheckFrom:%d, needSize: %lld, leftSize: %lld", bDiskEnough ? 1 : 0, nCheckFrom,
            static_cast<long long>(needSize), static_cast<long long>(leftSize));
    ui()->setGameStatus(LdUIManager::GameIdle);
    switch (nCheckFrom) {
    case 0:
    case 1:
        ui()->showHomePanel(LdUIManager::HomeStartDownload);
        break;
    case 2:
        ui()->showHomePanel(LdUIManager::HomeStartupGame);
        break;
    case 3:
        ui()->showHomePanel(LdUIManager::HomeStartupUpdate);
        break;
    case 4:
        if (!bDiskEnough)
            m_pStartupGame->PreDownloadCheckSpaceNotEnough(needSize, leftSize);
        break;
    default:
        break;
    }
    if (nCheckFrom != 0 && nCheckFrom != 1)
        showRepairButton();
    if (!bDiskEnough && nCheckFrom != 4)
        LdCommonAlertManager::getInstance()->showDiskAlertDlg(tr("提示"),
                                                              tr("磁盘空间不足，请清理空间后重试。"), false);
}

void LdDownHomeWidget::onDownloadSpaceNotEnough(qlonglong needSize, qlonglong leftSize, bool isPreDownload)
{
    LD_LOGI("downloadSpaceNotEnough needSize: %lld, leftSize: %lld, m_bIsPreDownload: %d",
            static_cast<long long>(needSize), static_cast<long long>(leftSize), isPreDownload ? 1 : 0);
    if (isPreDownload) {
        m_pStartupGame->PreDownloadCheckSpaceNotEnough(needSize, leftSize);
        return;
    }
    if (m_pDownloadGame->isVisible())
        m_pDownloadGame->pauseDownload();
    LdCommonAlertManager::getInstance()->showDiskAlertDlg(tr("提示"), tr("磁盘空间不足，请清理空间后重试。"),
                                                          false);
}

// ---- game start ----

void LdDownHomeWidget::onKeyFileCheckFailed()
{
    if (LdHomeWidget* window = mainWindow())
        window->minimizeHomeWidget(false);
    LD_LOGI("restore minimized HomeWidget");
    LdCommonAlert alert(
        tr("提示"),
        tr("检查到部分游戏文件缺失，可能会影响到您的游戏体验，可以通过点击【修复】下载完整文件。"),
        tr("暂不修复"), tr("立即修复"));
    alert.setCancelVisible(false);
    moveToParentCenter(mainWindowWidget(), &alert);
    if (alert.exec() != 1) {
        post(newEvent(10095, "essentialDocuments_miss_notfix"));
        return;
    }
    post(newEvent(10094, "essentialDocuments_miss_fix"));
    LdGameStartManager* games = LdGameStartManager::instance();
    if (games && games->IsAnyExeRunning()) {
        showGameRunningAlert(false);
        return;
    }
    if (ui()->isPreDownloadRunning()) {
        LD_LOGI("Cancel pre-download when start repair");
        emit ui()->SignalCancelPreDownloadBeforeRepair();
        return;
    }
    startRun();
    const int error = LdGameFileDataManager::instance()->checkGameFileModes(
        true, LdGameFileDataManager::LD_GAME_CHECK_FROM_REPAIR);
    if (error != 0)
        ShowCheckGameFileFailedAlert(error);
    else
        ui()->showHomePanel(LdUIManager::HomeCheckFiles);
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
