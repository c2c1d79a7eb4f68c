/*
 * Lays out one row of widgets on a background label and turns the button clicks into the bar's own
 * signals. Fixed sizes and the title font are registered with m_dpi in the constructor, and each
 * apply sets them for a new scale. The social and issue bars take the scale through their own
 * calls, and they are refreshed after a game exits when a game start manager exists.
 */
#include "Widget/Home/LdHomeTopBar.h"

#include "Common/LdLog.h"
#include "Game/LdGameStartManager.h"
#include "UiState/LdUIManager.h"
#include "Widget/Base/LdStartupPictures.h"
#include "Widget/Base/LdStyleSheet.h"
#include "Widget/IssueTracking/LdIssueSetting.h"
#include "Widget/SocialMedia/LdSocialMedia.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr QSize kBarSize(1280, 60);
constexpr QSize kButtonSize(28, 28);
constexpr QSize kIconSize(32, 32);
constexpr int kTitlePixelSize = 18;

// A widget vertically centred in a box of its own, so that its fixed size never stretches the row.
QVBoxLayout* centredBox(QWidget* widget, Qt::Alignment alignment)
{
    auto* box = new QVBoxLayout();
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(widget, 0, alignment);
    return box;
}
} // namespace

LdHomeTopBar::LdHomeTopBar(QWidget* parent) : QWidget(parent)
{
    setObjectName("LdHomeTopBar");

    m_pBgLabel = new QLabel(this);
    m_pBgLabel->setObjectName("topBarBackground");
    // The picture stretches with the label, so a new scale needs no other picture.
    m_pBgLabel->setScaledContents(true);
    const QPixmap background = LdStartupPictures::take(QStringLiteral(":/ld/backgroud/top_bar_bg.png"));
    if (!background.isNull())
        m_pBgLabel->setPixmap(background);

    // The row is the label's own layout. The widgets added to it are created without a parent and
    // become the label's children here, so they are drawn over the picture.
    auto* row = new QHBoxLayout(m_pBgLabel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_pIconLabel = new QLabel();
    m_pIconLabel->setObjectName("topBarIcon");
    m_pIconLabel->setScaledContents(true);
    row->addSpacing(40);
    row->addLayout(centredBox(m_pIconLabel, Qt::AlignVCenter));
    row->addSpacing(12);

    m_pTitleLabel = new QLabel();
    m_pTitleLabel->setObjectName("topBarTitle");
    m_pTitleLabel->setStyleSheet(QStringLiteral("QLabel{color:white;font-weight:bold}"));
    m_pTitleLabel->setContentsMargins(0, 2, 0, 0);
    row->addWidget(m_pTitleLabel, 0, Qt::AlignVCenter);
    row->addSpacing(30);

    m_pSocialMedia = new LdSocialMedia();
    row->addWidget(m_pSocialMedia, 0, Qt::AlignLeft | Qt::AlignTop);
    // The stretch takes the spare width, which keeps the issue bar and the buttons at the right
    // end whatever the title's length.
    row->addStretch();
    m_pIssueSetting = new LdIssueSetting();
    row->addWidget(m_pIssueSetting, 0, Qt::AlignRight | Qt::AlignTop);
    row->addSpacing(10);

    m_pRepairBtn = addButton(row, "repairButton", ":/ld/qss/repair_btn.qss");
    // Hidden until showRepairBtn asks for it. A hidden widget takes no room in the row, so the
    // filler is hidden with it.
    m_pRepairBtn->hide();
    m_pFillerLabel = new QLabel();
    m_pFillerLabel->setObjectName("repairFiller");
    m_pFillerLabel->setFixedSize(20, 20);
    m_pFillerLabel->setStyleSheet(QStringLiteral("QLabel{background:rgba(0,0,0,2);}"));
    m_pFillerLabel->hide();
    row->addWidget(m_pFillerLabel);
    m_pSettingBtn = addButton(row, "settingButton", ":/ld/qss/setting_btn.qss");
    row->addSpacing(20);
    m_pMinBtn = addButton(row, "minimizeButton", ":/ld/qss/mini_btn.qss");
    row->addSpacing(20);
    m_pCloseBtn = addButton(row, "closeButton", ":/ld/qss/close_btn.qss");
    row->addSpacing(15);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(m_pBgLabel, 0, Qt::AlignCenter);

    using Rounding = LdDpiMetrics::SizeRounding;
    // The background first: the bar's layout centres it when the bar takes its new size.
    m_dpi.fixedSize(m_pBgLabel, kBarSize, Rounding::Truncate);
    m_dpi.fixedSize(this, kBarSize, Rounding::Truncate);
    // Only what is registered with m_dpi scales. The spacings of the row and the filler are plain
    // pixels and stay the same at each scale.
    for (QPushButton* button : {m_pRepairBtn, m_pSettingBtn, m_pMinBtn, m_pCloseBtn})
        m_dpi.fixedSize(button, kButtonSize, Rounding::Round);
    m_dpi.font(m_pTitleLabel, kTitlePixelSize);
    m_dpi.fixedSize(m_pIconLabel, kIconSize, Rounding::Truncate);
    // Comes after the registrations so that it covers all of them, with the scale LdUIManager
    // holds while the bar is being built.
    m_dpi.apply(LdUIManager::getInstance()->getDPIScale());

    connect(m_pRepairBtn, &QPushButton::clicked, this, &LdHomeTopBar::repairTool);
    connect(m_pSettingBtn, &QPushButton::clicked, this, &LdHomeTopBar::openSettingView);
    connect(m_pMinBtn, &QPushButton::clicked, this, &LdHomeTopBar::minimizeWindow);
    connect(m_pCloseBtn, &QPushButton::clicked, this, &LdHomeTopBar::closeWindow);
    // After every game the bars fetch their feeds once more, without retry.
    if (LdGameStartManager* games = LdGameStartManager::instance()) {
        // The two bars are the receivers themselves, so each connection ends with its bar.
        connect(games, &LdGameStartManager::SignalGameExit, m_pSocialMedia, &LdSocialMedia::refresh);
        connect(games, &LdGameStartManager::SignalGameExit, m_pIssueSetting, &LdIssueSetting::refresh);
    }
}

QPushButton* LdHomeTopBar::addButton(QHBoxLayout* row, const QString& objectName, const QString& styleFile)
{
    auto* button = new QPushButton();
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    // A click on a bar button leaves the keyboard focus where it was, and the Tab key passes the
    // button by.
    button->setFocusPolicy(Qt::NoFocus);
    // A sheet that cannot be read leaves the button unstyled.
    button->setStyleSheet(LdStyleSheet::load(styleFile));
    // Adding the box to the row gives the button its parent, which owns it from then on.
    row->addLayout(centredBox(button, Qt::AlignCenter));
    return button;
}

void LdHomeTopBar::setIconAndTitle(const QString& iconPath, const QString& title)
{
    // An empty path or a picture that does not load keeps the icon shown before. The title is
    // replaced in either case, also by an empty text.
    if (!iconPath.isEmpty()) {
        const QPixmap icon(iconPath);
        if (!icon.isNull())
            m_pIconLabel->setPixmap(icon);
    }
    m_pTitleLabel->setText(title);
}

void LdHomeTopBar::setScale(float scale)
{
    // Covers the bar, its background, the buttons, the icon and the title font. The two embedded
    // bars are not registered there and follow separately.
    m_dpi.apply(scale);
    if (m_pSocialMedia)
        m_pSocialMedia->setDPIScale(scale);
    if (m_pIssueSetting)
        m_pIssueSetting->setDPIScale(scale);
    qDebug().noquote() << QStringLiteral("VAVOVIDIS topBarSize: %1, %2").arg(width()).arg(height());
}

void LdHomeTopBar::showRepairBtn(bool show)
{
    if (!m_pRepairBtn || !m_pFillerLabel)
        return;
    LD_LOGI("show repairBtn");
    m_pRepairBtn->setVisible(show);
    m_pFillerLabel->setVisible(show);
}

void LdHomeTopBar::setRepairBtnEnabled(bool enabled)
{
    // Disabling also blocks clickRepairBtn, so a repair asked for from elsewhere is held back
    // together with the visible button.
    if (m_pRepairBtn)
        m_pRepairBtn->setEnabled(enabled);
}

void LdHomeTopBar::clickRepairBtn()
{
    // QAbstractButton::click does nothing on a disabled button and still works on a hidden one.
    if (m_pRepairBtn && m_pRepairBtn->isEnabled())
        m_pRepairBtn->click();
}

void LdHomeTopBar::hideIssueTips()
{
    if (m_pIssueSetting)
        m_pIssueSetting->hideIconTips();
}
