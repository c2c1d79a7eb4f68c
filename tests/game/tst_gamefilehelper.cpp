/*
 * Exercises the version comparison, MD5 check, staging paths and download addresses of the
 * launcher's game file code against real files in a temporary install folder. The folder is
 * registered once with a shared manager, and tests then go through shared instances or through
 * file records that resolve to the same staging folders. Before each test or data row both staging
 * folders are removed and pending reports are drained, so report checks see just what the current
 * row caused. The CDN list lives in another shared instance that this reset does not touch, so the
 * download tests set it themselves.
 */
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileHelper.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameFileMode.h"
#include "GameTestUtil.h"
#include "LdTestEventSink.h"
#include "System/LdSystem.h"
#include "Utils/LdMd5.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

using GameTestUtil::takeReports;

namespace {
// Creates the parent folders first, because init() removes the staging trees and QFile does not
// create directories. Existing content is truncated, so a path can be rewritten for each data row.
// The buffered bytes reach the disk when the local QFile is destroyed on return, so callers may
// read the file straight afterwards.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// 25 bytes, with a single lower-case "s". The staged copy rows rely on both: one changes that
// letter to get the same length with another MD5, and others add or drop one byte.
const QByteArray kContent = "staged game file content\n";
} // namespace

// Qt Test runs the private slots in declaration order, and a slot with the suffix _data supplies
// the rows for the slot of the same name.
class TestGameFileHelper : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void compareVersion_data();
    void compareVersion();
    void checkFileMd5_data();
    void checkFileMd5();
    void cachePath();
    void cachePathWithoutInstallFolder();
    void cachePathRefusesUnsafeDest_data();
    void cachePathRefusesUnsafeDest();

    void recordFromEntry();
    void recordReportsMissingKeys();
    void stagedCopy_data();
    void stagedCopy();
    void stagedCopyShortKeepsLocalSize();
    void deleteCacheFile();
    void downloadUrl_data();
    void downloadUrl();
    void downloadUrlWithoutCdn();

private:
    // Collects the reports raised by the code under test. takeReports() empties it, so each call
    // returns what came in since the previous call.
    std::unique_ptr<LdTestEventSink> m_pSink;
    // Deleted with its contents when the test object is destroyed.
    QTemporaryDir m_installDir;
    QString m_strStaging;
    QString m_strPreStaging;
};

// The install folder has to be set before any test asks LdGameFileHelper::instance() for a path,
// since the expected staging paths are built from it.
void TestGameFileHelper::initTestCase()
{
    QVERIFY(m_installDir.isValid());
    m_pSink = std::make_unique<LdTestEventSink>();
    LdGameFileManager::instance()->setInstallDirectory(m_installDir.path());
    m_strStaging = m_installDir.path() + "/launcherDownload";
    m_strPreStaging = m_installDir.path() + "/launcherPreDownload";
}

// Runs before every data row as well as every plain test. Without the removal, a staged file from
// one row would still be found by the next, for example by the row that expects no copy.
void TestGameFileHelper::init()
{
    takeReports(*m_pSink);
    QDir(m_strStaging).removeRecursively();
    QDir(m_strPreStaging).removeRecursively();
}

// Expected results: 0 for equal, 1 when a counts as newer, 2 when b does, and -1 when a version
// cannot be read.
void TestGameFileHelper::compareVersion_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("result");
    QTest::newRow("equal") << "1.0.0.1"
                           << "1.0.0.1" << 0;
    QTest::newRow("last part newer") << "1.0.10"
                                     << "1.0.9" << 1;
    QTest::newRow("last part older") << "1.0.9"
                                     << "1.0.10" << 2;
    QTest::newRow("first part decides") << "2.0.0.0"
                                        << "1.9.9.9" << 1;
    QTest::newRow("leading zeros") << "1.01"
                                   << "1.1" << 0;
    // The number of parts is compared before any value: 2 parts against 3 gives 2, although the
    // missing part would be zero.
    QTest::newRow("fewer parts older") << "1.2"
                                       << "1.2.0" << 2;
    // Part count wins over value here too: 3 parts against 2 gives 1, even though 1 is less than 2
    // in the first place.
    QTest::newRow("more parts newer") << "1.0.0"
                                      << "2.0" << 1;
    QTest::newRow("more parts without comparing") << "2.0"
                                                  << "1.0.0" << 2;
    // Both sides have three parts, so the comparison gets as far as the empty middle one and fails
    // there.
    QTest::newRow("empty part") << "1..2"
                                << "1.0.2" << -1;
    QTest::newRow("empty part on the right") << "1.0.2"
                                             << "1..2" << -1;
    QTest::newRow("letter") << "1.a"
                            << "1.0" << -1;
    // Parts are read from left to right and the first difference ends the comparison: 2 against 1
    // settles it, so the unreadable "a" is not reached. In the row above, the first parts are
    // equal and the letter gives -1.
    QTest::newRow("decided before the letter") << "2.a"
                                               << "1.0" << 1;
    // An empty version is an error before the part count is looked at; otherwise the differing
    // counts would give 1 or 2.
    QTest::newRow("empty a") << ""
                             << "1.0" << -1;
    QTest::newRow("empty b") << "1.0"
                             << "" << -1;
    QTest::newRow("null both") << QString() << QString() << -1;
    // The trailing dot makes an empty third part, so the counts match at three and the empty part
    // gives -1.
    QTest::newRow("trailing dot") << "1.0."
                                  << "1.0.0" << -1;
    QTest::newRow("sign") << "+1.0"
                          << "1.0" << -1;
    QTest::newRow("space") << " 1.0"
                           << "1.0" << -1;
    // Parts are held as unsigned 32-bit values: 4294967295 is the largest accepted and must rank
    // above 2147483648, which a signed type would get wrong. One more, as in the next row, gives
    // -1.
    QTest::newRow("large parts") << "1.4294967295"
                                 << "1.2147483648" << 1;
    QTest::newRow("beyond 32 bits") << "1.4294967296"
                                    << "1.0" << -1;
    QTest::newRow("single part") << "7"
                                 << "10" << 2;
}

void TestGameFileHelper::compareVersion()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, result);
    QCOMPARE(LdGameFileHelper::compareVersion(a, b), result);
}

void TestGameFileHelper::checkFileMd5_data()
{
    const QString md5 = QString::fromLatin1(LdMd5::hashHex(kContent));
    QTest::addColumn<QString>("md5");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("result");
    QTest::newRow("matching") << md5 << true << true;
    // Letter case does not matter to an MD5.
    QTest::newRow("upper case expected") << md5.toUpper() << true << true;
    // 31 digits instead of 32, so it cannot match whatever the file holds.
    QTest::newRow("not an md5") << md5.left(31) << true << false;
    QTest::newRow("other md5") << QString(32, '0') << true << false;
    QTest::newRow("empty md5") << QString() << true << false;
    QTest::newRow("missing file") << md5 << false << false;
}

void TestGameFileHelper::checkFileMd5()
{
    QFETCH(QString, md5);
    QFETCH(bool, exists);
    QFETCH(bool, result);
    QTemporaryDir dir;
    const QString path = dir.path() + "/file.bin";
    if (exists)
        QVERIFY(writeFile(path, kContent));
    QCOMPARE(LdGameFileHelper::checkFileMd5(path, md5), result);
    // An empty path fails for every row, including those whose MD5 is right for the content.
    QVERIFY(!LdGameFileHelper::checkFileMd5(QString(), md5));
}

void TestGameFileHelper::cachePath()
{
    LdGameFileHelper* helper = LdGameFileHelper::instance();
    // Starts non-empty so that the checks prove the call overwrites the output, and clears it on
    // failure.
    QString path = "stale";
    QCOMPARE(helper->getGameCachePath(false, path, "Data/a.pak"), 0);
    QCOMPARE(path, m_strStaging + "/Data/a.pak");
    QCOMPARE(helper->getGameCachePath(true, path, "Data/a.pak"), 0);
    QCOMPARE(path, m_strPreStaging + "/Data/a.pak");
    // A dest written with its leading "/" keeps it: two between folder and dest here...
    QCOMPARE(helper->getGameCachePath(false, path, "/Data/a.pak"), 0);
    QCOMPARE(path, m_strStaging + "//Data/a.pak");
    QCOMPARE(helper->getGameCachePath(false, path, QString()), -1);
    QVERIFY(path.isEmpty());

    // ...while the size lookup reads the file with one.
    QVERIFY(writeFile(m_strStaging + "/Data/a.pak", kContent));
    // Both spellings of dest lead to the same 25-byte file. The pre-download lookup gives 0
    // because that folder has no copy, and a missing file or empty dest also counts as 0 rather
    // than an error.
    QCOMPARE(helper->getGameFileCacheSize(false, "/Data/a.pak"), qint64(kContent.size()));
    QCOMPARE(helper->getGameFileCacheSize(false, "Data/a.pak"), qint64(kContent.size()));
    QCOMPARE(helper->getGameFileCacheSize(true, "/Data/a.pak"), qint64(0));
    QCOMPARE(helper->getGameFileCacheSize(false, "/Data/missing.pak"), qint64(0));
    QCOMPARE(helper->getGameFileCacheSize(false, QString()), qint64(0));
}

void TestGameFileHelper::cachePathWithoutInstallFolder()
{
    // A separate LdSystem with no install folder provider, so the shared instance keeps its folder
    // for the other tests.
    LdSystem system(m_installDir.path() + "/app");
    LdGameFileHelper helper(&system);
    QString path;
    QCOMPARE(helper.getGameCachePath(false, path, "/Data/a.pak"), -1);
    QVERIFY(path.isEmpty());
    QCOMPARE(helper.getGameFileCacheSize(true, "/Data/a.pak"), qint64(0));
    // One report from the path call and one from the size lookup, which therefore depends on the
    // same path step.
    QCOMPARE(takeReports(*m_pSink).self, (QStringList{"game cache path is null", "game cache path is null"}));

    // The provider is set after the helper was built and still takes effect, so the folder is
    // asked for at call time and must not be cached in the constructor.
    system.setInstallDirectoryProvider([this] { return m_installDir.path() + "/other"; });
    QCOMPARE(helper.getGameCachePath(true, path, "/x"), 0);
    QCOMPARE(path, m_installDir.path() + "/other/launcherPreDownload//x");
}

void TestGameFileHelper::cachePathRefusesUnsafeDest_data()
{
    QTest::addColumn<QString>("dest");
    QTest::newRow("parent") << "../outside.pak";
    // Starts inside the staging folder but climbs three levels from Data, which ends above the
    // install folder. Checking just the start of dest would miss it.
    QTest::newRow("parent inside") << "/Data/../../../outside.pak";
    // One leading slash is accepted, as cachePath() shows; a second one leaves an absolute path
    // once the first is taken off.
    QTest::newRow("absolute") << "//etc/passwd";
    QTest::newRow("backslash") << "Data\\..\\x";
}

void TestGameFileHelper::cachePathRefusesUnsafeDest()
{
    QFETCH(QString, dest);
    QString path;
    QCOMPARE(LdGameFileHelper::instance()->getGameCachePath(false, path, dest), -1);
    QVERIFY(path.isEmpty());

    // A record with such a dest never deletes the file it points at.
    QVERIFY(writeFile(m_installDir.path() + "/outside.pak", kContent));
    LdGameFileMode record;
    record.dest = dest;
    record.size = kContent.size();
    // A value the check does not return, so the comparison with -1 proves that the code was
    // written.
    int error = 99;
    QVERIFY(!record.checkCachFileValid(false, error));
    QCOMPARE(error, -1);
    QVERIFY(!record.deleteCacheFile(false));
    QVERIFY(QFile::exists(m_installDir.path() + "/outside.pak"));
}

void TestGameFileHelper::recordFromEntry()
{
    LdGameFileMode record;
    QCOMPARE(record.size, qint64(0));
    QCOMPARE(record.localSize, qint64(0));
    QCOMPARE(record.cdnRetryIndex, 0);
    record.setData(QVariantMap{{"dest", "/Data/a.pak"},
                               {"md5", "0123456789abcdef0123456789abcdef"},
                               {"size", 5000000000.0},
                               {"sampleHash", "fedcba9876543210fedcba9876543210"}});
    QCOMPARE(record.dest, QStringLiteral("/Data/a.pak"));
    QCOMPARE(record.md5, QStringLiteral("0123456789abcdef0123456789abcdef"));
    QCOMPARE(record.size, qint64(5000000000));
    QCOMPARE(record.sampleHash, QStringLiteral("fedcba9876543210fedcba9876543210"));
    QVERIFY(takeReports(*m_pSink).self.isEmpty());
}

void TestGameFileHelper::recordReportsMissingKeys()
{
    LdGameFileMode record;
    record.dest = "kept";
    record.size = 7;
    // An absent key leaves the field as it was and adds a report, in the order dest, md5, size. A
    // missing sampleHash is not reported.
    record.setData(QVariantMap{{"md5", "m"}});
    QCOMPARE(record.dest, QStringLiteral("kept"));
    QCOMPARE(record.md5, QStringLiteral("m"));
    QCOMPARE(record.size, qint64(7));
    QVERIFY(record.sampleHash.isEmpty());
    QCOMPARE(takeReports(*m_pSink).self,
             (QStringList{"file data error, dest is null", "file data error, size is null"}));
    record.setData(QVariantMap());
    QCOMPARE(takeReports(*m_pSink).self,
             (QStringList{"file data error, dest is null", "file data error, md5 is null",
                          "file data error, size is null"}));
}

// Error codes: 0 valid, 1 no staged copy, 2 wrong size, 3 wrong MD5, -1 no usable path. An
// expected localSize of -5 means the check left the field alone, which happens for codes 2 and 3;
// a valid copy sets it to the file size, and codes 1 and -1 set it to 0.
void TestGameFileHelper::stagedCopy_data()
{
    const QString md5 = QString::fromLatin1(LdMd5::hashHex(kContent));
    QTest::addColumn<bool>("isPreDownload");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<QByteArray>("staged"); // null: no staged copy
    QTest::addColumn<QString>("md5");
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("localSize");
    QTest::newRow("complete") << false << "/Data/a.pak" << kContent << md5 << 0 << true
                              << qint64(kContent.size());
    QTest::newRow("complete pre-download")
        << true << "/Data/a.pak" << kContent << md5 << 0 << true << qint64(kContent.size());
    QTest::newRow("none") << false << "/Data/a.pak" << QByteArray() << md5 << 1 << false << qint64(0);
    QTest::newRow("overlong") << false << "/Data/a.pak" << QByteArray(kContent + "x") << md5 << 2 << false
                              << qint64(-5);
    // Same 25 bytes in length, so the size test passes and the MD5 decides.
    QTest::newRow("wrong md5") << false << "/Data/a.pak" << QByteArray(kContent).replace('s', 'S') << md5 << 3
                               << false << qint64(-5);
    // Letter case does not matter to an MD5.
    QTest::newRow("upper-case md5") << false << "/Data/a.pak" << kContent << md5.toUpper() << 0 << true
                                    << qint64(kContent.size());
    // A good copy is staged, yet the result is -1: without a dest there is no path to look at.
    QTest::newRow("no dest") << false << "" << kContent << md5 << -1 << false << qint64(0);
}

void TestGameFileHelper::stagedCopy()
{
    QFETCH(bool, isPreDownload);
    QFETCH(QString, dest);
    QFETCH(QByteArray, staged);
    QFETCH(QString, md5);
    QFETCH(int, error);
    QFETCH(bool, valid);
    QFETCH(qint64, localSize);

    // A null array means no file is written, which differs from writing an empty one.
    if (!staged.isNull())
        QVERIFY(writeFile((isPreDownload ? m_strPreStaging : m_strStaging) + "/Data/a.pak", staged));
    // The other staging folder holds a good copy that must not be looked at.
    QVERIFY(writeFile((isPreDownload ? m_strStaging : m_strPreStaging) + "/Data/a.pak", kContent));

    LdGameFileMode record;
    record.dest = dest;
    record.md5 = md5;
    record.size = kContent.size();
    record.localSize = -5; // what the check set
    int code = 99;
    QCOMPARE(record.checkCachFileValid(isPreDownload, code), valid);
    QCOMPARE(code, error);
    QCOMPARE(record.localSize, localSize);
}

// One byte short, 24 of 25, gives the same code 2 as an overlong copy, and the recorded localSize
// of 12 survives the failed check.
void TestGameFileHelper::stagedCopyShortKeepsLocalSize()
{
    QVERIFY(writeFile(m_strStaging + "/Data/a.pak", kContent.left(kContent.size() - 1)));
    LdGameFileMode record;
    record.dest = "/Data/a.pak";
    record.md5 = QString::fromLatin1(LdMd5::hashHex(kContent));
    record.size = kContent.size();
    record.localSize = 12;
    int code = 0;
    QVERIFY(!record.checkCachFileValid(false, code));
    QCOMPARE(code, 2);
    QCOMPARE(record.localSize, qint64(12));
}

void TestGameFileHelper::deleteCacheFile()
{
    const QString path = m_strStaging + "/Data/Sub/a.pak";
    QVERIFY(writeFile(path, kContent));
    QVERIFY(writeFile(m_strPreStaging + "/Data/Sub/a.pak", kContent));
    LdGameFileMode record;
    record.dest = "/Data/Sub/a.pak";
    record.localSize = 40;
    // A successful deletion resets localSize to 0 and touches just the folder chosen by the flag;
    // the pre-download copy is still there for the later call.
    QVERIFY(record.deleteCacheFile(false));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(record.localSize, qint64(0));
    QVERIFY(QFile::exists(m_strPreStaging + "/Data/Sub/a.pak"));
    // Nothing left to delete.
    record.localSize = 3;
    // With no file to remove the call returns false and keeps localSize at 3, so the reset is tied
    // to a real deletion.
    QVERIFY(!record.deleteCacheFile(false));
    QCOMPARE(record.localSize, qint64(3));
    QVERIFY(record.deleteCacheFile(true));
    QVERIFY(!QFile::exists(m_strPreStaging + "/Data/Sub/a.pak"));
    record.dest.clear();
    QVERIFY(!record.deleteCacheFile(false));
}

void TestGameFileHelper::downloadUrl_data()
{
    QTest::addColumn<QString>("dest");
    QTest::addColumn<int>("retryIndex");
    QTest::addColumn<QString>("url");
    const QString a = "http://127.0.0.1:1/1.0/files";
    const QString b = "http://127.0.0.1:2/1.0/files";
    QTest::newRow("plain") << "/Data/a.pak" << 0 << a + "/Data/a.pak";
    // "#" becomes %23 and is followed by the 2 of the name, hence %232. Left as it is, it would
    // start a fragment and cut the name short.
    QTest::newRow("space and hash") << "/Data/My File#2.pak" << 0 << a + "/Data/My%20File%232.pak";
    // The percent sign itself has to be escaped, to %25, or the server would decode it together
    // with the characters after it.
    QTest::newRow("percent and query") << "/Data/100%?x=1.pak" << 0 << a + "/Data/100%25%3Fx%3D1.pak";
    // Each "é" is two bytes in UTF-8, C3 A9, and each byte is escaped separately.
    QTest::newRow("non-ascii") << "/Données/é.pak" << 0 << a + "/Donn%C3%A9es/%C3%A9.pak";
    QTest::newRow("second cdn") << "/Data/a.pak" << 1 << b + "/Data/a.pak";
    // The index is taken modulo the number of CDNs: 5 modulo 2 is 1, the second entry.
    QTest::newRow("retry index wraps") << "/Data/a.pak" << 5 << b + "/Data/a.pak";
}

void TestGameFileHelper::downloadUrl()
{
    QFETCH(QString, dest);
    QFETCH(int, retryIndex);
    QFETCH(QString, url);

    LdCDNData first;
    first.url = "http://127.0.0.1:1/";
    LdCDNData second;
    second.url = "http://127.0.0.1:2/";
    // Replaces the shared CDN list for every row. The address is then the CDN's url, the path
    // given here and dest, joined with single slashes.
    LdGameFileDataManager::instance()->updateCDNCheckResult({first, second}, "1.0/files");

    LdGameFileMode record;
    record.dest = dest;
    record.cdnRetryIndex = retryIndex;
    QCOMPARE(record.getDownloadUrl(false), url);
    QCOMPARE(record.getDownloadUrl(true), url);
    // The address names exactly this file: the server sees the whole name as the path.
    const QUrl parsed(url);
    QVERIFY(parsed.isValid());
    QVERIFY(!parsed.hasFragment());
    QVERIFY(!parsed.hasQuery());
    // Decoding the path must give back dest unchanged, which shows that the escaping loses
    // nothing.
    QCOMPARE(parsed.path(QUrl::FullyDecoded), "/1.0/files" + dest);
}

void TestGameFileHelper::downloadUrlWithoutCdn()
{
    // The shared list still holds the entries set by downloadUrl(), so it has to be emptied first.
    // The drain that follows keeps the next check to reports from getDownloadUrl().
    LdGameFileDataManager::instance()->clearValidCDNList();
    takeReports(*m_pSink);
    LdGameFileMode record;
    record.dest = "/Data/a.pak";
    QVERIFY(record.getDownloadUrl(false).isEmpty());
    QCOMPARE(takeReports(*m_pSink).self, QStringList{"cdn path is null"});

    LdCDNData only;
    only.url = "http://127.0.0.1:1/";
    LdGameFileDataManager::instance()->updateCDNCheckResult({only}, "1.0/files");
    // With a CDN present, an empty dest also gives an empty address but no report, so callers have
    // to test the returned string.
    record.dest.clear();
    QVERIFY(record.getDownloadUrl(false).isEmpty());
    QVERIFY(takeReports(*m_pSink).self.isEmpty());
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is declared in a source file rather than a header.
QTEST_GUILESS_MAIN(TestGameFileHelper)
#include "tst_gamefilehelper.moc"
