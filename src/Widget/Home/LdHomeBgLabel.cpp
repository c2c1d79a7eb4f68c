#include "Widget/Home/LdHomeBgLabel.h"

#include <QPaintEvent>
#include <QPainter>

LdHomeBgLabel::LdHomeBgLabel(QWidget* parent) : QLabel(parent) {}

QSize LdHomeBgLabel::deviceSize() const
{
    return contentsRect().size() * devicePixelRatioF();
}

bool LdHomeBgLabel::fitsFrame(const QPixmap& frame) const
{
    return !frame.isNull() && !frame.hasAlphaChannel() && frame.size() == deviceSize() &&
           qFuzzyCompare(frame.devicePixelRatio(), devicePixelRatioF());
}

bool LdHomeBgLabel::take(const QPixmap& frame)
{
    if (!fitsFrame(frame))
        return false;
    m_frame = frame;
    // Covered whole by an opaque picture: nothing beneath the label needs painting.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    // Not shown again while frames come (a frame that no longer fits replaces it): its memory goes.
    if (!pixmap(Qt::ReturnByValue).isNull())
        QLabel::clear();
    return true;
}

bool LdHomeBgLabel::showFrame(const QPixmap& frame)
{
    if (!take(frame))
        return false;
    update();
    return true;
}

bool LdHomeBgLabel::showFrame(const QPixmap& frame, const QRegion& changed)
{
    const bool had = !m_frame.isNull();
    if (!take(frame))
        return false;
    if (!had)
        update();
    else if (!changed.isEmpty())
        update(changed.translated(contentsRect().topLeft()) & contentsRect());
    return true;
}

void LdHomeBgLabel::clearFrame()
{
    if (m_frame.isNull())
        return;
    m_frame = QPixmap();
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    update();
}

QPixmap LdHomeBgLabel::shownPixmap() const
{
    return m_frame.isNull() ? pixmap(Qt::ReturnByValue) : m_frame;
}

void LdHomeBgLabel::paintEvent(QPaintEvent* event)
{
    if (m_frame.isNull()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect contents = contentsRect();
    if (painter.deviceTransform().type() > QTransform::TxTranslate ||
        !qFuzzyCompare(m_frame.devicePixelRatio(), 1.0)) {
        // Scaled (a shrunk window, a ratio above 1): drawn whole, as QLabel draws its pixmap, so a
        // part repainted samples the frame exactly as the whole did; the clip keeps it to the part.
        painter.drawPixmap(contents.topLeft(), m_frame);
        return;
    }
    // Pixel for pixel: rectangle by rectangle, each a plain copy, where a clip of many rectangles
    // would blend span by span.
    for (const QRect& rect : event->region()) {
        const QRect target = rect & contents;
        if (!target.isEmpty())
            painter.drawPixmap(target.topLeft(), m_frame,
                               QRect(target.topLeft() - contents.topLeft(), target.size()));
    }
}

void LdHomeBgLabel::resizeEvent(QResizeEvent* event)
{
    if (!m_frame.isNull() && !fitsFrame(m_frame)) {
        const QPixmap frame = m_frame;
        clearFrame();
        setScaledContents(true);
        setPixmap(frame);
    }
    QLabel::resizeEvent(event);
}
