#pragma once

#include <QString>

// Start with the desktop session: an XDG autostart entry "<folder>/<name>.desktop" whose Exec line
// runs the program.
namespace LdPlatform {
// The user's autostart folder ($XDG_CONFIG_HOME/autostart).
QString autostartFolder();

// The Exec value of the entry, unescaped as a desktop file string; empty when there is no entry,
// it cannot be read, or the desktop has it switched off (Hidden, or disabled by the session).
QString readAutostartCommand(const QString& folder, const QString& name);

// Writes the entry atomically, running program with no arguments; iconName and windowClass (the
// main window's WM_CLASS, which ties the running window to the entry) go in when not empty. False
// when it cannot be written.
bool writeAutostartEntry(const QString& folder, const QString& name, const QString& program,
                         const QString& displayName, const QString& iconName = QString(),
                         const QString& windowClass = QString());

// Puts the picture at resourcePath into the user's icon theme folder
// ($XDG_DATA_HOME/icons/hicolor/<size>/apps/<iconName>.png) unless the same picture is there. False
// when it cannot be read or written.
bool installDesktopIcon(const QString& iconName, const QString& resourcePath);

// True when no entry is left.
bool removeAutostartEntry(const QString& folder, const QString& name);

// program as one argument of an Exec line, quoted and escaped as desktop entries require.
QString autostartExecArgument(const QString& program);
} // namespace LdPlatform
