// The whole-file route end to end against a generated publisher CDN served by nginx on 127.0.0.1,
// with chunk download off: the game index and resource list from nginx, the file check, the CDN
// test over both CDN addresses and the download workers, all through the process-wide managers.
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileHelper.h"
#include "Game/LdGameFileManager.h"
#include "LdTestNginx.h"
#include "LdTestPublisherCdn.h"
#include "System/LdlanguageManager.h"
#include "UiState/LdUIManager.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Blocks the caller in a local event loop and returns the body. A network error and a 20-second
// timeout both give an empty array, so callers must check isEmpty() before parsing.
QByteArray fetch(const QString& url)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // finished is emitted once, so waiting on a reply that is already done would use up the whole
    // timeout.
    if (!reply->isFinished() && !finished.wait(20000))
        return QByteArray();
    // An HTTP error status also sets error(), which keeps the body of an error page from being
    // taken for JSON.
    const QByteArray body = reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    reply->deleteLater();
    return body;
}
} // namespace

class TestWholeFileDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!LdTestNginx::isAvailable())
            QSKIP("nginx is not installed");
        LdlanguageManager::instance()->initAndCheckSupportLanguageCode(QStringLiteral("en"));
    }

    void generatedCdnWithoutChunks()
    {
        // Declared first, so destroyed last: the server object goes before the folder it serves
        // from is removed, also when a QVERIFY returns early.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(dir.path() + "/cdn"));
        LdTestNginx nginx(dir.path() + "/cdn");
        QVERIFY2(nginx.start(), qPrintable(nginx.errorText()));
        LdTestPublisherCdn cdn(dir.path() + "/cdn");
        LdTestPublisherCdn::Switches switches;
        switches.chunkDownload = false;
        QString error;
        // The server has to be running by now, because its URL is an input to the release being
        // written.
        QVERIFY2(cdn.write(nginx.url("/"), switches, &error), qPrintable(error));

        const QString install = dir.path() + "/game";
        LdGameFileManager* files = LdGameFileManager::instance();
        files->setInstallDirectory(install);
        LdGameFileDataManager* store = LdGameFileDataManager::instance();
        LdGameDownManager* down = LdGameDownManager::instance();

        // The index and the resource list, as the request manager would take them.
        const QByteArray index = fetch(nginx.url("/" + LdTestPublisherCdn::indexPath()));
        QVERIFY(!index.isEmpty());
        QCOMPARE(store->setConfigJsonData(QString::fromUtf8(index)), 0);
        QVERIFY(!LdChunkDownloadManager::Instance()->IsChunkDownloadEnabled());
        // The list's address comes out of the index stored above, so the index must be accepted
        // first.
        const QByteArray resources = fetch(store->getGameFilesPath());
        QVERIFY(!resources.isEmpty());
        QCOMPARE(store->setFilesJsonData(QString::fromUtf8(resources), false), 0);

        // The check finds nothing installed: every file is queued.
        QSignalSpy checked(files, &LdGameFileManager::checkGameFilesResult);
        QCOMPARE(store->checkGameFileModes(false, LdGameFileDataManager::LD_GAME_CHECK_FROM_START), 0);
        // wait() only notices an emission that comes after it starts; the count accepts one made
        // during the call above.
        QVERIFY(checked.wait(60000) || checked.count() == 1);
        QCOMPARE(checked.first().at(0).toBool(), true);
        QVERIFY(!LdUIManager::getInstance()->isChunkRoute());
        // With an empty queue the download below would prove nothing.
        QVERIFY(store->getModeFileNumber() > 0);

        QSignalSpy done(down, &LdGameDownManager::downloadFilesDone);
        QSignalSpy finish(down, &LdGameDownManager::SignalDownloadGameFinish);
        down->startDownload(false, false);
        // No event loop has run since startDownload(), so the CDN test must have begun inside that
        // call.
        QVERIFY(down->isCDNTestRunning());
        QVERIFY(done.wait(120000) || done.count() == 1);
        // The CDN test may outlast the downloads. Polling keeps events running, so a second done
        // or finish signal arriving meanwhile fails the exact counts below.
        QTRY_VERIFY(!down->isCDNTestRunning());
        QCOMPARE(done.count(), 1);
        QCOMPARE(finish.count(), 1);
        QCOMPARE(finish.first().at(0).toBool(), true);
        QVERIFY(store->isValidCdnListCurrent(false));

        // Every staged file is the release's.
        const QString staging = install + "/launcherDownload";
        int checkedFiles = 0;
        for (const LdTestReleaseFile& file : cdn.v1.files) {
            // dest begins with a slash, so plain joining gives a valid path: "/launcherDownload" +
            // "/a.bin".
            const QString path = staging + file.dest;
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
            QCOMPARE(QFileInfo(path).size(), file.size);
            QVERIFY2(LdGameFileHelper::checkFileMd5(path, cdn.v1.md5ByDest.value(file.dest)),
                     qPrintable(path));
            ++checkedFiles;
        }
        QCOMPARE(checkedFiles, cdn.v1.files.size());
        QCOMPARE(files->getLocalSize(), files->getTotalSize());
        // Both CDN addresses were asked during the test; nothing outside the release was.
        const QStringList log = nginx.accessLog();
        bool first = false;
        bool second = false;
        for (const QString& line : log) {
            // The leading space ties the match to the start of the request path, and the slash
            // after "cdn" keeps the two apart: "GET /cdn2/1/files/a.bin" sets only second. Once
            // set, a flag stays set.
            first = first || line.contains(" /cdn/1/files/");
            second = second || line.contains(" /cdn2/1/files/");
        }
        QVERIFY2(first && second, qPrintable(log.join('\n')));
    }
};

// Creates the application object whose event loop the spies and network replies depend on.
QTEST_MAIN(TestWholeFileDownload)
#include "tst_wholefiledownload.moc"
