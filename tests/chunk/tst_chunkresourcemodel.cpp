/*
 * Checks how InitGameChunkResourceModel turns two JSON texts stored in a model, a file list and a
 * chunk list, into file models, a total size and a valid flag. The expected codes are 0 for
 * success, -1 for a null model or an empty text, and -2 for content that is refused. Data slots
 * supply pairs of lists with the expected detail text, and the matching test slots put them into a
 * model, run the call and compare code, message and model state. A refused pair must leave the
 * model as it was, whether fresh or already built.
 */
#include "ChunkDown/LdGameChunkResourceModel.h"

#include "ChunkTestData.h"

#include <QJsonParseError>
#include <QtTest>

using namespace ChunkTestData;

namespace {
// Thirty-two hex digits, so the md5 form check passes. It is not the hash of any content here, as
// building the model involves no file bytes.
const QByteArray kMd5 = "0123456789abcdef0123456789abcdef";
const QByteArray kChunk4 = R"([{"offset":0,"size":4,"md5":"0123456789abcdef0123456789abcdef"}])";

// Takes the expected wording from Qt's own parser, so the rows do not depend on how the Qt in use
// phrases a parse error.
QString parseErrorOf(const QByteArray& text)
{
    QJsonParseError error;
    QJsonDocument::fromJson(text, &error);
    return error.errorString();
}

// Each arg() fills the lowest-numbered marker left, so the order must stay version, code, detail.
// With detail last, a percent sign inside it is not taken for a marker.
QString failure(const QString& version, int code, const QString& detail)
{
    return QString("InitGameChunkResourceModel failed for version: %1, errCode: %2, err: %3")
        .arg(version)
        .arg(code)
        .arg(detail);
}

// Joins one chunk entry as JSON text without escaping, so md5 must hold no quote or backslash.
// Offset and size are unsigned, which means negative or fractional values have to be written as
// raw JSON instead.
QByteArray chunk(quint64 offset, quint64 size, const QByteArray& md5 = kMd5)
{
    return "{\"offset\":" + QByteArray::number(offset) + ",\"size\":" + QByteArray::number(size) +
           ",\"md5\":\"" + md5 + "\"}";
}
} // namespace

// Qt Test runs the private slots in declaration order. A slot named with the suffix _data runs
// before its partner, which is then called once for each row.
class TestChunkResourceModel : public QObject
{
    Q_OBJECT
private slots:
    void defaults();
    void nullModel();
    void documentErrors_data();
    void documentErrors();
    void builds();
    void emptyFiles_data();
    void emptyFiles();
    void hostileLists_data();
    void hostileLists();
};

void TestChunkResourceModel::defaults()
{
    const LdGameChunkResourceModel m;
    QVERIFY(!m.valid);
    // QCOMPARE needs both sides to have the same type, hence the quint64 around the literal.
    QCOMPARE(m.totalSize, quint64(0));
    QVERIFY(m.version.isEmpty());
    QVERIFY(m.fileModels.isEmpty());
}

void TestChunkResourceModel::nullModel()
{
    QString error;
    QCOMPARE(InitGameChunkResourceModel(nullptr, error), -1);
    // With no model there is no version to read, so the message carries an empty one.
    QCOMPARE(error, failure("", -1, "chunkModel is nullptr"));
}

void TestChunkResourceModel::documentErrors_data()
{
    // Column names and types must match the QFETCH lines in documentErrors, or the fetch fails at
    // run time.
    QTest::addColumn<QByteArray>("fileList");
    QTest::addColumn<QByteArray>("chunkList");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("detail");

    // A sound list to pair with a faulty one, so that a row has a single fault to report.
    const Lists good = makeLists(threeFiles());
    QTest::newRow("file list empty") << QByteArray() << good.chunkList << -1 << "game file json empty";
    QTest::newRow("chunk list empty") << good.fileList << QByteArray() << -1 << "game chunk json empty";
    // Both texts are at fault here, and the expected message names the file list: it is checked
    // first. The next row shows the same order for parse errors.
    QTest::newRow("both empty") << QByteArray() << QByteArray() << -1 << "game file json empty";
    QTest::newRow("file list broken")
        << QByteArray("{") << QByteArray("{") << -2 << "game file json parse error: " + parseErrorOf("{");
    QTest::newRow("chunk list broken") << good.fileList << QByteArray("{\"data\":") << -2
                                       << "game chunk json parse error: " + parseErrorOf("{\"data\":");
    QTest::newRow("file list array") << QByteArray("[]") << QByteArray("[]") << -2
                                     << "game file json is not object";
    QTest::newRow("resource not array")
        << QByteArray(R"({"resource":{}})") << good.chunkList << -2 << "game file json resource is not array";
    QTest::newRow("chunk list array")
        << good.fileList << QByteArray("[]") << -2 << "game chunk json is not object";
    QTest::newRow("data not object") << good.fileList << QByteArray(R"({"data":[]})") << -2
                                     << "game chunk json data is not object";
    QTest::newRow("entry not object") << QByteArray(R"({"resource":["a.pak"]})") << good.chunkList << -2
                                      << "game file json resource 0 data wrong";
    QTest::newRow("entry empty") << QByteArray(R"({"resource":[{}]})") << good.chunkList << -2
                                 << "game file json resource 0 data wrong";
    // The first entry is well formed and the second has its size as a string, so the message must
    // carry index 1, counted from 0.
    QTest::newRow("size as text") << QByteArray(R"({"resource":[{"dest":"readme.txt","md5":")" + kMd5 +
                                                R"(","size":5},)"
                                                R"({"dest":"b","md5":"x","size":"12"}]})")
                                  << good.chunkList << -2 << "game file json resource 1 data wrong";
    QTest::newRow("dest as number") << QByteArray(R"({"resource":[{"dest":5,"md5":"x","size":1}]})")
                                    << good.chunkList << -2 << "game file json resource 0 data wrong";
    QTest::newRow("md5 missing") << QByteArray(R"({"resource":[{"dest":"a","size":1}]})") << good.chunkList
                                 << -2 << "game file json resource 0 data wrong";
    // The file has 4 bytes but the chunk list knows only b.pak. A missing entry is an error for a
    // file with content, unlike the empty file in emptyFiles.
    QTest::newRow("no chunks listed")
        << oneFile("\"a.pak\"", kMd5, "4", kChunk4).fileList << QByteArray(R"({"data":{"b.pak":[]}})") << -2
        << "game chunk json data error: a.pak";
    QTest::newRow("chunks not array")
        << oneFile("\"a.pak\"", kMd5, "4", "{}").fileList << oneFile("\"a.pak\"", kMd5, "4", "{}").chunkList
        << -2 << "game chunk json data error: a.pak";
    const Lists badChunk = oneFile("\"a.pak\"", kMd5, "4", R"([{"offset":0,"size":"4","md5":"x"}])");
    QTest::newRow("model invalid") << badChunk.fileList << badChunk.chunkList << -2
                                   << "ChunkDownModel invalid: a.pak";
    // Size 0 is refused here because a 4-byte chunk is listed for the file; without chunks the
    // same size is accepted.
    const Lists zero = oneFile("\"a.pak\"", kMd5, "0", kChunk4);
    QTest::newRow("size 0") << zero.fileList << zero.chunkList << -2 << "ChunkDownModel invalid: a.pak";
}

void TestChunkResourceModel::documentErrors()
{
    QFETCH(QByteArray, fileList);
    QFETCH(QByteArray, chunkList);
    QFETCH(int, code);
    QFETCH(QString, detail);
    LdGameChunkResourceModel m;
    m.version = "1.2.3";
    m.resourceJson = fileList;
    m.chunkJson = chunkList;
    QString error;
    QCOMPARE(InitGameChunkResourceModel(&m, error), code);
    QCOMPARE(error, failure("1.2.3", code, detail));
    // The model is new, so valid must still be false and no file may have been added before the
    // fault was found.
    QVERIFY(!m.valid);
    QVERIFY(m.fileModels.isEmpty());
}

void TestChunkResourceModel::builds()
{
    const QList<File> files = threeFiles();
    const Lists lists = makeLists(files);
    LdGameChunkResourceModel m;
    m.version = "1.0";
    m.resourceJson = lists.fileList;
    m.chunkJson = lists.chunkList;
    // A marker text, to prove that success leaves the caller's error string alone.
    QString error = "untouched";
    QCOMPARE(InitGameChunkResourceModel(&m, error), 0);
    QCOMPARE(error, QString("untouched"));
    QVERIFY(m.valid);
    QCOMPARE(m.totalSize, quint64(10000 + 300 + 5));
    // A failed QCOMPARE returns from the slot, so the at() calls below are not reached with too
    // few models.
    QCOMPARE(m.fileModels.size(), 3);
    for (int i = 0; i < files.size(); ++i) {
        const LdChunkDownModel& f = m.fileModels.at(i);
        QCOMPARE(f.destPath, files.at(i).dest);
        QCOMPARE(f.md5, md5Of(files.at(i).content));
        QCOMPARE(f.size, quint64(files.at(i).content.size()));
        // Walks the chunks as a gapless run: each must start where the one before ended, and the
        // last must end at the file size. Chunks of 4 and 3 bytes, for instance, need offsets 0
        // and 4 and a size of 7. Hashing the matching slice of content also ties each md5 to its
        // own bytes.
        quint64 next = 0;
        for (const ChunkInfo& c : f.chunkInfos) {
            QCOMPARE(c.offset, next);
            QCOMPARE(c.md5, md5Of(files.at(i).content.mid(int(c.offset), int(c.size))));
            next += c.size;
        }
        QCOMPARE(next, f.size);
    }
    QCOMPARE(m.fileModels.at(0).chunkInfos.size(), 3);
    QCOMPARE(m.fileModels.at(1).chunkInfos.size(), 3);
}

void TestChunkResourceModel::emptyFiles_data()
{
    // Two ways to say that e.txt has no chunks: an empty array, or no key for it at all. Both must
    // build.
    QTest::addColumn<QByteArray>("chunkList");
    QTest::newRow("empty chunk array") << QByteArray(R"({"data":{"a.pak":)" + kChunk4 + R"(,"e.txt":[]}})");
    QTest::newRow("no chunk entry") << QByteArray(R"({"data":{"a.pak":)" + kChunk4 + "}}");
}

void TestChunkResourceModel::emptyFiles()
{
    QFETCH(QByteArray, chunkList);
    // A release may hold empty files: they have no chunks to list.
    const QByteArray md5 = md5Of(QByteArray()).toLatin1();
    LdGameChunkResourceModel m;
    m.version = "1.0";
    m.resourceJson = R"({"resource":[{"dest":"a.pak","md5":")" + kMd5 +
                     R"(","size":4},{"dest":"e.txt","md5":")" + md5 + R"(","size":0}]})";
    m.chunkJson = chunkList;
    QString error;
    QCOMPARE(InitGameChunkResourceModel(&m, error), 0);
    QVERIFY(m.valid);
    // The empty file still gets its own model, so it is not dropped from the result; it just adds
    // nothing to the total of 4.
    QCOMPARE(m.fileModels.size(), 2);
    QCOMPARE(m.fileModels.at(1).destPath, QString("e.txt"));
    QCOMPARE(m.fileModels.at(1).size, quint64(0));
    QVERIFY(m.fileModels.at(1).chunkInfos.isEmpty());
    QCOMPARE(m.totalSize, quint64(4));
}

void TestChunkResourceModel::hostileLists_data()
{
    QTest::addColumn<QByteArray>("fileList");
    QTest::addColumn<QByteArray>("chunkList");
    QTest::addColumn<QString>("detail");

    const QByteArray c4 = "[" + chunk(0, 4) + "]";
    // dest, size and chunks are pasted in as JSON text, so dest brings its own quotes and size can
    // be something like 4.5.
    auto row = [&](const char* name, const QByteArray& dest, const QByteArray& md5, const QByteArray& size,
                   const QByteArray& chunks, const QString& detail) {
        const Lists l = oneFile(dest, md5, size, chunks);
        QTest::newRow(name) << l.fileList << l.chunkList << detail;
    };
    row("parent", "\"../x\"", kMd5, "4", c4,
        "game file json resource dest rejected: ../x (parent folder name \"..\")");
    row("climbs out", "\"a/../../etc/passwd\"", kMd5, "4", c4,
        "game file json resource dest rejected: a/../../etc/passwd (parent folder name \"..\")");
    // One leading slash is tolerated, as the last row shows, so it takes two to be refused as
    // absolute. The message quotes the path as listed.
    row("absolute", "\"//etc/passwd\"", kMd5, "4", c4,
        "game file json resource dest rejected: //etc/passwd (absolute path)");
    // Two layers of escaping: the C++ literal yields JSON with doubled backslashes, which parses
    // to a\..\b. The reason given is the backslash, not the parent folder name.
    row("backslash", "\"a\\\\..\\\\b\"", kMd5, "4", c4,
        "game file json resource dest rejected: a\\..\\b (backslash)");
    row("drive", "\"C:/Windows/x.dll\"", kMd5, "4", c4,
        "game file json resource dest rejected: C:/Windows/x.dll (drive letter)");
    // JSON can carry a NUL as an escape. The message must show it as the visible text \x00, and
    // the newline below as \x0a.
    row("nul", "\"a\\u0000b\"", kMd5, "4", c4,
        "game file json resource dest rejected: a\\x00b (NUL character)");
    row("newline", "\"a\\nb\"", kMd5, "4", c4,
        "game file json resource dest rejected: a\\x0ab (control character)");
    row("file md5 short", "\"a.pak\"", "abc", "4", c4, "game file json resource md5 invalid: a.pak");
    row("file md5 not hex", "\"a.pak\"", "zz23456789abcdef0123456789abcdef", "4", c4,
        "game file json resource md5 invalid: a.pak");
    row("chunk md5 31 digits", "\"a.pak\"", kMd5, "4", "[" + chunk(0, 4, kMd5.left(31)) + "]",
        "game chunk json chunk 0 md5 invalid: a.pak");
    // This path is exactly 32 characters long, so a length check alone would let it through; the
    // digits must be checked too. The sound first chunk makes the reported index 1.
    row("chunk md5 is a path", "\"a.pak\"", kMd5, "8",
        "[" + chunk(0, 4) + "," + chunk(4, 4, "../../../../../../../../etc/pass") + "]",
        "game chunk json chunk 1 md5 invalid: a.pak");
    row("chunk md5 empty", "\"a.pak\"", kMd5, "4", "[" + chunk(0, 4, "") + "]",
        "game chunk json chunk 0 md5 invalid: a.pak");
    row("overlap", "\"a.pak\"", kMd5, "8", "[" + chunk(0, 5) + "," + chunk(4, 4) + "]",
        "game chunk json layout invalid: a.pak (chunk at offset 4 overlaps the bytes before 5)");
    // The chunks cover 0 to 4 and 5 to 8, so the last one ends at the file size. Only comparing
    // each offset with the previous end reveals the missing byte.
    row("gap", "\"a.pak\"", kMd5, "8", "[" + chunk(0, 4) + "," + chunk(5, 3) + "]",
        "game chunk json layout invalid: a.pak (gap from 4 to 5)");
    row("short of the size", "\"a.pak\"", kMd5, "8", c4,
        "game chunk json layout invalid: a.pak (chunks end at 4, file size is 8)");
    row("past the size", "\"a.pak\"", kMd5, "4", "[" + chunk(0, 4) + "," + chunk(4, 4) + "]",
        "game chunk json layout invalid: a.pak (chunk at offset 4 runs past the file size 4)");
    row("chunk over 64 MiB", "\"a.pak\"", kMd5, "67108865", "[" + chunk(0, 67108865) + "]",
        "game chunk json layout invalid: a.pak (chunk at offset 0 has 67108865 bytes, more than 67108864)");
    // Offsets and sizes add up to 4 even with the empty chunk, so it needs a check of its own.
    row("zero-size chunk", "\"a.pak\"", kMd5, "4", "[" + chunk(0, 0) + "," + chunk(0, 4) + "]",
        "game chunk json layout invalid: a.pak (chunk at offset 0 is empty)");
    row("negative size", "\"a.pak\"", kMd5, "-8", c4, "game file json resource size invalid: a.pak");
    // Cut down to a whole number, 4.5 would become 4 and match the chunk, so the fraction has to
    // be refused before any conversion.
    row("fractional size", "\"a.pak\"", kMd5, "4.5", c4, "game file json resource size invalid: a.pak");
    // The chunk covers 4 bytes, yet the size is what gets reported: it is judged before the
    // layout.
    row("size beyond any disk", "\"a.pak\"", kMd5, "17592186044417", c4,
        "game file json resource size invalid: a.pak");
    row("negative chunk offset", "\"a.pak\"", kMd5, "4",
        R"([{"offset":-4,"size":4,"md5":"0123456789abcdef0123456789abcdef"}])",
        "game chunk json chunk 0 offset or size invalid: a.pak");
    row("fractional chunk size", "\"a.pak\"", kMd5, "4",
        R"([{"offset":0,"size":4.5,"md5":"0123456789abcdef0123456789abcdef"}])",
        "game chunk json chunk 0 offset or size invalid: a.pak");

    // The same file twice, once with the lists' leading slash.
    const QByteArray twice = R"({"resource":[{"dest":"/a.pak","md5":")" + kMd5 + R"(","size":4},)" +
                             R"({"dest":"a.pak","md5":")" + kMd5 + R"(","size":4}]})";
    // Both spellings have chunks, leaving the repeated path as the sole fault. The paths are
    // compared without the leading slash, and the message shows that form.
    QTest::newRow("listed twice") << twice
                                  << QByteArray(R"({"data":{"/a.pak":)" + c4 + R"(,"a.pak":)" + c4 + "}}")
                                  << "game file json resource dest listed twice: a.pak";
}

void TestChunkResourceModel::hostileLists()
{
    QFETCH(QByteArray, fileList);
    QFETCH(QByteArray, chunkList);
    QFETCH(QString, detail);

    // A model built before keeps everything it had: nothing of the rejected lists is taken.
    const Lists good = makeLists(threeFiles());
    LdGameChunkResourceModel m;
    m.version = "2.0";
    m.resourceJson = good.fileList;
    m.chunkJson = good.chunkList;
    QString error;
    QCOMPARE(InitGameChunkResourceModel(&m, error), 0);
    // QVector shares its data until one side is changed, so this copy keeps the old models even if
    // the second call alters the member.
    const QVector<LdChunkDownModel> before = m.fileModels;

    m.resourceJson = fileList;
    m.chunkJson = chunkList;
    QCOMPARE(InitGameChunkResourceModel(&m, error), -2);
    QCOMPARE(error, failure("2.0", -2, detail));
    // valid stays true because it describes the models still held, not the outcome of the last
    // call. The total is likewise that of the first build, 10000 + 300 + 5.
    QVERIFY(m.valid);
    QCOMPARE(m.totalSize, quint64(10305));
    QCOMPARE(m.fileModels.size(), before.size());
    for (int i = 0; i < before.size(); ++i)
        QCOMPARE(m.fileModels.at(i).destPath, before.at(i).destPath);
}

// Supplies main() with a QCoreApplication, so no display is needed. The .moc include must follow
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestChunkResourceModel)
#include "tst_chunkresourcemodel.moc"
