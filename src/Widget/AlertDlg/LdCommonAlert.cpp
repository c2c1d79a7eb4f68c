/*
 * A general question box whose caller supplies the title, the body and both button texts, and
 * reads the answer from the dialog result: the right button accepts, while the left button, the
 * close button and Escape reject. The constructor stores texts and styles and then has buildLayout
 * create the widgets, register their design sizes with m_dpi and apply the scale once. The later
 * setters work on those widgets directly, so they rely on buildLayout having run.
 */
#include "Widget/AlertDlg/LdCommonAlert.h"

#include "UiState/LdUIManager.h"
#include "Widget/Base/LdDialogLooks.h"
#include "Widget/Base/LdWindowUtil.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {
// Design pixels at scale 1. The heights add up to 8 + 73 + 185 + 10 + 52 + 24 = 352 of the
// dialog's 364, which leaves 12 for the divider, so making one part taller means shrinking another
// or raising kDialogSize.
constexpr int kTopSpace = 8;
constexpr int kTitleHeight = 73;
constexpr int kTitleSideSpace = 40;
constexpr int kLineSideSpace = LdDialogLooks::kDividerSideMargin;
constexpr int kContentBottomSpace = 10;
constexpr int kContentSideInset = 12;
constexpr int kTitleFont = 24;
constexpr int kTextFont = 18;
constexpr int kUnderLineSpace = 10;
constexpr int kUnderButtonsSpace = 24;
const QSize kDialogSize(556, 364);
const QSize kCloseSize(48, 48);
const QSize kScrollSize(468, 185);
// The smallest size of the body label. With the 10 px spacer below it takes 150 of the 185 px
// height, so a short text needs no scroll bar, and 28 px of width stay free beside it.
const QSize kContentSize(440, 140);
const QSize kButtonSize(192, 52);

using Rounding = LdDpiMetrics::SizeRounding;
} // namespace

// The members are filled before the body runs because buildLayout takes the texts and both button
// styles from them.
LdCommonAlert::LdCommonAlert(const QString& title, const QString& content, const QString& leftText,
                             const QString& rightText)
    : LdBaseDialog(QStringLiteral(":/ld/backgroud/bg_556x364.png")),
      m_strConfirmStyle(LdDialogLooks::confirmButtonStyle()),
      m_strCancelStyle(LdDialogLooks::cancelButtonStyle()), m_strTitle(title), m_strContent(content),
      m_strLeftText(leftText), m_strRightText(rightText)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setStyleSheet(LdDialogLooks::dialogStyle());
    buildLayout(LdUIManager::getInstance()->getDPIScale());
}

LdCommonAlert::~LdCommonAlert() = default;

// Runs once, from the constructor. A second call would register everything again, and Qt refuses a
// second layout on a widget that already has one.
void LdCommonAlert::buildLayout(float scale)
{
    m_dpi.fixedSize(this, kDialogSize);

    m_pMainLayout = new QVBoxLayout(this);
    m_pMainLayout->setContentsMargins(0, 0, 0, 0);
    m_pMainLayout->setSpacing(0);

    auto* topSpacer = new QSpacerItem(0, kTopSpace, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_pMainLayout->addSpacerItem(topSpacer);
    // The layout and policies go along with the item, since resizing a spacer means stating its
    // policies again and invalidating the layout that holds it.
    m_dpi.spacer(m_pMainLayout, topSpacer, QSize(0, kTopSpace), QSizePolicy::Minimum, QSizePolicy::Fixed,
                 Rounding::Truncate);

    // Title row.
    m_pTitleWidget = new QWidget(this);
    m_pTitleWidget->setObjectName(QStringLiteral("titleWidget"));
    m_dpi.fixedHeight(m_pTitleWidget, kTitleHeight);
    m_pTitleLayout = new QHBoxLayout(m_pTitleWidget);
    m_pTitleLayout->setContentsMargins(0, 0, 0, 0);
    m_pTitleLayout->setSpacing(0);
    auto* titleLeft = new QSpacerItem(kTitleSideSpace, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    m_pTitleLayout->addSpacerItem(titleLeft);
    m_dpi.spacer(m_pTitleLayout, titleLeft, QSize(kTitleSideSpace, 0), QSizePolicy::Fixed,
                 QSizePolicy::Minimum, Rounding::Truncate);
    m_pTitleLabel = new QLabel(m_strTitle, m_pTitleWidget);
    m_pTitleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_pTitleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setWidgetTextColor(m_pTitleLabel, LdDialogLooks::titleColor());
    m_dpi.font(m_pTitleLabel, kTitleFont);
    m_pTitleLayout->addWidget(m_pTitleLabel);
    m_pTitleLayout->addStretch();
    m_pCloseBtn = LdDialogLooks::makeCloseButton(m_pTitleWidget);
    m_pCloseBtn->setObjectName(QStringLiteral("closeButton"));
    m_pCloseBtn->setFixedSize(LdDpiMetrics::scaleSize(kCloseSize, kCloseSize, scale));
    connect(m_pCloseBtn, &QPushButton::clicked, this, &QDialog::reject);
    m_pTitleLayout->addWidget(m_pCloseBtn);
    auto* titleRight = new QSpacerItem(kTitleSideSpace, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    m_pTitleLayout->addSpacerItem(titleRight);
    m_dpi.spacer(m_pTitleLayout, titleRight, QSize(kTitleSideSpace, 0), QSizePolicy::Fixed,
                 QSizePolicy::Minimum, Rounding::Truncate);
    m_pMainLayout->addWidget(m_pTitleWidget);

    // Body: wraps and scrolls vertically only.
    m_pScrollArea = LdDialogLooks::makeContentScrollArea(this);
    m_pScrollArea->setObjectName(QStringLiteral("scrollArea"));
    // The label wraps, so long text only grows in height and the vertical bar is enough.
    m_pScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_dpi.fixedSize(m_pScrollArea, kScrollSize);
    auto* scrollWidget = new QWidget(m_pScrollArea);
    m_pScrollLayout = new QVBoxLayout(scrollWidget);
    m_pScrollLayout->setContentsMargins(0, 0, 0, 0);
    m_pScrollLayout->setSpacing(0);
    m_pContentLabel = new QLabel(m_strContent, scrollWidget);
    m_pContentLabel->setObjectName(QStringLiteral("contentLabel"));
    m_pContentLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pContentLabel->setWordWrap(true);
    setWidgetTextColor(m_pContentLabel, LdDialogLooks::bodyColor());
    m_dpi.font(m_pContentLabel, kTextFont);
    // At the minimum width of 440 the side insets set below take 12 each, so the text has 416 px
    // to wrap in.
    m_dpi.minimumSize(m_pContentLabel, kContentSize);
    // Keeps the text off the edges of the white body area.
    m_dpi.length(kContentSideInset, [this](int v) { m_pContentLabel->setContentsMargins(v, 0, v, 0); });
    m_pScrollLayout->addWidget(m_pContentLabel);
    // Lies inside the scrolled widget, so the gap follows the end of the text and is reached by
    // scrolling when the text is long.
    auto* contentBottom = new QSpacerItem(0, kContentBottomSpace, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_pScrollLayout->addSpacerItem(contentBottom);
    m_dpi.spacer(m_pScrollLayout, contentBottom, QSize(0, kContentBottomSpace), QSizePolicy::Minimum,
                 QSizePolicy::Fixed, Rounding::Truncate);
    // Called once the inner layout is complete, as the scroll area does not show a layout added to
    // its widget later. Ownership of scrollWidget passes to the area.
    m_pScrollArea->setWidget(scrollWidget);
    m_pMainLayout->addWidget(m_pScrollArea, 0, Qt::AlignHCenter);

    // Divider.
    m_pLineLayout = new QHBoxLayout();
    m_pLineLayout->setContentsMargins(0, 0, 0, 0);
    m_pLineLayout->setSpacing(0);
    auto* lineLeft = new QSpacerItem(kLineSideSpace, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    m_pLineLayout->addSpacerItem(lineLeft);
    // Both side gaps are registered, so the space beside the divider grows with the dialog.
    m_dpi.spacer(m_pLineLayout, lineLeft, QSize(kLineSideSpace, 0), QSizePolicy::Fixed, QSizePolicy::Minimum,
                 Rounding::Truncate);
    m_pLineLabel = LdDialogLooks::makeDivider(this);
    m_pLineLayout->addWidget(m_pLineLabel);
    auto* lineRight = new QSpacerItem(kLineSideSpace, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    m_pLineLayout->addSpacerItem(lineRight);
    m_dpi.spacer(m_pLineLayout, lineRight, QSize(kLineSideSpace, 0), QSizePolicy::Fixed, QSizePolicy::Minimum,
                 Rounding::Truncate);
    m_pMainLayout->addLayout(m_pLineLayout);
    m_pMainLayout->addSpacing(kUnderLineSpace);

    // Buttons.
    m_pButtonLayout = new QHBoxLayout();
    m_pButtonLayout->setContentsMargins(0, 0, 0, 0);
    m_pButtonLayout->setSpacing(0);
    m_pButtonLayout->addStretch();
    m_pLeftBtn = new QPushButton(m_strLeftText, this);
    m_pLeftBtn->setObjectName(QStringLiteral("leftButton"));
    m_pLeftBtn->setStyleSheet(m_strCancelStyle);
    m_dpi.fixedSize(m_pLeftBtn, kButtonSize);
    m_dpi.font(m_pLeftBtn, kTextFont);
    connect(m_pLeftBtn, &QPushButton::clicked, this, &QDialog::reject);
    m_pButtonLayout->addWidget(m_pLeftBtn);
    // Kept as a member because setCancelVisible changes its policy. While it expands, it shares
    // the free width with the two outer stretches: 556 - 2 * 192 = 172, about 57 px for each gap
    // at scale 1.
    m_pButtonSpacer = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_pButtonLayout->addSpacerItem(m_pButtonSpacer);
    m_pRightBtn = new QPushButton(m_strRightText, this);
    m_pRightBtn->setObjectName(QStringLiteral("rightButton"));
    m_pRightBtn->setStyleSheet(m_strConfirmStyle);
    m_dpi.fixedSize(m_pRightBtn, kButtonSize);
    m_dpi.font(m_pRightBtn, kTextFont);
    // Closes with the accepted result at once; no signal of this class is involved.
    connect(m_pRightBtn, &QPushButton::clicked, this, &QDialog::accept);
    // Return presses it; Escape rejects as the left and close buttons do.
    LdDialogLooks::setReturnButton(this, m_pRightBtn);
    m_pButtonLayout->addWidget(m_pRightBtn);
    m_pButtonLayout->addStretch();
    m_pMainLayout->addLayout(m_pButtonLayout);
    m_pMainLayout->addSpacing(kUnderButtonsSpace);

    // Comes last because it scales what has been registered so far; a part added below this call
    // would stay unscaled until setDPIScale runs.
    m_dpi.apply(scale);
}

void LdCommonAlert::setDPIScale(float scale)
{
    m_dpi.apply(scale);
}

// Shows or hides the left button and keeps the row balanced. With the button hidden, the middle
// spacer must stop expanding, or it would take a third of the free width and push the right button
// off centre. Fixed at 0, it leaves the outer stretches 556 - 192 = 364, or 182 px on each side at
// scale 1.
void LdCommonAlert::setCancelVisible(bool visible)
{
    m_pLeftBtn->setVisible(visible);
    if (visible)
        m_pButtonSpacer->changeSize(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    else
        m_pButtonSpacer->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    // changeSize() does not tell the layout, which would go on using its cached sizes without this
    // call.
    m_pButtonLayout->invalidate();
}

// Affects the button alone: Escape still rejects the dialog when the close button is hidden.
void LdCommonAlert::setCloseVisible(bool visible)
{
    m_pCloseBtn->setVisible(visible);
}

// Replaces the stored texts and the shown ones together so that they stay the same. The button
// texts and the dialog's size do not change; a longer body scrolls.
void LdCommonAlert::setTitleAndContent(const QString& title, const QString& content)
{
    m_strTitle = title;
    m_strContent = content;
    m_pTitleLabel->setText(title);
    m_pContentLabel->setText(content);
}
