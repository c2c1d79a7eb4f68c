/*
 * Tests how LdChunkDownloadManager takes or refuses a game index, which signals follow, and how it
 * writes, reloads and replaces the lists of the installed version. Index tests start from index(),
 * change one place through with() and pass the text to SetGameJsonData. State file tests let
 * writeStateFiles produce a complete set for version 1.0 in a temporary folder, then load, damage
 * or try to overwrite it with another manager. Models are handed over as raw pointers through
 * InstallRequestJobResult. The request signal is queued, so tests run processEvents before they
 * count it.
 */
#include "ChunkDown/LdChunkDownloadManager.h"

#include "ChunkTestData.h"
#include "ChunkTestLog.h"
#include "LdTestEventSink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonParseError>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace ChunkTestData;

namespace {
// The manager puts this text before the parser's message when it reports a refused index, so the
// data rows list the message alone.
const QString kPrefix = "[ChunkDown] chunk download config parse failed: ";

QJsonObject cdn(const QString& url, int p, int k1, int k2)
{
    return QJsonObject{{"url", url}, {"P", p}, {"K1", k1}, {"K2", k2}};
}

// Gives a section with every field that the tests look at. chunkMd5 is a parameter because the
// state file tests need the digest of real list data there, while the index tests get by with a
// fixed text.
QJsonObject section(const QString& version, const QString& chunkMd5)
{
    return QJsonObject{{"version", version},
                       {"resources", "/res/" + version + "/resource.json"},
                       {"resourcesBasePath", "/res/" + version + "/files"},
                       {"cdnList", QJsonArray{cdn("http://127.0.0.1:1/a", 1, 1, 100),
                                              cdn("http://127.0.0.1:1/b", 2, 0, 50)}},
                       {"resourcesExcludePath", QJsonArray{"Saved/", "Logs/"}},
                       {"resourcesExcludePathNeedUpdate", QJsonArray{"Config/"}},
                       {"resourceChunk", QJsonObject{{"resourceChunkPath", "/res/" + version + "/chunk.json"},
                                                     {"md5", chunkMd5},
                                                     {"lastVersion", "0.9"},
                                                     {"lastResources", "/res/0.9/resource.json"},
                                                     {"lastResourceChunkPath", "/res/0.9/chunk.json"},
                                                     {"lastMd5", "99999999999999999999999999999999"}}}};
}

QJsonObject index(const QString& version = "1.0",
                  const QString& chunkMd5 = "11111111111111111111111111111111")
{
    return QJsonObject{
        {"chunkDownloadSwitch", 1}, {"predownloadSwitch", 0}, {"default", section(version, chunkMd5)}};
}

QByteArray text(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A copy of o with the value at the path of keys replaced (or removed when value is undefined).
QJsonObject with(QJsonObject o, const QStringList& path, const QJsonValue& value)
{
    // The last key of the path is where the change is made. The path must not be empty, since
    // first() needs an element.
    if (path.size() == 1) {
        if (value.isUndefined())
            o.remove(path.first());
        else
            o.insert(path.first(), value);
        return o;
    }
    // QJsonObject is a value type, so changing a nested object changes a copy, which has to be
    // inserted again at each level. For default, resourceChunk, md5 the innermost object is
    // rebuilt first, then default, then the root. A key that does not exist yet starts as an empty
    // object.
    o.insert(path.first(), with(o.value(path.first()).toObject(), path.mid(1), value));
    return o;
}

// Builds a model from list data as a finished request would deliver it. The raw pointer is meant
// for InstallRequestJobResult, after which the manager holds it, so the caller must not delete it.
// A failed build is only logged and the model returned all the same; the test then notices through
// its own checks.
LdGameChunkResourceModel* builtModel(const QString& version, const Lists& lists,
                                     const QString& etag = QString())
{
    auto* m = new LdGameChunkResourceModel();
    m->version = version;
    m->resourceJson = lists.fileList;
    m->chunkJson = lists.chunkList;
    m->resourceJsonId = etag;
    m->chunkJsonMd5 = md5Of(lists.chunkList);
    QString error;
    if (InitGameChunkResourceModel(m, error) != 0)
        qWarning("%s", qPrintable(error));
    return m;
}

// The text for an unreadable file keeps it apart from an empty one, and a failed comparison then
// shows the reason.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Succeeds only if all bytes were accepted. The file is closed when f goes out of scope, so the
// content is on hand for whoever reads it next.
bool writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}
} // namespace

// Each test creates its own managers and, where it needs files, its own temporary folder, so the
// tests do not depend on their order.
class TestChunkManagerConfig : public QObject
{
    Q_OBJECT
private slots:
    void rejectedIndex_data();
    void rejectedIndex();
    void indexWithoutSwitch();
    void switchOffNeedsNoChunkSection();
    void sameIndexTwice();
    void preDownloadSection();
    void lastFieldsGoTogether();
    void endpointWithoutWeight();
    void stateFilesRoundTrip();
    void stateFilesOnlyForTheirVersion_data();
    void stateFilesOnlyForTheirVersion();
    void loaderRefuses_data();
    void loaderRefuses();
    void loaderDropsResultOfOldVersion();
    void sameVersionAsGameModelLoadsNothing();
    void jobResultKeepsValidLocalModel();
    void initWithEmptyRoot();

private:
    // Writes the state files of version 1.0 of threeFiles() into root and returns the lists.
    Lists writeStateFiles(const QString& root);
};

// Code -1 stands for text that is empty or no JSON, -2 for JSON of the wrong shape. Each row
// starts from a good index with one thing wrong, so the expected message can come from that one
// place.
void TestChunkManagerConfig::rejectedIndex_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    const QJsonObject good = index();
    QJsonParseError parseError;
    // Takes the reason from Qt's parser for the same broken text, so the row does not depend on
    // the wording of a Qt version.
    QJsonDocument::fromJson("{\"chunkDownloadSwitch\":", &parseError);
    QTest::newRow("empty") << QByteArray() << -1 << "game index data is empty";
    QTest::newRow("broken") << QByteArray("{\"chunkDownloadSwitch\":") << -1
                            << "game index json parse error: " + parseError.errorString();
    QTest::newRow("array") << QByteArray("[1]") << -2 << "game index json type wrong";
    QTest::newRow("switch as text") << text(with(good, {"chunkDownloadSwitch"}, "1")) << -2
                                    << "game index json field chunkDownloadSwitch type wrong";
    QTest::newRow("no default") << text(with(good, {"default"}, QJsonValue::Undefined)) << -2
                                << "game index json field default type wrong";
    QTest::newRow("default empty") << text(with(good, {"default"}, QJsonObject())) << -2
                                   << "game index json field default type wrong";
    // An array in place of an object gets the same message as a missing or an empty section.
    QTest::newRow("default array") << text(with(good, {"default"}, QJsonArray{1})) << -2
                                   << "game index json field default type wrong";
    QTest::newRow("no cdnList") << text(with(good, {"default", "cdnList"}, QJsonValue::Undefined)) << -2
                                << "game index json field cdnList type wrong";
    QTest::newRow("cdnList empty") << text(with(good, {"default", "cdnList"}, QJsonArray())) << -2
                                   << "game index json field cdnList empty";
    QTest::newRow("no resources") << text(with(good, {"default", "resources"}, QJsonValue::Undefined)) << -2
                                  << "game index json field resources empty";
    QTest::newRow("no base path") << text(with(good, {"default", "resourcesBasePath"}, "")) << -2
                                  << "game index json field resourcesBasePath empty";
    // A version of the wrong type is reported as empty, like a missing one: the number 3 is not
    // turned into text.
    QTest::newRow("no version") << text(with(good, {"default", "version"}, 3)) << -2
                                << "game index json field version empty";
    QTest::newRow("no resourceChunk") << text(with(good, {"default", "resourceChunk"}, QJsonValue::Undefined))
                                      << -2 << "game index json field resourceChunk type wrong";
    QTest::newRow("resourceChunk empty") << text(with(good, {"default", "resourceChunk"}, QJsonObject()))
                                         << -2 << "game index json field resourceChunk type wrong";
    QTest::newRow("no chunk path") << text(with(good, {"default", "resourceChunk", "resourceChunkPath"},
                                                QJsonValue::Undefined))
                                   << -2 << "game index json field resourceChunkPath empty";
    QTest::newRow("no chunk md5") << text(with(good, {"default", "resourceChunk", "md5"}, "")) << -2
                                  << "game index json field md5 empty";
    QTest::newRow("no predownloadSwitch") << text(with(good, {"predownloadSwitch"}, QJsonValue::Undefined))
                                          << -2 << "game index json field predownloadSwitch type wrong";
    QTest::newRow("predownloadSwitch as text") << text(with(good, {"predownloadSwitch"}, "1")) << -2
                                               << "game index json field predownloadSwitch type wrong";
    // The default section stays good here and the fault is in the pre-download section, which is
    // read because its switch is 1. One bad section refuses the whole index, and the message does
    // not say which one it was.
    QJsonObject pre = with(good, {"predownloadSwitch"}, 1);
    pre =
        with(pre, {"predownload"}, with(section("1.1", "22222222222222222222222222222222"), {"version"}, ""));
    QTest::newRow("predownload without version") << text(pre) << -2 << "game index json field version empty";
}

void TestChunkManagerConfig::rejectedIndex()
{
    QFETCH(QByteArray, json);
    QFETCH(int, code);
    QFETCH(QString, message);

    LdChunkDownloadManager manager;
    // A good index goes in first, so that there is a state which the refused one could damage.
    QCOMPARE(manager.SetGameJsonData(text(index())), 0);
    // Delivers the request signal queued by the good index. The spies are created afterwards, so
    // what they count belongs to the refused index alone.
    QCoreApplication::processEvents();
    ChunkResConfig before;
    QVERIFY(manager.DefaultConfig(before));

    QSignalSpy failed(&manager, &LdChunkDownloadManager::SignalGameJsonDataParseFailed);
    QSignalSpy requested(&manager, &LdChunkDownloadManager::SignalAbortRequestModelJob);
    QCOMPARE(manager.SetGameJsonData(QString::fromUtf8(json)), code);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toInt(), code);
    QCOMPARE(failed.at(0).at(1).toString(), kPrefix + message);

    // Nothing of the rejected index was taken.
    QCoreApplication::processEvents();
    QCOMPARE(requested.count(), 0);
    QVERIFY(manager.IsChunkDownloadEnabled());
    ChunkResConfig after;
    QVERIFY(manager.DefaultConfig(after));
    QVERIFY(after == before);
    QVERIFY(after.inUse);
}

void TestChunkManagerConfig::indexWithoutSwitch()
{
    // An index without chunkDownloadSwitch is no error. It turns chunk download off, reports no
    // failure and leaves the earlier default record in place, so a stored version does not mean
    // that chunk download is enabled.
    LdChunkDownloadManager manager;
    QCOMPARE(manager.SetGameJsonData(text(index())), 0);
    QVERIFY(manager.IsChunkDownloadEnabled());
    QSignalSpy failed(&manager, &LdChunkDownloadManager::SignalGameJsonDataParseFailed);
    QCOMPARE(manager.SetGameJsonData(R"({"predownloadSwitch":0})"), 0);
    QVERIFY(!manager.IsChunkDownloadEnabled());
    QCOMPARE(failed.count(), 0);
    ChunkResConfig kept;
    QVERIFY(manager.DefaultConfig(kept));
    QCOMPARE(kept.version, QString("1.0"));
}

void TestChunkManagerConfig::switchOffNeedsNoChunkSection()
{
    LdChunkDownloadManager manager;
    QSignalSpy requested(&manager, &LdChunkDownloadManager::SignalAbortRequestModelJob);
    QSignalSpy done(&manager, &LdChunkDownloadManager::SignalRequestResourceDataDone);
    // Switching off and removing resourceChunk go together here: with the switch at 1 the same
    // section is refused, as rejectedIndex shows.
    QJsonObject off = with(index(), {"chunkDownloadSwitch"}, 0);
    off = with(off, {"default", "resourceChunk"}, QJsonValue::Undefined);
    QCOMPARE(manager.SetGameJsonData(text(off)), 0);
    QCoreApplication::processEvents();
    QCOMPARE(requested.count(), 0);
    QCOMPARE(done.count(), 0);
    QVERIFY(!manager.IsChunkDownloadEnabled());
    ChunkResConfig def;
    ChunkResConfig pre;
    QVERIFY(manager.DefaultConfig(def));
    // The pre-download record is available although the index has no such section. It is unused,
    // but it does carry the two CDNs of the default section.
    QVERIFY(manager.PreDownloadConfig(pre));
    QVERIFY(!def.inUse);
    QVERIFY(!pre.inUse);
    QCOMPARE(def.version, QString("1.0"));
    QCOMPARE(def.resourcesExcludePath, QStringList({"Saved/", "Logs/"}));
    QCOMPARE(def.resourcesExcludePathNeedUpdate, QStringList({"Config/"}));
    QVERIFY(def.resourceChunkPath.isEmpty());
    QCOMPARE(def.cdnList.size(), 2);
    QCOMPARE(pre.cdnList.size(), 2);
}

// The manager compares a new index with the records it holds. A change queues a request for new
// lists; the same index again reports the lists at hand as done and starts no request.
void TestChunkManagerConfig::sameIndexTwice()
{
    LdChunkDownloadManager manager;
    const Lists lists = makeLists(threeFiles());
    // Puts valid lists in place beforehand, because the second call needs something to report.
    manager.InstallRequestJobResult(builtModel("1.0", lists), new LdGameChunkResourceModel(),
                                    new LdGameChunkResourceModel());
    QSignalSpy requested(&manager, &LdChunkDownloadManager::SignalAbortRequestModelJob);
    QSignalSpy done(&manager, &LdChunkDownloadManager::SignalRequestResourceDataDone);

    QCOMPARE(manager.SetGameJsonData(text(index())), 0);
    QCOMPARE(requested.count(), 0); // queued, not called
    QCoreApplication::processEvents();
    QCOMPARE(requested.count(), 1);
    // The changed index makes the installed lists count as not ready, although the model is still
    // there.
    QVERIFY(!manager.IsResourceDataReady());
    QCOMPARE(done.count(), 0);

    QCOMPARE(manager.SetGameJsonData(text(index())), 0);
    // Unlike the request signal, this one arrives during the call, before events are processed.
    // Its second argument is the file list exactly as it was installed.
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).toBool(), true);
    QCOMPARE(done.at(0).at(1).toByteArray(), lists.fileList);
    QCoreApplication::processEvents();
    QCOMPARE(requested.count(), 1);

    // Measurements do not count as a change; another weight does.
    QCOMPARE(manager.SetGameJsonData(text(with(
                 index(), {"default", "cdnList"},
                 QJsonArray{cdn("http://127.0.0.1:1/a", 1, 1, 100), cdn("http://127.0.0.1:1/b", 2, 0, 51)}))),
             0);
    QCoreApplication::processEvents();
    // K2 of the second CDN went from 50 to 51, and that alone is enough for another request.
    QCOMPARE(requested.count(), 2);
}

void TestChunkManagerConfig::preDownloadSection()
{
    LdChunkDownloadManager manager;
    QSignalSpy requested(&manager, &LdChunkDownloadManager::SignalAbortRequestModelJob);
    QCOMPARE(manager.SetGameJsonData(text(index())), 0);
    QCoreApplication::processEvents();
    QCOMPARE(requested.count(), 1);

    // Switched on without a section: logged, the record stays unused.
    QCOMPARE(manager.SetGameJsonData(text(with(index(), {"predownloadSwitch"}, 1))), 0);
    ChunkResConfig pre;
    QVERIFY(manager.PreDownloadConfig(pre));
    QVERIFY(!pre.inUse);
    QVERIFY(pre.version.isEmpty());
    QCoreApplication::processEvents();
    // Still one request: turning the switch on without a section changes nothing in the records,
    // so the lists need not be fetched again.
    QCOMPARE(requested.count(), 1);

    QJsonObject withPre = with(index(), {"predownloadSwitch"}, 1);
    withPre = with(withPre, {"predownload"}, section("1.1", "22222222222222222222222222222222"));
    QCOMPARE(manager.SetGameJsonData(text(withPre)), 0);
    QVERIFY(manager.PreDownloadConfig(pre));
    QVERIFY(pre.inUse);
    QCOMPARE(pre.version, QString("1.1"));
    QCOMPARE(pre.md5, QString("22222222222222222222222222222222"));
    QCOMPARE(pre.cdnList.size(), 2);
    QCOMPARE(pre.cdnList.at(0).url, QString("http://127.0.0.1:1/a"));
    QCoreApplication::processEvents();
    // With a section the pre-download record changes, and this leads to a second request although
    // the default section is the same as before.
    QCOMPARE(requested.count(), 2);
}

void TestChunkManagerConfig::lastFieldsGoTogether()
{
    LdChunkDownloadManager manager;
    QCOMPARE(manager.SetGameJsonData(text(index())), 0);
    ChunkResConfig def;
    QVERIFY(manager.DefaultConfig(def));
    QCOMPARE(def.lastVersion, QString("0.9"));
    QCOMPARE(def.lastMd5, QString("99999999999999999999999999999999"));

    // An empty lastMd5 counts like a missing one and clears the other three fields with it. The
    // index is still accepted, and the md5 of the current version is untouched.
    QCOMPARE(manager.SetGameJsonData(text(with(index(), {"default", "resourceChunk", "lastMd5"}, ""))), 0);
    QVERIFY(manager.DefaultConfig(def));
    QVERIFY(def.lastVersion.isEmpty());
    QVERIFY(def.lastResources.isEmpty());
    QVERIFY(def.lastResourceChunkPath.isEmpty());
    QVERIFY(def.lastMd5.isEmpty());
    QCOMPARE(def.md5, QString("11111111111111111111111111111111"));
}

void TestChunkManagerConfig::endpointWithoutWeight()
{
    LdChunkDownloadManager manager;
    LdTestEventSink sink;
    // The entry has no K2. It is kept with K2 set to 0, and its other values are read as usual: P
    // is 4.
    QJsonObject noK2{{"url", "http://127.0.0.1:1/c"}, {"P", 4}, {"K1", 2}};
    QCOMPARE(manager.SetGameJsonData(text(with(index(), {"default", "cdnList"}, QJsonArray{noK2}))), 0);
    ChunkResConfig def;
    ChunkResConfig pre;
    QVERIFY(manager.DefaultConfig(def));
    QVERIFY(manager.PreDownloadConfig(pre));
    QCOMPARE(def.cdnList.size(), 1);
    QCOMPARE(def.cdnList.at(0).K2, 0);
    QCOMPARE(def.cdnList.at(0).P, 4);
    QCOMPARE(pre.cdnList.size(), 1);
    QCOMPARE(pre.cdnList.at(0).K2, 0);
    // Built once per record, so reported twice.
    QVERIFY(sink.waitForCount(90001, 2));
    // The wait is satisfied by two reports; the exact count then catches a third one that arrived
    // in the meantime.
    QCOMPARE(sink.countOf(90001), 2);
    for (const LdTestMessage& report : sink.eventsWithId(90001))
        QCOMPARE(report.msg(), QString("cdn data error, K2 is null"));
}

// Runs the normal path of an installation. The order matters: Init sets the folder, the index and
// the model both name version 1.0, and UpdateGameVersion then commits that version and writes the
// files. If index or model named another version, nothing would be written, as
// stateFilesOnlyForTheirVersion shows.
Lists TestChunkManagerConfig::writeStateFiles(const QString& root)
{
    const Lists lists = makeLists(threeFiles());
    LdChunkDownloadManager writer;
    // Init takes a reference and may change the path, as initWithEmptyRoot shows, so it gets a
    // copy.
    QString folder = root;
    writer.Init(folder, false, 15);
    writer.SetGameJsonData(text(index("1.0", md5Of(lists.chunkList))));
    writer.InstallRequestJobResult(builtModel("1.0", lists, "\"etag-1\""), new LdGameChunkResourceModel(),
                                   new LdGameChunkResourceModel());
    writer.UpdateGameVersion("1.0");
    return lists;
}

void TestChunkManagerConfig::stateFilesRoundTrip()
{
    QTemporaryDir dir;
    const Lists lists = writeStateFiles(dir.path());
    const QString chunkDir = dir.path() + "/chunk";
    QCOMPARE(readAll(chunkDir + "/resource.json"), lists.fileList);
    QCOMPARE(readAll(chunkDir + "/resourceChunk.json"), lists.chunkList);
    // QJsonObject keeps its keys sorted, so the file can be compared byte by byte. The quotes
    // belong to the resource id itself and are therefore escaped in the JSON text: "etag-1" with
    // its quotes becomes \"etag-1\".
    const QByteArray info = R"({"chunkJsonMD5":")" + md5Of(lists.chunkList).toLatin1() +
                            R"(","resourceJsonId":"\"etag-1\"","resourceJsonMD5":")" +
                            md5Of(lists.fileList).toLatin1() + R"(","version":"1.0"})";
    QCOMPARE(readAll(chunkDir + "/chunkRes.json"), info);

    LdChunkDownloadManager reader;
    QString root = dir.path();
    reader.Init(root, false, 15);
    QCOMPARE(reader.ChunkConfigDir(), chunkDir);
    // Setting the version starts the loading of the state files in the background, so the model is
    // not valid at once and the next check polls for up to 60 seconds.
    reader.SetLocalVersion("1.0");
    QTRY_VERIFY_WITH_TIMEOUT(reader.LocalModel()->valid, 60000);
    // The model can be valid a moment before its loader has ended, so the test waits for the
    // loaders as well.
    QVERIFY(reader.WaitForLocalModelLoaders(-1));
    const QSharedPointer<LdGameChunkResourceModel> local = reader.LocalModel();
    QCOMPARE(local->version, QString("1.0"));
    QCOMPARE(local->resourceJson, lists.fileList);
    QCOMPARE(local->chunkJson, lists.chunkList);
    QCOMPARE(local->resourceJsonId, QString("\"etag-1\""));
    QCOMPARE(local->chunkJsonMd5, md5Of(lists.chunkList));
    QCOMPARE(local->fileModels.size(), 3);
    QCOMPARE(local->fileModels.at(0).destPath, QString("/Game/a.pak"));
    QCOMPARE(local->totalSize, quint64(10305));
    QCOMPARE(reader.LocalVersion(), QString("1.0"));

    // Written again from what was loaded: the same bytes.
    LdChunkDownloadManager rewriter;
    QTemporaryDir second;
    QString secondRoot = second.path();
    rewriter.Init(secondRoot, false, 15);
    rewriter.SetGameJsonData(text(index("1.0", md5Of(lists.chunkList))));
    // The manager takes over the pointer it gets. local already belongs to a shared pointer, so a
    // separate copy is passed; handing over the same object would have it deleted twice.
    rewriter.InstallRequestJobResult(new LdGameChunkResourceModel(*local), nullptr, nullptr);
    rewriter.UpdateGameVersion("1.0");
    for (const char* name : {"resource.json", "resourceChunk.json", "chunkRes.json"})
        QCOMPARE(readAll(second.path() + "/chunk/" + name), readAll(chunkDir + "/" + name));
}

// Each scenario breaks one condition for writing: the lists must be built, must be of the
// committed version, and the index must name that version too.
void TestChunkManagerConfig::stateFilesOnlyForTheirVersion_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::newRow("lists not built") << "not built";
    QTest::newRow("lists of the version before") << "older lists";
    QTest::newRow("index of another version") << "other index";
}

void TestChunkManagerConfig::stateFilesOnlyForTheirVersion()
{
    // Committing version 1.1 must never label the lists of another version (or none) as 1.1.
    QFETCH(QString, scenario);
    QTemporaryDir dir;
    const Lists lists = writeStateFiles(dir.path());
    const QString chunkDir = dir.path() + "/chunk";
    // The folder already holds complete files of version 1.0. Their bytes are recorded so that the
    // commit of 1.1 can be shown to leave all three alone.
    QMap<QString, QByteArray> before;
    for (const char* name : {"resource.json", "resourceChunk.json", "chunkRes.json"})
        before.insert(name, readAll(chunkDir + "/" + name));

    LdChunkDownloadManager manager;
    QString root = dir.path();
    manager.Init(root, false, 15);
    if (scenario == "not built") {
        manager.SetGameJsonData(text(index("1.1", md5Of(lists.chunkList))));
        manager.InstallRequestJobResult(new LdGameChunkResourceModel(), nullptr, nullptr);
    } else if (scenario == "older lists") {
        manager.SetGameJsonData(text(index("1.1", md5Of(lists.chunkList))));
        manager.InstallRequestJobResult(builtModel("1.0", lists, "\"etag-1\""), nullptr, nullptr);
    } else {
        // Here the model matches the committed version 1.1 but the index says 1.0. Agreement of
        // the model alone is not enough.
        manager.SetGameJsonData(text(index("1.0", md5Of(lists.chunkList))));
        manager.InstallRequestJobResult(builtModel("1.1", lists, "\"etag-1\""), nullptr, nullptr);
    }
    // Log cursor and event sink are created after the set-up and right before the commit, so the
    // checks below look at what the commit itself reports.
    LdTestEventSink sink;
    ChunkTestLog::Cursor log;
    manager.UpdateGameVersion("1.1");

    for (auto it = before.constBegin(); it != before.constEnd(); ++it)
        QCOMPARE(readAll(chunkDir + "/" + it.key()), it.value());
    // The installed version moves on to 1.1 even though the files were refused. The files on disk
    // then still say 1.0, and a later load for 1.1 turns them down because of that.
    QCOMPARE(manager.LocalVersion(), QString("1.1"));
    QCOMPARE(ChunkTestLog::Cursor::count(log.linesSinceStart(),
                                         "UpdateGameVersion refused, chunk res info not written"),
             1);
    QVERIFY(sink.waitForCount(90001, 1));
    QCOMPARE(sink.eventsWithId(90001).first().msg(),
             QString("chunk res info not written: game res model not of the installed version"));
}

// The text of each row is both its name and the value that loaderRefuses branches on, so a changed
// text has to be changed in both places.
void TestChunkManagerConfig::loaderRefuses_data()
{
    QTest::addColumn<QString>("damage");
    for (const char* damage :
         {"flipped byte in resource.json", "flipped byte in resourceChunk.json", "other version",
          "no chunkRes.json", "chunkRes.json broken", "chunkRes.json not object", "md5 missing",
          "no resource.json", "no resourceChunk.json", "lists the builder refuses"})
        QTest::newRow(damage) << QString(damage);
}

void TestChunkManagerConfig::loaderRefuses()
{
    QFETCH(QString, damage);
    QTemporaryDir dir;
    const Lists lists = writeStateFiles(dir.path());
    const QString chunkDir = dir.path() + "/chunk";
    const QString infoPath = chunkDir + "/chunkRes.json";
    const QString resourcePath = chunkDir + "/resource.json";
    const QString chunkPath = chunkDir + "/resourceChunk.json";
    // Digests of the undamaged lists, taken before a file is changed. The info file still holds
    // them when a list is altered.
    const QString resMd5 = md5Of(lists.fileList);
    const QString chunkMd5 = md5Of(lists.chunkList);
    QString version = "1.0";
    QString expected;

    if (damage == "flipped byte in resource.json" || damage == "flipped byte in resourceChunk.json") {
        // This tells the two rows apart because "resourceChunk.json" does not contain
        // "resource.json": after "resource" comes "Chunk" and not the dot.
        const bool resource = damage.contains("resource.json");
        const QString path = resource ? resourcePath : chunkPath;
        QByteArray bytes = readAll(path);
        // Flips the lowest bit of the middle byte. The length stays the same, so the digest is
        // what gives the change away.
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
        QVERIFY(writeAll(path, bytes));
        // The digest stored in the info file is on the left, the one of the bytes actually read on
        // the right.
        expected = QString("%1 md5 diff: %2 != %3")
                       .arg(resource ? "resource.json" : "resourceChunk.json", resource ? resMd5 : chunkMd5,
                            md5Of(bytes));
    } else if (damage == "other version") {
        // The files are intact but say 1.0, while the load asks for 2.0.
        version = "2.0";
        expected = "resVersion(1.0) != localVersion(2.0)";
    } else if (damage == "no chunkRes.json") {
        QVERIFY(QFile::remove(infoPath));
        expected = "CreateJsonDocFromFile failed: file not exist: " + infoPath;
    } else if (damage == "chunkRes.json broken") {
        QVERIFY(writeAll(infoPath, "{\"version\""));
        QJsonParseError parseError;
        QJsonDocument::fromJson("{\"version\"", &parseError);
        expected =
            "CreateJsonDocFromFile failed: file json parse failed, reason: " + parseError.errorString() +
            ", from: " + infoPath;
    } else if (damage == "chunkRes.json not object") {
        // This is valid JSON and passes the parser, but an array has no fields to read.
        QVERIFY(writeAll(infoPath, "[\"1.0\"]"));
        expected = "json not valid";
    } else if (damage == "md5 missing") {
        // resourceJsonMD5 is left out. The message prints both digests, so the first pair of
        // parentheses is empty and the second holds the chunk digest.
        QVERIFY(writeAll(infoPath, R"({"chunkJsonMD5":")" + chunkMd5.toLatin1() + R"(","version":"1.0"})"));
        expected = QString("resMd5() or chunkMd5(%1) is empty").arg(chunkMd5);
    } else if (damage == "no resource.json") {
        QVERIFY(QFile::remove(resourcePath));
        expected = "resource.json not exists: " + resourcePath;
    } else if (damage == "no resourceChunk.json") {
        QVERIFY(QFile::remove(chunkPath));
        expected = "resourceChunk.json not exists: " + chunkPath;
    } else if (damage == "lists the builder refuses") {
        // Consistent digests, but a file list that reaches out of the install folder.
        const Lists hostile = makeLists({{"/../../outside.dll", content(10, 4), 4096}});
        QVERIFY(writeAll(resourcePath, hostile.fileList));
        QVERIFY(writeAll(chunkPath, hostile.chunkList));
        QVERIFY(writeAll(infoPath, R"({"chunkJsonMD5":")" + md5Of(hostile.chunkList).toLatin1() +
                                       R"(","resourceJsonId":"","resourceJsonMD5":")" +
                                       md5Of(hostile.fileList).toLatin1() + R"(","version":"1.0"})"));
        expected = "Init model failed";
    }

    LdChunkDownloadManager manager;
    QString root = dir.path();
    manager.Init(root, false, 15);
    // Comparing the shared pointers afterwards checks for the same object, so a model replaced by
    // another invalid one would be noticed.
    const QSharedPointer<LdGameChunkResourceModel> before = manager.LocalModel();
    QString failure;
    // Calls the loader directly and not through SetLocalVersion, which gives the test the result
    // and the reason at once, without a background thread.
    QVERIFY(!manager.LoadLocalModelFromDisk(version, infoPath, resourcePath, chunkPath, &failure));
    QCOMPARE(failure, expected);
    QCOMPARE(manager.LocalModel(), before);
    QVERIFY(!manager.LocalModel()->valid);
}

void TestChunkManagerConfig::loaderDropsResultOfOldVersion()
{
    QTemporaryDir dir;
    const Lists lists = writeStateFiles(dir.path());
    const QString chunkDir = dir.path() + "/chunk";
    LdChunkDownloadManager manager;
    QString root = dir.path();
    manager.Init(root, false, 15);

    // A digest written in capitals still matches.
    const QByteArray info = readAll(chunkDir + "/chunkRes.json");
    QVERIFY(writeAll(chunkDir + "/chunkRes.json",
                     QByteArray(info).replace(md5Of(lists.fileList).toLatin1(),
                                              md5Of(lists.fileList).toUpper().toLatin1())));

    // Another version was committed while version 1.0 was still being read.
    manager.SetLocalVersion("2.0");
    // SetLocalVersion started a load of its own for 2.0, which fails because the files say 1.0. It
    // has to end before the direct call, so that the two do not overlap.
    QVERIFY(manager.WaitForLocalModelLoaders(-1));
    QString failure;
    // The files do fit version 1.0, so reading and building succeed. The result is dropped at the
    // end because the installed version is 2.0 by then; otherwise an old list would be taken for
    // the current one.
    QVERIFY(!manager.LoadLocalModelFromDisk("1.0", chunkDir + "/chunkRes.json", chunkDir + "/resource.json",
                                            chunkDir + "/resourceChunk.json", &failure));
    QCOMPARE(failure, QString("local version changed to 2.0 while loading 1.0, loaded chunk res dropped"));
    QVERIFY(!manager.LocalModel()->valid);

    // Back at 1.0 the same files load without trouble. This also proves the point about capitals,
    // since the info file still holds the digest in upper case.
    manager.SetLocalVersion("1.0");
    QVERIFY(manager.WaitForLocalModelLoaders(-1));
    QVERIFY(manager.LocalModel()->valid);
    QCOMPARE(manager.LocalModel()->version, QString("1.0"));
}

void TestChunkManagerConfig::sameVersionAsGameModelLoadsNothing()
{
    QTemporaryDir dir;
    const Lists lists = writeStateFiles(dir.path());
    LdChunkDownloadManager manager;
    QString root = dir.path();
    manager.Init(root, false, 15);
    // The game model already has version 1.0 when that version is set, so there is no need to read
    // the same lists from disk.
    manager.InstallRequestJobResult(builtModel("1.0", lists), nullptr, nullptr);
    manager.SetLocalVersion("1.0");
    // The state files are complete and would load. No loader running at this point, and a local
    // model that stays invalid, together show that none was started.
    QVERIFY(manager.WaitForLocalModelLoaders(0));
    QCoreApplication::processEvents();
    QVERIFY(!manager.LocalModel()->valid);
    QCOMPARE(manager.LocalVersion(), QString("1.0"));
}

void TestChunkManagerConfig::jobResultKeepsValidLocalModel()
{
    QTemporaryDir dir;
    const Lists lists = writeStateFiles(dir.path());
    LdChunkDownloadManager manager;
    QString root = dir.path();
    manager.Init(root, false, 15);
    manager.SetLocalVersion("1.0");
    QVERIFY(manager.WaitForLocalModelLoaders(-1));
    const QSharedPointer<LdGameChunkResourceModel> loaded = manager.LocalModel();
    QVERIFY(loaded->valid);

    // The job copied the local model before the loader was done: its copy is empty.
    const Lists newer = makeLists({{"/Game/a.pak", content(20000, 5), 4096}});
    // The pointer is kept to check that the manager holds this very object and not a copy.
    LdGameChunkResourceModel* game = builtModel("2.0", newer);
    // The second argument is the local model. An empty one must not push out the model that was
    // loaded from disk, while the game model of the same call is taken.
    manager.InstallRequestJobResult(game, new LdGameChunkResourceModel(), new LdGameChunkResourceModel());
    QVERIFY(manager.IsResourceDataReady());
    QCOMPARE(manager.GameModel().data(), game);
    QCOMPARE(manager.LocalModel(), loaded);

    // A valid model of another version is stale as well.
    manager.InstallRequestJobResult(nullptr, builtModel("0.9", newer), nullptr);
    QCOMPARE(manager.LocalModel(), loaded);

    // A valid model of the installed version is taken.
    LdGameChunkResourceModel* fresh = builtModel("1.0", lists);
    manager.InstallRequestJobResult(nullptr, fresh, nullptr);
    QCOMPARE(manager.LocalModel().data(), fresh);
    QCOMPARE(manager.GameModel().data(), game);

    // Without a valid local model, whatever the job brings replaces it.
    LdChunkDownloadManager empty;
    // The new model is as invalid as the one it replaces, so the address is the only way to see
    // that it was taken.
    auto* none = new LdGameChunkResourceModel();
    empty.InstallRequestJobResult(new LdGameChunkResourceModel(), none, new LdGameChunkResourceModel());
    QCOMPARE(empty.LocalModel().data(), none);
}

void TestChunkManagerConfig::initWithEmptyRoot()
{
    const QString expected = QCoreApplication::applicationDirPath() + "/ld_game_cache";
    // Recorded before Init creates the folder, so that the clean-up removes only what this test
    // made.
    const bool existed = QDir(expected).exists();
    LdChunkDownloadManager manager;
    QString root;
    // An empty root is replaced by a folder beside the program, and the caller's variable receives
    // the new path. The other two arguments come back through IsIgnoreDiff and SpeedInterval.
    manager.Init(root, true, 15);
    QCOMPARE(root, expected);
    QCOMPARE(manager.ChunkConfigDir(), expected + "/chunk");
    QVERIFY(QDir(expected + "/chunk").exists());
    QVERIFY(manager.IsIgnoreDiff());
    QCOMPARE(manager.SpeedInterval(), 15);
    if (!existed)
        QDir(expected).removeRecursively();
}

QTEST_GUILESS_MAIN(TestChunkManagerConfig)
#include "tst_chunkmanagerconfig.moc"
