/*
 * Lays out a panel with a title, a fixed explanation and a progress bar. Progress is pushed in
 * through setProgress, while the title follows a signal of the game-file data service. Scaling has
 * two parts, the bar's own metrics and the panel's m_dpi, and the bar has to be scaled first.
 */
#include "Widget/Home/Game/LdCheckGameFiles.h"

#include "Common/LdLog.h"
#include "Game/LdGameFileDataManager.h"
#include "UiState/LdUIManager.h"
#include "Widget/Common/LdDownloadProgressBar.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
const QSize kPanelSize(454, 150);
const char* const kWhiteLabel = "QLabel{color:white;}";
} // namespace

// A null store makes the other constructor listen to the process-wide service.
LdCheckGameFiles::LdCheckGameFiles(QWidget* parent) : LdCheckGameFiles(nullptr, parent) {}

LdCheckGameFiles::LdCheckGameFiles(LdGameFileDataManager* store, QWidget* parent) : QWidget(parent)
{
    setObjectName("LdCheckGameFiles");
    m_dpi.fixedSize(this, kPanelSize);

    auto* pMainLayout = new QVBoxLayout(this);
    pMainLayout->setContentsMargins(0, 0, 0, 0);
    pMainLayout->setSpacing(16);
    // This stretch and the one at the end keep the visible parts centred in the height.
    pMainLayout->addStretch();

    m_pLabelGameUpdateTips = new QLabel(tr("游戏更新"), this);
    m_pLabelGameUpdateTips->setObjectName("gameUpdateTips");
    m_pLabelGameUpdateTips->setStyleSheet(kWhiteLabel);
    m_dpi.font(m_pLabelGameUpdateTips, 20);
    m_dpi.fixedHeight(m_pLabelGameUpdateTips, 24);
    // A hidden title takes no room; showing it adds 24 + 16 = 40 px at scale 1 and moves the rest
    // down by half of that.
    m_pLabelGameUpdateTips->hide();
    pMainLayout->addWidget(m_pLabelGameUpdateTips);

    m_pLabelCheckTips = new QLabel(tr("正在检查游戏资源，这可能需要一定时间，请耐心等待..."), this);
    m_pLabelCheckTips->setObjectName("checkTips");
    m_pLabelCheckTips->setStyleSheet(kWhiteLabel);
    m_pLabelCheckTips->setWordWrap(true);
    m_dpi.font(m_pLabelCheckTips, 16);
    pMainLayout->addWidget(m_pLabelCheckTips);

    m_pCheckFilesProgress = new LdDownloadProgressBar(true, this);
    m_pCheckFilesProgress->setObjectName("checkFilesProgress");
    m_pCheckFilesProgress->setTextColor(Qt::white);
    m_pCheckFilesProgress->setBackgroundColor(QColor(73, 73, 73));
    m_pCheckFilesProgress->setProgressColor(QColor(205, 181, 107));
    // White does not read on the gold fill (2:1); near-black there does (8.8:1).
    m_pCheckFilesProgress->setFillTextColor(QColor(24, 24, 24));
    // As wide as the panel (its rounded width); registered after the bar's own size so that it wins.
    m_dpi.size(kPanelSize,
               [this](const QSize& panel) { m_pCheckFilesProgress->setFixedWidth(panel.width()); });
    pMainLayout->addWidget(m_pCheckFilesProgress);
    pMainLayout->addStretch();

    const float scale = LdUIManager::getInstance()->getDPIScale();
    m_pCheckFilesProgress->setDPIScale(scale);
    m_dpi.apply(scale);

    // The connection ends by itself when the panel or the service is destroyed.
    connect(store ? store : LdGameFileDataManager::instance(),
            &LdGameFileDataManager::showCheckingUpdateTipsSignal, this,
            &LdCheckGameFiles::showCheckingUpdateTips);
}

LdCheckGameFiles::~LdCheckGameFiles() = default;

void LdCheckGameFiles::setProgress(float percent, const QString& text)
{
    m_pCheckFilesProgress->setValue(percent, text);
}

void LdCheckGameFiles::setDPIScale(float scale)
{
    // The bar first sets its own width, 362 × 1.5 = 543 at scale 1.5; apply then widens it to the
    // panel's 681. In the other order the bar would end at 543.
    m_pCheckFilesProgress->setDPIScale(scale);
    m_dpi.apply(scale);
}

void LdCheckGameFiles::showCheckingUpdateTips(bool show)
{
    LD_LOGI("show labelGameUpdateTips:%d", show ? 1 : 0);
    m_pLabelGameUpdateTips->setVisible(show);
}
