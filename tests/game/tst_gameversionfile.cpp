/*
 * Checks the text form of the version file in memory, without touching the disk. contentFor()
 * turns a fetched list and its exclude paths into the content to save, read() takes such content
 * apart into a History, and unusedFiles() compares the old destinations with the current ones. The
 * History also carries how far the reading got, so the tests check which parts are filled in when
 * a content is refused.
 */
#include "Game/LdGameVersionFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestGameVersionFile : public QObject
{
    Q_OBJECT
private slots:
    void contentFor_data();
    void contentFor();
    void read_data();
    void read();
    void unusedFiles_data();
    void unusedFiles();
};

void TestGameVersionFile::contentFor_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("content");

    const QStringList excluded{"/Saved/", "/Logs"};
    QTest::newRow("object")
        << R"({"resource": [{"dest": "/a"}]})" << true
        << QByteArray(R"({"resource":[{"dest":"/a"}],"resourcesExcludePath":["/Saved/","/Logs"]})");
    // The paths the list was checked with replace whatever the fetched list said.
    QTest::newRow("own exclude paths replaced")
        << R"({"resource": [], "resourcesExcludePath": ["/Other"]})" << true
        << QByteArray(R"({"resource":[],"resourcesExcludePath":["/Saved/","/Logs"]})");
    // Valid JSON is not enough: the top level must be an object, since the exclude paths are
    // inserted into it.
    QTest::newRow("array") << "[1, 2]" << false << QByteArray();
    QTest::newRow("not JSON") << "{\"resource\": [" << false << QByteArray();
    QTest::newRow("empty") << "" << false << QByteArray();
}

void TestGameVersionFile::contentFor()
{
    QFETCH(QString, list);
    QFETCH(bool, ok);
    QFETCH(QByteArray, content);
    // Starts with text in it, so the refused rows also prove that a failed call empties the output
    // instead of leaving the old bytes.
    QByteArray got("left over");
    QCOMPARE(LdGameVersionFile::contentFor(list, {"/Saved/", "/Logs"}, &got), ok);
    QCOMPARE(got, content);
}

void TestGameVersionFile::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("logged");
    QTest::addColumn<bool>("gameInfo");
    QTest::addColumn<QStringList>("dests");

    const QByteArray info = R"("currentGameInfo": {"fileName": "g.zip", "md5": "m5", "version": "0.9"})";
    // The entry without "dest" stays in the list as an empty text, while the number 7 among the
    // exclude paths is dropped. That leaves three destinations and the single path "/Old/".
    QTest::newRow("whole") << QByteArray(R"({"resource": [{"dest": "/a"}, {"dest": "/b"}, {"size": 3}],
                                              "resourcesExcludePath": ["/Old/", 7], )" +
                                         info + "}")
                           << true << QString() << false << true << QStringList{"/a", "/b", ""};
    QTest::newRow("not JSON") << QByteArray("{\"resource\": [") << false << "local game verison file error,"
                              << true << false << QStringList();
    QTest::newRow("no resource") << QByteArray(R"({"resourcesExcludePath": []})") << false
                                 << "local game verison file is unvalid" << true << false << QStringList();
    // Nothing of the old list to compare with: reported, not logged, and its game info unread.
    QTest::newRow("empty resource") << QByteArray(R"({"resource": [], "resourcesExcludePath": [], )" + info +
                                                  "}")
                                    << false << "local game verison file is unvalid(resource)" << false
                                    << false << QStringList();
    // The game info is read before the missing exclude paths make the list unusable.
    QTest::newRow("no exclude paths")
        << QByteArray(R"({"resource": [{"dest": "/q"}], )" + info + "}") << false
        << "local game verison file is unvalid(resourcesExcludePath)" << true << true << QStringList{"/q"};
}

void TestGameVersionFile::read()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, usable);
    QFETCH(QString, error);
    QFETCH(bool, logged);
    QFETCH(bool, gameInfo);
    QFETCH(QStringList, dests);

    const LdGameVersionFile::History history = LdGameVersionFile::read(content);
    QCOMPARE(history.usable, usable);
    // Only the start of the error is compared, because further details may follow it, as after the
    // comma in the "not JSON" row.
    QVERIFY2(error.isEmpty() ? history.error.isEmpty() : history.error.startsWith(error),
             qPrintable(history.error));
    // error and logText are separate: the "empty resource" row has an error but nothing to log.
    QCOMPARE(!history.logText.isEmpty(), logged);
    // The column joins two flags. "empty resource" contains game info and still expects false,
    // because reading stops before it.
    QCOMPARE(history.reachedGameInfo && history.hasGameInfo, gameInfo);
    if (gameInfo) {
        QCOMPARE(history.fileName, QString("g.zip"));
        QCOMPARE(history.md5, QString("m5"));
        QCOMPARE(history.version, QString("0.9"));
    }
    // A content given up before its game info must not hand out destinations. "no exclude paths"
    // gets past that point, so its "/q" is there although the list is unusable.
    if (!history.reachedGameInfo)
        QVERIFY(history.dests.isEmpty());
    else
        QCOMPARE(history.dests, dests);
    if (usable)
        QCOMPARE(history.excludedPaths, QStringList{"/Old/"});
}

void TestGameVersionFile::unusedFiles_data()
{
    QTest::addColumn<QStringList>("old");
    QTest::addColumn<QStringList>("current");
    QTest::addColumn<QStringList>("excluded");
    QTest::addColumn<QStringList>("unused");

    QTest::newRow("dropped ones") << QStringList{"/a", "/b", "/Data/c"} << QStringList{"/a"} << QStringList()
                                  << QStringList{"/b", "/Data/c"};
    // Destinations compare as written: another case is another file.
    QTest::newRow("case") << QStringList{"/A", "/a"} << QStringList{"/a"} << QStringList()
                          << QStringList{"/A"};
    // The slash at the end of "/Logs/" matters: it covers "/Logs/l" but not "/Logsx".
    QTest::newRow("excluded") << QStringList{"/Saved/s", "/Logs/l", "/Logsx", "/b"} << QStringList()
                              << QStringList{"/Saved/", "/Logs/"} << QStringList{"/Logsx", "/b"};
    // "/Data/../../y" goes down one folder and up two, so it ends above the game folder just like
    // "../x". The empty name stands for no file at all. None of these may be reported as a file of
    // the game.
    QTest::newRow("names leaving the folder") << QStringList{"../x", "/Data/../../y", "", "/ok"}
                                              << QStringList() << QStringList() << QStringList{"/ok"};
    // The comparison goes one way: "/b" is new in the current list and is not reported.
    QTest::newRow("nothing dropped") << QStringList{"/a"} << QStringList{"/a", "/b"} << QStringList()
                                     << QStringList();
}

void TestGameVersionFile::unusedFiles()
{
    QFETCH(QStringList, old);
    QFETCH(QStringList, current);
    QFETCH(QStringList, excluded);
    QFETCH(QStringList, unused);
    // The destinations are the keys of the map; here each value repeats its key.
    QMap<QString, QString> objects;
    for (const QString& dest : current)
        objects.insert(dest, dest);
    QCOMPARE(LdGameVersionFile::unusedFiles(old, objects, excluded), unused);
}

QTEST_GUILESS_MAIN(TestGameVersionFile)
#include "tst_gameversionfile.moc"
