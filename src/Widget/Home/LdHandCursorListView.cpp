/*
 * Picks the cursor from indexAt on each mouse move it receives, before QListView handles the same
 * event.
 */
#include "Widget/Home/LdHandCursorListView.h"

#include <QMouseEvent>

LdHandCursorListView::LdHandCursorListView(QWidget* parent) : QListView(parent) {}

void LdHandCursorListView::mouseMoveEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    setCursor(index.isValid() && index.row() >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QListView::mouseMoveEvent(event);
}
