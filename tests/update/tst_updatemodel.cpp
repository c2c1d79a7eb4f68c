// The launcher index: its top-level parse into the manager's switches and records, the update
// package with its reports, endpoint selection and installer cache path, and the background record.
#include "LdTestEventSink.h"
#include "System/LdlanguageManager.h"
#include "Update/LdAnimateBgModel.h"
#include "Update/LdUpdateManager.h"
#include "Update/LdUpdateModel.h"
#include "UpdateTestReports.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Two packages built here differ just in the version and in the "en" notes derived from it, so
// those two values tell a test which package a model holds. The second endpoint has no url, which
// shows whether a list keeps or drops such entries, and the third has numbers of its own, so a
// mixed-up entry is noticed.
QJsonObject package(const QString& version)
{
    return QJsonObject{
        {"version", version},
        {"installer", "pkg/setup.sh"},
        {"installerMD5", "0123456789abcdef0123456789abcdef"},
        {"installerSize", 123},
        {"changelog", QJsonObject{{"en", "notes " + version}, {"fr", "notes fr"}}},
        {"cdnList", QJsonArray{QJsonObject{{"url", "http://a/"}, {"P", 1}, {"K1", 2}, {"K2", 3}},
                               QJsonObject{{"url", ""}, {"P", 1}, {"K1", 2}, {"K2", 3}},
                               QJsonObject{{"url", "http://c/"}, {"P", 4}, {"K1", 5}, {"K2", 6}}}}};
}

// The baseline that the manager tests load first and then alter. The background and news entries
// hold paths without a host: their endpoints are taken from the "default" package, so a test that
// changes that package can also change what these two records contain.
QJsonObject fullIndex()
{
    return QJsonObject{{"default", package("1.7.2.0")},
                       {"optional", package("1.8.0.0")},
                       {"crashInitSwitch", 1},
                       {"animateBgSwitch", 0},
                       {"animateBackgroundLanguage",
                        QJsonObject{{"en", QJsonObject{{"url", "bg/en.zip"},
                                                       {"md5", "fedcba9876543210fedcba9876543210"},
                                                       {"frameRate", 25},
                                                       {"durationInSecond", 4}}}}},
                       {"navigationBarSwitch", 1},
                       {"navigationBarLanguage", QJsonObject{{"en", "/news/en.json"}}},
                       {"resourcesGray", QJsonObject{{"grayUrl", "http://gray/"}, {"graySwitch", 1}}}};
}

// The manager takes the index as text, so the objects pass through real JSON on the way: a null
// value stays in the text as null, while a removed key is simply not there. The switch tests
// depend on that difference.
QString text(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// An endpoint without a url stays in the result as an empty entry, so comparing the lists also
// checks the number and the order of the endpoints.
QStringList urlsOf(const QList<LdCDNData>& list)
{
    QStringList out;
    for (const LdCDNData& cdn : list)
        out << cdn.url;
    return out;
}
} // namespace

// Each slot builds its own manager or model, so the slots do not depend on one another's order.
// What they share is the process-wide language, set once at the start, and the temporary folder. A
// slot ending in _data supplies the rows for the slot of the same name without that ending.
class TestUpdateModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void fullIndexFillsEverything();
    void unreadableDocuments_data();
    void unreadableDocuments();
    void packageKeys_data();
    void packageKeys();
    void missingOptionalKeepsEarlier();
    void switches_data();
    void switches();
    void navigationOfOtherTypeKeepsRecord();
    void backgroundLanguageMissing();
    void backgroundRecord_data();
    void backgroundRecord();
    void selectedEndpoint();
    void cachePath_data();
    void cachePath();
    void cachePathKeptAfterChange();
    void cacheFileChecks();

private:
    // One folder for the whole run, removed with the test object. The path tests only compute
    // names below it; cacheFileChecks also writes a file there, under a name of its own, and
    // deletes it again.
    QTemporaryDir m_dir;
};

// The language is fixed before any index is parsed, because the changelog, the background and the
// news path are expected to be the "en" entries. With another current language these lookups would
// miss and the tests would see empty notes and unfilled records.
void TestUpdateModel::initTestCase()
{
    LdlanguageManager::instance()->initAndCheckSupportLanguageCode("en");
    QCOMPARE(LdlanguageManager::instance()->currentLanguageCode(), QString("en"));
    QVERIFY(m_dir.isValid());
}

void TestUpdateModel::fullIndexFillsEverything()
{
    LdUpdateManager manager;
    // The sink is in place before the parse, so that reports made while parsing reach it. A
    // complete index must produce none, and the empty list checks exactly that.
    LdTestEventSink sink;
    QCOMPARE(manager.addRemoteVersionData(text(fullIndex())), 0);
    QCOMPARE(updateReportsUntilMarker(sink), QStringList());

    LdUpdateModel* def = manager.defaultModel();
    QCOMPARE(def->version(), QString("1.7.2.0"));
    QCOMPARE(def->installer(), QString("pkg/setup.sh"));
    QCOMPARE(def->installerMD5(), QString("0123456789abcdef0123456789abcdef"));
    QCOMPARE(def->installerSize(), qint64(123));
    QCOMPARE(def->changelog(), QString("notes 1.7.2.0"));
    // The package keeps every endpoint; the background and news records only those with a url.
    QCOMPARE(urlsOf(def->cdnList()), (QStringList{"http://a/", "", "http://c/"}));
    QCOMPARE(def->cdnList().at(2).P, 4);
    QCOMPARE(def->cdnList().at(2).K2, 6);
    QCOMPARE(manager.optionalModel()->version(), QString("1.8.0.0"));

    QCOMPARE(manager.crashInitSwitch(), 1);
    QCOMPARE(manager.animateBgSwitch(), 0);
    QCOMPARE(manager.navigationBarSwitch(), 1);
    QCOMPARE(manager.graySwitch(), 1);
    QCOMPARE(manager.grayUrl(), QString("http://gray/"));

    const LdAnimateBgModel& bg = manager.animateBgModel();
    QCOMPARE(bg.url, QString("bg/en.zip"));
    QCOMPARE(bg.md5, QString("fedcba9876543210fedcba9876543210"));
    QCOMPARE(bg.frameRate, 25);
    QCOMPARE(bg.durationInSecond, 4);
    QCOMPARE(bg.cdnUrls, (QStringList{"http://a/", "http://c/"}));

    const LdNavigationBarModel& nav = manager.navigationBarModel();
    QVERIFY(nav.isValid());
    QCOMPARE(nav.path, QString("/news/en.json"));
    QCOMPARE(nav.cdnUrls, (QStringList{"http://a/", "http://c/"}));

    // The chosen entry's getters follow isOptional.
    QCOMPARE(manager.getTargetVersion(), QString("1.7.2.0"));
    // Switching to the optional package needs no new parse: both packages are held side by side
    // and the getters pick one at the time of the call. Just the version shows the change here,
    // since both packages have the size 123.
    manager.setOptional(true);
    QCOMPARE(manager.getTargetVersion(), QString("1.8.0.0"));
    QCOMPARE(manager.getInstallerSize(), qint64(123));
}

// Three ways to have no index object: no text, an object cut off in the middle, and a JSON value
// that has no keys to read.
void TestUpdateModel::unreadableDocuments_data()
{
    QTest::addColumn<QString>("document");
    QTest::newRow("empty") << QString();
    QTest::newRow("not json") << QString("{\"default\":");
    QTest::newRow("null") << QString("null");
}

// A good index goes in first, so that the failing one has something to damage. The return value is
// -1 for an unreadable document and 0 otherwise. The old version and switch must both survive, so
// the document has to be judged before any field is written.
void TestUpdateModel::unreadableDocuments()
{
    QFETCH(QString, document);
    LdUpdateManager manager;
    QCOMPARE(manager.addRemoteVersionData(text(fullIndex())), 0);
    QCOMPARE(manager.addRemoteVersionData(document), -1);
    // Nothing of the earlier index is lost.
    QCOMPARE(manager.defaultModel()->version(), QString("1.7.2.0"));
    QCOMPARE(manager.crashInitSwitch(), 1);
}

// Each row changes one key of a good package and lists everything expected afterwards. A missing
// key is reported once and leaves its field empty or 0. A key that is there with the wrong type
// gives the same empty field but no report: removing "version" reports "version is null", while
// the number 17 in its place reports nothing.
void TestUpdateModel::packageKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value"); // Undefined: the key is removed
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QString>("version");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("changelog");
    QTest::addColumn<int>("endpoints");

    const QString v = "1.7.2.0";
    const QString notes = "notes 1.7.2.0";
    // Undefined is not a value JSON can hold, so it can mark removal without colliding with a
    // value that a row might want to insert.
    const QJsonValue gone(QJsonValue::Undefined);
    QTest::newRow("no version") << "version" << gone
                                << QStringList{"90001:-1:self update data error, version is null"}
                                << QString() << qint64(123) << notes << 3;
    QTest::newRow("version a number")
        << "version" << QJsonValue(17) << QStringList() << QString() << qint64(123) << notes << 3;
    QTest::newRow("no installer") << "installer" << gone
                                  << QStringList{"90001:-1:self update data error, installer is null"} << v
                                  << qint64(123) << notes << 3;
    QTest::newRow("no installerMD5") << "installerMD5" << gone
                                     << QStringList{"90001:-1:self update data error, installerMD5 is null"}
                                     << v << qint64(123) << notes << 3;
    QTest::newRow("no installerSize")
        << "installerSize" << gone << QStringList{"90001:-1:self update data error, installerSize is null"}
        << v << qint64(0) << notes << 3;
    // Text is not converted to a number, even when it consists of digits. The key exists, so
    // nothing is reported, and the size is 0 as for a missing one.
    QTest::newRow("installerSize as text")
        << "installerSize" << QJsonValue("123") << QStringList() << v << qint64(0) << notes << 3;
    // Up to 2 GiB; beyond, the size reads as none (and the download is bounded as for no size).
    QTest::newRow("installerSize of 2 GiB") << "installerSize" << QJsonValue(double(qint64(2) << 30))
                                            << QStringList() << v << (qint64(2) << 30) << notes << 3;
    // The limit itself is included: 2 << 30 is 2147483648 and is kept, 2147483649 gives 0. A
    // double holds whole numbers exactly up to 2^53, so the two rows really differ by one byte
    // after the conversion.
    QTest::newRow("installerSize a byte over 2 GiB")
        << "installerSize" << QJsonValue(double((qint64(2) << 30) + 1)) << QStringList() << v << qint64(0)
        << notes << 3;
    // Cut to 32 bits, this size would become 705032704, which is below the limit and looks
    // plausible. The expected 0 shows that the limit is applied to the full value.
    QTest::newRow("installerSize of 5 GB") << "installerSize" << QJsonValue(double(5000000000LL))
                                           << QStringList() << v << qint64(0) << notes << 3;
    // Sizes no file can have read as none (a double beyond 64 bits once made the conversion undefined).
    for (const double nonsense : {2e61, -5.0, 1.5, 1e300}) {
        // 2e61 and 1e300 lie far beyond 64 bits, -5 is negative and 1.5 is not whole. The value is
        // part of the row name, so that a failing row can be told from its neighbours.
        QTest::newRow(qPrintable(QString("installerSize %1").arg(nonsense)))
            << "installerSize" << QJsonValue(nonsense) << QStringList() << v << qint64(0) << notes << 3;
    }
    QTest::newRow("no changelog") << "changelog" << gone
                                  << QStringList{"90001:-1:self update data error, changelog is null"} << v
                                  << qint64(123) << QString() << 3;
    // There is no fallback to another language: with just "fr" present the notes are empty, and
    // nothing is reported because the "changelog" key itself exists.
    QTest::newRow("changelog without en") << "changelog" << QJsonValue(QJsonObject{{"fr", "x"}})
                                          << QStringList() << v << qint64(123) << QString() << 3;
    QTest::newRow("no cdnList") << "cdnList" << gone
                                << QStringList{"90001:-1:self update data error, cdnList is null"} << v
                                << qint64(123) << notes << 0;
    QTest::newRow("cdnList an object")
        << "cdnList" << QJsonValue(QJsonObject()) << QStringList() << v << qint64(123) << notes << 0;
}

void TestUpdateModel::packageKeys()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QStringList, reports);
    QFETCH(QString, version);
    QFETCH(qint64, size);
    QFETCH(QString, changelog);
    QFETCH(int, endpoints);

    LdUpdateModel model;
    model.setData(package("1.0.0.0"));
    model.setSelectedCdn(model.cdnList().at(2));
    QJsonObject object = package("1.7.2.0");
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);

    LdTestEventSink sink;
    model.setData(object);
    QCOMPARE(updateReportsUntilMarker(sink), reports);
    QCOMPARE(model.version(), version);
    QCOMPARE(model.installerSize(), size);
    QCOMPARE(model.changelog(), changelog);
    QCOMPARE(model.cdnList().size(), endpoints);
    // A refill forgets the earlier selection.
    if (endpoints > 0)
        QCOMPARE(model.getSelectedCdn()->url, QString("http://a/"));
    else
        QVERIFY(!model.getSelectedCdn());
}

// A package absent from an index is not an error: the call returns 0, nothing is reported, and the
// package read earlier stays complete with its endpoints. The new "default" is still taken in the
// same call, so the two packages are updated independently.
void TestUpdateModel::missingOptionalKeepsEarlier()
{
    LdUpdateManager manager;
    QCOMPARE(manager.addRemoteVersionData(text(fullIndex())), 0);
    QJsonObject next = fullIndex();
    next.remove("optional");
    next.insert("default", package("1.9.0.0"));
    LdTestEventSink sink;
    QCOMPARE(manager.addRemoteVersionData(text(next)), 0);
    QCOMPARE(updateReportsUntilMarker(sink), QStringList());
    QCOMPARE(manager.optionalModel()->version(), QString("1.8.0.0"));
    QCOMPARE(manager.optionalModel()->cdnList().size(), 3);
    QCOMPARE(manager.defaultModel()->version(), QString("1.9.0.0"));

    // No "default" keeps the default package as well.
    next.remove("default");
    // This index still lacks "optional" as well, so it contains neither package and is
    // nevertheless accepted.
    QCOMPARE(manager.addRemoteVersionData(text(next)), 0);
    QCOMPARE(manager.defaultModel()->version(), QString("1.9.0.0"));
}

// An absent or null switch keeps the earlier value, a number replaces it, and a value of another
// type reads as 0. Starting from crashInitSwitch 1, null leaves 1, while the text "1" and true
// both give 0.
void TestUpdateModel::switches_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("expected");

    const QJsonValue gone(QJsonValue::Undefined);
    // The earlier index set crashInitSwitch 1, animateBgSwitch 0, navigationBarSwitch 1.
    QTest::newRow("crash null") << "crashInitSwitch" << QJsonValue(QJsonValue::Null) << 1;
    QTest::newRow("crash \"1\"") << "crashInitSwitch" << QJsonValue("1") << 0;
    QTest::newRow("crash absent") << "crashInitSwitch" << gone << 1;
    QTest::newRow("crash 0") << "crashInitSwitch" << QJsonValue(0) << 0;
    QTest::newRow("crash true") << "crashInitSwitch" << QJsonValue(true) << 0;
    // The earlier value is 0 here, so this row alone could not tell keeping from clearing. The
    // null rows of the other two switches, which start at 1, make that distinction.
    QTest::newRow("background null") << "animateBgSwitch" << QJsonValue(QJsonValue::Null) << 0;
    QTest::newRow("background 1") << "animateBgSwitch" << QJsonValue(1) << 1;
    QTest::newRow("background absent") << "animateBgSwitch" << gone << 0;
    QTest::newRow("news \"1\"") << "navigationBarSwitch" << QJsonValue("1") << 0;
    QTest::newRow("news absent") << "navigationBarSwitch" << gone << 1;
    QTest::newRow("news null") << "navigationBarSwitch" << QJsonValue(QJsonValue::Null) << 1;
}

// The manager parses two indexes in a row, since keeping a value can be seen only against an
// earlier one. For "crash absent" the first parse sets 1, the second finds no key, and 1 is still
// read.
void TestUpdateModel::switches()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(int, expected);

    LdUpdateManager manager;
    QCOMPARE(manager.addRemoteVersionData(text(fullIndex())), 0);
    QJsonObject next = fullIndex();
    // 7 is neither a value of the first index nor an expected result in the table, so reading the
    // wrong switch, or one that was not removed, makes the comparison fail.
    next.insert("crashInitSwitch", 7);
    next.insert("animateBgSwitch", 7);
    next.insert("navigationBarSwitch", 7);
    // The key always goes first, which is already the whole change for an Undefined row. A Null
    // row is put back as an explicit null and so tests a different case.
    next.remove(key);
    if (!value.isUndefined())
        next.insert(key, value);
    // Only the switch under test changes from the first index's value; the others become 7.
    QCOMPARE(manager.addRemoteVersionData(text(next)), 0);
    // The last branch stands for navigationBarSwitch without checking the key. A row for a further
    // switch needs a branch of its own, or it would be compared with this one.
    const int actual = key == "crashInitSwitch"   ? manager.crashInitSwitch()
                       : key == "animateBgSwitch" ? manager.animateBgSwitch()
                                                  : manager.navigationBarSwitch();
    QCOMPARE(actual, expected);
}

// A number where the news path should be leaves the whole news record alone, endpoints included.
// The old path thus stays with the endpoints it came with, although the same index brings a new
// "default" package. The background entry is still readable, so that record does move to the new
// endpoint.
void TestUpdateModel::navigationOfOtherTypeKeepsRecord()
{
    LdUpdateManager manager;
    QCOMPARE(manager.addRemoteVersionData(text(fullIndex())), 0);
    QJsonObject next = fullIndex();
    QJsonObject def = package("1.9.0.0");
    def.insert("cdnList", QJsonArray{QJsonObject{{"url", "http://z/"}, {"P", 1}, {"K1", 1}, {"K2", 1}}});
    next.insert("default", def);
    next.insert("navigationBarLanguage", QJsonObject{{"en", 5}});
    next.insert("resourcesGray", QJsonArray());
    QCOMPARE(manager.addRemoteVersionData(text(next)), 0);
    QCOMPARE(manager.navigationBarModel().path, QString("/news/en.json"));
    QCOMPARE(manager.navigationBarModel().cdnUrls, (QStringList{"http://a/", "http://c/"}));
    // The background's endpoints come from the "default" package just read.
    QCOMPARE(manager.animateBgModel().cdnUrls, QStringList{"http://z/"});
    // A gray section that is not an object changes nothing.
    QCOMPARE(manager.graySwitch(), 1);
    QCOMPARE(manager.grayUrl(), QString("http://gray/"));

    // With a readable path the news record is replaced as a whole: the new path and the single
    // endpoint of the current "default" package.
    next.insert("navigationBarLanguage", QJsonObject{{"en", "/n2"}});
    QCOMPARE(manager.addRemoteVersionData(text(next)), 0);
    QCOMPARE(manager.navigationBarModel().path, QString("/n2"));
    QCOMPARE(manager.navigationBarModel().cdnUrls, QStringList{"http://z/"});

    // A news record needs both parts: a path without endpoints is not enough to be valid. The
    // record filled in fullIndexFillsEverything, with a path and two endpoints, is.
    LdNavigationBarModel empty;
    QVERIFY(!empty.isValid());
    empty.path = "/x";
    QVERIFY(!empty.isValid());
}

void TestUpdateModel::backgroundLanguageMissing()
{
    LdUpdateManager manager;
    QCOMPARE(manager.addRemoteVersionData(text(fullIndex())), 0);
    QJsonObject next = fullIndex();
    next.insert("animateBackgroundLanguage", QJsonObject{{"fr", QJsonObject{{"url", "bg/fr.zip"}}}});
    // Of the six package keys just "cdnList" is present, and an empty list counts as present. The
    // other five, version, installer, installerMD5, installerSize and changelog, give one report
    // each. The background has no "en" entry, so it keeps its old url and endpoints and adds no
    // report.
    next.insert("default", QJsonObject{{"cdnList", QJsonArray()}});
    LdTestEventSink sink;
    QCOMPARE(manager.addRemoteVersionData(text(next)), 0);
    QCOMPARE(manager.animateBgModel().url, QString("bg/en.zip"));
    QCOMPARE(manager.animateBgModel().cdnUrls, (QStringList{"http://a/", "http://c/"}));
    // Only the default package's own missing keys are reported.
    QCOMPARE(updateReportsUntilMarker(sink).size(), 5);
}

// Unlike a package, the background record keeps the old value of a missing key, though it still
// reports the key. The reports come in the fixed order url, md5, frameRate, durationInSecond.
void TestUpdateModel::backgroundRecord_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<int>("frameRate");
    QTest::addColumn<int>("duration");
    QTest::addColumn<QStringList>("reports");

    QTest::newRow("all")
        << QJsonObject{{"url", "u"}, {"md5", "m"}, {"frameRate", 30}, {"durationInSecond", 2}} << "u"
        << "m" << 30 << 2 << QStringList();
    QTest::newRow("none") << QJsonObject{{"other", 1}} << "old/url"
                          << "oldmd5" << 10 << 3
                          << QStringList{"90001:-1:animateBg data error, url is null",
                                         "90001:-1:animateBg data error, md5 is null",
                                         "90001:-1:animateBg data error, frameRate is null",
                                         "90001:-1:animateBg data error, durationInSecond is null"};
    // Text and number fields treat a wrong type differently: url and md5 keep the old text, while
    // frameRate given as "30" becomes 0. The valid duration 6 beside them is still taken.
    QTest::newRow("wrong types")
        << QJsonObject{{"url", 5}, {"md5", true}, {"frameRate", "30"}, {"durationInSecond", 6}} << "old/url"
        << "oldmd5" << 0 << 6 << QStringList();
}

// The preset values differ from those in the rows, so kept and replaced fields can be told apart.
// cdnUrls must stay as it was in each row: setData reads the record's own keys, and the endpoints
// are supplied from outside it.
void TestUpdateModel::backgroundRecord()
{
    QFETCH(QJsonObject, object);
    QFETCH(QString, url);
    QFETCH(QString, md5);
    QFETCH(int, frameRate);
    QFETCH(int, duration);
    QFETCH(QStringList, reports);

    LdAnimateBgModel model;
    model.url = "old/url";
    model.md5 = "oldmd5";
    model.frameRate = 10;
    model.durationInSecond = 3;
    model.cdnUrls = QStringList{"http://a/"};
    LdTestEventSink sink;
    model.setData(object);
    QCOMPARE(updateReportsUntilMarker(sink), reports);
    QCOMPARE(model.url, url);
    QCOMPARE(model.md5, md5);
    QCOMPARE(model.frameRate, frameRate);
    QCOMPARE(model.durationInSecond, duration);
    QCOMPARE(model.cdnUrls, QStringList{"http://a/"});
}

// Before a fill there is no endpoint, and the download address for none is empty. After a fill the
// first endpoint counts as selected until another is chosen. The address is the endpoint's url
// followed directly by the installer path, so the url has to bring its own slash.
void TestUpdateModel::selectedEndpoint()
{
    LdUpdateModel model;
    QVERIFY(!model.getSelectedCdn());
    QCOMPARE(model.getDownloadUrl(std::nullopt), QString());
    model.setData(package("1.7.2.0"));
    QCOMPARE(model.getSelectedCdn()->url, QString("http://a/"));
    QCOMPARE(model.getDownloadUrl(model.getSelectedCdn()), QString("http://a/pkg/setup.sh"));

    // The number identifies one fill of the model. A worker notes it when it starts and hands it
    // back with its choice; setSelectedCdn returns false and changes nothing if the model was
    // refilled in between.
    const quint64 generation = model.generation();
    QVERIFY(model.setSelectedCdn(model.cdnList().at(2), generation));
    QCOMPARE(model.getSelectedCdn()->url, QString("http://c/"));
    // A worker's choice made on an older fill is dropped.
    model.setData(package("1.7.3.0"));
    QVERIFY(!model.setSelectedCdn(model.cdnList().at(2), generation));
    QCOMPARE(model.getSelectedCdn()->url, QString("http://a/"));
    QVERIFY(model.setSelectedCdn(std::nullopt, model.generation()));
    QCOMPARE(model.getSelectedCdn()->url, QString("http://a/"));

    // The snapshot carries the selection already resolved: no endpoint is set at this point, yet
    // the copy names the first one. It can also build addresses from its own list without asking
    // the model again.
    const LdUpdatePackage copy = model.snapshot();
    QCOMPARE(copy.generation, model.generation());
    QCOMPARE(copy.selectedCdn->url, QString("http://a/"));
    QCOMPARE(copy.downloadUrl(copy.cdnList.at(2)), QString("http://c/pkg/setup.sh"));
}

// The file name is what follows the last slash of the installer path. Names that would leave the
// folder, name no file, contain a control character or a backslash, or exceed 255 characters are
// refused outright, not shortened or repaired.
void TestUpdateModel::cachePath_data()
{
    QTest::addColumn<QString>("installer");
    QTest::addColumn<QString>("name"); // empty: refused

    QTest::newRow("folders") << "a/b/setup.sh"
                             << "setup.sh";
    QTest::newRow("bare") << "setup.sh"
                          << "setup.sh";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("trailing slash") << "a/b/"
                                    << "";
    QTest::newRow("dot") << "."
                         << "";
    QTest::newRow("dot dot") << ".."
                             << "";
    QTest::newRow("folder dot dot") << "a/.."
                                    << "";
    QTest::newRow("control character") << QString("set\nup.sh") << "";
    QTest::newRow("backslash") << "..\\..\\setup.sh"
                               << "";
    QTest::newRow("too long") << QString(256, 'x') << "";
    QTest::newRow("longest") << QString(255, 'x') << QString(255, 'x');
}

// getCachePath and the snapshot have to agree for accepted and refused names alike. The test
// folder is set before anything asks for the path, since an accepted path is kept from the first
// request on.
void TestUpdateModel::cachePath()
{
    QFETCH(QString, installer);
    QFETCH(QString, name);

    QJsonObject object = package("1.7.2.0");
    object.insert("installer", installer);
    LdUpdateModel model;
    model.setCacheFolderForTest(m_dir.path());
    model.setData(object);
    const QString expected = name.isEmpty() ? QString() : m_dir.path() + "/ld_installer/" + name;
    QCOMPARE(model.getCachePath(), expected);
    QCOMPARE(model.snapshot().cachePath, expected);
    if (name.isEmpty()) {
        // Nothing kept: a later, plain name is taken.
        object.insert("installer", "x/ok.sh");
        model.setData(object);
        QCOMPARE(model.getCachePath(), m_dir.path() + "/ld_installer/ok.sh");
    }
}

// Once computed, the path stays for the life of the model: the second package names next.sh, yet
// the path still ends in setup.sh. A file already begun therefore keeps its place when a new index
// arrives.
void TestUpdateModel::cachePathKeptAfterChange()
{
    LdUpdateModel model;
    model.setData(package("1.7.2.0"));
    // The process-wide game cache folder is the default.
    const QString first = model.getCachePath();
    QVERIFY(first.endsWith("/ld_game_cache/ld_installer/setup.sh"));
    QJsonObject object = package("1.7.3.0");
    object.insert("installer", "other/next.sh");
    model.setData(object);
    QCOMPARE(model.getCachePath(), first);
}

void TestUpdateModel::cacheFileChecks()
{
    const QByteArray body = "installer body";
    QJsonObject object = package("1.7.2.0");
    object.insert("installer", "x/check.sh");
    // The hash matches the 14 bytes of the body, while installerSize is still 123. The file
    // nevertheless passes as valid further down, so the check goes by the MD5 and not by the size.
    object.insert("installerMD5", QString(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex()));
    LdUpdateModel model;
    model.setCacheFolderForTest(m_dir.path());
    model.setData(object);
    // Deleting works on the kept path only, which is not computed yet.
    QVERIFY(!model.deleteCacheFile());
    QVERIFY(!model.checkCacheFileValid());
    const QString path = model.getCachePath();
    // Opening a file for writing does not create missing folders, so the installer folder has to
    // exist before the open.
    QVERIFY(LdUpdateModel::makeInstallerFolder(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(body);
    file.close();
    QVERIFY(model.checkCacheFileValid());
    QVERIFY(model.snapshot().cacheFileValid());
    QVERIFY(file.open(QIODevice::Append));
    file.write("x");
    file.close();
    QVERIFY(!model.checkCacheFileValid());
    // Deleting does not ask whether the file is valid: the damaged one is removed and the call
    // returns true. The second call finds no file and returns false.
    QVERIFY(model.deleteCacheFile());
    QVERIFY(!QFile::exists(path));
    QVERIFY(!model.deleteCacheFile());
}

// The tests need no display, so a plain core application is enough. The moc output is included
// below because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestUpdateModel)
#include "tst_updatemodel.moc"
