#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaType>
#include <QString>
#include <QVector>

class QFileInfo;

// One chunk of a file: its place in the file and its MD5, which also names the chunk's file.
struct ChunkInfo
{
    quint64 offset = 0;
    quint64 size = 0;
    QString md5;
};

// One file of a chunked resource set: where it goes, its whole-file MD5 and size, and its chunks
// sorted by offset. Immutable after construction; copies share the chunk list.
class LdChunkDownModel
{
public:
    // Bytes of a volume that never count as free.
    static constexpr qint64 kReservedBytes = 104857600;
    // State files larger than this are not read into memory.
    static constexpr qint64 kMaxJsonFileBytes = qint64(128) * 1024 * 1024;

    LdChunkDownModel() = default;
    // Never fails: the outcome is in valid and errorText.
    LdChunkDownModel(const QString& destPath, const QString& md5, quint64 size, const QJsonArray& chunks);
    virtual ~LdChunkDownModel() = default;
    LdChunkDownModel(const LdChunkDownModel&) = default;
    LdChunkDownModel& operator=(const LdChunkDownModel&) = default;
    LdChunkDownModel(LdChunkDownModel&&) = default;
    LdChunkDownModel& operator=(LdChunkDownModel&&) = default;

    // destPath without its leading "/" when stripLeadingSlash is set (for joining under a folder);
    // unchanged otherwise (the file's key).
    QString relativePath(bool stripLeadingSlash) const;

    // Free space of the volume holding path, less the reserve, in left; true when at least needed
    // bytes are left. A volume that cannot be queried counts as enough and leaves left alone.
    static bool diskFreeSpace(const QFileInfo& path, qint64 needed, qint64& left);
    // The decision of diskFreeSpace for a volume with available bytes.
    static bool enoughSpace(bool volumeReady, qint64 available, qint64 needed, qint64& left);
    // The folder itself or its closest existing ancestor.
    static QString nearestExistingFolder(const QString& folder);
    // Bytes available to the user on the volume of folder's nearest existing folder (what
    // QStorageInfo reports for that volume); -1 when the volume cannot be queried. Asks the volume
    // directly instead of looking its mount up first, since it runs once per merged file.
    static qint64 availableBytes(const QString& folder);

    // The JSON document of a file; empty with errorText on failure.
    static QJsonDocument readJsonFile(const QString& path, QString& errorText);
    // Replaces path with bytes through a temporary file; the target is untouched on failure.
    static bool writeJsonFile(const QByteArray& bytes, const QString& path, QString& errorText);

    QString destPath;
    QString md5;
    quint64 size = 0;
    QVector<ChunkInfo> chunkInfos;
    qint32 chunkCount = 0;
    bool valid = false;
    QString errorText;
};

Q_DECLARE_METATYPE(LdChunkDownModel)
