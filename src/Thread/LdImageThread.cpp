#include "Thread/LdImageThread.h"

#include "Common/LdLog.h"
#include "Network/LdClientDownload.h"
#include "System/LdSystem.h"
#include "Update/LdBarNewsModel.h"
#include "Utils/LdInputValidator.h"
#include "Utils/LdMd5.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMutexLocker>
#include <QPixmap>

#include <atomic>

namespace {
QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}

// Every download gets its own number, so a handler can tell its download from a later one.
std::atomic<quint64> s_nNextSerial{1};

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
        m_nSerial = 0;
        if (m_pDownload)
            m_pDownload->cancel();
        endWaitLocked();
        m_wake.wakeAll();
    }
    // The worker uses the download, the current record and the queue until it has ended.
    wait();
    QMutexLocker lock(&m_mutex);
    delete m_pDownload;
    m_pDownload = nullptr;
    delete m_current.model;
    m_current = Item();
    for (const Item& item : qAsConst(m_lstQueue))
        delete item.model;
    m_lstQueue.clear();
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

    if (QPixmap* pixmap = readFinishedFile(path, model->getMd5())) {
        emit downloadFinished(index, pixmap, &model->getJumpUrl(), model->getCarouselNotes());
        return 0;
    }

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
        // wait cannot dead-lock with the handlers.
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

QPixmap* LdImageThread::readFinishedFile(const QString& filePath, const QString& md5)
{
    if (filePath.isEmpty())
        return nullptr;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const qint64 size = file.size();
    if (size <= 0)
        return nullptr;
    QByteArray bytes;
    QString computed;
    if (size <= kMaxImageBytes) {
        bytes = file.read(kMaxImageBytes);
        computed = QString::fromLatin1(LdMd5::hashHex(bytes));
    } else {
        computed = QStringLiteral("(file of %1 bytes)").arg(size);
    }
    file.close();

    if (bytes.size() == size && LdInputValidator::sameMd5(computed, md5)) {
        auto* pixmap = new QPixmap();
        pixmap->loadFromData(bytes);
        return pixmap;
    }
    const QString text = QString("check image file md5 wrong: %1 != %2 (%3)").arg(md5, computed, filePath);
    LD_LOGW("%s", logText(text).constData());
    // Only our own cache files are ever deleted, whatever path a caller passes.
    bool removed = false;
    if (LdInputValidator::isInsideFolder(carouselFolder(), filePath))
        removed = QFile::remove(filePath);
    LD_LOGI("remove wrong md5 image ret: %d", removed ? 1 : 0);
    return nullptr;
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
    if (m_pDownload && m_nSerial != 0)
        m_pDownload->cancel(); // queued into the worker, which owns the download
    // A cancelled download reports nothing: the worker's wait ends here, and the run loop deletes
    // the current record.
    m_nSerial = 0;
    endWaitLocked();
    m_wake.wakeAll();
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

    for (;;) {
        {
            QMutexLocker lock(&m_mutex);
            bool taken = false;
            // The first record whose next try is due; a wait only while every queued record is
            // still waiting for its next try.
            while (!m_bStop && !m_lstQueue.isEmpty()) {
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
                    m_current = m_lstQueue.takeAt(ready);
                    taken = true;
                    break;
                }
                m_wake.wait(&m_mutex, earliest);
            }
            if (!taken) {
                if (m_bStop)
                    return;
                // Decided under the lock with an empty queue: from here on addModel starts a new
                // run loop for new records.
                m_bWorkerActive = false;
                break;
            }
        }

        const int result = startNextDownload();
        QEventLoop loop;
        QMutexLocker lock(&m_mutex);
        if (result == 0) {
            if (!m_bWaitEnded && !m_bStop) {
                m_pWaitLoop = &loop;
                lock.unlock();
                loop.exec();
                lock.relock();
                m_pWaitLoop = nullptr;
            }
        } else if (m_current.model && m_current.feed == m_nFeed && !m_bStop) {
            // Handled here alone; the error the failed start emitted acts for no download.
            const QString url = m_current.model->getImageUrl();
            LD_LOGW("image download did not start:%d, url: %s", result, logText(url).constData());
            requeueLocked(m_current);
            m_current = Item();
            QMetaObject::invokeMethod(
                this, [this, url] { emit SignalDownloadFailed(url); }, Qt::QueuedConnection);
        }
        m_nSerial = 0;
        // Still set: nobody took it (aborted, or the thread is being destroyed).
        delete m_current.model;
        m_current = Item();
        LdClientDownload* download = m_pDownload;
        m_pDownload = nullptr;
        const bool stop = m_bStop;
        lock.unlock();
        delete download;
        if (stop)
            return;
    }
    emit SignalFinished();
}

int LdImageThread::startNextDownload()
{
    QString url;
    QString path;
    {
        QMutexLocker lock(&m_mutex);
        // A record of a feed aborted since it was taken is not fetched any more.
        if (!m_current.model || m_current.feed != m_nFeed || m_bStop)
            return -1;
        url = m_current.model->getImageUrl();
        path = m_current.model->getLocalImagePath();
        m_bWaitEnded = false;
        m_nSerial = 0;
    }
    const quint64 serial = s_nNextSerial.fetch_add(1);
    auto* download = new LdClientDownload(url);
    connect(download, &LdClientDownload::ldFinished, this,
            [this, serial](int code, int ldCode) { onDownloadFinished(serial, code, ldCode); });
    connect(download, &LdClientDownload::ldError, this,
            [this, serial](int nCode, const QString& message) { onDownloadError(serial, nCode, message); });
    {
        QMutexLocker lock(&m_mutex);
        m_pDownload = download;
    }
    const int result = download->startDownloadFile(0, path, 0);
    if (result != 0)
        return result;
    QMutexLocker lock(&m_mutex);
    if (m_bStop || m_current.feed != m_nFeed) {
        // Aborted while it started: the run loop deletes the record without waiting.
        download->cancel();
        m_bWaitEnded = true;
        return 0;
    }
    m_nSerial = serial;
    return 0;
}

void LdImageThread::onDownloadFinished(quint64 serial, int code, int ldCode)
{
    Item item;
    bool aborted = false;
    {
        QMutexLocker lock(&m_mutex);
        aborted = m_bAbort;
        if (serial != m_nSerial || !m_current.model)
            return; // cancelled by abort, or the thread is being destroyed
        item = m_current;
        m_current = Item();
        m_nSerial = 0;
        if (item.feed != m_nFeed) {
            delete item.model;
            endWaitLocked();
            return;
        }
    }
    LD_LOGI("ImageThread finished:%d,ldCode=%d,bAbort:%d", code, ldCode, aborted ? 1 : 0);
    // The worker waits for this handler, so the record is ours while its file is checked.
    LdBarNewsModel* model = item.model;
    if (QPixmap* pixmap = readFinishedFile(model->getLocalImagePath(), model->getMd5())) {
        emit downloadFinished(model->getIndex(), pixmap, &model->getJumpUrl(), model->getCarouselNotes());
        QMutexLocker lock(&m_mutex);
        endWaitLocked();
        return;
    }
    LD_LOGW("image readFinishedFile failed, bAbort: %d, url: %s", aborted ? 1 : 0,
            logText(model->getImageUrl()).constData());
    emit SignalDownloadFailed(model->getImageUrl());
    QMutexLocker lock(&m_mutex);
    requeueLocked(item);
    endWaitLocked();
}

void LdImageThread::onDownloadError(quint64 serial, int nCode, const QString& errorMessage)
{
    Item item;
    {
        QMutexLocker lock(&m_mutex);
        if (serial != m_nSerial || !m_current.model)
            return;
        item = m_current;
        m_current = Item();
        m_nSerial = 0;
        LD_LOGI("bAbort:%d,errCode:%d,%s", m_bAbort ? 1 : 0, nCode, logText(errorMessage).constData());
    }
    const QString path = item.model->getLocalImagePath();
    if (!path.isEmpty() && LdInputValidator::isInsideFolder(carouselFolder(), path)) {
        const bool removed = QFile::remove(path);
        LD_LOGI("img error, delete:ret=%d,path=%s", removed ? 1 : 0, logText(path).constData());
    }
    emit SignalDownloadFailed(item.model->getImageUrl());
    QMutexLocker lock(&m_mutex);
    requeueLocked(item);
    endWaitLocked();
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

void LdImageThread::endWaitLocked()
{
    m_bWaitEnded = true;
    if (QEventLoop* loop = m_pWaitLoop)
        QMetaObject::invokeMethod(
            loop, [loop] { loop->quit(); }, Qt::QueuedConnection);
}
