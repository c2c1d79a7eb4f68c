#include "Widget/Home/Game/LdLineEdit.h"

#include <QMouseEvent>

LdLineEdit::LdLineEdit(QWidget* parent) : QLineEdit(parent) {}

LdLineEdit::~LdLineEdit() = default;

void LdLineEdit::mouseMoveEvent(QMouseEvent* event)
{
    setCursor(m_bClickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QLineEdit::mouseMoveEvent(event);
}

void LdLineEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_bClickable)
        emit lineEditClicked();
    QLineEdit::mousePressEvent(event);
}
