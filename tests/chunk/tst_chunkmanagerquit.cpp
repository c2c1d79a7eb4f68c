#include "ChunkDown/LdChunkDownloadJob.h"
#include "ChunkDown/LdChunkDownloadManager.h"

#include "ChunkTestLog.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>

using ChunkTestLog::Cursor;

// The application's own end: Init hooks the manager to aboutToQuit, which ends the running job
// before the event loop returns. One scenario per process, since the loop ends only once.
class TestChunkManagerQuit : public QObject
{
    Q_OBJECT
private slots:
    void quitEndsTheRunningJob();
};

void TestChunkManagerQuit::quitEndsTheRunningJob()
{
    QTemporaryDir dir;
    LdChunkDownloadManager manager;
    QString root = dir.path() + "/cache";
    manager.Init(root, false, 15);
    manager.SetCachePath(dir.path() + "/install/launcherDownload");
    const QJsonObject section{
        {"version", "1.0"},
        {"resources", "1.0/resource.json"},
        {"resourcesBasePath", "1.0/files"},
        {"cdnList", QJsonArray{QJsonObject{{"url", "http://127.0.0.1:1/"}, {"P", 1}, {"K1", 1}, {"K2", 1}}}}};
    QCOMPARE(manager.SetGameJsonData(
                 QJsonDocument(
                     QJsonObject{{"chunkDownloadSwitch", 0}, {"predownloadSwitch", 0}, {"default", section}})
                     .toJson(QJsonDocument::Compact)),
             0);
    // Lists as a finished resource-model job leaves them (an empty set is enough here).
    auto* model = new LdGameChunkResourceModel();
    model->version = "1.0";
    model->valid = true;
    manager.InstallRequestJobResult(model, nullptr, nullptr);

    std::atomic_bool aborted{false};
    manager.SetJobRunner([&aborted](LdChunkDownloadJob* job) {
        QEventLoop loop;
        QObject::connect(job, &LdChunkDownloadJob::SignalAbort, &loop, &QEventLoop::quit,
                         Qt::QueuedConnection);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        if (!job->IsAborted())
            loop.exec();
        aborted = job->IsAborted();
        job->Run();
    });
    Cursor log;
    manager.StartChunkDownload(false, ChunkDownloadGame);
    // Quit once the job runs.
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&manager] {
        if (manager.IsJobRunning())
            QCoreApplication::quit();
    });
    poll.start(10);
    QTimer::singleShot(10000, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();

    QVERIFY(aborted.load());
    QVERIFY(!manager.IsJobRunning());
    QCOMPARE(Cursor::count(log.linesSinceStart(), "abort chunk download when about to quit"), 1);
}

QTEST_GUILESS_MAIN(TestChunkManagerQuit)
#include "tst_chunkmanagerquit.moc"
