// The generated publisher CDN: two versions that differ the ways updates do, indexes the launcher's
// stores accept, and both CDN addresses reaching the same files through nginx.
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Game/LdGameFileDataManager.h"
#include "LdTestNginx.h"
#include "LdTestPublisherCdn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QByteArray readAll(const QString& path)
{
    QFile file(path);
    // The marker keeps an absent file apart from an empty one, which matters because version 2 has
    // a file of zero bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QHash<QString, qint64> sizes(const LdTestRelease& release)
{
    QHash<QString, qint64> out;
    for (const LdTestReleaseFile& file : release.files)
        out.insert(file.dest, file.size);
    return out;
}
} // namespace

// Most tests here need no server: the address with port 1 is only text that ends up in the
// generated indexes. Just the last test starts nginx and sends requests.
class TestPublisherCdn : public QObject
{
    Q_OBJECT

private slots:
    void versionsDifferAsAnUpdateDoes()
    {
        QTemporaryDir dir;
        LdTestPublisherCdn cdn(dir.path());
        QString error;
        QVERIFY2(cdn.write("http://127.0.0.1:1/", LdTestPublisherCdn::Switches(), &error), qPrintable(error));
        const QHash<QString, qint64> v1 = sizes(cdn.v1);
        const QHash<QString, qint64> v2 = sizes(cdn.v2);
        QVERIFY(v1.contains(LdTestPublisherCdn::kGameProgram) &&
                v2.contains(LdTestPublisherCdn::kGameProgram));
        QVERIFY(v1.contains("/Data/old.pak") && !v2.contains("/Data/old.pak"));
        // value() gives 0 for an unknown path, so a result above 0 proves both that the file is
        // listed and that it has content.
        QVERIFY(!v1.contains("/Data/level3.pak") && v2.value("/Data/level3.pak") > 0);
        QVERIFY(v1.value("/Data/config.ini") > 0);
        // The default of -1 separates a file that is listed with size 0 from one that is not
        // listed at all.
        QCOMPARE(v2.value("/Data/config.ini", -1), qint64(0));
        QCOMPARE(QFileInfo(cdn.v2.filePath("/Data/config.ini")).size(), qint64(0));

        // Two chunks of one file changed; every other file kept its bytes.
        int changedFiles = 0;
        // The loop walks version 1, so files added in version 2 are never visited. Dropped files
        // and the emptied config.ini are left out because they were checked above.
        for (auto it = cdn.v1.md5ByDest.constBegin(); it != cdn.v1.md5ByDest.constEnd(); ++it) {
            if (!cdn.v2.md5ByDest.contains(it.key()) || it.key() == "/Data/config.ini")
                continue;
            if (cdn.v2.md5ByDest.value(it.key()) != it.value())
                ++changedFiles;
        }
        QCOMPARE(changedFiles, 1);
        const QByteArray a = readAll(cdn.v1.filePath("/Data/level1.pak"));
        const QByteArray b = readAll(cdn.v2.filePath("/Data/level1.pak"));
        // Equal sizes keep the chunk borders aligned, so a difference is a change in place and not
        // a shift.
        QCOMPARE(a.size(), b.size());
        QList<int> differing;
        // Both files are compared one chunk at a time, and the offset divided by the chunk size
        // gives the chunk's number. With chunks of 100 bytes, a difference found at offset 300 is
        // chunk 3. mid() shortens a last chunk that is not full.
        for (int offset = 0; offset < a.size(); offset += int(cdn.v1.chunkSize)) {
            if (a.mid(offset, int(cdn.v1.chunkSize)) != b.mid(offset, int(cdn.v1.chunkSize)))
                differing << offset / int(cdn.v1.chunkSize);
        }
        QCOMPARE(differing, QList<int>({1, 3}));
    }

    void indexesCarryTheChosenSwitches()
    {
        QTemporaryDir dir;
        LdTestPublisherCdn cdn(dir.path());
        LdTestPublisherCdn::Switches switches;
        switches.gray = true;
        switches.experiment = true;
        switches.keyFiles = true;
        // A made-up value of 40 letters is enough, because only the number of entries is checked.
        switches.fingerprints = QStringList{QString(40, 'a')};
        QVERIFY(cdn.write("http://127.0.0.1:1/", switches));
        const QJsonObject index = QJsonDocument::fromJson(readAll(dir.path() + "/game/index.json")).object();
        // The first index describes the state before the update: version 1 is current and version
        // 2 is offered as a pre-download.
        QCOMPARE(index.value("default").toObject().value("version").toString(), QString("1"));
        QCOMPARE(index.value("predownload").toObject().value("version").toString(), QString("2"));
        QCOMPARE(index.value("predownloadSwitch").toInt(), 1);
        QCOMPARE(index.value("chunkDownloadSwitch").toInt(), 1);
        QCOMPARE(index.value("hashCacheCheckAccSwitch").toInt(), 1);
        QCOMPARE(index.value("keyFileCheckSwitch").toInt(), 1);
        QCOMPARE(index.value("fingerprints").toArray().size(), 1);
        QCOMPARE(index.value("experiment")
                     .toObject()
                     .value("download")
                     .toObject()
                     .value("dropNetworkError")
                     .toInt(),
                 1);
        const QJsonObject gray = index.value("resourcesGray").toObject();
        QCOMPARE(gray.value("graySwitch").toInt(), 1);
        QCOMPARE(gray.value("grayUrl").toString(), QString("http://127.0.0.1:1/game/gray.json"));
        // The order of the two addresses matters, since storesAcceptEverything expects them to be
        // used in this order.
        const QJsonArray cdns = index.value("default").toObject().value("cdnList").toArray();
        QCOMPARE(cdns.size(), 2);
        QCOMPARE(cdns.at(0).toObject().value("url").toString(), QString("http://127.0.0.1:1/cdn/"));
        QCOMPARE(cdns.at(1).toObject().value("url").toString(), QString("http://127.0.0.1:1/cdn2/"));

        const QJsonObject update =
            QJsonDocument::fromJson(readAll(dir.path() + "/game/index_update.json")).object();
        // The second index describes the state after the update. Version 2 is current, no
        // pre-download is left, and the gray switch is off although this test turned it on for the
        // first index.
        QCOMPARE(update.value("default").toObject().value("version").toString(), QString("2"));
        QVERIFY(!update.contains("predownload"));
        QCOMPARE(update.value("resourcesGray").toObject().value("graySwitch").toInt(), 0);
        const QJsonObject reply = QJsonDocument::fromJson(readAll(dir.path() + "/game/gray.json")).object();
        QCOMPARE(reply.value("code").toInt(), 0);
        // The gray reply wraps the whole update index in "data" beside a "code" of 0. Objects are
        // compared by content, so the layout of the text does not matter.
        QCOMPARE(reply.value("data").toObject(), update);
    }

    // The launcher's stores take the indexes and both resource lists whole.
    void storesAcceptEverything()
    {
        QTemporaryDir dir;
        LdTestPublisherCdn cdn(dir.path());
        QVERIFY(cdn.write("http://127.0.0.1:1/"));
        // The chunk manager is declared first because the store receives its address; it is then
        // also destroyed after the store.
        LdChunkDownloadManager chunk;
        LdGameFileDataManager store(&chunk);
        for (const QByteArray& index : {cdn.indexJson, cdn.updateIndexJson}) {
            QCOMPARE(store.setConfigJsonData(QString::fromUtf8(index)), 0);
            QCOMPARE(chunk.SetGameJsonData(QString::fromUtf8(index)), 0);
        }
        // The loop ended with the update index, whose current version is 2. The first index is set
        // again so that the version 1 list below meets its own configuration.
        QCOMPARE(store.setConfigJsonData(QString::fromUtf8(cdn.indexJson)), 0);
        QCOMPARE(store.setPreDownloadConfigJsonData(QString::fromUtf8(cdn.indexJson)), 0);
        QVERIFY(store.isPreDownloadValid());
        // The flag selects the list to fill: false for the current version, true for the
        // pre-download. The counts below show that the second call does not overwrite the first
        // list.
        QCOMPARE(store.setFilesJsonData(QString::fromUtf8(cdn.v1.resourceJson), false), 0);
        QCOMPARE(store.setFilesJsonData(QString::fromUtf8(cdn.v2.resourceJson), true), 0);
        QCOMPARE(store.getGameFilesJsonList().size(), cdn.v1.files.size());
        QCOMPARE(store.getPreDownloadGameFilesJsonList().size(), cdn.v2.files.size());
        // Two equal calls give different addresses, because each call moves on to the next CDN in
        // the list. An extra call before these lines would swap the results.
        QCOMPARE(store.getGameFilesPath(), QString("http://127.0.0.1:1/cdn/1/resource.json"));
        QCOMPARE(store.getGameFilesPath(), QString("http://127.0.0.1:1/cdn2/1/resource.json"));
    }

    void bothCdnAddressesServeTheSameFiles()
    {
        if (!LdTestNginx::isAvailable())
            QSKIP("nginx is not installed");
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.path() + "/root"));
        LdTestNginx nginx(dir.path() + "/root");
        // The server must run before the CDN is written, because its address goes into the
        // generated indexes.
        QVERIFY2(nginx.start(), qPrintable(nginx.errorText()));
        LdTestPublisherCdn cdn(dir.path() + "/root");
        QVERIFY(cdn.write(nginx.url("/")));
        QNetworkAccessManager network;
        QList<QByteArray> bodies;
        for (const QString& base : cdn.cdnUrls()) {
            QNetworkReply* reply = network.get(QNetworkRequest(QUrl(base + "2/files/Data/level1.pak")));
            // The finished signal is delivered through the event loop, which runs again inside
            // wait(), so the spy is connected in time.
            QSignalSpy done(reply, &QNetworkReply::finished);
            QVERIFY(done.wait(30000));
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            bodies << reply->readAll();
            delete reply;
        }
        QCOMPARE(bodies.at(0), bodies.at(1));
        // Comparing with the file on disk rules out that both addresses agree on the same wrong
        // content.
        QCOMPARE(bodies.at(0), readAll(cdn.v2.filePath("/Data/level1.pak")));
    }
};

// The network classes need an application object and its event loop, which this main provides.
QTEST_MAIN(TestPublisherCdn)
#include "tst_publishercdn.moc"
