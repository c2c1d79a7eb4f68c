/*
 * Builds a pop-up panel from a copied entry and keeps its size in step with its content. The scale
 * is applied first, because the labels take their font and sizes from it, and then one of two
 * label sets is stacked in a vertical layout. The QR picture comes in later through a callback,
 * which either fills its label or removes it and measures the panel again. Labels that an entry
 * does not need stay null, so later steps test the pointers.
 */
#include "Widget/SocialMedia/LdSocialCellWidget.h"

#include "Common/LdLog.h"
#include "UiState/LdUIManager.h"
#include "Update/LdPictureLoader.h"
#include "Utils/LdInputValidator.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Base/LdDpiMetrics.h"
#include "Widget/SocialMedia/LdCircleImage.h"
#include "Widget/SocialMedia/LdSocialLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace {
QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}
} // namespace

LdSocialCellWidget::LdSocialCellWidget(const LdSocialEntry* entry, bool linkMode, LdCircleImage* owner,
                                       float scale)
    : LdFeedPopup(owner), m_bLinkMode(linkMode)
{
    if (entry) {
        m_bHasEntry = true;
        m_entry = *entry;
    }
    // Has to run before setUpUI(), which reads m_font and m_qrSize.
    applyScale(scale < 0.0f ? LdUIManager::getInstance()->getDPIScale() : scale);
    setUpUI();
}

void LdSocialCellWidget::applyScale(float scale)
{
    m_fScale = LdDpi::clampScale(scale);
    scaleArrowAndFont(m_fScale);
    m_qrSize = LdDpiMetrics::scaleSize(kBaseQrSize, kBaseQrSize, m_fScale, LdDpiMetrics::SizeRounding::Round);
}

void LdSocialCellWidget::setUpUI()
{
    // Without an entry there is no layout and no label; setDPIScale() copes with this through its
    // null checks.
    if (!m_bHasEntry)
        return;
    m_pLayout = new QVBoxLayout(this);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    m_pLayout->setSpacing(0);

    m_pLayout->addWidget(makeArrowRow(ArrowRow::FullWidth, QStringLiteral(":/ld/social/top_arrow.png"),
                                      QStringLiteral("socialCell")));

    if (m_bLinkMode) {
        m_pLayout->addSpacing(4);
        m_pHintLabel = new QLabel(tr("点击跳转"));
        m_pHintLabel->setObjectName("socialCellHint");
        m_pHintLabel->setFont(m_font);
        m_pHintLabel->setStyleSheet(QStringLiteral("QLabel{color:rgb(41,43,47);}"));
        m_pHintLabel->setAlignment(Qt::AlignCenter);
        setHintPadding();
        auto* hintRow = new QHBoxLayout();
        hintRow->setContentsMargins(0, 0, 0, 0);
        hintRow->addWidget(m_pHintLabel, 0, Qt::AlignCenter);
        m_pLayout->addLayout(hintRow);
    } else {
        // A text without an address gives no link, although the entry still counts as QR mode;
        // jumpLabel() is then null and the owner keeps the plain width.
        if (!m_entry.jumpText.isEmpty() && !m_entry.jumpUrl.isEmpty()) {
            // Created without a parent: adding it to the installed layout makes this panel its
            // parent and owner.
            m_pJumpLabel =
                new LdSocialLabel(m_entry.jumpText, m_entry.jumpUrl, m_entry.name, nullptr, m_fScale);
            m_pJumpLabel->setCursor(Qt::PointingHandCursor);
            m_pLayout->addWidget(m_pJumpLabel, 0, Qt::AlignHCenter);
        }
        // The mode depends on qrCodeSrc, but this label on the cached path, so a QR mode entry can
        // show just its link or caption.
        if (!m_entry.qrCodeFilePath.isEmpty()) {
            auto* qr = new QLabel();
            qr->setObjectName("socialCellQr");
            qr->setFixedSize(m_qrSize);
            // setDPIScale() resizes this label without loading the picture again, so the pixmap
            // has to stretch with it.
            qr->setScaledContents(true);
            m_pQrLabel = qr;
            m_pLayout->addWidget(qr, 0, Qt::AlignCenter);
            m_pLayout->addStretch();
            requestQrCode();
        }
        if (!m_entry.qrCodeText.isEmpty()) {
            m_pCaptionLabel = new QLabel();
            m_pCaptionLabel->setObjectName("socialCellCaption");
            // Server text: never read as rich text.
            m_pCaptionLabel->setTextFormat(Qt::PlainText);
            m_pCaptionLabel->setWordWrap(true);
            m_pCaptionLabel->setAlignment(Qt::AlignCenter);
            m_pCaptionLabel->setFont(m_font);
            m_pCaptionLabel->setStyleSheet(QStringLiteral("QLabel{color:rgb(41,43,47)}"));
            m_pCaptionLabel->setText(m_entry.qrCodeText);
            m_pLayout->addWidget(m_pCaptionLabel, 0, Qt::AlignCenter);
        }
    }
    m_pLayout->addSpacing(10);
}

void LdSocialCellWidget::requestQrCode()
{
    // A server picture: decoded on the loader's worker at the size shown, never here.
    const QString path = m_entry.qrCodeFilePath;
    // The path is captured by value, as the local is gone when the callback runs.
    LdPictureLoader::instance()->load(path, m_qrSize, this, [this, path](const QImage& picture) {
        if (!m_pQrLabel)
            return;
        if (!picture.isNull()) {
            m_pQrLabel->setPixmap(QPixmap::fromImage(picture));
            return;
        }
        LD_LOGI("qrImg LoadFailed:%s", logText(path).constData());
        // Deleted at once, not later, so that fitSize() measures the panel without it. The pointer
        // is cleared because setDPIScale() and this callback test it.
        m_pLayout->removeWidget(m_pQrLabel);
        delete m_pQrLabel;
        m_pQrLabel = nullptr;
        fitSize();
    });
}

void LdSocialCellWidget::setDPIScale(float scale)
{
    // Refreshes m_arrowSize, m_qrSize and m_font, which the lines below hand to the existing
    // widgets.
    applyScale(scale);
    if (QWidget* arrow = arrowWidget())
        arrow->setFixedSize(m_arrowSize);
    if (m_pQrLabel)
        m_pQrLabel->setFixedSize(m_qrSize);
    for (QLabel* label : {m_pCaptionLabel, m_pHintLabel}) {
        if (label)
            label->setFont(m_font);
    }
    if (m_pJumpLabel)
        m_pJumpLabel->setDPIScale(m_fScale);
    setHintPadding();
    fitSize();
}

void LdSocialCellWidget::setHintPadding()
{
    // The hint sizes the pop-up in link mode: room on its sides, so the text does not touch the edges.
    if (!m_pHintLabel)
        return;
    // Rounded to the nearest pixel: at scale 1.25, 12.5 becomes 13.
    const int pad = qRound(kHintPadding * m_fScale);
    m_pHintLabel->setContentsMargins(pad, 0, pad, 0);
}

void LdSocialCellWidget::fitSize()
{
    // adjustSize() starts from the preferred width, which the owner's fixed or minimum width may
    // overrule. The height of wrapped text is therefore measured again at the width the panel
    // really got, and never set below the minimum hint.
    adjustSize();
    if (hasHeightForWidth())
        resize(width(), qMax(heightForWidth(width()), minimumSizeHint().height()));
}
