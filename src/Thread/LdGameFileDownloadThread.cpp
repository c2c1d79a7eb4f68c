/*
 * Runs one download worker: it takes a record from the shared queue, checks the staged copy, and
 * then reports the file as done, downloads the missing part, or deletes the copy and queues the
 * record again. While a transfer is in flight run sits in a local event loop, and onProgress,
 * onFinished and onError arrive on the same thread, settle the record and call endTask to leave
 * that loop. The record in flight is kept in m_pMode under m_mutex, and whoever gets it from
 * takeCurrent must free it or push it back. Disabling clears a flag, wakes timed waits and queues
 * checkDisabled for a silent transfer.
 */
#include "Thread/LdGameFileDownloadThread.h"

#include "Common/LdLog.h"
#include "File/LdFileUtil.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileHelper.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameFileMode.h"
#include "Report/LdEventReport.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"

#include <QEventLoop>
#include <QFile>
#include <QMutexLocker>

#include <memory>

namespace {
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

void reportSelf(const QString& message, int code)
{
    LdEventReport::reportSelfErrorMessage(utf8(message).constData(), code);
}

void reportServer(const QString& message, int code)
{
    LdEventReport::reportServerErrorMessage(utf8(message).constData(), code);
}

// The event is handed to the report thread and must not be touched or deleted here afterwards.
void postTimeoutEvent(int code, const QString& message)
{
    auto* event = new LdTrackEventData(10040, QStringLiteral("connect_cdn_timeout"));
    event->setResult(code, message);
    LdTrackReportThread::instance()->pushReportTrackData(event);
}
} // namespace

LdGameFileDownloadThread::LdGameFileDownloadThread(const bool* experimentFlags, int index, bool isPreDownload)
    : LdGameFileDownloadThread(experimentFlags, index, isPreDownload, Services())
{
}

// A null experimentFlags leaves all four switches off; any other pointer must reach four readable
// bools, as indexes 0 to 3 are read. The values are copied once, so later changes in the array do
// not reach this worker.
LdGameFileDownloadThread::LdGameFileDownloadThread(const bool* experimentFlags, int index, bool isPreDownload,
                                                   const Services& services, const Timing& timing)
    : m_services(services), m_timing(timing), m_bIsPreDownload(isPreDownload),
      m_strName(QStringLiteral("thread:LD-Game-Down-%1").arg(index)),
      m_bDropNetworkError(experimentFlags && experimentFlags[0]),
      m_bDisabledCompressed(experimentFlags && experimentFlags[1]),
      m_bDropWrongContentLength(experimentFlags && experimentFlags[2]),
      m_bDropWrongContentEncoding(experimentFlags && experimentFlags[3])
{
    setObjectName(m_strName);
    // The handlers of the client run on the worker, beside the loop that waits for them.
    moveToThread(this);
}

LdGameFileDownloadThread::~LdGameFileDownloadThread()
{
    {
        // The lock is dropped before the wait below: the worker needs m_mutex to read the flag, so
        // holding it here would block the very run that is being waited for.
        QMutexLocker locker(&m_mutex);
        m_enableDownload = false;
    }
    wakeWaits();
    if (isRunning() && !wait(10000))
        LD_LOGE("%s still running at destruction", utf8(m_strName).constData());
    // The owner deletes a worker only after its run has ended; whatever is still held goes.
    delete m_pClient;
    delete m_pMode;
}

LdGameFileDataManager* LdGameFileDownloadThread::store() const
{
    return m_services.storeOrDefault();
}

LdGameFileManager* LdGameFileDownloadThread::files() const
{
    return m_services.filesOrDefault();
}

LdGameFileHelper* LdGameFileDownloadThread::helper() const
{
    return m_services.helperOrDefault();
}

QString LdGameFileDownloadThread::stagingFolder() const
{
    bool pre = false;
    {
        QMutexLocker locker(&m_mutex);
        pre = m_bIsPreDownload;
    }
    return helper()->getStagingFolder(pre);
}

// The value is stored as well as passed on, so a client made later picks it up in startDownload.
// Holding m_mutex keeps run from deleting the client during the call.
void LdGameFileDownloadThread::setSpeedLimit(qint64 kb)
{
    QMutexLocker locker(&m_mutex);
    m_llSpeedLimit = kb;
    if (m_pClient)
        m_pClient->updateSpeedLimit(kb);
}

qint64 LdGameFileDownloadThread::speedLimit() const
{
    QMutexLocker locker(&m_mutex);
    return m_llSpeedLimit;
}

bool LdGameFileDownloadThread::isDownloadEnabled() const
{
    QMutexLocker locker(&m_mutex);
    return m_enableDownload;
}

void LdGameFileDownloadThread::disable()
{
    {
        QMutexLocker locker(&m_mutex);
        m_enableDownload = false;
    }
    wakeWaits();
    QMetaObject::invokeMethod(this, &LdGameFileDownloadThread::checkDisabled, Qt::QueuedConnection);
}

void LdGameFileDownloadThread::enableDownload(bool enable, bool isPreDownload)
{
    if (enable && m_bEnded.load() && isRunning()) {
        // run is returning; a start now would be lost.
        wait(5000);
    }
    bool running = false;
    {
        // Flag, mode and start share one lock, and beginRun takes the same lock first, so a new
        // run cannot read the values of the previous one.
        QMutexLocker locker(&m_mutex);
        m_enableDownload = enable;
        m_bIsPreDownload = isPreDownload;
        running = isRunning();
        if (enable && !running) {
            // Cleared before the thread starts, so that isEnded does not report the previous run
            // in the gap before beginRun.
            m_bEnded = false;
            start();
        }
    }
    LD_LOGI("thread state: m_enableDownload: %d, m_bIsPreDownload: %d, isRunning: %d", int(enable),
            int(isPreDownload), int(running));
    LD_LOGI("%s, enable:%d,isRunning:%d", utf8(m_strName).constData(), int(enable), int(isRunning()));
    if (!enable) {
        wakeWaits();
        // A stalled download reports no progress; the worker's own thread ends it.
        QMetaObject::invokeMethod(this, &LdGameFileDownloadThread::checkDisabled, Qt::QueuedConnection);
    }
}

void LdGameFileDownloadThread::wakeWaits()
{
    // Taken, so that a worker between its flag test and its wait cannot miss the wake-up.
    QMutexLocker waitLocker(&m_waitMutex);
    m_wake.wakeAll();
}

// m_waitMutex is held from the flag test until wait releases it, which closes the gap a wake-up
// could fall into. The lock order is m_waitMutex, then m_mutex through isDownloadEnabled;
// wakeWaits must therefore be called without m_mutex held, or the two threads could deadlock. A
// negative ms counts as 0.
bool LdGameFileDownloadThread::pause(int ms)
{
    QMutexLocker waitLocker(&m_waitMutex);
    if (!isDownloadEnabled())
        return false;
    m_wake.wait(&m_waitMutex, ulong(qMax(ms, 0)));
    return isDownloadEnabled();
}

// Reading and clearing under one lock gives the record to a single caller; a second caller gets
// null. That lets handlers and the failure path in downloadRecord both try to take it without
// queueing it twice.
LdGameFileMode* LdGameFileDownloadThread::takeCurrent()
{
    QMutexLocker locker(&m_mutex);
    LdGameFileMode* mode = m_pMode;
    m_pMode = nullptr;
    return mode;
}

// Null is ignored, so the result of takeCurrent can be passed straight in. After the push another
// worker may take the record, so the caller must not use it again.
void LdGameFileDownloadThread::pushBack(LdGameFileMode* mode)
{
    if (mode)
        store()->pushMode(mode);
}

// On false the record has been freed or pushed back, and the caller must leave it alone. With 3
// CDNs and the default timing, attempts 0 to 2 go at once, attempt 3 waits 1000 ms, attempt 6
// waits 2000 ms, and 9 gives up. Counting at least one CDN avoids a division by zero.
bool LdGameFileDownloadThread::withinAttempts(LdGameFileMode* mode)
{
    const int cdns = qMax(store()->getValidCDNCount(), 1);
    const int attempts = mode->cdnRetryIndex;
    if (attempts >= kMaxRounds * cdns) {
        // Without a bound a file that no CDN serves correctly would keep the download busy for ever.
        const QString message = QStringLiteral("download failed on every cdn, attempts: %1, path: %2")
                                    .arg(attempts)
                                    .arg(mode->dest);
        LD_LOGE("%s", utf8(message).constData());
        reportServer(message, -1);
        delete mode;
        emit SignalFileGaveUp(message);
        return false;
    }
    if (attempts > 0 && attempts % cdns == 0) {
        const int round = attempts / cdns;
        // The shift is limited to 20 so that it stays in range for 64 bits whatever the round; the
        // cap is applied afterwards.
        qint64 delay = qint64(m_timing.roundDelayMs) << qMin(round - 1, 20);
        delay = qMin<qint64>(delay, m_timing.roundDelayMaxMs);
        LD_LOGI("%s: round %d over the cdns, wait %lld ms, path: %s", utf8(m_strName).constData(), round,
                static_cast<long long>(delay), utf8(mode->dest).constData());
        if (!pause(int(delay))) {
            pushBack(mode);
            return false;
        }
    }
    return true;
}

// The mode and the staging folder are read once here and hold for the whole run. On false
// finishRun has already been called, so run just returns.
bool LdGameFileDownloadThread::beginRun(bool& pre, QString& staging)
{
    {
        QMutexLocker locker(&m_mutex);
        pre = m_bIsPreDownload;
        if (!m_enableDownload) {
            // finishRun emits a signal, and a directly connected slot that calls back into this
            // object would lock the non-recursive m_mutex a second time.
            locker.unlock();
            LD_LOGI("%s,m_enableDownload:%d", utf8(m_strName).constData(), 0);
            finishRun();
            return false;
        }
    }
    staging = stagingFolder();
    if (staging.isEmpty()) {
        reportSelf(QStringLiteral("game cache dir is null"), -1);
        finishRun();
        return false;
    }
    m_bEnded = false;
    m_bDownloading = false;
    LD_LOGI("running--->%s,enable:%d,isDowing:%d", utf8(m_strName).constData(), int(isDownloadEnabled()), 0);
    return true;
}

void LdGameFileDownloadThread::handleRecord(LdGameFileMode* mode, bool pre, const QString& staging,
                                            QEventLoop& loop)
{
    if (mode->dest.isEmpty()) {
        reportSelf(QStringLiteral("unvalid mode, file path is null"), -1);
        delete mode;
        return;
    }
    LdGameFileHelper* paths = helper();
    // The staged copy is written at this path: a server path leading out of the staging
    // folder is refused here, and the file is not downloaded.
    QString target;
    if (paths->getGameCachePath(pre, target, mode->dest) != 0 || !LdFileUtil::makePath(staging, mode->dest)) {
        LD_LOGE("create %s fail", utf8(mode->dest).constData());
        delete mode;
        return;
    }
    // Filled by the check and handed on to discardOversized, which reports it as the reason for
    // the deletion.
    int validity = 0;
    if (mode->checkCachFileValid(pre, validity, paths)) {
        LD_LOGI("%s:file did download, %s", utf8(m_strName).constData(), utf8(mode->dest).constData());
        files()->addLocalSize(mode->size);
        emit didDownloadFinished(mode->dest, mode->size);
        delete mode;
        return;
    }
    LD_LOGI("%s:unvalid file:%s,fileDir:%s,m_simplePath:%s", utf8(m_strName).constData(),
            utf8(mode->dest).constData(), utf8(staging).constData(), utf8(mode->dest).constData());
    m_strFilePath = mode->dest;
    // startDownload writes to this member, so it has to be set before downloadRecord is called.
    m_strStagingPath = target.replace(QStringLiteral("//"), QStringLiteral("/"));
    const qint64 existing = paths->getGameFileCacheSize(pre, mode->dest);
    // With a size of 1000, 400 staged bytes are resumed from offset 400. A copy of 1000 bytes or
    // more that failed the check above cannot be mended by appending and is deleted.
    if (existing < mode->size)
        downloadRecord(mode, pre, existing, loop);
    else
        discardOversized(mode, pre, validity);
}

void LdGameFileDownloadThread::downloadRecord(LdGameFileMode* mode, bool pre, qint64 existing,
                                              QEventLoop& loop)
{
    LD_LOGI("%s,localTmpDir:%s,existSize:%lld,destSize:%lld,", utf8(m_strName).constData(),
            utf8(m_strStagingPath).constData(), static_cast<long long>(existing),
            static_cast<long long>(mode->size));
    mode->localSize = existing;
    if (!withinAttempts(mode))
        return;
    const QString url = mode->getDownloadUrl(pre, store());
    if (url.isEmpty()) {
        LD_LOGE("file url is null, %s", utf8(mode->dest).constData());
        delete mode;
        return;
    }
    {
        // Set before the start, because startDownload reads the file size from m_pMode and the
        // handlers take the record from there.
        QMutexLocker locker(&m_mutex);
        m_pMode = mode;
    }
    m_bTaskEnded = false;
    if (startDownload(url, existing) == 0) {
        // A handler may already have run inside startDownload. Its quit would have come before
        // exec and had no effect, so entering the loop now would wait for an end that has passed.
        if (!m_bTaskEnded)
            loop.exec();
    } else {
        // The error handler may already have put the record back.
        pushBack(takeCurrent());
        // Keeps a start that fails at once from spinning through the queue; other workers can take
        // the record meanwhile.
        pause(m_timing.startFailWaitMs);
    }
}

void LdGameFileDownloadThread::discardOversized(LdGameFileMode* mode, bool pre, int validity)
{
    LD_LOGE("%s size unvalid, start remove", utf8(m_strStagingPath).constData());
    mode->deleteCacheFile(pre, helper());
    reportSelf(QStringLiteral("delete cache because of check Cache File inValid when start, path: ") +
                   mode->dest,
               validity);
    mode->localSize = 0;
    mode->cdnRetryIndex += 1;
    // The signal reads the record, so it has to come before the push.
    emit SignalDownloadRetry(mode->dest, mode->cdnRetryIndex, LdEXE::SizeInvalid);
    pushBack(mode);
    emit downloadReceiveSize(m_llLastProgress, 0);
    LD_LOGI("file error: receiveSize:%lld,receiveTotalSize:%lld", static_cast<long long>(m_llLastProgress),
            static_cast<long long>(m_llTaskBytes));
    pause(m_timing.sizeInvalidWaitMs);
}

void LdGameFileDownloadThread::run()
{
    bool pre = false;
    QString staging;
    if (!beginRun(pre, staging))
        return;

    QEventLoop loop;
    // Points to a local of this function, so it is cleared again before run returns; endTask tests
    // it for null.
    m_pLoop = &loop;
    LdGameFileDataManager* data = store();

    while (isDownloadEnabled()) {
        if (data->getModeFileNumber() < 1) {
            if (!m_bDownloading) {
                LD_LOGI("%s break", utf8(m_strName).constData());
                break;
            }
            LD_LOGI("wait for all finished");
            pause(m_timing.emptyQueueWaitMs);
            continue;
        }
        LdGameFileMode* mode = data->getMode();
        // Counting and taking are separate calls, so another worker can empty the queue in
        // between. Null therefore leads to a wait and a new count, not to the end of the run.
        if (!mode) {
            LD_LOGI("thread:%s, getMode empty!!!", utf8(m_strName).constData());
            pause(m_timing.noRecordWaitMs);
            continue;
        }
        handleRecord(mode, pre, staging, loop);
    }

    // A record still held (disabled between taking and starting it) goes back.
    pushBack(takeCurrent());
    {
        // The client was created on this thread and is deleted on it too. The lock keeps
        // setSpeedLimit from using it at that moment.
        QMutexLocker locker(&m_mutex);
        delete m_pClient;
        m_pClient = nullptr;
    }
    m_pLoop = nullptr;
    finishRun();
}

// m_bEnded is set before the signal, so a receiver that enables the worker again sees that this
// run is over and waits for it to return before starting.
void LdGameFileDownloadThread::finishRun()
{
    m_bDownloading = false;
    m_bEnded = true;
    LD_LOGW("%s: end download", utf8(m_strName).constData());
    emit didGameThreadDownloadFinished(m_strName);
}

int LdGameFileDownloadThread::startDownload(const QString& url, qint64 offset)
{
    if (url.isEmpty() || offset < 0)
        return -1;
    qint64 limit = 0;
    LdClientDownload* client = nullptr;
    bool made = false;
    {
        QMutexLocker locker(&m_mutex);
        limit = m_llSpeedLimit;
        if (!m_pClient) {
            // One client per worker: its network manager keeps the connection from file to file.
            m_pClient = new LdClientDownload(url);
            m_pClient->m_bDropNetworkError = m_bDropNetworkError;
            m_pClient->m_bDisabledCompressed = m_bDisabledCompressed;
            m_pClient->m_bDropWrongContentLength = m_bDropWrongContentLength;
            m_pClient->m_bDropWrongContentEncoding = m_bDropWrongContentEncoding;
            m_pClient->setTimeOut(m_timing.checkIntervalMs);
            m_pClient->setNoDataLimits(m_timing.firstDataLimitMs, m_timing.noDataLimitMs);
            made = true;
        } else {
            m_pClient->setUrl(url);
        }
        client = m_pClient;
        client->m_fileSize = m_pMode ? m_pMode->size : 0;
        // The index names the size: a server that sends more stops before a byte past it is stored.
        client->setMaxFileBytes(client->m_fileSize);
    }
    LD_LOGI("start LdClientDownload with speedLimit: %lld KB", static_cast<long long>(limit));
    // Only a positive limit is applied here; a change back to 0 reaches an existing client through
    // setSpeedLimit.
    if (limit > 0)
        client->updateSpeedLimit(limit);
    m_llLastProgress = 0;
    m_llTaskBytes = 0;
    // Connected once per client: repeating this for each file would make a third file call every
    // handler three times. m_mutex is free by now, since the handlers lock it and can run directly
    // on this thread.
    if (made) {
        connect(client, &LdClientDownload::ldError, this, &LdGameFileDownloadThread::onError);
        connect(client, &LdClientDownload::ldFinished, this, &LdGameFileDownloadThread::onFinished);
        connect(client, &LdClientDownload::ldProgress, this, &LdGameFileDownloadThread::onProgress);
    }

    // Set before the start, because an endTask called from within it clears the flag and a later
    // assignment would undo that.
    m_bDownloading = true;
    if (client->startDownloadFile(offset, m_strStagingPath, 0) != 0) {
        LD_LOGE("error : %s,isDowning:%d", utf8(url).constData(), int(m_bDownloading.load()));
        m_bDownloading = false;
        return -1;
    }
    return 0;
}

void LdGameFileDownloadThread::onProgress(qlonglong size)
{
    m_llLastProgress = size;
    m_llTaskBytes += size;
    emit downloadReceiveSize(size, size);
    if (!isDownloadEnabled()) {
        checkDisabled();
        return;
    }
    bool pre = false;
    {
        QMutexLocker locker(&m_mutex);
        pre = m_bIsPreDownload;
    }
    files()->DiskSpaceCheck(pre);
}

// A queued call can arrive after the task has ended or the worker was enabled again, and then does
// nothing. The retry index stays as it is, and the staged bytes are kept for a later resume.
void LdGameFileDownloadThread::checkDisabled()
{
    if (isDownloadEnabled() || !m_bDownloading.load())
        return;
    pushBack(takeCurrent());
    endTask(4);
}

void LdGameFileDownloadThread::onFinished(int code, int ldCode)
{
    // Null when another handler has already settled the record; then only endTask is left to do.
    // The unique_ptr frees a valid file's record, while a retry releases it to the queue.
    std::unique_ptr<LdGameFileMode> mode(takeCurrent());
    if (mode) {
        bool pre = false;
        {
            QMutexLocker locker(&m_mutex);
            pre = m_bIsPreDownload;
        }
        LD_LOGI("%s:%s,download finished code=%d,ldCode=%d", utf8(m_strName).constData(),
                utf8(mode->dest).constData(), code, ldCode);
        if (ldCode == LdClientDownload::kStallCode)
            postTimeoutEvent(code, mode->dest);
        int validity = 0;
        // The check of the staged file decides about success, whatever the two codes say.
        if (mode->checkCachFileValid(pre, validity, helper())) {
            files()->addLocalSize(mode->size);
            emit didDownloadFinished(mode->dest, mode->size);
        } else {
            LD_LOGW("ldFinished exception: checkCachFileValid failed");
            // 206 is the answer to a range request, so a short copy is kept: with 700 of 1000
            // bytes staged, the next attempt continues at 700.
            if (code != 206) {
                // A whole answer with the wrong bytes: nothing of it is worth resuming.
                mode->deleteCacheFile(pre, helper());
                reportSelf(
                    QStringLiteral("delete cache because of code is not 206, checkCachFileValid: %1, url: %2")
                        .arg(validity)
                        .arg(mode->dest),
                    code);
            } else if (helper()->getGameFileCacheSize(pre, mode->dest) >= mode->size) {
                // Complete in size but wrong: kept, it would cost the next CDN its turn before
                // being deleted, so the next attempt starts from nothing now.
                LD_LOGW("md5 is diff, but size is the same:%s", utf8(m_strStagingPath).constData());
                mode->deleteCacheFile(pre, helper());
            }
            mode->localSize = 0;
            mode->cdnRetryIndex += 1;
            emit SignalDownloadRetry(mode->dest, mode->cdnRetryIndex, LdEXE::DownloadFinishError);
            pushBack(mode.release());
        }
    }
    endTask(2);
}

void LdGameFileDownloadThread::onError(int nCode, const QString& errorMessage)
{
    if (nCode == -1000) {
        LD_LOGW("%s", utf8(QStringLiteral("%1, download connect fail code: %3, %2")
                               .arg(m_strName, errorMessage)
                               .arg(nCode))
                          .constData());
    } else if (nCode == LdClientDownload::kStallCode) {
        postTimeoutEvent(nCode, errorMessage);
        LD_LOGE("%s,download overtime:%s", utf8(m_strName).constData(), utf8(errorMessage).constData());
    } else {
        reportServer(
            QStringLiteral("%1,download connect fail, %2,code:%3").arg(m_strName, errorMessage).arg(nCode),
            -1);
    }
    if (LdGameFileMode* mode = takeCurrent()) {
        mode->cdnRetryIndex += 1;
        emit SignalDownloadRetry(mode->dest, mode->cdnRetryIndex, LdEXE::DownloadError);
        // Copied because the record may be gone once it is back in the queue, and the log line
        // still needs the path.
        const QString dest = mode->dest;
        pushBack(mode);
        LD_LOGI("push model: %s", utf8(dest).constData());
    }
    endTask(1);
}

// Must run on the worker's thread, as m_bTaskEnded and m_pLoop have no lock. The flag covers an
// end before the loop was entered, quit an end during it.
void LdGameFileDownloadThread::endTask(int reason)
{
    LD_LOGI("endTask:%d", reason);
    m_bDownloading = false;
    {
        QMutexLocker locker(&m_mutex);
        if (m_pClient) {
            m_pClient->cancel();
            if (reason == 1 || reason == 4)
                m_pClient->closeFile();
        }
    }
    m_bTaskEnded = true;
    if (m_pLoop)
        m_pLoop->quit();
}
