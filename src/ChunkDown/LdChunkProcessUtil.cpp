#include "ChunkDown/LdChunkProcessUtil.h"

#include "ChunkDown/LdChunkDownModel.h"
#include "Utils/LdInputValidator.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <QVector>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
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

namespace {
QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// All of data to fd; false with errno set when a write fails. written gets what went out.
bool writeAll(int fd, const QByteArray& data, qint64* written)
{
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, std::size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            if (written)
                *written = done;
            return false;
        }
        done += n;
    }
    if (written)
        *written = done;
    return true;
}

qint64 modifiedMsOf(const struct stat& st)
{
    return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}
} // namespace

LdChunkProcessUtil::ChunkWrite LdChunkProcessUtil::writeChunkFile(const QString& path, const QByteArray& data,
                                                                  QString* errorString, qint64* written)
{
    if (written)
        *written = -1;
    const QByteArray part = QFile::encodeName(path + QStringLiteral(".part"));
    const auto failed = [&](ChunkWrite stage, int err) {
        if (errorString)
            *errorString = errnoText(err);
        return stage;
    };
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // Nothing was made: nothing to remove.
    if (fd < 0)
        return failed(ChunkOpenFailed, errno);
    if (!writeAll(fd, data, written)) {
        const int err = errno;
        ::close(fd);
        ::unlink(part.constData());
        return failed(ChunkWriteFailed, err);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(part.constData());
        return failed(ChunkWriteFailed, err);
    }
    // rename(2) replaces an existing chunk file in one step.
    const QByteArray target = QFile::encodeName(path);
    if (::rename(part.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(part.constData());
        // Looked at only now: a folder in the way is rare, a look before every chunk is not.
        if (err == EISDIR || QFileInfo(path).isDir()) {
            if (errorString)
                *errorString = QStringLiteral("a folder has the chunk file's name");
            return ChunkOpenFailed;
        }
        return failed(ChunkRenameFailed, err);
    }
    return ChunkWritten;
}

LdChunkProcessUtil::WholeFileWrite LdChunkProcessUtil::writeWholeFile(const QString& path,
                                                                      const QByteArray& data,
                                                                      qint64* modifiedMs,
                                                                      QString* errorString)
{
#ifdef O_TMPFILE
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return WholeFileUnsupported;
    const QByteArray folder = QFile::encodeName(path.left(slash));
    const auto failed = [&](int err) {
        if (errorString)
            *errorString = errnoText(err);
        return WholeFileFailed;
    };
    const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL)
            return WholeFileUnsupported;
        return failed(err);
    }
    struct stat st;
    if (!writeAll(fd, data, nullptr) || ::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return failed(err);
    }
    startWriteback(fd);
    const QByteArray source = "/proc/self/fd/" + QByteArray::number(fd);
    const QByteArray target = QFile::encodeName(path);
    int linked = ::linkat(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW);
    // Only a name that is taken is removed first.
    if (linked != 0 && errno == EEXIST && ::unlink(target.constData()) == 0)
        linked = ::linkat(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW);
    const int err = errno;
    ::close(fd);
    if (linked != 0)
        return failed(err);
    if (modifiedMs)
        *modifiedMs = modifiedMsOf(st);
    return WholeFileWritten;
#else
    Q_UNUSED(path)
    Q_UNUSED(data)
    Q_UNUSED(modifiedMs)
    Q_UNUSED(errorString)
    return WholeFileUnsupported;
#endif
}

qint64 LdChunkProcessUtil::unwrittenBytes()
{
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    QByteArray text(16 * 1024, Qt::Uninitialized);
    const ssize_t n = ::read(fd, text.data(), std::size_t(text.size()));
    ::close(fd);
    if (n <= 0)
        return -1;
    text.resize(int(n));
    qint64 total = 0;
    int found = 0;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith("Dirty:") && !line.startsWith("Writeback:"))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool ok = false;
        const qint64 kib = fields.value(1).toLongLong(&ok);
        if (!ok)
            return -1;
        total += kib * 1024;
        ++found;
    }
    return found == 2 ? total : -1;
}

QStringList LdChunkProcessUtil::syncFiles(const QStringList& files, QStringList* failed, SyncWay way)
{
    if (files.isEmpty())
        return QStringList();
    if (way == SyncWay::Cheapest) {
        const qint64 unwritten = files.size() > 1 ? unwrittenBytes() : -1;
        way = unwritten >= 0 && unwritten <= kVolumeSyncUnwrittenBytes ? SyncWay::Volume : SyncWay::EachFile;
    }
    if (way == SyncWay::Volume) {
        const int slash = files.first().lastIndexOf(QLatin1Char('/'));
        const QByteArray folder = QFile::encodeName(slash > 0 ? files.first().left(slash) : files.first());
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::syncfs(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (synced)
            return files;
        // What the volume would not say, each file will.
    }

    const auto syncPath = [](const QString& path, int flags, QString* why) {
        const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
        if (fd < 0) {
            *why = errnoText(errno);
            return false;
        }
        const bool synced = (flags & O_DIRECTORY) ? ::fsync(fd) == 0 : ::fdatasync(fd) == 0;
        if (!synced)
            *why = errnoText(errno);
        ::close(fd);
        return synced;
    };
    // Files, then the folders of those that made it; each list is taken by a few threads, whose
    // flushes the disk serves together.
    const auto sideBySide = [](int count, const std::function<void(int)>& work) {
        std::atomic<int> next{0};
        const auto take = [&] {
            for (int i = next++; i < count; i = next++)
                work(i);
        };
        std::vector<std::thread> threads;
        for (int t = 1; t < qMin(count, kSyncThreads); ++t) {
            try {
                threads.emplace_back(take);
            } catch (const std::system_error&) {
                break; // fewer threads, the same work
            }
        }
        take();
        for (std::thread& thread : threads)
            thread.join();
    };

    QVector<QString> fileErrors(files.size());
    QVector<char> fileSynced(files.size(), 0);
    sideBySide(files.size(), [&](int i) { fileSynced[i] = syncPath(files.at(i), O_RDONLY, &fileErrors[i]); });
    QHash<QString, QStringList> byFolder;
    for (int i = 0; i < files.size(); ++i) {
        if (fileSynced.at(i)) {
            byFolder[QFileInfo(files.at(i)).absolutePath()].append(files.at(i));
        } else if (failed) {
            failed->append(files.at(i) + QStringLiteral(": ") + fileErrors.at(i));
        }
    }
    const QStringList folders = byFolder.keys();
    QVector<QString> folderErrors(folders.size());
    QVector<char> folderSynced(folders.size(), 0);
    sideBySide(folders.size(), [&](int i) {
        folderSynced[i] = syncPath(folders.at(i), O_RDONLY | O_DIRECTORY, &folderErrors[i]);
    });
    QStringList written;
    for (int i = 0; i < folders.size(); ++i) {
        const QStringList& inFolder = byFolder[folders.at(i)];
        if (folderSynced.at(i)) {
            written += inFolder;
        } else if (failed) {
            for (const QString& path : inFolder)
                failed->append(path + QStringLiteral(": folder ") + folderErrors.at(i));
        }
    }
    return written;
}

void LdChunkProcessUtil::startWriteback(int fd)
{
    if (fd >= 0)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}
