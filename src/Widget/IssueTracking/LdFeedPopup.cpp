/*
 * Draws and shapes the window that hangs under a feed icon. A subclass calls scaleArrowAndFont
 * first and makeArrowRow after it, because the row is built from the arrow size that scaling
 * stored. Painting and the window mask take the panel outline from the same helper, so they agree
 * on the corners. The mask is rebuilt when the window is resized and when the arrow or its row
 * moves or changes size.
 */
#include "Widget/IssueTracking/LdFeedPopup.h"

#include "System/LdFontManager.h"
#include "Widget/Base/LdDpiMetrics.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/IssueTracking/LdFeedIcon.h"

#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>
#include <QRegion>

namespace {
constexpr int kNarrowSpacerWidth = 10;

QWidget* arrowSpacer(int height, bool narrow)
{
    auto* spacer = new QWidget();
    spacer->setStyleSheet(QStringLiteral("QWidget{background:rgba(0,0,0,2)}"));
    if (narrow) {
        spacer->setFixedSize(kNarrowSpacerWidth, height);
    } else {
        // Ignored rather than expanding (or stretched): an expanding row makes a pop-up window at
        // least 200 wide. Equal spacers keep the arrow in the middle, over the icon.
        spacer->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        spacer->setMinimumWidth(0);
        spacer->setFixedHeight(height);
    }
    return spacer;
}

// The panel starts below a strip left for the arrow: a widget of 100 by 50 with an arrow 6 high
// gives a rectangle from y = 6 that is 44 high.
QPainterPath panelPath(const QWidget* widget, int arrowHeight)
{
    QPainterPath panel;
    panel.addRoundedRect(QRectF(0, arrowHeight, widget->width(), widget->height() - arrowHeight),
                         LdFeedPopup::kCornerRadius, LdFeedPopup::kCornerRadius, Qt::AbsoluteSize);
    return panel;
}
} // namespace

LdFeedPopup::LdFeedPopup(LdFeedIcon* owner) : QWidget(owner), m_pOwner(owner)
{
    // Qt::Tool makes this a window of its own although it has a parent; the icon still owns it and
    // deletes it.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
}

void LdFeedPopup::scaleArrowAndFont(float scale)
{
    m_arrowSize =
        LdDpiMetrics::scaleSize(kBaseArrowSize, kBaseArrowSize, scale, LdDpiMetrics::SizeRounding::Truncate);
    LdFontManager::instance()->fontFamily(
        m_font, LdFontManager::defaultFontFamily(),
        LdDpiMetrics::scaleLength(kBaseFontPixelSize, kBaseFontPixelSize, scale));
}

// The row comes back without a parent. The caller has to put it in a layout of this pop-up, since
// updateShape maps the arrow's position through its parents up to this window.
QWidget* LdFeedPopup::makeArrowRow(ArrowRow kind, const QString& arrowPicture, const QString& namePrefix)
{
    const bool narrow = kind == ArrowRow::Narrow;
    m_pArrowRow = new QWidget();
    m_pArrowRow->setObjectName(namePrefix + QStringLiteral("ArrowRow"));
    auto* row = new QHBoxLayout(m_pArrowRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_pArrow = new QWidget();
    m_pArrow->setObjectName(namePrefix + QStringLiteral("Arrow"));
    m_pArrow->setStyleSheet(QStringLiteral("QWidget{border-image:url(%1)}").arg(arrowPicture));
    m_pArrow->setFixedSize(m_arrowSize);
    row->addWidget(arrowSpacer(m_arrowSize.height(), narrow));
    row->addWidget(m_pArrow, 0, Qt::AlignHCenter | Qt::AlignTop);
    row->addWidget(arrowSpacer(m_arrowSize.height(), narrow));
    // With the base arrow of 12 by 6 the row becomes 2 * 10 + 12 = 32 wide and 6 high.
    if (narrow)
        m_pArrowRow->setFixedSize(2 * kNarrowSpacerWidth + m_arrowSize.width(), m_arrowSize.height());
    m_pArrowRow->installEventFilter(this);
    m_pArrow->installEventFilter(this);
    return m_pArrowRow;
}

void LdFeedPopup::leaveEvent(QEvent* event)
{
    // The QPointer turns null when the icon is destroyed, so a late leave does not touch a dead
    // icon.
    if (m_pOwner) {
        if (!globalRect(m_pOwner).contains(QCursor::pos()))
            m_pOwner->setHover(false);
    }
    QWidget::leaveEvent(event);
}

void LdFeedPopup::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPainterPath panel = panelPath(this, m_arrowSize.height());
    painter.setClipPath(panel);
    painter.fillPath(panel, Qt::white);
}

void LdFeedPopup::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateShape();
}

bool LdFeedPopup::eventFilter(QObject* watched, QEvent* event)
{
    // The layout places the arrow after the last resize (at the first show): the shape follows.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        (watched == m_pArrow || watched == m_pArrowRow))
        updateShape();
    // Only watching: the base result lets the event go on to the arrow or the row.
    return QWidget::eventFilter(watched, event);
}

void LdFeedPopup::updateShape()
{
    // Without a compositor a translucent window shows black where it is see-through: the shape
    // keeps the panel and the arrow only.
    QRegion shape(panelPath(this, m_arrowSize.height()).toFillPolygon().toPolygon());
    // There is no arrow until makeArrowRow has run; the shape is then the panel alone.
    // QRect::right() and bottom() lie one pixel inside the true edge, hence the + 1. An arrow of
    // 12 by 6 at (10, 0) gives the triangle (10, 6), (16, 0), (22, 6).
    if (m_pArrow) {
        const QRect arrow(m_pArrow->mapTo(this, QPoint(0, 0)), m_pArrow->size());
        shape += QRegion(
            QPolygon({QPoint(arrow.left(), arrow.bottom() + 1), QPoint(arrow.center().x() + 1, arrow.top()),
                      QPoint(arrow.right() + 1, arrow.bottom() + 1)}));
    }
    setMask(shape);
}
