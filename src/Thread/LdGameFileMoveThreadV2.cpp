/*
 * Installs an update by moving the files on the store's move list from their source folders to the
 * base path. run first renames whole folders where the source tree and the list agree exactly,
 * then takes the remaining entries one at a time, and moveSingleFile renames each or falls back to
 * a copy. Failed entries go back into the list and are signalled with the error; the cleanup of
 * unused files and staging folders comes only after a pass without failures. An interruption
 * request ends the pass early with neither signal. The base path has to be set before the thread
 * starts.
 */
#include "Thread/LdGameFileMoveThreadV2.h"

#include "Common/LdLog.h"
#include "Game/LdGameFileDataManager.h"
#include "Report/LdEventReport.h"
#include "System/LdSystem.h"
#include "Utils/LdInputValidator.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMetaType>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

QString shown(const QString& text)
{
    return LdInputValidator::printable(text);
}

void selfError(const QString& message)
{
    LdEventReport::reportSelfErrorMessage(utf8(message).constData(), -1);
}

QString errnoText(int error)
{
    return QStringLiteral("%1 (%2)").arg(error).arg(QString::fromLocal8Bit(std::strerror(error)));
}

// Closes fd keeping the errno of the failure that came first.
int failWith(int fd, const QByteArray& temp)
{
    // Read before close and unlink, which can overwrite errno. A zero becomes EIO, because callers
    // take 0 for success.
    const int error = errno != 0 ? errno : EIO;
    if (fd >= 0)
        ::close(fd);
    if (!temp.isEmpty())
        ::unlink(temp.constData());
    return error;
}

// Copies source over dest through a temporary file beside dest, so that dest is always either the
// old file or the whole new one. 0 or the errno of the failing call.
int copyReplacing(const QString& source, const QString& dest)
{
    const QByteArray from = QFile::encodeName(source);
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return failWith(-1, QByteArray());
    struct stat info;
    if (::fstat(in, &info) != 0)
        return failWith(in, QByteArray());

    // The temporary file sits in the destination's folder because the final rename works only
    // within one file system. mkstemp writes the real name over the X characters in this buffer,
    // so the later unlink and rename use the right file.
    QByteArray temp = QFile::encodeName(dest) + ".ldmove.XXXXXX";
    const int out = ::mkstemp(temp.data());
    if (out < 0)
        return failWith(in, QByteArray());
    auto fail = [&]() {
        const int error = errno != 0 ? errno : EIO;
        ::close(in);
        ::close(out);
        ::unlink(temp.constData());
        return error;
    };
    // mkstemp creates the file readable by its owner only, so the source's permissions are set
    // here; the mask drops the set-user-ID, set-group-ID and sticky bits.
    if (::fchmod(out, info.st_mode & 0777) != 0)
        return fail();
    static constexpr size_t kBufferBytes = 1024 * 1024;
    const std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
    for (;;) {
        // A copy of a large file must not hold up a quitting launcher; the source stays staged.
        if (QThread::currentThread()->isInterruptionRequested()) {
            errno = EINTR;
            return fail();
        }
        const ssize_t got = ::read(in, buffer.get(), kBufferBytes);
        if (got < 0) {
            // A signal interrupted the call before any data arrived, so it is repeated. The EINTR
            // set above for a quitting launcher does end the copy.
            if (errno == EINTR)
                continue;
            return fail();
        }
        if (got == 0)
            break;
        ssize_t written = 0;
        // write may take less than it was given: if 600000 of 1048576 bytes went out, the next
        // call starts at 600000 and asks for the remaining 448576.
        while (written < got) {
            const ssize_t n = ::write(out, buffer.get() + written, size_t(got - written));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return fail();
            }
            written += n;
        }
    }
    // The data is flushed before the rename, so that a crash cannot leave the final name on a file
    // whose contents never reached the disk.
    if (::fsync(out) != 0)
        return fail();
    ::close(in);
    // From here on the fail helper must not be used: it would close both descriptors a second
    // time.
    if (::close(out) != 0) {
        const int error = errno != 0 ? errno : EIO;
        ::unlink(temp.constData());
        return error;
    }
    if (::rename(temp.constData(), QFile::encodeName(dest).constData()) != 0) {
        const int error = errno != 0 ? errno : EIO;
        ::unlink(temp.constData());
        return error;
    }
    return 0;
}

} // namespace

// With a null store the shared instance is used, looked up at each call of store().
LdGameFileMoveThreadV2::LdGameFileMoveThreadV2(int eCheckFrom, LdGameFileDataManager* store)
    : m_pStore(store), m_nCheckFrom(eCheckFrom)
{
    // SignalMoveErrorOccurred carries this list, and a queued connection to another thread can
    // only copy argument types that are registered by name.
    qRegisterMetaType<QList<QMap<QString, QString>>>("QList<QMap<QString,QString>>");
    setObjectName(QStringLiteral("LdGameFileMoveThreadV2_") +
                  QString::number(QDateTime::currentSecsSinceEpoch()));
}

LdGameFileDataManager* LdGameFileMoveThreadV2::store() const
{
    return m_pStore ? m_pStore : LdGameFileDataManager::instance();
}

// An empty path is refused with -1 and leaves the earlier value in place.
int LdGameFileMoveThreadV2::setBasePath(const QString& path)
{
    if (path.isEmpty())
        return -1;
    m_strBasePath = path;
    return 0;
}

// Remembers the folders it has made or found, so later files for the same folder skip the disk. A
// failed mkpath is not remembered and is tried again next time.
bool LdGameFileMoveThreadV2::ensureFolder(const QString& folder)
{
    if (m_destFolders.contains(folder))
        return true;
    if (!QDir().mkpath(folder))
        return false;
    m_destFolders.insert(folder);
    return true;
}

// Returns kMoveOk, one of the class's own codes, or the plain errno of a failed copy. bCanRetry
// starts as true and is cleared where the source is missing or the name is refused, since
// repeating the same move would not help there.
int LdGameFileMoveThreadV2::moveSingleFile(const QString& sourceDir, const QString& destPath, QString& errMsg,
                                           bool& bCanRetry)
{
    errMsg.clear();
    bCanRetry = true;
    // Both names come from lists the servers wrote: neither end of the move may leave its folder.
    QString reason;
    const QString sourceFile = LdInputValidator::joinUnderBase(sourceDir, destPath, &reason);
    const QString destFile =
        sourceFile.isEmpty() ? QString() : LdInputValidator::joinUnderBase(m_strBasePath, destPath, &reason);
    LD_LOGD("move file: %s -> %s", utf8(shown(sourceFile)).constData(), utf8(shown(destFile)).constData());

    // Looked at once for all the files that come from it.
    if (!m_sourceFolders.contains(sourceDir)) {
        // Tested ahead of the refused name, so a missing source folder is reported as that even if
        // the name is bad too. Only folders that were found are remembered.
        if (!QFileInfo(sourceDir).isDir()) {
            errMsg = QStringLiteral("sourceDirPath does not exist: %1, path: %2").arg(sourceDir, destPath);
            bCanRetry = false;
            return kSourceDirMissing;
        }
        m_sourceFolders.insert(sourceDir);
    }
    if (sourceFile.isEmpty() || destFile.isEmpty()) {
        errMsg = QStringLiteral("destPath refused: %1 (%2)").arg(shown(destPath), reason);
        bCanRetry = false;
        return kSourceFileMissing;
    }
    const QByteArray from = QFile::encodeName(sourceFile);
    struct stat info;
    if (::stat(from.constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        errMsg = QStringLiteral("fileResPath does not exist: %1").arg(sourceFile);
        bCanRetry = false;
        return kSourceFileMissing;
    }

    // A file (or link) at the destination is replaced by the rename itself, so the old copy stays
    // until the new one has its name. The destination's folder is made only when the rename finds
    // it missing: most files go into a folder that is there already.
    const QByteArray to = QFile::encodeName(destFile);
    int renamed = ::rename(from.constData(), to.constData());
    if (renamed != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        const QString destFolder = QFileInfo(destFile).absolutePath();
        // The set may still list a folder that has since been removed. Without this line
        // ensureFolder would answer from memory and the second rename would fail like the first.
        m_destFolders.remove(destFolder);
        if (!ensureFolder(destFolder)) {
            errMsg = QStringLiteral("create dir(mkpath) failed, dir: %1").arg(destFolder);
            return kDestDirFailed;
        }
        renamed = ::rename(from.constData(), to.constData());
    }
    if (renamed == 0)
        return kMoveOk;
    // Saved at once, because the file queries below can change errno.
    const int renameError = errno;

    // Anything else at the destination, a folder above all, is not ours to delete.
    const QFileInfo dest(destFile);
    // A link to a folder is let through: the rename at the end of the copy replaces the link
    // itself, not the folder behind it.
    if (dest.isDir() && !dest.isSymLink()) {
        errMsg =
            QStringLiteral("file remove failed, err: %1, file: %2").arg(errnoText(renameError), destFile);
        return kDestRemoveFailed;
    }
    LD_LOGW("%s", utf8(QStringLiteral("file rename failed, err: %1, dest exists: %2")
                           .arg(errnoText(renameError))
                           .arg(dest.exists() ? 1 : 0))
                      .constData());

    // Across volumes only a copy works; the source stays in the staging folder, which goes later.
    const int copyError = copyReplacing(sourceFile, destFile);
    if (copyError != 0) {
        errMsg = QStringLiteral("copy file to game fail, err: %1, dest path: ").arg(errnoText(copyError)) +
                 destFile;
        return copyError;
    }
    return kMoveOk;
}

namespace {
// The regular files (prefix + "/" + name, recursively) and the folders below folder; false at
// anything else (a link, a special file) or a folder that cannot be read.
bool listTree(const QByteArray& folder, const QString& prefix, QStringList* files, QStringList* folders,
              int depth)
{
    // The top folder counts as depth 0, so the limit stops a very deep tree from exhausting the
    // stack; such a folder then falls back to single moves.
    if (depth > 64)
        return false;
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return false;
    bool ok = true;
    while (ok) {
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        const QByteArray path = folder + '/' + name;
        unsigned char type = entry->d_type;
        // Some file systems leave the entry type unknown. lstat does not follow links, so a link
        // stays a link here and makes the tree unfit for a folder move.
        if (type == DT_UNKNOWN) {
            struct stat info;
            if (::lstat(path.constData(), &info) != 0)
                type = DT_UNKNOWN;
            else
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
        }
        // The prefix is carried along so that results compare directly with list entries: prefix
        // data/a and name x.bin give data/a/x.bin.
        const QString relative = prefix + QLatin1Char('/') + QFile::decodeName(name);
        if (type == DT_REG) {
            files->append(relative);
        } else if (type == DT_DIR) {
            folders->append(relative);
            // A failure below ends this loop too, but by way of the flag, so that closedir still
            // runs at each level.
            ok = listTree(path, relative, files, folders, depth + 1);
        } else {
            ok = false;
        }
    }
    ::closedir(dir);
    return ok;
}

// Counts separators: a is 0 and a/b/c is 2.
int depthOf(const QString& relative)
{
    return relative.count(QLatin1Char('/'));
}
} // namespace

// Finds folders that can move with a single rename: nothing exists at the destination, the files
// on disk are exactly the listed ones, and no subfolder is without a listed file. Whatever does
// not qualify is left out of the plan and stays in the list for the single moves.
QList<LdGameFileMoveThreadV2::FolderMove>
LdGameFileMoveThreadV2::planFolderMoves(const QList<QPair<QString, QString>>& entries) const
{
    QList<FolderMove> plans;
    if (m_strBasePath.isEmpty())
        return plans;
    const QString base = QDir::cleanPath(m_strBasePath);
    // Source folder -> the listed files under it (clean relative path -> the move list's entry).
    QHash<QString, QHash<QString, QString>> bySource;
    QSet<QString> twice;
    for (const QPair<QString, QString>& entry : entries) {
        if (entry.first.isEmpty() || !LdInputValidator::checkRelativePath(entry.second))
            continue;
        const QString source = QDir::cleanPath(entry.first);
        // Different spellings of one path must meet under one key: /a//b.bin becomes a/b.bin. The
        // entry's own spelling is kept as the value, because moveFolders hands it back to the
        // store.
        const QString relative =
            QDir::cleanPath(entry.second.startsWith(QLatin1Char('/')) ? entry.second.mid(1) : entry.second);
        QHash<QString, QString>& listed = bySource[source];
        // Two entries for one file: only the file by file moves tell them apart.
        if (listed.contains(relative))
            twice.insert(source);
        listed.insert(relative, entry.second);
    }
    for (auto it = bySource.constBegin(); it != bySource.constEnd(); ++it) {
        const QString& source = it.key();
        const QHash<QString, QString>& listed = it.value();
        if (twice.contains(source) || source == base)
            continue;
        // Every folder that holds listed files, with how many it holds.
        QHash<QString, int> filesUnder;
        for (auto file = listed.constBegin(); file != listed.constEnd(); ++file) {
            const QString& relative = file.key();
            // Each parent folder counts the file, so a/b/c.bin adds one to a and one to a/b.
            for (int slash = relative.indexOf(QLatin1Char('/')); slash > 0;
                 slash = relative.indexOf(QLatin1Char('/'), slash + 1))
                ++filesUnder[relative.left(slash)];
        }
        QStringList candidates = filesUnder.keys();
        // Shallow folders come first, so a chosen parent is known before its subfolders are looked
        // at, and those are skipped because they travel with it.
        std::sort(candidates.begin(), candidates.end(), [](const QString& a, const QString& b) {
            const int da = depthOf(a);
            const int db = depthOf(b);
            return da != db ? da < db : a < b;
        });
        QSet<QString> chosen;
        for (const QString& folder : qAsConst(candidates)) {
            bool inChosen = false;
            for (int slash = folder.indexOf(QLatin1Char('/')); slash > 0 && !inChosen;
                 slash = folder.indexOf(QLatin1Char('/'), slash + 1))
                inChosen = chosen.contains(folder.left(slash));
            if (inChosen)
                continue;
            const QString dest = base + QLatin1Char('/') + folder;
            struct stat info;
            // Only a clear ENOENT counts as free; a link, or an error of another kind, leaves the
            // folder to the single moves. If data is installed and data/new is not, data is passed
            // over and data/new can still be chosen.
            if (::lstat(QFile::encodeName(dest).constData(), &info) == 0 || errno != ENOENT)
                continue;
            QStringList files;
            QStringList folders;
            const QString from = source + QLatin1Char('/') + folder;
            if (!listTree(QFile::encodeName(from), folder, &files, &folders, 0) ||
                files.size() != filesUnder.value(folder))
                continue;
            // Equal counts alone are not enough, as one unlisted file could stand in for a missing
            // one. Equal counts with each file on disk found in the list mean that both sets are
            // the same.
            bool exact = true;
            QStringList destPaths;
            for (const QString& file : qAsConst(files)) {
                const auto found = listed.constFind(file);
                if (found == listed.constEnd()) {
                    exact = false;
                    break;
                }
                destPaths.append(found.value());
            }
            // An empty subfolder holds no listed file and would be carried into the install folder
            // by the rename, so it rules the folder out.
            for (const QString& sub : qAsConst(folders))
                exact = exact && filesUnder.contains(sub);
            if (!exact)
                continue;
            chosen.insert(folder);
            plans.append(FolderMove{from, dest, destPaths});
        }
    }
    return plans;
}

// Returns false only when interrupted; a folder that cannot be moved is no failure, because its
// entries are still in the list.
bool LdGameFileMoveThreadV2::moveFolders(int& moved)
{
    LdGameFileDataManager* data = store();
    const QList<FolderMove> plans = planFolderMoves(data->fileToMoveEntries());
    for (const FolderMove& plan : plans) {
        if (isInterruptionRequested())
            return false;
        // Should two sources plan the same destination, the second rename meets a folder that is
        // not empty and fails, and its files then go singly. A rename across volumes fails here in
        // the same way.
        if (!ensureFolder(QFileInfo(plan.dest).absolutePath()) ||
            ::rename(QFile::encodeName(plan.source).constData(), QFile::encodeName(plan.dest).constData()) !=
                0) {
            LD_LOGW("move folder failed, its files go one by one: %s -> %s, err: %s",
                    utf8(shown(plan.source)).constData(), utf8(shown(plan.dest)).constData(),
                    utf8(errnoText(errno)).constData());
            continue;
        }
        // Taken off the list right after the rename; otherwise the loop in run would look for
        // sources that have gone and count them as failed. A folder of 40 files raises moved by 40
        // in one step.
        data->takeFilesToMove(plan.destPaths);
        moved += plan.destPaths.size();
        LD_LOGI("move folder: %s -> %s, files: %d", utf8(shown(plan.source)).constData(),
                utf8(shown(plan.dest)).constData(), int(plan.destPaths.size()));
        if (m_afterMove)
            m_afterMove(moved);
    }
    return true;
}

// Failures here are only logged, so a file that cannot be removed does not turn a finished move
// into an error.
void LdGameFileMoveThreadV2::removeUnUsingFiles()
{
    const QString base = m_strBasePath;
    if (base.isEmpty() || !QFileInfo(base).isDir())
        return;
    const QStringList unused = store()->getUnusingFilesList();
    if (unused.isEmpty())
        return;
    const QHash<QString, QString> remote = store()->getCurrentDestinations();
    for (const QString& name : unused) {
        QString reason;
        const QString path = LdInputValidator::joinUnderBase(base, name, &reason);
        if (path.isEmpty()) {
            LD_LOGW("un-using file refused: %s (%s)", utf8(shown(name)).constData(),
                    utf8(reason).constData());
            continue;
        }
        LD_LOGI("un-using file: %s", utf8(path).constData());
        // The lookup ignores case: Data/A.bin is searched as data/a.bin, so a file that the
        // current index lists in another spelling is kept.
        const QString key = name.toLower();
        if (remote.contains(key)) {
            LD_LOGW("%s", utf8(QStringLiteral("Not remove the unused file is in server file list: ") +
                               QStringLiteral("%1, key=%2").arg(name, key))
                              .constData());
            continue;
        }
        const QFileInfo info(path);
        // The link test is needed because isFile looks at the target, and a link whose target is
        // gone would otherwise be passed over. Folders are left alone.
        if (!info.isSymLink() && !info.isFile()) {
            LD_LOGI("failed to remove un-using files: %s", utf8(path).constData());
            continue;
        }
        if (QFile::remove(path) || ::unlink(QFile::encodeName(path).constData()) == 0)
            LD_LOGI("succeed in remove un-using files: %s", utf8(path).constData());
        else
            LD_LOGW("code:%d, failed to remove un-using files: %s", errno, utf8(path).constData());
    }
}

// An empty or absent path counts as done. A failed removal is logged and reported, but the caller
// goes on.
void LdGameFileMoveThreadV2::removeStagingFolder(const QString& path, bool preDownload)
{
    const char* failText = preDownload ? "move game files error, remove pre-download dir failed"
                                       : "move game files error, remove cache dir failed";
    if (preDownload)
        LD_LOGI("remove preDownloadPath: %s", utf8(path).constData());
    else
        LD_LOGI("remove cachePath: %s", utf8(path).constData());
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    if (!QDir(path).removeRecursively()) {
        LD_LOGE("%s: %s", failText, utf8(path).constData());
        selfError(QString::fromLatin1(failText));
    }
}

void LdGameFileMoveThreadV2::run()
{
    LdGameFileDataManager* data = store();
    // Read before anything is moved, since both phases shorten the list; the messages below give
    // their counts against this number.
    const int total = data->getFileToMoveModelCount();
    LD_LOGI("running moving file thread, total moving task: %d", total);

    QList<FailedInfo> failed;
    QMap<int, int> perCode;
    int lastError = 0;
    bool canRetryAll = true;
    QString sourceDir;
    QString destPath;
    int moved = 0;
    // Whole folders first, in one rename each, where nothing of theirs is in the install folder yet.
    if (!moveFolders(moved)) {
        LD_LOGW("move interrupted after %d of %d files; the rest stays staged", moved, total);
        return;
    }
    for (;;) {
        // Tested before the next entry is taken, so an interruption between files leaves no entry
        // taken but unmoved.
        if (isInterruptionRequested()) {
            LD_LOGW("move interrupted after %d of %d files; the rest stays staged", moved, total);
            return;
        }
        if (!data->takeFileToMoveModel(sourceDir, destPath))
            break;
        if (sourceDir.isEmpty() || destPath.isEmpty()) {
            LD_LOGW("%s",
                    utf8(QStringLiteral("sourceDir(%1) or destPath(%2) isEmpty").arg(sourceDir, destPath))
                        .constData());
            continue;
        }
        QString errMsg;
        bool canRetry = true;
        const int code = moveSingleFile(sourceDir, destPath, errMsg, canRetry);
        if (code == kMoveOk) {
            ++moved;
            if (m_afterMove)
                m_afterMove(moved);
            continue;
        }
        lastError = code;
        ++perCode[code];
        // One entry that cannot be retried is enough to mark the whole pass as not retryable.
        if (!canRetry)
            canRetryAll = false;
        failed.append(
            FailedInfo{{QStringLiteral("sourceDir"), sourceDir}, {QStringLiteral("destPath"), destPath}});
        LD_LOGW("%s", utf8(QStringLiteral("move file failed, err: %1, errMsg: %2, (%3, %4)")
                               .arg(code)
                               .arg(errMsg, shown(sourceDir), shown(destPath)))
                          .constData());
    }

    if (!failed.isEmpty()) {
        QStringList stat;
        // The map is ordered by code; five failures with code 2 and one with code 28 read as 2: 5,
        // 28: 1.
        for (auto it = perCode.constBegin(); it != perCode.constEnd(); ++it)
            stat << QStringLiteral("%1: %2").arg(it.key()).arg(it.value());
        const QString result =
            QStringLiteral("move file to game failed count: %1/%2, lastErrorCode: %3, stat: %4")
                .arg(failed.size())
                .arg(total)
                .arg(lastError)
                .arg(stat.join(QStringLiteral(", ")));
        LD_LOGW("%s", utf8(result).constData());
        selfError(result);
        // A retry moves exactly what failed this time.
        data->resetFileToMoveModelList();
        // The list is rebuilt before the signal goes out, so a receiver that starts a retry at
        // once finds the failed entries in it.
        for (const FailedInfo& entry : qAsConst(failed))
            data->addFileToMoveModel(entry.value(QStringLiteral("sourceDir")),
                                     entry.value(QStringLiteral("destPath")), 1, true);
        emit SignalMoveErrorOccurred(result, failed, canRetryAll);
        // Leaves before any cleanup, because the staging folders still hold the sources that a
        // retry needs.
        return;
    }

    removeUnUsingFiles();
    LdSystem* system = LdSystem::instance();
    removeStagingFolder(system->getGameDirectoryPath(), false);
    // The pass commits the remote version. A finished pre-download of another version stays for its
    // update; one of this version, or one the index no longer offers, goes with its chunk folder.
    if (m_nCheckFrom != LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD) {
        const QString committing = data->getRemoteVersion();
        data->removeStalePreDownloadFolders(m_strBasePath, committing, committing);
    }
    // Sent last, when the cleanup has been tried, so a receiver does not run alongside the
    // removals above.
    emit SignalMoveSucceed();
}
