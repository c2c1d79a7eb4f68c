/*
 * Forwards the mouse, paint and resize events of a parentless dialog to m_core, which is built
 * around the dialog and its background path.
 */
#include "Widget/Base/LdBaseDialog.h"

LdBaseDialog::LdBaseDialog(const QString& bgPath)
    : QDialog(nullptr), m_core(this, bgPath, QStringLiteral("QLabel{background-color:rgba(0,0,0,2)}"))
{
}

LdBaseDialog::~LdBaseDialog() = default;

void LdBaseDialog::setDPIScale(float) {}

void LdBaseDialog::mousePressEvent(QMouseEvent* event)
{
    m_core.mousePress(event);
}

void LdBaseDialog::mouseReleaseEvent(QMouseEvent* event)
{
    m_core.mouseRelease(event);
}

void LdBaseDialog::mouseMoveEvent(QMouseEvent* event)
{
    m_core.mouseMove(event);
}

void LdBaseDialog::paintEvent(QPaintEvent* event)
{
    // Fitting here also covers subclasses whose resizeEvent() does not call the base.
    m_core.fitBackground();
    QWidget::paintEvent(event);
}

void LdBaseDialog::resizeEvent(QResizeEvent* event)
{
    m_core.fitBackground();
    QWidget::resizeEvent(event);
}
