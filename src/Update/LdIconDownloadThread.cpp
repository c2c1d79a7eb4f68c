#include "Update/LdIconDownloadThread.h"

#include "Common/LdLog.h"
#include "Network/LdClientDownload.h"
#include "Utils/LdInputValidator.h"

#include <QEventLoop>
#include <QFile>
#include <QMutexLocker>

#include <atomic>

namespace {
QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}

// Every download of the process gets its own number, so a handler can tell its download from a
// later one.
std::atomic<quint64> s_nNextSerial{1};
} // namespace

LdIconDownloadThread::LdIconDownloadThread(const Texts& texts, const QString& imageFolder,
                                           const QList<Entry>& entries, int recordCount, QObject* parent)
    : QThread(parent), m_texts(texts), m_strImageFolder(imageFolder)
{
    for (const Entry& entry : entries)
        m_lstQueue.append(new Entry(entry));
    LD_LOGI(m_texts.queueBuilt, recordCount, int(m_lstQueue.size()));
}

LdIconDownloadThread::~LdIconDownloadThread()
{
    {
        QMutexLocker lock(&m_mutex);
        m_bStop = true;
        if (m_pDownload)
            m_pDownload->cancel();
        endWaitLocked();
        m_wake.wakeAll();
    }
    // The worker uses the queue and the current entry until it has ended.
    wait();
    QMutexLocker lock(&m_mutex);
    qDeleteAll(m_lstQueue);
    m_lstQueue.clear();
    delete m_pCurrent;
    m_pCurrent = nullptr;
}

void LdIconDownloadThread::run()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_lstQueue.isEmpty()) {
            lock.unlock();
            LD_LOGI("%s", m_texts.queueEmpty);
            return;
        }
    }

    int left = 0;
    do {
        {
            QMutexLocker lock(&m_mutex);
            left = 0;
            m_pCurrent = nullptr;
            // The first entry whose retry time has come; a wait only when every entry left is
            // still waiting for its next try.
            while (!m_bStop && !m_lstQueue.isEmpty()) {
                int ready = -1;
                QDeadlineTimer earliest = QDeadlineTimer::Forever;
                for (int i = 0; i < m_lstQueue.size(); ++i) {
                    const QDeadlineTimer& at = m_lstQueue.at(i)->notBefore;
                    if (at.hasExpired()) {
                        ready = i;
                        break;
                    }
                    if (at < earliest)
                        earliest = at;
                }
                if (ready >= 0) {
                    m_pCurrent = m_lstQueue.takeAt(ready);
                    left = m_lstQueue.size();
                    break;
                }
                m_wake.wait(&m_mutex, earliest);
            }
            if (m_bStop)
                break;
        }

        const int result = startDownload();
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
        } else {
            const QDeadlineTimer pause(kSkipPauseMs, Qt::PreciseTimer);
            while (!m_bStop && !pause.hasExpired())
                m_wake.wait(&m_mutex, pause);
        }
        m_nSerial = 0;
        // Done, or ended by the destructor: an entry no handler took is not needed any more.
        delete m_pCurrent;
        m_pCurrent = nullptr;
        LdClientDownload* download = m_pDownload;
        m_pDownload = nullptr;
        const bool stop = m_bStop;
        lock.unlock();
        delete download;
        if (stop)
            return;
    } while (left > 0);

    QMutexLocker lock(&m_mutex);
    if (m_bStop)
        return;
    lock.unlock();
    emit downloadFinshed();
    LD_LOGI("%s", m_texts.runEnded);
}

int LdIconDownloadThread::startDownload()
{
    Entry entry;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_pCurrent)
            return -1;
        entry = *m_pCurrent;
        m_bWaitEnded = false;
        m_nSerial = 0;
    }
    if (entry.url.isEmpty()) {
        LD_LOGI("%s", m_texts.urlEmpty);
        return -1;
    }
    // Server text names the file: only an MD5 name inside our own folder may be written.
    if (!LdInputValidator::isMd5Hex(entry.md5)) {
        LD_LOGI("%s,skipped: md5 is not 32 hex digits: %s", logText(entry.url).constData(),
                logText(entry.md5).constData());
        return -1;
    }
    if (!LdInputValidator::isInsideFolder(m_strImageFolder, entry.filePath)) {
        LD_LOGI("%s,skipped: path is outside %s: %s", logText(entry.url).constData(),
                logText(m_strImageFolder).constData(), logText(entry.filePath).constData());
        return -1;
    }
    if (checkFileMd5(entry.filePath, entry.md5)) {
        LD_LOGI("%s,exited", logText(entry.url).constData());
        return -1;
    }

    const quint64 serial = s_nNextSerial.fetch_add(1);
    auto* download = new LdClientDownload(entry.url);
    connect(download, &LdClientDownload::ldFinished, this,
            [this, serial](int, int) { onDownloadFinished(serial); });
    connect(download, &LdClientDownload::ldError, this,
            [this, serial](int, const QString& message) { onDownloadError(serial, message); });
    {
        QMutexLocker lock(&m_mutex);
        m_pDownload = download;
    }
    const int result = download->startDownloadFile(0, entry.filePath, 0);
    if (result != 0) {
        // The run loop moves on; the error this start may have emitted belongs to no download.
        LD_LOGI(m_texts.startFailed, logText(entry.url).constData());
        return result;
    }
    QMutexLocker lock(&m_mutex);
    m_nSerial = serial;
    return 0;
}

bool LdIconDownloadThread::checkFileMd5(const QString& filePath, const QString& md5)
{
    return LdInputValidator::fileHasMd5(filePath, md5);
}

void LdIconDownloadThread::onDownloadFinished(quint64 serial)
{
    Entry* entry = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        if (serial != m_nSerial || !m_pCurrent)
            return;
        entry = m_pCurrent;
        m_pCurrent = nullptr;
        m_nSerial = 0;
    }
    // The worker waits for this handler, so the entry is ours while the file is checked.
    if (checkFileMd5(entry->filePath, entry->md5)) {
        LD_LOGI("%s,succeed in download", logText(entry->url).constData());
        delete entry;
        entry = nullptr;
    } else {
        QFile::remove(entry->filePath);
        LD_LOGI("%s,download md5 diff", logText(entry->url).constData());
    }
    QMutexLocker lock(&m_mutex);
    if (entry)
        requeueLocked(entry);
    endWaitLocked();
}

void LdIconDownloadThread::onDownloadError(quint64 serial, const QString& errorMessage)
{
    QMutexLocker lock(&m_mutex);
    if (serial != m_nSerial || !m_pCurrent)
        return;
    Entry* entry = m_pCurrent;
    m_pCurrent = nullptr;
    m_nSerial = 0;
    lock.unlock();
    LD_LOGI("download failed:%s", logText(errorMessage).constData());
    lock.relock();
    requeueLocked(entry);
    endWaitLocked();
}

void LdIconDownloadThread::requeueLocked(Entry* entry)
{
    ++entry->failures;
    if (entry->failures >= kMaxTries || m_bStop) {
        LD_LOGW("%s,given up after %d tries", logText(entry->url).constData(), entry->failures);
        delete entry;
        return;
    }
    entry->notBefore = QDeadlineTimer(kRetrySpacingMs, Qt::PreciseTimer);
    m_lstQueue.append(entry);
    m_wake.wakeAll();
}

void LdIconDownloadThread::endWaitLocked()
{
    m_bWaitEnded = true;
    if (QEventLoop* loop = m_pWaitLoop)
        QMetaObject::invokeMethod(
            loop, [loop] { loop->quit(); }, Qt::QueuedConnection);
}
