/*
 * Turns the JSON description of one chunked file into a checked model, and holds the free-space
 * and state-file helpers that go with it. The constructor gathers what is wrong with its input;
 * without errors it sorts the chunks by offset, otherwise it empties the list and joins the
 * messages, so callers must test valid before they use the chunks. A free-space question passes
 * from the folder to its nearest existing ancestor, then to the volume, and is decided on plain
 * numbers at the end. The JSON helpers report failure through an error text and an empty document
 * or false.
 */
#include "ChunkDown/LdChunkDownModel.h"
#include "File/LdFileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSaveFile>
#include <QStringList>
#include <QVariant>

#include <algorithm>

#include <sys/statvfs.h>

LdChunkDownModel::LdChunkDownModel(const QString& destPath_, const QString& md5_, quint64 size_,
                                   const QJsonArray& chunks)
    : destPath(destPath_), md5(md5_), size(size_)
{
    QStringList errors;
    if (destPath.isEmpty())
        errors << QStringLiteral("destPath is empty");
    if (md5.isEmpty())
        errors << QStringLiteral("md5 is empty");
    // An empty file has no chunks; a chunk list for it, or a file without one, is wrong.
    if (size == 0 && !chunks.isEmpty())
        errors << QStringLiteral("size is 0");
    if (size != 0 && chunks.isEmpty())
        errors << QStringLiteral("chunk json array is empty");

    // Counts the listed entries, not the accepted ones: with three entries of which the second is
    // a string, chunkCount stays 3 while chunkInfos ends up empty and valid is false.
    chunkCount = chunks.size();
    chunkInfos.reserve(chunkCount);
    for (int i = 0; i < chunks.size(); ++i) {
        const QJsonValue element = chunks.at(i);
        if (!element.isObject()) {
            errors << QStringLiteral("chunk %1 is not object").arg(i);
            break;
        }
        const QJsonObject object = element.toObject();
        const QJsonValue offset = object.value(QStringLiteral("offset"));
        const QJsonValue chunkSize = object.value(QStringLiteral("size"));
        const QJsonValue chunkMd5 = object.value(QStringLiteral("md5"));
        if (!offset.isDouble() || !chunkSize.isDouble() || !chunkMd5.isString()) {
            errors << QStringLiteral("chunk %1 object field type wrong").arg(i);
            break;
        }
        ChunkInfo info;
        // Read as 64-bit values, since offset and size may pass what QJsonValue::toInt can hold.
        info.offset = offset.toVariant().toULongLong();
        info.size = chunkSize.toVariant().toULongLong();
        info.md5 = chunkMd5.toString();
        chunkInfos.append(info);
    }

    valid = errors.isEmpty();
    if (valid) {
        // From here on a chunk index means the place in offset order, not in the JSON: entries
        // with offsets 200, 0 and 100 become indexes 2, 0 and 1.
        std::sort(chunkInfos.begin(), chunkInfos.end(),
                  [](const ChunkInfo& a, const ChunkInfo& b) { return a.offset < b.offset; });
    } else {
        errorText = errors.join(QStringLiteral(", "));
        chunkInfos.clear();
    }
}

QString LdChunkDownModel::relativePath(bool stripLeadingSlash) const
{
    if (stripLeadingSlash && destPath.startsWith(QLatin1Char('/')))
        return destPath.mid(1);
    return destPath;
}

QString LdChunkDownModel::nearestExistingFolder(const QString& folder)
{
    // Made absolute and clean first, so that each step up removes one real folder name. With only
    // /data present, /data/a/b climbs through /data/a to /data; at the root the parent equals the
    // folder itself, which ends the loop.
    QString current = QDir::cleanPath(QDir(folder).absolutePath());
    while (!QFileInfo(current).isDir()) {
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    return current;
}

bool LdChunkDownModel::enoughSpace(bool volumeReady, qint64 available, qint64 needed, qint64& left)
{
    if (!volumeReady)
        return true;
    // left is set even when the answer is false, and may be negative. With 150000000 bytes
    // available it becomes 45142400, so a need of 45142400 still passes and one byte more does
    // not.
    left = available - kReservedBytes;
    return left >= needed;
}

qint64 LdChunkDownModel::availableBytes(const QString& folder)
{
    struct statvfs volume;
    // statvfs fails for a path that does not exist, and the target folder is often not made yet,
    // hence the climb to an existing one.
    if (::statvfs(QFile::encodeName(nearestExistingFolder(folder)).constData(), &volume) != 0)
        return -1;
    return qint64(volume.f_bavail) * qint64(volume.f_frsize);
}

bool LdChunkDownModel::diskFreeSpace(const QFileInfo& path, qint64 needed, qint64& left)
{
    // Asks for the folder that holds path, not for path itself. A result of -1 makes the volume
    // not ready, which enoughSpace answers with true.
    const qint64 available = availableBytes(path.absolutePath());
    const bool ready = available >= 0;
    return enoughSpace(ready, ready ? available : 0, needed, left);
}

QJsonDocument LdChunkDownModel::readJsonFile(const QString& path, QString& errorText)
{
    QFile file(path);
    if (!file.exists()) {
        errorText = QStringLiteral("file not exist: ") + path;
        return QJsonDocument();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        errorText = QStringLiteral("file can not open, reason: ") + file.errorString() +
                    QStringLiteral(", from: ") + path;
        return QJsonDocument();
    }
    if (file.size() > kMaxJsonFileBytes) {
        errorText = QStringLiteral("file too large: %1 bytes, from: %2").arg(file.size()).arg(path);
        return QJsonDocument();
    }
    // Bounded also when the file grows after the size check.
    const QByteArray bytes = file.read(kMaxJsonFileBytes + 1);
    file.close();
    if (bytes.size() > kMaxJsonFileBytes) {
        errorText =
            QStringLiteral("file too large: more than %1 bytes, from: %2").arg(kMaxJsonFileBytes).arg(path);
        return QJsonDocument();
    }
    // A file of no bytes ends here as a parse error, since an empty text is not JSON.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        errorText = QStringLiteral("file json parse failed, reason: ") + parseError.errorString() +
                    QStringLiteral(", from: ") + path;
        return QJsonDocument();
    }
    return document;
}

bool LdChunkDownModel::writeJsonFile(const QByteArray& bytes, const QString& path, QString& errorText)
{
    return LdFileUtil::writeStateFile(bytes, path, QStringLiteral("sync info json"), errorText);
}
