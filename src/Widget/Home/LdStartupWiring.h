#pragma once

#include <QMetaObject>
#include <QSize>

class LdChunkDownloadManager;
class LdFilePreference;
class LdUIManager;
class QScreen;
class QWidget;

// The start-up steps that hand the stored choices to the chunk engine and place the main window,
// kept apart from main so that tests run them on objects of their own.
class LdStartupWiring
{
public:
    // A readable "currentVersion" becomes the engine's local version; a readable "speedLimit" that
    // is a non-zero number of KB/s becomes its limit in bytes per second. Anything else changes
    // nothing.
    static void applyStoredPreferences(LdFilePreference* preferences, LdChunkDownloadManager* engine);

    // Later limits from the settings (KB/s, 0 lifts the limit) reach the engine in bytes per second.
    static QMetaObject::Connection connectSpeedLimitUpdates(LdUIManager* ui, LdChunkDownloadManager* engine);

    // Moves the window so that a render area of renderSize lies in the middle of the screen's
    // available area. Nothing happens without a screen.
    static void centreWindow(QWidget* window, const QSize& renderSize, const QScreen* screen);
};
