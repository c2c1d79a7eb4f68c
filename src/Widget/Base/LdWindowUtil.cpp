/*
 * Free functions for picking a folder, placing a widget, colouring its text and working out screen
 * rectangles. globalRect gives a rectangle in screen coordinates, and keepInside can then shift
 * such a rectangle into bounds given in the same coordinates.
 */
#include "Widget/Base/LdWindowUtil.h"

#include "Widget/Base/LdDesktopWindows.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>

int selectFolderDialog(QString& chosen, const QString& startDir)
{
    QFileDialog dialog(nullptr, QString(), QString(), QString());
    dialog.setFileMode(QFileDialog::Directory);
    LdDesktopWindows::makeSecondary(&dialog);
    if (!startDir.isEmpty() && QDir(startDir).exists())
        dialog.setDirectory(startDir);
    // exec runs a nested event loop, so other events are handled before this call returns.
    if (dialog.exec() != QDialog::Accepted)
        return -1;
    const QStringList selected = dialog.selectedFiles();
    // The folder may have gone between the choice and now.
    if (selected.isEmpty() || !QFileInfo::exists(selected.first()))
        return -1;
    chosen = selected.first();
    return 0;
}

void moveToParentCenter(QWidget* parent, QWidget* widget)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!widget || !screen)
        return;
    // Spans all screens of the virtual desktop: two 1920-wide screens side by side give 3840, and
    // the centre then falls on their seam.
    const QRect desktop = screen->virtualGeometry();
    if (!parent) {
        widget->move(desktop.topLeft());
        return;
    }
    // x() and y() are screen positions only when parent is a top-level window.
    const bool offScreen = (parent->x() < 1 && parent->x() + widget->width() >= desktop.width()) ||
                           (parent->y() < 1 && parent->y() + widget->height() >= desktop.height());
    if (offScreen) {
        widget->move(desktop.x() + desktop.width() / 2 - widget->width() / 2,
                     desktop.y() + desktop.height() / 2 - widget->height() / 2);
        return;
    }
    widget->move(parent->x() + parent->width() / 2 - widget->width() / 2,
                 parent->y() + parent->height() / 2 - widget->height() / 2);
}

void setWidgetTextColor(QWidget* widget, const QColor& color)
{
    if (!widget)
        return;
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(color));
    widget->setPalette(palette);
}

QRect globalRect(const QWidget* widget, const QRect& local)
{
    if (!widget)
        return QRect();
    // The far corner is the edge just past the last pixel: mapped as an edge it scales exactly.
    const QPoint topLeft = widget->mapToGlobal(local.topLeft());
    // Local x 10 with width 200, in a view shrunk to one half, maps to edges 5 and 105, so the
    // width is 100.
    const QPoint end = widget->mapToGlobal(local.topLeft() + QPoint(local.width(), local.height()));
    return QRect(topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y()));
}

QRect globalRect(const QWidget* widget)
{
    return widget ? globalRect(widget, widget->rect()) : QRect();
}

QRect keepInside(const QRect& rect, const QRect& bounds)
{
    QRect moved = rect;
    // Right and bottom come first so that left and top have the last word: x 50 with width 120 in
    // bounds 0 to 99 moves to -20, then to 0, and sticks out on the right.
    if (moved.right() > bounds.right())
        moved.moveRight(bounds.right());
    if (moved.bottom() > bounds.bottom())
        moved.moveBottom(bounds.bottom());
    if (moved.left() < bounds.left())
        moved.moveLeft(bounds.left());
    if (moved.top() < bounds.top())
        moved.moveTop(bounds.top());
    return moved;
}
