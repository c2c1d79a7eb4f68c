/*
 * Measures each CDN in turn by downloading a real file of the pending download for a limited time,
 * then announces the best address and the list sorted by score. run() takes a record from the
 * store, measureCDN() runs the transfer in a local event loop, and scoreCDN() rates the bytes
 * received. The record in hand is m_pMode, owned here until completed() deletes it or pushBack()
 * returns it to the store; every path must end in one of the two, or the file drops out of the
 * download. Client and timer handlers run on the worker thread inside that loop, and m_mutex
 * guards the map of running tests.
 */
#include "Thread/LdCDNHelperTHread.h"

#include "Common/LdLog.h"
#include "File/LdFileUtil.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileHelper.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameFileMode.h"
#include "Report/LdEventReport.h"
#include "UiState/LdUIManager.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <random>

namespace {
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

void reportServer(const QString& message, int code)
{
    LdEventReport::reportServerErrorMessage(utf8(message).constData(), code);
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// dest with each name percent-encoded, so that "#", "?" or "%" in a file name address no other file.
QString encodedDest(const QString& dest)
{
    // Split first, because encoding the whole path would turn its slashes into %2F. "a b/c#1.pak"
    // becomes "a%20b/c%231.pak".
    QStringList segments = dest.split(QLatin1Char('/'));
    for (QString& segment : segments)
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join(QLatin1Char('/'));
}
} // namespace

LdCDNHelperTHread::LdCDNHelperTHread(const bool* experimentFlags, const QList<LdCDNData>& cdnList,
                                     const QString& resourcePath, bool isPreDownload, QObject* parent)
    : LdCDNHelperTHread(experimentFlags, cdnList, resourcePath, isPreDownload, Services(), Timing(), parent)
{
}

// experimentFlags may be null, which turns all four switches off; otherwise it must point to at
// least four values. They are copied here and the pointer is not kept.
LdCDNHelperTHread::LdCDNHelperTHread(const bool* experimentFlags, const QList<LdCDNData>& cdnList,
                                     const QString& resourcePath, bool isPreDownload,
                                     const Services& services, const Timing& timing, QObject* parent)
    : QThread(parent), m_services(services), m_timing(timing), m_lstCDN(cdnList),
      m_strResourcePath(resourcePath), m_bIsPreDownload(isPreDownload),
      m_bDropNetworkError(experimentFlags && experimentFlags[0]),
      m_bDisabledCompressed(experimentFlags && experimentFlags[1]),
      m_bDropWrongContentLength(experimentFlags && experimentFlags[2]),
      m_bDropWrongContentEncoding(experimentFlags && experimentFlags[3])
{
    // A fixed order would send every launcher to the same CDN first.
    std::random_device device;
    std::mt19937 generator(device());
    // From here on an index means the place in the shuffled list. The fallback in finishRun(), the
    // first entry, is therefore a random CDN too.
    std::shuffle(m_lstCDN.begin(), m_lstCDN.end(), generator);
    QString order = QStringLiteral("cdn list order after shuffle: ");
    for (const LdCDNData& cdn : qAsConst(m_lstCDN)) {
        order += QStringLiteral("(url: %1, P: %2, K1: %3, K2: %4)")
                     .arg(cdn.url, QString::number(cdn.P), QString::number(cdn.K1), QString::number(cdn.K2));
    }
    LD_LOGI("%s", utf8(order).constData());
}

LdCDNHelperTHread::~LdCDNHelperTHread()
{
    m_bAbort = true;
    if (isRunning() && !wait(15000))
        LD_LOGE("cdn test still running at destruction");
    // Normally null by now, since finishRun() gives the record back before the thread ends.
    delete m_pMode;
}

LdGameFileDataManager* LdCDNHelperTHread::store() const
{
    return m_services.storeOrDefault();
}

LdGameFileManager* LdCDNHelperTHread::files() const
{
    return m_services.filesOrDefault();
}

LdGameFileHelper* LdCDNHelperTHread::helper() const
{
    return m_services.helperOrDefault();
}

void LdCDNHelperTHread::abort()
{
    // Only sets the flag. It is read between two CDNs and whenever data arrives, so a stalled
    // transfer runs on until its test timer fires.
    m_bAbort = true;
}

void LdCDNHelperTHread::completed(LdGameFileMode* mode)
{
    // Not queued again, so no worker will count it: its bytes are present now.
    files()->addLocalSize(mode->size);
    // Takes over the record and deletes it, so the signal must go out first and callers must not
    // touch mode afterwards. Clearing m_pMode keeps a later pushBack() from queueing a deleted
    // record.
    emit didDownloadFinished(mode->dest, mode->size);
    if (m_pMode == mode)
        m_pMode = nullptr;
    delete mode;
}

void LdCDNHelperTHread::pushBack()
{
    if (!m_pMode)
        return;
    // The member is cleared before the record is queued, because another worker may take and
    // delete it from then on. It also makes a second call harmless, so handlers, measureCDN() and
    // finishRun() can each call this without knowing who came first.
    LdGameFileMode* mode = m_pMode;
    m_pMode = nullptr;
    store()->pushMode(mode);
}

LdGameFileMode* LdCDNHelperTHread::pickCheckFile(bool& queueEmpty)
{
    queueEmpty = false;
    for (;;) {
        // Each pass takes one record out of the queue, so the loop ends. Files already complete in
        // the cache are settled on the way, as they would give nothing to measure. The record
        // returned belongs to the caller.
        LdGameFileMode* mode = store()->getMode();
        if (!mode) {
            queueEmpty = true;
            return nullptr;
        }
        int validity = 0;
        if (!mode->checkCachFileValid(m_bIsPreDownload, validity, helper()))
            return mode;
        LD_LOGI("CDN--->isValid:%s", utf8(mode->dest).constData());
        completed(mode);
    }
}

bool LdCDNHelperTHread::hasWork(int count)
{
    LD_LOGI("cdn list size:%d", count);
    // Both early exits send their own closing signal, because run() then returns without
    // finishRun(): an empty address for an empty CDN list, an empty file name with size 0 for an
    // empty queue.
    if (count < 1) {
        reportServer(QStringLiteral("cdn list is null"), -1);
        emit didFinishecCompare(QString());
        return false;
    }
    const int queued = store()->getModeFileNumber();
    LD_LOGI("nNeedDownloadFiles:%d", queued);
    if (queued < 1) {
        emit didDownloadFinished(QString(), 0);
        LD_LOGI("cdn check no files need to download,totalSize[%lld],downloadSize[:%lld]",
                static_cast<long long>(files()->getTotalSize()),
                static_cast<long long>(files()->getLocalSize()));
        return false;
    }
    LD_LOGI("cdnSize:%d, modelist:%d", count, queued);
    return true;
}

bool LdCDNHelperTHread::prepareStaging(LdGameFileMode* mode)
{
    const QString staging = helper()->getStagingFolder(m_bIsPreDownload);
    if (staging.isEmpty()) {
        reportServer(QStringLiteral("cdn check fail, Game cache path is null"), -1);
        emit didFinishecCompare(QString());
        // The file stays in the download.
        pushBack();
        return false;
    }
    QString target;
    // Fills target with the path of the file and creates the folders it needs below the staging
    // folder. On failure the record goes back and run() moves on, leaving this CDN without a
    // score.
    if (helper()->getGameCachePath(m_bIsPreDownload, target, mode->dest) != 0 ||
        !LdFileUtil::makePath(staging, mode->dest)) {
        emit didFinishecCompare(QString());
        LD_LOGI("failed to create fold:%s,dest:%s", utf8(staging).constData(), utf8(mode->dest).constData());
        pushBack();
        return false;
    }
    // Joined parts can leave a double slash: "cache//pak/a" becomes "cache/pak/a".
    m_strStagingPath = target.replace(QStringLiteral("//"), QStringLiteral("/"));
    return true;
}

bool LdCDNHelperTHread::measureCDN(int index, LdGameFileMode* mode)
{
    // Parent of the client and the timer and receiver of their signals: leaving this method
    // destroys both and cuts the connections, so no handler outlives its test.
    QObject context;
    QEventLoop loop;
    m_pLoop = &loop;
    LdClientDownload* client = startTask(m_lstCDN.at(index).url + m_strResourcePath, mode, &context);
    if (!client) {
        LD_LOGW("pClientDownload nullptr or pCDNDataSpeedCheckNode nullptr");
        pushBack();
        m_pLoop = nullptr;
        return false;
    }
    Node node;
    {
        QMutexLocker locker(&m_mutex);
        LD_LOGI("CDNDataCheckNode Size:%d", int(m_mapRunning.size()));
        node = m_mapRunning.value(client);
    }
    // The transfer may have ended inside startTask() already. endTask() has then stopped the
    // timer, and its quit() had no effect on a loop not yet running, so entering the loop now
    // would wait with nothing left to end it.
    if (node.abortFrom == 0)
        loop.exec();
    {
        QMutexLocker locker(&m_mutex);
        // Taken out of the map here, so a timeout that still arrives finds no entry and ends
        // nothing.
        node = m_mapRunning.take(client);
    }
    if (node.timer) {
        LD_LOGI("m_pTimerReadData isActive:%d", int(node.timer->isActive()));
        node.timer->stop();
        LD_LOGI("m_pTimerReadData stopped");
    }
    m_pLoop = nullptr;
    // A record the handlers did not settle (there is none, unless a signal was lost) goes back.
    pushBack();
    return true;
}

void LdCDNHelperTHread::scoreCDN(int index)
{
    m_llEndTime = nowMs();
    // At least 1 ms, even if the transfer ended within the same millisecond or the system clock
    // was set back.
    const qint64 elapsed = qMax<qint64>(m_llEndTime - m_llStartTime, 1);
    // Called on the list entry itself, so whatever it stores there is seen by the sort in
    // finishRun(). Lower is better: scores of 4.0, 2.5 and 2.5 make the second CDN the best.
    const float score = m_lstCDN[index].CalcScore(m_llTestBytes, elapsed);
    LD_LOGI("%lld : %lld : %lf", static_cast<long long>(m_llTestBytes), static_cast<long long>(elapsed),
            double(score));
    // A score of 0.0 is a real one: "none yet" is a flag of its own. Equal scores keep the earlier CDN.
    if (!m_bHaveBest || m_fBestScore > score) {
        m_bHaveBest = true;
        m_fBestScore = score;
        m_strBestUrl = m_lstCDN.at(index).url;
    }
}

void LdCDNHelperTHread::finishRun(int count)
{
    pushBack();
    {
        QMutexLocker locker(&m_mutex);
        m_mapRunning.clear();
    }
    // An aborted test announces no address and no list, even if some CDNs were already scored.
    if (m_bAbort.load()) {
        LD_LOGI("CDN helper thread abort");
        emit SignalCDNTestAborted();
        return;
    }
    // No CDN got a score, for example because no staging folder could be made. hasWork() has made
    // sure that the list has a first entry.
    if (m_strBestUrl.isEmpty())
        m_strBestUrl = m_lstCDN.first().url;
    LD_LOGI("final cdnAddress:%s,Home_status:%d,cdnFileCheckModelList size:%d",
            utf8(m_strBestUrl).constData(), LdUIManager::getInstance()->getHomeState(), count);
    emit didFinishecCompare(m_strBestUrl);
    QList<LdCDNData> sorted = m_lstCDN;
    // Stable, so CDNs of equal value keep their shuffled order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LdCDNData& a, const LdCDNData& b) { return a.value < b.value; });
    // Set before the last signal, so a slot reacting to it finds the result in place.
    m_bResult = true;
    emit didCheckAndSortCDNListDone(sorted, m_strResourcePath);
}

void LdCDNHelperTHread::run()
{
    {
        QMutexLocker locker(&m_mutex);
        m_mapRunning.clear();
    }
    const int count = m_lstCDN.size();
    if (!hasWork(count))
        return;
    m_fBestScore = 0.0f;
    m_bHaveBest = false;

    // One round for each CDN, without a second try. Every round picks a file anew, so the CDNs may
    // be measured on different files.
    for (int i = 0; i < count; ++i) {
        if (m_bAbort.load()) {
            LD_LOGI("break for loop because of abort");
            break;
        }
        bool queueEmpty = false;
        LdGameFileMode* mode = pickCheckFile(queueEmpty);
        if (!mode) {
            LD_LOGI("model empty!!!,cdnSize:%d,modelFileTotalSize:%d,totalSize[%lld],downloadSize[:%lld]",
                    count, store()->getModeFileNumber(), static_cast<long long>(files()->getTotalSize()),
                    static_cast<long long>(files()->getLocalSize()));
            // Checked again because the queue is shared: records may have been put back since the
            // pick found it empty.
            if (store()->getModeFileNumber() < 1)
                emit didDownloadFinished(QString(), 0);
            break;
        }
        // Must be set before the next steps, whose failure paths return the record through
        // m_pMode.
        m_pMode = mode;
        LD_LOGI("CDN find down check file: %s", utf8(mode->dest).constData());

        if (!prepareStaging(mode) || !measureCDN(i, mode))
            continue;
        scoreCDN(i);
    }

    finishRun(count);
}

LdClientDownload* LdCDNHelperTHread::createClient(const QString& fileUrl, LdGameFileMode* mode,
                                                  QObject* context)
{
    auto* client = new LdClientDownload(fileUrl, context);
    client->m_fileSize = mode->size;
    // Caps the transfer at the size in the record, so a server sending more can't fill the disk.
    client->setMaxFileBytes(mode->size);
    client->m_bDropNetworkError = m_bDropNetworkError;
    client->m_bDisabledCompressed = m_bDisabledCompressed;
    client->m_bDropWrongContentLength = m_bDropWrongContentLength;
    client->m_bDropWrongContentEncoding = m_bDropWrongContentEncoding;
    client->setTimeOut(m_timing.checkIntervalMs);
    client->setNoDataLimits(m_timing.firstDataLimitMs, m_timing.noDataLimitMs);

    connect(client, &LdClientDownload::ldProgress, context, [this, client](qlonglong size) {
        if (size <= 0)
            return;
        // Keeps the latest step only, while m_llTestBytes adds them up: steps of 1000 and 500
        // leave 500 here and 1500 there.
        m_llLastProgress = size;
        m_llTestBytes += size;
        emit downloadReceiveSize(size, size);
        files()->DiskSpaceCheck(m_bIsPreDownload);
        // Handled like the end of the test time: the record goes back and the bytes already staged
        // stay for the download to continue from.
        if (m_bAbort.load()) {
            pushBack();
            endTask(client, 3);
        }
    });
    connect(client, &LdClientDownload::ldError, context, [this, client](int code, const QString& message) {
        reportServer(QStringLiteral("download connect fail, %1,code:%2").arg(message).arg(code), -1);
        if (m_pMode)
            LD_LOGI("ldError %s push model again", utf8(m_pMode->dest).constData());
        pushBack();
        endTask(client, 1);
    });
    connect(client, &LdClientDownload::ldFinished, context, [this, client](int code, int) {
        // Settles the record, deleting or requeueing it, so m_pMode is null afterwards.
        checkCDNDownloadFile(code, m_pMode);
        endTask(client, 2);
    });
    return client;
}

QTimer* LdCDNHelperTHread::createTestTimer(LdClientDownload* client, QObject* context)
{
    auto* timer = new QTimer(context);
    timer->setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, which is 150 ms on a test of 3000 ms and
    // would blur the comparison.
    timer->setTimerType(Qt::PreciseTimer);
    // The usual end for a file too large to finish in the test time, not an error: the record goes
    // back and the CDN is scored on what it delivered.
    connect(timer, &QTimer::timeout, context, [this, client] {
        LD_LOGI("CDN check interval(3s) timeout");
        if (m_pMode) {
            LD_LOGI("timeoutSignal:%s push model again", utf8(m_pMode->dest).constData());
            pushBack();
        } else {
            LD_LOGW("timeoutSignal: error !!! model is empty");
        }
        // -1 means that the test has left the map, 0 that it is still running; any other value
        // means that another handler has ended it and nothing remains to be done.
        int abortFrom = -1;
        {
            QMutexLocker locker(&m_mutex);
            if (m_mapRunning.contains(client))
                abortFrom = m_mapRunning.value(client).abortFrom;
        }
        if (abortFrom == -1)
            LD_LOGW("pCDNSpeedCheckNode is nullptr,%s", utf8(m_strStagingPath).constData());
        else if (abortFrom == 0)
            endTask(client, 3);
        else
            LD_LOGI("abortFrom Timeout:%s", utf8(m_strStagingPath).constData());
    });
    return timer;
}

LdClientDownload* LdCDNHelperTHread::startTask(const QString& url, LdGameFileMode* mode, QObject* context)
{
    if (!mode) {
        LD_LOGW("fileModel is nullptr");
        return nullptr;
    }
    if (url.isEmpty()) {
        LD_LOGW("url is nullptr or NullEmptry");
        return nullptr;
    }
    QFileInfo staged(m_strStagingPath);
    const qint64 existing = staged.exists() ? staged.size() : 0;
    LD_LOGI("cdnUrl:%s, %s: %lld", utf8(url).constData(), utf8(mode->dest).constData(),
            static_cast<long long>(existing));
    // Bytes staged earlier, perhaps from the previous CDN, are resumed. They are not part of
    // m_llTestBytes, so they don't improve this CDN's score.
    mode->localSize = existing;
    m_llTestBytes = 0;
    m_llLastProgress = 0;
    // Taken before the connection is made, so a slow connect counts against the CDN.
    m_llStartTime = nowMs();

    LdClientDownload* client = createClient(url + encodedDest(mode->dest), mode, context);
    QTimer* timer = createTestTimer(client, context);
    {
        QMutexLocker locker(&m_mutex);
        Node node;
        node.timer = timer;
        // Entered before the start below: a signal sent during that call must find its entry, or
        // endTask() could not mark the test as ended and measureCDN() would enter the loop.
        m_mapRunning.insert(client, node);
    }
    timer->start(m_timing.testMs);
    // If a start fails without a signal, the timer ends the test and the CDN is scored with 0
    // bytes.
    const int started = client->startDownloadFile(existing, m_strStagingPath, 0);
    if (started != 0)
        LD_LOGW("fail to startDownloadFile:%d", started);
    else
        LD_LOGI("cdn check start downlaod File");
    return client;
}

void LdCDNHelperTHread::checkCDNDownloadFile(int code, LdGameFileMode* mode)
{
    LD_LOGI("code=%d, cdn download:%s", code, utf8(m_strStagingPath).constData());
    if (!mode) {
        LD_LOGW("m_fileMode is null, %s", utf8(m_strStagingPath).constData());
        return;
    }
    int validity = 0;
    // The file itself decides, whatever the status code was.
    if (mode->checkCachFileValid(m_bIsPreDownload, validity, helper())) {
        completed(mode);
        return;
    }
    // 206 is HTTP's answer to a range request, so a short file is a good beginning and is kept.
    // For a file of 1000 bytes, 600 staged stay for a later resume; 1000 that fail the check are
    // deleted, as resuming could not repair them.
    if (code == 206) {
        if (helper()->getGameFileCacheSize(m_bIsPreDownload, mode->dest) >= mode->size) {
            LD_LOGW("cdn md5 is diff, but size is the same:%s", utf8(m_strStagingPath).constData());
            mode->deleteCacheFile(m_bIsPreDownload, helper());
            emit downloadReceiveSize(m_llLastProgress, 0);
            LD_LOGI("file error: receiveSize:%lld,receiveTotalSize:%lld",
                    static_cast<long long>(m_llLastProgress), static_cast<long long>(m_llTestBytes));
        }
    } else {
        mode->deleteCacheFile(m_bIsPreDownload, helper());
    }
    // Only after the deletion, so that whoever takes the record next doesn't find the bad file.
    pushBack();
}

// Reasons are 1 for an error, 2 for a finished transfer and 3 for time up or abort; 0 in the map
// stands for a running test.
void LdCDNHelperTHread::endTask(LdClientDownload* client, int reason)
{
    LD_LOGI("endTask:%d", reason);
    if (!client) {
        LD_LOGW("endTask pClientDownload is nullptr");
        return;
    }
    QTimer* timer = nullptr;
    {
        QMutexLocker locker(&m_mutex);
        auto it = m_mapRunning.find(client);
        if (it != m_mapRunning.end()) {
            LD_LOGI("eAbortFrom before:%d", it->abortFrom);
            it->abortFrom = reason;
            timer = it->timer;
        }
    }
    if (timer)
        timer->stop();
    // Called without holding m_mutex, which is not recursive: should the cancel raise a signal at
    // once, its handler can still lock.
    client->cancel();
    if (reason == 1 || reason == 3)
        client->closeFile();
    // Lets measureCDN() go on. The pointer is null once that method has left its loop.
    if (m_pLoop)
        m_pLoop->quit();
}
