#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

// Small file helpers shared across the launcher.
class LdFileUtil
{
public:
    static QString concat(const QString& first, const QString& second);

    // "0KB" below one byte; then KB below 1024000 bytes, MB below 1048576000 bytes, else GB, always
    // with two decimals ("1.50KB"). Returns the text it stored in out.
    static QString formatSize(qint64 size, QString& out);

    // Makes the parent folder of base + "/" + relative. An empty base is refused: the result would
    // lie at the file-system root.
    static bool makePath(const QString& base, const QString& relative);

    // Removes the folder and everything in it. Symbolic links are removed, never followed.
    static void removeDirRecursively(const QString& path);

    // An image cache clean-up: removes every entry of folder whose name up to its first "." is not in
    // keep, folders with their contents, links as links. An empty keep removes the folder itself.
    // Nothing happens for an empty path or a folder that is not there. Logs each removal.
    static void removeStaleCacheEntries(const QString& folder, const QSet<QString>& keep);

    // Replaces the file with content through a temporary file in the same folder, so a crash or a
    // full disk leaves either the old or the new file. false with the reason in error on failure.
    static bool writeFileAtomically(const QString& path, const QByteArray& content, QString* error = nullptr);

    // The same for the launcher's state files, making the parent folder first; a failure is described
    // as "<what> failed, open failed, err: ..., to <path>" (or "write size wrong", "commit failed"), or
    // "create dir failed: <folder>".
    static bool writeStateFile(const QByteArray& bytes, const QString& path, const QString& what,
                               QString& error);

    // Reads a whole file of at most limit bytes. false when it cannot be opened or is larger.
    static bool readFileBounded(const QString& path, qint64 limit, QByteArray& content,
                                QString* error = nullptr);
};
