/*
 * Shows a running, paused or failed download and turns button clicks into the stop, restart and
 * cancel signals. Callers push in version, speed, time left and progress. The paused and failed
 * flags decide what the speed line says, while pauseDownload and resumeDownload go by which button
 * is hidden. setLook, setPauseState and setButtonsEnabled change the view without a signal;
 * accepted clicks and the two download methods emit one.
 */
#include "Widget/Home/Game/LdDownloadGame.h"

#include "Common/LdLog.h"
#include "UiState/LdUIManager.h"
#include "Widget/Base/LdStyleSheet.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/Common/LdDownloadProgressBar.h"
#include "Widget/Common/LdLogDialog.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QSize kPanelSize(454, 160);
const QSize kButtonSize(40, 40);
const int kLabelFontPx = 12;
const int kLabelHeight = 16;
const int kLinkFontPx = 14;
const int kLinkHeight = 20;
const int kSpacing = 8;
const char* const kWhiteLabel = "QLabel{color:white;}";
const char* const kLinkStyle =
    "QPushButton{ background-color:rgba(0,0,0,2);border: none; color:rgb(187, 159, 94); text-align: right;}";
} // namespace

LdDownloadGame::LdDownloadGame(QWidget* parent) : QWidget(parent)
{
    setObjectName("LdDownloadGame");
    m_dpi.fixedSize(this, kPanelSize);

    mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    m_dpi.length(kSpacing, [this](int spacing) { mainLayout->setSpacing(spacing); });

    m_versionLabel = makeLabel("versionLabel");
    mainLayout->addWidget(m_versionLabel);
    m_speedLabel = makeLabel("speedLabel");
    mainLayout->addWidget(m_speedLabel);
    // Given without "/S", which showSpeedLine adds.
    setSpeed(QStringLiteral("0KB"));

    auto* timeRow = new QHBoxLayout();
    timeRow->setContentsMargins(0, 0, 0, 0);
    m_leftTimeLabel = makeLabel("leftTimeLabel");
    timeRow->addWidget(m_leftTimeLabel, 1);
    setLeftTime(QStringLiteral("--:--:--"));
    timeRow->addStretch();
    m_contentBtn = new QPushButton(tr("安装日志"), this);
    m_contentBtn->setObjectName("installLogButton");
    m_contentBtn->setCursor(Qt::PointingHandCursor);
    m_contentBtn->setStyleSheet(kLinkStyle);
    m_dpi.font(m_contentBtn, kLinkFontPx);
    m_dpi.fixedHeight(m_contentBtn, kLinkHeight);
    m_contentBtn->hide();
    connect(m_contentBtn, &QPushButton::clicked, this, &LdDownloadGame::showInstallLog);
    timeRow->addWidget(m_contentBtn, 0, Qt::AlignRight);
    mainLayout->addLayout(timeRow);

    auto* downloadLayout = new QGridLayout();
    downloadLayout->setContentsMargins(0, 0, 0, 0);
    // With this gap the row fills the panel's width at scale 1: 362 + 6 + 40 + 6 + 40 = 454.
    downloadLayout->setSpacing(6);
    m_downloadBar = new LdDownloadProgressBar(true, this);
    m_downloadBar->setObjectName("downloadBar");
    m_downloadBar->setTextColor(Qt::white);
    m_downloadBar->setBackgroundColor(QColor(73, 73, 73));
    m_downloadBar->setProgressColor(QColor(205, 181, 107));
    // White does not read on the gold fill (2:1); near-black there does (8.8:1).
    m_downloadBar->setFillTextColor(QColor(24, 24, 24));
    downloadLayout->addWidget(m_downloadBar, 0, 0, Qt::AlignLeft);
    m_resumeBtn = makeButton("resumeButton", ":/ld/qss/start_btn.qss");
    m_pauseBtn = makeButton("pauseButton", ":/ld/qss/stop_btn.qss");
    m_cancelBtn = makeButton("cancelButton", ":/ld/qss/cancel_btn.qss");
    downloadLayout->addWidget(m_resumeBtn, 0, 1, Qt::AlignHCenter);
    // Both buttons share one grid cell, so one of them has to be hidden at a time.
    downloadLayout->addWidget(m_pauseBtn, 0, 1, Qt::AlignHCenter);
    downloadLayout->addWidget(m_cancelBtn, 0, 2);
    m_pauseBtn->hide();
    connect(m_resumeBtn, &QPushButton::clicked, this, [this] { onButtonClicked(Button::Resume); });
    connect(m_pauseBtn, &QPushButton::clicked, this, [this] { onButtonClicked(Button::Pause); });
    connect(m_cancelBtn, &QPushButton::clicked, this, [this] { onButtonClicked(Button::Cancel); });
    mainLayout->addLayout(downloadLayout);

    m_tipLabel = makeLabel("tipLabel");
    m_tipLabel->hide();
    mainLayout->addWidget(m_tipLabel);
    mainLayout->addStretch();

    const float scale = LdUIManager::getInstance()->getDPIScale();
    m_downloadBar->setDPIScale(scale);
    m_dpi.apply(scale);
}

LdDownloadGame::~LdDownloadGame() = default;

// The object name also decides the height, so a new name for the tip label needs the test below
// changed too.
QLabel* LdDownloadGame::makeLabel(const QString& objectName)
{
    auto* label = new QLabel(this);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setStyleSheet(kWhiteLabel);
    m_dpi.font(label, kLabelFontPx);
    // The tip line wraps freely; the three fact lines keep one line's height.
    if (objectName != QLatin1String("tipLabel"))
        m_dpi.fixedHeight(label, kLabelHeight);
    return label;
}

QPushButton* LdDownloadGame::makeButton(const QString& objectName, const QString& styleSheet)
{
    auto* button = new QPushButton(this);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    // A missing resource leaves a plain button.
    button->setStyleSheet(LdStyleSheet::load(styleSheet));
    m_dpi.fixedSize(button, kButtonSize);
    return button;
}

void LdDownloadGame::setVersion(const QString& version)
{
    m_strVersion = version;
    if (m_versionLabel)
        m_versionLabel->setText(tr("下载版本：%1").arg(version));
}

// While paused or failed the speed is only stored, so a late reading cannot overwrite the state
// text; it shows once the download runs again.
void LdDownloadGame::setSpeed(const QString& speed)
{
    m_strSpeed = speed;
    if (!m_bPaused && !m_bFailed)
        showSpeedLine();
}

// Pausing leaves the failed flag alone, and showSpeedLine tests that flag first, so a failed
// download goes on saying so. Unpausing clears both flags.
void LdDownloadGame::setPaused(bool paused)
{
    m_bPaused = paused;
    if (!paused)
        m_bFailed = false;
    showSpeedLine();
}

void LdDownloadGame::showSpeedLine()
{
    if (!m_speedLabel)
        return;
    // A paused or failed download shows no speed: "0KB/S" would read as a stalled one.
    if (m_bFailed)
        m_speedLabel->setText(tr("下载失败"));
    else if (m_bPaused)
        m_speedLabel->setText(tr("下载已暂停"));
    else
        m_speedLabel->setText(tr("下载速度：%1/S").arg(m_strSpeed));
}

// Sets both flags and both buttons from one value, and enables the three buttons again after a
// setButtonsEnabled(false). Looks other than Running offer the resume button.
void LdDownloadGame::setLook(Look look)
{
    m_resumeBtn->setEnabled(true);
    m_pauseBtn->setEnabled(true);
    m_cancelBtn->setEnabled(true);
    m_pauseBtn->setVisible(look == Look::Running);
    m_resumeBtn->setVisible(look != Look::Running);
    m_bFailed = look == Look::Failed;
    m_bPaused = look == Look::Paused;
    showSpeedLine();
}

void LdDownloadGame::setLeftTime(const QString& leftTime)
{
    m_strLeftTime = leftTime;
    if (m_leftTimeLabel)
        m_leftTimeLabel->setText(tr("剩余时间：%1").arg(leftTime));
}

void LdDownloadGame::setProgress(float percent, const QString& text)
{
    if (m_downloadBar)
        m_downloadBar->setValue(percent, text);
}

float LdDownloadGame::progress() const
{
    // Read back from the bar, which clamps: after setProgress(120, text) this gives 100.
    return m_downloadBar ? m_downloadBar->value() : 0.0f;
}

// With isTipWait true, onButtonClicked drops clicks until a later call passes false, even if the
// text is empty and the tip hidden.
void LdDownloadGame::setTipText(const QString& text, bool isTipWait)
{
    if (!m_tipLabel) {
        m_bTipWait = false;
        return;
    }
    m_bTipWait = isTipWait;
    m_tipLabel->setVisible(!text.isEmpty());
    m_tipLabel->setText(text);
}

// Passing true also clears paused and failed; false swaps the buttons and leaves the speed line as
// it is.
void LdDownloadGame::setPauseState(bool running)
{
    m_pauseBtn->setVisible(running);
    m_resumeBtn->setVisible(!running);
    if (running)
        setPaused(false);
}

// Enabling also puts the panel in the running state through setPauseState; disabling leaves a
// greyed resume button in view.
void LdDownloadGame::setButtonsEnabled(bool enabled)
{
    setPauseState(enabled);
    m_resumeBtn->setEnabled(enabled);
    m_pauseBtn->setEnabled(enabled);
    m_cancelBtn->setEnabled(enabled);
}

void LdDownloadGame::pauseDownload()
{
    // isHidden looks at the button's own flag, so this works while the panel is off screen, where
    // isVisible would be false. A second call returns here without another stop().
    if (m_pauseBtn->isHidden())
        return;
    m_resumeBtn->show();
    m_pauseBtn->hide();
    setPaused(true);
    emit stop();
}

// The mirror of pauseDownload. Neither goes through the tip-wait and debounce checks, which apply
// to clicks alone.
void LdDownloadGame::resumeDownload()
{
    if (m_resumeBtn->isHidden())
        return;
    m_resumeBtn->hide();
    m_pauseBtn->show();
    setPaused(false);
    emit restart();
}

void LdDownloadGame::onButtonClicked(Button button)
{
    // Tested before the debouncer, so a click ignored for the tip does not count as an accepted
    // one.
    if (m_bTipWait) {
        LD_LOGI("isTipWait%d", m_bTipWait ? 1 : 0);
        return;
    }
    // One debouncer serves all three buttons, so a click on one can hold back a quick click on
    // another.
    if (!m_clickDebouncer.tryAccept())
        return;
    switch (button) {
    case Button::Resume:
        m_resumeBtn->hide();
        m_pauseBtn->show();
        setPaused(false);
        // Emitted last, so a directly connected slot finds the buttons and the speed line already
        // updated.
        emit restart();
        break;
    case Button::Pause:
        m_resumeBtn->show();
        m_pauseBtn->hide();
        setPaused(true);
        emit stop();
        break;
    case Button::Cancel:
        m_resumeBtn->show();
        m_pauseBtn->hide();
        // Clears paused and failed, so the speed line goes back to the stored speed.
        setPaused(false);
        emit cancel();
        break;
    }
}

void LdDownloadGame::showInstallLog()
{
    LdLogDialog* dialog = LdLogDialog::getInstance();
    // The shared dialog may still have the scale of an earlier showing, and its size must be right
    // before it is centred.
    dialog->setDPIScale(LdUIManager::getInstance()->getDPIScale());
    if (QWidget* mainWindow = LdUIManager::getInstance()->getMainWidget())
        moveToParentCenter(mainWindow, dialog);
    // Blocks until the dialog closes, while a nested event loop keeps this panel's events coming
    // in.
    dialog->exec();
}

void LdDownloadGame::setDPIScale(float scale)
{
    // The bar has its own metrics, which m_dpi.apply does not reach.
    m_downloadBar->setDPIScale(scale);
    m_dpi.apply(scale);
}
