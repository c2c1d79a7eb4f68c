/*
 * Feeds small JSON objects to LdGameListDiffManager and LdGameIgnoreResDiffModel and checks the
 * records they build, the reports they send and the exact bytes of the files they write. The
 * helpers at the top build both sides: info() and section() make the input, needFile() and
 * noNeedFile() the expected file text. Each test that writes files has its own temporary folder
 * and its own manager, so no record or file passes from one test to another. The event sink is the
 * one shared object: it is made once and drained before every test, so reports compared in a test
 * are its own.
 */
#include "../chunk/ChunkTestLog.h"
#include "Game/LdGameListDiffManager.h"
#include "GameTestUtil.h"
#include "LdTestEventSink.h"
#include "Model/LdGameIgnoreResDiffModel.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using GameTestUtil::takeReports;

namespace {
// A file that cannot be opened gives "(missing)", so a failed comparison shows at once that the
// file is absent and not merely empty.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("(missing)");
    return file.readAll();
}

QJsonObject info(const char* fileName, const char* md5, const char* version)
{
    return QJsonObject{{"fileName", fileName}, {"md5", md5}, {"version", version}};
}

// Both exclude lists hold one entry, so neither is reported as null. The arguments come previous
// first, the opposite of needFile() and noNeedFile() below.
QJsonObject section(const QJsonObject& previous, const QJsonObject& current)
{
    return QJsonObject{
        {"resourcesExcludePath", QJsonArray{"/Saved/"}},
        {"resourcesExcludePathNeedUpdate", QJsonArray{"/Saved/Need/"}},
        {"resourcesDiff", QJsonObject{{"previousGameInfo", previous}, {"currentGameInfo", current}}}};
}

// Expected text where there is no record: the three keys are still written, each with an empty
// string, rather than left out or set to null.
const QByteArray kEmptyInfo = R"({"fileName":"","md5":"","version":""})";

// The comparison is byte for byte, so the key order and the lack of spaces matter. The total is 0
// and the list is [] because the tests add no resource files. Takes current first, in the order of
// the written keys.
QByteArray needFile(const QByteArray& current, const QByteArray& previous)
{
    return "{\"currentGameInfo\":" + current + ",\"previousGameInfo\":" + previous +
           ",\"res_diff_file_total_size_need_download\":0,\"res_diff_need_download\":[]}";
}

// Same layout as needFile() but without a total size key.
QByteArray noNeedFile(const QByteArray& current, const QByteArray& previous)
{
    return "{\"currentGameInfo\":" + current + ",\"previousGameInfo\":" + previous +
           ",\"res_diff_no_need_download\":[]}";
}

// The written form of info("game_1.0.zip", "aaaa", "1.0"), which the tests pass in as the previous
// game; the three constants must stay in step with those inputs.
const QByteArray kPrevious = R"({"fileName":"game_1.0.zip","md5":"aaaa","version":"1.0"})";
const QByteArray kCurrent = R"({"fileName":"game_1.1.zip","md5":"bbbb","version":"1.1"})";
const QByteArray kLocal = R"({"fileName":"local.zip","md5":"cccc","version":"0.9"})";
} // namespace

class TestGameListDiff : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void recordReports_data();
    void recordReports();
    void recordFromNull();
    void exportWithoutIndex();
    void exportWithRecord();
    void localPreviousInfoReplaces();
    void preDownloadRecordSeparate();
    void ignoredInputs();
    void fileNamesChecked();
    void existingFileReplaced();
    void undeletableFileReported();

private:
    // Created in initTestCase(), which QtTest runs before the first init(); init() dereferences it
    // without a check.
    std::unique_ptr<LdTestEventSink> m_pSink;
};

void TestGameListDiff::initTestCase()
{
    m_pSink = std::make_unique<LdTestEventSink>();
}

// QtTest calls this before each test function and again before each data row, so a report left
// over from one row cannot fail the exact list comparison of the next.
void TestGameListDiff::init()
{
    takeReports(*m_pSink);
}

// Each row after the first copies the complete object and changes one part of it, so a difference
// in the result comes from that part. The column names and types must match the QFETCH lines in
// recordReports().
void TestGameListDiff::recordReports_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QStringList>("excluded");
    QTest::addColumn<QStringList>("needUpdate");
    QTest::addColumn<QStringList>("previous");
    QTest::addColumn<QStringList>("current");

    const QStringList none;
    // Expected fileName, md5 and version, in that order, when a game info could not be read.
    const QStringList empty3{"", "", ""};
    const QString prefix = "GameIgnoreResDiffModel data error, ";
    const QJsonObject prev = info("p.zip", "pm", "1.0");
    const QJsonObject cur = info("c.zip", "cm", "1.1");
    QJsonObject full = section(prev, cur);
    QTest::newRow("complete") << full << none << QStringList{"/Saved/"} << QStringList{"/Saved/Need/"}
                              << QStringList{"p.zip", "pm", "1.0"} << QStringList{"c.zip", "cm", "1.1"};

    // A missing list is reported but does not stop the reading: the other list gets its own report
    // and both game infos are still filled. The reports are compared in order, exclude path first.
    QJsonObject noLists = full;
    noLists.remove("resourcesExcludePath");
    noLists.remove("resourcesExcludePathNeedUpdate");
    QTest::newRow("no lists") << noLists
                              << QStringList{prefix + "resourcesExcludePath is null",
                                             prefix + "resourcesExcludePathNeedUpdate is null"}
                              << none << none << QStringList{"p.zip", "pm", "1.0"}
                              << QStringList{"c.zip", "cm", "1.1"};

    QJsonObject mixed = full;
    // Entries that are not text are dropped without a report and the rest keep their order, so
    // four entries become "/A/" and "/B/". An empty array counts as present, hence no "is null"
    // report for the second list.
    mixed.insert("resourcesExcludePath", QJsonArray{"/A/", 4, QJsonValue(), "/B/"});
    mixed.insert("resourcesExcludePathNeedUpdate", QJsonArray());
    QTest::newRow("non-text entries")
        << mixed << none << QStringList{"/A/", "/B/"} << none << QStringList{"p.zip", "pm", "1.0"}
        << QStringList{"c.zip", "cm", "1.1"};

    // Without resourcesDiff both infos stay empty and nothing is reported; compare the next row,
    // where the key is present but empty and each missing info is reported.
    QJsonObject noDiff = full;
    noDiff.remove("resourcesDiff");
    QTest::newRow("no resourcesDiff")
        << noDiff << none << QStringList{"/Saved/"} << QStringList{"/Saved/Need/"} << empty3 << empty3;

    QJsonObject noInfos = full;
    noInfos.insert("resourcesDiff", QJsonObject());
    QTest::newRow("no game infos") << noInfos
                                   << QStringList{prefix + "previousGameInfo is null",
                                                  prefix + "currentGameInfo is null"}
                                   << QStringList{"/Saved/"} << QStringList{"/Saved/Need/"} << empty3
                                   << empty3;

    // Faults inside a game info are silent: the number 5 as fileName and the absent version both
    // become empty strings, while the valid md5 "pm" is kept.
    QJsonObject badFields = full;
    badFields.insert(
        "resourcesDiff",
        QJsonObject{{"previousGameInfo", QJsonObject{{"fileName", 5}, {"md5", "pm"}}},
                    {"currentGameInfo", QJsonObject{{"version", QJsonArray()}, {"fileName", "c.zip"}}}});
    QTest::newRow("missing and non-text fields")
        << badFields << none << QStringList{"/Saved/"} << QStringList{"/Saved/Need/"}
        << QStringList{"", "pm", ""} << QStringList{"c.zip", "", ""};
}

void TestGameListDiff::recordReports()
{
    QFETCH(QJsonObject, object);
    QFETCH(QStringList, reports);
    QFETCH(QStringList, excluded);
    QFETCH(QStringList, needUpdate);
    QFETCH(QStringList, previous);
    QFETCH(QStringList, current);

    const LdGameIgnoreResDiffModel record(&object);
    // The constructor does the parsing, so its reports are already in the sink here.
    const auto sent = takeReports(*m_pSink);
    QCOMPARE(sent.server, reports);
    QVERIFY(sent.self.isEmpty());
    QCOMPARE(record.m_lstExcludePaths, excluded);
    QCOMPARE(record.m_lstExcludePathsNeedUpdate, needUpdate);
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // arguments at the commas inside the braces.
    QCOMPARE((QStringList{record.m_previousGameInfo.fileName, record.m_previousGameInfo.md5,
                          record.m_previousGameInfo.version}),
             previous);
    QCOMPARE((QStringList{record.m_currentGameInfo.fileName, record.m_currentGameInfo.md5,
                          record.m_currentGameInfo.version}),
             current);
}

// A null pointer gives an empty record in silence, unlike an object without its lists, which is
// reported.
void TestGameListDiff::recordFromNull()
{
    const LdGameIgnoreResDiffModel record(nullptr);
    QVERIFY(record.m_lstExcludePaths.isEmpty());
    QVERIFY(record.m_currentGameInfo.fileName.isEmpty());
    QVERIFY(takeReports(*m_pSink).server.isEmpty());
}

void TestGameListDiff::exportWithoutIndex()
{
    QTemporaryDir dir;
    LdGameListDiffManager manager(dir.path());
    manager.clearIgnoreDiffLists();
    // Started just before the export, so that the counts below cover the lines of this export.
    ChunkTestLog::Cursor cursor;
    manager.exportIgnoreDiffListFile(false);
    const QList<QByteArray> lines = cursor.linesSinceStart();
    QCOMPARE(ChunkTestLog::Cursor::count(lines, "diff_need_download.json,GameIgnoreResDiffModel is null"), 1);
    QCOMPARE(ChunkTestLog::Cursor::count(lines, "diff_no_need_download.json,GameIgnoreResDiffModel is null"),
             1);
    // Must match the logged text letter for letter, spelling included.
    QCOMPARE(
        ChunkTestLog::Cursor::count(lines, "igonreList: needDownload fileNums:0, no needDownload fileNums:0"),
        1);
    QCOMPARE(readAll(dir.path() + "/diff_need_download.json"), needFile(kEmptyInfo, kEmptyInfo));
    QCOMPARE(readAll(dir.path() + "/diff_no_need_download.json"), noNeedFile(kEmptyInfo, kEmptyInfo));
    // Having no record does not stop the export: both files are written with empty infos. The
    // pre-download export then adds two more under prefixed names, making 4, and leaves the first
    // pair in place.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);

    manager.exportIgnoreDiffListFile(true);
    QCOMPARE(readAll(dir.path() + "/pre_download_diff_need_download.json"), needFile(kEmptyInfo, kEmptyInfo));
    QCOMPARE(readAll(dir.path() + "/pre_download_diff_no_need_download.json"),
             noNeedFile(kEmptyInfo, kEmptyInfo));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 4);
}

void TestGameListDiff::exportWithRecord()
{
    QTemporaryDir dir;
    LdGameListDiffManager manager(dir.path());
    const QJsonObject object =
        section(info("game_1.0.zip", "aaaa", "1.0"), info("game_1.1.zip", "bbbb", "1.1"));
    manager.setGameIgnoreResDiffData(&object);
    LdGameIgnoreResDiffModel copy;
    QVERIFY(manager.getGameIgnoreResDiffModel(&copy));
    QCOMPARE(copy.m_currentGameInfo.version, QStringLiteral("1.1"));
    // The two records are held apart: setting the main one does not make a pre-download one
    // available.
    QVERIFY(!manager.getPreDownloadGameIgnoreResDiffModel(&copy));

    manager.exportIgnoreDiffListFile(false);
    QCOMPARE(readAll(dir.path() + "/diff_need_download.json"), needFile(kCurrent, kPrevious));
    QCOMPARE(readAll(dir.path() + "/diff_no_need_download.json"), noNeedFile(kCurrent, kPrevious));
    // The pre-download files have no record of their own.
    manager.exportIgnoreDiffListFile(true);
    QCOMPARE(readAll(dir.path() + "/pre_download_diff_need_download.json"), needFile(kEmptyInfo, kEmptyInfo));
}

void TestGameListDiff::localPreviousInfoReplaces()
{
    QTemporaryDir dir;
    LdGameListDiffManager manager(dir.path());
    const QJsonObject object =
        section(info("game_1.0.zip", "aaaa", "1.0"), info("game_1.1.zip", "bbbb", "1.1"));
    manager.setGameIgnoreResDiffData(&object);

    // Local details take the place of the record's previous game in both files; the current game
    // still comes from the record.
    manager.setPreviousGameInfo("local.zip", "cccc", "0.9");
    manager.exportIgnoreDiffListFile(false);
    QCOMPARE(readAll(dir.path() + "/diff_need_download.json"), needFile(kCurrent, kLocal));
    QCOMPARE(readAll(dir.path() + "/diff_no_need_download.json"), noNeedFile(kCurrent, kLocal));

    // An incomplete local record is not used.
    manager.setPreviousGameInfo("local.zip", "", "0.9");
    // The empty md5 makes the export fall back to the record's own previous game, which shows that
    // the earlier local details neither overwrote the record nor linger.
    manager.exportIgnoreDiffListFile(false);
    QCOMPARE(readAll(dir.path() + "/diff_need_download.json"), needFile(kCurrent, kPrevious));
}

void TestGameListDiff::preDownloadRecordSeparate()
{
    QTemporaryDir dir;
    LdGameListDiffManager manager(dir.path());
    const QJsonObject current =
        section(info("game_1.0.zip", "aaaa", "1.0"), info("game_1.1.zip", "bbbb", "1.1"));
    // The main record goes from 1.0 to 1.1 and this one from 1.1 to 1.2, so an export that used
    // the wrong record would show 1.1 as current. It is also why kCurrent serves as the previous
    // game below.
    const QJsonObject pre = section(info("game_1.1.zip", "bbbb", "1.1"), info("game_1.2.zip", "dddd", "1.2"));
    manager.setGameIgnoreResDiffData(&current);
    manager.setPreDownloadGameIgnoreResDiffData(pre);
    manager.exportIgnoreDiffListFile(true);
    const QByteArray preCurrent = R"({"fileName":"game_1.2.zip","md5":"dddd","version":"1.2"})";
    QCOMPARE(readAll(dir.path() + "/pre_download_diff_need_download.json"), needFile(preCurrent, kCurrent));
    QCOMPARE(readAll(dir.path() + "/pre_download_diff_no_need_download.json"),
             noNeedFile(preCurrent, kCurrent));
    QVERIFY(!QFile::exists(dir.path() + "/diff_need_download.json"));
}

void TestGameListDiff::ignoredInputs()
{
    QTemporaryDir dir;
    LdGameListDiffManager manager(dir.path());
    const QJsonObject current =
        section(info("game_1.0.zip", "aaaa", "1.0"), info("game_1.1.zip", "bbbb", "1.1"));
    manager.setGameIgnoreResDiffData(&current);
    manager.setPreDownloadGameIgnoreResDiffData(current);
    // Null and an empty object are both ignored, so the records set just before survive with md5
    // "bbbb".
    manager.setGameIgnoreResDiffData(nullptr);
    manager.setPreDownloadGameIgnoreResDiffData(QJsonObject());
    LdGameIgnoreResDiffModel copy;
    QVERIFY(manager.getGameIgnoreResDiffModel(&copy));
    QCOMPARE(copy.m_currentGameInfo.md5, QStringLiteral("bbbb"));
    QVERIFY(manager.getPreDownloadGameIgnoreResDiffModel(&copy));
    QCOMPARE(copy.m_currentGameInfo.md5, QStringLiteral("bbbb"));

    // A new object replaces the record whole.
    const QJsonObject bare{{"resourcesExcludePath", QJsonArray()},
                           {"resourcesExcludePathNeedUpdate", QJsonArray()}};
    // The new object has no resourcesDiff, so the old md5 would still be there if the fields were
    // merged instead of replaced.
    manager.setGameIgnoreResDiffData(&bare);
    QVERIFY(manager.getGameIgnoreResDiffModel(&copy));
    QVERIFY(copy.m_currentGameInfo.md5.isEmpty());
    QVERIFY(copy.m_lstExcludePaths.isEmpty());
}

void TestGameListDiff::fileNamesChecked()
{
    QTemporaryDir dir;
    LdGameListDiffManager manager(dir.path());
    // Each call must be refused: an empty name, an unknown one, a prefixed name without the
    // pre-download flag, a plain name with it, and a path leading out of the folder. The name has
    // to fit the flag, not just be known.
    manager.saveIgnoreDiffFile(QString(), false);
    manager.saveIgnoreDiffFile("other.json", false);
    manager.saveIgnoreDiffFile("pre_download_diff_need_download.json", false);
    manager.saveIgnoreDiffFile("diff_need_download.json", true);
    manager.saveIgnoreDiffFile("../diff_need_download.json", false);
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());

    // A valid name with the matching flag is written, so the empty folder above is due to the
    // names and not to a manager that writes nothing.
    manager.saveIgnoreDiffFile("diff_no_need_download.json", false);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"diff_no_need_download.json"});
}

void TestGameListDiff::existingFileReplaced()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/diff_need_download.json";
    {
        // The 4096 bytes are far more than the new text, so any tail left from the old content
        // would break the comparison. The inner scope closes the file, which flushes it, before
        // the manager replaces it.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(4096, 'x'));
    }
    LdGameListDiffManager manager(dir.path());
    manager.saveIgnoreDiffFile("diff_need_download.json", false);
    QCOMPARE(readAll(path), needFile(kEmptyInfo, kEmptyInfo));
    // Saving over the manager's own output must give the same bytes again, not append to them.
    manager.saveIgnoreDiffFile("diff_need_download.json", false);
    QCOMPARE(readAll(path), needFile(kEmptyInfo, kEmptyInfo));
    QVERIFY(takeReports(*m_pSink).self.isEmpty());
}

void TestGameListDiff::undeletableFileReported()
{
    // Tests may run as root, for whom a read-only file is no obstacle: a non-empty folder under the
    // file's name cannot be deleted by anyone.
    QTemporaryDir dir;
    // Creates both levels; the inner folder is what makes the outer one non-empty and so
    // impossible to remove with a plain delete.
    QVERIFY(QDir().mkpath(dir.path() + "/diff_need_download.json/inner"));
    LdGameListDiffManager manager(dir.path());
    manager.exportIgnoreDiffListFile(false);

    // The details are read from the sink only once the event has arrived, and before takeReports()
    // drains it further down.
    QVERIFY(m_pSink->waitForEvent(90001));
    const LdTestMessage report = m_pSink->last(90001);
    QCOMPARE(report.msg(), QStringLiteral("fail to delete diff_need_download.json"));
    QVERIFY2(report.code() > 0, "the system error code"); // errno of the failed delete
    // An exact list, so the failure is reported once and the other file adds no report.
    QCOMPARE(takeReports(*m_pSink).self, QStringList{"fail to delete diff_need_download.json"});
    // The failed delete leaves the folder and its content untouched.
    QVERIFY(QFileInfo(dir.path() + "/diff_need_download.json").isDir());
    QVERIFY(QFileInfo::exists(dir.path() + "/diff_need_download.json/inner"));
    // The other file of the pair is still written.
    QCOMPARE(readAll(dir.path() + "/diff_no_need_download.json"), noNeedFile(kEmptyInfo, kEmptyInfo));
}

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestGameListDiff)
#include "tst_gamelistdiff.moc"
