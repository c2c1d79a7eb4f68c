#pragma once

#include <QIcon>
#include <QString>

class QWidget;

// How the launcher's windows meet the desktop: the program's name, window class and icon, and the
// secondary windows (dialogs, alerts, the toast) that belong to the main window instead of taking
// taskbar entries of their own.
namespace LdDesktopWindows {
// The name every window's class and untitled window's title carry ("Glimmer Reach").
QString applicationName();
// The launcher's icon in the sizes the picture set has.
QIcon applicationIcon();
// The pictures of that icon, small to large.
extern const char* const kIconPaths[2];
// Sets the application's name, display name and window icon; before the first window is made.
void applyApplicationIdentity();

// From now on, every time window is shown: it is transient for the main window (while that is on
// the screen) and asks to be left off the taskbar. For top-level windows other than the main one.
void makeSecondary(QWidget* window);
} // namespace LdDesktopWindows
