#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QSize>
#include <QString>
#include <QWidget>

#include <atomic>

class LdBarNewsModel;
class LdImageThread;
class LdScrollView;
class QPixmap;

// The banner area of the main page: the carousel of the current news feed. Each feed cleans the
// banner cache down to the feed's pictures and hands the feed to the image thread, which shows
// cached banners at once and downloads the others. A click opens the banner's page; failed
// pictures are reported at most once per 2000 ms, and the end of the thread's run is reported too.
//
//     auto* page = new LdNewsHomeWidget();
//     page->setScale(1.5f);            // 681 x 382
//     page->clear();                   // on every new feed, then
//     page->updateData();
//
// Main thread only.
class LdNewsHomeWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFailureReportIntervalMs = 2000;
    // How long a new feed waits for the old feed's run to end after its abort.
    static constexpr int kAbortWaitMs = 3000;
    // The failure list of one report; the helper program refuses larger events.
    static constexpr int kMaxFailureListBytes = 4096;

    explicit LdNewsHomeWidget(QWidget* parent = nullptr);
    // Stops the image thread before the records it holds are freed.
    ~LdNewsHomeWidget() override;

    // Loads the carousel of the feed LdGameModelManager holds now.
    void updateData();
    void clear();
    // Page and carousel 454 x 255 times max(factor, 1.0), each side truncated.
    void setScale(float factor);
    // Removes every entry of the banner cache whose name up to its first "." is not in md5s; an
    // empty set removes the whole cache folder.
    void checkNeedClearLocalImgs(const QSet<QString>& md5s);

    LdScrollView* carousel() const { return m_pCarousel; }
    // Null until the first updateData.
    LdImageThread* imageThread() const { return m_pImageThread; }

    // The milliseconds since the epoch behind the failure reports; null puts the system clock
    // back. Only tests call it.
    using EpochClock = qint64 (*)();
    static void setEpochClockForTest(EpochClock clock);

public slots:
    void onCarouselClicked(const QString* url);
    // Takes the pixmap over, also when it is not shown.
    void onImageDownloaded(int index, QPixmap* pixmap, const QString* url, QString carouselNotes);
    void onImageDownloadFailed(QString imageUrl);
    void onImagesFinished();

private:
    // The image thread's end of a run (end: its number), dropped when it belongs to a feed
    // replaced since or another run has ended after it.
    void onRunFinished(quint64 feed, quint64 end);
    void reportFailures();
    // Ends the old feed's run before records of the next one are queued.
    void abortImageThread();
    // The records of the last feed handed back by the thread, and those it refused.
    void freeReturnedRecords();

    LdScrollView* m_pCarousel = nullptr;
    LdImageThread* m_pImageThread = nullptr;
    QHash<QString, QString> m_hashNotes;
    QHash<QString, int> m_hashFailures;
    const QSize m_baseSize{454, 255};
    QSize m_size{454, 255};

    // The thread is given copies of the feed's records. Those it hands back or refuses are the
    // page's until the next feed; the others are the thread's. Keyed by the address of the jump
    // URL, which is how a hand-over names its record.
    QHash<const QString*, LdBarNewsModel*> m_hashGivenRecords;
    QList<LdBarNewsModel*> m_lstReturnedRecords;
    // Counts the feeds given to the thread; a run's end carries the count it saw.
    std::atomic<quint64> m_nFeed{0};
    // Counts the ends of the thread's runs, taken on the worker as each run ends.
    std::atomic<quint64> m_nRunEnds{0};
    // The feed whose end has been reported: one report per feed.
    quint64 m_nReportedFeed = ~quint64(0);
};
