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
                                                                      LdFileIdentity* identity,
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
    // Not synced here: a flush per file would cost small files more than their writes. The file is
    // recorded finished only once a later syncFiles has put it on disk with its name.
    if (!writeAll(fd, data, nullptr)) {
        const int err = errno;
        ::close(fd);
        return failed(err);
    }
    const QByteArray source = "/proc/self/fd/" + QByteArray::number(fd);
    const QByteArray target = QFile::encodeName(path);
    int linked = ::linkat(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW);
    // Only a name that is taken is removed first.
    if (linked != 0 && errno == EEXIST && ::unlink(target.constData()) == 0)
        linked = ::linkat(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW);
    const int err = errno;
    // Looked at once named: linking changed its change time.
    const LdFileIdentity named = linked == 0 ? LdFileIdentity::ofDescriptor(fd) : LdFileIdentity();
    ::close(fd);
    if (linked != 0)
        return failed(err);
    if (identity)
        *identity = named;
    return WholeFileWritten;
#else
    Q_UNUSED(path)
    Q_UNUSED(data)
    Q_UNUSED(identity)
    Q_UNUSED(errorString)
    return WholeFileUnsupported;
#endif
}

namespace {
// Many files at once: each volume they lie on is synced once (their data, their names and whatever
// else waits there) after every file has been found under its name. Returns false, with nothing
// decided, when a volume cannot be synced that way; the caller then syncs file by file.
bool syncVolumesOf(const QStringList& files, const QSet<QString>& dataOnDisk, QStringList* written,
                   QStringList* failed)
{
    QHash<QString, QList<int>> byFolder;
    for (int i = 0; i < files.size(); ++i) {
        const QString& path = files.at(i);
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        byFolder[slash > 0 ? path.left(slash) : QFileInfo(path).absolutePath()].append(i);
    }
    struct Folder
    {
        int fd = -1;
        dev_t device = 0;
        QList<int> files;
    };
    QVector<Folder> folders;
    QHash<dev_t, int> volumeFd;
    QStringList refused;
    const auto closeAll = [&folders] {
        for (const Folder& folder : qAsConst(folders))
            ::close(folder.fd);
    };
    for (auto it = byFolder.constBegin(); it != byFolder.constEnd(); ++it) {
        const int fd = ::open(QFile::encodeName(it.key()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info;
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            const QString why = QStringLiteral(": folder ") + errnoText(errno);
            if (fd >= 0)
                ::close(fd);
            for (int i : it.value())
                refused << files.at(i) + why;
            continue;
        }
        folders.append(Folder{fd, info.st_dev, it.value()});
        volumeFd.insert(info.st_dev, fd);
    }
    // Looked at before the sync: a file found now has its data and name written by it.
    QVector<char> present(files.size(), 0);
    qint64 bytes = 0;
    for (const Folder& folder : qAsConst(folders)) {
        for (int i : folder.files) {
            const QString& path = files.at(i);
            // Its writer vouched for its data: only its folder's entry is left, as file by file.
            if (dataOnDisk.contains(path)) {
                present[i] = 1;
                continue;
            }
            const QByteArray name = QFile::encodeName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
            struct stat info;
            if (::fstatat(folder.fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                refused << path + QStringLiteral(": ") + errnoText(errno);
            } else if (!S_ISREG(info.st_mode)) {
                refused << path + QStringLiteral(": not a file");
            } else {
                present[i] = 1;
                bytes += info.st_size;
            }
        }
    }
    // Large files are few: their own flushes cost less than writing out whatever else waits.
    if (bytes > LdChunkProcessUtil::kVolumeSyncAverageBytes * files.size()) {
        closeAll();
        return false;
    }
    for (auto it = volumeFd.constBegin(); it != volumeFd.constEnd(); ++it) {
        if (::syncfs(it.value()) != 0) {
            closeAll();
            return false;
        }
    }
    closeAll();
    for (int i = 0; i < files.size(); ++i) {
        if (present.at(i))
            written->append(files.at(i));
    }
    if (failed)
        *failed += refused;
    return true;
}
} // namespace

QStringList LdChunkProcessUtil::syncFiles(const QStringList& files, QStringList* failed,
                                          const QSet<QString>& dataOnDisk)
{
    if (files.isEmpty())
        return QStringList();
    if (files.size() >= kVolumeSyncFiles) {
        QStringList written;
        if (syncVolumesOf(files, dataOnDisk, &written, failed))
            return written;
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

    QVector<int> toSync;
    for (int i = 0; i < files.size(); ++i) {
        if (!dataOnDisk.contains(files.at(i)))
            toSync.append(i);
    }
    QVector<QString> fileErrors(files.size());
    QVector<char> fileSynced(files.size(), 1);
    sideBySide(toSync.size(), [&](int k) {
        const int i = toSync.at(k);
        fileSynced[i] = syncPath(files.at(i), O_RDONLY, &fileErrors[i]);
    });
    QHash<QString, QStringList> byFolder;
    for (int i = 0; i < files.size(); ++i) {
        if (fileSynced.at(i)) {
            const QString& path = files.at(i);
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            byFolder[slash > 0 ? path.left(slash) : QFileInfo(path).absolutePath()].append(path);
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
