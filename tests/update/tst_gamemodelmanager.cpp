// The news feed parse: collections, record texts, and every report in order.
#include "LdTestEventSink.h"
#include "Report/LdEventReport.h"
#include "Update/LdBarNewsModel.h"
#include "Update/LdGameModelManager.h"
#include "Update/LdGameNewsModel.h"
#include "Update/LdGameNewsTitleModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QtTest>

#include <memory>
#include <thread>

namespace {
// Sent as the last report of a case. It must differ from every message under test, as the search
// for reports stops at this text.
const char kMarker[] = "end of the reports of this case";

QJsonObject news(const QString& content, const QString& jump, const QString& time)
{
    return QJsonObject{{"content", content}, {"jumpUrl", jump}, {"time", time}};
}

// carouselNotes is the one optional key: a slide without url, jumpUrl or md5 is reported, but
// missing notes are not.
QJsonObject slide(const QString& url, const QString& jump, const QString& md5, const QString& notes)
{
    return QJsonObject{{"url", url}, {"jumpUrl", jump}, {"md5", md5}, {"carouselNotes", notes}};
}

// A complete guidance object with one, two and one entries in its tabs. Cases change their own
// copy, so each row differs from a good feed only where it says so.
QJsonObject fullGuidance()
{
    return QJsonObject{
        {"desc", "no news yet"},
        {"activity", QJsonObject{{"title", "Events"}, {"contents", QJsonArray{news("a1", "ja1", "01-01")}}}},
        {"notice",
         QJsonObject{{"title", "Notices"},
                     {"contents", QJsonArray{news("n1", "jn1", "02-01"), news("n2", "jn2", "02-02")}}}},
        {"news", QJsonObject{{"title", "News"}, {"contents", QJsonArray{news("w1", "jw1", "03-01")}}}}};
}

// QJsonObject keeps its keys sorted, so "guidance" comes before "slideshow" in the text. The order
// of the expected reports is therefore the parser's own, not the order in the body.
QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Every error report up to the marker, as "<event id>:<message>".
QStringList reportsUntilMarker(LdTestEventSink& sink)
{
    // Reports arrive after the call that sends them. Once this last one is in, those sent before
    // it are in too, which lets a case prove that nothing was reported.
    LdEventReport::reportSelfErrorMessage(kMarker, 0);
    const bool seen = QTest::qWaitFor(
        [&] {
            const QList<LdTestMessage> events = sink.eventsWithId(LdEventReport::kSelfErrorId);
            for (const LdTestMessage& m : events) {
                if (m.msg() == QLatin1String(kMarker))
                    return true;
            }
            return false;
        },
        10000);
    QStringList out;
    // A timeout gives a text no case expects. An empty list would pass in the cases that expect no
    // report.
    if (!seen) {
        out << QStringLiteral("marker never arrived");
        return out;
    }
    const QList<LdTestMessage> events = sink.events();
    for (const LdTestMessage& m : events) {
        // Stops at the first marker in the sink. A case that calls this twice has to clear the
        // sink in between, or the second call ends at the old marker.
        if (m.msg() == QLatin1String(kMarker))
            break;
        // Both error ids are kept, so an error filed under the wrong one shows up as a difference
        // in the prefix. The server-error id is the 90002 of the expected texts.
        if (m.eventId() == LdEventReport::kSelfErrorId || m.eventId() == LdEventReport::kServerErrorId)
            out << QStringLiteral("%1:%2").arg(m.eventId()).arg(m.msg());
    }
    return out;
}

// One line per slide as index|url|jumpUrl|md5|notes, so that a failed comparison prints readable
// text instead of pointers.
QStringList slides(const LdGameModelManager& manager)
{
    QList<LdBarNewsModel*> list;
    manager.getSlideshowModelList(list);
    QStringList out;
    for (const LdBarNewsModel* m : qAsConst(list))
        out << QStringLiteral("%1|%2|%3|%4|%5")
                   .arg(m->getIndex())
                   .arg(m->getImageUrl(), m->getJumpUrl(), m->getMd5(), m->getCarouselNotes());
    return out;
}

// Lines are contentId|title in the manager's order, which is 53, 52, 51 for a full feed.
QStringList tabs(const LdGameModelManager& manager)
{
    QList<LdGameNewsTitleModel*> list;
    manager.getGuidanceList(list);
    QStringList out;
    for (const LdGameNewsTitleModel* t : qAsConst(list))
        out << QStringLiteral("%1|%2").arg(t->getContentId()).arg(t->getTitle());
    return out;
}

// Lines are contentId:items, each item being
// content/jumpUrl/time/category/contentId/type/articleNumber. A QMap iterates by rising key, so 51
// comes first here although its tab comes last.
QStringList newsLists(const LdGameModelManager& manager)
{
    QMap<int, QList<LdGameNewsModel*>*> map;
    manager.getNewsModelMap(map);
    QStringList out;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        QStringList items;
        for (const LdGameNewsModel* n : qAsConst(*it.value()))
            items << QStringLiteral("%1/%2/%3/%4/%5/%6/%7")
                         .arg(n->getContent(), n->getJumpUrl(), n->getTime(), n->getCategory())
                         .arg(n->getContentId())
                         .arg(n->getType())
                         .arg(n->getArticleNumber());
        out << QStringLiteral("%1:%2").arg(it.key()).arg(items.join(QLatin1Char(',')));
    }
    return out;
}

// Carousel records belong to the image thread once the page queues them; tests play that part.
void freeSlides(LdGameModelManager& manager)
{
    QList<LdBarNewsModel*> list;
    manager.getSlideshowModelList(list);
    // The manager still holds the freed pointers after this. The next step may only be a parse,
    // which replaces the list without touching the old records, or the end of the case.
    qDeleteAll(list);
}
} // namespace

// Each case feeds JSON to a manager of its own and compares the reports and the records, mostly as
// text lists. A sink is created before the first parse, so that no report is missed. The manager
// deletes replaced news itself, but slides are left to the case, which has to free them before it
// loses the last pointer to them.
class TestGameModelManager : public QObject
{
    Q_OBJECT

private slots:
    // The columns follow the order of the streamed values: body, result, reports, slides, tabs,
    // news, description. A result of 0 means the feed was taken, perhaps with reports; -1 means it
    // was refused and nothing of it shows.
    void parseTable_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("reports");
        QTest::addColumn<QStringList>("slides");
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<QStringList>("news");
        QTest::addColumn<QString>("description");

        // Tab ids are fixed per section: activity is 53, notice 52 and news 51.
        const QStringList fullTabs{"53|Events", "52|Notices", "51|News"};
        const QStringList fullNews{"51:w1/jw1/03-01/news/51/2/0",
                                   "52:n1/jn1/02-01/notice/52/2/0,n2/jn2/02-02/notice/52/2/0",
                                   "53:a1/ja1/01-01/activity/53/2/0"};

        // Missing collections are reported but do not refuse the feed. Only a collection of the
        // wrong type does that, as the rows near the end show.
        QTest::newRow("empty object") << QByteArray("{}") << 0
                                      << QStringList{"90002:home request data error, slideshow is null",
                                                     "90002:home request data error, guidance is null"}
                                      << QStringList() << QStringList() << QStringList() << QString();

        QTest::newRow("complete feed")
            << json({{"slideshow", QJsonArray{slide("u0", "j0", "m0", "c0"), slide("u1", "j1", "m1", "c1")}},
                     {"guidance", fullGuidance()}})
            << 0 << QStringList() << QStringList{"0|u0|j0|m0|c0", "1|u1|j1|m1|c1"} << fullTabs << fullNews
            << QString("no news yet");

        // The slide in the middle is dropped while the last one keeps index 2: an index is the
        // position in the feed, not in the resulting list.
        QJsonObject noUrl = slide("u1", "j1", "m1", "c1");
        noUrl.remove("url");
        QTest::newRow("slide without url keeps the other indexes")
            << json({{"slideshow",
                      QJsonArray{slide("u0", "j0", "m0", "c0"), noUrl, slide("u2", "j2", "m2", "c2")}},
                     {"guidance", fullGuidance()}})
            << 0 << QStringList{"90002:home feed: 1 missing keys: home bar data error, url is null (1)"}
            << QStringList{"0|u0|j0|m0|c0", "2|u2|j2|m2|c2"} << fullTabs << fullNews
            << QString("no news yet");

        // An element that is no object is reported once, not once per key it lacks.
        QTest::newRow("slide that is not an object")
            << json({{"slideshow", QJsonArray{QJsonValue(7), slide("u1", "j1", "m1", "c1")}},
                     {"guidance", fullGuidance()}})
            << 0 << QStringList{"90002:home request data error, 1 list elements are not objects"}
            << QStringList{"1|u1|j1|m1|c1"} << fullTabs << fullNews << QString("no news yet");

        // 100000 numbers: the list is cut at 200 entries, and the feed sends two reports in all.
        QJsonArray numbers;
        for (int i = 0; i < 100000; ++i)
            numbers.append(i);
        QJsonObject numberNews = fullGuidance();
        numberNews["news"] = QJsonObject{{"title", "News"}, {"contents", numbers}};
        // The cut comes before the elements are checked, so 200 slides and 200 news give 400 bad
        // elements, not 200000. The News tab keeps its title, but with no usable entry it has no
        // list under 51.
        QTest::newRow("100000 numbers")
            << json({{"slideshow", numbers}, {"guidance", numberNews}}) << 0
            << QStringList{"90002:home request data cut to 200 entries per list: slideshow 100000, news "
                           "contents "
                           "100000",
                           "90002:home request data error, 400 list elements are not objects"}
            << QStringList() << fullTabs
            << QStringList{"52:n1/jn1/02-01/notice/52/2/0,n2/jn2/02-02/notice/52/2/0",
                           "53:a1/ja1/01-01/activity/53/2/0"}
            << QString("no news yet");

        // Valid records past the bound are cut, with their indexes as in the feed.
        QJsonArray manySlides;
        for (int i = 0; i < 205; ++i)
            manySlides.append(slide(QString("u%1").arg(i), "j", "m", "c"));
        QStringList firstSlides;
        // One arg() call fills both %1 places, so the lines run from "0|u0|j|m|c" to
        // "199|u199|j|m|c".
        for (int i = 0; i < 200; ++i)
            firstSlides << QString("%1|u%1|j|m|c").arg(i);
        QTest::newRow("205 slides")
            << json({{"slideshow", manySlides}, {"guidance", fullGuidance()}}) << 0
            << QStringList{"90002:home request data cut to 200 entries per list: slideshow 205"}
            << firstSlides << fullTabs << fullNews << QString("no news yet");

        // 200 empty banners and 200 empty news: one server-error report for the feed, no launcher
        // fault, whatever the number of elements.
        QJsonArray empties;
        for (int i = 0; i < 200; ++i)
            empties.append(QJsonObject());
        QJsonObject emptyNews = fullGuidance();
        emptyNews["news"] = QJsonObject{{"title", "News"}, {"contents", empties}};
        // Six keys are missing 200 times each, three per banner and three per news entry, which
        // makes 1200. jumpUrl is counted separately for banners and news.
        QTest::newRow("feed of {} elements")
            << json({{"slideshow", empties}, {"guidance", emptyNews}}) << 0
            << QStringList{"90002:home feed: 1200 missing keys: home bar data error, jumpUrl is null (200), "
                           "home "
                           "bar data error, url is null (200), home bar data error, md5 is null (200), home "
                           "news "
                           "data error, content is null (200), home news data error, jumpUrl is null (200), "
                           "home "
                           "news data error, time is null (200)"}
            << QStringList() << fullTabs
            << QStringList{"52:n1/jn1/02-01/notice/52/2/0,n2/jn2/02-02/notice/52/2/0",
                           "53:a1/ja1/01-01/activity/53/2/0"}
            << QString("no news yet");

        // Numbers and booleans are turned into text, and a null becomes an empty text. The keys
        // are present, so nothing is reported.
        QTest::newRow("values of other types become text")
            << json({{"slideshow",
                      QJsonArray{QJsonObject{
                          {"url", 12}, {"jumpUrl", true}, {"md5", 1.5}, {"carouselNotes", QJsonValue()}}}},
                     {"guidance", fullGuidance()}})
            << 0 << QStringList() << QStringList{"0|12|true|1.5|"} << fullTabs << fullNews
            << QString("no news yet");

        // Without a title the whole section goes: tab 52 is missing and so is its news list,
        // although its entry is complete. The empty slideshow array is valid and gives no report,
        // unlike an absent one.
        QJsonObject noticeWithoutTitle = fullGuidance();
        noticeWithoutTitle["notice"] = QJsonObject{{"contents", QJsonArray{news("n1", "jn1", "02-01")}}};
        QTest::newRow("notice without title")
            << json({{"slideshow", QJsonArray()}, {"guidance", noticeWithoutTitle}}) << 0
            << QStringList{"90002:home feed: 1 missing keys: home news title data error, title is null (1)"}
            << QStringList() << QStringList{"53|Events", "51|News"}
            << QStringList{"51:w1/jw1/03-01/news/51/2/0", "53:a1/ja1/01-01/activity/53/2/0"}
            << QString("no news yet");

        // Both entries lack content and are dropped. The second lacks jumpUrl and time as well, so
        // the count is 2 + 1 + 1 = 4. The Events tab stays, without a list under 53.
        QJsonObject contentless = fullGuidance();
        contentless["activity"] = QJsonObject{
            {"title", "Events"},
            {"contents", QJsonArray{QJsonObject{{"jumpUrl", "x"}, {"time", "t"}}, QJsonObject{}}}};
        QTest::newRow("contents without content")
            << json({{"guidance", contentless}}) << 0
            << QStringList{"90002:home request data error, slideshow is null",
                           "90002:home feed: 4 missing keys: home news data error, content is null (2), home "
                           "news data error, jumpUrl is null (1), home news data error, time is null (1)"}
            << QStringList() << fullTabs
            << QStringList{"51:w1/jw1/03-01/news/51/2/0",
                           "52:n1/jn1/02-01/notice/52/2/0,n2/jn2/02-02/notice/52/2/0"}
            << QString("no news yet");

        // content is the only key an entry cannot do without. The first entry stays with empty
        // texts, which is the "a1///" below, and its two missing keys are still reported.
        QJsonObject missingKeys = fullGuidance();
        missingKeys["activity"] =
            QJsonObject{{"title", "Events"},
                        {"contents", QJsonArray{QJsonObject{{"content", "a1"}}, news("a2", "ja2", "t2")}}};
        QTest::newRow("news without jumpUrl and time stays")
            << json({{"slideshow", QJsonArray()}, {"guidance", missingKeys}}) << 0
            << QStringList{"90002:home feed: 2 missing keys: home news data error, jumpUrl is null (1), home "
                           "news data error, time is null (1)"}
            << QStringList() << fullTabs
            << QStringList{"51:w1/jw1/03-01/news/51/2/0",
                           "52:n1/jn1/02-01/notice/52/2/0,n2/jn2/02-02/notice/52/2/0",
                           "53:a1///activity/53/2/0,a2/ja2/t2/activity/53/2/0"}
            << QString("no news yet");

        // Four different faults in one guidance object, each with its own report in the order
        // desc, activity, notice, news. An absent key is called null and a wrong type invalid.
        // News has a title, so its tab survives without a list.
        QJsonObject badTabs = fullGuidance();
        badTabs.remove("desc");
        badTabs["activity"] = 3;
        badTabs.remove("notice");
        badTabs["news"] = QJsonObject{{"title", "News"}, {"contents", QJsonObject()}};
        QTest::newRow("tabs absent, not objects, contents not an array")
            << json({{"slideshow", QJsonArray()}, {"guidance", badTabs}}) << 0
            << QStringList{"90002:home guidance data error, desc is null",
                           "90002:home guidance data error, activity is invalid",
                           "90002:home guidance data error, notice is null",
                           "90002:home news data error, contents is invalid"}
            << QStringList() << QStringList{"51|News"} << QStringList() << QString();

        // A desc of the wrong type gives an empty description and is not turned into text as slide
        // values are. Absent contents are called null, where the row above has them invalid.
        QJsonObject noContents = fullGuidance();
        noContents["desc"] = 5;
        noContents["notice"] = QJsonObject{{"title", "Notices"}};
        QTest::newRow("desc not a string, tab without contents")
            << json({{"slideshow", QJsonArray()}, {"guidance", noContents}}) << 0
            << QStringList{"90002:home guidance data error, desc is invalid",
                           "90002:home news data error, contents is null"}
            << QStringList() << fullTabs
            << QStringList{"51:w1/jw1/03-01/news/51/2/0", "53:a1/ja1/01-01/activity/53/2/0"} << QString();

        // The guidance is complete here, yet nothing of it is shown: one collection of the wrong
        // type refuses the whole feed, with a single report.
        QTest::newRow("slideshow an object")
            << json({{"slideshow", QJsonObject()}, {"guidance", fullGuidance()}}) << -1
            << QStringList{"90002:home request data error, slideshow is invalid"} << QStringList()
            << QStringList() << QStringList() << QString();

        // The slide is valid and comes first, but must not reach the manager once guidance turns
        // out to be wrong.
        QTest::newRow("guidance an array")
            << json({{"slideshow", QJsonArray{slide("u0", "j0", "m0", "c0")}}, {"guidance", QJsonArray()}})
            << -1 << QStringList{"90002:home request data error, guidance is invalid"} << QStringList()
            << QStringList() << QStringList() << QString();

        // An empty body is refused without a report, unlike a body that fails to parse.
        QTest::newRow("empty body") << QByteArray() << -1 << QStringList() << QStringList() << QStringList()
                                    << QStringList() << QString();

        // The report carries the parser's error text followed by the body that caused it.
        QTest::newRow("not JSON") << QByteArray("{\"slideshow\":") << -1
                                  << QStringList{"90002:home request data parse error: unterminated object, "
                                                 "{\"slideshow\":"}
                                  << QStringList() << QStringList() << QStringList() << QString();
    }

    void parseTable()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, result);
        QFETCH(QStringList, reports);

        // Has to exist before the parse, since the reports are read from it afterwards.
        LdTestEventSink sink;
        LdGameModelManager manager;
        QCOMPARE(manager.parseHomeData(body), result);
        QCOMPARE(reportsUntilMarker(sink), reports);
        // QTEST compares with the column of that name in the current row, so these four need no
        // QFETCH.
        QTEST(slides(manager), "slides");
        QTEST(tabs(manager), "tabs");
        QTEST(newsLists(manager), "news");
        QTEST(manager.getDescription(), "description");
        freeSlides(manager);
    }

    // A refused feed must leave what the widgets show, records included, exactly as it was.
    void refusedFeedKeepsTheLastOne_data()
    {
        // One row for each way to be refused: either collection of the wrong type, a body that is
        // not JSON, and no body at all.
        QTest::addColumn<QByteArray>("refused");
        QTest::newRow("slideshow an object")
            << json({{"slideshow", QJsonObject()}, {"guidance", fullGuidance()}});
        // The new slides exist by the time guidance is found to be wrong. They have to be
        // discarded without replacing u0.
        QTest::newRow("guidance an array, slides built first")
            << json({{"slideshow", QJsonArray{slide("x0", "y0", "z0", "w0"), slide("x1", "y1", "z1", "w1")}},
                     {"guidance", QJsonArray()}});
        QTest::newRow("not JSON") << QByteArray("[[[");
        QTest::newRow("empty") << QByteArray();
    }

    void refusedFeedKeepsTheLastOne()
    {
        QFETCH(QByteArray, refused);
        LdTestEventSink sink;
        LdGameModelManager manager;
        QCOMPARE(manager.parseHomeData(json({{"slideshow", QJsonArray{slide("u0", "j0", "m0", "c0")}},
                                             {"guidance", fullGuidance()}})),
                 0);
        // The pointers are kept as well as the texts: a manager that rebuilt equal records would
        // pass a text comparison, yet leave the widgets with stale pointers.
        QList<LdBarNewsModel*> slidesBefore;
        QList<LdGameNewsTitleModel*> tabsBefore;
        QMap<int, QList<LdGameNewsModel*>*> newsBefore;
        manager.getSlideshowModelList(slidesBefore);
        manager.getGuidanceList(tabsBefore);
        manager.getNewsModelMap(newsBefore);
        const QStringList slideTexts = slides(manager);
        const QStringList tabTexts = tabs(manager);
        const QStringList newsTexts = newsLists(manager);

        QCOMPARE(manager.parseHomeData(refused), -1);

        QList<LdBarNewsModel*> slidesAfter;
        QList<LdGameNewsTitleModel*> tabsAfter;
        QMap<int, QList<LdGameNewsModel*>*> newsAfter;
        manager.getSlideshowModelList(slidesAfter);
        manager.getGuidanceList(tabsAfter);
        manager.getNewsModelMap(newsAfter);
        // These containers hold pointers, so equality means the same objects in the same order.
        QCOMPARE(slidesAfter, slidesBefore);
        QCOMPARE(tabsAfter, tabsBefore);
        QCOMPARE(newsAfter, newsBefore);
        QCOMPARE(manager.getDescription(), QString("no news yet"));
        // Reading through the pointers the widgets kept: ASan reports any record freed by the refusal.
        QString read;
        for (const LdGameNewsTitleModel* t : qAsConst(tabsBefore))
            read += t->getTitle();
        for (const QList<LdGameNewsModel*>* list : qAsConst(newsBefore))
            for (const LdGameNewsModel* n : *list)
                read += n->getContent();
        // Tab titles come in tab order, then news by rising id: w1 from 51, n1 and n2 from 52, a1
        // from 53.
        QCOMPARE(read, QString("EventsNoticesNewsw1n1n2a1"));
        QCOMPARE(slides(manager), slideTexts);
        QCOMPARE(tabs(manager), tabTexts);
        QCOMPARE(newsLists(manager), newsTexts);
        freeSlides(manager);
    }

    void secondFeedReplacesTabsAndNews()
    {
        LdTestEventSink sink;
        LdGameModelManager manager;
        QCOMPARE(manager.parseHomeData(json({{"slideshow", QJsonArray{slide("u0", "j0", "m0", "c0")}},
                                             {"guidance", fullGuidance()}})),
                 0);
        QList<LdBarNewsModel*> firstSlides;
        manager.getSlideshowModelList(firstSlides);
        QMap<int, QList<LdGameNewsModel*>*> firstNews;
        manager.getNewsModelMap(firstNews);
        // A QPointer turns null when its object is destroyed, which a plain pointer cannot show.
        // That is how the checks below tell deleted news from forgotten slides.
        QList<QPointer<LdGameNewsModel>> oldNews;
        for (const QList<LdGameNewsModel*>* list : qAsConst(firstNews))
            for (LdGameNewsModel* n : *list)
                oldNews << QPointer<LdGameNewsModel>(n);
        QPointer<LdBarNewsModel> oldSlide(firstSlides.value(0));

        // Has neither activity nor notice, so the tabs and news of the first feed must vanish and
        // not be merged with the new ones.
        QJsonObject second{
            {"desc", "second"},
            {"news", QJsonObject{{"title", "Latest"}, {"contents", QJsonArray{news("z", "jz", "tz")}}}}};
        QCOMPARE(manager.parseHomeData(
                     json({{"slideshow", QJsonArray{slide("v0", "k0", "n0", "d0")}}, {"guidance", second}})),
                 0);
        for (const QPointer<LdGameNewsModel>& p : qAsConst(oldNews))
            QVERIFY(p.isNull());
        // The carousel records went to the image thread: the manager only forgets them.
        QVERIFY(!oldSlide.isNull());
        // No one else holds this slide any more, so the test deletes it in place of the image
        // thread.
        delete oldSlide.data();
        QCOMPARE(slides(manager), QStringList{"0|v0|k0|n0|d0"});
        QCOMPARE(tabs(manager), QStringList{"51|Latest"});
        QCOMPARE(newsLists(manager), QStringList{"51:z/jz/tz/news/51/2/0"});
        QCOMPARE(manager.getDescription(), QString("second"));

        // A feed without "guidance" empties the tabs and keeps the description.
        freeSlides(manager);
        // v0 was freed just before this, because the parse drops the manager's pointer to it and
        // it could not be reached afterwards.
        QCOMPARE(manager.parseHomeData(json({{"slideshow", QJsonArray()}})), 0);
        QVERIFY(tabs(manager).isEmpty());
        QVERIFY(newsLists(manager).isEmpty());
        QCOMPARE(manager.getDescription(), QString("second"));
        freeSlides(manager);
    }

    void clearEmptiesAndKeepsDescription()
    {
        LdTestEventSink sink;
        LdGameModelManager manager;
        QCOMPARE(manager.parseHomeData(json({{"slideshow", QJsonArray{slide("u0", "j0", "m0", "c0")}},
                                             {"guidance", fullGuidance()}})),
                 0);
        QList<LdBarNewsModel*> kept;
        // Fetched before clear(), as the manager cannot hand the slides out once it has been
        // emptied.
        manager.getSlideshowModelList(kept);
        manager.clear();
        QVERIFY(slides(manager).isEmpty());
        QVERIFY(tabs(manager).isEmpty());
        QVERIFY(newsLists(manager).isEmpty());
        QCOMPARE(manager.getDescription(), QString("no news yet"));
        QCOMPARE(kept.size(), 1);
        // Reading the record after clear() shows that the manager only let go of it.
        QCOMPARE(kept.at(0)->getImageUrl(), QString("u0"));
        qDeleteAll(kept);
    }

    // The helper queue refuses large events: the quoted body is cut to 1 KiB, never inside a
    // UTF-8 sequence.
    void parseReportCutsTheBody_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("quoted");
        // The array is never closed, so the parse fails and the body is quoted. At over 5000 bytes
        // it is well past the cut.
        const QByteArray ascii = "{\"slideshow\":[" + QByteArray(5000, 'x');
        QTest::newRow("ascii") << ascii << QString::fromLatin1(ascii.left(1024));
        // 1024 = 341 x 3 + 1: the 342nd character does not fit.
        QByteArray wide = "{";
        for (int i = 0; i < 2000; ++i)
            wide += "\xE2\x82\xAC";
        QTest::newRow("three-byte characters") << wide << QString::fromUtf8(wide.left(1 + 341 * 3));
        // Four bytes are far below the limit, so nothing may be cut or added.
        QTest::newRow("short body whole") << QByteArray("nope") << QString("nope");
    }

    void parseReportCutsTheBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, quoted);
        LdTestEventSink sink;
        LdGameModelManager manager;
        QCOMPARE(manager.parseHomeData(body), -1);
        QVERIFY(sink.waitForEvent(LdEventReport::kServerErrorId, 10000));
        const QString message = sink.last(LdEventReport::kServerErrorId).msg();
        QVERIFY2(message.startsWith("home request data parse error: "), qPrintable(message));
        // Only the start and the end are compared; the parser's own wording stands between them
        // and may vary.
        QVERIFY2(message.endsWith(", " + quoted), qPrintable(message.right(80)));
        // Measured in UTF-8 bytes, because the wide body has only 342 characters in its 1024
        // bytes. That leaves 175 bytes at most for the fixed text and the parser's error.
        QVERIFY(message.toUtf8().size() < 1200);
    }

    // The parse on another thread sends nothing; adopt on this one sends its reports and hands the
    // records to this thread.
    void parseOffThreadThenAdopt()
    {
        LdTestEventSink sink;
        LdGameModelManager manager;
        // The second slide is an empty object, so that the parse has something to report and the
        // test can see when it is sent.
        QJsonArray slidesArray{slide("u0", "j0", "m0", "c0"), QJsonObject()};
        const QByteArray body = json({{"slideshow", slidesArray}, {"guidance", fullGuidance()}});
        std::shared_ptr<LdGameModelManager::ParsedFeed> parsed;
        QThread* parsedOn = nullptr;
        // parse() is static and gets the manager's thread as a parameter, since the records are
        // created here but are to live over there.
        std::thread worker([&] {
            parsed = LdGameModelManager::parse(body, manager.thread());
            parsedOn = QThread::currentThread();
        });
        // The join also makes the worker's writes to parsed and parsedOn visible to this thread.
        worker.join();
        // parsedOn is only compared as an address, as the thread it stood for has ended.
        QVERIFY(parsedOn != QThread::currentThread());
        QCOMPARE(reportsUntilMarker(sink), QStringList());
        // Removes the marker of the call above, which would otherwise end the next search before
        // the reports of adopt().
        sink.clear();
        QCOMPARE(manager.adopt(parsed), 0);
        // The empty slide lacks three required keys, and its missing notes are not counted.
        QCOMPARE(
            reportsUntilMarker(sink),
            QStringList{"90002:home feed: 3 missing keys: home bar data error, jumpUrl is null (1), home bar "
                        "data error, url is null (1), home bar data error, md5 is null (1)"});
        QCOMPARE(slides(manager), QStringList{"0|u0|j0|m0|c0"});
        QList<LdBarNewsModel*> list;
        manager.getSlideshowModelList(list);
        // A QObject handles its events in the thread it belongs to, so records left with the ended
        // worker would never receive any.
        QCOMPARE(list.first()->thread(), QThread::currentThread());
        QMap<int, QList<LdGameNewsModel*>*> map;
        manager.getNewsModelMap(map);
        QCOMPARE(map.first()->first()->thread(), QThread::currentThread());
        // A parsed feed dropped without adopt frees its records.
        parsed.reset();
        // The reset above must leave the adopted records alone, as freeSlides() still deletes the
        // manager's slides at the end. This second feed is never adopted, so its records go with
        // it.
        std::shared_ptr<LdGameModelManager::ParsedFeed> dropped =
            LdGameModelManager::parse(body, manager.thread());
        dropped.reset();
        freeSlides(manager);
    }

    // A null map counts as no data, not as a faulty feed: the texts are empty and no missing key
    // is reported. The type of a news record comes from the second argument, so it is set even
    // then.
    void nullMapsBuildEmptyRecords()
    {
        LdTestEventSink sink;
        LdBarNewsModel bar(nullptr);
        LdGameNewsModel item(nullptr, 5);
        LdGameNewsTitleModel title(nullptr);
        QVERIFY(bar.getImageUrl().isEmpty());
        QCOMPARE(item.getType(), 5);
        QVERIFY(!item.isValid());
        QVERIFY(!title.isValid());
        QCOMPARE(reportsUntilMarker(sink), QStringList());
    }

    // The other cases use managers of their own, so nothing they parse ends up in this shared one.
    void instanceIsOne()
    {
        QVERIFY(LdGameModelManager::instance());
        QCOMPARE(LdGameModelManager::instance(), LdGameModelManager::instance());
    }
};

// Runs with a QCoreApplication and no GUI. The waits for reports need the event processing that
// this provides.
QTEST_GUILESS_MAIN(TestGameModelManager)
#include "tst_gamemodelmanager.moc"
