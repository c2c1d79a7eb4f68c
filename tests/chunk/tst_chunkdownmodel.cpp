/*
 * Tests LdChunkDownModel, the record of one file to be fetched in chunks, and its static helpers
 * for disk space and JSON files. The construction tests hand a chunk array to the constructor and
 * read the outcome from public fields, since a bad array is reported through valid and errorText.
 * The helper tests work on real files inside a QTemporaryDir, which removes them when it goes out
 * of scope. Qt Test runs the private slots in declaration order and feeds a slot from the one with
 * the same name plus _data, so the two names must stay paired.
 */
#include "ChunkDown/LdChunkDownModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Text that does not parse gives a null document and so an empty array, without a message. A
// mistyped literal therefore shows up as a model without chunks.
QJsonArray array(const char* json)
{
    return QJsonDocument::fromJson(json).array();
}

const char* kMd5 = "0123456789abcdef0123456789abcdef";
} // namespace

class TestChunkDownModel : public QObject
{
    Q_OBJECT
private slots:
    void construction_data();
    void construction();
    void sortsChunks();
    void keepsFullIntegers();
    void copiesShareChunks();
    void relativePath_data();
    void relativePath();
    void enoughSpace();
    void diskFreeSpaceOfMissingFolder();
    void readJsonFile();
    void writeJsonFile();
    void writeJsonFileFailures();
};

// count is the number of entries in the input array, kept the number that reach chunkInfos. One
// bad entry empties the whole list: in the row with a string at index 2, four entries give count 4
// and kept 0 although the other three are good.
void TestChunkDownModel::construction_data()
{
    QTest::addColumn<QString>("dest");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<QByteArray>("chunks");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("kept");
    QTest::newRow("valid") << "/a.pak" << kMd5 << quint64(8)
                           << QByteArray(
                                  R"([{"offset":0,"size":4,"md5":"x"},{"offset":4,"size":4,"md5":"y"}])")
                           << QString() << 2 << 2;
    QTest::newRow("third is a string")
        << "/a.pak" << kMd5 << quint64(12)
        << QByteArray(
               R"([{"offset":0,"size":4,"md5":"x"},{"offset":4,"size":4,"md5":"y"},"z",{"offset":8,"size":4,"md5":"w"}])")
        << "chunk 2 is not object" << 4 << 0;
    // Problems are joined with a comma into one text. Size 0 is a problem here because a chunk is
    // present; with an empty array it passes, as the next two rows show.
    QTest::newRow("empty dest and size 0")
        << "" << kMd5 << quint64(0) << QByteArray(R"([{"offset":0,"size":4,"md5":"x"}])")
        << "destPath is empty, size is 0" << 1 << 0;
    QTest::newRow("everything missing")
        << ""
        << "" << quint64(0) << QByteArray("[]") << "destPath is empty, md5 is empty" << 0 << 0;
    QTest::newRow("empty file without chunks")
        << "/empty.txt" << kMd5 << quint64(0) << QByteArray("[]") << QString() << 0 << 0;
    QTest::newRow("file without chunks")
        << "/a.pak" << kMd5 << quint64(4) << QByteArray("[]") << "chunk json array is empty" << 0 << 0;
    // A number written as text is refused and not converted, even though "12" would parse.
    QTest::newRow("size as text") << "a" << kMd5 << quint64(4)
                                  << QByteArray(R"([{"offset":0,"size":"12","md5":"x"}])")
                                  << "chunk 0 object field type wrong" << 1 << 0;
    QTest::newRow("md5 as number")
        << "a" << kMd5 << quint64(4)
        << QByteArray(R"([{"offset":0,"size":4,"md5":"x"},{"offset":4,"size":4,"md5":5}])")
        << "chunk 1 object field type wrong" << 2 << 0;
    QTest::newRow("offset missing") << "a" << kMd5 << quint64(4) << QByteArray(R"([{"size":4,"md5":"x"}])")
                                    << "chunk 0 object field type wrong" << 1 << 0;
}

void TestChunkDownModel::construction()
{
    QFETCH(QString, dest);
    QFETCH(QString, md5);
    QFETCH(quint64, size);
    QFETCH(QByteArray, chunks);
    QFETCH(QString, error);
    QFETCH(int, count);
    QFETCH(int, kept);
    const LdChunkDownModel m(dest, md5, size, QJsonDocument::fromJson(chunks).array());
    QCOMPARE(m.valid, error.isEmpty());
    QCOMPARE(m.errorText, error);
    QCOMPARE(m.chunkCount, count);
    QCOMPARE(m.chunkInfos.size(), kept);
    // The inputs must be readable after a refusal too, so these comparisons run for good and bad
    // rows alike.
    QCOMPARE(m.destPath, dest);
    QCOMPARE(m.md5, md5);
    QCOMPARE(m.size, size);
}

void TestChunkDownModel::sortsChunks()
{
    // The input order is 8, 0, 4 and the expected order 0, 4, 8. The md5 letters show that whole
    // records move and not just their offsets.
    const LdChunkDownModel m(
        "a", kMd5, 12,
        array(
            R"([{"offset":8,"size":4,"md5":"c"},{"offset":0,"size":4,"md5":"a"},{"offset":4,"size":4,"md5":"b"}])"));
    QVERIFY(m.valid);
    QCOMPARE(m.chunkInfos.size(), 3);
    QCOMPARE(m.chunkInfos.at(0).offset, quint64(0));
    QCOMPARE(m.chunkInfos.at(0).md5, QString("a"));
    QCOMPARE(m.chunkInfos.at(1).offset, quint64(4));
    QCOMPARE(m.chunkInfos.at(2).offset, quint64(8));
    QCOMPARE(m.chunkInfos.at(2).md5, QString("c"));
}

void TestChunkDownModel::keepsFullIntegers()
{
    // Offsets beyond 2^53 keep every digit.
    const LdChunkDownModel m("a", kMd5, 1,
                             array(R"([{"offset":9007199254740993,"size":4294967297,"md5":"x"}])"));
    QVERIFY(m.valid);
    QCOMPARE(m.chunkInfos.at(0).offset, quint64(9007199254740993ull));
    QCOMPARE(m.chunkInfos.at(0).size, quint64(4294967297ull));
}

void TestChunkDownModel::copiesShareChunks()
{
    const LdChunkDownModel m("a", kMd5, 4, array(R"([{"offset":0,"size":4,"md5":"x"}])"));
    const LdChunkDownModel copy = m;
    // Qt containers share their data until one side is changed. Both models are const, so nothing
    // here detaches them, and a copy that rebuilt the list would fail.
    QVERIFY(copy.chunkInfos.isSharedWith(m.chunkInfos));
    QCOMPARE(copy.destPath, m.destPath);
    QVERIFY(copy.valid);
}

void TestChunkDownModel::relativePath_data()
{
    QTest::addColumn<QString>("dest");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<QString>("expected");
    QTest::newRow("strip leading") << "/a/b.pak" << true << "a/b.pak";
    // A path without a leading slash must come back whole and not lose its first letter.
    QTest::newRow("nothing to strip") << "a/b.pak" << true << "a/b.pak";
    QTest::newRow("keep") << "/a/b.pak" << false << "/a/b.pak";
}

void TestChunkDownModel::relativePath()
{
    QFETCH(QString, dest);
    QFETCH(bool, strip);
    QFETCH(QString, expected);
    const LdChunkDownModel m(dest, kMd5, 4, array(R"([{"offset":0,"size":4,"md5":"x"}])"));
    QCOMPARE(m.relativePath(strip), expected);
}

void TestChunkDownModel::enoughSpace()
{
    const qint64 mib = 1024 * 1024;
    // -7 is a marker that shows later whether a call wrote to left at all.
    qint64 left = -7;
    // 100 MiB are held back: 150 - 100 leaves 50 MiB, or 52428800 bytes, too little for 60 but
    // exactly enough for 50. With 10 MiB free, left becomes -90 MiB and even a need of 0 fails.
    QVERIFY(!LdChunkDownModel::enoughSpace(true, 150 * mib, 60 * mib, left));
    QCOMPARE(left, qint64(52428800));
    QVERIFY(LdChunkDownModel::enoughSpace(true, 150 * mib, 50 * mib, left));
    QVERIFY(!LdChunkDownModel::enoughSpace(true, 10 * mib, 0, left));
    QCOMPARE(left, -90 * mib);
    left = -7;
    // With false as first argument the call succeeds although nothing is free, and left keeps its
    // marker.
    QVERIFY(LdChunkDownModel::enoughSpace(false, 0, 60 * mib, left));
    QCOMPARE(left, qint64(-7));
}

void TestChunkDownModel::diskFreeSpaceOfMissingFolder()
{
    // Nothing below the temporary folder exists yet: the volume of the folder itself is asked.
    QTemporaryDir dir;
    const QString deep = dir.filePath("not/yet/made/file.pak");
    QCOMPARE(LdChunkDownModel::nearestExistingFolder(QFileInfo(deep).absolutePath()),
             QDir::cleanPath(dir.path()));
    const QStorageInfo storage(dir.path());
    QVERIFY(storage.isValid() && storage.isReady());
    // An arbitrary start value; seeing it again would mean that the free space was never stored.
    qint64 left = 0x7eadbeef;
    LdChunkDownModel::diskFreeSpace(QFileInfo(deep), 0, left);
    QVERIFY(left != 0x7eadbeef);
    // Other programs write to the same volume meanwhile.
    QVERIFY(qAbs(left - (storage.bytesAvailable() - LdChunkDownModel::kReservedBytes)) < qint64(1) << 30);
    // The smallest and the largest qint64 give the same answers on any volume, so the test does
    // not depend on the machine.
    QVERIFY(LdChunkDownModel::diskFreeSpace(QFileInfo(deep), std::numeric_limits<qint64>::min(), left));
    QVERIFY(!LdChunkDownModel::diskFreeSpace(QFileInfo(deep), std::numeric_limits<qint64>::max(), left));
}

void TestChunkDownModel::readJsonFile()
{
    QTemporaryDir dir;
    QString error;
    const QString missing = dir.filePath("missing.json");
    QVERIFY(LdChunkDownModel::readJsonFile(missing, error).isNull());
    QCOMPARE(error, "file not exist: " + missing);

    const QString broken = dir.filePath("broken.json");
    QFile f(broken);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{\"a\":");
    f.close();
    error.clear();
    QVERIFY(LdChunkDownModel::readJsonFile(broken, error).isNull());
    QJsonParseError parseError;
    // The same broken text is parsed here to obtain Qt's own wording, which may change between Qt
    // versions.
    QJsonDocument::fromJson("{\"a\":", &parseError);
    QCOMPARE(error, "file json parse failed, reason: " + parseError.errorString() + ", from: " + broken);

    error.clear();
    // A folder exists but cannot be opened as a file, so this reaches the open error and not the
    // one for a missing file.
    QVERIFY(LdChunkDownModel::readJsonFile(dir.path(), error).isNull());
    QVERIFY2(error.startsWith("file can not open, reason: "), qPrintable(error));
    QVERIFY(error.endsWith(", from: " + dir.path()));

    // A sparse file larger than any state file is refused without being read.
    const QString huge = dir.filePath("huge.json");
    QFile h(huge);
    QVERIFY(h.open(QIODevice::WriteOnly));
    // resize sets the length without writing data. One byte above the limit is the smallest size
    // that must be refused.
    QVERIFY(h.resize(LdChunkDownModel::kMaxJsonFileBytes + 1));
    h.close();
    error.clear();
    QVERIFY(LdChunkDownModel::readJsonFile(huge, error).isNull());
    QVERIFY2(error.startsWith("file too large: "), qPrintable(error));

    const QString good = dir.filePath("good.json");
    QFile g(good);
    QVERIFY(g.open(QIODevice::WriteOnly));
    g.write(R"({"version":"1"})");
    g.close();
    // Success must not clear or change the caller's error text, so callers go by the result and
    // not by the text.
    error = "untouched";
    const QJsonDocument doc = LdChunkDownModel::readJsonFile(good, error);
    QCOMPARE(doc.object().value("version").toString(), QString("1"));
    QCOMPARE(error, QString("untouched"));
}

void TestChunkDownModel::writeJsonFile()
{
    QTemporaryDir dir;
    // None of a, b and c exists yet; writing has to create them.
    const QString target = dir.filePath("a/b/c/state.json");
    QString error = "untouched";
    QVERIFY(LdChunkDownModel::writeJsonFile("{\"x\":1}", target, error));
    QCOMPARE(error, QString("untouched"));
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("{\"x\":1}"));
    f.close();

    // The new content is 2 bytes long and the old one 7, so leftovers of the old file would show.
    QVERIFY(LdChunkDownModel::writeJsonFile("{}", target, error));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("{}"));
    // No temporary file is left beside the target.
    QCOMPARE(QDir(dir.filePath("a/b/c")).entryList(QDir::Files | QDir::Hidden), QStringList{"state.json"});
}

void TestChunkDownModel::writeJsonFileFailures()
{
    QTemporaryDir dir;
    QString error;
    // A file where a folder must be made.
    QFile blocker(dir.filePath("blocker"));
    // Opening for writing creates an empty regular file, which then blocks the path to
    // blocker/sub.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!LdChunkDownModel::writeJsonFile("{}", dir.filePath("blocker/sub/state.json"), error));
    QCOMPARE(error, "create dir failed: " + dir.filePath("blocker/sub"));

    // A folder where the file must go: it stays a folder with its content.
    QVERIFY(QDir(dir.path()).mkpath("target.json/inner"));
    error.clear();
    QVERIFY(!LdChunkDownModel::writeJsonFile("{}", dir.filePath("target.json"), error));
    QVERIFY2(error.startsWith("sync info json failed, open failed, err: "), qPrintable(error));
    QVERIFY(error.endsWith(", to " + dir.filePath("target.json")));
    QVERIFY(QFileInfo(dir.filePath("target.json/inner")).isDir());
}

QTEST_GUILESS_MAIN(TestChunkDownModel)
#include "tst_chunkdownmodel.moc"
