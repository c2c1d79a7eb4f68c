#include "Widget/IssueTracking/LdFeedBar.h"

#include "Common/LdLog.h"
#include "Thread/LdRequestThread.h"
#include "Update/LdIconDownloadThread.h"
#include "Utils/LdInputValidator.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Base/LdDpiMetrics.h"
#include "Widget/Home/LdUIManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QMutexLocker>
#include <QTimer>

namespace {
QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}

void timerScheduler(LdFeedBar* bar, int delayMs, std::function<void()> fire)
{
    QTimer::singleShot(delayMs, Qt::PreciseTimer, bar, std::move(fire));
}
} // namespace

LdFeedBar::LdFeedBar(const Texts& texts, QWidget* parent)
    : QWidget(parent), m_texts(texts), m_scheduler(timerScheduler)
{
    m_fScale = LdDpi::clampScale(LdUIManager::getInstance()->getDPIScale());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedHeight(LdDpiMetrics::scaleLength(kBaseHeight, kBaseHeight, m_fScale));
    // Through the scheduler at call time, so a test that sets one right after construction
    // still times the first request.
    QTimer::singleShot(0, this, [this] { schedule(kFirstRequestDelayMs, [this] { checkRes(true); }); });
}

LdFeedBar::~LdFeedBar()
{
    stopThreads();
}

void LdFeedBar::stopThreads()
{
    if (m_pRequest) {
        LdRequestThread* thread = m_pRequest;
        m_pRequest = nullptr;
        disconnect(thread, nullptr, this, nullptr);
        thread->quit();
        // Its request is aborted as its loop ends; a thread that does not end in time frees itself.
        if (thread->wait(kStopWaitMs))
            delete thread;
        else
            LD_LOGW("request thread still running after %d ms", kStopWaitMs);
    }
    QList<QPointer<LdIconDownloadThread>> threads;
    {
        QMutexLocker lock(&m_mutex);
        threads = m_lstRetired;
        m_lstRetired.clear();
        if (m_pDownload)
            threads.append(m_pDownload);
        m_pDownload = nullptr;
    }
    // The thread's destructor cancels its download and waits for its run to end.
    for (const QPointer<LdIconDownloadThread>& thread : qAsConst(threads))
        delete thread.data();
}

void LdFeedBar::setScheduler(Scheduler scheduler)
{
    m_scheduler = scheduler ? std::move(scheduler) : Scheduler(timerScheduler);
}

void LdFeedBar::schedule(int delayMs, std::function<void()> fire)
{
    m_scheduler(this, delayMs, std::move(fire));
}

LdIconDownloadThread* LdFeedBar::downloadThread() const
{
    QMutexLocker lock(&m_mutex);
    return m_pDownload;
}

void LdFeedBar::refresh()
{
    if (m_bIdle)
        checkRes(false);
}

void LdFeedBar::setDPIScale(float scale)
{
    m_fScale = LdDpi::clampScale(scale);
    setFixedHeight(LdDpiMetrics::scaleLength(kBaseHeight, kBaseHeight, m_fScale));
    scaleIcons(m_fScale);
}

QSize LdFeedBar::sizeHint() const
{
    // As wide as its icons: none before the first layout.
    const QLayout* row = layout();
    return QSize(row ? row->sizeHint().width() : 0, height());
}

void LdFeedBar::checkRes(bool retry)
{
    m_bIdle = false;
    const QString url = nextFeedUrl();
    if (url.isEmpty()) {
        LD_LOGI("%s", m_texts.urlEmpty);
        m_bIdle = true;
        return;
    }
    if (m_pRequest) {
        // The last request has answered and its thread is ending: one thread per bar.
        m_bPendingStart = true;
        m_strPendingUrl = url;
        m_bPendingRetry = retry;
        return;
    }
    startRequest(url, retry);
}

void LdFeedBar::startRequest(const QString& url, bool retry)
{
    auto* thread = new LdRequestThread();
    thread->setRequest(url, nullptr);
    m_pRequest = thread;
    connect(thread, &QThread::finished, this, [this, thread] { onRequestEnded(thread); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(
        thread, &LdRequestThread::requestFinished, this,
        [this, retry](int error, const QString& data) { onReply(error, data, retry); }, Qt::QueuedConnection);
    thread->start();
}

void LdFeedBar::onRequestEnded(LdRequestThread* thread)
{
    if (thread != m_pRequest)
        return;
    m_pRequest = nullptr;
    if (m_bPendingStart) {
        m_bPendingStart = false;
        startRequest(m_strPendingUrl, m_bPendingRetry);
    }
}

void LdFeedBar::onReply(int error, const QString& data, bool retry)
{
    if (error != 0) {
        LD_LOGI(m_texts.requestFailed, error, m_nTryCount);
        if (!retry) {
            m_bIdle = true;
            return;
        }
        if (m_nTryCount > kRoundTries - 1)
            m_nTryCount = 0;
        ++m_nTryCount;
        ++m_nFailuresInRow;
        // Offline for a whole round: ask once a minute from then on.
        m_nLastRetryDelayMs = m_nFailuresInRow > kRoundTries ? kBackOffDelayMs : (m_nTryCount + 1) * 1000;
        schedule(m_nLastRetryDelayMs, [this] { checkRes(true); });
        return;
    }

    m_nFailuresInRow = 0;
    LD_LOGI("%s", m_texts.replyTaken);
    const int ret = parseFeed(data);
    if (ret != 0) {
        LD_LOGW(m_texts.parseFailed, ret);
        m_bIdle = true;
        return;
    }
    const int count = recordCount();
    if (m_texts.feedSizeBeforeCleanUp)
        LD_LOGI(m_texts.feedSize, count);
    cleanCache();
    if (!m_texts.feedSizeBeforeCleanUp)
        LD_LOGI(m_texts.feedSize, count);
    if (count == 0) {
        // An empty feed needs no folder: the clean-up removed it.
        clearIcons();
        m_bIdle = true;
        return;
    }
    const QString folder = imageFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        const bool made = !folder.isEmpty() && QDir().mkpath(folder);
        LD_LOGI("bDirSuccess:%d,%s", made ? 1 : 0, logText(folder).constData());
        if (!made) {
            // Idle, so that a later refresh tries again.
            m_bIdle = true;
            return;
        }
    }
    startDownloadThread();
}

void LdFeedBar::startDownloadThread()
{
    LdIconDownloadThread* thread = createDownloadThread();
    {
        QMutexLocker lock(&m_mutex);
        if (m_pDownload) {
            LD_LOGI("%s", m_texts.oldThread);
            disconnect(m_pDownload, nullptr, this, nullptr);
            m_lstRetired.removeAll(QPointer<LdIconDownloadThread>());
            m_lstRetired.append(m_pDownload);
            m_pDownload = nullptr;
        }
        m_pDownload = thread;
    }
    connect(thread, &QThread::finished, this, [this, thread] {
        QMutexLocker lock(&m_mutex);
        if (m_pDownload == thread)
            m_pDownload = nullptr;
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &LdIconDownloadThread::downloadFinshed, this, &LdFeedBar::onImagesDownloaded,
            Qt::QueuedConnection);
    if (!thread->isRunning())
        thread->start();
}

void LdFeedBar::onImagesDownloaded()
{
    LD_LOGI("%s", m_texts.imagesDownloaded);
    clearIcons();
    layoutIcons();
    m_bIdle = true;
}

void LdFeedBar::removeStaleCacheEntries(const QString& folder, const QSet<QString>& keep)
{
    if (folder.isEmpty())
        return;
    const QFileInfo folderInfo(folder);
    if (!folderInfo.exists() || !folderInfo.isDir())
        return;
    if (keep.isEmpty()) {
        // QDir::removeRecursively removes links inside without following them.
        const bool removed = QDir(folder).removeRecursively();
        LD_LOGI("removeRecursively bSuccess:%d,%s", removed ? 1 : 0, logText(folder).constData());
        return;
    }
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        const QString base = name.left(name.indexOf(QLatin1Char('.')));
        if (keep.contains(base))
            continue;
        const QString path = entry.filePath();
        if (entry.isDir() && !entry.isSymLink()) {
            const bool removed = QDir(path).removeRecursively();
            LD_LOGI("remove dir:%d,%s", removed ? 1 : 0, logText(path).constData());
        } else {
            // A link is removed as a link, never what it points at.
            QFile file(path);
            const bool removed = file.remove();
            LD_LOGI("remove file,bSuccess:%d, filePath:%s,error:%s", removed ? 1 : 0,
                    logText(path).constData(), logText(file.errorString()).constData());
        }
    }
}
