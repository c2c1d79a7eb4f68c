/*
 * Drives the thread that moves staged game files into the install folder, first file by file
 * through moveSingleFile(), then in whole passes begun with start(). A pass takes its entries from
 * a store's move list; on success it deletes unused files and removes the staging folder, on
 * failure it puts the failed entries back for a retry. Whether pre-download folders survive a pass
 * depends on versions and is tested apart. The tests share one temporary folder and process-wide
 * managers, so init() empties the install folder, removes the version file and drains the reports
 * before a test starts.
 */
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "GameTestUtil.h"
#include "LdTestEventSink.h"
#include "LdTestRunState.h"
#include "System/LdSystem.h"
#include "System/LdlanguageManager.h"
#include "Thread/LdGameFileMoveThreadV2.h"
#include "UiState/LdUIManager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <sys/stat.h>

using GameTestUtil::json;
using GameTestUtil::takeReports;

namespace {
using FailedList = QList<QMap<QString, QString>>;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The entries differ in dest alone. pass() stages files longer than the listed 1 byte and still
// succeeds, so the move does not hold staged files against the size in the list.
QJsonObject entry(const QString& dest)
{
    return QJsonObject{
        {"dest", dest}, {"md5", "0123456789abcdef0123456789abcdef"}, {"size", 1}, {"sampleHash", "x"}};
}

QString listText(const QStringList& dests)
{
    QJsonArray resource;
    for (const QString& dest : dests)
        resource.append(entry(dest));
    return json(
        QJsonObject{{"resource", resource},
                    {"sampleHashInfo", QJsonObject{{"sampleNum", 10}, {"sampleBlockMaxSize", 4096}}}});
}

QString indexText()
{
    const QJsonObject section{
        {"resourcesBasePath", "1/files"},
        {"version", "1.0.0.2"},
        {"changelogVisible", 1},
        {"changelog", QJsonObject{{"en", "notes"}}},
        {"resources", "1/resource.json"},
        {"cdnList", QJsonArray{QJsonObject{{"url", "http://127.0.0.1:1/"}, {"P", 1}, {"K1", 1}, {"K2", 1}}}},
        {"sampleHashSwitch", 0},
        {"resourcesExcludePath", QJsonArray{"/Saved/"}},
        {"resourcesExcludePathNeedUpdate", QJsonArray()}};
    return json(QJsonObject{{"default", section}});
}

// The path hangs on the process-wide game cache, so emptying the install folder is not relied on
// to clear this file: init() removes it by name.
QString versionFile()
{
    return LdSystem::instance()->getGameCachePath() + "/version.txt";
}

} // namespace

class TestGameFileMove : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void objectNameAndBasePath();
    void moveSingleFile_data();
    void moveSingleFile();
    void copyAcrossVolumes();
    void copyFailureGivesErrno();
    void pass_data();
    void pass();
    void preDownloadFolderKept_data();
    void preDownloadFolderKept();
    void preDownloadKeepRule_data();
    void preDownloadKeepRule();
    void retryMovesOnlyTheFailed();
    void folderMoves_data();
    void folderMoves();

private:
    // The staging and pre-download folders lie inside the install folder, and so on its volume,
    // where a move can be a plain rename. copyAcrossVolumes() covers the other case.
    QString install() const { return m_dir.path() + "/install"; }
    QString staging() const { return install() + "/launcherDownload"; }
    QString preDownload() const { return install() + "/launcherPreDownload"; }

    std::unique_ptr<LdTestEventSink> m_pSink;
    // One folder serves the whole run. Beside "install" in it lies outside.txt, a file that no
    // move may change; init() removes it together with the contents of the install folder.
    QTemporaryDir m_dir;
};

void TestGameFileMove::initTestCase()
{
    LdlanguageManager::instance()->initAndCheckSupportLanguageCode(QStringLiteral("en"));
    m_pSink = std::make_unique<LdTestEventSink>();
    QVERIFY(m_dir.isValid());
    LdGameFileManager::instance()->setInstallDirectory(install());
    // versionFile() adds a name to this path; were it empty, the file would land in the root
    // folder.
    QVERIFY(!LdSystem::instance()->getGameCachePath().isEmpty());
}

void TestGameFileMove::init()
{
    QVERIFY(QDir(install()).removeRecursively());
    QVERIFY(QDir().mkpath(install()));
    QFile::remove(m_dir.path() + "/outside.txt");
    QFile::remove(versionFile());
    LdTestRunState::publish(LdDownRunState::Idle);
    takeReports(*m_pSink);
}

// Qt Test calls this after a failed test too. init() needs write and search rights on the folder
// to empty it.
void TestGameFileMove::cleanup()
{
    // A test that made the install folder unusable must not leave it so for the next one.
    QFile::setPermissions(install(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestGameFileMove::objectNameAndBasePath()
{
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    LdGameFileMoveThreadV2 thread(0, &store);
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QVERIFY(thread.objectName().startsWith("LdGameFileMoveThreadV2_"));
    // The name ends in the creation time in seconds. The clock is read before and after the
    // constructor, so a second that ticks over in between cannot fail the test.
    const qint64 stamp = thread.objectName().mid(int(strlen("LdGameFileMoveThreadV2_"))).toLongLong();
    QVERIFY(stamp >= before && stamp <= after);
    QCOMPARE(thread.parent(), nullptr);
    QCOMPARE(thread.checkFrom(), 0);

    QCOMPARE(thread.setBasePath(QString()), -1);
    QCOMPARE(thread.basePath(), QString());
    QCOMPARE(thread.setBasePath(install()), 0);
    // An empty path is refused with -1 on a new thread object and after a good path alike, and the
    // path set before stays.
    QCOMPARE(thread.setBasePath(QString()), -1);
    QCOMPARE(thread.basePath(), install());
}

// The codes are -1 for no source folder, -2 for no source file or a refused destination, -3 for a
// destination that cannot be removed and -4 for a folder that cannot be made. -1 and -2 come
// without a retry; -3 and -4 allow one, since what is in the way in the install folder can be
// cleared.
void TestGameFileMove::moveSingleFile_data()
{
    QTest::addColumn<QString>("dest");
    QTest::addColumn<QString>("layout"); // what lies where before the move
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("canRetry");
    QTest::addColumn<QString>("errorStart");

    QTest::newRow("nested path") << "/Data/Sub/deep.pak"
                                 << "" << 0 << true << "";
    QTest::newRow("without leading slash") << "Data/top.pak"
                                           << "" << 0 << true << "";
    QTest::newRow("replaced destination") << "/Data/a.pak"
                                          << "old" << 0 << true << "";
    QTest::newRow("link at destination replaced, its target kept") << "/Data/a.pak"
                                                                   << "link" << 0 << true << "";
    QTest::newRow("missing source folder")
        << "/Data/a.pak"
        << "no source folder" << -1 << false << "sourceDirPath does not exist: ";
    QTest::newRow("missing source file") << "/Data/a.pak"
                                         << "no source file" << -2 << false << "fileResPath does not exist: ";
    QTest::newRow("folder as source") << "/Data/a.pak"
                                      << "source folder" << -2 << false << "fileResPath does not exist: ";
    QTest::newRow("folder at destination") << "/Data/a.pak"
                                           << "dest folder" << -3 << true << "file remove failed, err: ";
    QTest::newRow("file where a folder must go")
        << "/Data/a.pak"
        << "file for folder" << -4 << true << "create dir(mkpath) failed, dir: ";
    // Counted from the install folder, "/../outside.txt" and "/Data/../../outside.txt" both lead
    // to the outside.txt beside it. Such a path gets the same -2 as a missing source, so only the
    // error text tells the two apart.
    QTest::newRow("destination outside the install folder") << "/../outside.txt"
                                                            << "" << -2 << false << "destPath refused: ";
    QTest::newRow("dot-dot inside the path") << "/Data/../../outside.txt"
                                             << "" << -2 << false << "destPath refused: ";
}

void TestGameFileMove::moveSingleFile()
{
    QFETCH(QString, dest);
    QFETCH(QString, layout);
    QFETCH(int, result);
    QFETCH(bool, canRetry);
    QFETCH(QString, errorStart);

    const QString relative = dest.startsWith('/') ? dest.mid(1) : dest;
    const QByteArray bytes = "new bytes of " + dest.toUtf8();
    const QString source = staging() + "/" + relative;
    const QString target = install() + "/" + relative;
    const QString outside = m_dir.path() + "/outside.txt";
    if (layout == "source folder")
        QVERIFY(QDir().mkpath(source));
    else if (layout != "no source file" && layout != "no source folder")
        QVERIFY(writeAll(source, bytes));
    // The staging folder exists but the file does not, so the result is -2 and not the -1 of a
    // missing source folder.
    if (layout == "no source file")
        QVERIFY(QDir().mkpath(staging()));
    if (layout == "old")
        QVERIFY(writeAll(target, "old bytes"));
    if (layout == "link") {
        // The link points out of the install folder. Writing through it would change outside.txt,
        // so the link itself has to give way to a plain file.
        QVERIFY(writeAll(outside, "not the game's"));
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        QVERIFY(QFile::link(outside, target));
    }
    if (layout == "dest folder")
        QVERIFY(writeAll(target + "/kept.txt", "inside"));
    if (layout == "file for folder")
        QVERIFY(writeAll(install() + "/Data", "a file named like the folder"));
    if (dest.contains(".."))
        QVERIFY(writeAll(outside, "not the game's"));
    const QFileDevice::Permissions folderPermissions = QFileInfo(install()).permissions();

    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    LdGameFileMoveThreadV2 thread(0, &store);
    QCOMPARE(thread.setBasePath(install()), 0);
    // Both outputs start with wrong values: "stale" must be cleared by a success, and the retry
    // flag, the opposite of what is expected, must be written whether the move succeeds or fails.
    QString error = "stale";
    bool retry = !canRetry;
    const QString sourceDir = layout == "no source folder" ? m_dir.path() + "/nowhere" : staging();
    QCOMPARE(thread.moveSingleFile(sourceDir, dest, error, retry), result);
    QCOMPARE(retry, canRetry);
    // The install folder keeps its permissions whatever happened.
    QCOMPARE(QFileInfo(install()).permissions(), folderPermissions);

    if (result == 0) {
        QVERIFY(error.isEmpty());
        QVERIFY(QFileInfo(target).isFile());
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(readAll(target), bytes);
        QVERIFY(!QFileInfo::exists(source));
        if (layout == "link")
            QCOMPARE(readAll(outside), QByteArray("not the game's"));
        return;
    }
    QVERIFY2(error.startsWith(errorStart), qPrintable(error));
    if (layout == "dest folder")
        QCOMPARE(readAll(target + "/kept.txt"), QByteArray("inside"));
    if (layout == "file for folder")
        QCOMPARE(readAll(install() + "/Data"), QByteArray("a file named like the folder"));
    if (dest.contains(".."))
        QCOMPARE(readAll(outside), QByteArray("not the game's"));
    // A failed move leaves the staged copy where it was.
    if (layout.isEmpty() || layout == "dest folder" || layout == "file for folder")
        QCOMPARE(readAll(source), bytes);
}

// A rename cannot cross volumes, so here the move has to copy. Bytes and permissions must come
// over, and the file already at the destination is replaced.
void TestGameFileMove::copyAcrossVolumes()
{
    QTemporaryDir other(QStringLiteral("/dev/shm/ld_move_XXXXXX"));
    if (!other.isValid())
        QSKIP("no second volume (/dev/shm) to move from");
    // Equal st_dev values mean one volume, where the rename would succeed and the copy would not
    // run; the test is skipped then instead of passing without having tested it.
    struct stat a;
    struct stat b;
    QVERIFY(::stat(QFile::encodeName(other.path()).constData(), &a) == 0);
    QVERIFY(::stat(QFile::encodeName(install()).constData(), &b) == 0);
    if (a.st_dev == b.st_dev)
        QSKIP("/dev/shm is on the install folder's volume");

    // 3145733 bytes, 5 more than 3 MiB, so a copy made in blocks whose size is a power of two from
    // 8 up ends with a short block, which must be neither lost nor padded.
    const QByteArray bytes(3 * 1024 * 1024 + 5, 'q');
    QVERIFY(writeAll(other.path() + "/Data/big.pak", bytes));
    // Set explicitly: the copy must take over the permissions of its source, whatever new files
    // get by default.
    QVERIFY(QFile::setPermissions(other.path() + "/Data/big.pak",
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                      QFileDevice::ReadOther));
    QVERIFY(writeAll(install() + "/Data/big.pak", "old"));

    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    LdGameFileMoveThreadV2 thread(0, &store);
    QCOMPARE(thread.setBasePath(install()), 0);
    QString error;
    bool retry = false;
    QCOMPARE(thread.moveSingleFile(other.path(), "/Data/big.pak", error, retry), 0);
    QVERIFY(error.isEmpty());
    QCOMPARE(readAll(install() + "/Data/big.pak"), bytes);
    QCOMPARE(QFileInfo(install() + "/Data/big.pak").permissions(),
             QFileInfo(other.path() + "/Data/big.pak").permissions());
    // The staged copy stays until its folder is removed; no temporary file is left beside the game's.
    QVERIFY(QFileInfo::exists(other.path() + "/Data/big.pak"));
    QCOMPARE(QDir(install() + "/Data").entryList(QDir::Files | QDir::Hidden), QStringList{"big.pak"});
}

void TestGameFileMove::copyFailureGivesErrno()
{
    // The process's own memory file opens but reads EIO at address 0, and it lives on another
    // volume, so the rename fails and the copy fails while reading.
    if (!QFileInfo("/proc/self/mem").isFile())
        QSKIP("no /proc/self/mem");
    QVERIFY(writeAll(install() + "/mem", "old"));
    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    LdGameFileMoveThreadV2 thread(0, &store);
    QCOMPARE(thread.setBasePath(install()), 0);
    QString error;
    bool retry = false;
    // A failed copy returns the errno itself, a positive number, unlike the negative codes of the
    // earlier steps. EIO is 5 on Linux, which the text repeats after "err:". The old file can
    // survive only if it is not replaced before the copy is complete.
    const int result = thread.moveSingleFile("/proc/self", "mem", error, retry);
    QCOMPARE(result, EIO);
    QVERIFY(retry);
    QVERIFY2(error.startsWith("copy file to game fail, err: 5 "), qPrintable(error));
    QVERIFY(error.endsWith(", dest path: " + install() + "/mem"));
    // The old file is untouched and no partial copy is left.
    QCOMPARE(readAll(install() + "/mem"), QByteArray("old"));
    QCOMPARE(QDir(install()).entryList(QDir::Files | QDir::Hidden), QStringList{"mem"});
}

void TestGameFileMove::pass_data()
{
    QTest::addColumn<int>("origin");
    QTest::addColumn<QStringList>("moves"); // "<dest>" from the staging folder, "!<dest>": missing source
    QTest::addColumn<bool>("blockNew");     // a file named "New" where the folder must go
    QTest::addColumn<QString>("outcome");   // "ok", or "error" with its retry flag
    QTest::addColumn<bool>("canRetry");
    QTest::addColumn<QString>("result"); // pattern of the error signal's text

    // With "New" blocked, the first of these fails and the second still goes through: a pass does
    // not stop at a failure, and the text says 1/2, failed against total.
    const QStringList two{"/New/a.pak", "/Game/Bin/Glimmer Reach.exe"};
    QTest::newRow("install") << 0 << two << false << "ok" << true << "";
    QTest::newRow("update") << 3 << two << false << "ok" << true << "";
    QTest::newRow("repair") << 2 << two << false << "ok" << true << "";
    // Nothing to move is a success, and the unused files and the folders are still cleared away.
    QTest::newRow("empty list") << 0 << QStringList() << false << "ok" << true << "";
    // The text gives the failed and total counts, the last code, and how often each code came up.
    // One failure without a retry takes the retry from the whole pass, as the last row shows with
    // one -4 and one -2.
    QTest::newRow("missing source: no retry")
        << 0 << QStringList{"/Game/Bin/Glimmer Reach.exe", "!/Game/gone.pak"} << false << "error" << false
        << "move file to game failed count: 1/2, lastErrorCode: -2, stat: -2: 1";
    QTest::newRow("blocked folder: retry")
        << 0 << two << true << "error" << true
        << "move file to game failed count: 1/2, lastErrorCode: -4, stat: -4: 1";
    // The last code is whichever failure came last in the list's own order.
    QTest::newRow("both failures")
        << 3 << QStringList{"/New/a.pak", "!/Game/gone.pak", "/Game/Bin/Glimmer Reach.exe"} << true << "error"
        << false << "move file to game failed count: 2/3, lastErrorCode: -[24], stat: -4: 1, -2: 1";
}

// Lays out an installed version, tells the store about the old and the new file list, stages the
// files and runs one pass. The lists must be in the store before the thread starts, because the
// pass learns from it which files are no longer used.
void TestGameFileMove::pass()
{
    QFETCH(int, origin);
    QFETCH(QStringList, moves);
    QFETCH(bool, blockNew);
    QFETCH(QString, outcome);
    QFETCH(bool, canRetry);
    QFETCH(QString, result);

    // The installed version listed these; the new one has "/Data/Level.pak" (another letter case
    // of "/data/LEVEL.PAK") and "/Game/Bin/Glimmer Reach.exe", drops "/Data/old.pak" and "/Game/x.dat",
    // excludes "/Saved/", and "../outside.txt" and "/Data/../../outside.txt" are no paths of ours.
    const QStringList oldDests{"/Data/old.pak",
                               "/data/LEVEL.PAK",
                               "/Game/x.dat",
                               "/Saved/s.sav",
                               "../outside.txt",
                               "/Game/Bin/Glimmer Reach.exe",
                               "/Data/../../outside.txt",
                               "/Data/never-there.pak"};
    const QStringList newDests{"/New/a.pak", "/Data/Level.pak", "/Game/Bin/Glimmer Reach.exe",
                               "/Game/gone.pak"};
    // Left out are the two paths that lead outside and one file that the old list names but the
    // disk lacks. The pass must succeed although there is nothing to delete for that last one.
    for (const QString& dest : oldDests) {
        if (!dest.contains("..") && dest != "/Data/never-there.pak")
            QVERIFY(writeAll(install() + dest, "v1 " + dest.toUtf8()));
    }
    QVERIFY(writeAll(m_dir.path() + "/outside.txt", "not the game's"));
    // The old list becomes the version file, with its own excluded path added;
    // readHistoryFilesConfig() below takes the files of the installed version from it.
    QJsonObject history = QJsonDocument::fromJson(listText(oldDests).toUtf8()).object();
    history.insert("resourcesExcludePath", QJsonArray{"/Saved/"});
    QVERIFY(writeAll(versionFile(), QJsonDocument(history).toJson(QJsonDocument::Compact)));

    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    QCOMPARE(store.setConfigJsonData(indexText()), 0);
    QCOMPARE(store.setFilesJsonData(listText(newDests), false), 0);
    for (const QString& dest : newDests)
        store.addGameObjectData(dest);
    store.readHistoryFilesConfig(false);
    // Of the 8 old paths, the program is still listed, "/Saved/s.sav" is excluded and two lead
    // outside, which leaves 4. "/data/LEVEL.PAK" is among them because this list is made by exact
    // letter case; it is the deletion later that spares it.
    QStringList unused = store.getUnusingFilesList();
    unused.sort();
    QCOMPARE(unused,
             (QStringList{"/Data/never-there.pak", "/Data/old.pak", "/Game/x.dat", "/data/LEVEL.PAK"}));

    QVERIFY(QDir().mkpath(staging()));
    QVERIFY(writeAll(preDownload() + "/Data/next.pak", "pre-downloaded"));
    for (const QString& move : moves) {
        const bool missing = move.startsWith('!');
        const QString dest = missing ? move.mid(1) : move;
        if (!missing)
            QVERIFY(writeAll(staging() + dest, "v2 " + dest.toUtf8()));
        store.addFileToMoveModel(staging(), dest, 10, false);
    }
    if (blockNew)
        QVERIFY(writeAll(install() + "/New", "a file named like the folder"));
    takeReports(*m_pSink);

    QList<QString> errorResults;
    QList<FailedList> errorLists;
    QList<bool> errorRetries;
    int succeeded = 0;
    LdGameFileMoveThreadV2 thread(origin, &store);
    QCOMPARE(thread.setBasePath(install()), 0);
    // Queued to this thread, as the home page receives them.
    connect(&thread, &LdGameFileMoveThreadV2::SignalMoveErrorOccurred, this,
            [&](const QString& text, const FailedList& failed, bool retry) {
                errorResults << text;
                errorLists << failed;
                errorRetries << retry;
            });
    connect(&thread, &LdGameFileMoveThreadV2::SignalMoveSucceed, this, [&] { ++succeeded; });
    const QFileDevice::Permissions folderPermissions = QFileInfo(install()).permissions();
    thread.start();
    // The signals are emitted in the worker thread and queued to this one, so they are not yet
    // delivered when wait() returns. QTRY_COMPARE runs the event loop until they are. A sum of 1
    // means that one of the two signals came, once, and the other did not.
    QVERIFY(thread.wait(60000));
    QTRY_COMPARE(errorResults.size() + succeeded, 1);
    // The game status follows from the download home page's run alone: the move leaves it.
    QCOMPARE(LdUIManager::getInstance()->getGameStatus(), 0);
    QCOMPARE(QFileInfo(install()).permissions(), folderPermissions);
    QCOMPARE(readAll(m_dir.path() + "/outside.txt"), QByteArray("not the game's"));
    const GameTestUtil::Reports reports = takeReports(*m_pSink);

    if (outcome == "ok") {
        QCOMPARE(succeeded, 1);
        QCOMPARE(store.getFileToMoveModelCount(), 0);
        for (const QString& dest : moves) {
            QCOMPARE(readAll(install() + dest), "v2 " + dest.toUtf8());
        }
        // Unused files are gone; the case twin of a current file, the excluded file and the
        // current program stay.
        QVERIFY(!QFileInfo::exists(install() + "/Data/old.pak"));
        QVERIFY(!QFileInfo::exists(install() + "/Game/x.dat"));
        QCOMPARE(readAll(install() + "/data/LEVEL.PAK"), QByteArray("v1 /data/LEVEL.PAK"));
        QCOMPARE(readAll(install() + "/Saved/s.sav"), QByteArray("v1 /Saved/s.sav"));
        QVERIFY(QFileInfo::exists(install() + "/Game/Bin/Glimmer Reach.exe"));
        QVERIFY(!QFileInfo::exists(staging()));
        // A pre-download folder of no known version, which the index does not offer, goes
        // (preDownloadFolderKept has the rest).
        QVERIFY(!QFileInfo::exists(preDownload()));
        QVERIFY2(reports.self.isEmpty(), qPrintable(reports.self.join("; ")));
        return;
    }

    QCOMPARE(succeeded, 0);
    QCOMPARE(errorRetries.first(), canRetry);
    // anchoredPattern() makes the expression cover the whole text, so extra words or a wrong count
    // fail. A pattern is needed for the row whose last code may be -2 or -4.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(result))
                 .match(errorResults.first())
                 .hasMatch(),
             qPrintable(errorResults.first()));
    QVERIFY(reports.self.contains(errorResults.first()));
    // Exactly the failed entries are back on the move list, each as a record of both names.
    QMap<QString, QString> expectedBack;
    // Works out which entries must fail: those without a staged file and, when "New" is a plain
    // file, those under "/New/". Entries that went through must not come back, or a retry would
    // find their source gone.
    for (const QString& move : moves) {
        const bool missing = move.startsWith('!');
        const QString dest = missing ? move.mid(1) : move;
        if (missing || (blockNew && dest.startsWith("/New/")))
            expectedBack.insert(dest, staging());
    }
    QMap<QString, QString> signalled;
    for (const QMap<QString, QString>& failed : errorLists.first()) {
        QCOMPARE(failed.size(), 2);
        signalled.insert(failed.value("destPath"), failed.value("sourceDir"));
    }
    QCOMPARE(signalled, expectedBack);
    QMap<QString, QString> back;
    QString sourceDir;
    QString destPath;
    // Takes entries until the list is empty and the call returns false. Their order does not
    // matter, as the map sorts them by destination.
    while (store.takeFileToMoveModel(sourceDir, destPath))
        back.insert(destPath, sourceDir);
    QCOMPARE(back, expectedBack);
    // Nothing is deleted after a failed pass: unused files and both staging folders stay.
    QVERIFY(QFileInfo::exists(install() + "/Game/x.dat"));
    QVERIFY(QFileInfo::exists(preDownload() + "/Data/next.pak"));
    QVERIFY(QFileInfo::exists(staging()));
}

void TestGameFileMove::preDownloadFolderKept_data()
{
    QTest::addColumn<int>("origin");
    QTest::addColumn<QString>("offered"); // the index's pre-download version; empty: none
    QTest::addColumn<QString>("stamp");   // "whole:<v>", "chunk:<v>" or "" (none)
    QTest::addColumn<bool>("kept");

    // The index's own version is 1.0.0.2: a pass commits it.
    QTest::newRow("second pass keeps a finished pre-download") << 0 << "1.0.0.3"
                                                               << "whole:1.0.0.3" << true;
    QTest::newRow("chunk pre-download kept") << 0 << "1.0.0.3"
                                             << "chunk:1.0.0.3" << true;
    QTest::newRow("update pass keeps the next one") << 3 << "1.0.0.3"
                                                    << "chunk:1.0.0.3" << true;
    QTest::newRow("repair keeps it") << 2 << "1.0.0.3"
                                     << "whole:1.0.0.3" << true;
    QTest::newRow("committed version goes") << 3 << ""
                                            << "whole:1.0.0.2" << false;
    QTest::newRow("committed chunk pre-download goes") << 3 << ""
                                                       << "chunk:1.0.0.2" << false;
    QTest::newRow("committed even when still offered") << 0 << "1.0.0.2"
                                                       << "chunk:1.0.0.2" << false;
    QTest::newRow("another version offered") << 0 << "1.0.0.4"
                                             << "whole:1.0.0.3" << false;
    QTest::newRow("no longer offered") << 0 << ""
                                       << "chunk:1.0.0.3" << false;
    QTest::newRow("no stamp") << 0 << "1.0.0.3"
                              << "" << false;
}

// What a successful pass does with the pre-download folders: they stay while they hold the
// pre-download that the index offers, and go, chunk folder and all, otherwise.
void TestGameFileMove::preDownloadFolderKept()
{
    QFETCH(int, origin);
    QFETCH(QString, offered);
    QFETCH(QString, stamp);
    QFETCH(bool, kept);

    // Starts from the common index with the pre-download switch off. For an offered version, a
    // copy of the "default" section gets that version and the switch goes on. The store must then
    // name the offered version, or give an empty string when there is none.
    QJsonObject root = QJsonDocument::fromJson(indexText().toUtf8()).object();
    root.insert("predownloadSwitch", 0);
    if (!offered.isEmpty()) {
        QJsonObject pre = root.value("default").toObject();
        pre.insert("version", offered);
        root.insert("predownloadSwitch", 1);
        root.insert("predownload", pre);
    }
    const QString index = json(root);
    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    QCOMPARE(store.setConfigJsonData(index), 0);
    QCOMPARE(store.setPreDownloadConfigJsonData(index), 0);
    QCOMPARE(store.offeredPreDownloadVersion(), offered);

    QVERIFY(writeAll(preDownload() + "/Data/next.pak", "pre-downloaded"));
    // Chunks lie in a folder of their own beside the pre-download folder. It gets no stamp here
    // and shares the fate of the other one, also when the stamp is that of a whole-file download.
    const QString chunkFolder = install() + "/launcherPreDownloadChunk";
    QVERIFY(writeAll(chunkFolder + "/Data/next.pak/0123456789abcdef0123456789abcdef", "chunk"));
    if (stamp.startsWith("whole:"))
        QVERIFY(writeAll(preDownload() + "/download_info.json",
                         json(QJsonObject{{"version", stamp.mid(6)}, {"ts", 1}}).toUtf8()));
    else if (stamp.startsWith("chunk:"))
        QVERIFY(writeAll(preDownload() + "/ld_chunk_download.json",
                         json(QJsonObject{{"version", stamp.mid(6)}, {"finished", QJsonObject()}}).toUtf8()));

    LdGameFileMoveThreadV2 thread(origin, &store);
    QCOMPARE(thread.setBasePath(install()), 0);
    QSignalSpy succeeded(&thread, &LdGameFileMoveThreadV2::SignalMoveSucceed);
    thread.start();
    QVERIFY(thread.wait(60000));
    // The count can be read straight after wait(), unlike the lambdas' results in pass():
    // QSignalSpy connects directly and records in the emitting thread, with no event loop needed.
    QCOMPARE(succeeded.count(), 1);
    QCOMPARE(QFileInfo::exists(preDownload() + "/Data/next.pak"), kept);
    QCOMPARE(QFileInfo::exists(chunkFolder), kept);
    QVERIFY(!QFileInfo::exists(staging()));
    QVERIFY(takeReports(*m_pSink).self.isEmpty());
}

// A held version is kept while it is offered, or while it is the remote version and not yet
// installed. Once it is being committed, the folders go. One matching stamp among several is
// enough, and without a stamp nothing is kept.
void TestGameFileMove::preDownloadKeepRule_data()
{
    QTest::addColumn<QStringList>("held");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("committing");
    QTest::addColumn<bool>("kept");

    QTest::newRow("offered, read with the index") << QStringList{"2"} << "2"
                                                  << "1"
                                                  << "1"
                                                  << "" << true;
    // Version 2 has turned from pre-download into the remote version. Nothing is offered now, but
    // 1 is still installed and the coming update to 2 can use the files, so they stay.
    QTest::newRow("switched, update pending") << QStringList{"2"} << ""
                                              << "2"
                                              << "1"
                                              << "" << true;
    QTest::newRow("switched, update committed") << QStringList{"2"} << ""
                                                << "2"
                                                << "2"
                                                << "" << false;
    // The same state as the pending update, except that the running pass is committing version 2:
    // it is treated as installed although the record still says 1.
    QTest::newRow("switched, being committed") << QStringList{"2"} << ""
                                               << "2"
                                               << "1"
                                               << "2" << false;
    QTest::newRow("withdrawn") << QStringList{"2"} << ""
                               << "1"
                               << "1"
                               << "" << false;
    QTest::newRow("another one offered") << QStringList{"2"} << "3"
                                         << "1"
                                         << "1"
                                         << "" << false;
    QTest::newRow("one stamp of two is current") << QStringList{"1.5", "2"} << "2"
                                                 << "1"
                                                 << "1"
                                                 << "" << true;
    QTest::newRow("nothing known") << QStringList() << "2"
                                   << "1"
                                   << "1"
                                   << "" << false;
    QTest::newRow("first install, offered") << QStringList{"2"} << "2"
                                            << "1"
                                            << ""
                                            << "1" << true;
}

void TestGameFileMove::preDownloadKeepRule()
{
    QFETCH(QStringList, held);
    QFETCH(QString, offered);
    QFETCH(QString, remote);
    QFETCH(QString, installed);
    QFETCH(QString, committing);
    QFETCH(bool, kept);
    QCOMPARE(LdGameFileDataManager::keepsPreDownloadFolders(held, offered, remote, installed, committing),
             kept);
}

// Two threads work one after the other on the same store, whose move list carries the failed entry
// from the first pass to the second.
void TestGameFileMove::retryMovesOnlyTheFailed()
{
    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    QCOMPARE(store.setConfigJsonData(indexText()), 0);
    QVERIFY(writeAll(staging() + "/Data/a.pak", "v2 a"));
    QVERIFY(writeAll(staging() + "/b.pak", "v2 b"));
    // A plain file named "Data" blocks the folder that a.pak needs, a failure that allows a retry.
    // b.pak goes to the top of the install folder and is not affected.
    QVERIFY(writeAll(install() + "/Data", "in the way"));
    store.addFileToMoveModel(staging(), "/Data/a.pak", 4, false);
    store.addFileToMoveModel(staging(), "/b.pak", 4, false);

    {
        LdGameFileMoveThreadV2 first(0, &store);
        QCOMPARE(first.setBasePath(install()), 0);
        QSignalSpy failed(&first, &LdGameFileMoveThreadV2::SignalMoveErrorOccurred);
        first.start();
        QVERIFY(first.wait(60000));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(2).toBool(), true);
    }
    // b.pak is in place and off the list, which leaves the entry for a.pak. Its staged copy must
    // still be there for the second pass, so staging may go only after a pass without failures.
    QCOMPARE(readAll(install() + "/b.pak"), QByteArray("v2 b"));
    QCOMPARE(store.getFileToMoveModelCount(), 1);

    // The user clears the way and retries: a new thread moves the one entry left.
    QVERIFY(QFile::remove(install() + "/Data"));
    LdGameFileMoveThreadV2 second(0, &store);
    QCOMPARE(second.setBasePath(install()), 0);
    QSignalSpy done(&second, &LdGameFileMoveThreadV2::SignalMoveSucceed);
    QSignalSpy failed(&second, &LdGameFileMoveThreadV2::SignalMoveErrorOccurred);
    second.start();
    QVERIFY(second.wait(60000));
    QCOMPARE(done.count(), 1);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(readAll(install() + "/Data/a.pak"), QByteArray("v2 a"));
    QCOMPARE(readAll(install() + "/b.pak"), QByteArray("v2 b"));
    QVERIFY(!QFileInfo::exists(staging()));
}

// "folders" names the topmost folders that go over whole; a planned folder takes its subfolders
// along. The rows vary what prevents this: the folder already exists in the install folder, or the
// staged one holds something unlisted.
void TestGameFileMove::folderMoves_data()
{
    QTest::addColumn<QStringList>("listed");   // staged and on the move list
    QTest::addColumn<QStringList>("extra");    // staged but not listed: "<file>", "<folder>/" or "<link>@"
    QTest::addColumn<QStringList>("existing"); // in the install folder before the pass
    QTest::addColumn<QStringList>("folders");  // moved whole, as destination folders

    // Data/Sub and Data/Sub/Deep are not planned by themselves, as they go with Data. The last
    // path has no leading slash and must still count as listed.
    QTest::newRow("fresh install: one rename")
        << QStringList{"/Data/a.pak", "/Data/b.pak", "/Data/Sub/c.pak", "Data/Sub/Deep/d.pak"}
        << QStringList() << QStringList() << QStringList{"Data"};
    // The stray file keeps Data from moving whole, but Data/Sub below it holds listed files only
    // and still can.
    QTest::newRow("an unlisted file keeps its folder in place")
        << QStringList{"/Data/a.pak", "/Data/Sub/c.pak"} << QStringList{"Data/stray.tmp"} << QStringList()
        << QStringList{"Data/Sub"};
    // Data already exists in the install folder because of old.pak, so it cannot go over whole;
    // Data/New is not there yet and goes in one piece.
    QTest::newRow("a folder in the install folder takes files one by one")
        << QStringList{"/Data/a.pak", "/Data/New/x.pak", "/Data/New/y.pak"} << QStringList()
        << QStringList{"Data/old.pak"} << QStringList{"Data/New"};
    QTest::newRow("files at the top go one by one")
        << QStringList{"/top.bin", "/Data/a.pak"} << QStringList() << QStringList() << QStringList{"Data"};
    // An empty folder counts as unlisted content; otherwise it would turn up in the install folder
    // along with its parent.
    QTest::newRow("an empty staged folder keeps its parent in place")
        << QStringList{"/Data/a.pak", "/Data/Sub/c.pak"} << QStringList{"Data/Empty/"} << QStringList()
        << QStringList{"Data/Sub"};
    QTest::newRow("a link keeps its folder in place")
        << QStringList{"/Data/a.pak", "/Other/b.pak"} << QStringList{"Data/link@"} << QStringList()
        << QStringList{"Other"};
}

void TestGameFileMove::folderMoves()
{
    // A staged folder that the install folder does not have yet goes over in one rename, but only
    // when it holds exactly listed files: nothing unlisted (a stray file, an empty folder, a link)
    // may reach the install folder, and nothing there is touched but by the files' own moves.
    QFETCH(QStringList, listed);
    QFETCH(QStringList, extra);
    QFETCH(QStringList, existing);
    QFETCH(QStringList, folders);

    const auto relative = [](const QString& dest) { return dest.startsWith('/') ? dest.mid(1) : dest; };
    for (const QString& dest : listed)
        QVERIFY(writeAll(staging() + "/" + relative(dest), "v2 " + relative(dest).toUtf8()));
    for (const QString& path : extra) {
        // A trailing "/" asks for an empty folder and a trailing "@" for a link to outside.txt;
        // chopped(1) takes the mark off.
        if (path.endsWith('/'))
            QVERIFY(QDir().mkpath(staging() + "/" + path));
        else if (path.endsWith('@'))
            QVERIFY(QFile::link(m_dir.path() + "/outside.txt", staging() + "/" + path.chopped(1)));
        else
            QVERIFY(writeAll(staging() + "/" + path, "not listed"));
    }
    QVERIFY(writeAll(m_dir.path() + "/outside.txt", "not the game's"));
    for (const QString& path : existing)
        QVERIFY(writeAll(install() + "/" + path, "v1"));

    LdChunkDownloadManager engine;
    LdGameFileDataManager store(&engine);
    for (const QString& dest : listed)
        store.addFileToMoveModel(staging(), dest, 10, false);
    LdGameFileMoveThreadV2 thread(0, &store);
    QCOMPARE(thread.setBasePath(install()), 0);
    QStringList planned;
    // Asks for the plan alone, before the pass runs. A destination must be its source with the
    // staging folder exchanged for the install folder, so "Data" in staging is planned as "Data"
    // in the install folder. The result is sorted below, which leaves the order of the plan open.
    for (const LdGameFileMoveThreadV2::FolderMove& plan : thread.planFolderMoves(store.fileToMoveEntries())) {
        QVERIFY2(plan.source.startsWith(staging() + "/"), qPrintable(plan.source));
        QCOMPARE(plan.dest, install() + plan.source.mid(staging().size()));
        planned << plan.dest.mid(install().size() + 1);
    }
    planned.sort();
    QCOMPARE(planned, folders);

    QList<int> counts;
    // The hook gets the number of files moved so far while the pass runs. The list is read only
    // after wait() has returned, so it needs no lock.
    thread.setAfterMoveForTest([&](int moved) { counts << moved; });
    QSignalSpy succeeded(&thread, &LdGameFileMoveThreadV2::SignalMoveSucceed);
    thread.start();
    QVERIFY(thread.wait(60000));
    QTRY_COMPARE(succeeded.count(), 1);
    QCOMPARE(store.getFileToMoveModelCount(), 0);
    QSet<QString> files;
    for (const QString& dest : listed) {
        QCOMPARE(readAll(install() + "/" + relative(dest)), "v2 " + relative(dest).toUtf8());
        files.insert(relative(dest));
    }
    // Every file counted once, the last count the number of distinct files.
    QVERIFY(!counts.isEmpty());
    // A folder that goes over whole counts for the files in it: in the first row the single folder
    // move must end at 4, not at 1.
    QCOMPARE(counts.last(), listed.size());
    for (const QString& path : existing)
        QCOMPARE(readAll(install() + "/" + path), QByteArray("v1"));
    for (const QString& path : extra) {
        const QString name = path.endsWith('/') || path.endsWith('@') ? path.chopped(1) : path;
        // exists() follows a link and says false when the target is missing, so isSymLink() is
        // asked as well to catch a link that was carried over.
        QVERIFY2(!QFileInfo::exists(install() + "/" + name) && !QFileInfo(install() + "/" + name).isSymLink(),
                 qPrintable(name));
    }
    QCOMPARE(readAll(m_dir.path() + "/outside.txt"), QByteArray("not the game's"));
    // After a success staging goes as a whole, together with the unlisted things in it that were
    // not moved.
    QVERIFY(!QFileInfo::exists(staging()));
}

// The moc include below belongs to the Q_OBJECT class defined in this .cpp; without it the class's
// generated code would be missing at link time.
QTEST_GUILESS_MAIN(TestGameFileMove)
#include "tst_gamefilemove.moc"
