#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class LdBarNewsModel;
class LdGameNewsModel;
class QThread;
class LdGameNewsTitleModel;

// The home page content of the news feed: the banner carousel, the news tabs and each tab's news
// links. Readers keep the record pointers until the next feed. A feed body is parsed by parse on
// any thread (the launcher uses a worker) and taken by adopt on the manager's thread, which sends
// the feed's reports and replaces the collections; parseHomeData does both at once.
class LdGameModelManager : public QObject
{
    Q_OBJECT
public:
    // Tab ids, fixed by the tab's key under "guidance".
    static constexpr int kActivityContentId = 53;
    static constexpr int kNoticeContentId = 52;
    static constexpr int kNewsContentId = 51;
    // The body quoted in a parse report is cut to this many bytes: the helper queue refuses
    // larger events.
    static constexpr int kMaxReportedBodyBytes = 1024;
    // Entries read of each list of the feed (the banners, each tab's news); the rest is cut with
    // one report per feed.
    static constexpr int kMaxListEntries = 200;

    // What parse made of one body; freed with its records unless adopt took them.
    struct ParsedFeed;

    static LdGameModelManager* instance();

    // A private manager; tests build one per scenario.
    explicit LdGameModelManager(QObject* parent = nullptr);
    // Frees the tab and news records; carousel records belong to whoever took them.
    ~LdGameModelManager() override;

    // 0 when the feed was taken (possibly with parts missing), -1 when it was refused. A refused
    // feed leaves the previous collections and their records as they were.
    int parseHomeData(const QByteArray& body);
    // Reads body into new records that belong to recordThread, sending nothing: the reports wait
    // for adopt. Thread-safe.
    static std::shared_ptr<ParsedFeed> parse(const QByteArray& body, QThread* recordThread);
    // Sends the reports of a parsed feed, then takes its records when it was not refused: the result
    // of parseHomeData. On the manager's thread.
    int adopt(const std::shared_ptr<ParsedFeed>& feed);
    // Deletes the tab records, the news records and the per-tab lists and empties the three
    // collections. Carousel records are not deleted: the image thread owns them once queued.
    void clear();

    void getSlideshowModelList(QList<LdBarNewsModel*>& list) const;
    void getGuidanceList(QList<LdGameNewsTitleModel*>& list) const;
    void getNewsModelMap(QMap<int, QList<LdGameNewsModel*>*>& map) const;
    // "guidance"."desc", shown when a tab has no news.
    QString getDescription() const { return m_strDescription; }

private:
    QList<LdBarNewsModel*> m_lstSlideshow;
    QList<LdGameNewsTitleModel*> m_lstGuidance;
    QMap<int, QList<LdGameNewsModel*>*> m_mapNews;
    QString m_strDescription;
};
