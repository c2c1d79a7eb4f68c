#pragma once

#include <QByteArray>
#include <QString>

// Reads zip archives from servers with libarchive, entry by entry in fixed blocks and within
// bounds: an entry is read up to the smaller of its declared size and the caller's limit, and one
// byte more refuses it, so a forged size can never make it inflate without end. Only stored and
// deflated entries are read: an archive naming any other method is refused before a decoder
// starts. Never follows or creates symbolic links and never writes outside the target folder.
class LdZipArchive
{
public:
    // Room the reader gets per allowed entry in the archive's directory, which it keeps in memory
    // whole before the first entry is read.
    static constexpr qint64 kDirectoryBytesPerEntry = 256;
    // Entries readEntry looks through when the caller names no bound.
    static constexpr int kDefaultReadEntries = 4096;

    struct Limits
    {
        int maxEntries = 0;
        qint64 maxEntryBytes = 0;
        qint64 maxTotalBytes = 0;
    };

    enum class ReadResult
    {
        Ok,
        CannotOpen, // no such archive, the reader cannot read it, or it holds too many entries
        NoEntry,    // no file entry of that name, or no data in it
        TooLarge    // the entry is larger than the caller allows
    };

    // What an unpack saw, for the log.
    struct UnpackReport
    {
        int status = -1; // the reader's last result (0: fine); -1 when it was never opened
        bool readable = false;
        int fileCount = 0; // entries in the archive, counted up to one more than the limit
        QString reason;    // why the unpack failed; empty on success
    };

    // The data of the file entry name, at most maxBytes, looking through at most maxEntries entries.
    static ReadResult readEntry(const QString& archive, const QString& name, qint64 maxBytes,
                                QByteArray& data, int maxEntries = kDefaultReadEntries);

    // Writes every entry of archive below folder, which must exist and be a real folder. Every
    // entry's name, type and declared size is checked before the first is written: a name that is
    // not a plain relative path inside folder, a link, a duplicate, or counts and sizes over limits
    // fail the whole unpack and nothing is written. Data that turns out larger than declared or
    // than the limits, or damaged, stops the unpack at that entry, which is not written. Files get
    // the permissions of files we create, never the archive's. True only when every entry was
    // written.
    static bool unpackEntries(const QString& archive, const QString& folder, const Limits& limits,
                              UnpackReport* report = nullptr);
};
