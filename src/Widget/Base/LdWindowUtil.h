#pragma once

#include <QColor>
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
