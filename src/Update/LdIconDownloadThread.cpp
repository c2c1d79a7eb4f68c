/*
 * Runs a worker that takes entries off a queue, checks or downloads each file, and then deletes
 * the entry or queues it again. m_mutex guards the queue and m_bStop and is not held during
 * downloads or MD5 checks. An entry belongs to the queue while listed, and to the worker from
 * takeAt until it is deleted or requeued. The destructor stops the worker and waits for it before
 * freeing what the queue still holds.
 */
#include "Update/LdIconDownloadThread.h"

#include "Common/LdLog.h"
#include "Utils/LdInputValidator.h"

#include <QFile>
#include <QMutexLocker>

namespace {
QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}
} // namespace

LdIconDownloadThread::LdIconDownloadThread(const Texts& texts, const QString& imageFolder,
                                           const QList<Entry>& entries, int recordCount, QObject* parent)
    : QThread(parent), m_texts(texts), m_strImageFolder(imageFolder)
{
    // The queue gets its own copies, so the caller's list may go away.
    for (const Entry& entry : entries)
        m_lstQueue.append(new Entry(entry));
    // queueBuilt is itself the format and must take two ints, as startFailed must take one string;
    // the other texts are printed through %s.
    LD_LOGI(m_texts.queueBuilt, recordCount, int(m_lstQueue.size()));
}

LdIconDownloadThread::~LdIconDownloadThread()
{
    {
        // Set under the lock so that the worker cannot test m_bStop, miss this wake and then fall
        // asleep.
        QMutexLocker lock(&m_mutex);
        m_bStop = true;
        m_wake.wakeAll();
    }
    // The wake reaches only a worker waiting on m_wake; one busy in a fetch or a pause is reached
    // through m_download.
    m_download.cancel();
    // The worker uses the queue until it has ended.
    wait();
    QMutexLocker lock(&m_mutex);
    qDeleteAll(m_lstQueue);
    m_lstQueue.clear();
}

void LdIconDownloadThread::run()
{
    {
        QMutexLocker lock(&m_mutex);
        // A queue that starts empty ends the run without downloadFinshed.
        if (m_lstQueue.isEmpty()) {
            lock.unlock();
            LD_LOGI("%s", m_texts.queueEmpty);
            return;
        }
    }

    int left = 0;
    do {
        Entry* entry = nullptr;
        {
            QMutexLocker lock(&m_mutex);
            left = 0;
            // The first entry whose retry time has come; a wait only when every entry left is
            // still waiting for its next try.
            while (!m_bStop && !m_lstQueue.isEmpty()) {
                // New entries have an expired notBefore and are taken in queue order, past any
                // that wait for a retry. If the only two left are due in 1000 and 400 ms, earliest
                // becomes the 400 ms one and bounds the wait.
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
                    entry = m_lstQueue.takeAt(ready);
                    // Counted at the take, before handleEntry can append. If the last entry fails
                    // it is queued again, but left is 0, the run ends and the destructor frees it.
                    left = m_lstQueue.size();
                    break;
                }
                // Releases the mutex while asleep; the loop then tests everything again, as a wake
                // may come from a stop, a requeue or nothing at all.
                m_wake.wait(&m_mutex, earliest);
            }
            if (m_bStop) {
                delete entry;
                break;
            }
        }
        if (handleEntry(entry) && !m_download.pause(kSkipPauseMs))
            break;
    } while (left > 0 && !m_download.isCancelled());
    m_download.release();

    // A stopped run ends without the signal. The lock is dropped before the emit so that directly
    // connected slots do not run under it.
    QMutexLocker lock(&m_mutex);
    if (m_bStop)
        return;
    lock.unlock();
    emit downloadFinshed();
    LD_LOGI("%s", m_texts.runEnded);
}

// Owns the entry: each path either deletes it or passes it to requeue, which may delete it too, so
// the pointer must not be used afterwards.
bool LdIconDownloadThread::handleEntry(Entry* entry)
{
    if (!entry)
        return true;
    if (entry->url.isEmpty()) {
        LD_LOGI("%s", m_texts.urlEmpty);
        delete entry;
        return true;
    }
    // Server text names the file: only an MD5 name inside our own folder may be written.
    if (!LdInputValidator::isMd5Hex(entry->md5)) {
        LD_LOGI("%s,skipped: md5 is not 32 hex digits: %s", logText(entry->url).constData(),
                logText(entry->md5).constData());
        delete entry;
        return true;
    }
    if (!LdInputValidator::isInsideFolder(m_strImageFolder, entry->filePath)) {
        LD_LOGI("%s,skipped: path is outside %s: %s", logText(entry->url).constData(),
                logText(m_strImageFolder).constData(), logText(entry->filePath).constData());
        delete entry;
        return true;
    }
    // A cached file with the right digest saves the download.
    if (checkFileMd5(entry->filePath, entry->md5)) {
        LD_LOGI("%s,exited", logText(entry->url).constData());
        delete entry;
        return true;
    }

    LdBoundedDownload::Request request;
    request.url = entry->url;
    request.path = entry->filePath;
    request.maxBytes = m_llMaxImageBytes;
    const LdBoundedDownload::Result result = m_download.fetch(request);
    switch (result.outcome) {
    case LdBoundedDownload::Outcome::Finished:
        if (checkFileMd5(entry->filePath, entry->md5)) {
            LD_LOGI("%s,succeed in download", logText(entry->url).constData());
            delete entry;
        } else {
            // Keeps wrong bytes from staying under the cached name.
            QFile::remove(entry->filePath);
            LD_LOGI("%s,download md5 diff", logText(entry->url).constData());
            requeue(entry);
        }
        return false;
    case LdBoundedDownload::Outcome::Failed:
    case LdBoundedDownload::Outcome::TimeUp:
        if (!result.started) {
            // Refused before any request: the entry is skipped, not queued again.
            LD_LOGI(m_texts.startFailed, logText(entry->url).constData());
            delete entry;
            return true;
        }
        LD_LOGI("download failed:%s", logText(result.message).constData());
        requeue(entry);
        return false;
    case LdBoundedDownload::Outcome::TooLarge:
        LD_LOGI("download failed:%s, %s", logText(result.message).constData(),
                logText(entry->url).constData());
        requeue(entry);
        return false;
    case LdBoundedDownload::Outcome::Cancelled:
        delete entry;
        return false;
    }
    // Frees the entry if an outcome without a case above ever comes.
    delete entry;
    return false;
}

bool LdIconDownloadThread::checkFileMd5(const QString& filePath, const QString& md5)
{
    return LdInputValidator::fileHasMd5(filePath, md5);
}

void LdIconDownloadThread::requeue(Entry* entry)
{
    QMutexLocker lock(&m_mutex);
    // With kMaxTries 3 the first two failures queue the entry again and the third deletes it. Once
    // a stop is set, any failure drops it.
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
