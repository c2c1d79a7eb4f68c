#pragma once

#include <QString>
#include <QStringList>

// The two pre-download folders of an install folder: the staged files ("launcherPreDownload") and
// the chunk work folder beside it ("launcherPreDownloadChunk"); which versions they say they hold,
// whether they are still worth keeping, and their removal. Static functions that keep nothing;
// called by the game file store on whichever thread asks it (the main and move threads).
class LdPreDownloadFolders
{
public:
    static QString stagingOf(const QString& installDir);
    static QString chunkOf(const QString& installDir);
    // The versions the staging folder says it holds: the whole-file stamp and the chunk engine's
    // state file, each when readable. Empty when it says nothing.
    static QStringList versionsIn(const QString& installDir);
    // Whether folders that hold folderVersions are still worth keeping: they hold the pre-download
    // the index offers, or the version an update is about to take from them. Nothing is kept for
    // the version being committed (committingVersion, empty when none), nor without a known version.
    static bool worthKeeping(const QStringList& folderVersions, const QString& offeredVersion,
                             const QString& remoteVersion, const QString& installedVersion,
                             const QString& committingVersion);
    // Removes both folders (a link is removed, never followed); a failure is logged and reported.
    // True when something was removed.
    static bool remove(const QString& installDir);
};
