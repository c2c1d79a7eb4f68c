/*
 * Embeds a widget in a graphics scene through a proxy and draws the scene through one scaling
 * transform. Mouse events go to the scene first and are then marked ignored when no item holds the
 * mouse. The content must be released before the view is destroyed if it is to outlive it.
 */
#include "Widget/Home/LdHomeScaledView.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QMouseEvent>

LdHomeScaledView::LdHomeScaledView(QWidget* content, QWidget* parent)
    : QGraphicsView(parent), m_pContent(content)
{
    setObjectName("LdHomeScaledView");
    m_pScene = new QGraphicsScene(this);
    setScene(m_pScene);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    setStyleSheet(QStringLiteral("QGraphicsView{background:transparent;border:none;}"));
    viewport()->setAutoFillBackground(false);
    m_pProxy = m_pScene->addWidget(content);
    // Taken out of a shown window it is hidden, and the proxy with it. Embedded, it shows only here.
    content->show();
    m_pScene->setSceneRect(QRectF(QPointF(0, 0), QSizeF(content->size())));
    // The content's own size changes (a new scale) keep the scene in step.
    connect(m_pProxy, &QGraphicsWidget::geometryChanged, this,
            [this] { m_pScene->setSceneRect(QRectF(QPointF(0, 0), m_pProxy->size())); });
}

LdHomeScaledView::~LdHomeScaledView() = default;

QWidget* LdHomeScaledView::releaseContent()
{
    QWidget* content = m_pContent;
    if (m_pProxy && content) {
        // Hands the widget back undeleted; a proxy destroyed while it still holds the widget
        // deletes it too.
        m_pProxy->setWidget(nullptr);
        content->hide();
    }
    m_pContent = nullptr;
    return content;
}

void LdHomeScaledView::setFactor(qreal factor)
{
    m_fFactor = factor;
    setTransform(QTransform::fromScale(factor, factor));
}

QRect LdHomeScaledView::mapFromContent(const QRect& rect) const
{
    // The content sits at the scene's origin; the viewport fills the frameless view.
    const QRectF mapped = viewportTransform().mapRect(QRectF(rect));
    // Both corners are rounded and the size is their difference, so rectangles that touch in the
    // content still touch here. At factor 0.5, x 3 with width 5 maps to 1.5 and 4.0, giving left 2
    // and width 2.
    const QPoint topLeft(qRound(mapped.left()), qRound(mapped.top()));
    const QPoint end(qRound(mapped.right()), qRound(mapped.bottom()));
    return QRect(topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y())).translated(viewport()->pos());
}

void LdHomeScaledView::passOnWhenUntaken(QMouseEvent* event) const
{
    // An item that accepts a press becomes the scene's mouse grabber. Without one the event is
    // ignored and Qt offers it to the parent, which is how a drag begun on an empty spot reaches
    // the window.
    if (!m_pScene->mouseGrabberItem())
        event->ignore();
}

void LdHomeScaledView::mousePressEvent(QMouseEvent* event)
{
    QGraphicsView::mousePressEvent(event);
    passOnWhenUntaken(event);
}

void LdHomeScaledView::mouseMoveEvent(QMouseEvent* event)
{
    QGraphicsView::mouseMoveEvent(event);
    passOnWhenUntaken(event);
}

void LdHomeScaledView::mouseReleaseEvent(QMouseEvent* event)
{
    QGraphicsView::mouseReleaseEvent(event);
    passOnWhenUntaken(event);
}

void LdHomeScaledView::mouseDoubleClickEvent(QMouseEvent* event)
{
    QGraphicsView::mouseDoubleClickEvent(event);
    passOnWhenUntaken(event);
}
