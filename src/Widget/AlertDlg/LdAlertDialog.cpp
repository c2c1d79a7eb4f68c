/*
 * Builds the whole dialog in its constructor, and each part that must follow the DPI scale is
 * registered with m_dpi at its design size. Nothing is scaled while building; the single apply()
 * at the end does it, and setScale repeats that call for a new scale. The cancel button, the close
 * button and Escape only reject, while the exit button emits onExitEvent before it rejects.
 */
#include "Widget/AlertDlg/LdAlertDialog.h"

#include "UiState/LdUIManager.h"
#include "Widget/Base/LdDialogLooks.h"
#include "Widget/Base/LdWindowUtil.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

// Title and text are kept beside the labels for title() and message(), and neither changes after
// construction.
LdAlertDialog::LdAlertDialog(const QString& title, const QString& text)
    : LdBaseDialog(QStringLiteral(":/ld/backgroud/setting.png")), m_strTitle(title), m_strMessage(text)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setStyleSheet(LdDialogLooks::dialogStyle());
    m_dpi.fixedSize(this, QSize(540, 348), LdDpiMetrics::SizeRounding::Truncate);

    auto* mainLayout = new QVBoxLayout;
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);

    auto* topSpacer = new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::Fixed);
    mainLayout->addSpacerItem(topSpacer);
    // A spacer is not a widget: changing its size means giving both policies again and
    // invalidating its layout. That is why it is registered together with the layout and the
    // policies it was created with.
    m_dpi.spacer(mainLayout, topSpacer, QSize(0, 12), QSizePolicy::Minimum, QSizePolicy::Fixed,
                 LdDpiMetrics::SizeRounding::Truncate);

    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(0, 0, 0, 0);
    auto* titleIndent = new QSpacerItem(34, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    titleRow->addSpacerItem(titleIndent);
    m_dpi.spacer(titleRow, titleIndent, QSize(34, 0), QSizePolicy::Fixed, QSizePolicy::Minimum,
                 LdDpiMetrics::SizeRounding::Truncate);
    auto* titleLabel = new QLabel(m_strTitle, this);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    // Plain text, so a title containing tags appears exactly as it was passed in.
    titleLabel->setTextFormat(Qt::PlainText);
    // The title's room grows with its font, so a scaled title is not cut off.
    m_dpi.fixedHeight(titleLabel, 40);
    // The limit is a design length too: 100 at scale 1 and 150 at scale 1.5, in step with the font
    // registered below.
    m_dpi.length(100, [titleLabel](int width) { titleLabel->setMaximumWidth(width); });
    setWidgetTextColor(titleLabel, Qt::black);
    m_dpi.font(titleLabel, 24);
    titleRow->addWidget(titleLabel);
    titleRow->addStretch();
    QPushButton* closeButton = LdDialogLooks::makeCloseButton(this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    m_dpi.fixedSize(closeButton, QSize(48, 48));
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    titleRow->addWidget(closeButton);
    titleRow->addSpacing(36);
    mainLayout->addLayout(titleRow);

    // At least 40 px stay free under the title; the stretches around the content row share what
    // height is left over, which keeps the message between title and line.
    mainLayout->addSpacing(40);
    mainLayout->addStretch();

    auto* contentRow = new QHBoxLayout;
    contentRow->setContentsMargins(0, 0, 0, 0);
    contentRow->addStretch();
    auto* iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("iconLabel"));
    iconLabel->setPixmap(QPixmap(QStringLiteral(":/ld/button/warn.png")));
    // Lets the picture fill the label, so resizing the label for a new scale resizes the icon with
    // it.
    iconLabel->setScaledContents(true);
    m_dpi.fixedSize(iconLabel, QSize(24, 24));
    contentRow->addWidget(iconLabel, 0, Qt::AlignCenter);
    auto* messageLabel = new QLabel(m_strMessage, this);
    messageLabel->setObjectName(QStringLiteral("messageLabel"));
    // Prompts are plain sentences; markup in them is shown, not run.
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setWordWrap(true);
    messageLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_dpi.font(messageLabel, 18);
    // A word-wrapped label that is centred in its row may otherwise settle for a narrow width and
    // break a short message over many lines.
    m_dpi.minimumSize(messageLabel, QSize(360, 60));
    contentRow->addWidget(messageLabel, 0, Qt::AlignCenter);
    contentRow->addStretch();
    mainLayout->addLayout(contentRow);
    mainLayout->addStretch();

    auto* lineRow = new QHBoxLayout;
    lineRow->setContentsMargins(0, 0, 0, 0);
    lineRow->setSpacing(0);
    lineRow->addStretch();
    auto* lineLabel = new QLabel(this);
    lineLabel->setObjectName(QStringLiteral("lineLabel"));
    const QPixmap line(QStringLiteral(":/ld/backgroud/line_468.png"));
    // If the picture cannot be loaded the label stays blank but still takes up its place, so the
    // rows around it do not move.
    if (!line.isNull())
        lineLabel->setPixmap(line);
    lineLabel->setScaledContents(true);
    lineLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // 468 of the dialog's 540 px, so the stretches leave 36 on each side.
    m_dpi.fixedSize(lineLabel, QSize(468, 1));
    lineRow->addWidget(lineLabel);
    lineRow->addStretch();
    mainLayout->addLayout(lineRow);

    auto* aboveButtons = new QSpacerItem(0, 24, QSizePolicy::Minimum, QSizePolicy::Fixed);
    mainLayout->addSpacerItem(aboveButtons);
    m_dpi.spacer(mainLayout, aboveButtons, QSize(0, 24), QSizePolicy::Minimum, QSizePolicy::Fixed,
                 LdDpiMetrics::SizeRounding::Truncate);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    // The 12 px below are the whole gap between the buttons.
    buttonRow->setSpacing(0);
    buttonRow->addStretch();
    auto* cancelButton = new QPushButton(tr("取消"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setStyleSheet(LdDialogLooks::cancelButtonStyle());
    m_dpi.fixedSize(cancelButton, QSize(192, 52));
    m_dpi.font(cancelButton, 18);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    buttonRow->addWidget(cancelButton);
    buttonRow->addSpacing(12);
    auto* exitButton = new QPushButton(tr("退出"), this);
    exitButton->setObjectName(QStringLiteral("exitButton"));
    exitButton->setStyleSheet(LdDialogLooks::confirmButtonStyle());
    m_dpi.fixedSize(exitButton, QSize(192, 52));
    m_dpi.font(exitButton, 18);
    // With a direct connection the slots run inside the emit, while the dialog is still open. A
    // slot must not delete the dialog, because reject() is called on it next; callers delete it
    // after exec() returns.
    connect(exitButton, &QPushButton::clicked, this, [this] {
        emit onExitEvent();
        // Rejected on purpose: callers act on the signal, and the result reads the same for all.
        reject();
    });
    // Return confirms; Escape rejects as the cancel button does.
    LdDialogLooks::setReturnButton(this, exitButton);
    buttonRow->addWidget(exitButton);
    // Counts towards the row's width: 192 + 12 + 192 + 12 = 408 of 540 leaves 66 for each stretch,
    // so the buttons have 66 px on their left and 78 on their right.
    auto* rightSpacer = new QSpacerItem(12, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    buttonRow->addSpacerItem(rightSpacer);
    m_dpi.spacer(buttonRow, rightSpacer, QSize(12, 0), QSizePolicy::Fixed, QSizePolicy::Minimum,
                 LdDpiMetrics::SizeRounding::Truncate);
    buttonRow->addStretch();
    mainLayout->addLayout(buttonRow);

    auto* belowButtons = new QSpacerItem(0, 24, QSizePolicy::Minimum, QSizePolicy::Fixed);
    mainLayout->addSpacerItem(belowButtons);
    m_dpi.spacer(mainLayout, belowButtons, QSize(0, 24), QSizePolicy::Minimum, QSizePolicy::Fixed,
                 LdDpiMetrics::SizeRounding::Truncate);
    setLayout(mainLayout);

    // Must stay behind the last registration: a part registered after this call would keep its
    // unscaled look until the next setScale.
    m_dpi.apply(LdUIManager::getInstance()->getDPIScale());
}

LdAlertDialog::~LdAlertDialog() = default;

// Works from the design sizes registered in the constructor, so callers pass the full scale and
// not a factor relative to the previous one.
void LdAlertDialog::setScale(float scale)
{
    m_dpi.apply(scale);
}
