/*
 * Forwards a plain widget's mouse, paint and resize events to m_core, so a subclass overriding a
 * handler must call the base to keep that behaviour.
 */
#include "Widget/Base/LdBaseWidget.h"

LdBaseWidget::LdBaseWidget(const QString& bgPath, QWidget* parent)
    : QWidget(parent), m_core(this, bgPath, QString())
{
}

LdBaseWidget::~LdBaseWidget() = default;

// Does nothing, so windows of fixed scale need no override.
void LdBaseWidget::setDPIScale(float) {}

void LdBaseWidget::mousePressEvent(QMouseEvent* event)
{
    m_core.mousePress(event);
}

void LdBaseWidget::mouseReleaseEvent(QMouseEvent* event)
{
    m_core.mouseRelease(event);
}

void LdBaseWidget::mouseMoveEvent(QMouseEvent* event)
{
    m_core.mouseMove(event);
}

void LdBaseWidget::paintEvent(QPaintEvent* event)
{
    m_core.fitBackground();
    QWidget::paintEvent(event);
}

void LdBaseWidget::resizeEvent(QResizeEvent* event)
{
    m_core.fitBackground();
    QWidget::resizeEvent(event);
}
