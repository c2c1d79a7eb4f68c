/*
 * Builds a failure dialog in one of two variants, chosen by the constructor's argument: a failed
 * installation or a failed download. The choice sets the texts, the button's caption and its
 * height, while the widgets and their arrangement are shared. Scaled sizes are kept in a single
 * callback, registered at the end of the constructor with the current UI scale and applied again
 * by setScale. The close button rejects, and the action button leads to onClicked.
 */
#include "Widget/AlertDlg/LdErrorDialog.h"

#include "System/LdFontManager.h"
#include "UiState/LdUIManager.h"
#include "Widget/Base/LdDialogLooks.h"
#include "Widget/Base/LdWindowUtil.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Expects a size that is already scaled; the callback below converts each design size with
// LdDpiCallbacks::length before calling it.
void setPixelFont(QWidget* widget, int pixelSize)
{
    QFont font = widget->font();
    LdFontManager::instance()->fontFamily(font, LdFontManager::defaultFontFamily(), pixelSize);
    widget->setFont(font);
}
} // namespace

LdErrorDialog::LdErrorDialog(bool installFailure)
    : LdBaseDialog(QStringLiteral(":/ld/backgroud/error.png")), m_bInstall(installFailure)
{
    setStyleSheet(LdDialogLooks::dialogStyle());
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);

    const QString title = m_bInstall ? tr("安装失败") : tr("下载失败");
    const QString message = m_bInstall ? tr("文件安装失败，建议重试") : tr("文件下载错误，请检查网络后重试");
    const QString action = m_bInstall ? tr("确定") : tr("重试");
    // Height at scale 1: the button is 280 x 56 after a failed installation and 280 x 48 after a
    // failed download. The width is the same for both.
    const int buttonHeight = m_bInstall ? 56 : 48;

    auto* mainLayout = new QVBoxLayout;

    auto* titleRow = new QHBoxLayout;
    titleRow->addStretch();
    m_pCloseButton = new QPushButton(this);
    m_pCloseButton->setObjectName(QStringLiteral("closeButton"));
    const QPixmap closeIcon(QStringLiteral(":/ld/button/btn_close_28_nor.png"));
    // If the picture cannot be loaded the button merely has no icon; its connection to reject is
    // made either way.
    if (!closeIcon.isNull())
        m_pCloseButton->setIcon(QIcon(closeIcon));
    connect(m_pCloseButton, &QPushButton::clicked, this, &QDialog::reject);
    titleRow->addWidget(m_pCloseButton);
    titleRow->addSpacing(20);
    mainLayout->addLayout(titleRow);
    mainLayout->addStretch();

    auto* centreRow = new QHBoxLayout;
    centreRow->setContentsMargins(0, 0, 0, 0);
    centreRow->addStretch();
    m_pIconLabel = new QLabel(this);
    m_pIconLabel->setObjectName(QStringLiteral("iconLabel"));
    m_pIconLabel->setPixmap(QPixmap(QStringLiteral(":/ld/button/warn.png")));
    // Stretches the picture to the label's size, so that it grows and shrinks with the label when
    // the callback resizes it.
    m_pIconLabel->setScaledContents(true);
    centreRow->addWidget(m_pIconLabel);
    m_pTitleLabel = new QLabel(title, this);
    m_pTitleLabel->setObjectName(QStringLiteral("titleLabel"));
    setWidgetTextColor(m_pTitleLabel, Qt::white);
    centreRow->addWidget(m_pTitleLabel);
    centreRow->addStretch();
    mainLayout->addLayout(centreRow);

    m_pMessageLabel = new QLabel(message, this);
    m_pMessageLabel->setObjectName(QStringLiteral("messageLabel"));
    setWidgetTextColor(m_pMessageLabel, Qt::white);
    m_pMessageLabel->setAlignment(Qt::AlignCenter);
    mainLayout->addWidget(m_pMessageLabel, 0, Qt::AlignHCenter);

    m_pActionButton = new QPushButton(action, this);
    m_pActionButton->setObjectName(QStringLiteral("actionButton"));
    m_pActionButton->setStyleSheet(
        QStringLiteral("QPushButton{border-image:url(:/ld/button/btn_install_normal.png);font-weight:bold;"
                       "color:rgb(51,51,51);border:none;}"
                       "QPushButton:hover{border-image:url(:/ld/button/btn_install_hover.png);}"
                       "QPushButton:pressed{border-image:url(:/ld/button/btn_install_click.png);}"));
    connect(m_pActionButton, &QPushButton::clicked, this, &LdErrorDialog::onClicked);
    // Return presses it; Escape rejects as the close button does.
    LdDialogLooks::setReturnButton(this, m_pActionButton);
    mainLayout->addWidget(m_pActionButton, 0, Qt::AlignHCenter);
    // Hands the layout and its nested rows to the dialog, which deletes them with itself. The
    // widgets were given the dialog as parent when they were created.
    setLayout(mainLayout);

    // Comes after the widgets and the layout exist, since it uses them all. mainLayout and
    // buttonHeight are locals of the constructor and are captured by value, because the callback
    // is used again after the constructor has returned.
    m_scaleCallbacks.add(
        [this, mainLayout, buttonHeight](float s) {
            setFixedSize(LdDpiCallbacks::size(QSize(720, 456), s));
            mainLayout->setSpacing(LdDpiCallbacks::length(16, s));
            mainLayout->setContentsMargins(LdDpiCallbacks::margins(QMargins(0, 20, 0, 32), s));
            // Only the icon is scaled here; the close button has no fixed size and is laid out by
            // its own size hint.
            m_pCloseButton->setIconSize(LdDpiCallbacks::size(QSize(28, 28), s));
            m_pIconLabel->setFixedSize(LdDpiCallbacks::size(QSize(24, 24), s));
            setPixelFont(m_pTitleLabel, LdDpiCallbacks::length(24, s));
            setPixelFont(m_pMessageLabel, LdDpiCallbacks::length(16, s));
            m_pActionButton->setFixedSize(LdDpiCallbacks::size(QSize(280, buttonHeight), s));
            setPixelFont(m_pActionButton, LdDpiCallbacks::length(18, s));
        },
        LdUIManager::getInstance()->getDPIScale());
}

LdErrorDialog::~LdErrorDialog() = default;

void LdErrorDialog::setScale(float scale)
{
    // Sizes are worked out anew from the design values in the callback, so the result depends on
    // this scale alone and not on earlier ones.
    m_scaleCallbacks.apply(scale);
}
