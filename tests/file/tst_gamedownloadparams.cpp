/*
 * Checks LdGameDownloadParams, a small store of text values in one JSON file inside a given
 * folder. Each test builds its own object on a fresh temporary folder, changes the store through
 * the object or by writing raw bytes, then compares return codes and the exact file content. A
 * result of 0 means success and -1 failure. The file is the only state the tests inspect, so
 * damaged or empty content can be planted before a call.
 */
#include "File/LdGameDownloadParams.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Succeeds only if the whole array was accepted. The file is closed when the function returns, so
// the bytes are on hand for the object under test.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty result as an empty file, so tests that care
// about existence use QFile::exists.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TstGameDownloadParams : public QObject
{
    Q_OBJECT
private slots:
    void updateAndRead();
    void readCodes_data();
    void readCodes();
    void updateOnNonObjectDeletesFile();
    void removeParams();
    void removeParamsOnEmptyFileLeavesBraces();
    void emptyFolderFailsWithoutRootFile();
    void removeFile();
};

void TstGameDownloadParams::updateAndRead()
{
    QTemporaryDir dir;
    LdGameDownloadParams params(dir.path());
    QCOMPARE(params.filePath(), dir.path() + "/game_download_params.json");
    QCOMPARE(params.updateParams("downloadTime", "12"), 0);
    QCOMPARE(readBytes(params.filePath()), QByteArray(R"({"downloadTime":"12"})"));
    QCOMPARE(params.updateParams("downloadTime", "30"), 0);
    QCOMPARE(params.updateParams("other", "x"), 0);
    // An update replaces the value of an existing key and leaves the others alone. The exact text
    // can be compared because the JSON is compact and QJsonObject keeps its keys sorted.
    QCOMPARE(readBytes(params.filePath()), QByteArray(R"({"downloadTime":"30","other":"x"})"));
    QString value;
    QCOMPARE(params.readParams("downloadTime", value), 0);
    QCOMPARE(value, QString("30"));
    QCOMPARE(params.updateParams("", "x"), -1);
}

void TstGameDownloadParams::readCodes_data()
{
    QTest::addColumn<QByteArray>("stored"); // null: no file
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("value");

    QTest::newRow("missing file") << QByteArray() << "downloadTime" << -1 << "";
    // QByteArray("") is empty but not null, so readCodes does create a file for this row, unlike
    // the one above.
    QTest::newRow("empty file") << QByteArray("") << "downloadTime" << -1 << "";
    QTest::newRow("not json") << QByteArray("abc") << "downloadTime" << -1 << "";
    QTest::newRow("array") << QByteArray("[1]") << "downloadTime" << -1 << "";
    QTest::newRow("missing key") << QByteArray(R"({"a":"1"})") << "downloadTime" << -1 << "";
    QTest::newRow("empty key") << QByteArray(R"({"a":"1"})") << "" << -1 << "";
    QTest::newRow("present") << QByteArray(R"({"downloadTime":"77"})") << "downloadTime" << 0 << "77";
    // The key exists, so the read succeeds, but a JSON number is not converted to text and the
    // value comes out empty.
    QTest::newRow("number reads as empty text")
        << QByteArray(R"({"downloadTime":77})") << "downloadTime" << 0 << "";
}

void TstGameDownloadParams::readCodes()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, key);
    QFETCH(int, result);
    QFETCH(QString, value);

    QTemporaryDir dir;
    LdGameDownloadParams params(dir.path());
    if (!stored.isNull())
        QVERIFY(writeBytes(params.filePath(), stored));
    // The old text must be gone even when the read fails: the failing rows expect an empty value.
    QString read = "stale";
    QCOMPARE(params.readParams(key, read), result);
    QCOMPARE(read, value);
}

// A file holding valid JSON that is not an object makes the update fail and deletes the file. The
// failed value is not stored, but the same call then succeeds on a clean start.
void TstGameDownloadParams::updateOnNonObjectDeletesFile()
{
    QTemporaryDir dir;
    LdGameDownloadParams params(dir.path());
    QVERIFY(writeBytes(params.filePath(), "[1]"));
    QCOMPARE(params.updateParams("downloadTime", "5"), -1);
    QVERIFY(!QFile::exists(params.filePath()));
    QCOMPARE(params.updateParams("downloadTime", "5"), 0);
    QCOMPARE(readBytes(params.filePath()), QByteArray(R"({"downloadTime":"5"})"));
}

void TstGameDownloadParams::removeParams()
{
    QTemporaryDir dir;
    LdGameDownloadParams params(dir.path());
    QCOMPARE(params.removeParams("downloadTime"), -1); // no file
    QCOMPARE(params.updateParams("downloadTime", "5"), 0);
    QCOMPARE(params.updateParams("keep", "1"), 0);
    QCOMPARE(params.removeParams("downloadTime"), 0);
    QCOMPARE(readBytes(params.filePath()), QByteArray(R"({"keep":"1"})"));
    QString value;
    QCOMPARE(params.readParams("downloadTime", value), -1);
    // Removing a key that is not there succeeds and leaves the content as it was, while a missing
    // file is a failure.
    QCOMPARE(params.removeParams("absent"), 0);
    QCOMPARE(readBytes(params.filePath()), QByteArray(R"({"keep":"1"})"));
}

// Removal treats an empty file as an object without keys and writes that back, although reading
// from such a file returns -1.
void TstGameDownloadParams::removeParamsOnEmptyFileLeavesBraces()
{
    QTemporaryDir dir;
    LdGameDownloadParams params(dir.path());
    QVERIFY(writeBytes(params.filePath(), QByteArray()));
    QCOMPARE(params.removeParams("downloadTime"), 0);
    QCOMPARE(readBytes(params.filePath()), QByteArray("{}"));
}

void TstGameDownloadParams::emptyFolderFailsWithoutRootFile()
{
    const QString rootFile = "/game_download_params.json";
    // The machine may already have such a file at the root, so the test only requires that its
    // presence does not change.
    const bool existedBefore = QFile::exists(rootFile);
    // Braces are needed: with parentheses this line would declare a function instead of an object.
    LdGameDownloadParams params{QString()};
    QString value;
    QVERIFY(params.filePath().isEmpty());
    QCOMPARE(params.updateParams("downloadTime", "1"), -1);
    QCOMPARE(params.readParams("downloadTime", value), -1);
    QCOMPARE(params.removeParams("downloadTime"), -1);
    QCOMPARE(QFile::exists(rootFile), existedBefore);
}

void TstGameDownloadParams::removeFile()
{
    QTemporaryDir dir;
    LdGameDownloadParams params(dir.path());
    const QString path = dir.path() + "/x.json";
    // Deleting a file that does not exist counts as success. The path is taken from the argument,
    // not from filePath().
    QCOMPARE(params.removeFile(path), 0);
    QVERIFY(writeBytes(path, "{}"));
    QCOMPARE(params.removeFile(path), 0);
    QVERIFY(!QFile::exists(path));
}

QTEST_GUILESS_MAIN(TstGameDownloadParams)
#include "tst_gamedownloadparams.moc"
