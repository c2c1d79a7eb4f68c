#pragma once

#include "ChunkDown/LdCDNData.h"
#include "Network/LdClientDownload.h"
#include "Thread/LdGameFileWorkerServices.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>

class LdGameFileDataManager;
class LdGameFileHelper;
class LdGameFileManager;
class LdGameFileMode;
class QEventLoop;
class QTimer;

// Production keeps the defaults; tests shorten them.
struct LdCDNHelperTHreadTiming
{
    int testMs = 3000;
    int checkIntervalMs = 3000;
    int firstDataLimitMs = LdClientDownload::kFirstDataLimitMs;
    int noDataLimitMs = LdClientDownload::kNoDataLimitMs;
};

// Measures the CDNs of the game index before the whole-file download starts: in random order, each
// CDN downloads real queued data for a few seconds into the staging files (which the download
// workers later continue), and is scored on what it delivered. Reports the best URL and the list
// sorted by score, lowest first.
class LdCDNHelperTHread : public QThread
{
    Q_OBJECT
public:
    using Services = LdGameFileWorkerServices;
    using Timing = LdCDNHelperTHreadTiming;

    // experimentFlags: the download manager's four flags, copied here.
    LdCDNHelperTHread(const bool* experimentFlags, const QList<LdCDNData>& cdnList,
                      const QString& resourcePath, bool isPreDownload, QObject* parent = nullptr);
    LdCDNHelperTHread(const bool* experimentFlags, const QList<LdCDNData>& cdnList,
                      const QString& resourcePath, bool isPreDownload, const Services& services,
                      const Timing& timing = Timing(), QObject* parent = nullptr);
    ~LdCDNHelperTHread() override;

    // The list in the order it is tested.
    QList<LdCDNData> cdnList() const { return m_lstCDN; }
    bool isAborted() const { return m_bAbort.load(); }
    // A scored list was sent.
    bool hasResult() const { return m_bResult.load(); }

public slots:
    void abort();

signals:
    // The chosen URL; empty when the test cannot run.
    void didFinishecCompare(QString url);
    void didCheckAndSortCDNListDone(QList<LdCDNData> cdnList, QString resourcePath);
    void downloadReceiveSize(qlonglong size, qlonglong progressValue);
    void didDownloadFinished(QString filePath, qlonglong size);
    void SignalCDNTestAborted();

protected:
    void run() override;

private:
    // How a test download ended: 1 error, 2 finished, 3 time-out.
    struct Node
    {
        QTimer* timer = nullptr;
        int abortFrom = 0;
    };

    LdGameFileDataManager* store() const;
    LdGameFileManager* files() const;
    LdGameFileHelper* helper() const;

    // Takes records until one is not yet staged completely; null when the queue is empty.
    LdGameFileMode* pickCheckFile(bool& queueEmpty);
    // The steps of run(): false from hasWork ends the run, from the two per-CDN steps skips that CDN.
    bool hasWork(int count);
    bool prepareStaging(LdGameFileMode* mode);
    bool measureCDN(int index, LdGameFileMode* mode);
    void scoreCDN(int index);
    void finishRun(int count);
    LdClientDownload* startTask(const QString& url, LdGameFileMode* mode, QObject* context);
    LdClientDownload* createClient(const QString& fileUrl, LdGameFileMode* mode, QObject* context);
    QTimer* createTestTimer(LdClientDownload* client, QObject* context);
    void checkCDNDownloadFile(int code, LdGameFileMode* mode);
    void endTask(LdClientDownload* client, int reason);
    void completed(LdGameFileMode* mode);
    void pushBack();

    const Services m_services;
    const Timing m_timing;
    QList<LdCDNData> m_lstCDN;
    const QString m_strResourcePath;
    QMutex m_mutex;
    qint64 m_llStartTime = 0;
    qint64 m_llEndTime = 0;
    qint64 m_llTestBytes = 0;
    qint64 m_llLastProgress = 0;
    QString m_strStagingPath;
    QString m_strBestUrl;
    float m_fBestScore = 0.0f;
    bool m_bHaveBest = false;
    QMap<LdClientDownload*, Node> m_mapRunning;
    const bool m_bIsPreDownload;
    std::atomic_bool m_bAbort{false};
    std::atomic_bool m_bResult{false};
    LdGameFileMode* m_pMode = nullptr;
    QEventLoop* m_pLoop = nullptr;

    const bool m_bDropNetworkError;
    const bool m_bDisabledCompressed;
    const bool m_bDropWrongContentLength;
    const bool m_bDropWrongContentEncoding;
};
