#include "Widget/Base/LdWindowUtil.h"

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
    if (!startDir.isEmpty() && QDir(startDir).exists())
        dialog.setDirectory(startDir);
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
    const QRect desktop = screen->virtualGeometry();
    if (!parent) {
        widget->move(desktop.topLeft());
        return;
    }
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
