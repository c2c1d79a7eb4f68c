/*
 * Keeps animated backgrounds on disk and decides whether one is intact. A small configuration file
 * names the installed md5; the folder of that name holds the slogan, the numbered frames and a
 * signature file, and the archive lies beside it as the md5 plus ".zip". checkAnimateFoldValid
 * ties these together through hashes and an RSA signature, and checkAnimateFoldValidAsync runs it
 * on a one-thread pool, remembers the answer with a stamp of the files and delivers it through
 * onFolderChecked. The other methods read, write or clear the records and files in the background
 * folder.
 */
#include "Update/LdAnimateBgManager.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "Encrypt/LdRSAHelper.h"
#include "File/LdFileUtil.h"
#include "Report/LdEventReport.h"
#include "System/LdSystem.h"
#include "Update/LdZipArchive.h"
#include "Utils/LdFileHash.h"
#include "Utils/LdInputValidator.h"
#include "Utils/LdMd5.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <memory>
#include <unistd.h>

namespace {
constexpr qint64 kHashBlockBytes = 1024 * 1024;

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// The file's MD5 as hex text; empty when it cannot be read.
QString fileMd5(const QString& path)
{
    // Room for 32 hex digits and the terminating zero.
    char md5[33] = {0};
    if (GetFileMd5Sign(path, md5) != 0)
        return QString();
    return QString::fromLatin1(md5);
}

// Size and modification time in milliseconds, as in "2048@5000". A missing file gives "-", so a
// file that appears or vanishes changes the stamp too.
QString fileStamp(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("-");
    return QStringLiteral("%1@%2").arg(info.size()).arg(info.lastModified().toMSecsSinceEpoch());
}

QString framePath(const QString& folder, qint64 n)
{
    return QStringLiteral("%1/%2%3.jpg").arg(folder, QLatin1String(LdAnimateBgManager::kFramePrefix)).arg(n);
}

// A picture name of "ld_signature.json": one plain file name without extension.
bool isPictureName(const QString& name)
{
    // The slash test refuses "a/b" whatever checkRelativePath accepts, so the picture lies
    // directly in the checked folder.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && LdInputValidator::checkRelativePath(name);
}
} // namespace

namespace {
void stopInstanceAtExit()
{
    // Asking exists() first keeps instance() from creating a manager during shutdown.
    if (LdSingleton<LdAnimateBgManager>::exists())
        LdAnimateBgManager::instance()->stopFolderChecks();
}
} // namespace

LdAnimateBgManager* LdAnimateBgManager::instance()
{
    bool created = false;
    LdAnimateBgManager* manager =
        LdSingleton<LdAnimateBgManager>::instance([] { return new LdAnimateBgManager(); }, &created);
    // A folder check must end before Qt's globals do.
    if (created)
        qAddPostRoutine(stopInstanceAtExit);
    return manager;
}

LdAnimateBgManager::LdAnimateBgManager(const QString& backgroundFolder, const LdRSAHelper* rsa,
                                       QObject* parent)
    : QObject(parent), m_strFolder(backgroundFolder), m_pRsa(rsa)
{
    // One folder check at a time.
    m_pool.setMaxThreadCount(1);
}

LdAnimateBgManager::~LdAnimateBgManager()
{
    // Jobs capture this manager and read its members, so they must end before the members are
    // destroyed.
    stopFolderChecks();
}

// Drops the jobs not yet started, then blocks until the running one has ended. A dropped job does
// not reach onFolderChecked, so its waiters get no answer and its key stays marked as running:
// call this only when the manager is no longer going to be used.
void LdAnimateBgManager::stopFolderChecks()
{
    m_pool.clear();
    m_pool.waitForDone();
}

QString LdAnimateBgManager::backgroundFolder() const
{
    if (m_strFolder.isEmpty())
        return LdSystem::instance()->getAnimateBgResPath();
    if (!QDir().exists(m_strFolder))
        QDir().mkpath(m_strFolder);
    return m_strFolder;
}

const LdRSAHelper* LdAnimateBgManager::rsa() const
{
    return m_pRsa ? m_pRsa : LdRSAHelper::instance();
}

bool LdAnimateBgManager::isValidMd5(const QString& md5)
{
    return LdInputValidator::isMd5Hex(md5);
}

bool LdAnimateBgManager::sameMd5(const QString& a, const QString& b)
{
    // Letter case does not matter, but two texts that fail isValidMd5 are not the same even when
    // identical.
    return isValidMd5(a) && isValidMd5(b) && a.compare(b, Qt::CaseInsensitive) == 0;
}

qint64 LdAnimateBgManager::frameCount(int frameRate, int durationInSecond)
{
    // Widened before multiplying: 100000 times 100000 is 10000000000, more than an int can hold.
    return qint64(frameRate) * qint64(durationInSecond);
}

bool LdAnimateBgManager::isFrameCountValid(int frameRate, int durationInSecond)
{
    // Two negative values would multiply to a plausible count.
    return frameRate > 0 && durationInSecond > 0 && frameCount(frameRate, durationInSecond) <= kMaxFrameCount;
}

// Answers whether the file is gone, so one that was already missing counts as success. When
// QFile::remove fails, the unlink attempt supplies the errno that is logged and reported.
bool LdAnimateBgManager::deleteFileReported(const QString& path)
{
    if (QFile::remove(path))
        return true;
    const QByteArray native = QFile::encodeName(path);
    if (::unlink(native.constData()) == 0) {
        LD_LOGI("success to delete file:%s", utf8(path).constData());
        return true;
    }
    // Saved at once, because the logging and reporting below may overwrite errno.
    const int code = errno;
    if (code == ENOENT)
        return true;
    LD_LOGE("fail to delete file, code: %lu, %s", static_cast<unsigned long>(code), utf8(path).constData());
    LdEventReport::reportSelfErrorMessage(utf8(QStringLiteral("fail to delete %1").arg(path)).constData(),
                                          code);
    return false;
}

// Reads which background is installed. The outputs are written only after the tests have passed,
// so on -1 the caller's values stay as they were; clearOtherLocalCachedFiles relies on that to see
// an empty md5. Whether the folder exists is not checked here, and neither are the two numbers: a
// frameRate that is not a number becomes 0, which isFrameCountValid refuses.
int LdAnimateBgManager::getLastAnimateBgInfo(QString& folder, QString& md5, int& frameRate,
                                             int& durationInSecond) const
{
    const QString base = backgroundFolder();
    const QString path = base + "/" + kConfigFileName;
    if (base.isEmpty() || !QFile::exists(path)) {
        LD_LOGI("not exist:%s", utf8(path).constData());
        return -1;
    }
    QByteArray content;
    QString error;
    if (!LdFileUtil::readFileBounded(path, kMaxConfigBytes, content, &error)) {
        LD_LOGW("fail to open, err: %s, %s", utf8(error).constData(), utf8(path).constData());
        return -1;
    }
    const QJsonDocument document = QJsonDocument::fromJson(content);
    if (!document.isObject())
        return -1;
    const QJsonObject object = document.object();
    if (!object.contains("md5")) {
        LD_LOGW("fail to parse md5");
        return -1;
    }
    const QString savedMd5 = object.value("md5").toString();
    if (!object.contains("frameRate")) {
        LD_LOGW("fail to parse frameRate");
        return -1;
    }
    if (!object.contains("durationInSecond")) {
        LD_LOGW("fail to parse durationInSecond");
        return -1;
    }
    // The md5 names a folder that gets deleted and rewritten: never let the file steer it.
    if (!isValidMd5(savedMd5)) {
        LD_LOGW("invalid md5 in %s: %s", utf8(path).constData(),
                utf8(LdInputValidator::printable(savedMd5)).constData());
        return -1;
    }
    md5 = savedMd5;
    folder = base + "/" + savedMd5;
    frameRate = object.value("frameRate").toInt();
    durationInSecond = object.value("durationInSecond").toInt();
    return 0;
}

int LdAnimateBgManager::saveAnimateConfigFile(int frameRate, int durationInSecond, const QString& md5) const
{
    const QString base = backgroundFolder();
    const QString path = base + "/" + kConfigFileName;
    // getLastAnimateBgInfo refuses a file with such an md5, so writing it would replace a usable
    // record with a useless one.
    if (!isValidMd5(md5)) {
        LD_LOGW("invalid md5, not saved: %s", utf8(LdInputValidator::printable(md5)).constData());
        return -1;
    }
    if (base.isEmpty()) {
        LD_LOGW("fail to open, err: %s, %s", "no background folder", utf8(path).constData());
        return -1;
    }
    QJsonObject object;
    object.insert("md5", md5);
    object.insert("frameRate", frameRate);
    object.insert("durationInSecond", durationInSecond);
    QString error;
    if (!LdFileUtil::writeFileAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Compact),
                                         &error)) {
        LD_LOGW("fail to write, err: %s, %s", utf8(error).constData(), utf8(path).constData());
        return -1;
    }
    return 0;
}

int LdAnimateBgManager::removeAnimateBgConfigFile() const
{
    const QString path = backgroundFolder() + "/" + kConfigFileName;
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, which still has to be removed.
    if (!info.exists() && !info.isSymLink()) {
        LD_LOGI("file not exist:%s", utf8(path).constData());
        return 0;
    }
    if (deleteFileReported(path))
        LD_LOGI("success to delete file:%s", utf8(path).constData());
    return 0;
}

// Decides whether an unpacked background is complete. After the arguments it tests the slogan's
// signature, the presence of the frames, the archive's bytes against md5, and the folder's
// signature file against the hash recorded inside that archive. The frames' contents are not read.
// Although const, it can change the disk: a slogan that signatureValidIn refuses is deleted, and
// the next check then stops at the missing file. It may run on a pool thread, so it must not touch
// the state of the asynchronous checks.
bool LdAnimateBgManager::checkAnimateFoldValid(const QString& folder, int frameRate, int durationInSecond,
                                               const QString& md5) const
{
    LD_LOGI("durationInSecond: %d, frameRate:%d, folder: %s", durationInSecond, frameRate,
            utf8(folder).constData());
    if (folder.isEmpty())
        return false;
    if (!QFileInfo(folder).isDir()) {
        LD_LOGI("folder not exist, %s", utf8(folder).constData());
        return false;
    }
    if (!isFrameCountValid(frameRate, durationInSecond)) {
        LD_LOGW("frame count out of range: %lld", frameCount(frameRate, durationInSecond));
        return false;
    }
    if (!isValidMd5(md5)) {
        LD_LOGW("invalid md5: %s", utf8(LdInputValidator::printable(md5)).constData());
        return false;
    }

    const QString slogan = folder + "/" + kSloganName + ".png";
    if (!QFile::exists(slogan)) {
        LD_LOGI("slogan not exit: %s", utf8(slogan).constData());
        return false;
    }
    // The slogan of this folder, not of the installed background: a new download is checked
    // before it is installed.
    if (!signatureValidIn(folder, QLatin1String(kSloganName))) {
        const bool removed = deleteFileReported(slogan);
        LD_LOGI("slogan not valid:%s, removeFile:%d", utf8(slogan).constData(), removed ? 1 : 0);
        return false;
    }

    // Frames count from 1: 25 a second for 10 seconds need the files numbered 1 to 250.
    const qint64 n = frameCount(frameRate, durationInSecond);
    for (qint64 i = 1; i <= n; ++i) {
        const QString frame = framePath(folder, i);
        if (!QFile::exists(frame)) {
            LD_LOGI("pic not exit: %s", utf8(frame).constData());
            return false;
        }
    }

    const QString archive = backgroundFolder() + "/" + md5 + ".zip";
    if (!QFile::exists(archive)) {
        LD_LOGI("not exist: %s", utf8(archive).constData());
        return false;
    }
    const QString zipMd5 = fileMd5(archive);
    if (zipMd5.isEmpty()) {
        LD_LOGW("fail to get md5: %s", utf8(archive).constData());
        return false;
    }
    LD_LOGI("zipMD5:%s,strLocalAnimateZipMD5:%s", utf8(md5).constData(), utf8(zipMd5).constData());
    if (!sameMd5(md5, zipMd5)) {
        LD_LOGW("md5 not equal:zipMD5: %s, strLocalAnimateZipMD5: %s", utf8(md5).constData(),
                utf8(zipMd5).constData());
        return false;
    }

    QByteArray animateData;
    const LdZipArchive::ReadResult read =
        LdZipArchive::readEntry(archive, QLatin1String(kAnimateDataFileName), kMaxConfigBytes, animateData,
                                int(n) + kExtraArchiveEntries);
    if (read == LdZipArchive::ReadResult::CannotOpen) {
        LD_LOGW("not existed, %s", utf8(archive).constData());
        return false;
    }
    if (read != LdZipArchive::ReadResult::Ok) {
        LD_LOGW("%s not exist in zip", kAnimateDataFileName);
        return false;
    }
    // Stays empty when the entry is not a JSON object. The comparison at the end then fails,
    // because localMd5 is known not to be empty by that point.
    QString zipSignatureMd5;
    const QJsonDocument document = QJsonDocument::fromJson(animateData);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        if (!object.contains("signature")) {
            LD_LOGW("not find signature key in jsonobject");
            return false;
        }
        zipSignatureMd5 = object.value("signature").toObject().value("md5").toString();
    }

    const QString signatureFile = folder + "/" + kSignatureFileName;
    const QString localMd5 = fileMd5(signatureFile);
    // Must stay ahead of the endsWith test: any text ends with the empty text, so an unreadable
    // signature file would otherwise pass.
    if (localMd5.isEmpty()) {
        LD_LOGW("fail to getFileMd5Sign: %s", utf8(signatureFile).constData());
        return false;
    }
    LD_LOGI("localFile md5:%s, zipSignatureFile md5:%s", utf8(localMd5).constData(),
            utf8(LdInputValidator::printable(zipSignatureMd5)).constData());
    if (zipSignatureMd5.endsWith(localMd5)) {
        LD_LOGI("%s equal to zipSignature", utf8(signatureFile).constData());
        return true;
    }
    LD_LOGW("localSignatureFileMd5 :%s, strZipSignatureMD5: %s, not euqal remoteMD5",
            utf8(localMd5).constData(), utf8(LdInputValidator::printable(zipSignatureMd5)).constData());
    return false;
}

bool LdAnimateBgManager::checkAnimateBgSignatureValid(const QString& name) const
{
    if (name.isEmpty())
        return false;
    QString folder;
    QString md5;
    int frameRate = 0;
    int duration = 0;
    if (getLastAnimateBgInfo(folder, md5, frameRate, duration) != 0)
        return false;
    return signatureValidIn(folder, name);
}

// Checks one picture against its entry in the folder's signature file. The entry is the Base64
// text of an RSA signature over the picture's MD5 digest, not over its bytes. The name serves both
// as the JSON key and as the file name without extension. A missing file, a missing entry or a
// read error gives false.
bool LdAnimateBgManager::signatureValidIn(const QString& folder, const QString& name) const
{
    if (!isPictureName(name))
        return false;
    const QString signatureFile = folder + "/" + kSignatureFileName;
    if (!QFile::exists(signatureFile)) {
        LD_LOGW("not exist:%s", utf8(signatureFile).constData());
        return false;
    }
    const QString picture = name == QLatin1String(kSloganName)
                                ? QStringLiteral("%1/%2.png").arg(folder, name)
                                : QStringLiteral("%1/%2.jpg").arg(folder, name);
    if (!QFile::exists(picture)) {
        LD_LOGI("not exist:%s", utf8(picture).constData());
        return false;
    }

    QByteArray content;
    QString error;
    if (!LdFileUtil::readFileBounded(signatureFile, kMaxSignatureFileBytes, content, &error)) {
        LD_LOGW("fail to open, err: %s, %s", utf8(error).constData(), utf8(signatureFile).constData());
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(content);
    content.clear();
    if (!document.isObject() || !document.object().contains(name)) {
        LD_LOGW("fail to find key: %s", utf8(name).constData());
        return false;
    }
    const QByteArray signature = QByteArray::fromBase64(document.object().value(name).toString().toLatin1());

    QFile file(picture);
    if (!file.open(QIODevice::ReadOnly)) {
        LD_LOGW("fail to open file, err: %s, %s", utf8(file.errorString()).constData(),
                utf8(picture).constData());
        return false;
    }
    LdMd5 hash;
    std::unique_ptr<char[]> buffer(new char[kHashBlockBytes]);
    // Hashing in blocks keeps the buffer at 1 MiB whatever the picture's size: 2.5 MiB take reads
    // of 1, 1 and 0.5 MiB, and a read of 0 ends the loop. A negative count is an error, not the
    // end, so a partial hash is not passed on to the signature test.
    for (;;) {
        const qint64 n = file.read(buffer.get(), kHashBlockBytes);
        if (n < 0) {
            LD_LOGW("fail to open file, err: %s, %s", utf8(file.errorString()).constData(),
                    utf8(picture).constData());
            return false;
        }
        if (n == 0)
            break;
        if (!hash.addData(buffer.get(), std::size_t(n)))
            return false;
    }
    const QByteArray digest = hash.result();
    // The signature covers the 16 raw bytes, not the 32 hex digits used for md5 texts elsewhere
    // here.
    if (digest.size() != 16)
        return false;
    return rsa()->verifyRSASinature(digest, signature);
}

// Deletes what does not belong to the installed background. Without a usable configuration file
// md5 stays empty and nothing is deleted, since nothing would tell what to keep. A new background
// counts as foreign until saveAnimateConfigFile has recorded it, so save before clearing.
void LdAnimateBgManager::clearOtherLocalCachedFiles() const
{
    QString folder;
    QString md5;
    int frameRate = 0;
    int duration = 0;
    getLastAnimateBgInfo(folder, md5, frameRate, duration);
    LD_LOGI("md5:%s,Animatefold:%s", utf8(md5).constData(), utf8(folder).constData());
    const QString base = backgroundFolder();
    if (md5.isEmpty() || base.isEmpty() || !QFileInfo(base).isDir())
        return;

    const QFileInfoList entries =
        QDir(base).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // The part before the first dot, so the archive and the folder of one md5 give the same
        // stem. Without a dot indexOf is -1, and left(-1) returns the whole name.
        const QString stem = name.left(name.indexOf(QLatin1Char('.')));
        if (stem.endsWith(md5, Qt::CaseInsensitive))
            continue;
        // A link to a folder is deleted as a file, which leaves the folder it points to untouched.
        if (entry.isDir() && !entry.isSymLink()) {
            LdFileUtil::removeDirRecursively(entry.absoluteFilePath());
        } else if (!name.endsWith(QLatin1String(kConfigFileName)) &&
                   name != QLatin1String(kFailedArchiveFileName)) {
            deleteFileReported(entry.absoluteFilePath());
        }
    }
    LD_LOGI("finshed to clearOtherLocalCachedFiles");
}

// Remembers a single md5: each successful save replaces the one before. clearOtherLocalCachedFiles
// spares this file, so the record outlives a change of background.
int LdAnimateBgManager::saveFailedArchiveMd5(const QString& md5) const
{
    const QString base = backgroundFolder();
    if (!isValidMd5(md5) || base.isEmpty())
        return -1;
    const QString path = base + "/" + kFailedArchiveFileName;
    QJsonObject object;
    object.insert("md5", md5);
    QString error;
    if (!LdFileUtil::writeFileAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Compact),
                                         &error)) {
        LD_LOGW("fail to write, err: %s, %s", utf8(error).constData(), utf8(path).constData());
        return -1;
    }
    return 0;
}

QString LdAnimateBgManager::failedArchiveMd5() const
{
    const QString base = backgroundFolder();
    if (base.isEmpty())
        return QString();
    const QString path = base + "/" + kFailedArchiveFileName;
    if (!QFileInfo::exists(path))
        return QString();
    QByteArray content;
    if (!LdFileUtil::readFileBounded(path, kMaxConfigBytes, content))
        return QString();
    const QString md5 = QJsonDocument::fromJson(content).object().value("md5").toString();
    // A malformed record reads the same as an absent one: no failed archive is known.
    return isValidMd5(md5) ? md5 : QString();
}

// With nothing on disk the result is still "-|-|-|-". It is never empty, which lets
// checkAnimateFoldValidAsync read an empty stamp as "no answer yet".
QString LdAnimateBgManager::folderStamp(const QString& folder, const QString& md5) const
{
    // Removing or adding a frame changes the folder's own time; the files the check reads whole
    // change their size or time.
    return QStringList{fileStamp(folder), fileStamp(backgroundFolder() + "/" + md5 + ".zip"),
                       fileStamp(folder + "/" + kSloganName + ".png"),
                       fileStamp(folder + "/" + kSignatureFileName)}
        .join(QLatin1Char('|'));
}

// Answers through done, later and on the manager's thread, not from inside this call. Callers with
// the same key share one check: the first starts it, and those who come while it is running only
// join the waiters. If the stamp is unchanged the last answer is used again, otherwise a job goes
// to the pool. Call it on the manager's thread, because m_hashFolderChecks has no lock.
void LdAnimateBgManager::checkAnimateFoldValidAsync(const QString& folder, int frameRate,
                                                    int durationInSecond, const QString& md5,
                                                    QObject* context, FolderCheckDone done)
{
    const QString key =
        QStringLiteral("%1|%2|%3|%4").arg(folder).arg(frameRate).arg(durationInSecond).arg(md5.toLower());
    FolderCheck& check = m_hashFolderChecks[key];
    check.waiters.append(FolderWaiter{QPointer<QObject>(context), std::move(done)});
    if (check.running)
        return;
    // A few file times on this thread decide whether the last answer still holds.
    if (!check.stamp.isEmpty() && check.stamp == folderStamp(folder, md5)) {
        const QString stamp = check.stamp;
        const bool valid = check.valid;
        // Queued although the answer is known, so done runs after the caller has returned in this
        // case too. Marking the check as running lets calls made in the meantime join this
        // delivery instead of posting another.
        QMetaObject::invokeMethod(
            this, [this, key, stamp, valid] { onFolderChecked(key, stamp, valid); }, Qt::QueuedConnection);
        check.running = true;
        return;
    }
    check.running = true;
    ++m_nAsyncFolderChecks;
    m_pool.start([this, key, folder, frameRate, durationInSecond, md5] {
        // Taken before the check: if a file changes while it runs, the older stamp is stored,
        // differs at the next call and causes a new check. Taken afterwards, it would vouch for
        // files the check has not seen.
        const QString stamp = folderStamp(folder, md5);
        const bool valid = checkAnimateFoldValid(folder, frameRate, durationInSecond, md5);
        // This manager waits for the job before it goes, so the call finds it alive.
        QMetaObject::invokeMethod(
            this, [this, key, stamp, valid] { onFolderChecked(key, stamp, valid); }, Qt::QueuedConnection);
    });
}

void LdAnimateBgManager::onFolderChecked(const QString& key, const QString& stamp, bool valid)
{
    FolderCheck& check = m_hashFolderChecks[key];
    check.running = false;
    check.stamp = stamp;
    check.valid = valid;
    // Copied and cleared before the callbacks: done may call checkAnimateFoldValidAsync again,
    // which can append to this list or grow the hash and leave the reference dangling. For the
    // same reason check must not be used after this point.
    const QList<FolderWaiter> waiters = check.waiters;
    check.waiters.clear();
    for (const FolderWaiter& waiter : waiters) {
        // A context destroyed in the meantime has cleared its QPointer, so its callback is
        // skipped; a context passed as null is skipped likewise.
        if (waiter.context && waiter.done)
            waiter.done(valid);
    }
}
