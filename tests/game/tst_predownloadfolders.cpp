/*
 * Checks the helpers that find, read and delete the two pre-download folders inside an install
 * folder. Each test that touches the disk builds its own temporary install folder, fills it
 * through one small write helper and lets the folder vanish at scope end, so no test relies on
 * files left by another. The version test is table-driven, while the removal tests look at the
 * disk afterwards to see both what went and what had to stay.
 */
#include "ChunkDown/LdChunkDownloadJob.h"
#include "Game/LdPreDownloadFolders.h"
#include "Thread/LdGameFileCheckThread.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Creates missing parent folders first, as QFile::open would fail without them. A failed mkpath
// isn't checked by itself but shows up as a failed open, and a short write also gives false.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}
} // namespace

class TestPreDownloadFolders : public QObject
{
    Q_OBJECT
private slots:
    void folderNames();
    void versionsIn_data();
    void versionsIn();
    void removeBoth();
    void removeTakesLinksNotWhatTheyPointAt();
};

void TestPreDownloadFolders::folderNames()
{
    // The trailing slash must not double: "/games/gr/" and "/games/gr" have to lead to the same
    // parent.
    QCOMPARE(LdPreDownloadFolders::stagingOf("/games/gr/"), QString("/games/gr/launcherPreDownload"));
    QCOMPARE(LdPreDownloadFolders::chunkOf("/games/gr"), QString("/games/gr/launcherPreDownloadChunk"));
    // No install folder: no folders, never the current one.
    QVERIFY(LdPreDownloadFolders::stagingOf(QString()).isEmpty());
    QVERIFY(LdPreDownloadFolders::chunkOf(QString()).isEmpty());
    QVERIFY(LdPreDownloadFolders::versionsIn(QString()).isEmpty());
    QVERIFY(!LdPreDownloadFolders::remove(QString()));
}

// Qt Test pairs this with versionsIn() through the _data suffix and runs that slot once per row.
void TestPreDownloadFolders::versionsIn_data()
{
    QTest::addColumn<QByteArray>("stamp");
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QStringList>("versions");

    QTest::newRow("none") << QByteArray() << QByteArray() << QStringList();
    QTest::newRow("stamp") << QByteArray(R"({"version": "2.0"})") << QByteArray() << QStringList{"2.0"};
    QTest::newRow("state") << QByteArray() << QByteArray(R"({"version": "2.1", "finished": {}})")
                           << QStringList{"2.1"};
    QTest::newRow("both alike") << QByteArray(R"({"version": "2.0"})") << QByteArray(R"({"version": "2.0"})")
                                << QStringList{"2.0"};
    // Order counts in the comparison: the stamp's 2.0 comes before the state's 2.1. Equal
    // versions, as in the row above, collapse into one entry.
    QTest::newRow("both differ") << QByteArray(R"({"version": "2.0"})") << QByteArray(R"({"version": "2.1"})")
                                 << QStringList{"2.0", "2.1"};
    // What says no version as text says nothing.
    QTest::newRow("unreadable") << QByteArray("{\"version\": ") << QByteArray(R"({"version": 3})")
                                << QStringList();
    // Both texts are valid JSON here, but one holds an empty version and the other is an array
    // instead of an object, so neither adds an entry.
    QTest::newRow("empty version") << QByteArray(R"({"version": ""})") << QByteArray(R"(["2.0"])")
                                   << QStringList();
}

void TestPreDownloadFolders::versionsIn()
{
    QFETCH(QByteArray, stamp);
    QFETCH(QByteArray, state);
    QFETCH(QStringList, versions);
    QTemporaryDir install;
    const QString staging = LdPreDownloadFolders::stagingOf(install.path());
    // An empty column means the file is absent, not present with zero bytes. With both columns
    // empty, the staging folder isn't even created.
    if (!stamp.isEmpty())
        QVERIFY(writeAll(staging + "/" + LdGameFileCheckThread::kDownInfoFileName, stamp));
    if (!state.isEmpty())
        QVERIFY(writeAll(staging + "/" + LdChunkDownloadJob::kDestStateFileName, state));
    QCOMPARE(LdPreDownloadFolders::versionsIn(install.path()), versions);
}

void TestPreDownloadFolders::removeBoth()
{
    QTemporaryDir install;
    const QString staging = LdPreDownloadFolders::stagingOf(install.path());
    const QString chunks = LdPreDownloadFolders::chunkOf(install.path());
    // With neither folder present there is nothing to delete, which remove() reports as false.
    QVERIFY(!LdPreDownloadFolders::remove(install.path()));
    QVERIFY(writeAll(staging + "/Data/a.pak", "a"));
    QVERIFY(writeAll(chunks + "/Data/a.pak/0123", "c"));
    QVERIFY(writeAll(install.path() + "/Data/a.pak", "installed"));
    QVERIFY(LdPreDownloadFolders::remove(install.path()));
    QVERIFY(!QFileInfo::exists(staging));
    QVERIFY(!QFileInfo::exists(chunks));
    QVERIFY(QFileInfo::exists(install.path() + "/Data/a.pak"));
    // Only one of them there.
    QVERIFY(writeAll(chunks + "/x", "c"));
    QVERIFY(LdPreDownloadFolders::remove(install.path()));
    QVERIFY(!QFileInfo::exists(chunks));
}

void TestPreDownloadFolders::removeTakesLinksNotWhatTheyPointAt()
{
    QTemporaryDir install;
    QTemporaryDir elsewhere;
    QVERIFY(writeAll(elsewhere.path() + "/keep/a.pak", "kept"));
    // Here the staging path itself is a link to a full folder, so a delete that followed it would
    // take keep/a.pak as well.
    QVERIFY(QFile::link(elsewhere.path() + "/keep", LdPreDownloadFolders::stagingOf(install.path())));
    // A dangling link counts as something there too.
    QVERIFY(QFile::link(elsewhere.path() + "/gone", LdPreDownloadFolders::chunkOf(install.path())));
    QVERIFY(LdPreDownloadFolders::remove(install.path()));
    // Asks about the link itself, because QFileInfo::exists() follows links and would call a
    // dangling one absent even if it had stayed.
    QVERIFY(!QFileInfo(LdPreDownloadFolders::stagingOf(install.path())).isSymLink());
    QVERIFY(!QFileInfo(LdPreDownloadFolders::chunkOf(install.path())).isSymLink());
    // The four bytes are the text "kept"; a deleted target would give size 0.
    QCOMPARE(QFileInfo(elsewhere.path() + "/keep/a.pak").size(), qint64(4));
}

// Runs on a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestPreDownloadFolders)
#include "tst_predownloadfolders.moc"
