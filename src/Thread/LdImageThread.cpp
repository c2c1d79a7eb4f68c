#include "Thread/LdImageThread.h"

#include "Common/LdLog.h"
#include "Report/LdEventReport.h"
#include "System/LdSystem.h"
#include "Update/LdBarNewsModel.h"
#include "Utils/LdInputValidator.h"
#include "Utils/LdMd5.h"

#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QPixmap>

#include <memory>
#include <vector>

namespace {
QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}

int retryDelayMs(int failures)
{
    qint64 delay = LdImageThread::kFirstRetryDelayMs;
    for (int i = 1; i < failures && delay < LdImageThread::kMaxRetryDelayMs; ++i)
        delay *= 2;
    return int(qMin<qint64>(delay, LdImageThread::kMaxRetryDelayMs));
}
} // namespace

LdImageThread::LdImageThread(QObject* parent) : QThread(parent) {}

LdImageThread::~LdImageThread()
{
    {
        QMutexLocker lock(&m_mutex);
        m_bStop = true;
        m_wake.wakeAll();
    }
    for (LdBoundedDownload& download : m_downloads)
        download.cancel();
    // The worker uses the queue until it has ended.
    wait();
    QMutexLocker lock(&m_mutex);
    for (const Item& item : qAsConst(m_lstQueue))
        delete item.model;
    m_lstQueue.clear();
    // Checked records whose hand-over did not run before this.
    for (const Item& item : qAsConst(m_hashHandOver))
        delete item.model;
    m_hashHandOver.clear();
}

QString LdImageThread::carouselFolder() const
{
    return LdSystem::instance()->getCarouselImageDirectoryPath();
}

int LdImageThread::addModel(LdBarNewsModel* model)
{
    if (!model || model->getImageUrl().isEmpty())
        return -1;
    int index = 0;
    {
        QMutexLocker lock(&m_mutex);
        index = m_nNextIndex++;
    }
    LD_LOGI("ImageIndex:%d,url:%s", index, logText(model->getImageUrl()).constData());
    model->setIndex(index);

    QString path;
    if (getImageFilePath(path, model->getImageUrl(), model->getMd5()) != 0) {
        LD_LOGI("fail to parse imageFilePath:%s, md5:%s", logText(model->getImageUrl()).constData(),
                logText(model->getMd5()).constData());
        return -1;
    }
    model->setLocalImagePath(path);

    if (m_fnQueueHook)
        m_fnQueueHook(index);
    // A cached picture too is checked and decoded on the worker, never here.
    bool needWorker = false;
    {
        QMutexLocker lock(&m_mutex);
        Item item;
        item.model = model;
        item.feed = m_nFeed;
        m_lstQueue.append(item);
        // A record queued after abort belongs to the new feed and is served like any other.
        m_bAbort = false;
        needWorker = !m_bWorkerActive;
        m_wake.wakeAll();
    }
    if (needWorker)
        ensureWorker();
    return 0;
}

void LdImageThread::ensureWorker()
{
    for (;;) {
        {
            QMutexLocker lock(&m_mutex);
            if (m_bWorkerActive)
                return;
        }
        if (!isRunning()) {
            {
                QMutexLocker lock(&m_mutex);
                m_bWorkerActive = true;
            }
            QThread::start();
            return;
        }
        // A run loop that has decided to end (it only returns now), or one started from outside
        // that has not looked at the queue yet. Neither needs this thread to go on, so a short
        // wait cannot dead-lock.
        wait(QDeadlineTimer(10));
    }
}

int LdImageThread::getImageFilePath(QString& imageFilePath, const QString& imageUrl, const QString& md5)
{
    imageFilePath.clear();
    if (imageUrl.isEmpty())
        return -1;
    const QString folder = carouselFolder();
    if (folder.isEmpty())
        return -1;
    if (!QDir(folder).exists()) {
        const bool made = QDir().mkpath(folder);
        LD_LOGI("bDirSuccess:%d, %s", made ? 1 : 0, logText(folder).constData());
        if (!made)
            return -1;
    }
    // Server text names the file: an MD5 and a short extension, inside the carousel folder only.
    QString reason;
    const QString path = LdInputValidator::md5CacheFilePath(folder, md5, imageUrl, &reason);
    if (path.isEmpty()) {
        LD_LOGW("refused image file name: %s, md5: %s", logText(reason).constData(),
                logText(md5).constData());
        return -1;
    }
    imageFilePath = path;
    return 0;
}

bool LdImageThread::readVerified(const QString& filePath, const QString& md5, QByteArray* bytes)
{
    bytes->clear();
    if (filePath.isEmpty())
        return false;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size <= 0)
        return false;
    QString computed;
    if (size <= m_llMaxImageBytes) {
        *bytes = file.read(m_llMaxImageBytes);
        computed = QString::fromLatin1(LdMd5::hashHex(*bytes));
    } else {
        computed = QStringLiteral("(file of %1 bytes)").arg(size);
    }
    file.close();

    if (bytes->size() == size && LdInputValidator::sameMd5(computed, md5))
        return true;
    bytes->clear();
    const QString text = QString("check image file md5 wrong: %1 != %2 (%3)").arg(md5, computed, filePath);
    LD_LOGW("%s", logText(text).constData());
    // Only our own cache files are ever deleted, whatever path a caller passes.
    bool removed = false;
    if (LdInputValidator::isInsideFolder(carouselFolder(), filePath))
        removed = QFile::remove(filePath);
    LD_LOGI("remove wrong md5 image ret: %d", removed ? 1 : 0);
    return false;
}

bool LdImageThread::readFinishedImage(const QString& filePath, const QString& md5,
                                      LdServerPicture::Result* picture)
{
    QByteArray bytes;
    if (!readVerified(filePath, md5, &bytes))
        return false;
    QMutexLocker decoding(&m_decodeMutex);
    *picture = LdServerPicture::decode(bytes, shownSize());
    return true;
}

LdServerPicture::Result LdImageThread::decodeFor(const QByteArray& bytes, quint64 feed)
{
    // Asked at every read of the decoder: a replaced feed or a destruction ends it there.
    const LdServerPicture::Cancel cancel = [this, feed] {
        QMutexLocker lock(&m_mutex);
        return m_bStop || feed != m_nFeed;
    };
    QMutexLocker decoding(&m_decodeMutex);
    return LdServerPicture::decode(bytes, shownSize(), LdServerPicture::kMaxPixels, cancel);
}

void LdImageThread::setShownSize(const QSize& size)
{
    QMutexLocker lock(&m_mutex);
    m_shownSize = size;
}

QSize LdImageThread::shownSize() const
{
    QMutexLocker lock(&m_mutex);
    return m_shownSize;
}

void LdImageThread::abort()
{
    QMutexLocker lock(&m_mutex);
    m_nNextIndex = 0;
    m_bAbort = true;
    // Records of the aborted feed that are still in flight are deleted instead of queued again.
    ++m_nFeed;
    for (const Item& item : qAsConst(m_lstQueue))
        delete item.model;
    m_lstQueue.clear();
    // Ends the transfers in flight; each lane allows the next one when it takes a record of the
    // new feed.
    for (LdBoundedDownload& download : m_downloads)
        download.cancel();
    m_wake.wakeAll();
}

bool LdImageThread::hasWork() const
{
    QMutexLocker lock(&m_mutex);
    return m_bWorkerActive || m_bEnding || !m_lstQueue.isEmpty();
}

void LdImageThread::run()
{
    int size = 0;
    bool aborted = false;
    {
        QMutexLocker lock(&m_mutex);
        m_bAbort = false;
        m_bWorkerActive = true;
        size = m_lstQueue.size();
        aborted = m_bAbort;
    }
    LD_LOGI("ImageThread run Size:%d,bAbort:%d", size, aborted ? 1 : 0);

    std::vector<std::unique_ptr<QThread>> lanes;
    for (int lane = 1; lane < kLanes; ++lane) {
        lanes.emplace_back(QThread::create([this, lane] { serveLane(lane); }));
        lanes.back()->start();
    }
    serveLane(0);
    for (const std::unique_ptr<QThread>& lane : lanes)
        lane->wait();
    lanes.clear();

    {
        QMutexLocker lock(&m_mutex);
        if (m_bStop)
            return;
    }
    // Reported under the lock, so whoever asks hasWork() sees the run either still ending or with its
    // end already delivered to the receivers: a queued receiver that asks never finds the end of the
    // run it handles still pending. Receivers connected directly must not call back into this object.
    QMutexLocker lock(&m_mutex);
    m_bEnding = false;
    emit SignalFinished();
}

void LdImageThread::serveLane(int lane)
{
    LdBoundedDownload& download = m_downloads[lane];
    for (;;) {
        Item item;
        {
            QMutexLocker lock(&m_mutex);
            bool taken = false;
            // The first record whose next try is due; a wait while every queued record is still
            // waiting for its next try, or while another lane's record may come back.
            while (!m_bStop && m_bWorkerActive) {
                int ready = -1;
                QDeadlineTimer earliest = QDeadlineTimer::Forever;
                for (int i = 0; i < m_lstQueue.size(); ++i) {
                    const QDeadlineTimer& at = m_lstQueue.at(i).notBefore;
                    if (at.hasExpired()) {
                        ready = i;
                        break;
                    }
                    if (at < earliest)
                        earliest = at;
                }
                if (ready >= 0) {
                    item = m_lstQueue.takeAt(ready);
                    taken = true;
                    ++m_nBusyLanes;
                    break;
                }
                if (m_lstQueue.isEmpty() && m_nBusyLanes == 0) {
                    // Decided under the lock with an empty queue: from here on addModel starts a
                    // new run loop for new records, and the other lanes of this one end.
                    m_bWorkerActive = false;
                    // Work until the end is reported: whoever sees no work left also sees this
                    // run's end counted.
                    m_bEnding = true;
                    m_wake.wakeAll();
                    break;
                }
                m_wake.wait(&m_mutex, earliest);
            }
            if (!taken)
                break;
            // Queued records all belong to the current feed: an abort before this one ended
            // only the transfer it found.
            download.reset();
        }
        fetchItem(item, lane);
        QMutexLocker lock(&m_mutex);
        --m_nBusyLanes;
        m_wake.wakeAll();
    }
    download.release();
}

void LdImageThread::fetchItem(Item item, int lane)
{
    const QString url = item.model->getImageUrl();
    const QString path = item.model->getLocalImagePath();
    if (LdServerPicture::wasRefused(path)) {
        // The same bytes again: refused and reported already.
        LD_LOGI("image refused before: %s", logText(url).constData());
        QMutexLocker lock(&m_mutex);
        delete item.model;
        return;
    }
    QByteArray bytes;
    if (readVerified(path, item.model->getMd5(), &bytes)) {
        takePicture(item, decodeFor(bytes, item.feed));
        return;
    }

    LdBoundedDownload::Request request;
    request.url = url;
    request.path = path;
    request.maxBytes = m_llMaxImageBytes;
    request.timeLimitMs = m_nMaxImageTimeMs;
    const LdBoundedDownload::Result result = m_downloads[lane].fetch(request);

    bool aborted = false;
    {
        QMutexLocker lock(&m_mutex);
        aborted = m_bAbort;
        if (item.feed != m_nFeed || m_bStop) {
            // Aborted, or the thread is being destroyed: nobody wants this picture any more.
            delete item.model;
            return;
        }
    }
    switch (result.outcome) {
    case LdBoundedDownload::Outcome::Finished:
        LD_LOGI("ImageThread finished:%d,ldCode=%d,bAbort:%d", result.code, result.ldCode, aborted ? 1 : 0);
        if (readVerified(path, item.model->getMd5(), &bytes)) {
            takePicture(item, decodeFor(bytes, item.feed));
            return;
        }
        LD_LOGW("image readFinishedFile failed, bAbort: %d, url: %s", aborted ? 1 : 0,
                logText(url).constData());
        break;
    case LdBoundedDownload::Outcome::TimeUp:
        if (result.started) {
            removeCacheFile(path);
            dropOverBound(item, QStringLiteral("not in %1 ms").arg(m_nMaxImageTimeMs));
            return;
        }
        LD_LOGW("image download did not start:%d, url: %s", result.code, logText(url).constData());
        break;
    case LdBoundedDownload::Outcome::Failed:
        if (!result.started) {
            LD_LOGW("image download did not start:%d, url: %s", result.code, logText(url).constData());
            break;
        }
        LD_LOGI("bAbort:%d,errCode:%d,%s", aborted ? 1 : 0, result.code, logText(result.message).constData());
        removeCacheFile(path);
        break;
    case LdBoundedDownload::Outcome::TooLarge:
        LD_LOGW("image over %lld bytes: %s", request.maxBytes, logText(url).constData());
        dropOverBound(item, QStringLiteral("larger than %1 bytes").arg(request.maxBytes));
        return;
    case LdBoundedDownload::Outcome::Cancelled:
        // Cancelled for a feed that is still current: only a destruction gets here, and it was
        // handled above; the record goes back all the same.
        break;
    }
    postFailure(url);
    QMutexLocker lock(&m_mutex);
    requeueLocked(item);
}

void LdImageThread::removeCacheFile(const QString& path)
{
    if (path.isEmpty() || !LdInputValidator::isInsideFolder(carouselFolder(), path))
        return;
    const bool removed = QFile::remove(path);
    LD_LOGI("img error, delete:ret=%d,path=%s", removed ? 1 : 0, logText(path).constData());
}

void LdImageThread::dropOverBound(Item item, const QString& what)
{
    const QString url = item.model->getImageUrl();
    // The failure is counted with the others; the report says whose it is.
    postFailure(url);
    const QString message =
        QStringLiteral("banner download stopped, %1: %2").arg(what, LdInputValidator::printable(url));
    LdEventReport::reportServerErrorMessage(logText(message).constData(), -1);
    QMutexLocker lock(&m_mutex);
    delete item.model;
}

void LdImageThread::takePicture(Item item, const LdServerPicture::Result& picture)
{
    const QString url = item.model->getImageUrl();
    if (picture.outcome == LdServerPicture::Outcome::Cancelled) {
        // Its feed was replaced or the thread stops: nobody wants it.
        QMutexLocker lock(&m_mutex);
        delete item.model;
        return;
    }
    if (picture.outcome != LdServerPicture::Outcome::Ok) {
        // The file has the MD5 the feed names: fetching it again would give the same bytes.
        LD_LOGW("image refused: %s, url: %s", logText(picture.reason).constData(), logText(url).constData());
        LdServerPicture::reportRefused(item.model->getLocalImagePath(), picture, url);
        QMutexLocker lock(&m_mutex);
        delete item.model;
        return;
    }
    QMutexLocker lock(&m_mutex);
    if (item.feed != m_nFeed || m_bStop) {
        delete item.model;
        return;
    }
    const quint64 handOver = m_nNextHandOver++;
    m_hashHandOver.insert(handOver, item);
    const QImage image = picture.image;
    QMetaObject::invokeMethod(
        this, [this, handOver, image] { deliver(handOver, image); }, Qt::QueuedConnection);
}

void LdImageThread::deliver(quint64 handOver, const QImage& image)
{
    Item item;
    {
        QMutexLocker lock(&m_mutex);
        item = m_hashHandOver.take(handOver);
        if (!item.model)
            return;
        if (item.feed != m_nFeed || m_bStop) {
            delete item.model;
            return;
        }
    }
    // A small picture in the pixmap's own format: nothing to decode or convert here.
    auto* pixmap = new QPixmap(QPixmap::fromImage(image));
    LdBarNewsModel* model = item.model;
    emit downloadFinished(model->getIndex(), pixmap, &model->getJumpUrl(), model->getCarouselNotes());
}

void LdImageThread::postFailure(const QString& imageUrl)
{
    QMetaObject::invokeMethod(
        this, [this, imageUrl] { emit SignalDownloadFailed(imageUrl); }, Qt::QueuedConnection);
}

void LdImageThread::requeueLocked(Item item)
{
    if (item.feed != m_nFeed || m_bStop) {
        delete item.model;
        return;
    }
    ++item.failures;
    item.notBefore = QDeadlineTimer(retryDelayMs(item.failures), Qt::PreciseTimer);
    m_lstQueue.append(item);
    m_wake.wakeAll();
}
