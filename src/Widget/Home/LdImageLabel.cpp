/*
 * A press of any mouse button is accepted and emits click().
 */
#include "Widget/Home/LdImageLabel.h"

#include <QMouseEvent>

LdImageLabel::LdImageLabel(QWidget* parent) : QLabel(parent) {}

void LdImageLabel::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    emit click();
}
