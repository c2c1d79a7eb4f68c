/*
 * Copies an installer into a fresh private folder and hashes it in the same pass, so the digest
 * that make compares belongs to the bytes written and not to a second read. make prepares the
 * folder, clears old copies, and lets copyHashed feed each block from readHashed to writeAll;
 * checkMd5 uses readHashed alone, without a copy. Failures come back as false with a text in
 * reason, which must not be null and should be empty on entry, since some steps fill it only when
 * it is empty. wrongBytes, which may be null, tells wrong contents from a failed read, a failed
 * write or a cancel.
 */
#include "Update/LdInstallerRunCopy.h"

#include "Utils/LdMd5.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr size_t kBlockBytes = 1 << 20;

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// A real folder owned by us that nobody else may enter; made when missing.
bool preparePrivateFolder(const QString& folder, QString* reason)
{
    const QByteArray path = QFile::encodeName(folder);
    // EEXIST is accepted because the folder stays between runs; what really lies there is checked
    // next. Parent folders are not made.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *reason = QStringLiteral("cannot make %1: %2").arg(folder, errnoText(errno));
        return false;
    }
    // O_NOFOLLOW refuses a symbolic link in the last part of the path and O_DIRECTORY anything but
    // a folder. The owner and mode steps use this descriptor, so they concern the very folder that
    // was opened.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *reason = QStringLiteral("not a folder: %1 (%2)").arg(folder, errnoText(errno));
        return false;
    }
    struct stat info;
    const bool ours = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
    // Resets the mode of an existing folder of ours that was more open.
    const bool closed = ours && ::fchmod(fd, 0700) == 0;
    ::close(fd);
    if (!closed) {
        *reason = QStringLiteral("folder not private: ") + folder;
        return false;
    }
    return true;
}

// Copies of earlier restarts: their installers have long read their files.
void removeStaleCopies(const QString& folder)
{
    const QDateTime limit =
        QDateTime::currentDateTimeUtc().addSecs(-LdInstallerRunCopy::kStaleCopyAgeSeconds);
    // Hidden and System are included so that dot files, broken links and special files are cleared
    // as well.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.lastModified().toUTC() >= limit)
            continue;
        // isDir follows links, so without the isSymLink test a link to a folder would have that
        // folder's contents removed instead of the link.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

// write may take fewer bytes than asked: if 4096 of 1048576 go out, data moves on by 4096 and the
// rest is tried again. A result of 0 counts as failure, which avoids an endless loop.
bool writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Progress is told at most this often (in bytes), so that a large installer sends a few hundred
// reports, not one per block.
constexpr qint64 kProgressStepBytes = qint64(8) << 20;

// Reads source to its end in blocks, each hashed and then handed to sink (when any); gives the MD5
// of the bytes read. More than maxBytes (when not negative) fails at the byte past it, with
// *overMax set.
bool readHashed(const QString& source, qint64 maxBytes, const std::function<bool(const char*, ssize_t)>& sink,
                const LdInstallerRunCopy::Progress& progress, QByteArray* md5Hex, QString* reason,
                bool* overMax)
{
    *overMax = false;
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        *reason = QStringLiteral("cannot open %1: %2").arg(source, errnoText(errno));
        return false;
    }
    struct stat info;
    // Asked of the open descriptor, so the answer holds for the file that is read below.
    if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(in);
        *reason = QStringLiteral("not a file: ") + source;
        return false;
    }
    LdMd5 md5;
    const std::unique_ptr<char[]> block(new char[kBlockBytes]);
    bool ok = md5.isValid();
    qint64 done = 0;
    qint64 told = 0;
    while (ok) {
        const ssize_t n = ::read(in, block.get(), kBlockBytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *reason = QStringLiteral("cannot read %1: %2").arg(source, errnoText(errno));
            ok = false;
            break;
        }
        if (n == 0)
            break;
        done += n;
        // Tested before hashing and writing, so the block that crosses the limit never reaches
        // sink. With maxBytes 1500000 and full blocks, the first 1048576 bytes pass and the second
        // block fails; a file of exactly maxBytes passes.
        if (maxBytes >= 0 && done > maxBytes) {
            *reason = QStringLiteral("%1 holds more than %2 bytes").arg(source).arg(maxBytes);
            *overMax = true;
            ok = false;
            break;
        }
        // The digest covers exactly the bytes the sink got.
        ok = md5.addData(block.get(), size_t(n)) && (!sink || sink(block.get(), n));
        // A sink may already have set a more exact reason, which is kept.
        if (!ok && reason->isEmpty())
            *reason = QStringLiteral("cannot hash or write the bytes of ") + source;
        // With full 1 MiB blocks, a 20 MiB file is reported at 8 and 16 MiB here and at 20 MiB
        // after the loop.
        if (ok && progress && done - told >= kProgressStepBytes) {
            told = done;
            if (!progress(done)) {
                *reason = QStringLiteral("cancelled");
                ok = false;
            }
        }
    }
    ::close(in);
    // The final total is told even when it is below a step; the answer is ignored, as nothing is
    // left to cancel.
    if (ok && progress)
        progress(done);
    if (ok)
        *md5Hex = md5.resultHex();
    return ok;
}

// Copies source to target (which must not exist) and gives the MD5 of the bytes copied.
bool copyHashed(const QString& source, const QString& target, qint64 maxBytes,
                const LdInstallerRunCopy::Progress& progress, QByteArray* md5Hex, QString* reason,
                bool* overMax)
{
    // O_EXCL fails if anything already has this name, so no existing file is overwritten. The
    // owner's execute bit is set because the copy is meant to be run.
    const int out = ::open(QFile::encodeName(target).constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (out < 0) {
        *reason = QStringLiteral("cannot make %1: %2").arg(target, errnoText(errno));
        return false;
    }
    const auto write = [&](const char* data, ssize_t n) {
        if (writeAll(out, data, n))
            return true;
        *reason = QStringLiteral("cannot write %1: %2").arg(target, errnoText(errno));
        return false;
    };
    bool ok = readHashed(source, maxBytes, write, progress, md5Hex, reason, overMax);
    // close can report a write error that came late, so it decides success too; an earlier failure
    // keeps its own reason. A partial target is left for make to remove.
    if (::close(out) != 0 && ok) {
        *reason = QStringLiteral("cannot write %1: %2").arg(target, errnoText(errno));
        ok = false;
    }
    return ok;
}
} // namespace

// Goes up two levels: "/a/cache/setup" gives "/a/" plus kRunFolderName, a sibling of the folder
// that holds the cached file.
QString LdInstallerRunCopy::runFolderFor(const QString& cachePath)
{
    if (cachePath.isEmpty())
        return QString();
    return QFileInfo(QFileInfo(cachePath).path()).path() + QLatin1Char('/') + QLatin1String(kRunFolderName);
}

bool LdInstallerRunCopy::make(const QString& source, const QString& md5, const QString& runFolder,
                              QString* copyPath, QString* reason, qint64 maxBytes, const Progress& progress,
                              bool* wrongBytes)
{
    // Emptied first, so every failure leaves no path to run.
    copyPath->clear();
    if (wrongBytes)
        *wrongBytes = false;
    if (source.isEmpty() || runFolder.isEmpty() || md5.isEmpty()) {
        *reason = QStringLiteral("no installer or no folder to run it from");
        return false;
    }
    if (!preparePrivateFolder(runFolder, reason))
        return false;
    // Comes after the ownership check, so nothing is deleted in a folder that failed it.
    removeStaleCopies(runFolder);

    // mkdtemp writes the chosen name over the X's in this buffer, which is why folder is read from
    // pattern afterwards. The new folder is empty, so the copy can keep the installer's file name
    // without meeting an older one.
    QByteArray pattern = QFile::encodeName(runFolder + QStringLiteral("/XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        *reason = QStringLiteral("cannot make a folder in %1: %2").arg(runFolder, errnoText(errno));
        return false;
    }
    const QString folder = QFile::decodeName(pattern);
    const QString target = folder + QLatin1Char('/') + QFileInfo(source).fileName();
    QByteArray digest;
    bool overMax = false;
    const bool copied = copyHashed(source, target, maxBytes, progress, &digest, reason, &overMax);
    if (!copied || QString::fromLatin1(digest) != md5) {
        // An empty reason here means the copy went through and only the digest differs.
        if (reason->isEmpty())
            *reason = QStringLiteral("md5 %1 of the copied bytes, %2 expected")
                          .arg(QString::fromLatin1(digest), md5);
        // True for a source over maxBytes or a finished copy with another digest; false when
        // reading, writing or a cancel ended the copy.
        if (wrongBytes)
            *wrongBytes = overMax || copied;
        // Removes the folder with its partial or mismatched copy.
        QDir(folder).removeRecursively();
        return false;
    }
    *copyPath = target;
    return true;
}

bool LdInstallerRunCopy::checkMd5(const QString& path, const QString& md5, QString* reason, qint64 maxBytes,
                                  const Progress& progress, bool* wrongBytes)
{
    if (wrongBytes)
        *wrongBytes = false;
    if (path.isEmpty() || md5.isEmpty()) {
        *reason = QStringLiteral("no installer or no md5");
        return false;
    }
    QByteArray digest;
    bool overMax = false;
    // The empty sink makes this a pure read: the bytes are hashed and go nowhere.
    if (!readHashed(path, maxBytes, {}, progress, &digest, reason, &overMax)) {
        // Of the failures inside readHashed, only exceeding maxBytes says something about the
        // contents.
        if (wrongBytes)
            *wrongBytes = overMax;
        return false;
    }
    if (QString::fromLatin1(digest).compare(md5, Qt::CaseInsensitive) != 0) {
        *reason = QStringLiteral("md5 %1, %2 expected").arg(QString::fromLatin1(digest), md5);
        if (wrongBytes)
            *wrongBytes = true;
        return false;
    }
    return true;
}
