#include "Widget/SocialMedia/LdSocialCellWidget.h"

#include "Common/LdLog.h"
#include "System/LdFontManager.h"
#include "Utils/LdInputValidator.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Base/LdDpiMetrics.h"
#include "Widget/Home/LdUIManager.h"
#include "Widget/SocialMedia/LdCircleImage.h"
#include "Widget/SocialMedia/LdSocialLabel.h"

#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygon>
#include <QRegion>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {
constexpr auto kTruncate = LdDpiMetrics::SizeRounding::Truncate;
constexpr auto kNearest = LdDpiMetrics::SizeRounding::Round;

QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}

// One of the two equal spacers around the arrow. They share whatever width the cell has, so the
// arrow stays in the middle, over the button, however narrow the cell is.
QWidget* arrowSpacer(int height)
{
    auto* spacer = new QWidget();
    spacer->setStyleSheet(QStringLiteral("QWidget{background:rgba(0,0,0,2)}"));
    // Ignored rather than expanding (or stretched): an expanding row makes a pop-up window at least
    // 200 wide.
    spacer->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    spacer->setMinimumWidth(0);
    spacer->setFixedHeight(height);
    return spacer;
}
} // namespace

LdSocialCellWidget::LdSocialCellWidget(const LdSocialEntry* entry, bool linkMode, LdCircleImage* owner,
                                       float scale)
    : QWidget(owner), m_bLinkMode(linkMode), m_pOwner(owner)
{
    if (entry) {
        m_bHasEntry = true;
        m_entry = *entry;
    }
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    applyScale(scale < 0.0f ? LdUIManager::getInstance()->getDPIScale() : scale);
    setUpUI();
}

void LdSocialCellWidget::applyScale(float scale)
{
    m_fScale = LdDpi::clampScale(scale);
    m_arrowSize = LdDpiMetrics::scaleSize(kBaseArrowSize, kBaseArrowSize, m_fScale, kTruncate);
    m_qrSize = LdDpiMetrics::scaleSize(kBaseQrSize, kBaseQrSize, m_fScale, kNearest);
    LdFontManager::instance()->fontFamily(
        m_font, LdFontManager::defaultFontFamily(),
        LdDpiMetrics::scaleLength(kBaseFontPixelSize, kBaseFontPixelSize, m_fScale));
}

void LdSocialCellWidget::setUpUI()
{
    if (!m_bHasEntry)
        return;
    m_pLayout = new QVBoxLayout(this);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    m_pLayout->setSpacing(0);

    m_pArrowRow = new QWidget();
    m_pArrowRow->setObjectName("socialCellArrowRow");
    auto* arrowRow = new QHBoxLayout(m_pArrowRow);
    arrowRow->setContentsMargins(0, 0, 0, 0);
    arrowRow->setSpacing(0);
    m_pArrow = new QWidget();
    m_pArrow->setObjectName("socialCellArrow");
    m_pArrow->setStyleSheet(QStringLiteral("QWidget{border-image:url(:/ld/social/top_arrow.png)}"));
    m_pArrow->setFixedSize(m_arrowSize);
    arrowRow->addWidget(arrowSpacer(m_arrowSize.height()));
    arrowRow->addWidget(m_pArrow, 0, Qt::AlignHCenter | Qt::AlignTop);
    arrowRow->addWidget(arrowSpacer(m_arrowSize.height()));
    m_pLayout->addWidget(m_pArrowRow);
    m_pArrowRow->installEventFilter(this);
    m_pArrow->installEventFilter(this);

    if (m_bLinkMode) {
        m_pLayout->addSpacing(4);
        m_pHintLabel = new QLabel(tr("点击跳转"));
        m_pHintLabel->setObjectName("socialCellHint");
        m_pHintLabel->setFont(m_font);
        m_pHintLabel->setStyleSheet(QStringLiteral("QLabel{color:rgb(41,43,47);}"));
        m_pHintLabel->setAlignment(Qt::AlignCenter);
        auto* hintRow = new QHBoxLayout();
        hintRow->setContentsMargins(0, 0, 0, 0);
        hintRow->addWidget(m_pHintLabel, 0, Qt::AlignCenter);
        m_pLayout->addLayout(hintRow);
    } else {
        if (!m_entry.jumpText.isEmpty() && !m_entry.jumpUrl.isEmpty()) {
            m_pJumpLabel =
                new LdSocialLabel(m_entry.jumpText, m_entry.jumpUrl, m_entry.name, nullptr, m_fScale);
            m_pJumpLabel->setCursor(Qt::PointingHandCursor);
            m_pLayout->addWidget(m_pJumpLabel, 0, Qt::AlignHCenter);
        }
        if (!m_entry.qrCodeFilePath.isEmpty()) {
            auto* qr = new QLabel();
            qr->setObjectName("socialCellQr");
            qr->setFixedSize(m_qrSize);
            qr->setScaledContents(true);
            const QPixmap image(m_entry.qrCodeFilePath);
            if (!image.isNull()) {
                qr->setPixmap(image);
                m_pQrLabel = qr;
                m_pLayout->addWidget(qr, 0, Qt::AlignCenter);
            } else {
                LD_LOGI("qrImg LoadFailed:%s", logText(m_entry.qrCodeFilePath).constData());
                delete qr;
            }
            m_pLayout->addStretch();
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

void LdSocialCellWidget::setDPIScale(float scale)
{
    applyScale(scale);
    if (m_pArrow)
        m_pArrow->setFixedSize(m_arrowSize);
    if (m_pQrLabel)
        m_pQrLabel->setFixedSize(m_qrSize);
    for (QLabel* label : {m_pCaptionLabel, m_pHintLabel}) {
        if (label)
            label->setFont(m_font);
    }
    if (m_pJumpLabel)
        m_pJumpLabel->setDPIScale(m_fScale);
    fitSize();
}

void LdSocialCellWidget::fitSize()
{
    adjustSize();
    if (hasHeightForWidth())
        resize(width(), qMax(heightForWidth(width()), minimumSizeHint().height()));
}

void LdSocialCellWidget::leaveEvent(QEvent* event)
{
    if (m_pOwner) {
        const QRect ownerArea(m_pOwner->mapToGlobal(QPoint(0, 0)), m_pOwner->size());
        if (!ownerArea.contains(QCursor::pos()))
            m_pOwner->setHover(false);
    }
    QWidget::leaveEvent(event);
}

void LdSocialCellWidget::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(0, m_arrowSize.height(), width(), height() - m_arrowSize.height()),
                         kCornerRadius, kCornerRadius, Qt::AbsoluteSize);
    painter.setClipPath(panel);
    painter.fillPath(panel, Qt::white);
}

void LdSocialCellWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateShape();
}

bool LdSocialCellWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The layout places the arrow after the last resize (at the first show): the shape follows.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        (watched == m_pArrow || watched == m_pArrowRow))
        updateShape();
    return QWidget::eventFilter(watched, event);
}

void LdSocialCellWidget::updateShape()
{
    // Without a compositor a translucent window shows black where it is see-through: the shape
    // keeps the panel and the arrow only.
    QPainterPath panel;
    panel.addRoundedRect(QRectF(0, m_arrowSize.height(), width(), height() - m_arrowSize.height()),
                         kCornerRadius, kCornerRadius, Qt::AbsoluteSize);
    QRegion shape(panel.toFillPolygon().toPolygon());
    if (m_pArrow) {
        const QRect arrow(m_pArrow->mapTo(this, QPoint(0, 0)), m_pArrow->size());
        shape += QRegion(
            QPolygon({QPoint(arrow.left(), arrow.bottom() + 1), QPoint(arrow.center().x() + 1, arrow.top()),
                      QPoint(arrow.right() + 1, arrow.bottom() + 1)}));
    }
    setMask(shape);
}
