/*
 * Checks the LdFileUtil helpers against real files: size text, path joining, creating and deleting
 * folders, pruning a cache folder, and writing and reading whole files. Tests that touch the disk
 * mostly work inside their own QTemporaryDir, which deletes itself at the end of the test, so no
 * state passes from one test to the next. Destructive helpers run beside an "outside" folder that
 * must survive, which shows that links are not followed. Output arguments often hold old content
 * before a call, so a helper that leaves them untouched is caught.
 */
#include "File/LdFileUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

// QtTest runs the private slots in declaration order. A slot ending in _data is not a test itself:
// it fills the table of the slot with the same name, which then runs once per row.
class TstFileUtil : public QObject
{
    Q_OBJECT
private slots:
    void formatSize_data();
    void formatSize();
    void concat();
    void makePath();
    void makePathRefusesEmptyBase();
    void removeDirRecursively();
    void removeStaleCacheEntries_data();
    void removeStaleCacheEntries();
    void removeStaleCacheEntriesWithoutFolder();
    void writeFileAtomically();
    void readFileBounded();
};

// The rows sit on both sides of each unit change. A unit is left at 1000 of it, not 1024, while
// the division still uses 1024: 1024000 bytes is 1000 * 1024, so it becomes 1024000 / 1048576 =
// 0.98MB.
void TstFileUtil::formatSize_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("text");

    QTest::newRow("negative") << qint64(-5) << "0KB";
    QTest::newRow("zero") << qint64(0) << "0KB";
    QTest::newRow("one byte") << qint64(1) << "0.00KB";
    QTest::newRow("1536") << qint64(1536) << "1.50KB";
    // 1023999 / 1024 is 999.999, which rounds up to 1000.00 although the size is still below the
    // limit for MB.
    QTest::newRow("last KB") << qint64(1023999) << "1000.00KB";
    QTest::newRow("first MB") << qint64(1024000) << "0.98MB";
    QTest::newRow("one MiB") << qint64(1048576) << "1.00MB";
    QTest::newRow("last MB") << qint64(1048575999) << "1000.00MB";
    QTest::newRow("first GB") << qint64(1048576000) << "0.98GB";
    QTest::newRow("ten GiB") << qint64(10737418240) << "10.00GB";
    // 2^63 - 1 divided by 2^30 rounds to 2^33 = 8589934592, so there is no unit above GB and no
    // overflow at the top of the range.
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "8589934592.00GB";
}

void TstFileUtil::formatSize()
{
    QFETCH(qint64, size);
    QFETCH(QString, text);
    // The text comes back both as the return value and through the argument, and both must replace
    // what was there.
    QString out = "stale";
    QCOMPARE(LdFileUtil::formatSize(size, out), text);
    QCOMPARE(out, text);
}

void TstFileUtil::concat()
{
    QCOMPARE(LdFileUtil::concat("a/", "b"), QString("a/b"));
    QCOMPARE(LdFileUtil::concat("", ""), QString());
}

// Only the folders above the last path component are created. The file itself is not, and a parent
// that already exists counts as success.
void TstFileUtil::makePath()
{
    QTemporaryDir dir;
    QVERIFY(LdFileUtil::makePath(dir.path(), "a/b/c.bin"));
    QVERIFY(QDir(dir.path() + "/a/b").exists());
    QVERIFY(!QFile::exists(dir.path() + "/a/b/c.bin"));
    QVERIFY(LdFileUtil::makePath(dir.path(), "a/b/d.bin"));

    // A file in the way of the parent folder.
    QFile blocker(dir.path() + "/file");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!LdFileUtil::makePath(dir.path(), "file/x/y.bin"));
}

void TstFileUtil::makePathRefusesEmptyBase()
{
    // An empty base joined with "/" would point at the filesystem root. The random name ensures
    // that a folder found there could only come from this call.
    const QString name = "ld-makepath-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(!LdFileUtil::makePath(QString(), name + "/x.bin"));
    QVERIFY(!QDir("/" + name).exists());
}

void TstFileUtil::removeDirRecursively()
{
    QTemporaryDir dir;
    const QString root = dir.path() + "/tree";
    QVERIFY(QDir().mkpath(root + "/a/b/.hidden"));
    for (const QString& file : {root + "/top.txt", root + "/a/b/inner.txt", root + "/a/b/.hidden/.dot"}) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // A link out of the tree is removed, never followed.
    const QString outside = dir.path() + "/outside";
    QVERIFY(QDir().mkpath(outside));
    QFile keep(outside + "/keep.txt");
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();
    // The link sits inside the tree and points at a folder beside it, so following it would delete
    // keep.txt.
    QVERIFY(QFile::link(outside, root + "/a/link"));

    LdFileUtil::removeDirRecursively(root);
    QVERIFY(!QFileInfo::exists(root));
    QVERIFY(QFile::exists(outside + "/keep.txt"));

    // Neither an empty path nor a missing folder may cause harm. QDir treats an empty path as the
    // current folder, which makes the first case the risky one.
    LdFileUtil::removeDirRecursively(QString());
    LdFileUtil::removeDirRecursively(dir.path() + "/missing");
    QVERIFY(QFile::exists(outside + "/keep.txt"));
}

void TstFileUtil::removeStaleCacheEntries_data()
{
    QTest::addColumn<QStringList>("keep");
    QTest::addColumn<bool>("folderStays");
    QTest::addColumn<QStringList>("left");

    // A name is matched up to its first ".", so a partial download of a kept picture stays too.
    QTest::newRow("some kept") << QStringList{"k1", "k2"} << true
                               << QStringList{"k1.part.tmp", "k1.png", "k2"};
    QTest::newRow("none kept") << QStringList{"zzz"} << true << QStringList();
    // An empty keep list is a case of its own: the folder goes too, whereas a list that matches
    // nothing only empties it.
    QTest::newRow("empty keep removes the folder") << QStringList() << false << QStringList();
}

void TstFileUtil::removeStaleCacheEntries()
{
    QFETCH(QStringList, keep);
    QFETCH(bool, folderStays);
    QFETCH(QStringList, left);

    QTemporaryDir dir;
    const QString cache = dir.path() + "/cache";
    const QString outside = dir.path() + "/outside";
    QVERIFY(QDir().mkpath(cache + "/k2"));
    QVERIFY(QDir().mkpath(cache + "/olddir/deeper"));
    QVERIFY(QDir().mkpath(outside));
    // The entries cover a plain name, two suffixes on one kept name, a hidden file whose part
    // before the first "." is empty, a name without a dot, and folders with content. The kept
    // folder k2 stays as a whole.
    for (const QString& file :
         {cache + "/k1.png", cache + "/k1.part.tmp", cache + "/old.png", cache + "/.hidden", cache + "/nodot",
          cache + "/k2/inner", cache + "/olddir/deeper/inner", outside + "/precious.txt"}) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // Links are removed as links: what they point at is not the cache's.
    QVERIFY(QFile::link(outside, cache + "/linked.dir"));
    QVERIFY(QFile::link(outside + "/precious.txt", cache + "/linked.txt"));

    LdFileUtil::removeStaleCacheEntries(cache, QSet<QString>(keep.begin(), keep.end()));

    QCOMPARE(QFileInfo(cache).isDir(), folderStays);
    if (folderStays) {
        // Hidden and System entries are listed too, otherwise a leftover .hidden file or a
        // dangling link would go unnoticed. Sorting makes the result comparable with the expected
        // list.
        QStringList names =
            QDir(cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        QCOMPARE(names, left);
    }
    QVERIFY(QFile::exists(outside + "/precious.txt"));
    QVERIFY(QFileInfo(outside).isDir());
}

// The keep set is empty in each call because that is the case which deletes the folder itself, so
// a wrong path would do the most damage here.
void TstFileUtil::removeStaleCacheEntriesWithoutFolder()
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/plain";
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // Not a folder, no folder, no path: nothing is touched.
    LdFileUtil::removeStaleCacheEntries(file, QSet<QString>());
    LdFileUtil::removeStaleCacheEntries(dir.path() + "/missing", QSet<QString>());
    LdFileUtil::removeStaleCacheEntries(QString(), QSet<QString>());
    QVERIFY(QFileInfo(file).isFile());
    QVERIFY(QFileInfo(dir.path()).isDir());
}

void TstFileUtil::writeFileAtomically()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/state.json";
    QVERIFY(LdFileUtil::writeFileAtomically(path, "{\"a\":1}"));
    // The second content is shorter than the first, so bytes left over from the old file would
    // show in the comparison below.
    QVERIFY(LdFileUtil::writeFileAtomically(path, "{}"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("{}"));
    // No temporary file is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"state.json"});

    QString error;
    // A missing parent folder is not created: the write fails and the reason goes to the optional
    // error argument.
    QVERIFY(!LdFileUtil::writeFileAtomically(dir.path() + "/missing/state.json", "{}", &error));
    QVERIFY(!error.isEmpty());
}

void TstFileUtil::readFileBounded()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/data";
    QVERIFY(LdFileUtil::writeFileAtomically(path, QByteArray(100, 'x')));
    QByteArray content;
    QVERIFY(LdFileUtil::readFileBounded(path, 100, content));
    QCOMPARE(content.size(), 100);
    // The limit is inclusive: 100 bytes pass with a limit of 100 and fail with 99. On failure the
    // buffer, still holding the earlier 100 bytes, must be emptied rather than filled with a
    // cut-off part.
    QVERIFY(!LdFileUtil::readFileBounded(path, 99, content));
    QVERIFY(content.isEmpty());
    QVERIFY(!LdFileUtil::readFileBounded(dir.path() + "/missing", 100, content));

    // A large limit does not cut a small file, an empty file reads as empty.
    QVERIFY(LdFileUtil::readFileBounded(path, qint64(64) * 1024 * 1024, content));
    QCOMPARE(content, QByteArray(100, 'x'));
    QVERIFY(LdFileUtil::writeFileAtomically(path, QByteArray()));
    QVERIFY(LdFileUtil::readFileBounded(path, 100, content));
    QVERIFY(content.isEmpty());

    // A file whose size is not known beforehand (0 for /proc files) is read to its end, within the
    // limit.
    QVERIFY(LdFileUtil::readFileBounded("/proc/self/status", 1024 * 1024, content));
    QVERIFY(content.contains("Pid:"));
    QVERIFY(content.endsWith('\n'));
    // The same file exceeds 16 bytes, so the limit has to be enforced while reading, as the
    // reported size of 0 would pass it.
    QVERIFY(!LdFileUtil::readFileBounded("/proc/self/status", 16, content));
    QVERIFY(content.isEmpty());
}

QTEST_GUILESS_MAIN(TstFileUtil)
#include "tst_fileutil.moc"
