#pragma once

#include <QList>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class LdFeedIcon;
class LdIconDownloadThread;
class LdRequestThread;
class QHBoxLayout;

// What the issue-tracking bar and the social bar share: a feed fetched as JSON 500 ms after
// construction, retried after failures, parsed into records by the bar, the image cache cleaned
// and filled by a download thread, and the bar's icons laid out once the images are in. The bar
// is busy from the start of a request until it has settled; refresh() works only on an idle bar.
//
// A twin derives from it, passes its log texts and fills in the steps:
//
//     class LdSocialMedia : public LdFeedBar
//     {
//         QString nextFeedUrl() override { return LdAppInfo::instance()->getSocialUrl(); }
//         int parseFeed(const QString& data) override;   // readFeed, records replaced: 0
//         int recordCount() const override;
//         void cleanCache() override;      // removeStaleCacheEntries(folder, names of the records)
//         QString imageFolder() const override;
//         LdIconDownloadThread* createDownloadThread() override;   // from the records
//         QList<LdFeedIcon*> makeIcons() override;   // for the shown records
//     };
//
// Retries: after the first request fails the bar tries again after 2, 3, 4 and 5 s, then every
// 60 s for as long as it fails. refresh() never retries. At most one request thread is alive per
// bar at any time. Main thread only.
class LdFeedBar : public QWidget
{
    Q_OBJECT
public:
    // The log lines that tell the twins apart.
    struct Texts
    {
        const char* urlEmpty;         // no arguments
        const char* requestFailed;    // error, try count
        const char* replyTaken;       // no arguments
        const char* parseFailed;      // the result of parseFeed
        const char* feedSize;         // the record count
        bool feedSizeBeforeCleanUp;   // the size line before the cache clean-up, else after it
        const char* oldThread;        // no arguments
        const char* imagesDownloaded; // no arguments
        const char* tooManyRecords;   // the record count, kMaxRecords
        const char* feedName;         // names the feed in its one report of missing keys
    };

    static constexpr int kBaseHeight = 60;
    // More records than the bar could ever show are not read.
    static constexpr int kMaxRecords = 200;
    // A reply body is stopped there: kMaxRecords records take a small part of it.
    static constexpr qint64 kMaxFeedBytes = 1024 * 1024;
    static constexpr int kFirstRequestDelayMs = 500;
    // The try count cycles 1 to kRoundTries; the wait is (try count + 1) s.
    static constexpr int kRoundTries = 4;
    // Once a whole round has failed.
    static constexpr int kBackOffDelayMs = 60000;
    // How long the destructor lets a request thread end.
    static constexpr int kStopWaitMs = 3000;

    // Runs fire once, delayMs later, with the bar as context. Tests and benchmarks replace it to
    // compress time; the default is a single-shot QTimer.
    using Scheduler = std::function<void(LdFeedBar* bar, int delayMs, std::function<void()> fire)>;

    ~LdFeedBar() override;

    // A new fetch without retry, only when the bar is idle.
    void refresh();
    // Height 60 scaled, then the icons.
    void setDPIScale(float scale);

    // A new row of icons for the current records, then the bar is idle.
    virtual void layoutIcons();
    // Removes the icons, closing their pop-ups at once.
    void clearIcons();
    // Clears the hover state of every icon but icon.
    void clearOtherHover(LdFeedIcon* icon);

    bool isIdle() const { return m_bIdle; }
    int tryCount() const { return m_nTryCount; }
    // The wait chosen after the last failed request with retry on; 0 before any.
    int lastRetryDelayMs() const { return m_nLastRetryDelayMs; }
    // 1 while a request thread runs (or is ending), else 0.
    int liveRequestThreads() const { return m_pRequest ? 1 : 0; }
    LdIconDownloadThread* downloadThread() const;
    float dpiScale() const { return m_fScale; }
    QSize sizeHint() const override;

    void setScheduler(Scheduler scheduler);

    // Removes every entry of folder whose name up to its first "." is not in keep: folders with
    // their contents, links as links. An empty keep removes the folder itself. Nothing happens
    // for an empty path or a folder that is not there. Logs each removal.
    static void removeStaleCacheEntries(const QString& folder, const QSet<QString>& keep);

protected:
    LdFeedBar(const Texts& texts, QWidget* parent);

    // Starts a fetch: the bar is busy until it settles.
    void checkRes(bool retry);
    // The objects of the array under key of a reply, at most kMaxRecords of them; none when the
    // feed is switched off. False for an empty or unparsable reply.
    bool readFeed(const QString& data, const QString& key, QList<QVariantMap>* records) const;
    QList<LdFeedIcon*> feedIcons() const;

    // The steps each twin fills in.
    virtual QString nextFeedUrl() = 0;
    // Replaces the records with those of data: 0, else the old records stay.
    virtual int parseFeed(const QString& data) = 0;
    virtual int recordCount() const = 0;
    virtual void cleanCache() = 0;
    virtual QString imageFolder() const = 0;
    // A thread over the current records, not started, without parent. Called without the mutex.
    virtual LdIconDownloadThread* createDownloadThread() = 0;
    // The icons of the shown records, children of the bar. Called without the mutex.
    virtual QList<LdFeedIcon*> makeIcons() = 0;

    // Guards the records, the icon list and the download thread pointer.
    mutable QMutex m_mutex;

private:
    void schedule(int delayMs, std::function<void()> fire);
    void startRequest(const QString& url, bool retry);
    void onRequestEnded(LdRequestThread* thread);
    void onReply(int error, const QString& data, bool retry);
    void startDownloadThread();
    void onImagesDownloaded();
    void stopThreads();

    const Texts m_texts;
    Scheduler m_scheduler;
    float m_fScale = 1.0f;
    bool m_bIdle = false;
    int m_nTryCount = 0;
    // Failures of retried requests since the last reply.
    int m_nFailuresInRow = 0;
    int m_nLastRetryDelayMs = 0;

    // The one request thread of the bar, from its start until its run has ended.
    LdRequestThread* m_pRequest = nullptr;
    // A fetch asked for while the last thread was still ending: started when it has.
    bool m_bPendingStart = false;
    QString m_strPendingUrl;
    bool m_bPendingRetry = false;

    QHBoxLayout* m_pLayout = nullptr;
    QList<LdFeedIcon*> m_lstIcons;

    LdIconDownloadThread* m_pDownload = nullptr;
    // Threads replaced by a newer feed, still ending; stopped with the bar.
    QList<QPointer<LdIconDownloadThread>> m_lstRetired;
};
