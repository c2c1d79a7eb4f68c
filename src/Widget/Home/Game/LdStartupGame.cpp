/*
 * Builds the panel for an installed game: the start or update button, the two version texts, the
 * notes link, an option check box and the pre-download area, and drives that area as a state
 * machine. Clicks and outside reports such as progress, failure or low space end in ChangeState,
 * which picks the page, emits the matching start, pause, resume or cancel signal and tells the UI
 * manager the new state. The downloading itself is left to whoever receives those signals. Sizes
 * are registered with m_dpi while the widgets are built, so building has to come before a scale is
 * applied. Dialogs run nested event loops, so code after them first checks that the panel still
 * exists.
 */
#include "Widget/Home/Game/LdStartupGame.h"

#include "Common/LdLog.h"
#include "File/LdFileUtil.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdFontManager.h"
#include "UiState/LdUIManager.h"
#include "Widget/AlertDlg/LdAccountVerifyDialog.h"
#include "Widget/AlertDlg/LdDiskSpaceNotEnoughAlert.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/Home/Game/LdGameNotesDialog.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Sizes from here to kBarHeight are design pixels at scale 1; buildUi and the page builders hand
// them to m_dpi, so a new one used directly on a widget would not follow the scale.
const QSize kPanelSize(454, 235);
const QSize kGameButtonSize(454, 68);
const int kCheckBoxHeight = 22;
const int kVersionFontPx = 12;
const int kLinkFontPx = 14;
const int kGameButtonFontPx = 24;
const int kAreaFontPx = 16;
const int kAreaHeight = 50;
const int kSmallFontPx = 14;
const int kTipFontPx = 12;
const QSize kEntryIconSize(36, 36);
const int kStartButtonHeight = 44;
const int kStartButtonMinTextWidth = 138;
const int kStartButtonTextPadding = 6;
const QSize kPageIconSize(20, 20);
const QSize kSpeedIconSize(14, 14);
const QSize kControlButtonSize(20, 20);
const int kBarHeight = 18;

// One picture for each button state. The disabled rule matters because setGameRunning and
// enableGameBtn switch the button off while its caption still has to be readable.
const char* const kGameButtonStyle =
    "QPushButton{border-image:url(:/ld/button/startup_normal.png);font-weight:bold;color:rgb(51, 51, "
    "51);border:none;background-position: center center}                         "
    "QPushButton:hover{border-image:url(:/ld/button/startup_hover.png);font-weight:bold;color:rgb(51, "
    "51, 51);border:none;background-position: center center}                         "
    "QPushButton:pressed{border-image:url(:/ld/button/startup_pressed.png);font-weight:bold;color:rgb(51,"
    " 51, 51);border:none;background-position: center center}                         "
    "QPushButton:disabled{border-image:url(:/ld/button/startup_disable.png);font-weight:bold;color:rgb("
    "51, 51, 51);border:none;background-position: center center}";
const char* const kVersionContentStyle =
    "QPushButton{background:rgba(0, 0, 0, 2);text-align:right;color:rgba(187, 159, 94, 1);border:none;}";
// %1 stands for the indicator's side in pixels and occurs twice; a single arg() call replaces
// both, so applyCheckBoxHeight passes the height once and the indicator stays square.
const char* const kCheckBoxStyle = "QCheckBox{color:rgba(255, 255, 255, 80%);}\n"
                                   "QCheckBox::indicator{width:%1px;height:%1px;}\n"
                                   "QCheckBox::indicator:unchecked{border-image:url(:/ld/button/"
                                   "icon_not_select.png) 0 0 0 0 stretch stretch;}\n"
                                   "QCheckBox::indicator:checked{border-image:url(:/ld/button/"
                                   "icon_select.png) 0 0 0 0 stretch stretch;}";
// Set on the stacked widget and inherited by the labels on its pages; the size and speed labels
// override it with kDimLabelStyle, since a widget's own style sheet wins over an ancestor's.
const char* const kAreaStyle = "QLabel {color: white}";
const char* const kProgressBarStyle =
    "QProgressBar{background-color: rgba(255, 255, 255, 0.2); border: 1px solid rgba(255, 255, 255, 0.4); "
    "border-radius:4px;}QProgressBar::chunk{background: rgba(187, 159, 94, 1); border-top-left-radius: "
    "4px; border-bottom-left-radius: 4px;}";
const char* const kStartButtonStyle =
    "QPushButton{text-decoration: underline;color:rgba(248, 235, 156, 1);border:none;padding:4px}";
const char* const kDimLabelStyle = "color: rgba(255, 255, 255, 0.8)";
const char* const kTipStyle = "color: white;";
// A border image, so the picture grows with the scaled button like the other icons.
const char* const kControlButtonStyle =
    "QPushButton{border:none;border-image:url(:/ld/predownload/pause.png);}"
    "QPushButton:checked{border-image:url(:/ld/predownload/start.png);}";

// For %s in log calls. The pointer from constData() lives no longer than the returned array, so
// take it in the same statement that uses it.
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// The bar takes whole percents; anything outside 0..100 (or not a number) is held at the ends.
int barValue(float percent)
{
    // Written as a negated test because comparisons with NaN are false: NaN lands here and gives 0
    // instead of reaching the cast below, where converting it to int would be undefined.
    if (!(percent > 0.0f))
        return 0;
    if (percent >= 100.0f)
        return 100;
    // The cast cuts the fraction off, so 42.9 shows as 42 and 99.99 as 99; the bar is full only at
    // a real 100.
    return static_cast<int>(percent);
}

// Two decimals, rounded and not clamped: 42.5 gives "42.50%". Rounding differs from barValue, so
// 99.996 reads "100.00%" while the bar still stands at 99. The last % has no digit after it, so
// arg() leaves it as text.
QString percentText(float percent)
{
    return QStringLiteral("%1%").arg(static_cast<double>(percent), 0, 'f', 2);
}

// The pixmap is stretched to the label, so the caller has to give the label a size through m_dpi;
// the picture then follows the scale without being loaded again.
QLabel* iconLabel(const QString& picture, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(QPixmap(picture));
    label->setScaledContents(true);
    return label;
}
} // namespace

LdStartupGame::LdStartupGame(bool isUpdate, QWidget* parent) : LdStartupGame(isUpdate, Services(), parent) {}

// buildUi reads m_bIsUpdate for the button's caption and registers the design sizes with m_dpi, so
// both initialisers precede it and the current scale is applied last.
LdStartupGame::LdStartupGame(bool isUpdate, const Services& services, QWidget* parent)
    : QWidget(parent), m_bIsUpdate(isUpdate), m_services(services)
{
    setObjectName(QStringLiteral("LdStartupGame"));
    buildUi();
    m_dpi.apply(ui()->getDPIScale());
}

LdStartupGame::~LdStartupGame() = default;

// An entry given in Services wins; a null one falls back to the process-wide instance, looked up
// again at each call and not kept. files() and gameData() follow the same rule.
LdUIManager* LdStartupGame::ui() const
{
    return m_services.ui ? m_services.ui : LdUIManager::getInstance();
}

LdGameFileManager* LdStartupGame::files() const
{
    return m_services.fileManager ? m_services.fileManager : LdGameFileManager::instance();
}

LdGameFileDataManager* LdStartupGame::gameData() const
{
    return m_services.dataManager ? m_services.dataManager : LdGameFileDataManager::instance();
}

namespace {
// A fixed gap that scales: a spacer item kept in metrics.
void addGap(LdDpiMetrics& metrics, QBoxLayout* layout, int design, bool vertical)
{
    // The item starts empty and the layout takes ownership of it. It is registered together with
    // its layout because Qt needs a layout invalidated when a spacer already in it changes size.
    auto* item = new QSpacerItem(0, 0);
    layout->addItem(item);
    if (vertical)
        metrics.spacer(layout, item, QSize(0, design), QSizePolicy::Minimum, QSizePolicy::Fixed);
    else
        metrics.spacer(layout, item, QSize(design, 0), QSizePolicy::Fixed, QSizePolicy::Minimum);
}
} // namespace

void LdStartupGame::buildUi()
{
    m_dpi.fixedSize(this, kPanelSize);

    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    // Paired with the stretch at the end of buildUi: the spare height is split above and below,
    // which keeps the column centred in the fixed panel.
    mainLayout->addStretch();

    auto* versionRow = new QHBoxLayout();
    versionRow->setContentsMargins(0, 0, 0, 0);
    m_pLatestVersionLabel = new QLabel(this);
    m_pLatestVersionLabel->setObjectName(QStringLiteral("latestVersionLabel"));
    m_pLatestVersionLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setWidgetTextColor(m_pLatestVersionLabel, Qt::white);
    m_dpi.font(m_pLatestVersionLabel, kVersionFontPx);
    versionRow->addWidget(m_pLatestVersionLabel, 1);
    versionRow->addStretch();
    m_pCurrentVersionLabel = new QLabel(this);
    m_pCurrentVersionLabel->setObjectName(QStringLiteral("currentVersionLabel"));
    m_pCurrentVersionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setWidgetTextColor(m_pCurrentVersionLabel, Qt::white);
    m_dpi.font(m_pCurrentVersionLabel, kVersionFontPx);
    versionRow->addWidget(m_pCurrentVersionLabel, 1);
    mainLayout->addLayout(versionRow);

    addGap(m_dpi, mainLayout, 8, true);
    m_pGameBtn = new QPushButton(m_bIsUpdate ? tr("更新") : tr("进入游戏"), this);
    m_pGameBtn->setObjectName(QStringLiteral("gameButton"));
    m_pGameBtn->setStyleSheet(QString::fromLatin1(kGameButtonStyle));
    m_pGameBtn->setCursor(Qt::PointingHandCursor);
    m_dpi.fixedSize(m_pGameBtn, kGameButtonSize);
    m_dpi.font(m_pGameBtn, kGameButtonFontPx);
    // The mode is read when the click happens, not when the connection is made, so a later
    // setGameBtnMode decides what the signal carries.
    connect(m_pGameBtn, &QPushButton::clicked, this, [this] { emit onClickOpenGame(m_bIsUpdate); });
    mainLayout->addWidget(m_pGameBtn);

    addGap(m_dpi, mainLayout, 12, true);
    m_pVersionContentBtn = new QPushButton(tr("版本内容"), this);
    m_pVersionContentBtn->setObjectName(QStringLiteral("versionContentButton"));
    m_pVersionContentBtn->setStyleSheet(QString::fromLatin1(kVersionContentStyle));
    m_pVersionContentBtn->setCursor(Qt::PointingHandCursor);
    m_dpi.font(m_pVersionContentBtn, kLinkFontPx);
    // Hidden until setExtraOptionVisible asks for the link; from then on SetPreDownloadEnable also
    // switches it, through updateVersionContentButton.
    m_pVersionContentBtn->hide();
    connect(m_pVersionContentBtn, &QPushButton::clicked, this, &LdStartupGame::showVersionContent);
    mainLayout->addWidget(m_pVersionContentBtn, 0, Qt::AlignRight);

    m_RHIBackupCheckBox = new QCheckBox(this);
    m_RHIBackupCheckBox->setObjectName(QStringLiteral("m_RHIBackupCheckBox"));
    m_RHIBackupCheckBox->hide();
    m_dpi.font(m_RHIBackupCheckBox, kLinkFontPx);
    // The height goes through a callback and not fixedHeight because the indicator's size sits in
    // the style sheet, which has to be written anew for each scale.
    m_dpi.length(kCheckBoxHeight, [this](int height) { applyCheckBoxHeight(height); });
    // toggled also fires when the code changes the check mark, so setRHIBackupConfig emits this
    // signal too if the value it sets differs from the present one.
    connect(m_RHIBackupCheckBox, &QCheckBox::toggled, this,
            [this](bool checked) { emit SignalRHIBackupConfigChanged(checked); });
    mainLayout->addWidget(m_RHIBackupCheckBox, 0, Qt::AlignLeft);

    addGap(m_dpi, mainLayout, 14, true);
    m_PreDownloadWidget = new QStackedWidget(this);
    m_PreDownloadWidget->setObjectName(QStringLiteral("m_PreDownloadWidget"));
    m_PreDownloadWidget->setStyleSheet(QString::fromLatin1(kAreaStyle));
    // Its place is kept while it is hidden: the link appearing moves nothing else.
    {
        QSizePolicy policy = m_PreDownloadWidget->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        m_PreDownloadWidget->setSizePolicy(policy);
    }
    m_PreDownloadWidget->hide();
    m_dpi.font(m_PreDownloadWidget, kAreaFontPx);
    m_dpi.fixedHeight(m_PreDownloadWidget, kAreaHeight);
    // The order of these four calls is the order of the pages in the stack, and ChangeState
    // selects them by the indexes PageStart, PageChecking, PageDownloading and PageFinish. Moving
    // a call or adding a page between them means changing those values as well.
    buildStartPage();
    buildCheckingPage();
    buildDownloadingPage();
    buildFinishPage();
    mainLayout->addWidget(m_PreDownloadWidget);

    addGap(m_dpi, mainLayout, 8, true);
    m_preDownloadTipLabel = new QLabel(this);
    m_preDownloadTipLabel->setObjectName(QStringLiteral("m_preDownloadTipLabel"));
    m_preDownloadTipLabel->setWordWrap(true);
    m_preDownloadTipLabel->setStyleSheet(QString::fromLatin1(kTipStyle));
    m_dpi.font(m_preDownloadTipLabel, kTipFontPx);
    {
        // The tip is hidden and shown together with the area above it; keeping its room as well
        // stops the centred column from shifting when that happens.
        QSizePolicy policy = m_preDownloadTipLabel->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        m_preDownloadTipLabel->setSizePolicy(policy);
    }
    mainLayout->addWidget(m_preDownloadTipLabel);
    mainLayout->addStretch();
}

void LdStartupGame::buildStartPage()
{
    m_startWidget = new QWidget(m_PreDownloadWidget);
    m_startWidget->setObjectName(QStringLiteral("startPage"));
    auto* layout = new QHBoxLayout(m_startWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch();
    m_startPreDownloadBtn = new QPushButton(tr("预下载新版本"), m_startWidget);
    m_startPreDownloadBtn->setObjectName(QStringLiteral("startPreDownloadBtn"));
    m_startPreDownloadBtn->setStyleSheet(QString::fromLatin1(kStartButtonStyle));
    m_startPreDownloadBtn->setIcon(QIcon(QStringLiteral(":/ld/predownload/down-icon-entry.png")));
    m_startPreDownloadBtn->setCursor(Qt::PointingHandCursor);
    // Bold is set on the button and carried into the copy measured below, so the width is worked
    // out with the weight that is drawn.
    QFont bold = m_startPreDownloadBtn->font();
    bold.setBold(true);
    m_startPreDownloadBtn->setFont(bold);
    m_dpi.font(m_startPreDownloadBtn, kAreaFontPx);
    m_dpi.size(kEntryIconSize, [this](const QSize& size) { m_startPreDownloadBtn->setIconSize(size); });
    m_dpi.fixedHeight(m_startPreDownloadBtn, kStartButtonHeight);
    {
        // Measured once at the design size; the scale applies to the whole width.
        QFont measure = bold;
        LdFontManager::instance()->fontFamily(measure, LdFontManager::defaultFontFamily(), kAreaFontPx);
        const int textWidth = QFontMetrics(measure).horizontalAdvance(m_startPreDownloadBtn->text());
        // A text 100 px wide is raised to 138 and gives 144 with the padding; one of 150 px gives
        // 156. A longer translation therefore widens the button and a short one does not shrink
        // it.
        const int width = std::max(textWidth, kStartButtonMinTextWidth) + kStartButtonTextPadding;
        m_dpi.length(width, [this](int w) { m_startPreDownloadBtn->setMinimumWidth(w); });
    }
    connect(m_startPreDownloadBtn, &QPushButton::clicked, this, &LdStartupGame::InternalStartPreDownload);
    layout->addWidget(m_startPreDownloadBtn);
    layout->addStretch();
    m_PreDownloadWidget->addWidget(m_startWidget);
}

void LdStartupGame::buildCheckingPage()
{
    m_checkingWidget = new QWidget(m_PreDownloadWidget);
    m_checkingWidget->setObjectName(QStringLiteral("m_checkingWidget"));
    m_checkingLayout = new QVBoxLayout(m_checkingWidget);
    m_checkingLayout->setContentsMargins(0, 0, 0, 0);
    m_dpi.length(6, [this](int v) { m_checkingLayout->setSpacing(v); });

    m_checkingTextLayout = new QHBoxLayout();
    m_checkingTextLayout->setContentsMargins(0, 0, 0, 0);
    m_dpi.length(8, [this](int v) { m_checkingTextLayout->setSpacing(v); });
    QLabel* icon = iconLabel(QStringLiteral(":/ld/predownload/down-icon.png"), m_checkingWidget);
    icon->setObjectName(QStringLiteral("checkingIcon"));
    m_dpi.fixedSize(icon, kPageIconSize);
    m_checkingTextLayout->addWidget(icon);
    auto* text = new QLabel(tr("正在检查游戏资源..."), m_checkingWidget);
    text->setObjectName(QStringLiteral("checkingTextLabel"));
    m_dpi.font(text, kAreaFontPx);
    m_checkingTextLayout->addWidget(text);
    // Takes the spare width, which keeps the icon and text at the left and pushes the percentage
    // to the right edge.
    m_checkingTextLayout->addStretch();
    m_checkingProgressLabel = new QLabel(m_checkingWidget);
    m_checkingProgressLabel->setObjectName(QStringLiteral("m_checkingProgressLabel"));
    m_checkingProgressLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_dpi.font(m_checkingProgressLabel, kAreaFontPx);
    m_checkingTextLayout->addWidget(m_checkingProgressLabel);
    m_checkingLayout->addLayout(m_checkingTextLayout);

    m_checkingProgressBar = new QProgressBar(m_checkingWidget);
    m_checkingProgressBar->setObjectName(QStringLiteral("m_checkingProgressBar"));
    // Matches the 0 to 100 that barValue returns. The bar's own text is off because the label
    // above it shows the percentage with decimals.
    m_checkingProgressBar->setRange(0, 100);
    m_checkingProgressBar->setValue(0);
    m_checkingProgressBar->setTextVisible(false);
    m_checkingProgressBar->setStyleSheet(QString::fromLatin1(kProgressBarStyle));
    m_dpi.fixedHeight(m_checkingProgressBar, kBarHeight);
    m_checkingLayout->addWidget(m_checkingProgressBar);
    m_PreDownloadWidget->addWidget(m_checkingWidget);
}

void LdStartupGame::buildDownloadingPage()
{
    m_downloadingWidget = new QWidget(m_PreDownloadWidget);
    m_downloadingWidget->setObjectName(QStringLiteral("m_downloadingWidget"));
    m_downloadingLayout = new QGridLayout(m_downloadingWidget);
    m_downloadingLayout->setContentsMargins(0, 0, 0, 0);
    // Column 0 takes the spare width, so the progress bar fills the row while column 1 stays as
    // narrow as the pause button.
    m_downloadingLayout->setColumnStretch(0, 1);
    m_dpi.length(16, [this](int v) { m_downloadingLayout->setHorizontalSpacing(v); });
    m_dpi.length(6, [this](int v) { m_downloadingLayout->setVerticalSpacing(v); });

    m_downloadingTextLayout = new QHBoxLayout();
    m_downloadingTextLayout->setContentsMargins(0, 0, 0, 0);
    m_downloadingTextLayout->setSpacing(0);
    QLabel* icon = iconLabel(QStringLiteral(":/ld/predownload/down-icon.png"), m_downloadingWidget);
    icon->setObjectName(QStringLiteral("downloadingIcon"));
    m_dpi.fixedSize(icon, kPageIconSize);
    m_downloadingTextLayout->addWidget(icon);
    addGap(m_dpi, m_downloadingTextLayout, 4, false);
    m_downloadingStateLabel = new QLabel(tr("下载中"), m_downloadingWidget);
    m_downloadingStateLabel->setObjectName(QStringLiteral("m_downloadingStateLabel"));
    m_dpi.font(m_downloadingStateLabel, kAreaFontPx);
    m_downloadingTextLayout->addWidget(m_downloadingStateLabel);
    addGap(m_dpi, m_downloadingTextLayout, 4, false);
    m_downloadingSizeLabel = new QLabel(m_downloadingWidget);
    m_downloadingSizeLabel->setObjectName(QStringLiteral("m_downloadingSizeLabel"));
    m_downloadingSizeLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_downloadingSizeLabel->setStyleSheet(QString::fromLatin1(kDimLabelStyle));
    m_dpi.font(m_downloadingSizeLabel, kSmallFontPx);
    m_downloadingTextLayout->addWidget(m_downloadingSizeLabel);
    addGap(m_dpi, m_downloadingTextLayout, 4, false);

    // The icon and the speed text share one box so that a single hide() removes both; it stays
    // hidden until setPreDownloadProgress brings a first speed.
    m_speedBox = new QWidget(m_downloadingWidget);
    m_speedBox->setObjectName(QStringLiteral("speedBox"));
    auto* speedLayout = new QHBoxLayout(m_speedBox);
    speedLayout->setContentsMargins(0, 0, 0, 0);
    // Capturing the layout by pointer holds because it belongs to m_speedBox, a descendant of this
    // panel: m_dpi, being a member, is destroyed before the panel's child widgets are deleted.
    m_dpi.length(4, [speedLayout](int v) { speedLayout->setSpacing(v); });
    QLabel* speedIcon = iconLabel(QStringLiteral(":/ld/predownload/speed.png"), m_speedBox);
    speedIcon->setObjectName(QStringLiteral("speedIcon"));
    m_dpi.fixedSize(speedIcon, kSpeedIconSize);
    speedLayout->addWidget(speedIcon);
    m_downloadingSpeedLabel = new QLabel(m_speedBox);
    m_downloadingSpeedLabel->setObjectName(QStringLiteral("m_downloadingSpeedLabel"));
    m_downloadingSpeedLabel->setStyleSheet(QString::fromLatin1(kDimLabelStyle));
    m_dpi.font(m_downloadingSpeedLabel, kSmallFontPx);
    speedLayout->addWidget(m_downloadingSpeedLabel);
    m_speedBox->hide();
    m_downloadingTextLayout->addWidget(m_speedBox);
    m_downloadingTextLayout->addStretch();
    m_downloadingProgressLabel = new QLabel(m_downloadingWidget);
    m_downloadingProgressLabel->setObjectName(QStringLiteral("m_downloadingProgressLabel"));
    m_downloadingProgressLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_dpi.font(m_downloadingProgressLabel, kAreaFontPx);
    m_downloadingTextLayout->addWidget(m_downloadingProgressLabel);
    m_downloadingLayout->addLayout(m_downloadingTextLayout, 0, 0);

    m_downloadProgressBar = new QProgressBar(m_downloadingWidget);
    m_downloadProgressBar->setObjectName(QStringLiteral("m_downloadProgressBar"));
    m_downloadProgressBar->setRange(0, 100);
    m_downloadProgressBar->setValue(0);
    m_downloadProgressBar->setTextVisible(false);
    m_downloadProgressBar->setStyleSheet(QString::fromLatin1(kProgressBarStyle));
    m_dpi.fixedHeight(m_downloadProgressBar, kBarHeight);
    m_downloadingLayout->addWidget(m_downloadProgressBar, 1, 0);

    m_controlButton = new QPushButton(m_downloadingWidget);
    m_controlButton->setObjectName(QStringLiteral("m_controlButton"));
    // Checked means paused, and the style then shows the start picture. ChangeState keeps the mark
    // equal to the state, also when the state changes without a click.
    m_controlButton->setCheckable(true);
    m_controlButton->setCursor(Qt::PointingHandCursor);
    m_controlButton->setStyleSheet(QString::fromLatin1(kControlButtonStyle));
    m_dpi.fixedSize(m_controlButton, kControlButtonSize);
    // clicked and not toggled: it fires for the user and for click(), but not for setChecked(), so
    // ChangeState updating the mark does not come back here. Qt flips the mark before emitting, so
    // isChecked() is already the state being asked for.
    connect(m_controlButton, &QPushButton::clicked, this,
            [this] { InternalPausePreDownload(m_controlButton->isChecked()); });
    // Second row, beside the bar. The text row occupies column 0 alone, so its percentage ends
    // where the bar ends and not above the button.
    m_downloadingLayout->addWidget(m_controlButton, 1, 1);
    m_PreDownloadWidget->addWidget(m_downloadingWidget);
}

void LdStartupGame::buildFinishPage()
{
    m_finishPage = new QWidget(m_PreDownloadWidget);
    m_finishPage->setObjectName(QStringLiteral("finishPage"));
    auto* layout = new QHBoxLayout(m_finishPage);
    layout->setContentsMargins(0, 0, 0, 0);
    m_dpi.length(8, [layout](int v) { layout->setSpacing(v); });
    layout->addStretch();
    QLabel* icon = iconLabel(QStringLiteral(":/ld/predownload/finish.png"), m_finishPage);
    icon->setObjectName(QStringLiteral("iconLabel"));
    m_dpi.fixedSize(icon, kPageIconSize);
    layout->addWidget(icon);
    auto* text = new QLabel(tr("预下载已完成"), m_finishPage);
    text->setObjectName(QStringLiteral("m_finishWidget"));
    text->setAlignment(Qt::AlignCenter);
    m_dpi.font(text, kAreaFontPx);
    layout->addWidget(text);
    layout->addStretch();
    m_PreDownloadWidget->addWidget(m_finishPage);
}

// Runs again for each new scale. A height of 33 makes the box 33 px high with a 33 by 33 px
// indicator; setting only one of the two would leave the mark out of step with its box.
void LdStartupGame::applyCheckBoxHeight(int height)
{
    m_nCheckBoxHeight = height;
    m_RHIBackupCheckBox->setFixedHeight(height);
    m_RHIBackupCheckBox->setStyleSheet(QString::fromLatin1(kCheckBoxStyle).arg(height));
}

// ---- game button, versions, options ----

void LdStartupGame::setGameBtnMode(bool isUpdate)
{
    // Stored even without a button, because the click signal and setGameRunning read it later.
    // Only the caption changes here: a disabled button stays disabled, and a text given to
    // enableGameBtn is overwritten.
    m_bIsUpdate = isUpdate;
    if (m_pGameBtn)
        m_pGameBtn->setText(isUpdate ? tr("更新") : tr("进入游戏"));
}

// An empty text keeps the present caption. A given text is not remembered: the next setGameBtnMode
// or setGameRunning puts a caption of its own in its place.
void LdStartupGame::enableGameBtn(bool enable, const QString& text)
{
    if (!m_pGameBtn)
        return;
    if (!text.isEmpty())
        m_pGameBtn->setText(text);
    m_pGameBtn->setEnabled(enable);
    LD_LOGI("enableGameBtn:%d", enable ? 1 : 0);
}

// Leaving the running state restores the caption from m_bIsUpdate and enables the button, whatever
// enableGameBtn had set before. The home widget is told of both directions and may be null, for
// which it is checked.
void LdStartupGame::setGameRunning(bool running)
{
    if (!m_pGameBtn)
        return;
    if (running) {
        m_pGameBtn->setText(tr("正在运行..."));
        m_pGameBtn->setEnabled(false);
    } else {
        m_pGameBtn->setText(m_bIsUpdate ? tr("更新") : tr("进入游戏"));
        m_pGameBtn->setEnabled(true);
    }
    if (LdHomeWidget* mainWidget = ui()->getMainWidget())
        mainWidget->minimizeHomeWidget(running);
}

// An empty version is ignored, so a failed or late lookup cannot blank a version already shown.
// setCurrentVersion keeps the same rule.
void LdStartupGame::setLatestVersion(const QString& version)
{
    if (version.isEmpty())
        return;
    m_strLatestVersion = version;
    m_pLatestVersionLabel->setText(tr("最新版本：%1").arg(version));
}

void LdStartupGame::setCurrentVersion(const QString& version)
{
    if (version.isEmpty())
        return;
    m_strCurrentVersion = version;
    m_pCurrentVersionLabel->setText(tr("当前版本: %1").arg(version));
}

// Only stores the text. showVersionContent reads it when the dialog opens, so notes arriving while
// it is open appear the next time.
void LdStartupGame::setVersionContent(const QString& content)
{
    if (!content.isEmpty())
        m_strVersionContent = content;
}

void LdStartupGame::setExtraOptionVisible(bool visible)
{
    // Remembers the wish apart from the visibility, because updateVersionContentButton hides a
    // wanted link and has to know later whether to bring it back.
    m_bVersionContentWanted = visible;
    // A wanted link keeps its place while the pre-download area takes its turn.
    QSizePolicy policy = m_pVersionContentBtn->sizePolicy();
    policy.setRetainSizeWhenHidden(visible);
    m_pVersionContentBtn->setSizePolicy(policy);
    m_pVersionContentBtn->setVisible(visible);
}

void LdStartupGame::updateVersionContentButton()
{
    // isHidden() and not !isVisible(): a child whose window is not shown yet counts as not visible
    // although nobody hid it, and the link would then appear beside the pre-download area. An
    // unwanted link is left alone.
    if (m_bVersionContentWanted)
        m_pVersionContentBtn->setVisible(m_PreDownloadWidget->isHidden());
}

void LdStartupGame::setRHIBackupConfig(const QString& text, bool visible, bool checked)
{
    LD_LOGI("update RHI backup, text: %s, enabled: %d, checked: %d", utf8(text).constData(), visible ? 1 : 0,
            checked ? 1 : 0);
    m_RHIBackupCheckBox->setText(text);
    m_RHIBackupCheckBox->setVisible(visible);
    m_RHIBackupCheckBox->setChecked(checked);
}

void LdStartupGame::clickGameBtn()
{
    // click() does nothing on a disabled button, so no onClickOpenGame goes out while the game is
    // marked as running.
    if (m_pGameBtn)
        m_pGameBtn->click();
}

// ---- the pre-download state machine ----

void LdStartupGame::ChangeState(int newState)
{
    // The one place where m_eState is changed, so pages, signals and the UI manager stay in step.
    // The order counts: sync the button, leave if nothing changed, drop the ended-job flag, act on
    // the new state, then store and publish it.
    if (!m_PreDownloadWidget)
        return;
    const int oldState = m_eState;
    LD_LOGI("PreDownload ChangeState: %d -> %d", oldState, newState);
    {
        // The button follows the state, so a click always asks for the other one (a no-space
        // pause reaches 4 without a click).
        const QSignalBlocker blocker(m_controlButton);
        m_controlButton->setChecked(newState == PRE_DOWNLOAD_PAUSED);
    }
    // Asking for the present state again emits no signal and publishes nothing. Callers that need
    // a signal repeated have to pass through another state first, as the retry after the space
    // alert does.
    if (newState == oldState)
        return;
    // Only a pause outlives the ended job; any other state belongs to a run of its own.
    if (newState != PRE_DOWNLOAD_PAUSED)
        m_bPreDownloadJobEnded = false;

    switch (newState) {
    case PRE_DOWNLOAD_CAN_START:
        m_PreDownloadWidget->setCurrentIndex(PageStart);
        m_preDownloadTipLabel->clear();
        break;
    // Entering this state is what requests a run: the signal goes out from here, whether the user
    // clicked start, continued after an ended job or chose retry.
    case PRE_DOWNLOAD_CHECKING:
        m_PreDownloadWidget->setCurrentIndex(PageChecking);
        m_preDownloadTipLabel->clear();
        emit SignalStartPreDownload();
        break;
    case PRE_DOWNLOAD_DOWNLOADING:
        m_PreDownloadWidget->setCurrentIndex(PageDownloading);
        m_downloadingStateLabel->setText(tr("下载中"));
        // Coming from a pause, the job still exists and has to be told to go on, and the tip is
        // kept. From other states, such as a finished check, the download is starting already and
        // just an old tip is cleared.
        if (oldState == PRE_DOWNLOAD_PAUSED)
            emit SignalResumePreDownload();
        else
            m_preDownloadTipLabel->clear();
        break;
    // Size and speed would be stale during a pause and are cleared; the percentage and the bar
    // keep their last value to show how far the download got.
    case PRE_DOWNLOAD_PAUSED:
        m_PreDownloadWidget->setCurrentIndex(PageDownloading);
        m_downloadingStateLabel->setText(tr("已暂停下载"));
        m_downloadingSizeLabel->clear();
        m_downloadingSpeedLabel->clear();
        m_speedBox->hide();
        // With the job already ended there is nothing left to pause, so the state changes without
        // a signal.
        if (!m_bPreDownloadJobEnded)
            emit SignalPausePreDownload();
        break;
    // A passing state: no page is chosen, since CancelPreDownload moves on at once. The signal
    // carries the old state so that the receiver can tell a cancelled check from a cancelled
    // download.
    case PRE_DOWNLOAD_CANCELLED:
        m_preDownloadTipLabel->clear();
        m_downloadingStateLabel->setText(tr("下载中"));
        m_downloadingSizeLabel->clear();
        m_downloadingSpeedLabel->clear();
        m_speedBox->hide();
        emit SignalCancelPreDownload(static_cast<LD_PRE_DOWNLOAD_STATES>(oldState));
        break;
    case PRE_DOWNLOAD_FINISHED:
        m_PreDownloadWidget->setCurrentIndex(PageFinish);
        m_preDownloadTipLabel->clear();
        break;
    default:
        m_preDownloadTipLabel->clear();
        break;
    }
    // Stored after the signals, so a directly connected slot that asks the panel still finds the
    // old state; the UI manager hears of the new one last.
    m_eState = static_cast<LD_PRE_DOWNLOAD_STATES>(newState);
    ui()->setPreDownloadState(newState);
}

void LdStartupGame::setPreDownloadJobEnded()
{
    // Counts only during a download. The flag has to be set before ChangeState, which then skips
    // the pause signal; a later click on continue finds it and starts a new check instead of
    // resuming.
    if (m_eState != PRE_DOWNLOAD_DOWNLOADING)
        return;
    LD_LOGI("pre-download job ended unfinished; continue starts a new check");
    m_bPreDownloadJobEnded = true;
    ChangeState(PRE_DOWNLOAD_PAUSED);
}

void LdStartupGame::postPreDownloadEvent(int eventId, const char* name)
{
    // Created here and handed to the report thread without being deleted or used afterwards. The
    // target version is read at the moment of the event.
    auto* data = new LdTrackEventData(eventId, QString::fromLatin1(name));
    data->addProperty(QStringLiteral("game_targetversion"), gameData()->getPreDownloadVersion());
    LdTrackReportThread::instance()->pushReportTrackData(data);
}

// The verification can show a dialog, during which this panel may be destroyed. The pointer is
// therefore tested after the call and before members are touched; a refused verification leaves
// the state as it was and reports no click.
void LdStartupGame::InternalStartPreDownload()
{
    const QPointer<LdStartupGame> self(this);
    if (!LdAccountVerifyDialog::verifyIfRequired(&m_pAccountVerifyDlg) || !self)
        return;
    LD_LOGI("Start pre-downloading");
    postPreDownloadEvent(10069, "preDownload_click");
    ChangeState(PRE_DOWNLOAD_CHECKING);
}

void LdStartupGame::InternalPausePreDownload(bool pause)
{
    LD_LOGI("Pause pre-downloading: %d", pause ? 1 : 0);
    if (pause)
        postPreDownloadEvent(10070, "preDownload_suspend");
    else
        postPreDownloadEvent(10071, "preDownload_continue");
    // Continue after an ended job: no transfer is left to resume, so the run begins again with the
    // check. ChangeState clears the flag on the way.
    if (!pause && m_bPreDownloadJobEnded) {
        ChangeState(PRE_DOWNLOAD_CHECKING);
        return;
    }
    ChangeState(pause ? PRE_DOWNLOAD_PAUSED : PRE_DOWNLOAD_DOWNLOADING);
}

void LdStartupGame::resumePreDownloadIfPaused()
{
    // Goes through a real click so that the button's mark, the tracking event and the ended-job
    // case are handled just as for the user. pausePreDownloadIfDownloading does the same in the
    // other direction.
    if (m_eState == PRE_DOWNLOAD_PAUSED)
        m_controlButton->click();
}

void LdStartupGame::pausePreDownloadIfDownloading()
{
    if (m_eState == PRE_DOWNLOAD_DOWNLOADING)
        m_controlButton->click();
}

// Read back from the bar, so it is a whole number: after a report of 42.9 it returns 42. A pause
// leaves it as it was.
float LdStartupGame::preDownloadProgress() const
{
    return static_cast<float>(m_downloadProgressBar->value());
}

// Disabling during a download runs through cancelled and can-start to hidden and emits one cancel
// signal; a finished pre-download goes straight to hidden without one. Enabling moves on only from
// hidden, so repeating it does not disturb a running check or download.
void LdStartupGame::SetPreDownloadEnable(bool enable)
{
    LD_LOGI("pre-download enable: %d", enable ? 1 : 0);
    m_PreDownloadWidget->setVisible(enable);
    m_preDownloadTipLabel->setVisible(enable);
    if (!enable) {
        if (m_eState == PRE_DOWNLOAD_CHECKING || m_eState == PRE_DOWNLOAD_DOWNLOADING ||
            m_eState == PRE_DOWNLOAD_PAUSED) {
            LD_LOGI("Cancel pre-download because Disable PreDownload");
            CancelPreDownload();
        }
        ChangeState(PRE_DOWNLOAD_HIDDEN);
    } else if (m_eState == PRE_DOWNLOAD_HIDDEN) {
        ChangeState(PRE_DOWNLOAD_CAN_START);
    }
    // Has to follow the visibility change above, because it looks at whether the area is hidden.
    updateVersionContentButton();
}

void LdStartupGame::CancelPreDownload()
{
    // Read before the first ChangeState overwrites it. A finished pre-download emits its cancel
    // signal and returns to the finished page; from other states the start page comes back, ready
    // for a new run.
    const int fromState = m_eState;
    LD_LOGI("Cancel pre-download, current State: %d", fromState);
    ChangeState(PRE_DOWNLOAD_CANCELLED);
    ChangeState(fromState == PRE_DOWNLOAD_FINISHED ? PRE_DOWNLOAD_FINISHED : PRE_DOWNLOAD_CAN_START);
}

void LdStartupGame::PreDownloadCheckFailed()
{
    // A failure reported after the user has cancelled or the download has begun is ignored and
    // cannot throw a newer state back to the start page.
    if (m_eState != PRE_DOWNLOAD_CHECKING)
        return;
    LD_LOGW("pre-download check failed, go to start");
    ChangeState(PRE_DOWNLOAD_CAN_START);
}

void LdStartupGame::setPreDownloadDownloading()
{
    ChangeState(PRE_DOWNLOAD_DOWNLOADING);
}

void LdStartupGame::setPreDownloadFinished()
{
    ChangeState(PRE_DOWNLOAD_FINISHED);
}

void LdStartupGame::setPreDownloadCheckProgress(float percent)
{
    // Late reports from an ended check are dropped, so the values on this page change only while
    // it is the current state.
    if (m_eState != PRE_DOWNLOAD_CHECKING)
        return;
    m_checkingProgressLabel->setText(percentText(percent));
    m_checkingProgressBar->setValue(barValue(percent));
}

void LdStartupGame::setPreDownloadProgress(float percent, const QString& size, const QString& speed)
{
    // Reports still under way when a pause begins are dropped here; otherwise they would refill
    // the size and speed that the pause has just cleared.
    if (m_eState != PRE_DOWNLOAD_DOWNLOADING)
        return;
    m_downloadingSizeLabel->setText(size);
    //: A download speed: %1 is an amount such as "2.35MB"; the unit is per second.
    m_downloadingSpeedLabel->setText(tr("%1/S").arg(speed));
    // Shown with each report because a pause or a cancel hides the box and resuming does not show
    // it.
    m_speedBox->show();
    m_downloadingProgressLabel->setText(percentText(percent));
    m_downloadProgressBar->setValue(barValue(percent));
}

void LdStartupGame::setPreDownloadTip(const QString& text)
{
    // Accepted in any state. The text survives a pause and the resume after it, while entering the
    // other states clears it.
    m_preDownloadTipLabel->setText(text);
}

void LdStartupGame::PreDownloadCheckSpaceNotEnough(qint64 needSize, qint64 leftSize)
{
    // One alert at a time: exec() below keeps handling events, so further low-space reports can
    // arrive while the user is still deciding.
    if (m_pSpaceAlert)
        return;
    if (m_eState == PRE_DOWNLOAD_DOWNLOADING) {
        LD_LOGI("Space Not Enough, pause pre-download: needSize: %lld, leftSize: %lld",
                static_cast<long long>(needSize), static_cast<long long>(leftSize));
        // Paused before the alert opens, so the download is asked to stop writing while the
        // question is on screen.
        ChangeState(PRE_DOWNLOAD_PAUSED);
    }

    QString needText;
    QString leftText;
    LdFileUtil::formatSize(files()->getRemoteTotalSize(), needText);
    LdFileUtil::formatSize(leftSize, leftText);
    const QPointer<LdStartupGame> self(this);
    auto* alert = new LdDiskSpaceNotEnoughAlert(needText, leftText, files()->getInstallDirectory(),
                                                tr("取消"), tr("重试"));
    m_pSpaceAlert = alert;
    moveToParentCenter(ui()->getMainWidget(), alert);
    alert->activateWindow();
    alert->raise();
    // The alert has no parent and is deleted here. The guarded pointer covers its being deleted
    // while exec() ran, as deleting null does nothing; the deletion comes before the test of self
    // so that the alert is freed even when the panel is gone.
    const QPointer<LdDiskSpaceNotEnoughAlert> alive(alert);
    const int ret = alert->exec();
    delete alive.data();
    if (!self)
        return;
    LD_LOGI("show CheckSpaceNotEnough dialog, ret: %d", ret);

    if (ret != 0) {
        LD_LOGW("retry pre-download after no enough space");
        // A download resumed while the alert was open already runs: no new check for it.
        if (m_eState == PRE_DOWNLOAD_PAUSED) {
            ChangeState(PRE_DOWNLOAD_DOWNLOADING);
        } else if (m_eState != PRE_DOWNLOAD_DOWNLOADING) {
            // The detour through hidden makes the next call a real change: if the state were
            // already checking, ChangeState would return early and no start signal would go out.
            // The area itself stays visible, as ChangeState does not touch that.
            ChangeState(PRE_DOWNLOAD_HIDDEN);
            ChangeState(PRE_DOWNLOAD_CHECKING);
        }
    } else {
        LD_LOGW("cancel pre-download after no enough space");
        // A download resumed while the alert was open is stopped too, not left running behind
        // the start page.
        if (m_eState == PRE_DOWNLOAD_PAUSED || m_eState == PRE_DOWNLOAD_DOWNLOADING)
            CancelPreDownload();
        else
            ChangeState(PRE_DOWNLOAD_CAN_START);
    }
}

// ---- dialogs and scale ----

void LdStartupGame::showVersionContent()
{
    // A click made while the notes are open is ignored, so there is one notes dialog at a time.
    if (m_pNotesDialog)
        return;
    // A notice of its own, not the launcher's update dialog: closing the game's notes must leave
    // a launcher installer download alone and offer no launcher update.
    const QPointer<LdStartupGame> self(this);
    auto* notes = new LdGameNotesDialog();
    m_pNotesDialog = notes;
    moveToParentCenter(ui()->getMainWidget(), notes);
    notes->setTitle(tr("游戏版本更新"));
    notes->setContent(m_strVersionContent);
    notes->exec();
    // Deletion waits for the event loop, so the member is cleared by hand below; otherwise the
    // link would do nothing until the old dialog was really gone.
    notes->deleteLater();
    if (self)
        m_pNotesDialog = nullptr;
}

LdGameNotesDialog* LdStartupGame::versionContentDialog() const
{
    // Null unless the notes are open; the guarded pointer also turns null if the dialog is
    // destroyed in some other way.
    return m_pNotesDialog.data();
}

LdAccountVerifyDialog* LdStartupGame::accountVerifyDialog() const
{
    return m_pAccountVerifyDlg.data();
}

LdDiskSpaceNotEnoughAlert* LdStartupGame::spaceAlert() const
{
    return m_pSpaceAlert.data();
}

void LdStartupGame::setDPIScale(float scale)
{
    m_dpi.apply(scale);
    // The panel takes the scale as given, but open dialogs do not go below their design size: 0.75
    // becomes 1.0 for them and 1.5 stays 1.5. Dialogs that are not open are skipped.
    const float s = std::max(scale, 1.0f);
    if (m_pNotesDialog)
        m_pNotesDialog->setScale(s);
    if (m_pAccountVerifyDlg)
        m_pAccountVerifyDlg->setDPIScale(s);
    if (m_pSpaceAlert)
        m_pSpaceAlert->setDPIScale(s);
    LD_LOGD("VAVOVIDIS nDstCheckRHIHeight:%d, %d,%d", m_nCheckBoxHeight, m_RHIBackupCheckBox->width(),
            m_RHIBackupCheckBox->height());
}
