#pragma once

#include "File/LdFileIdentity.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

class LdChunkDownModel;

// What the check, download and merge processes share before a model's text becomes a path or a
// read size.
class LdChunkProcessUtil
{
public:
    // The file of a chunk: chunkDir + "/" + the MD5 in lower case, so that chunks whose MD5s differ
    // only in case share one file. Empty when the MD5 is not 32 hex digits or chunkDir is empty.
    static QString chunkFilePath(const QString& chunkDir, const QString& md5);

    // A model fit to be worked on: valid, a safe relative destination path, a 32-hex file MD5, and
    // chunks of 1 to LdInputValidator::kMaxChunkSize bytes with 32-hex MD5s.
    static bool checkModel(const LdChunkDownModel& model, QString* reason = nullptr);

    enum ChunkWrite
    {
        ChunkWritten,
        ChunkOpenFailed,
        ChunkWriteFailed,
        ChunkRenameFailed,
    };
    // Writes a chunk file under a temporary name beside path and renames it over path, so that a
    // reader never sees a partly written chunk under its MD5 name. Not synced to disk: a chunk file
    // is always verified against its MD5 before it is trusted, and a sync per chunk costs more than
    // the write itself when chunks are small. On failure the temporary file, if one was made, is
    // removed and errorString says why; written gets the bytes the write took (-1 before any
    // write). ChunkOpenFailed: nothing was made (a missing folder, or a folder of path's name).
    static ChunkWrite writeChunkFile(const QString& path, const QByteArray& data, QString* errorString,
                                     qint64* written = nullptr);

    enum WholeFileWrite
    {
        WholeFileWritten,
        WholeFileUnsupported, // the volume has no unnamed files; nothing was changed
        WholeFileFailed,
    };
    // Writes data as the file at path in one step: an unnamed file in path's folder (which must
    // exist) takes path's name only once every byte is written, replacing what was there. Neither
    // the data nor the name is synced: syncFiles puts them on disk before the file is recorded.
    // identity gets the file's identity once named.
    static WholeFileWrite writeWholeFile(const QString& path, const QByteArray& data,
                                         LdFileIdentity* identity, QString* errorString);

    // Writes the named files' data (except for those in dataOnDisk, written by their writer already)
    // and their folders' entries to disk, and returns the files that are on disk under their names;
    // failed holds "<path>: <why>" for the others. Only these files and folders are synced, each
    // on its own, several side by side (the disk takes their flushes together): the rest of the
    // volume, such as chunk files about to be deleted or other programs' data, is left alone.
    // From kVolumeSyncFiles files on, below kVolumeSyncAverageBytes each on average, each volume
    // that holds them is synced once instead (its other data goes along): a flush per file would
    // cost many small files more than their writes.
    static QStringList syncFiles(const QStringList& files, QStringList* failed = nullptr,
                                 const QSet<QString>& dataOnDisk = QSet<QString>());
    // Files synced side by side.
    static constexpr int kSyncThreads = 8;
    static constexpr int kVolumeSyncFiles = 64;
    static constexpr qint64 kVolumeSyncAverageBytes = 1024 * 1024;
    // Starts writing the file's data to disk without waiting for it, so that a later syncFiles has
    // little left to wait for.
    static void startWriteback(int fd);
};
