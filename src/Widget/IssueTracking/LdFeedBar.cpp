/*
 * Runs the fetch cycle of a feed bar: checkRes takes a URL from the derived class, startRequest
 * sends it on a worker thread, and onReply parses the answer, cleans the cache and starts the
 * image download, whose end replaces the row of icons. m_bIdle falls when a fetch begins and stays
 * false through retry waits and downloads. Results come back to the bar's own thread as queued
 * calls. The mutex is not recursive, so it is released before the derived class's steps or icon
 * code run.
 */
#include "Widget/IssueTracking/LdFeedBar.h"

#include "Common/LdLog.h"
#include "File/LdFileUtil.h"
#include "Thread/LdRequestThread.h"
#include "UiState/LdUIManager.h"
#include "Update/LdFeedKeyReport.h"
#include "Update/LdIconDownloadThread.h"
#include "Utils/LdInputValidator.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Base/LdDpiMetrics.h"
#include "Widget/IssueTracking/LdFeedIcon.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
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
    // The bar is the timer's context, so a wait still pending when the bar is destroyed never
    // fires into it.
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
        // Cuts only the connections to the bar. The thread's own finished-to-deleteLater
        // connection stays, which is what frees it when the wait below runs out.
        disconnect(thread, nullptr, this, nullptr);
        thread->quit();
        // Its request is aborted as its loop ends; a thread that does not end in time frees itself.
        if (thread->wait(kStopWaitMs))
            delete thread;
        else
            LD_LOGW("request thread still running after %d ms", kStopWaitMs);
    }
    // The pointers are collected under the lock and deleted after it, so the mutex is not held
    // while a destructor waits. A retired thread that has already deleted itself reads as null
    // here, and deleting null does nothing.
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
    // An empty function selects the default timer, because calling an empty std::function would
    // throw in schedule.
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
    for (LdFeedIcon* icon : feedIcons())
        icon->setDPIScale(m_fScale);
}

QSize LdFeedBar::sizeHint() const
{
    // As wide as its icons: none before the first layout.
    const QLayout* row = layout();
    return QSize(row ? row->sizeHint().width() : 0, height());
}

bool LdFeedBar::readFeed(const QString& data, const QString& key, QList<QVariantMap>* records) const
{
    records->clear();
    if (data.isEmpty())
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &error);
    // A valid document with nothing in it, such as {}, is refused like a syntax error, so the
    // caller can keep its old records.
    if (error.error != QJsonParseError::NoError || document.isNull() || document.isEmpty()) {
        LD_LOGE("%s", logText(error.errorString()).constData());
        return false;
    }
    const QJsonObject root = document.object();
    const QJsonValue feedSwitch = root.value(QStringLiteral("switch"));
    const QJsonValue array = root.value(key);
    // A switch that is missing, not a number or 0 means off. The result is still true with no
    // records, so a switched-off feed counts as a successful, empty one, unlike a broken reply.
    if (!feedSwitch.isDouble() || feedSwitch.toInt() == 0) {
        LD_LOGI("switch:%d", 0);
    } else if (array.isArray()) {
        const QJsonArray items = array.toArray();
        if (items.size() > kMaxRecords)
            LD_LOGW(m_texts.tooManyRecords, int(items.size()), kMaxRecords);
        // An element that is not an object becomes an empty map and still takes a place. Of 250
        // elements, the first 200 are read.
        for (int i = 0; i < items.size() && i < kMaxRecords; ++i)
            records->append(items.at(i).toObject().toVariantMap());
    }
    return true;
}

QList<LdFeedIcon*> LdFeedBar::feedIcons() const
{
    QMutexLocker lock(&m_mutex);
    return m_lstIcons;
}

void LdFeedBar::layoutIcons()
{
    if (!m_pLayout) {
        m_pLayout = new QHBoxLayout();
        m_pLayout->setSpacing(0);
    }
    {
        QMutexLocker lock(&m_mutex);
        // The list is emptied before makeIcons runs, so feedIcons returns nothing until the new
        // row is complete. Widgets already in the layout are not removed here; clearIcons has to
        // run first.
        m_lstIcons.clear();
    }
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    const QList<LdFeedIcon*> icons = makeIcons();
    for (LdFeedIcon* icon : icons)
        m_pLayout->addWidget(icon);
    {
        QMutexLocker lock(&m_mutex);
        m_lstIcons = icons;
    }
    // The layout is installed on the first pass only; later rows reuse it.
    if (layout() != m_pLayout)
        setLayout(m_pLayout);
    // The top bar places the bar by its size hint: a new row of icons asks for a new place.
    updateGeometry();
    m_bIdle = true;
}

void LdFeedBar::clearIcons()
{
    if (!m_pLayout)
        return;
    {
        QMutexLocker lock(&m_mutex);
        // Emptied first, so that hover and scale changes no longer reach icons that are about to
        // be deleted.
        m_lstIcons.clear();
    }
    while (QLayoutItem* item = m_pLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Its pop-up is a window of its own: closed now, not when the icon goes.
            if (auto* icon = dynamic_cast<LdFeedIcon*>(widget))
                icon->setHover(false);
            widget->hide();
            // Deletion waits for the event loop, hence the hide before it. The layout item does
            // not own the widget, so deleting the item below leaves the icon to this call.
            widget->deleteLater();
        }
        delete item;
    }
}

void LdFeedBar::clearOtherHover(LdFeedIcon* icon)
{
    for (LdFeedIcon* other : feedIcons()) {
        if (other != icon)
            other->setHover(false);
    }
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
    // Only the newest waiting fetch is kept: a second one overwrites the URL and retry flag of the
    // first. The bar stays busy meanwhile, and onRequestEnded starts the fetch.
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
    thread->setMaxBodyBytes(kMaxFeedBytes);
    m_pRequest = thread;
    connect(thread, &QThread::finished, this, [this, thread] { onRequestEnded(thread); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The signal is queued so that onReply runs from the bar's event loop. The reply can arrive
    // before the thread has finished, which is why m_pRequest may still be set while it is
    // handled.
    connect(
        thread, &LdRequestThread::requestFinished, this,
        [this, retry](int error, const QString& data) { onReply(error, data, retry); }, Qt::QueuedConnection);
    thread->start();
}

void LdFeedBar::onRequestEnded(LdRequestThread* thread)
{
    // A thread the bar has already let go of must not clear the pointer to its successor.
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
        // The count wraps before it is raised, so failures give 1, 2, 3, 4 and then 1 again. The
        // first four wait 2, 3, 4 and 5 s; on the fifth m_nFailuresInRow is 5, above kRoundTries,
        // and the wait becomes 60 s whatever the count.
        if (m_nTryCount > kRoundTries - 1)
            m_nTryCount = 0;
        ++m_nTryCount;
        ++m_nFailuresInRow;
        // Offline for a whole round: ask once a minute from then on.
        m_nLastRetryDelayMs = m_nFailuresInRow > kRoundTries ? kBackOffDelayMs : (m_nTryCount + 1) * 1000;
        // m_bIdle stays false during the wait, so refresh cannot start a second fetch beside the
        // retry.
        schedule(m_nLastRetryDelayMs, [this] { checkRes(true); });
        return;
    }

    // Ends the back-off: the next failure with retry on counts as the first in a row again.
    m_nFailuresInRow = 0;
    LD_LOGI("%s", m_texts.replyTaken);
    int ret = 0;
    {
        // Keys the elements lack: one report for the whole feed.
        LdFeedKeyReport missingKeys(QString::fromLatin1(m_texts.feedName));
        ret = parseFeed(data);
        missingKeys.report();
    }
    // The icons on show are left alone here, matching the records that a failed parse keeps.
    if (ret != 0) {
        LD_LOGW(m_texts.parseFailed, ret);
        m_bIdle = true;
        return;
    }
    const int count = recordCount();
    if (m_texts.feedSizeBeforeCleanUp)
        LD_LOGI(m_texts.feedSize, count);
    // Has to come before the folder check, since cleaning for an empty feed can remove the folder.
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
    // Created before the lock is taken, because the derived class may lock the same mutex to read
    // its records.
    LdIconDownloadThread* thread = createDownloadThread();
    {
        QMutexLocker lock(&m_mutex);
        if (m_pDownload) {
            LD_LOGI("%s", m_texts.oldThread);
            // The replaced thread no longer reports to the bar, but it still deletes itself when
            // finished. It is kept in the retired list so that stopThreads can end it if the bar
            // goes first; entries already deleted are pruned on the way.
            disconnect(m_pDownload, nullptr, this, nullptr);
            m_lstRetired.removeAll(QPointer<LdIconDownloadThread>());
            m_lstRetired.append(m_pDownload);
            m_pDownload = nullptr;
        }
        m_pDownload = thread;
    }
    connect(thread, &QThread::finished, this, [this, thread] {
        QMutexLocker lock(&m_mutex);
        // Compared under the lock, so a late finish of an older thread cannot clear the pointer to
        // a newer one.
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
    // Old icons go first, as layoutIcons only appends to the row.
    clearIcons();
    layoutIcons();
    // Set here as well because layoutIcons is virtual and an override might not do it.
    m_bIdle = true;
}

void LdFeedBar::removeStaleCacheEntries(const QString& folder, const QSet<QString>& keep)
{
    LdFileUtil::removeStaleCacheEntries(folder, keep);
}
