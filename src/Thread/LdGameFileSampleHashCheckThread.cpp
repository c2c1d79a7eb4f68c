/*
 * Decides for each record taken from the data store whether an intact copy of the file is already
 * on disk or must be downloaded. run() handles records until the store is empty or an abort is
 * seen. Each record is looked up in the verdict cache if that is switched on, then searched for in
 * the install folder, the cache folder and, when enabled, the pre-download folder; a record that
 * needs downloading goes back to the store. checkFile() accepts a copy by cached verdict, sample
 * hash or full MD5 and leaves its identity in m_lastFoundIdentity for the new cache entry. Once an
 * install folder is known, a record reports three times its size as progress, wherever the search
 * ends.
 */
#include "Thread/LdGameFileSampleHashCheckThread.h"

#include "Common/LdLog.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileCheckCachedManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameFileMode.h"
#include "System/LdSystem.h"
#include "Utils/LdFileHash.h"
#include "Utils/LdInputValidator.h"
#include "Utils/LdMd5.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The result must outlive the pointer taken from it: constData() on the returned temporary is
// valid only until the end of the logging statement.
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// Large reads keep the hashing fast; progress still goes out once per MiB.
constexpr qint64 kHashReadBytes = 4 * 1024 * 1024;
constexpr qint64 kReportBytes = 1024 * 1024;
// The check shows progress at most this often anyway.
constexpr qint64 kReportIntervalMs = 16;

} // namespace

// A negative total size is stored as 0. In eCheckFrom, 4 marks a pre-download check and 2 a
// repair; the two choose different folders and cache calls later on.
LdGameFileSampleHashCheckThread::LdGameFileSampleHashCheckThread(
    int index, bool hashCacheSwitch, bool sampleHashSwitch, double sampleNum, qint64 sampleBlockMaxSize,
    qint64 recordCount, qint64 totalSize, const QString& checkVersion, const QString& cacheDirVersion,
    const QString& preDownloadDirVersion, int eCheckFrom, bool preDownloadSwitch, const Services& services,
    QObject* parent)
    : QThread(parent), m_services(services), m_strThreadName(QStringLiteral("thread_%1").arg(index)),
      m_nIndex(index), m_dSampleNum(sampleNum), m_llSampleBlockMaxSize(sampleBlockMaxSize),
      m_llRecordCount(recordCount), m_llTotalSize(totalSize < 0 ? 0 : totalSize),
      m_strCheckVersion(checkVersion), m_strCacheDirVersion(cacheDirVersion),
      m_strPreDownloadDirVersion(preDownloadDirVersion), m_bSampleHashSwitch(sampleHashSwitch),
      m_bHashCacheSwitch(hashCacheSwitch), m_nCheckFrom(eCheckFrom), m_bPreDownloadSwitch(preDownloadSwitch),
      m_bIsPreDownload(eCheckFrom == 4)
{
}

// A null entry in the services falls back to the process-wide instance, as in the three accessors
// below. The choice is made again on each call, so nothing is looked up before the thread needs
// it.
LdGameFileDataManager* LdGameFileSampleHashCheckThread::store() const
{
    return m_services.store ? m_services.store : LdGameFileDataManager::instance();
}

LdGameFileManager* LdGameFileSampleHashCheckThread::files() const
{
    return m_services.files ? m_services.files : LdGameFileManager::instance();
}

LdGameFileCheckCachedManager* LdGameFileSampleHashCheckThread::cache() const
{
    return m_services.cache ? m_services.cache : LdGameFileCheckCachedManager::instance();
}

LdGameDownManager* LdGameFileSampleHashCheckThread::down() const
{
    return m_services.down ? m_services.down : LdGameDownManager::instance();
}

// Only sets the flag. run() looks at it between records, so a file that is being hashed is
// finished and its verdict recorded before the thread stops.
void LdGameFileSampleHashCheckThread::Abort()
{
    LD_LOGI("abort sample hash check");
    m_bAbort.store(true);
}

void LdGameFileSampleHashCheckThread::run()
{
    LD_LOGI("%s,start to check file,sampleSwitch:%d,bHashCacheCheckAccSwitch:%d,sampleNums:%lf,"
            "sampleBlockMaxSize:%lld,checkFrom:%d",
            utf8(m_strThreadName).constData(), int(m_bSampleHashSwitch), int(m_bHashCacheSwitch),
            m_dSampleNum, static_cast<long long>(m_llSampleBlockMaxSize), m_nCheckFrom);

    // Sampling values that describe no sampling would leave every record unchecked and the check
    // would report nothing to download: such a run takes the full MD5 instead.
    if (m_bSampleHashSwitch && (m_llSampleBlockMaxSize < 1 || !(m_dSampleNum > 0))) {
        // The negated comparison above also catches a NaN sample count, which a plain test for <=
        // 0 would let through.
        LD_LOGW("%s :exit,blockMaxSize:%lld,smapleNums:%lf, full md5 instead",
                utf8(m_strThreadName).constData(), static_cast<long long>(m_llSampleBlockMaxSize),
                m_dSampleNum);
        m_bSampleHashSwitch = false;
    }

    // The folders are resolved once per run. Without an install folder the others stay empty too,
    // and each record is then queued for download without a search.
    m_strInstallDir = files()->getInstallDirectory();
    m_strInstalledVersion = files()->getLocalVersion();
    if (!m_strInstallDir.isEmpty()) {
        LdSystem* system = LdSystem::instance();
        m_strCacheDir = system->getGameDirectoryPath(m_strInstallDir);
        // A pre-download check needs this folder even with the switch off, because it is where its
        // downloads are staged.
        if (m_bIsPreDownload || (m_bPreDownloadSwitch && m_nCheckFrom != 2) || m_bTakesFromPreDownload)
            m_strPreDownloadDir = system->getGamePreDownloadDirectoryPath(m_strInstallDir);
    }

    LdGameFileDataManager* data = store();
    for (;;) {
        // The abort is tested before the store's count, so an abort set during the last record
        // still ends in the aborted signal and not in the finished one. Records not yet taken stay
        // in the store.
        if (m_bAbort.load()) {
            LD_LOGI("file check aborted, threadId: %d", m_nIndex);
            flushReport();
            emit SignalFileCheckAborted();
            return;
        }
        if (data->getSampleHashFileModelCount() <= 0)
            break;
        handleCheckSampleHashFile();
    }
    // Bytes held back by the throttle must go out before the finished signal, or a listener would
    // see the check end short of its total.
    flushReport();
    down()->addCheckedFile(m_llRecordCount, true);
    emit signalFileCheckFinished(m_strThreadName);
    LD_LOGI("%s,end check file:%d", utf8(m_strThreadName).constData(), m_nCheckedCount);
}

void LdGameFileSampleHashCheckThread::handleCheckSampleHashFile()
{
    // The count and the take are two separate steps, so the store can be empty by now. A null
    // record is no error: run() simply looks at the count again.
    std::unique_ptr<LdGameFileMode> mode(store()->takeSampleHashFileModel());
    if (!mode) {
        LD_LOGI("%s:model is nullptr", utf8(m_strThreadName).constData());
        return;
    }
    ++m_nCheckedCount;

    const bool repair = m_nCheckFrom == 2;
    CacheHint hint;
    if (m_bHashCacheSwitch) {
        if (repair)
            cache()->findRepairCheckedItem(mode->dest, hint.found, hint.isNeedDownload, hint.folder,
                                           &hint.md5, &hint.size, &hint.fileId);
        else
            cache()->findCheckedItem(mode->dest, hint.found, hint.isNeedDownload, hint.folder, &hint.md5,
                                     &hint.size, &hint.fileId);
    }

    QString foundDir;
    const Result result = CheckNeedDownFileModel(mode.get(), hint, foundDir);

    if (m_bHashCacheSwitch) {
        // m_lastFoundIdentity may still hold the value of an earlier record, so it is used only
        // when this record was found in a folder.
        const LdFileIdentity identity = foundDir.isEmpty() ? LdFileIdentity() : m_lastFoundIdentity;
        if (repair)
            cache()->addRepairGameFileCheckItem(mode.get(), result.second, foundDir, m_nIndex, identity);
        else
            cache()->addGameFileCheckItem(mode.get(), result.second, foundDir, m_nIndex, m_bIsPreDownload,
                                          identity);
    }

    // The size is copied because the record is handed over to the store below and must not be
    // touched after that.
    const qint64 size = mode->size;
    if (!result.second) {
        down()->addCheckedSize(size, m_llTotalSize);
    } else {
        // result.first is what is still to be fetched. For a file of 1000 bytes with 400 already
        // staged it is 600, so 400 count as checked.
        down()->addCheckedSize(size - result.first, m_llTotalSize);
        store()->pushMode(mode.release());
    }
    // In a normal check a record counts here if it needs downloading or had no cached verdict. In
    // a repair only a missing verdict counts, whatever the result.
    if ((result.second && !repair) || !hint.found)
        down()->addCheckedFile(m_llRecordCount, false);
}

// Returns the bytes still to fetch and whether a download is needed. The order of the folders
// matters: a copy in the install folder needs no move, while one found in a staging folder is also
// put on the move list.
LdGameFileSampleHashCheckThread::Result
LdGameFileSampleHashCheckThread::CheckNeedDownFileModel(LdGameFileMode* mode, const CacheHint& hint,
                                                        QString& foundDir)
{
    if (!mode)
        return Result(0, false);
    LdGameFileDataManager* data = store();
    const qint64 size = mode->size;
    const QString& dest = mode->dest;

    if (m_strInstallDir.isEmpty() && m_strCacheDir.isEmpty()) {
        data->addCachedCheckSize(size);
        return Result(size, true);
    }

    // Excluded files are taken as present without a look at the disk, but only if a version is
    // installed; a first install checks them like the others. The three sizes stand for the three
    // folder tests that are skipped.
    if (data->isInExcludePath(dest, m_bIsPreDownload) && !m_strInstalledVersion.isEmpty()) {
        mode->localSize = size;
        data->addLocalFileSize(size);
        report(3 * size);
        return Result(0, false);
    }

    if (checkFile(m_strInstallDir, dest, size, mode->md5, mode->sampleHash, hint)) {
        mode->localSize = size;
        data->addLocalFileSize(size);
        foundDir = m_strInstallDir;
        // checkFile() has reported one size already; these two stand for the cache and
        // pre-download folders that need no search now.
        report(2 * size);
        return Result(0, false);
    }

    if (checkFile(m_strCacheDir, dest, size, mode->md5, mode->sampleHash, hint)) {
        mode->localSize = size;
        data->addLocalFileSize(size);
        data->addFileToMoveModel(m_strCacheDir, dest, size, true);
        foundDir = m_strCacheDir;
        report(size);
        return Result(0, false);
    }

    const bool preDownloadFolderSet =
        !m_strPreDownloadDir.isEmpty() &&
        ((m_bPreDownloadSwitch && m_nCheckFrom != 2) || m_bTakesFromPreDownload);
    if (preDownloadFolderSet) {
        if (checkFile(m_strPreDownloadDir, dest, size, mode->md5, mode->sampleHash, hint)) {
            mode->localSize = size;
            data->addLocalFileSize(size);
            data->addFileToMoveModel(m_strPreDownloadDir, dest, size, true);
            foundDir = m_strPreDownloadDir;
            return Result(0, false);
        }
    } else {
        // Stands in for the pre-download test that does not take place, keeping the record's
        // progress at three sizes.
        report(size);
    }

    const QString target = m_bIsPreDownload ? m_strPreDownloadDir : m_strCacheDir;
    const QString targetVersion = m_bIsPreDownload ? m_strPreDownloadDirVersion : m_strCacheDirVersion;
    qint64 need = size;
    // Without a target folder nothing can be staged, and no path may be built on an empty folder.
    // A destination that would leave the folder is neither staged nor moved.
    const QString path = target.isEmpty() ? QString() : LdInputValidator::joinUnderBase(target, dest);
    if (!path.isEmpty()) {
        // The move is listed before the download has taken place, so the staged file goes to the
        // install folder once it is complete.
        data->addFileToMoveModel(target, dest, size, true);
        const QFileInfo info(path);
        if (info.exists()) {
            // A shorter staged file of the same version is a partial download to be continued:
            // with 400 of 1000 bytes there, 600 are needed. An unset folder version counts as the
            // same. A copy of another version, or one that is long enough but failed the test, is
            // signalled as wrong and needed in full.
            const bool sameVersion = targetVersion.isEmpty() || targetVersion == m_strCheckVersion;
            if (sameVersion && info.isFile() && info.size() < size)
                need = size - info.size();
            else if (size > 0)
                emit signalAddWrongVersionFile(target, dest);
            // An empty file replaces whatever is staged for it when it is queued; deleting the
            // staged copy later would remove that empty file too.
        }
    }
    data->addCachedCheckSize(need);
    return Result(need, true);
}

// Every way out reports exactly one size, which the callers' sums rely on. A true result always
// sets m_lastFoundIdentity as well.
bool LdGameFileSampleHashCheckThread::checkFile(const QString& folder, const QString& dest, qint64 size,
                                                const QString& md5, const QString& sampleHash,
                                                const CacheHint& hint)
{
    if (folder.isEmpty() || dest.isEmpty() || md5.isEmpty()) {
        report(size);
        return false;
    }
    // A destination that would leave the folder names no file of the game.
    const QString path = LdInputValidator::joinUnderBase(folder, dest);
    const LdFileIdentity before = LdFileIdentity::of(path);
    // The size test spares hashing a file that cannot match. A record of size 0 never passes, so
    // empty files are always queued again.
    if (path.isEmpty() || !before.isValid() || before.size != size || size <= 0) {
        report(size);
        return false;
    }

    // The cache vouches only for the very file it saw: same folder, same expected MD5 and size, and
    // not written or replaced since. A verdict for another version of the file (say from a
    // pre-download check) proves nothing.
    if (hint.found && !hint.isNeedDownload && QDir::cleanPath(folder) == QDir::cleanPath(hint.folder) &&
        LdInputValidator::sameMd5(hint.md5, md5) && hint.size == size &&
        before.sameAs(LdFileIdentity::fromText(hint.fileId))) {
        m_lastFoundIdentity = before;
        report(size);
        return true;
    }

    // A sample hash that is not an MD5 would let any file of the right size pass the tail test.
    if (!m_bSampleHashSwitch || !LdInputValidator::isMd5Hex(sampleHash))
        return fullMd5Matches(path, size, md5, before);
    bool intact = false;
    {
        // Sampling gives no progress while it runs, so the whole size is reported afterwards. An
        // empty result counts as a failed test.
        const QByteArray sampled = GetFileSampleMd5(path, m_llSampleBlockMaxSize, m_dSampleNum);
        report(size);
        intact = !sampled.isEmpty() && QString::fromLatin1(sampled).endsWith(sampleHash, Qt::CaseInsensitive);
    }
    // A copy written while it was read vouches for nothing later on.
    if (intact)
        m_lastFoundIdentity = LdFileIdentity::of(path).sameAs(before) ? before : LdFileIdentity();
    return intact;
}

// Collects bytes and sends them on at most once per interval. The first call finds the clock not
// started and sends at once; later ones may leave a rest, which run() flushes at its end.
void LdGameFileSampleHashCheckThread::report(qint64 size)
{
    m_llUnreported += size;
    if (!m_reportClock.isValid() || m_reportClock.elapsed() >= kReportIntervalMs)
        flushReport();
}

void LdGameFileSampleHashCheckThread::flushReport()
{
    // The clock restarts even if nothing is pending, so the next interval is counted from here.
    m_reportClock.start();
    if (m_llUnreported == 0)
        return;
    const qint64 size = m_llUnreported;
    m_llUnreported = 0;
    emit signalFileCheckSize(qlonglong(size));
}

// Hashes the whole file and reports progress on the way. The identity taken before the read is
// compared with the one of the open descriptor afterwards; if they differ, a matching file still
// passes, but no usable identity is kept for the cache.
bool LdGameFileSampleHashCheckThread::fullMd5Matches(const QString& path, qint64 size, const QString& md5,
                                                     const LdFileIdentity& before)
{
    // The path was looked at already: no special file is opened here.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        report(size);
        return false;
    }
    LdMd5 hash;
    // The buffer is allocated for the first full hash and reused for later files of this thread.
    if (!m_hashBuffer)
        m_hashBuffer.reset(new char[kHashReadBytes]);
    char* const buffer = m_hashBuffer.get();
    bool ok = hash.isValid();
    qint64 read = 0;
    qint64 reported = 0;
    while (ok) {
        const ssize_t n = ::read(fd, buffer, std::size_t(kHashReadBytes));
        // A read interrupted by a signal is repeated; any other read error fails the file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        ok = hash.addData(buffer, std::size_t(n));
        read += n;
        // Reports stop at the expected size even if the file grows meanwhile. For 2.5 MiB, one
        // read can give two reports of 1 MiB, and the remaining 0.5 MiB follows after the loop.
        while (read - reported >= kReportBytes && reported + kReportBytes <= size) {
            report(kReportBytes);
            reported += kReportBytes;
        }
    }
    // A copy written while it was read vouches for nothing later on.
    const LdFileIdentity after = LdFileIdentity::ofDescriptor(fd);
    ::close(fd);
    // Whatever was read, the test accounts for exactly the file's size.
    if (size > reported)
        report(size - reported);
    if (!ok || !LdInputValidator::sameMd5(QString::fromLatin1(hash.resultHex()), md5))
        return false;
    m_lastFoundIdentity = after.sameAs(before) ? before : LdFileIdentity();
    return true;
}
