#include "ChunkDown/LdChunkProcessUtil.h"

#include "ChunkDown/LdChunkDownModel.h"
#include "Utils/LdInputValidator.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

QString LdChunkProcessUtil::chunkFilePath(const QString& chunkDir, const QString& md5)
{
    if (chunkDir.isEmpty() || !LdInputValidator::isMd5Hex(md5))
        return QString();
    return chunkDir + QLatin1Char('/') + md5.toLower();
}

bool LdChunkProcessUtil::checkModel(const LdChunkDownModel& model, QString* reason)
{
    auto refuse = [reason](const QString& text) {
        if (reason)
            *reason = text;
        return false;
    };
    if (!model.valid)
        return refuse(QStringLiteral("model not valid: ") + model.errorText);
    QString pathReason;
    if (!LdInputValidator::checkRelativePath(model.destPath, &pathReason))
        return refuse(QStringLiteral("destination path refused: ") + pathReason);
    if (!LdInputValidator::isMd5Hex(model.md5))
        return refuse(QStringLiteral("file md5 is not 32 hex digits"));
    for (int i = 0; i < model.chunkInfos.size(); ++i) {
        const ChunkInfo& chunk = model.chunkInfos.at(i);
        if (!LdInputValidator::isMd5Hex(chunk.md5))
            return refuse(QStringLiteral("chunk %1 md5 is not 32 hex digits").arg(i));
        if (chunk.size == 0 || chunk.size > LdInputValidator::kMaxChunkSize)
            return refuse(QStringLiteral("chunk %1 size %2 out of range").arg(i).arg(chunk.size));
    }
    return true;
}

LdChunkProcessUtil::ChunkWrite LdChunkProcessUtil::writeChunkFile(const QString& path, const QByteArray& data,
                                                                  QString* errorString, qint64* written)
{
    if (written)
        *written = -1;
    const QString partPath = path + QStringLiteral(".part");
    QFile part(partPath);
    auto failed = [&](ChunkWrite stage, const QString& text) {
        if (errorString)
            *errorString = text;
        part.close();
        QFile::remove(partPath);
        return stage;
    };
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return failed(ChunkOpenFailed, part.errorString());
    const qint64 wrote = part.write(data);
    if (written)
        *written = wrote;
    if (wrote != data.size() || !part.flush())
        return failed(ChunkWriteFailed, part.errorString());
    part.close();
    if (part.error() != QFileDevice::NoError)
        return failed(ChunkWriteFailed, part.errorString());
    // rename(2) replaces an existing chunk file in one step; QFile::rename would refuse it.
    if (std::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(path).constData()) != 0) {
        const int err = errno;
        // Looked at only now: a folder in the way is rare, a look before every chunk is not.
        if (QFileInfo(path).isDir())
            return failed(ChunkOpenFailed, QStringLiteral("a folder has the chunk file's name"));
        return failed(ChunkRenameFailed, QString::fromLocal8Bit(std::strerror(err)));
    }
    return ChunkWritten;
}

QStringList LdChunkProcessUtil::syncFiles(const QStringList& files, QStringList* failed)
{
    const auto syncPath = [](const QString& path, int flags, QString* why) {
        const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
        if (fd < 0) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        const bool synced = (flags & O_DIRECTORY) ? ::fsync(fd) == 0 : ::fdatasync(fd) == 0;
        if (!synced)
            *why = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return synced;
    };
    QStringList written;
    QHash<QString, QStringList> byFolder;
    for (const QString& path : files) {
        QString why;
        if (syncPath(path, O_RDONLY, &why)) {
            byFolder[QFileInfo(path).absolutePath()].append(path);
        } else if (failed) {
            failed->append(path + QStringLiteral(": ") + why);
        }
    }
    for (auto it = byFolder.constBegin(); it != byFolder.constEnd(); ++it) {
        QString why;
        if (syncPath(it.key(), O_RDONLY | O_DIRECTORY, &why)) {
            written += it.value();
        } else if (failed) {
            for (const QString& path : it.value())
                failed->append(path + QStringLiteral(": folder ") + why);
        }
    }
    return written;
}

void LdChunkProcessUtil::startWriteback(int fd)
{
    if (fd >= 0)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}
