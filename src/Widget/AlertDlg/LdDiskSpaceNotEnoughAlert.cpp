/*
 * Builds the dialog that tells the user a pre-download does not fit on the disk, with the needed
 * and the free space side by side with a way to open the folder. The constructor works section by
 * section: it creates the widgets of the title, body and button rows, then registers a callback
 * that sizes them. The window's own margins and size come last in the same way. setDPIScale
 * applies a new scale through those callbacks, so a size that must follow the scale belongs in one
 * of them. The buttons end the dialog through accept or reject, except the folder button, which
 * only calls openFolder.
 */
#include "Widget/AlertDlg/LdDiskSpaceNotEnoughAlert.h"

#include "Common/LdLog.h"
#include "System/LdFontManager.h"
#include "UiState/LdUIManager.h"
#include "Utils/LdUrlOpener.h"
#include "Widget/Base/LdDialogLooks.h"
#include "Widget/Base/LdWindowUtil.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// The design argument is the font's pixel size at scale 1 and is converted here, so callers pass
// the unscaled number. Starting from the widget's present font keeps the attributes that the font
// manager does not set.
void setPixelFont(QWidget* widget, int design, float scale)
{
    QFont font = widget->font();
    LdFontManager::instance()->fontFamily(font, LdFontManager::defaultFontFamily(),
                                          LdDpiCallbacks::length(design, scale));
    widget->setFont(font);
}
} // namespace

LdDiskSpaceNotEnoughAlert::LdDiskSpaceNotEnoughAlert(const QString& needSize, const QString& freeSize,
                                                     const QString& folderPath, const QString& leftText,
                                                     const QString& rightText)
    : LdBaseDialog(QStringLiteral(":/ld/backgroud/bg_556x364.png")),
      m_strConfirmStyle(LdDialogLooks::confirmButtonStyle()),
      m_strCancelStyle(LdDialogLooks::cancelButtonStyle()), m_strFolderPath(folderPath)
{
    // Read once, so that the sections are all built for the same scale.
    const float scale = LdUIManager::getInstance()->getDPIScale();
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setStyleSheet(LdDialogLooks::dialogStyle());
    m_pMainLayout = new QVBoxLayout();
    m_pMainLayout->setSpacing(0);

    // Title row.
    auto* titleWidget = new QWidget(this);
    titleWidget->setObjectName(QStringLiteral("titleWidget"));
    m_pTitleLayout = new QHBoxLayout(titleWidget);
    m_pTitleLayout->setSpacing(0);
    m_pTitleLabel = new QLabel(tr("预下载失败提醒"), titleWidget);
    m_pTitleLabel->setObjectName(QStringLiteral("titleLabel"));
    setWidgetTextColor(m_pTitleLabel, LdDialogLooks::titleColor());
    m_pTitleLayout->addWidget(m_pTitleLabel);
    m_pTitleLayout->addStretch();
    m_pCloseBtn = LdDialogLooks::makeCloseButton(titleWidget);
    m_pCloseBtn->setObjectName(QStringLiteral("closeButton"));
    connect(m_pCloseBtn, &QPushButton::clicked, this, &QDialog::reject);
    m_pTitleLayout->addWidget(m_pCloseBtn);
    m_pMainLayout->addWidget(titleWidget);
    // Registered after the widgets it sizes have been created, since it works through their
    // pointers. titleWidget is a local variable and is captured by value; the others are reached
    // through this. They belong to the dialog, as the callback list does.
    m_dpiScaleCallbacks.add(
        [this, titleWidget](float s) {
            titleWidget->setFixedHeight(LdDpiCallbacks::length(73, s));
            m_pTitleLayout->setContentsMargins(LdDpiCallbacks::margins(QMargins(24, 0, 36, 0), s));
            setPixelFont(m_pTitleLabel, 24, s);
            m_pCloseBtn->setFixedSize(LdDpiCallbacks::size(QSize(48, 48), s));
        },
        scale);

    // Body: the message with the open-folder button, then the two sizes.
    m_pContentWidget = new QWidget(this);
    m_pContentWidget->setObjectName(QStringLiteral("contentWidget"));
    m_pContentLayout = new QVBoxLayout(m_pContentWidget);
    m_pContentLayout->setObjectName(QStringLiteral("m_pContentLayout"));
    auto* messageRow = new QHBoxLayout();
    messageRow->setContentsMargins(0, 0, 0, 0);
    auto* message = new QLabel(tr("磁盘空间不足，请清理空间后重试。"), m_pContentWidget);
    message->setObjectName(QStringLiteral("messageLabel"));
    setWidgetTextColor(message, LdDialogLooks::bodyColor());
    message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    message->setWordWrap(true);
    messageRow->addWidget(message, 0, Qt::AlignLeft | Qt::AlignVCenter);
    auto* folderButton = new QPushButton(tr("打开磁盘目录"), m_pContentWidget);
    folderButton->setObjectName(QStringLiteral("openFolderButton"));
    folderButton->setIcon(QIcon(QStringLiteral(":/ld/common/icon_folder.png")));
    folderButton->setCursor(Qt::PointingHandCursor);
    folderButton->setStyleSheet(
        QStringLiteral("QPushButton{color:rgba(91,84,74,1);background:rgba(230,230,230,1);padding-left:8px;"
                       "padding-right:8px;border:1px solid white;border-radius:4px;}"));
    connect(folderButton, &QPushButton::clicked, this, &LdDiskSpaceNotEnoughAlert::openFolder);
    messageRow->addWidget(folderButton, 0, Qt::AlignLeft | Qt::AlignVCenter);
    m_pContentLayout->addLayout(messageRow);

    auto* sizeLabel = new QLabel(m_pContentWidget);
    sizeLabel->setObjectName(QStringLiteral("sizeLabel"));
    // Rich text is set explicitly so that the tags below are rendered. The sizes arrive as plain
    // text and are escaped, so a value like "<1 GB" becomes "&lt;1 GB" and shows as written
    // instead of being read as a tag. The two-argument arg() fills both places in one pass, so a
    // "%2" inside the caption would not be replaced.
    sizeLabel->setTextFormat(Qt::RichText);
    sizeLabel->setText(QStringLiteral("<p>%1<b style=\"color: rgba(51, 51, 51, 1)\">%2</b></p>")
                           .arg(tr("预下载文件所需空间："), needSize.toHtmlEscaped()) +
                       QStringLiteral("<p>%1<b style=\"color: rgba(240, 43, 56, 1)\">%2</b></p>")
                           .arg(tr("磁盘剩余空间："), freeSize.toHtmlEscaped()));
    // This colour reaches only the captions; the sizes keep the inline colours of their bold tags.
    sizeLabel->setStyleSheet(
        QStringLiteral("QLabel{color:rgba(108,102,94,1);background:rgba(170,170,170,10%);padding:12px;}"));
    m_pContentLayout->addWidget(sizeLabel, 1);
    // The body is the only section with a stretch, so it takes the height the others leave. At
    // scale 1 that is 364 - 16 (margins) - 73 (title) - 2 (divider) - 76 (buttons with their
    // margins) = 197 pixels.
    m_pMainLayout->addWidget(m_pContentWidget, 1);
    m_pMainLayout->addSpacerItem(new QSpacerItem(0, 0));
    m_dpiScaleCallbacks.add(
        [this, message, folderButton, sizeLabel](float s) {
            m_pContentLayout->setSpacing(LdDpiCallbacks::length(12, s));
            m_pContentLayout->setContentsMargins(LdDpiCallbacks::margins(QMargins(36, 12, 36, 12), s));
            setPixelFont(message, 18, s);
            // A word-wrapping label can be squeezed into a narrow column; the minimum width stops
            // the layout from doing that beside the folder button.
            message->setMinimumWidth(LdDpiCallbacks::length(288, s));
            setPixelFont(folderButton, 14, s);
            folderButton->setIconSize(LdDpiCallbacks::size(QSize(24, 24), s));
            folderButton->setFixedHeight(LdDpiCallbacks::length(32, s));
            setPixelFont(sizeLabel, 16, s);
            // At scale 1 the space inside the margins is 556 - 2 * 8 - 2 * 36 = 468 pixels wide,
            // so 466 just fits. Changing the width, the window or either margin means checking
            // this sum again.
            sizeLabel->setFixedSize(LdDpiCallbacks::size(QSize(466, 84), s));
        },
        scale);

    // Divider.
    auto* lineRow = new QHBoxLayout();
    lineRow->setContentsMargins(LdDialogLooks::kDividerSideMargin, 0, LdDialogLooks::kDividerSideMargin, 0);
    QLabel* line = LdDialogLooks::makeDivider(this);
    // Height and side margins of the divider are set here, outside the callbacks, so setDPIScale
    // leaves them as they are.
    line->setFixedHeight(2);
    lineRow->addWidget(line);
    m_pMainLayout->addLayout(lineRow);

    // Buttons.
    m_pButtonLayout = new QHBoxLayout();
    m_pLeftBtn = new QPushButton(leftText, this);
    m_pLeftBtn->setObjectName(QStringLiteral("leftButton"));
    m_pLeftBtn->setStyleSheet(m_strCancelStyle);
    connect(m_pLeftBtn, &QPushButton::clicked, this, &QDialog::reject);
    m_pButtonLayout->addWidget(m_pLeftBtn);
    // Takes the width left between the two buttons and so pushes them to the edges of the row: 468
    // - 2 * 192 = 84 pixels at scale 1.
    m_pButtonSpacer = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_pButtonLayout->addSpacerItem(m_pButtonSpacer);
    m_pRightBtn = new QPushButton(rightText, this);
    m_pRightBtn->setObjectName(QStringLiteral("rightButton"));
    m_pRightBtn->setStyleSheet(m_strConfirmStyle);
    connect(m_pRightBtn, &QPushButton::clicked, this, &QDialog::accept);
    // Return presses it; Escape rejects as the left and close buttons do.
    LdDialogLooks::setReturnButton(this, m_pRightBtn);
    m_pButtonLayout->addWidget(m_pRightBtn);
    m_pMainLayout->addLayout(m_pButtonLayout);
    m_dpiScaleCallbacks.add(
        [this](float s) {
            m_pButtonLayout->setContentsMargins(LdDpiCallbacks::margins(QMargins(36, 12, 36, 12), s));
            for (QPushButton* button : {m_pLeftBtn, m_pRightBtn}) {
                setPixelFont(button, 18, s);
                button->setFixedSize(LdDpiCallbacks::size(QSize(192, 52), s));
            }
        },
        scale);

    setLayout(m_pMainLayout);
    // setFixedSize sets both the minimum and the maximum, so the window follows a new scale but
    // the user cannot resize it.
    m_dpiScaleCallbacks.add(
        [this](float s) {
            const int margin = LdDpiCallbacks::length(8, s);
            m_pMainLayout->setContentsMargins(margin, margin, margin, margin);
            setFixedSize(LdDpiCallbacks::size(QSize(556, 364), s));
        },
        scale);
}

LdDiskSpaceNotEnoughAlert::~LdDiskSpaceNotEnoughAlert() = default;

void LdDiskSpaceNotEnoughAlert::setDPIScale(float scale)
{
    // The callbacks compute from the design sizes, not from the present ones, so going from 1.0 to
    // 1.5 and back does not pile up rounding errors.
    m_dpiScaleCallbacks.apply(scale);
}

void LdDiskSpaceNotEnoughAlert::openFolder()
{
    // A local-file URL, not "file:" + path: install paths may hold '#', '?' or '%'.
    LD_LOGI("open dir url: %s", QUrl::fromLocalFile(m_strFolderPath).toString().toUtf8().constData());
    // The opener gets the plain path; the URL above is built just for the log line.
    LdUrlOpener::openLocalFolder(m_strFolderPath);
}
