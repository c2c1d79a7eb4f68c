/*
 * Turns the JSON body of the home feed into record objects in two stages. parse, with
 * parseSlideshow and parseTab, works only on a ParsedFeed and touches no member of the manager;
 * adopt then moves the pointers into the members. A record has one owner at a time: the ParsedFeed
 * frees it until adopt empties the feed's lists, and from then on the manager answers for the tab
 * and news records. A slideshow or guidance of the wrong type refuses the whole feed, while a
 * fault inside a tab or list entry costs only that part.
 */
#include "Update/LdGameModelManager.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "Report/LdEventReport.h"
#include "Update/LdBarNewsModel.h"
#include "Update/LdFeedKeyReport.h"
#include "Update/LdGameNewsModel.h"
#include "Update/LdGameNewsTitleModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QThread>
#include <QVariantMap>

// What one feed yields, built aside so that a refused feed never touches the records that
// widgets are showing.
struct LdGameModelManager::ParsedFeed
{
    // 0 while the feed can be taken, -1 once it is refused or its records have been taken.
    int result = 0;
    // Server-error reports in the order found; adopt sends them.
    QStringList reports;
    // When null, records stay on the thread that parsed them.
    QThread* recordThread = nullptr;
    QList<LdBarNewsModel*> slideshow;
    QList<LdGameNewsTitleModel*> guidance;
    QMap<int, QList<LdGameNewsModel*>*> news;
    QString description;
    bool hasDescription = false;
    // Lists longer than the bound ("<list> <length>"), and elements that are no objects: each
    // reported once for the whole feed, however many there are.
    QStringList cutLists;
    int notObjects = 0;

    ParsedFeed() = default;
    // A copy would hold the same raw pointers, and both destructors would delete them.
    ParsedFeed(const ParsedFeed&) = delete;
    ParsedFeed& operator=(const ParsedFeed&) = delete;
    ~ParsedFeed() { discard(); }

    // Runs on a refusal and again from the destructor; emptying each list after the deletes makes
    // the second run harmless.
    void discard()
    {
        qDeleteAll(slideshow);
        slideshow.clear();
        qDeleteAll(guidance);
        guidance.clear();
        // The map's values are heap lists of heap records, so the records go first and then the
        // list itself.
        for (QList<LdGameNewsModel*>* list : qAsConst(news)) {
            qDeleteAll(*list);
            delete list;
        }
        news.clear();
    }

    // A record made here is handed to the thread that will own it.
    void own(QObject* record) const
    {
        // Qt lets an object be pushed to another thread only from the thread it lives in, so this
        // has to run on the parsing thread, right after the record is built.
        if (recordThread && record->thread() != recordThread)
            record->moveToThread(recordThread);
    }
};

namespace {
using ParsedFeed = LdGameModelManager::ParsedFeed;

void reportServerError(const QString& message)
{
    LdEventReport::reportServerErrorMessage(message.toUtf8().constData(), -1);
}

// The first bytes of a body as text, never cutting a UTF-8 sequence in two.
QString bodyHead(const QByteArray& body, int maxBytes)
{
    // A body that fits is quoted whole, and the return also guarantees that at(end) below is a
    // valid index.
    if (body.size() <= maxBytes)
        return QString::fromUtf8(body);
    // end is the first byte left out. With maxBytes 1024 and a three-byte character at offsets
    // 1022 to 1024, end steps from 1024 to 1022 and the text keeps the 1022 bytes before that
    // character. If the byte at 1024 starts a character, nothing is given up.
    int end = maxBytes;
    // Step back over continuation bytes to the start of the sequence that does not fit.
    while (end > 0 && (uchar(body.at(end)) & 0xC0) == 0x80)
        --end;
    return QString::fromUtf8(body.constData(), end);
}

struct TabKey
{
    const char* key;
    int contentId;
};
// This order is the order of the guidance list. The news map is sorted by id instead, so walking
// it gives news (51), notice (52), activity (53).
const TabKey kTabs[] = {{"activity", LdGameModelManager::kActivityContentId},
                        {"notice", LdGameModelManager::kNoticeContentId},
                        {"news", LdGameModelManager::kNewsContentId}};

// How many entries of a list are read; a longer list is noted as cut.
int readCount(const QJsonArray& array, const QString& name, ParsedFeed& feed)
{
    // A list of exactly 200 is read whole and not noted; one of 250 adds "slideshow 250" to
    // cutLists and gives 200.
    if (array.size() <= LdGameModelManager::kMaxListEntries)
        return int(array.size());
    feed.cutLists << QStringLiteral("%1 %2").arg(name).arg(array.size());
    return LdGameModelManager::kMaxListEntries;
}

void parseSlideshow(const QJsonArray& array, ParsedFeed& feed)
{
    const int count = readCount(array, QStringLiteral("slideshow"), feed);
    for (int i = 0; i < count; ++i) {
        const QJsonValue element = array.at(i);
        if (!element.isObject()) {
            ++feed.notObjects;
            continue;
        }
        const QVariantMap map = element.toObject().toVariantMap();
        auto* model = new LdBarNewsModel(&map);
        // A banner without an image URL is dropped without a report of its own here.
        if (model->getImageUrl().isEmpty()) {
            delete model;
            continue;
        }
        feed.own(model);
        // The position in the feed, dropped entries included.
        model->setIndex(i);
        // When entry 1 of three is dropped, the list holds records with indexes 0 and 2, so a
        // record's index is not its place in this list.
        feed.slideshow.append(model);
    }
}

// Each fault here ends only this tab; the caller goes on with the next one.
void parseTab(const QJsonObject& guidance, const TabKey& tab, ParsedFeed& feed)
{
    const QString key = QString::fromLatin1(tab.key);
    const auto it = guidance.constFind(key);
    if (it == guidance.constEnd()) {
        feed.reports << QStringLiteral("home guidance data error, %1 is null").arg(key);
        return;
    }
    if (!it.value().isObject()) {
        feed.reports << QStringLiteral("home guidance data error, %1 is invalid").arg(key);
        return;
    }
    const QJsonObject tabObject = it.value().toObject();
    const QVariantMap tabMap = tabObject.toVariantMap();
    auto* title = new LdGameNewsTitleModel(&tabMap);
    // Without a title the whole tab goes, its contents unread. The constructor has already noted
    // the missing key.
    if (!title->isValid()) {
        delete title;
        return;
    }
    title->setContentId(tab.contentId);
    // Added before contents is looked at, so a tab whose news is missing or malformed still
    // appears. The title is no QObject and needs no move to recordThread.
    feed.guidance.append(title);

    const auto contents = tabObject.constFind(QStringLiteral("contents"));
    if (contents == tabObject.constEnd()) {
        feed.reports << QStringLiteral("home news data error, contents is null");
        return;
    }
    if (!contents.value().isArray()) {
        feed.reports << QStringLiteral("home news data error, contents is invalid");
        return;
    }
    const QJsonArray array = contents.value().toArray();
    const int count = readCount(array, key + QStringLiteral(" contents"), feed);
    // Made at the first valid record, so a tab without valid news has no entry in the map and
    // readers must expect the key to be absent. The ids in kTabs differ, so the insert below
    // cannot replace, and lose, an earlier list.
    QList<LdGameNewsModel*>* list = nullptr;
    for (int i = 0; i < count; ++i) {
        const QJsonValue element = array.at(i);
        if (!element.isObject()) {
            ++feed.notObjects;
            continue;
        }
        const QVariantMap map = element.toObject().toVariantMap();
        auto* news = new LdGameNewsModel(&map, LdGameNewsModel::kFeedNewsType);
        // Only a missing content key makes a record invalid; one without jumpUrl or time is kept.
        if (!news->isValid()) {
            delete news;
            continue;
        }
        feed.own(news);
        news->setContentId(tab.contentId);
        news->setCategory(key);
        if (!list) {
            list = new QList<LdGameNewsModel*>();
            feed.news.insert(tab.contentId, list);
        }
        list->append(news);
    }
}
} // namespace

LdGameModelManager* LdGameModelManager::instance()
{
    return LdSingleton<LdGameModelManager>::instance([] { return new LdGameModelManager(); });
}

LdGameModelManager::LdGameModelManager(QObject* parent) : QObject(parent) {}

LdGameModelManager::~LdGameModelManager()
{
    clear();
}

// The records are made for the manager's own thread, where adopt has to run as well.
int LdGameModelManager::parseHomeData(const QByteArray& body)
{
    return adopt(parse(body, thread()));
}

std::shared_ptr<LdGameModelManager::ParsedFeed> LdGameModelManager::parse(const QByteArray& body,
                                                                          QThread* recordThread)
{
    auto feed = std::make_shared<ParsedFeed>();
    feed->recordThread = recordThread;
    // An empty body is refused without a report, unlike one that fails to parse.
    if (body.isEmpty()) {
        feed->result = -1;
        return feed;
    }

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || document.isNull() || document.isEmpty()) {
        feed->reports << QStringLiteral("home request data parse error: %1, %2")
                             .arg(error.errorString(), bodyHead(body, kMaxReportedBodyBytes));
        feed->result = -1;
        return feed;
    }
    const QJsonObject root = document.object();
    // Keys the elements lack: one report for the whole feed.
    LdFeedKeyReport missingKeys(QStringLiteral("home feed"));

    // An absent list is reported and the feed still counts; a value of the wrong type refuses it.
    // Guidance follows the same rule.
    const auto slideshow = root.constFind(QStringLiteral("slideshow"));
    if (slideshow == root.constEnd()) {
        feed->reports << QStringLiteral("home request data error, slideshow is null");
    } else if (!slideshow.value().isArray()) {
        feed->reports << QStringLiteral("home request data error, slideshow is invalid");
        // No record has been built yet, so there is nothing to discard.
        feed->result = -1;
        return feed;
    } else {
        parseSlideshow(slideshow.value().toArray(), *feed);
    }

    const auto guidanceIt = root.constFind(QStringLiteral("guidance"));
    if (guidanceIt == root.constEnd()) {
        feed->reports << QStringLiteral("home request data error, guidance is null");
    } else if (!guidanceIt.value().isObject()) {
        feed->reports << QStringLiteral("home request data error, guidance is invalid");
        // This early return skips the end of the function, so the keys that banners lacked are
        // added here.
        if (!missingKeys.summary().isEmpty())
            feed->reports << missingKeys.summary();
        // The banners are already built; they are freed now instead of when the last holder lets
        // go of the feed.
        feed->discard();
        feed->result = -1;
        return feed;
    } else {
        const QJsonObject guidance = guidanceIt.value().toObject();
        const auto desc = guidance.constFind(QStringLiteral("desc"));
        if (desc == guidance.constEnd()) {
            // A missing or malformed desc is only reported, and the tabs are still read.
            feed->reports << QStringLiteral("home guidance data error, desc is null");
        } else if (!desc.value().isString()) {
            feed->reports << QStringLiteral("home guidance data error, desc is invalid");
        } else {
            feed->description = desc.value().toString();
            feed->hasDescription = true;
        }
        for (const TabKey& tab : kTabs)
            parseTab(guidance, tab, *feed);
    }

    // Gives one line such as "cut to 200 entries per list: slideshow 250, news contents 300".
    if (!feed->cutLists.isEmpty())
        feed->reports << QStringLiteral("home request data cut to %1 entries per list: %2")
                             .arg(kMaxListEntries)
                             .arg(feed->cutLists.join(QStringLiteral(", ")));
    if (feed->notObjects > 0)
        feed->reports << QStringLiteral("home request data error, %1 list elements are not objects")
                             .arg(feed->notObjects);
    if (!missingKeys.summary().isEmpty())
        feed->reports << missingKeys.summary();
    return feed;
}

int LdGameModelManager::adopt(const std::shared_ptr<ParsedFeed>& feed)
{
    if (!feed)
        return -1;
    // Reports go out for refused feeds too, and clearing them keeps a second adopt of the same
    // feed from sending them again.
    for (const QString& report : qAsConst(feed->reports))
        reportServerError(report);
    feed->reports.clear();
    // Leaves before clear, which is what keeps the previous records alive after a refusal.
    if (feed->result != 0)
        return feed->result;

    // From here the old tab and news pointers that readers got from the getters are dangling.
    clear();
    // Only pointers are copied, so until the feed's lists are emptied below both sides hold the
    // same records. A return in between would let the feed's destructor delete what the manager
    // shows.
    m_lstSlideshow = feed->slideshow;
    m_lstGuidance = feed->guidance;
    m_mapNews = feed->news;
    // Without a usable desc the previous text stays.
    if (feed->hasDescription)
        m_strDescription = feed->description;
    // Ours now: the parsed feed no longer frees them.
    feed->slideshow.clear();
    feed->guidance.clear();
    feed->news.clear();
    // A second adopt of this feed then returns -1 instead of replacing the collections with empty
    // ones.
    feed->result = -1;
    LD_LOGI("home data: %d banners, %d tabs, %d news lists", int(m_lstSlideshow.size()),
            int(m_lstGuidance.size()), int(m_mapNews.size()));
    return 0;
}

// The description is left as it is.
void LdGameModelManager::clear()
{
    qDeleteAll(m_lstGuidance);
    m_lstGuidance.clear();
    for (QList<LdGameNewsModel*>* list : qAsConst(m_mapNews)) {
        qDeleteAll(*list);
        delete list;
    }
    m_mapNews.clear();
    m_lstSlideshow.clear();
}

void LdGameModelManager::getSlideshowModelList(QList<LdBarNewsModel*>& list) const
{
    list = m_lstSlideshow;
}

void LdGameModelManager::getGuidanceList(QList<LdGameNewsTitleModel*>& list) const
{
    list = m_lstGuidance;
}

// The copy of the map still points to the manager's own lists, so the lists as well as the records
// end with the next clear or accepted feed. The two getters above likewise share their records.
void LdGameModelManager::getNewsModelMap(QMap<int, QList<LdGameNewsModel*>*>& map) const
{
    map = m_mapNews;
}
