#pragma once

#include <QString>

#include <functional>

// The copy of a cached installer that the launcher starts. The installer's bytes are hashed as
// they are copied into a folder that only the launcher may write (0700, owned by us), and only a
// copy whose digest is right is handed on: what runs is exactly what was checked, whatever happens
// to the cache file meanwhile. Each copy gets a folder of its own, so that an installer started a
// moment ago still finds its file; copies older than an hour are removed.
class LdInstallerRunCopy
{
public:
    static constexpr char kRunFolderName[] = "ld_installer_run";
    static constexpr int kStaleCopyAgeSeconds = 3600;

    // Told the bytes done so far, now and then; false stops the work (a cancel).
    using Progress = std::function<bool(qint64 done)>;

    // The run folder beside the installers' folder that holds cachePath.
    static QString runFolderFor(const QString& cachePath);

    // Copies source below runFolder while hashing it; true with *copyPath (executable by its owner
    // only) when the copied bytes have the MD5 md5 (lower-case hex). Otherwise nothing is left
    // behind and *reason says why. A source of more than maxBytes (when not negative) is refused
    // at the byte past it. *wrongBytes (when given) tells a source that cannot be the installer
    // (read whole with another digest, or too long) from a cancel or a failure to read or write.
    static bool make(const QString& source, const QString& md5, const QString& runFolder, QString* copyPath,
                     QString* reason, qint64 maxBytes = -1, const Progress& progress = Progress(),
                     bool* wrongBytes = nullptr);

    // True when the file at path has the MD5 md5 (either case), read within maxBytes as make does;
    // *wrongBytes as for make.
    static bool checkMd5(const QString& path, const QString& md5, QString* reason, qint64 maxBytes = -1,
                         const Progress& progress = Progress(), bool* wrongBytes = nullptr);
};
