#pragma once

#include <QColor>
#include <QRect>
#include <QString>

class QWidget;

// Window utilities shared by the panels, dialogs and the main window. They hold no state.

// Runs a modal folder picker without parent; startDir is used only when it exists. Returns 0 and
// sets chosen to the picked folder when the user accepted a folder that still exists, else -1
// with chosen untouched.
int selectFolderDialog(QString& chosen, const QString& startDir);

// Centres widget over parent (integer halves). A parent that counts as off-screen (x below 1 with
// x + widget width reaching the desktop width, or the same for y and heights) centres it on the
// desktop instead; without parent the widget goes to the desktop's top-left corner. Nothing
// happens without widget or desktop.
void moveToParentCenter(QWidget* parent, QWidget* widget);

// Sets the WindowText colour of every colour group of widget's palette.
void setWidgetTextColor(QWidget* widget, const QColor& color);

// A rectangle of widget (local coordinates) where the screen shows it. Both corners are mapped, so a
// widget inside a shrunk view (the main window on a small screen) gets its shrunk size, not only
// its shrunk position.
QRect globalRect(const QWidget* widget, const QRect& local);
// The whole widget on the screen; empty without widget.
QRect globalRect(const QWidget* widget);

// Moves rect the least it takes to lie inside bounds (its top-left corner wins when it is larger).
QRect keepInside(const QRect& rect, const QRect& bounds);
