#pragma once

class QWindow;

// How the desktop treats a window beside the main one.
namespace LdPlatform {
// Asks the desktop to leave window out of its taskbar and pager. Call it just before the window is
// shown (a window the desktop withdrew has lost the request); on a shown window the request goes
// to the window manager instead. Nothing happens off X11.
void keepOffTaskbar(QWindow* window);
} // namespace LdPlatform
