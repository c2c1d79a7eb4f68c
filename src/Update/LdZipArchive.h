#pragma once

#include <QByteArray>
#include <QString>

// Reads zip archives from servers with Qt's zip reader, one entry at a time and within bounds.
// Never follows or creates symbolic links and never writes outside the target folder.
class LdZipArchive
{
public:
    struct Limits
    {
        int maxEntries = 0;
        qint64 maxEntryBytes = 0;
        qint64 maxTotalBytes = 0;
    };

    enum class ReadResult
    {
        Ok,
        CannotOpen, // no such archive, or the reader cannot read it
        NoEntry,    // no file entry of that name, or no data in it
        TooLarge    // the entry is larger than the caller allows
    };

    // What an unpack saw, for the log.
    struct UnpackReport
    {
        int status = -1; // the reader's status; -1 when it was never opened
        bool readable = false;
        int fileCount = 0; // entries in the archive
        QString reason;    // why the unpack failed; empty on success
    };

    // The data of the file entry name, at most maxBytes.
    static ReadResult readEntry(const QString& archive, const QString& name, qint64 maxBytes,
                                QByteArray& data);

    // Writes every entry of archive below folder, which must exist and be a real folder. Every
    // entry is checked before the first is written: a name that is not a plain relative path
    // inside folder, a symbolic link, a duplicate, or counts and sizes over limits fail the whole
    // unpack and nothing is written. Files get the permissions of files we create, never the
    // archive's. True only when every entry was written.
    static bool unpackEntries(const QString& archive, const QString& folder, const Limits& limits,
                              UnpackReport* report = nullptr);
};
