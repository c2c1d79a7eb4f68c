#include "Widget/Home/LdNewsHomeWidget.h"

#include "Common/LdLog.h"
#include "File/LdFileUtil.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdSystem.h"
#include "Thread/LdImageThread.h"
#include "UiState/LdUIManager.h"
#include "Update/LdBarNewsModel.h"
#include "Update/LdGameModelManager.h"
#include "Utils/LdInputValidator.h"
#include "Utils/LdUrlOpener.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Home/LdScrollView.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPixmap>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <atomic>

namespace {
QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}

qint64 systemEpochMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

std::atomic<LdNewsHomeWidget::EpochClock> s_epochClock{&systemEpochMs};
// When failures were last reported, process-wide.
qint64 s_llLastFailureReportMs = 0;

// The feed manager lists its banner records until its next feed, so they must outlive any one
// page: they are kept here and freed once a later feed has replaced them.
QObject* feedRecordHolder()
{
    static QObject* holder = new QObject();
    return holder;
}

void keepFeedRecords(const QList<LdBarNewsModel*>& feed)
{
    QObject* holder = feedRecordHolder();
    const QSet<LdBarNewsModel*> current(feed.cbegin(), feed.cend());
    const QList<LdBarNewsModel*> kept =
        holder->findChildren<LdBarNewsModel*>(QString(), Qt::FindDirectChildrenOnly);
    for (LdBarNewsModel* record : kept) {
        if (!current.contains(record))
            delete record;
    }
    for (LdBarNewsModel* record : feed) {
        if (!record->parent())
            record->setParent(holder);
    }
}

LdBarNewsModel* copyRecord(const LdBarNewsModel& record)
{
    const QVariantMap map{{QStringLiteral("jumpUrl"), record.getJumpUrl()},
                          {QStringLiteral("url"), record.getImageUrl()},
                          {QStringLiteral("md5"), record.getMd5()},
                          {QStringLiteral("carouselNotes"), record.getCarouselNotes()}};
    auto* copy = new LdBarNewsModel(&map);
    copy->setIndex(record.getIndex());
    return copy;
}

QSize pageSize(const QSize& base, float factor)
{
    const float s = LdDpi::clampScale(factor);
    const QSize size = LdDpi::truncatedSize(base, s);
    if (size.width() < base.width() || size.height() < base.height())
        return base;
    return size;
}

void postEvent(LdTrackEventData* data)
{
    LdTrackReportThread::instance()->pushReportTrackData(data);
}
} // namespace

LdNewsHomeWidget::LdNewsHomeWidget(QWidget* parent) : QWidget(parent)
{
    m_size = pageSize(m_baseSize, LdUIManager::getInstance()->getDPIScale());
    setFixedSize(m_size);

    m_pCarousel = new LdScrollView(nullptr, QSize(454, 240));
    m_pCarousel->setFixedSize(m_size);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pCarousel);
    connect(m_pCarousel, &LdScrollView::cliecked, this, &LdNewsHomeWidget::onCarouselClicked);
}

LdNewsHomeWidget::~LdNewsHomeWidget()
{
    // The thread frees the records it still holds once its worker has ended.
    delete m_pImageThread;
    m_pImageThread = nullptr;
    m_hashGivenRecords.clear();
    freeReturnedRecords();
}

void LdNewsHomeWidget::setEpochClockForTest(EpochClock clock)
{
    s_epochClock.store(clock ? clock : &systemEpochMs);
}

void LdNewsHomeWidget::updateData()
{
    QList<LdBarNewsModel*> feed;
    LdGameModelManager::instance()->getSlideshowModelList(feed);
    keepFeedRecords(feed);
    QSet<QString> md5s;
    for (const LdBarNewsModel* record : qAsConst(feed))
        md5s.insert(record->getMd5());

    // Before the cache is cleaned: no download of the old feed writes into it any more.
    if (m_pImageThread)
        abortImageThread();

    checkNeedClearLocalImgs(md5s);

    const QString folder = LdSystem::instance()->getCarouselImageDirectoryPath();
    if (folder.isEmpty() || !QDir(folder).exists()) {
        const bool made = !folder.isEmpty() && QDir().mkpath(folder);
        LD_LOGI("bDirSuccess:%d,%s", made ? 1 : 0, logText(folder).constData());
        if (!made)
            return;
    }

    if (!m_pImageThread) {
        m_pImageThread = new LdImageThread();
        // Banners are decoded no larger than the page shows them.
        m_pImageThread->setShownSize(m_size);
        connect(m_pImageThread, &LdImageThread::SignalDownloadFailed, this,
                &LdNewsHomeWidget::onImageDownloadFailed);
        // Emitted on the worker: the feed count is taken there, before the hop to this thread, so
        // the end of a run of a replaced feed is recognised.
        connect(
            m_pImageThread, &LdImageThread::SignalFinished, this,
            [this] {
                const quint64 feedSeen = m_nFeed.load();
                const quint64 end = ++m_nRunEnds;
                QMetaObject::invokeMethod(
                    this, [this, feedSeen, end] { onRunFinished(feedSeen, end); }, Qt::QueuedConnection);
            },
            Qt::DirectConnection);
        connect(m_pImageThread, &LdImageThread::downloadFinished, this, &LdNewsHomeWidget::onImageDownloaded);
    }

    for (const LdBarNewsModel* record : qAsConst(feed)) {
        LdBarNewsModel* copy = copyRecord(*record);
        // Registered first: a cached picture is handed over inside addModel.
        m_hashGivenRecords.insert(&copy->getJumpUrl(), copy);
        if (m_pImageThread->addModel(copy) != 0) {
            m_hashGivenRecords.remove(&copy->getJumpUrl());
            m_lstReturnedRecords.append(copy);
        }
    }
    if (!feed.isEmpty())
        m_pCarousel->setCursor(Qt::PointingHandCursor);
    // A feed whose pictures were all cached still gets a run, and so its end.
    m_pImageThread->start();
}

void LdNewsHomeWidget::abortImageThread()
{
    m_pImageThread->abort();
    // The old run only winds down now; records queued before it ended could meet its stale state.
    if (!m_pImageThread->wait(QDeadlineTimer(kAbortWaitMs)))
        LD_LOGW("image thread still running %d ms after abort", kAbortWaitMs);
    // A run's end seen from here on belongs to the next feed.
    ++m_nFeed;
    // The thread deleted the records it still held; it hands over none of the old feed.
    m_hashGivenRecords.clear();
    freeReturnedRecords();
}

void LdNewsHomeWidget::freeReturnedRecords()
{
    qDeleteAll(m_lstReturnedRecords);
    m_lstReturnedRecords.clear();
}

void LdNewsHomeWidget::clear()
{
    m_pCarousel->clear();
}

void LdNewsHomeWidget::setScale(float factor)
{
    m_size = pageSize(m_baseSize, factor);
    // The carousel first: the page's layout then places it at the new size right away.
    m_pCarousel->setFixedSize(m_size);
    setFixedSize(m_size);
    layout()->activate();
    m_pCarousel->setScale(LdDpi::clampScale(factor));
    if (m_pImageThread)
        m_pImageThread->setShownSize(m_size);
}

void LdNewsHomeWidget::checkNeedClearLocalImgs(const QSet<QString>& md5s)
{
    LdFileUtil::removeStaleCacheEntries(LdSystem::instance()->getCarouselImageDirectoryPath(), md5s);
}

void LdNewsHomeWidget::onImageDownloaded(int index, QPixmap* pixmap, const QString* url,
                                         QString carouselNotes)
{
    if (url) {
        // A record handed back is ours again.
        if (LdBarNewsModel* record = m_hashGivenRecords.take(url))
            m_lstReturnedRecords.append(record);
    }
    if (!pixmap || pixmap->isNull() || !url || !m_pCarousel) {
        delete pixmap;
        return;
    }
    m_hashNotes.insert(*url, carouselNotes);
    m_pCarousel->addPage(index, pixmap, url);
}

void LdNewsHomeWidget::onCarouselClicked(const QString* url)
{
    if (!url || url->isEmpty())
        return;
    const QUrl address(*url, QUrl::TolerantMode);
    if (!address.isValid())
        return;
    if (!LdUrlOpener::isWebUrl(address)) {
        LdUrlOpener::openWebUrl(address); // logs and drops it
        return;
    }
    auto* data = new LdTrackEventData(10065, QStringLiteral("carousel_click"));
    data->addProperty(QStringLiteral("carousel_click"), *url);
    data->addProperty(QStringLiteral("carousel_notes"), m_hashNotes.value(*url));
    postEvent(data);
    LdUrlOpener::openWebUrl(address);
}

void LdNewsHomeWidget::onImageDownloadFailed(QString imageUrl)
{
    ++m_hashFailures[imageUrl];
    const qint64 now = s_epochClock.load()();
    // A clock set back counts as time passed, so reports do not stop until it catches up.
    if (now - s_llLastFailureReportMs >= kFailureReportIntervalMs || now < s_llLastFailureReportMs) {
        reportFailures();
        s_llLastFailureReportMs = now;
    }
}

void LdNewsHomeWidget::reportFailures()
{
    if (m_hashFailures.isEmpty())
        return;
    QString list;
    int left = m_hashFailures.size();
    for (auto it = m_hashFailures.cbegin(); it != m_hashFailures.cend(); ++it, --left) {
        const QString entry = it.key() + QStringLiteral(": ") + QString::number(it.value());
        const QString separated = list.isEmpty() ? entry : QStringLiteral(", ") + entry;
        if ((list + separated).toUtf8().size() > kMaxFailureListBytes) {
            list += QStringLiteral(", ... %1 more").arg(left);
            break;
        }
        list += separated;
    }
    m_hashFailures.clear();
    auto* data = new LdTrackEventData(10085, QStringLiteral("news_show_fail"));
    data->setResult(-1, QStringLiteral("news image download failed: ") + list);
    postEvent(data);
}

void LdNewsHomeWidget::onRunFinished(quint64 feed, quint64 end)
{
    if (feed != m_nFeed.load()) {
        LD_LOGI("image run of a replaced feed ended");
        return;
    }
    // A later run has ended since, and the pictures it handed over are queued between this end
    // and its own: that end decides.
    if (end != m_nRunEnds.load())
        return;
    // A run can end while the feed is still being handed over (its first picture fetched before
    // the next was queued); the feed's pictures are all in only at the end of the last run.
    if (m_pImageThread && m_pImageThread->hasWork())
        return;
    if (m_nReportedFeed == feed)
        return;
    m_nReportedFeed = feed;
    onImagesFinished();
}

void LdNewsHomeWidget::onImagesFinished()
{
    reportFailures();
    postEvent(new LdTrackEventData(10084, QStringLiteral("news_show_succ")));
}
