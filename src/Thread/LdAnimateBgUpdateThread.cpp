/*
 * Turns a background record into a checked folder of frames and keeps trying until it has one,
 * finds the record unusable or is aborted. run() repeats handleDownloadFile(), which vets the
 * record, tries the archive on disk and otherwise downloads; both ways lead through
 * handleUnCompressZipFile() and the manager's folder check. Attempts report back less by return
 * value than through m_bSuccess, m_bGiveUp and m_nWrongArchives, which run() reads after each one.
 * Those members are plain because the worker alone changes them once started, so the setters must
 * be called before start(); abort() works through an atomic flag and the download object.
 */
#include "Thread/LdAnimateBgUpdateThread.h"

#include "Common/LdLog.h"
#include "File/LdFileUtil.h"
#include "Report/LdEventReport.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "Update/LdAnimateBgManager.h"
#include "Update/LdZipArchive.h"
#include "Utils/LdFileHash.h"
#include "Utils/LdInputValidator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace {
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

QString fileMd5(const QString& path)
{
    // 32 hex digits and the terminating zero. A file that can't be hashed gives a null string.
    char md5[33] = {0};
    if (GetFileMd5Sign(path, md5) != 0)
        return QString();
    return QString::fromLatin1(md5);
}

// Deletes a stale archive: Qt first, then unlink.
void deleteArchive(const QString& path)
{
    if (QFile::remove(path)) {
        LD_LOGI("success to delete file :%s", utf8(path).constData());
        return;
    }
    if (::unlink(QFile::encodeName(path).constData()) == 0) {
        LD_LOGI("success to delete file:%s", utf8(path).constData());
        return;
    }
    LD_LOGW("code:%lu,fail to delete file:%s", static_cast<unsigned long>(errno), utf8(path).constData());
}
} // namespace

LdAnimateBgUpdateThread::LdAnimateBgUpdateThread(const LdAnimateBgModel& model, QObject* parent)
    : QThread(parent), m_model(model), m_pManager(LdAnimateBgManager::instance())
{
    // The process-wide manager is made here, on the owner's thread, never first on the worker.
}

LdAnimateBgUpdateThread::~LdAnimateBgUpdateThread()
{
    // Must come before wait(): network failures are retried without limit, so the wait might never
    // end otherwise.
    abort();
    wait();
}

void LdAnimateBgUpdateThread::abort()
{
    // Flag first, then cancel: a worker woken by the cancel finds the flag already set. In the
    // other order it could see false and begin one more attempt.
    m_bAbort.store(true);
    m_download.cancel();
}

int LdAnimateBgUpdateThread::wrongArchiveLimit() const
{
    // With 3 endpoints the limit is 6; qMax keeps it at 2 for a record that lists none.
    return kWrongArchivesPerEndpoint * qMax(1, int(m_model.cdnUrls.size()));
}

void LdAnimateBgUpdateThread::run()
{
    m_nAttemptCount = 0;
    while (!m_bSuccess) {
        if (m_bAbort.load())
            break;
        QString folder;
        // A return of 0 only means that the attempt ran its course, so the two flags, set inside
        // the call, have to be tested as well.
        if (handleDownloadFile(folder) != 0 || m_bSuccess || m_bGiveUp)
            break;
        // The count covers all endpoints together and is not reset between attempts. Network
        // failures don't raise it, so they never end the run here.
        if (m_nWrongArchives >= wrongArchiveLimit()) {
            LD_LOGW("wrong animate bg archive %d times, give up: %s", m_nWrongArchives,
                    utf8(m_model.md5).constData());
            break;
        }
        if (m_bAbort.load())
            break;
        // Despite its name the member holds the last pause length in units: from 0 it goes to 1,
        // and from 4 to 4 % 4 + 1 = 1.
        m_nAttemptCount = nextPauseSteps(m_nAttemptCount);
        m_download.pause(m_nAttemptCount * m_nPauseUnitMs);
    }
    m_download.release();

    // Emitted on the worker thread, once on every way out of the loop. The path may be filled in
    // after a failure too, even when its folder has been removed, so receivers must go by the
    // success flag.
    emit downloadFinshed(m_bSuccess, m_strUnCompressFold, m_nFrameRate, m_nDurationInSecond);
    LD_LOGI("LdAnimateBgUpdateThread exit:%d,path:%s", m_bSuccess ? 1 : 0,
            utf8(m_strUnCompressFold).constData());
}

int LdAnimateBgUpdateThread::handleDownloadFile(QString& folder)
{
    // Copied before the checks, so that the final signal carries them for a refused record too.
    m_nFrameRate = m_model.frameRate;
    m_nDurationInSecond = m_model.durationInSecond;
    // The md5 names the archive and the folder that gets unpacked and later deleted.
    if (!LdAnimateBgManager::isValidMd5(m_model.md5)) {
        LD_LOGW("invalid animate bg md5: %s", utf8(LdInputValidator::printable(m_model.md5)).constData());
        return -1;
    }
    if (!LdAnimateBgManager::isFrameCountValid(m_nFrameRate, m_nDurationInSecond)) {
        LD_LOGW("invalid animate bg frames: %d x %d", m_nFrameRate, m_nDurationInSecond);
        const QByteArray message = QStringLiteral("animate bg refused, %1 x %2 frames, 1 to %3 allowed")
                                       .arg(m_nFrameRate)
                                       .arg(m_nDurationInSecond)
                                       .arg(LdAnimateBgManager::kMaxFrameCount)
                                       .toUtf8();
        LdEventReport::reportServerErrorMessage(message.constData(), -1);
        return -1;
    }
    // The same bytes would fail the same way: fetched again only when the index names another.
    if (LdAnimateBgManager::sameMd5(m_pManager->failedArchiveMd5(), m_model.md5)) {
        LD_LOGW("animate bg archive failed its check before, not fetched again: %s",
                utf8(m_model.md5).constData());
        return -1;
    }

    const QString base = m_pManager->backgroundFolder();
    if (base.isEmpty())
        return -1;
    if (QFileInfo(base).isDir()) {
        LD_LOGI("animateBg Fold existed:%s", utf8(base).constData());
    } else {
        const bool made = QDir().mkpath(base);
        LD_LOGI("animateBg Fold not existed,create fold:%d,path:%s", made ? 1 : 0, utf8(base).constData());
        if (!made)
            return -1;
    }

    m_strZipFilePath = QStringLiteral("%1/%2.zip").arg(base, m_model.md5);
    m_strUnCompressFold = QStringLiteral("%1/%2").arg(base, m_model.md5);
    folder = m_strUnCompressFold;
    // Also needed on later attempts, since discardArchive() removes the folder.
    if (!QFileInfo::exists(m_strUnCompressFold)) {
        const bool made = QDir().mkpath(m_strUnCompressFold);
        LD_LOGI("animatePics Fold not exist,create fold:%d,path:%s", made ? 1 : 0,
                utf8(m_strUnCompressFold).constData());
    }

    // Whatever an earlier attempt or an earlier start left under this name is judged here, before
    // any network access.
    if (QFileInfo::exists(m_strZipFilePath)) {
        const QString localMd5 = fileMd5(m_strZipFilePath);
        if (LdAnimateBgManager::sameMd5(localMd5, m_model.md5)) {
            bool unpacked = false;
            // The folder is checked before unpacking: if it is still intact, the run succeeds
            // without touching the archive again.
            bool valid = m_pManager->checkAnimateFoldValid(m_strUnCompressFold, m_nFrameRate,
                                                           m_nDurationInSecond, m_model.md5);
            if (!valid) {
                LdTrackReportThread::instance()->pushReportTrackData(
                    new LdTrackEventData(10087, QStringLiteral("bg_tamper")));
                unpacked = handleUnCompressZipFile(m_strZipFilePath, m_strUnCompressFold);
                valid = unpacked && m_pManager->checkAnimateFoldValid(m_strUnCompressFold, m_nFrameRate,
                                                                      m_nDurationInSecond, m_model.md5);
            }
            m_bSuccess = valid;
            LD_LOGI("localCachedFile existed:%s,md5:%s,bZipUnCompressSuc:%d,bAnimateValid:%d",
                    utf8(m_strZipFilePath).constData(), utf8(m_model.md5).constData(), unpacked ? 1 : 0,
                    valid ? 1 : 0);
            if (valid)
                return 0;
            // An archive with the right MD5 that cannot give a valid folder is what the publisher
            // serves: downloading it again would give the same bytes.
            discardArchive(unpacked);
            // Unpacked but invalid ends the run with -1. Not unpacked gives 0, so run() pauses and
            // tries again; the archive is deleted by then, and the next attempt downloads it.
            return unpacked ? -1 : 0;
        }
        // Not counted as a wrong archive: a bad download was counted when it arrived. The same
        // attempt goes on to fetch a new one.
        deleteArchive(m_strZipFilePath);
        LD_LOGI("fail to check md5,local:%s,remote:%s", utf8(localMd5).constData(),
                utf8(m_model.md5).constData());
    }

    QString url;
    if (!m_model.cdnUrls.isEmpty()) {
        if (m_nCdnIndex < 0 || m_nCdnIndex >= m_model.cdnUrls.size())
            m_nCdnIndex = 0;
        url = m_model.cdnUrls.at(m_nCdnIndex) + m_model.url;
        // Moved on before the result is known, so each attempt uses the next endpoint whatever
        // happens: 0, 1, 2, 0 with three of them.
        m_nCdnIndex = (m_nCdnIndex + 1) % int(m_model.cdnUrls.size());
    }
    LD_LOGI("start to download res:%s,localAnimateZipFilePath:%s,ZipUnCompressFold:%s", utf8(url).constData(),
            utf8(m_strZipFilePath).constData(), utf8(m_strUnCompressFold).constData());
    if (url.isEmpty()) {
        LD_LOGW("resUrl is empty!!!");
        return -1;
    }

    LdBoundedDownload::Request request;
    request.url = url;
    request.path = m_strZipFilePath;
    request.maxBytes = m_llMaxArchiveBytes;
    const LdBoundedDownload::Result result = m_download.fetch(request);
    // Every outcome returns 0 below and leaves the decision to run(): success and giving up
    // through the flags, an oversized archive through the count, a cancel through the abort flag.
    switch (result.outcome) {
    case LdBoundedDownload::Outcome::Finished:
        onDownloadFinished();
        break;
    case LdBoundedDownload::Outcome::TooLarge:
        // What the server serves there is not this background: counted like a wrong archive.
        LD_LOGW("animate bg archive over %lld bytes: %s", request.maxBytes, utf8(url).constData());
        ++m_nWrongArchives;
        break;
    case LdBoundedDownload::Outcome::Cancelled:
        LD_LOGI("animate bg download aborted: %s", utf8(m_strZipFilePath).constData());
        break;
    case LdBoundedDownload::Outcome::Failed:
    case LdBoundedDownload::Outcome::TimeUp:
        LD_LOGW("fail to download,code:%d,msg:%s", result.code, utf8(result.message).constData());
        break;
    }
    return 0;
}

void LdAnimateBgUpdateThread::onDownloadFinished()
{
    const QString localMd5 = fileMd5(m_strZipFilePath);
    const bool md5Valid = LdAnimateBgManager::sameMd5(localMd5, m_model.md5);
    bool unpacked = false;
    bool checkValid = false;
    // Nothing is unpacked before the MD5 matches, so foreign bytes never reach the folder.
    if (md5Valid) {
        unpacked = handleUnCompressZipFile(m_strZipFilePath, m_strUnCompressFold);
        checkValid = unpacked && m_pManager->checkAnimateFoldValid(m_strUnCompressFold, m_nFrameRate,
                                                                   m_nDurationInSecond, m_model.md5);
    }
    LD_LOGI("MD5Valid:%d,CheckValid:%d,localMD5:%s,remoteMD5:%s", md5Valid ? 1 : 0, checkValid ? 1 : 0,
            utf8(localMd5).constData(), utf8(m_model.md5).constData());
    if (checkValid) {
        m_bSuccess = true;
        return;
    }
    if (md5Valid) {
        discardArchive(unpacked);
        // The caller still returns 0 after this, so the flag has to stop the run. The remembered
        // MD5 alone would not do: if saving it failed, the next attempt could fetch the same bytes
        // again.
        if (unpacked)
            m_bGiveUp = true;
        return;
    }
    // Other bytes than the record names: the next attempt deletes them and fetches again.
    ++m_nWrongArchives;
}

void LdAnimateBgUpdateThread::discardArchive(bool checkFailed)
{
    // What the unpack left would otherwise stay until a later start cleans the folder.
    LdFileUtil::removeDirRecursively(m_strUnCompressFold);
    deleteArchive(m_strZipFilePath);
    if (!checkFailed) {
        // Not unpacked (damaged, over the limits, or the disk refused): counted like a wrong
        // archive and fetched again while tries are left.
        ++m_nWrongArchives;
        return;
    }
    // A failed save is only logged; this run ends anyway, but a later one may then download the
    // archive again.
    const bool saved = m_pManager->saveFailedArchiveMd5(m_model.md5) == 0;
    LD_LOGW("animate bg archive fails its check, not fetched again: %s, saved:%d",
            utf8(m_model.md5).constData(), saved ? 1 : 0);
    const QByteArray message =
        QStringLiteral("animate bg archive %1 unpacks but fails its check").arg(m_model.md5).toUtf8();
    LdEventReport::reportServerErrorMessage(message.constData(), -1);
}

bool LdAnimateBgUpdateThread::handleUnCompressZipFile(const QString& archive, const QString& folder)
{
    const qint64 size = QFileInfo(archive).size();
    // This is the fixed cap, not the one from setMaxArchiveBytes(), which applies to the download
    // alone.
    if (size > kMaxArchiveBytes) {
        LD_LOGW("archive too large: %lld, %s", size, utf8(archive).constData());
        return false;
    }
    if (!QFileInfo(folder).isDir())
        QDir().mkpath(folder);
    LdZipArchive::Limits limits;
    // The limit follows the record, so an archive with far more files than its frames need is
    // refused.
    limits.maxEntries =
        int(LdAnimateBgManager::frameCount(m_nFrameRate, m_nDurationInSecond)) + kExtraArchiveEntries;
    limits.maxEntryBytes = kMaxEntryBytes;
    // Bounds the unpacked bytes, which can far exceed the size of the zip. Eight entries of the
    // full 64 MiB already use up the 512 MiB.
    limits.maxTotalBytes = kMaxArchiveBytes;
    LdZipArchive::UnpackReport report;
    const bool done = LdZipArchive::unpackEntries(archive, folder, limits, &report);
    LD_LOGI("status:%d,readable:%d,fileCount:%d,bExtractAll:%d", report.status, report.readable ? 1 : 0,
            report.fileCount, done ? 1 : 0);
    if (!done)
        LD_LOGW("fail to unpack %s: %s", utf8(archive).constData(), utf8(report.reason).constData());
    return done;
}
