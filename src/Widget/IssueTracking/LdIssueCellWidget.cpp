#include "Widget/IssueTracking/LdIssueCellWidget.h"

#include "System/LdFontManager.h"
#include "Widget/Base/LdDpiMetrics.h"
#include "Widget/Home/LdUIManager.h"
#include "Widget/IssueTracking/LdIssueImage.h"

#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QRegion>
#include <QVBoxLayout>

namespace {
constexpr int kArrowSpacerWidth = 10;
constexpr auto kTruncate = LdDpiMetrics::SizeRounding::Truncate;

QWidget* arrowSpacer(int height)
{
    auto* spacer = new QWidget();
    spacer->setFixedSize(kArrowSpacerWidth, height);
    spacer->setStyleSheet(QStringLiteral("QWidget{background:rgba(0,0,0,2)}"));
    return spacer;
}
} // namespace

LdIssueCellWidget::LdIssueCellWidget(const QString& text, LdIssueImage* owner, float scale)
    : QWidget(owner), m_strText(text), m_pOwner(owner)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setUpUI(scale < 0.0f ? LdUIManager::getInstance()->getDPIScale() : scale);
}

void LdIssueCellWidget::setUpUI(float scale)
{
    m_size = LdDpiMetrics::scaleSize(kBaseSize, kBaseSize, scale, kTruncate);
    m_arrowSize = LdDpiMetrics::scaleSize(kBaseArrowSize, kBaseArrowSize, scale, kTruncate);
    m_nLabelHeight = LdDpiMetrics::scaleLength(kBaseLabelHeight, kBaseLabelHeight, scale);
    LdFontManager::instance()->fontFamily(
        m_font, LdFontManager::defaultFontFamily(),
        LdDpiMetrics::scaleLength(kBaseFontPixelSize, kBaseFontPixelSize, scale));
    setMaximumHeight(m_size.height());
    resize(m_size);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The arrow between its two spacers, centred over the panel.
    auto* arrowBox = new QWidget();
    arrowBox->setObjectName("issueCellArrowRow");
    auto* arrowRow = new QHBoxLayout(arrowBox);
    arrowRow->setContentsMargins(0, 0, 0, 0);
    arrowRow->setSpacing(0);
    m_pArrow = new QWidget();
    m_pArrow->setObjectName("issueCellArrow");
    m_pArrow->setStyleSheet(QStringLiteral("QWidget{border-image:url(:/ld/issuetracking/top_arrow.png)}"));
    m_pArrow->setFixedSize(m_arrowSize);
    arrowRow->addWidget(arrowSpacer(m_arrowSize.height()));
    arrowRow->addWidget(m_pArrow, 0, Qt::AlignHCenter | Qt::AlignTop);
    arrowRow->addWidget(arrowSpacer(m_arrowSize.height()));
    arrowBox->setFixedSize(2 * kArrowSpacerWidth + m_arrowSize.width(), m_arrowSize.height());
    column->addWidget(arrowBox, 0, Qt::AlignHCenter | Qt::AlignTop);
    arrowBox->installEventFilter(this);
    m_pArrow->installEventFilter(this);

    m_pLabel = new QLabel();
    m_pLabel->setObjectName("issueCellLabel");
    // Server text: never read as rich text.
    m_pLabel->setTextFormat(Qt::PlainText);
    m_pLabel->setFont(m_font);
    m_pLabel->setStyleSheet(QStringLiteral("QLabel{color:rgb(41,43,47);font-weight:bold;}"));
    m_pLabel->setFixedHeight(m_nLabelHeight);
    m_pLabel->setContentsMargins(16, 6, 16, 6);
    m_pLabel->setAlignment(Qt::AlignCenter);
    if (!m_strText.isEmpty())
        m_pLabel->setText(m_strText);
    m_pLabel->adjustSize();
    column->addWidget(m_pLabel, 1);
    adjustSize();
}

void LdIssueCellWidget::setText(const QString& text)
{
    m_strText = text;
    m_pLabel->setText(text);
    m_pLabel->adjustSize();
    adjustSize();
}

void LdIssueCellWidget::leaveEvent(QEvent* event)
{
    if (m_pOwner) {
        const QRect ownerArea(m_pOwner->mapToGlobal(QPoint(0, 0)), m_pOwner->size());
        if (!ownerArea.contains(QCursor::pos()))
            m_pOwner->setHover(false);
    }
    QWidget::leaveEvent(event);
}

void LdIssueCellWidget::paintEvent(QPaintEvent* event)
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

void LdIssueCellWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateShape();
}

bool LdIssueCellWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The layout places the arrow after the last resize (at the first show): the shape follows.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        (watched == m_pArrow || (m_pArrow && watched == m_pArrow->parentWidget())))
        updateShape();
    return QWidget::eventFilter(watched, event);
}

void LdIssueCellWidget::updateShape()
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
