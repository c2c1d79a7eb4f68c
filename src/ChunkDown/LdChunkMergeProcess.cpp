/*
 * Builds one destination file out of its chunk files, and lets it take its name only after the MD5
 * of its bytes matches the listed one. A run checks the chunk list, then tries to move a lone
 * chunk that is the whole file into place; otherwise it checks space, removes the old file,
 * appends the chunks to an unnamed file while hashing them, and commits. Failures leave through
 * one function that emits the signal and hands back the error. Stop flags are polled between
 * steps, and a mutex guards the running and rerun marks that keep runs from overlapping.
 */
#include "ChunkDown/LdChunkMergeProcess.h"

#include "ChunkDown/LdChunkFolderSet.h"
#include "ChunkDown/LdChunkLog.h"
#include "ChunkDown/LdChunkProcessUtil.h"
#include "Utils/LdMd5.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QMutexLocker>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The merged file: written to an unnamed file in the destination's folder that takes the
// destination's name only at the commit, so a failed or interrupted merge leaves nothing behind.
// It is not synced here, only started on its way to the disk: the job syncs a batch of merged
// files before it records them. Where the volume has no unnamed files, a save file (synced at
// its commit) does the same.
class LdChunkMergeTarget
{
public:
    // Opens nothing yet; open() does that. After a successful commit() the destructor finds no
    // descriptor and no save file left, so the committed file stays.
    explicit LdChunkMergeTarget(const QString& path) : m_path(path) {}
    ~LdChunkMergeTarget() { cancel(); }
    // The object owns a raw descriptor: a copy would close the same number twice.
    LdChunkMergeTarget(const LdChunkMergeTarget&) = delete;
    LdChunkMergeTarget& operator=(const LdChunkMergeTarget&) = delete;

    // May be called again after a failure, as prepareDestination() does once it has made the
    // folder. On false, error() and errorString() tell why.
    bool open()
    {
        cancel();
#ifdef O_TMPFILE
        // O_TMPFILE takes a folder, not a file name. It has to be the destination's own folder,
        // since the later hard link cannot cross volumes.
        const QByteArray folder = QFile::encodeName(QFileInfo(m_path).absolutePath());
        m_fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            // DontCloseHandle leaves the descriptor to this class: commit() still needs it after
            // closing m_file, and the unnamed file vanishes with its last descriptor.
            if (m_file.open(m_fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
                return true;
            setError(m_file.error(), m_file.errorString());
            closeDescriptor();
            return false;
        }
        const int err = errno;
        // Only these errors mean that unnamed files are not supported here and lead to the save
        // file. Others, such as ENOENT for a missing folder, go back to the caller, who can make
        // the folder and try again.
        if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) {
            setError(QFileDevice::OpenError, QString::fromLocal8Bit(std::strerror(err)));
            return false;
        }
#endif
        m_fallback = std::make_unique<QSaveFile>(m_path);
        if (m_fallback->open(QIODevice::WriteOnly))
            return true;
        // Read before the reset, which destroys the object holding the error.
        setError(m_fallback->error(), m_fallback->errorString());
        m_fallback.reset();
        return false;
    }

    bool isOpen() const
    {
        return m_fallback ? m_fallback->isOpen() : m_file.isOpen();
    }

    // A result other than data.size() is a failure. The device buffers small writes, so a full
    // disk may show only at the flush in commit().
    qint64 write(const QByteArray& data)
    {
        QFileDevice& device = this->device();
        const qint64 written = device.write(data);
        if (written != data.size())
            setError(device.error(), device.errorString());
        return written;
    }

    qint64 size() const
    {
        return m_fallback ? m_fallback->size() : m_file.size();
    }

    // Puts the file under its name. For the unnamed file the order counts: flush, close the QFile
    // but not the descriptor, read the time, start the writeback, link, and only then close the
    // descriptor.
    bool commit()
    {
        // On this path m_modifiedMs stays -1, so the caller gets no modification time.
        if (m_fallback) {
            const bool done = m_fallback->commit();
            if (!done)
                setError(m_fallback->error(), m_fallback->errorString());
            m_fallback.reset();
            return done;
        }
        // Pushes the buffered rest to the kernel. A late write error surfaces here, while the file
        // has no name yet.
        if (!m_file.flush()) {
            setError(m_file.error(), m_file.errorString());
            return false;
        }
        m_file.close();
        // Taken after the last write, so the time is final. Seconds and nanoseconds become
        // milliseconds: 1700000000 s and 250000000 ns give 1700000000250.
        struct stat st;
        if (::fstat(m_fd, &st) == 0)
            m_modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        // On its way to the disk now; whoever records the file waits for it to arrive.
        LdChunkProcessUtil::startWriteback(m_fd);
        const QByteArray source = "/proc/self/fd/" + QByteArray::number(m_fd);
        const QByteArray target = QFile::encodeName(m_path);
        // The /proc entry is a symbolic link to the open file. AT_SYMLINK_FOLLOW makes linkat name
        // the file itself; without it the call would try to link the /proc entry, which is on
        // another file system.
        int linked = ::linkat(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW);
        // Something took the name after the old file was removed: the merged file replaces it.
        if (linked != 0 && errno == EEXIST && ::unlink(target.constData()) == 0)
            linked = ::linkat(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW);
        // errno is that of the last call that failed: the first or second linkat, or the unlink
        // between them. It is read before the descriptor is closed, as close() may change it.
        if (linked != 0) {
            setError(QFileDevice::RenameError, QString::fromLocal8Bit(std::strerror(errno)));
            closeDescriptor();
            return false;
        }
        // The file has a name now and outlives its descriptor.
        closeDescriptor();
        return true;
    }

    // Nothing written so far ever reaches the destination.
    void cancel()
    {
        if (m_fallback) {
            m_fallback->cancelWriting();
            m_fallback.reset();
        }
        // m_file is closed first because closing may still flush its buffer, which needs the
        // descriptor open. Closing the descriptor then frees the unnamed file.
        m_file.close();
        closeDescriptor();
    }

    // The kind of the last failure. cancel() does not clear it.
    QFileDevice::FileError error() const
    {
        return m_error;
    }
    // After a commit: the file's modification time in ms since the epoch, -1 when not seen.
    qint64 modifiedMs() const
    {
        return m_modifiedMs;
    }
    QString errorString() const
    {
        return m_errorText;
    }

private:
    QFileDevice& device()
    {
        return m_fallback ? static_cast<QFileDevice&>(*m_fallback) : m_file;
    }
    void setError(QFileDevice::FileError error, const QString& text)
    {
        m_error = error;
        m_errorText = text;
    }
    void closeDescriptor()
    {
        // The -1 guard makes repeated calls harmless; closing an old number again could hit a
        // descriptor opened since by another thread.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    const QString m_path;
    QFile m_file;
    // Owned here; m_file only borrows it. -1 when nothing is open or the save file is in use.
    int m_fd = -1;
    // Set only while the save file stands in for the unnamed one; the other methods choose their
    // path by it.
    std::unique_ptr<QSaveFile> m_fallback;
    QFileDevice::FileError m_error = QFileDevice::NoError;
    QString m_errorText;
    qint64 m_modifiedMs = -1;
};

LdChunkMergeProcess::LdChunkMergeProcess(const LdChunkDownModel& model, const QString& chunkDir,
                                         const QString& destPath, QObject* parent)
    : QObject(parent), m_model(model), m_chunkDir(QDir::cleanPath(chunkDir)), m_strDestPath(destPath),
      m_fnFreeSpace(&LdChunkDownModel::diskFreeSpace)
{
    registerMetaTypes();
}

LdChunkMergeProcess::~LdChunkMergeProcess() = default;

void LdChunkMergeProcess::registerMetaTypes()
{
    // Queued connections look argument types up by the name spelled in the signal, so both the
    // short and the qualified spelling are registered.
    qRegisterMetaType<LdChunkMergeProcess::ChunkMergeError>("ChunkMergeError");
    qRegisterMetaType<LdChunkMergeProcess::ChunkMergeError>("LdChunkMergeProcess::ChunkMergeError");
}

QString LdChunkMergeProcess::chunkMergeErrorName(int err)
{
    switch (err) {
    case NoError:
        return QStringLiteral("NoError");
    case DiskSpaceNotEnough:
        return QStringLiteral("DiskSpaceNotEnough");
    case ChunkMD5WrongError:
        return QStringLiteral("ChunkMD5WrongError");
    case ChunkFileError:
        return QStringLiteral("ChunkFileError");
    case DestFileError:
        return QStringLiteral("DestFileError");
    case DestMD5WrongError:
        return QStringLiteral("DestMD5WrongError");
    case Aborted:
        return QStringLiteral("Aborted");
    default:
        return QStringLiteral("Unknown(%1)").arg(err);
    }
}

// Does not interrupt a read or write under way: the run ends at its next stopRequested(). The flag
// stays set until clearAborted().
void LdChunkMergeProcess::setAborted()
{
    m_bAborted.exchange(true);
}

void LdChunkMergeProcess::clearAborted()
{
    m_bAborted.exchange(false);
}

// True for this merge's own abort as well as for an abort or pause of the whole run. A pause
// therefore drops the partial file, and the merge later starts from its first chunk.
bool LdChunkMergeProcess::stopRequested() const
{
    if (m_bAborted.load())
        return true;
    return m_spRunFlags && (m_spRunFlags->aborted.load() || m_spRunFlags->paused.load());
}

void LdChunkMergeProcess::setRunFlags(const std::shared_ptr<const LdChunkRunFlags>& flags)
{
    m_spRunFlags = flags;
}

bool LdChunkMergeProcess::isRunning() const
{
    QMutexLocker locker(&m_runMutex);
    return m_bRunning;
}

// An empty query brings the default back, so the space checks have a function to call.
void LdChunkMergeProcess::setFreeSpaceQuery(const FreeSpaceFunc& query)
{
    m_fnFreeSpace = query ? query : FreeSpaceFunc(&LdChunkDownModel::diskFreeSpace);
}

// Called with the bytes merged so far after each appended chunk, or once with the full size when a
// lone chunk is moved into place.
void LdChunkMergeProcess::setMergeProbe(const MergeProbe& probe)
{
    m_fnMergeProbe = probe;
}

// True only when the file was merged. A call during a run returns false at once but leaves a rerun
// request. Example: a pause makes the run stop, and a continue calls Merge() before it has ended;
// the ending run sees the request and the cleared flags, and starts over on its own thread.
bool LdChunkMergeProcess::Merge()
{
    {
        QMutexLocker locker(&m_runMutex);
        if (m_bRunning) {
            m_bRerunRequested = true;
            return false;
        }
        m_bRunning = true;
        m_bRerunRequested = false;
    }
    for (;;) {
        const ChunkMergeError err = runOnce();
        // Held from the check of the request to the clearing of m_bRunning. A concurrent Merge()
        // either leaves its request before the check or finds nothing running and starts itself,
        // so no request is lost between the two.
        QMutexLocker locker(&m_runMutex);
        // Only an aborted run is repeated. After a success or another failure the request is
        // dropped, and the caller goes by the signal already emitted.
        if (err == Aborted && m_bRerunRequested && !stopRequested()) {
            m_bRerunRequested = false;
            continue;
        }
        m_bRerunRequested = false;
        m_bRunning = false;
        return err == NoError;
    }
}

// Emits the failure and returns err, so callers can write "return fail(...)". log is false where
// the caller has logged already or where the text is empty. Clean up before calling: directly
// connected receivers run inside the emit.
LdChunkMergeProcess::ChunkMergeError LdChunkMergeProcess::fail(ChunkMergeError err, int code,
                                                               const QString& text, bool log)
{
    if (log)
        LD_CHUNK_LOGW("%s", qUtf8Printable(text));
    emit SignalMergeFailed(err, code, text);
    return err;
}

// Leaves dest open for writing, or returns a failure already reported. The old file is gone by the
// time dest is opened.
LdChunkMergeProcess::ChunkMergeError LdChunkMergeProcess::prepareDestination(LdChunkMergeTarget& dest)
{
    const QFileInfo destInfo(m_strDestPath);
    QDir destDir = destInfo.absoluteDir();
    if (m_strDestPath.isEmpty())
        return fail(DestFileError, kCodeDestDir,
                    QStringLiteral("create merge dir failed: ") + destDir.absolutePath());

    const ChunkMergeError cleared = clearDestination();
    if (cleared != NoError)
        return cleared;

    // Made once for all its files; without the run's folders, only when the file cannot be made in
    // it.
    if (m_spFolders && !ensureDestinationFolder())
        return fail(DestFileError, kCodeDestDir,
                    QStringLiteral("create merge dir failed: ") + destDir.absolutePath());
    // Any failure of the first open leads here. mkpath also succeeds for a folder that exists, so
    // a different cause shows again at the second open, whose error is the one reported.
    if (!dest.open()) {
        // Made here, or by another merge into the same new folder since the open failed.
        if (!destDir.mkpath(QStringLiteral(".")))
            return fail(DestFileError, kCodeDestDir,
                        QStringLiteral("create merge dir failed: ") + destDir.absolutePath());
        if (!dest.open()) {
            // Codes are a base for the step plus Qt's file error: an OpenError, which is 5, gives
            // kCodeOpenDest + 5.
            return fail(DestFileError, kCodeOpenDest + dest.error(),
                        QStringLiteral("open destHandle failed, err: %1, path: %2")
                            .arg(dest.errorString(), m_strDestPath));
        }
    }

    return NoError;
}

// Asks for the full listed size. On a shortage SignalSpaceNotEnough goes out first with both
// numbers, then the general failure signal.
LdChunkMergeProcess::ChunkMergeError LdChunkMergeProcess::checkSpace()
{
    const QFileInfo destInfo(m_strDestPath);
    const qint64 needSize = qint64(m_model.size);
    qint64 leftSize = 0;
    if (!m_fnFreeSpace(destInfo, needSize, leftSize)) {
        LD_CHUNK_LOGW("merge space not enough: leftSize(%lld) < needSize(%lld), path: %s",
                      static_cast<long long>(leftSize), static_cast<long long>(needSize),
                      qUtf8Printable(destInfo.absolutePath()));
        emit SignalSpaceNotEnough(leftSize, needSize);
        return fail(DiskSpaceNotEnough, 0, QString(), false);
    }
    return NoError;
}

// Space is checked before the removal, so a short disk leaves the old file where it is.
LdChunkMergeProcess::ChunkMergeError LdChunkMergeProcess::clearDestination()
{
    const ChunkMergeError space = checkSpace();
    if (space != NoError)
        return space;
    return removeOldDestination();
}

bool LdChunkMergeProcess::ensureDestinationFolder()
{
    const int slash = m_strDestPath.lastIndexOf(QLatin1Char('/'));
    // "/data/a/b.bin" gives the folder "/data/a". A path without a slash (-1) or directly under
    // the root (0) is refused.
    if (slash <= 0)
        return false;
    const QString folder = m_strDestPath.left(slash);
    if (m_spFolders)
        return m_spFolders->ensure(folder);
    return QDir().mkpath(folder);
}

LdChunkMergeProcess::ChunkMergeError LdChunkMergeProcess::removeOldDestination()
{
    if (m_bDestinationAbsent)
        return NoError;
    // Whatever lies at the destination goes first; nothing there (or no folder yet) is no error.
    if (::unlink(QFile::encodeName(m_strDestPath).constData()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        // The second try through QFile supplies the error kind that goes into the code.
        QFile old(m_strDestPath);
        if (!old.remove()) {
            return fail(
                DestFileError, kCodeRemove + old.error(),
                QStringLiteral("remove failed, err: %1, path: %2").arg(old.errorString(), m_strDestPath));
        }
    }
    return NoError;
}

// Reads the whole chunk file into data; its size is checked here, its digest is not. onFail runs
// before the failure signal, so a caller's partial file is dropped before receivers react.
LdChunkMergeProcess::ChunkMergeError LdChunkMergeProcess::readChunk(const ChunkInfo& chunk, QByteArray& data,
                                                                    const std::function<void()>& onFail,
                                                                    bool startWriteback, qint64* modifiedMs)
{
    const QString chunkPath = LdChunkProcessUtil::chunkFilePath(m_chunkDir, chunk.md5);
    const int fd = ::open(QFile::encodeName(chunkPath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        onFail();
        const QFileDevice::FileError kind =
            err == EACCES || err == EPERM ? QFileDevice::PermissionsError : QFileDevice::OpenError;
        return fail(ChunkFileError, kCodeOpenChunk + kind,
                    QStringLiteral("open chunkHandle failed, err: %1, path: %2")
                        .arg(QString::fromLocal8Bit(std::strerror(err)), chunkPath));
    }
    // A chunk file of another size is not this chunk; reading it whole would be unbounded.
    data.clear();
    struct stat st;
    if (::fstat(fd, &st) == 0 && quint64(st.st_size) == chunk.size) {
        if (modifiedMs)
            *modifiedMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        data.resize(int(chunk.size));
        qint64 done = 0;
        while (done < data.size()) {
            // read() may deliver less than asked, so it is repeated until the chunk is full. A
            // signal's interruption is retried; an error or an early end of file leaves the loop.
            const ssize_t n = ::read(fd, data.data() + done, std::size_t(data.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        // Trimmed to what was really read, so that the size check below sees a short read. If 1000
        // bytes were expected and the file was cut to 600 after fstat, data holds 600 and the
        // chunk is refused.
        data.resize(int(done));
    }
    if (startWriteback)
        LdChunkProcessUtil::startWriteback(fd);
    ::close(fd);
    if (quint64(data.size()) != chunk.size) {
        onFail();
        return fail(ChunkFileError, kCodeOpenChunk + QFileDevice::ReadError,
                    QStringLiteral("chunk file size wrong: %1 != %2, path: %3")
                        .arg(data.size())
                        .arg(chunk.size)
                        .arg(chunkPath));
    }
    return NoError;
}

// Moves the only chunk's file to the destination instead of copying it; afterwards it is no longer
// in the chunk folder. taken false means that the chunk could not be moved across volumes and
// nothing was reported, so the caller must copy. With taken true the result is final.
LdChunkMergeProcess::ChunkMergeError LdChunkMergeProcess::takeWholeChunk(bool& taken)
{
    taken = true;
    const ChunkInfo& chunk = m_model.chunkInfos.first();
    // Space is checked as for a merge by copy, so that a short disk is reported alike.
    const ChunkMergeError cleared = clearDestination();
    if (cleared != NoError)
        return cleared;
    QByteArray data;
    qint64 modifiedMs = -1;
    // The chunk file itself is to become the destination, hence its writeback is started and its
    // modification time kept; a rename changes neither its data nor that time.
    const ChunkMergeError read = readChunk(
        chunk, data, [] {}, true, &modifiedMs);
    if (read != NoError)
        return read;
    LdMd5 md5;
    md5.addData(data);
    if (m_fnMergeProbe)
        m_fnMergeProbe(data.size());
    // The last point at which a stop is heeded; from here the file is checked and moved.
    if (stopRequested()) {
        LD_CHUNK_LOGI("abort merge before commit, path: %s", qUtf8Printable(m_strDestPath));
        emit SignalMergeAborted();
        return fail(Aborted, 0, QString(), false);
    }
    const QString digest = QString::fromLatin1(md5.resultHex());
    // The digest is compared in lower case, as the list may hold upper-case letters.
    if (digest != m_model.md5.toLower()) {
        return fail(DestMD5WrongError, kCodeMd5,
                    QStringLiteral("dest file md5 diff, hashRes(%1) != fileMD5(%2), err: %3, path: %4")
                        .arg(digest, m_model.md5, QString(), m_strDestPath));
    }

    const QByteArray source = QFile::encodeName(LdChunkProcessUtil::chunkFilePath(m_chunkDir, chunk.md5));
    const QByteArray target = QFile::encodeName(m_strDestPath);
    const QDir destDir = QFileInfo(m_strDestPath).absoluteDir();
    if (m_spFolders && !ensureDestinationFolder())
        return fail(DestFileError, kCodeDestDir,
                    QStringLiteral("create merge dir failed: ") + destDir.absolutePath());
    int renamed = ::rename(source.constData(), target.constData());
    // ENOENT may also mean that the chunk file itself is gone. Then making the folder does not
    // help, and the second rename's error is reported.
    if (renamed != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        // The folder went away, or without the run's folders is made only when the file cannot be
        // put into it.
        if (m_spFolders)
            m_spFolders->forget(destDir.absolutePath());
        if (!destDir.mkpath(QStringLiteral(".")))
            return fail(DestFileError, kCodeDestDir,
                        QStringLiteral("create merge dir failed: ") + destDir.absolutePath());
        renamed = ::rename(source.constData(), target.constData());
    }
    if (renamed != 0) {
        const int err = errno;
        // The chunk folder lies on another volume, which rename cannot cross. The chunk file is
        // untouched, and the copy reads and hashes it anew.
        if (err == EXDEV) {
            taken = false;
            return NoError;
        }
        return fail(DestFileError, kCodeCommit + QFileDevice::RenameError,
                    QStringLiteral("file helper commit failed, err: %1, path: %2")
                        .arg(QString::fromLocal8Bit(std::strerror(err)), m_strDestPath));
    }
    // The chunk file became the merged file, times and all.
    m_llMergedModifiedMs.store(modifiedMs);
    return NoError;
}

// Adds one chunk to dest, the digest and the byte count. On failure dest has been cancelled and
// the signal emitted, so the caller only returns.
LdChunkMergeProcess::ChunkMergeError
LdChunkMergeProcess::appendChunk(LdChunkMergeTarget& dest, const ChunkInfo& chunk, LdMd5& md5, qint64& merged)
{
    const QFileInfo destInfo(m_strDestPath);
    const qint64 needSize = qint64(m_model.size);
    QByteArray data;
    const ChunkMergeError read = readChunk(chunk, data, [&dest] { dest.cancel(); });
    if (read != NoError)
        return read;
    const qint64 written = dest.write(data);
    if (written != data.size()) {
        const int code = kCodeWrite + dest.error();
        const QString text = QStringLiteral("destHandle write size incorrect: wSize(%1) != data.size(%2), "
                                            "err: %3, path: %4")
                                 .arg(written)
                                 .arg(data.size())
                                 .arg(dest.errorString(), m_strDestPath);
        LD_CHUNK_LOGW("%s", qUtf8Printable(text));
        ChunkMergeError err = DestFileError;
        // Only the rest is asked for: with 10 MB listed and 4 MB in the file, 6 MB. It must be
        // computed before the cancel below, which closes the file.
        const qint64 stillNeeded = needSize - dest.size();
        qint64 left = 0;
        // Tells a full disk from other write errors. The code and text of the failed write are
        // kept either way.
        if (!m_fnFreeSpace(destInfo, stillNeeded, left)) {
            LD_CHUNK_LOGW("merge space not enough when wSize diff: leftSize(%lld) < needSize(%lld), path: %s",
                          static_cast<long long>(left), static_cast<long long>(stillNeeded),
                          qUtf8Printable(destInfo.absolutePath()));
            emit SignalSpaceNotEnough(left, stillNeeded);
            err = DiskSpaceNotEnough;
        }
        dest.cancel();
        return fail(err, code, text, false);
    }
    // Only bytes the target has accepted in full enter the digest.
    md5.addData(data);
    merged += written;
    return NoError;
}

// One whole attempt. Each run ends with exactly one SignalMergeSucceed or SignalMergeFailed; a
// stop emits SignalMergeAborted before the latter.
LdChunkMergeProcess::ChunkMergeError LdChunkMergeProcess::runOnce()
{
    // Cleared first, so that a failed run does not show the time of an earlier one.
    m_llMergedModifiedMs.store(-1);
    if (stopRequested()) {
        emit SignalMergeAborted();
        return fail(Aborted, 0, QString(), false);
    }
    QElapsedTimer timer;
    timer.start();
    LD_CHUNK_LOGI("merge start: %s", qUtf8Printable(m_strDestPath));

    // Nothing is touched for a chunk list whose names could leave the chunk folder.
    QString reason;
    if (!LdChunkProcessUtil::checkModel(m_model, &reason) || m_chunkDir.isEmpty()) {
        return fail(ChunkFileError, kCodeOpenChunk + QFileDevice::OpenError,
                    QStringLiteral("chunk list refused: %1, path: %2").arg(reason, m_strDestPath));
    }

    // One chunk that starts at 0 and has the file's full size is the file. An empty destination
    // path is left to prepareDestination(), which reports it.
    if (!m_strDestPath.isEmpty() && m_model.chunkInfos.size() == 1 &&
        m_model.chunkInfos.first().offset == 0 && m_model.chunkInfos.first().size == m_model.size) {
        bool taken = false;
        const ChunkMergeError result = takeWholeChunk(taken);
        if (taken) {
            if (result != NoError)
                return result;
            LD_CHUNK_LOGI("merge md5 check finish, path: %s", qUtf8Printable(m_strDestPath));
            emit SignalMergeSucceed(qulonglong(timer.elapsed()));
            return NoError;
        }
    }

    // Its destructor cancels on every early return below, so no partial file stays behind.
    LdChunkMergeTarget dest(m_strDestPath);
    const ChunkMergeError prepared = prepareDestination(dest);
    if (prepared != NoError)
        return prepared;

    // The merged file's digest comes from the bytes as they are merged; it is checked before the
    // file takes its name, so a wrong file never lands.
    LdMd5 md5;
    qint64 merged = 0;
    // Chunks are appended in list order; their offsets are not used to place them, so the list
    // must run from the start of the file to its end. A stop is noticed between chunks, after the
    // current one is done.
    for (const ChunkInfo& chunk : m_model.chunkInfos) {
        if (stopRequested()) {
            dest.cancel();
            emit SignalMergeAborted();
            return fail(Aborted, 0, QString(), false);
        }
        const ChunkMergeError appended = appendChunk(dest, chunk, md5, merged);
        if (appended != NoError)
            return appended;
        if (m_fnMergeProbe)
            m_fnMergeProbe(merged);
    }
    // Decided once: a continue right after a pause must not pass a partial file for a whole one.
    if (stopRequested()) {
        dest.cancel();
        LD_CHUNK_LOGI("abort merge before commit, path: %s", qUtf8Printable(m_strDestPath));
        emit SignalMergeAborted();
        return fail(Aborted, 0, QString(), false);
    }
    const QString digest = QString::fromLatin1(md5.resultHex());
    if (digest != m_model.md5.toLower()) {
        dest.cancel();
        return fail(DestMD5WrongError, kCodeMd5,
                    QStringLiteral("dest file md5 diff, hashRes(%1) != fileMD5(%2), err: %3, path: %4")
                        .arg(digest, m_model.md5, QString(), m_strDestPath));
    }

    if (!dest.commit()) {
        // Taken before the cancel, while the target still describes the failed commit.
        const int code = kCodeCommit + dest.error();
        const QString text = QStringLiteral("file helper commit failed, err: %1, path: %2")
                                 .arg(dest.errorString(), m_strDestPath);
        dest.cancel();
        return fail(DestFileError, code, text);
    }
    // Stored before the success signal, so a receiver can already read it. It is -1 when the save
    // file was used or the time could not be read.
    m_llMergedModifiedMs.store(dest.modifiedMs());

    LD_CHUNK_LOGI("merge md5 check finish, path: %s", qUtf8Printable(m_strDestPath));
    emit SignalMergeSucceed(qulonglong(timer.elapsed()));
    return NoError;
}
