/*
 * Decides for one file of a chunked download whether a complete copy exists or which chunks must
 * be fetched. CheckNeedDownload tries the skip rule, the installed copy, the staged copy, the
 * additional folders and then the single chunks, and the first step that decides sets the result's
 * type and source folder. The installed file opened on the way is passed on, so that old chunks
 * can be cut out of it. Progress runs through credit, and stop requests are polled between steps
 * and read blocks. CheckNothingOnDisk is a shortcut for files with nothing on disk, and the two
 * trust functions accept earlier results by file identity instead of hashing.
 */
#include "ChunkDown/LdChunkCheckProcess.h"

#include "ChunkDown/LdChunkLog.h"
#include "ChunkDown/LdChunkPathProbe.h"
#include "ChunkDown/LdChunkProcessUtil.h"
#include "Utils/LdInputValidator.h"
#include "Utils/LdMd5.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QJsonValue>

#include <cerrno>
#include <limits>

#include <sys/stat.h>

namespace {
QString md5Hex(const QByteArray& data)
{
    return QString::fromLatin1(LdMd5::hashHex(data));
}

QString shown(const QString& text)
{
    return LdInputValidator::printable(text);
}

// The identity a file had before it was read, when it still has it: a file written meanwhile
// vouches for nothing.
LdFileIdentity unchangedSince(const QString& path, const LdFileIdentity& before)
{
    return LdFileIdentity::of(path).sameAs(before) ? before : LdFileIdentity();
}
} // namespace

LdChunkCheckProcess::LdChunkCheckProcess(const LdChunkDownModel& model, const QString& chunkDir,
                                         const QString& localVersion, const LdChunkDownModel& oldModel,
                                         const QString& installFolder, const QString& installedFile,
                                         const QDir& stagingDir, const QList<QDir>& additionalDirs,
                                         bool ignoreDiff, const QStringList& excludeList,
                                         const CheckFunc& callback, QObject* parent)
    : QObject(parent), m_model(model), m_chunkDir(QDir::cleanPath(chunkDir)), m_strLocalVersion(localVersion),
      m_oldModel(oldModel), m_strInstallFolder(QDir::cleanPath(installFolder)), m_stagingDir(stagingDir),
      m_additionalDirs(additionalDirs), m_bIgnoreDiff(ignoreDiff), m_excludeList(excludeList),
      m_fnCallback(callback)
{
    if (!installedFile.isEmpty()) {
        // The installed copy is read for reusable chunks: only ever the file of this path inside
        // the install folder.
        const QString expected = m_strInstallFolder.isEmpty()
                                     ? QString()
                                     : LdInputValidator::joinUnderBase(m_strInstallFolder, m_model.destPath);
        // On a mismatch m_strInstalledFile stays empty, and the check goes on as if nothing were
        // installed.
        if (!expected.isEmpty() && QDir::cleanPath(installedFile) == expected) {
            m_strInstalledFile = expected;
        } else {
            LD_CHUNK_LOGW("installed file ignored, not inside the install folder: %s",
                          qUtf8Printable(shown(installedFile)));
        }
    }
}

LdChunkCheckProcess::~LdChunkCheckProcess() = default;

void LdChunkCheckProcess::setAborted()
{
    // Only sets a flag: the running check ends where it next polls for a stop, not at once.
    m_bAborted.exchange(true);
}

// Sums the bytes as well as reporting them, so that CheckNeedDownload can top the total up to the
// file's size at the end.
void LdChunkCheckProcess::credit(quint64 bytes)
{
    if (bytes == 0)
        return;
    m_llCredit += bytes;
    emit SignalCheckChunkSizeDone(qulonglong(bytes));
}

// True means the file is left as it is. Without a local version nothing is skipped. With
// m_bIgnoreDiff set the callback alone decides, and it is its false that means skip; the exclude
// list counts only when the flag is off.
bool LdChunkCheckProcess::isSkipped() const
{
    if (m_strLocalVersion.isEmpty())
        return false;
    if (m_bIgnoreDiff) {
        if (!m_fnCallback)
            return false;
        return !m_fnCallback(m_model.destPath, qint64(m_model.size), m_strInstallFolder);
    }
    return IsExcludedPath(m_model.destPath, m_excludeList);
}

bool LdChunkCheckProcess::IsExcludedPath(const QString& path, const QStringList& excludeList)
{
    for (const QString& entry : excludeList) {
        // The added slash makes an entry match whole folder names: "data" covers "data/a.bin", but
        // neither "database/a.bin" nor a file named "data". An empty entry becomes "/" and matches
        // no relative path.
        const QString prefix = entry.endsWith(QLatin1Char('/')) ? entry : entry + QLatin1Char('/');
        if (path.startsWith(prefix))
            return true;
    }
    return false;
}

namespace {
// Anything at path, a dangling link included: one lstat. Only a path that surely names nothing
// gives false; an empty path or any other failure leaves the decision to the full check.
bool somethingAt(const QString& path)
{
    if (path.isEmpty())
        return true;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        return true;
    return errno != ENOENT && errno != ENOTDIR;
}
} // namespace

// False means undecided, not failed: result is left untouched and the full check has to run. True
// fills result, which must not be null, with the chunk list that collectNeededChunks would build
// when it finds nothing to reuse. With a probe the look at a path goes through it, otherwise
// through a direct lstat.
bool LdChunkCheckProcess::CheckNothingOnDisk(const LdChunkDownModel& model, const QString& chunkDir,
                                             const QString& localVersion, const QString& installFolder,
                                             const QString& installedFile, const QDir& stagingDir,
                                             const QList<QDir>& additionalDirs, bool ignoreDiff,
                                             const QStringList& excludeList, CheckProcessResult* result,
                                             LdChunkPathProbe* probe)
{
    QElapsedTimer timer;
    timer.start();
    const auto anythingAt = [probe](const QString& path) {
        return probe ? probe->somethingAt(path) : somethingAt(path);
    };
    // With ignoreDiff the answer depends on a callback that is not passed in here, and an excluded
    // path is a skip, not a download; both are left to the full check.
    if (!localVersion.isEmpty() && (ignoreDiff || IsExcludedPath(model.destPath, excludeList)))
        return false;
    if (!installedFile.isEmpty()) {
        // Anything else is looked at (and warned about) by the full check.
        const QString folder = QDir::cleanPath(installFolder);
        if (folder.isEmpty() ||
            QDir::cleanPath(installedFile) != LdInputValidator::joinUnderBase(folder, model.destPath) ||
            anythingAt(installedFile))
            return false;
    }
    const QString stagingRoot = stagingDir.absolutePath();
    if (anythingAt(LdInputValidator::joinUnderBase(stagingRoot, model.destPath)))
        return false;
    for (const QDir& dir : additionalDirs) {
        if (anythingAt(LdInputValidator::joinUnderBase(dir.absolutePath(), model.destPath)))
            return false;
    }
    // Without the chunk folder no chunk file can exist, so one look replaces one per chunk.
    if (anythingAt(QDir::cleanPath(chunkDir)))
        return false;
    // A model that does not pass is left to the full check, which logs the reason and returns a
    // result not marked valid.
    if (!LdChunkProcessUtil::checkModel(model, nullptr))
        return false;

    CheckProcessResult found;
    found.m_strRelativePath = model.destPath;
    found.m_nType = 4;
    found.m_strSourceDir = stagingRoot;
    found.m_needDownloadIndexes.reserve(model.chunkInfos.size());
    QSet<QString> handled;
    for (int i = 0; i < model.chunkInfos.size(); ++i) {
        const ChunkInfo& chunk = model.chunkInfos.at(i);
        const QString key = chunk.md5.toLower();
        // Equal MD5s share one chunk file, so a repeat is not fetched again: for chunks A, B, A
        // the indexes are 0 and 1, and the size of the third counts as not needed.
        if (handled.contains(key)) {
            found.m_llNoNeedDownloadSize += chunk.size;
            continue;
        }
        handled.insert(key);
        found.m_needDownloadIndexes.append(i);
    }
    found.m_bValid = true;
    LD_CHUNK_LOGD("CheckNeedDownloadDone path: %s, elapsed: %lld ms", qUtf8Printable(model.destPath),
                  static_cast<long long>(timer.elapsed()));
    *result = found;
    return true;
}

// Hashes from the file's current position up to the size it had at the start, so the file must be
// freshly opened. False stands for a different hash, a read error and a stop alike; a caller that
// has to tell them apart must ask for the stop itself.
bool LdChunkCheckProcess::fileMd5(QFile& file, const std::function<void(qint64)>& progress)
{
    LdMd5 md5;
    const qint64 end = file.size();
    QByteArray buffer(int(kReadBlock), Qt::Uninitialized);
    while (file.pos() < end) {
        if (stopRequested())
            return false;
        const qint64 n = file.read(buffer.data(), qMin(kReadBlock, end - file.pos()));
        // A file that shrinks while it is read gives 0 here; going on would loop forever, as pos()
        // would not reach end.
        if (n <= 0)
            return false;
        md5.addData(buffer.constData(), std::size_t(n));
        if (progress)
            progress(n);
    }
    return QString::fromLatin1(md5.resultHex()) == m_model.md5.toLower();
}

bool LdChunkCheckProcess::candidateMatches(const QString& path, const QString& what, LdFileIdentity* identity)
{
    // CheckNeedDownload must have set m_llSteps before this, or the division would be by zero.
    // With two additional folders there are 5 steps, so a file of 1000 bytes gives 200 to each.
    const quint64 stepShare = m_model.size / m_llSteps;
    // Taken before the size check and the read, so that the comparison afterwards spans both.
    const LdFileIdentity before = LdFileIdentity::of(path);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || quint64(info.size()) != m_model.size) {
        credit(stepShare);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LD_CHUNK_LOGD("%s copy cannot be opened: %s, path: %s", qUtf8Printable(what),
                      qUtf8Printable(file.errorString()), qUtf8Printable(path));
        credit(stepShare);
        return false;
    }
    // Each block's division drops its remainder; the missing bytes are made up at the end of
    // CheckNeedDownload.
    const bool match = fileMd5(file, [this](qint64 n) { credit(quint64(n) / m_llSteps); });
    file.close();
    // A copy that changed during the read still counts as a match here, but it goes out with an
    // empty identity.
    if (match && identity)
        *identity = unchangedSince(path, before);
    return match;
}

// A failed save does not end the check: false makes CheckChunkNeedDownload ask for the chunk to be
// downloaded instead.
bool LdChunkCheckProcess::saveReusedChunk(const QString& path, const QByteArray& data)
{
    QString error;
    qint64 written = -1;
    QString reason;
    switch (LdChunkProcessUtil::writeChunkFile(path, data, &error, &written)) {
    case LdChunkProcessUtil::ChunkWritten:
        return true;
    case LdChunkProcessUtil::ChunkOpenFailed:
        reason = QStringLiteral("file open failed");
        break;
    case LdChunkProcessUtil::ChunkWriteFailed:
        reason = QStringLiteral("file wSize != data.size(): %1 != %2")
                     .arg(QString::number(written), QString::number(data.size()));
        break;
    case LdChunkProcessUtil::ChunkRenameFailed:
        reason = QStringLiteral("file commit failed");
        break;
    }
    LD_CHUNK_LOGW("save reused chunk failed: %s, err: %s, path: %s", qUtf8Printable(reason),
                  qUtf8Printable(error), qUtf8Printable(path));
    return false;
}

// True means the chunk must be downloaded. It looks for an equal chunk already handled, then for a
// chunk file on disk, then for the same bytes in the installed file, and a failure on the way ends
// in a download. It also changes the disk: a chunk file with wrong content is removed, and a
// reused chunk is written to the chunk folder.
bool LdChunkCheckProcess::CheckChunkNeedDownload(int chunkIndex, QSet<QString>& handledMd5s,
                                                 const QHash<QString, int>& oldIndexByMd5, QFile& installed)
{
    if (chunkIndex < 0 || chunkIndex >= m_model.chunkInfos.size())
        return true;
    const ChunkInfo& chunk = m_model.chunkInfos.at(chunkIndex);
    const QString key = chunk.md5.toLower();
    // The first chunk with this MD5 decides for its repeats: they count as not needed even when
    // the first one has to be downloaded, because both use the same chunk file.
    if (handledMd5s.contains(key))
        return false;
    handledMd5s.insert(key);

    const QString path = LdChunkProcessUtil::chunkFilePath(m_chunkDir, chunk.md5);
    // Comes before the reads below, which take a whole chunk into memory and rely on this limit.
    if (path.isEmpty() || chunk.size > LdInputValidator::kMaxChunkSize)
        return true;

    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so links are asked for separately;
    // otherwise such a link would stay at the chunk's path.
    if (info.exists() || info.isSymLink()) {
        bool kept = false;
        if (info.isFile() && quint64(info.size()) == chunk.size) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray data = file.read(qint64(chunk.size));
                file.close();
                kept = quint64(data.size()) == chunk.size && md5Hex(data) == key;
            }
        }
        if (kept)
            return false;
        QFile stale(path);
        if (!stale.remove()) {
            LD_CHUNK_LOGW("file remove failed, err: %s, path: %s", qUtf8Printable(stale.errorString()),
                          qUtf8Printable(path));
        }
    }

    const auto old = oldIndexByMd5.constFind(key);
    // A closed file means that the installed copy was missing or could not be opened, so there is
    // nothing to cut chunks from.
    if (old == oldIndexByMd5.constEnd() || !installed.isOpen())
        return true;
    if (old.value() < 0 || old.value() >= m_oldModel.chunkInfos.size())
        return true;
    const ChunkInfo& oldChunk = m_oldModel.chunkInfos.at(old.value());
    // Same MD5 means same bytes; a different size says the old list is not to be trusted, and
    // keeps the read bounded by the new chunk's checked size.
    if (oldChunk.size != chunk.size)
        return true;

    QByteArray data;
    // The offset is unsigned; one above the qint64 maximum would turn negative in the cast, so it
    // is not used for a seek and data stays empty.
    if (oldChunk.offset <= quint64(std::numeric_limits<qint64>::max()) &&
        installed.seek(qint64(oldChunk.offset)))
        data = installed.read(qint64(oldChunk.size));
    if (quint64(data.size()) != oldChunk.size) {
        LD_CHUNK_LOGW("read chunk size wrong, data.size() != localInfo.size, %d != %llu, path: %s, err: %s",
                      data.size(), static_cast<unsigned long long>(oldChunk.size),
                      qUtf8Printable(installed.fileName()), qUtf8Printable(installed.errorString()));
        return true;
    }
    // The old list only says what the installed file should hold. The file may have changed since,
    // so the bytes are hashed before they are saved under this MD5.
    if (md5Hex(data) != oldChunk.md5.toLower())
        return true;

    // A folder that cannot be created is only logged here; whether the chunk is reused depends on
    // the save that follows.
    QDir dir(m_chunkDir);
    if (!dir.exists() && !dir.mkpath(QStringLiteral("."))) {
        LD_CHUNK_LOGW("create m_chunkDir failed: %s", qUtf8Printable(m_chunkDir));
    }
    return !saveReusedChunk(path, data);
}

// Counts the whole size as not needed and leaves the index list empty. m_bValid is left to
// finishCheck, so a stop can still void the result.
void LdChunkCheckProcess::markComplete(CheckProcessResult& result, int type, const QString& sourceDir,
                                       const LdFileIdentity& identity)
{
    result.m_nType = type;
    result.m_llNoNeedDownloadSize = m_model.size;
    result.m_strSourceDir = sourceDir;
    result.m_identity = identity;
}

// A skip carries no file identity, and IsCachedResultTrusted takes types 1 to 3 only, so the skip
// rule is evaluated anew instead of being taken from an earlier result.
bool LdChunkCheckProcess::checkSkipped(CheckProcessResult& result)
{
    if (!isSkipped())
        return false;
    markComplete(result, 5, m_strInstallFolder);
    credit(m_model.size);
    return true;
}

bool LdChunkCheckProcess::checkInstalledCopy(CheckProcessResult& result, QFile& installed)
{
    // The installed file stays open on a size match: its chunks may be reused further on.
    bool hashed = false;
    bool match = false;
    const LdFileIdentity before = LdFileIdentity::of(m_strInstalledFile);
    const QFileInfo info(m_strInstalledFile);
    if (!m_strInstalledFile.isEmpty() && info.isFile()) {
        installed.setFileName(m_strInstalledFile);
        // The open comes first in the condition, so a file of another size is not hashed but is
        // left open too. That is what lets collectNeededChunks reuse chunks of an older version
        // whose total size differs.
        if (installed.open(QIODevice::ReadOnly) && quint64(installed.size()) == m_model.size) {
            hashed = true;
            match = fileMd5(installed, [this](qint64 n) { credit(quint64(n) / m_llSteps); });
        }
    }
    // fileMd5 credits its bytes as it reads, so the flat share is only for a file that was not
    // hashed; giving both would count this step twice.
    if (!hashed)
        credit(m_model.size / m_llSteps);
    if (match)
        markComplete(result, 1, m_strInstallFolder, unchangedSince(m_strInstalledFile, before));
    return match;
}

bool LdChunkCheckProcess::checkStagedCopy(CheckProcessResult& result)
{
    const QString staged = LdInputValidator::joinUnderBase(m_stagingDir.absolutePath(), m_model.destPath);
    LdFileIdentity identity;
    if (!candidateMatches(staged, QStringLiteral("staging"), &identity))
        return false;
    markComplete(result, 2, m_stagingDir.absolutePath(), identity);
    return true;
}

bool LdChunkCheckProcess::checkAdditionalCopies(CheckProcessResult& result)
{
    // The first folder in list order with a matching copy wins. A stop leaves the loop as if
    // nothing had matched, and finishCheck then discards the result.
    for (const QDir& dir : m_additionalDirs) {
        if (stopRequested())
            break;
        const QString copy = LdInputValidator::joinUnderBase(dir.absolutePath(), m_model.destPath);
        LdFileIdentity identity;
        if (candidateMatches(copy, QStringLiteral("additional"), &identity)) {
            markComplete(result, 3, dir.absolutePath(), identity);
            return true;
        }
    }
    return false;
}

void LdChunkCheckProcess::collectNeededChunks(CheckProcessResult& result, QFile& installed)
{
    result.m_nType = 4;
    result.m_strSourceDir = m_stagingDir.absolutePath();
    // Old chunks are found by lowercase MD5. When one repeats, the last index wins, which serves
    // as well because equal MD5s stand for equal bytes. Entries that are not MD5 text are left
    // out, so they cannot match a new chunk.
    QHash<QString, int> oldIndexByMd5;
    for (int i = 0; i < m_oldModel.chunkInfos.size(); ++i) {
        const QString& md5 = m_oldModel.chunkInfos.at(i).md5;
        if (LdInputValidator::isMd5Hex(md5))
            oldIndexByMd5.insert(md5.toLower(), i);
    }
    QSet<QString> handled;
    for (int i = 0; i < m_model.chunkInfos.size(); ++i) {
        // Leaves a partial index list behind, which must not be used as an answer; finishCheck
        // replaces it with an empty result.
        if (stopRequested())
            break;
        const quint64 chunkSize = m_model.chunkInfos.at(i).size;
        if (CheckChunkNeedDownload(i, handled, oldIndexByMd5, installed))
            result.m_needDownloadIndexes.append(i);
        else
            result.m_llNoNeedDownloadSize += chunkSize;
        credit(chunkSize / m_llSteps);
    }
}

// The stop is asked first, so even a decision reached before it is dropped and only the path is
// returned. One of the two signals goes out on each way through: aborted for a stop, done for a
// refusal or a real result.
CheckProcessResult LdChunkCheckProcess::finishCheck(CheckProcessResult result, bool refused, qint64 elapsedMs)
{
    if (stopRequested()) {
        emit SignalCheckAborted();
        CheckProcessResult aborted;
        aborted.m_strRelativePath = m_model.destPath;
        return aborted;
    }
    if (refused) {
        emit SignalCheckDone();
        CheckProcessResult invalid;
        invalid.m_strRelativePath = m_model.destPath;
        return invalid;
    }
    result.m_bValid = true;
    LD_CHUNK_LOGD("CheckNeedDownloadDone path: %s, elapsed: %lld ms", qUtf8Printable(m_model.destPath),
                  static_cast<long long>(elapsedMs));
    emit SignalCheckDone();
    return result;
}

CheckProcessResult LdChunkCheckProcess::CheckNeedDownload()
{
    QElapsedTimer timer;
    timer.start();
    // The three fixed steps are the installed copy, the staged copy and the single chunks; each
    // additional folder adds one. It is set before the steps run because they divide by it.
    m_llSteps = quint64(m_additionalDirs.size()) + 3;
    m_llCredit = 0;

    CheckProcessResult result;
    result.m_strRelativePath = m_model.destPath;
    result.m_needDownloadIndexes.reserve(m_model.chunkInfos.size());

    QString reason;
    // Checked before anything touches the disk, since the steps build paths and sizes of reads
    // from the model.
    const bool refused = !LdChunkProcessUtil::checkModel(m_model, &reason);
    if (refused) {
        LD_CHUNK_LOGW("check refused: %s, path: %s", qUtf8Printable(reason),
                      qUtf8Printable(shown(m_model.destPath)));
    }

    // Each step runs only while nothing before it decided and no stop was asked for; each credits
    // its share of the progress, and whatever is left is credited at the end.
    QFile installed;
    // A refusal counts as decided, so the short circuit keeps the skip rule and its callback from
    // seeing a refused model.
    bool decided = refused || checkSkipped(result);
    if (!decided && !stopRequested())
        decided = checkInstalledCopy(result, installed);
    if (!decided && !stopRequested())
        decided = checkStagedCopy(result);
    if (!decided && !stopRequested())
        decided = checkAdditionalCopies(result);
    if (!decided && !stopRequested())
        collectNeededChunks(result, installed);

    // Brings the progress to the full size after a match, a refusal or a stop as well, and makes
    // up for rounding: 1000 bytes in 3 steps give 333 each, and the last byte is credited here.
    // The comparison keeps the unsigned subtraction from wrapping.
    if (m_llCredit < m_model.size)
        credit(m_model.size - m_llCredit);
    if (installed.isOpen())
        installed.close();
    return finishCheck(result, refused, timer.elapsed());
}

// Replaces a full hash with one look at the file's identity. Only types 1 to 3 qualify, because
// they name a complete copy that can be compared; a chunk list or a skip does not.
bool LdChunkCheckProcess::IsCachedResultTrusted(const CheckProcessResult& cached,
                                                const LdChunkDownModel& model)
{
    if (!cached.m_bValid || cached.m_nType < 1 || cached.m_nType > 3)
        return false;
    if (cached.m_strRelativePath != model.destPath || cached.m_llNoNeedDownloadSize != model.size)
        return false;
    if (cached.m_strSourceDir.isEmpty())
        return false;
    const QString path = LdInputValidator::joinUnderBase(cached.m_strSourceDir, model.destPath);
    if (path.isEmpty())
        return false;
    const LdFileIdentity now = LdFileIdentity::of(path);
    // The size is compared with the model again, so the identity on disk has to fit this model and
    // not just the earlier result.
    return now.sameAs(cached.m_identity) && quint64(now.size) == model.size;
}

// Accepts a finished file by its record, without reading its content. identity may be null and is
// written only when the answer is true.
bool LdChunkCheckProcess::IsFinishedRecordTrusted(const LdChunkDownModel& model, const QString& folder,
                                                  const QJsonObject& stateObject, LdFileIdentity* identity)
{
    if (folder.isEmpty())
        return false;
    // The record first: a file without one is not looked at.
    const QJsonValue entryValue =
        stateObject.value(QStringLiteral("finished")).toObject().value(model.destPath);
    // Qt turns a missing or wrongly typed value into an empty object, so a damaged state ends here
    // as if there were no record.
    const QJsonObject entry = entryValue.toObject();
    if (entry.isEmpty())
        return false;
    const QString path = LdInputValidator::joinUnderBase(folder, model.destPath);
    if (path.isEmpty())
        return false;
    const LdFileIdentity now = LdFileIdentity::of(path);
    if (!now.isValid() || quint64(now.size) != model.size)
        return false;
    const QJsonValue recordedSize = entry.value(QStringLiteral("size"));
    const QJsonValue recordedTs = entry.value(QStringLiteral("ts"));
    const QJsonValue recordedMd5 = entry.value(QStringLiteral("md5"));
    quint64 sizeValue = 0;
    const bool sizeMatches =
        LdInputValidator::toWholeNumber(recordedSize, LdInputValidator::kMaxFileSize, &sizeValue) &&
        sizeValue == model.size;
    // Written, or replaced, since it was recorded: the record no longer vouches for it.
    const LdFileIdentity recorded =
        LdFileIdentity::fromText(entry.value(QLatin1String(kFileIdKey)).toString());
    // Size, MD5 and file identity must all agree. The recorded time only has to be a number; its
    // value is not compared, so a changed file is noticed through the identity.
    if (sizeMatches && recordedTs.isDouble() && recordedMd5.isString() &&
        LdInputValidator::sameMd5(recordedMd5.toString(), model.md5) && now.sameAs(recorded)) {
        if (identity)
            *identity = now;
        return true;
    }
    LD_CHUNK_LOGD("finished record differs, size: %s / %llu, ts: %s / %lld, md5: %s / %s, fileId: %s / %s",
                  qUtf8Printable(shown(recordedSize.toVariant().toString())),
                  static_cast<unsigned long long>(model.size),
                  qUtf8Printable(shown(recordedTs.toVariant().toString())),
                  static_cast<long long>(QDateTime::currentMSecsSinceEpoch()),
                  qUtf8Printable(shown(recordedMd5.toVariant().toString())), qUtf8Printable(model.md5),
                  qUtf8Printable(shown(entry.value(QLatin1String(kFileIdKey)).toVariant().toString())),
                  qUtf8Printable(now.toText()));
    return false;
}
