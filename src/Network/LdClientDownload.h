#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QUrl;

// Downloads one byte range of one URL with a ranged GET and appends it to a file as it arrives.
// Checks the first response (status, Content-Length, Content-Encoding) and can drop it, ends a
// transfer that gets no data, and can cap the rate. Only 206 is written, or another 2xx status for
// an open range from byte 0 (the whole file is what was asked for). Lives on the thread that runs it; reports
// each transfer with exactly one of ldFinished / ldError, or nothing after cancel(). Never retries.
class LdClientDownload : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultCheckIntervalMs = 5000;
    static constexpr int kFirstDataLimitMs = 10000;
    static constexpr int kNoDataLimitMs = 15000;
    static constexpr qint64 kUnlimitedReadBuffer = 1048576;
    static constexpr int kSpeedTimerMs = 100;
    static constexpr int kStallCode = -100;
    // ldError code of a transfer that would have grown the file past setMaxFileBytes.
    static constexpr int kTooLargeCode = -5000;

    explicit LdClientDownload(const QString& url, QObject* parent = nullptr);
    ~LdClientDownload() override;

    // 0: request under way. -1: empty or invalid url, or one that is not http or https (ldError(-1,
    // ...) for those two), null path or no reply. -2: the file cannot be opened (after ldError(-1000, ...)).
    // The file is cut or grown to the first byte of the range before anything is appended.
    int startDownloadFile(qint64 offset, const QString& path, qint64 end);
    // The address of the next transfer, which starts from byte 0 unless given an offset. The network
    // manager and its open connections stay, so a worker fetching many files keeps its connection.
    void setUrl(const QString& url);
    // Interval of the check timer for the next request.
    void setTimeOut(int ms);
    // The two no-data limits, for tests; production keeps 10000 / 15000 ms.
    void setNoDataLimits(int firstDataMs, int afterDataMs);
    // The most bytes the file may hold, range start included; 0 for no bound. Data that would pass
    // it is not written: the transfer ends with ldError(kTooLargeCode, ...) and the file keeps what
    // it held before that read. Applies from the next startDownloadFile.
    void setMaxFileBytes(qint64 bytes) { m_llMaxFileBytes = qMax<qint64>(bytes, 0); }
    // KB/s; 0 lifts the limit, a negative value is ignored. May be called from the owner's thread.
    void updateSpeedLimit(qint64 kb);
    // Stops without any further signal. May be called from the owner's thread.
    void cancel();
    void closeFile();

    // Expected size of the whole file (0: unknown, the length check is skipped) and the flags that
    // drop a bad first response; written by the owner before startDownloadFile.
    qint64 m_fileSize = 0;
    bool m_bDropNetworkError = false;
    bool m_bDisabledCompressed = false;
    bool m_bDropWrongContentLength = false;
    bool m_bDropWrongContentEncoding = false;

public slots:
    void clientFinished();
    void clientReadyRead();
    void processSpeedLimitTimer();

signals:
    void ldProgress(qlonglong size);
    void ldFinished(int code, int ldCode);
    void ldError(int nCode, QString errorMessage);

private:
    int startRequest(const QUrl& url);
    void onCheckTimer();
    // The end of a transfer once the reply has finished and its buffer is written.
    void finishTransfer();
    void doCancel();
    // False when the response was dropped (the transfer has ended).
    bool checkFirstResponse();
    void writeData(const QByteArray& bytes);
    void stopCheckTimer();
    void closeFileLocked();
    void abortReply();
    // Lets go of the current reply without a further signal from it.
    void discardReply();
    bool hasEnd() const { return m_offsetSize > 1; }
    void emitError(int code, const QString& message);
    void emitFinished(int code, int ldCode);
    QString headerText(const QByteArray& name) const;

    std::atomic_bool m_bCancelled{false};
    qint64 m_index = 0;
    qint64 m_offsetSize = 0;
    QString m_strUrl;
    QNetworkAccessManager* m_pManager = nullptr;
    QNetworkReply* m_pReply = nullptr;
    QFile* m_pFile = nullptr;
    QMutex m_fileMutex;
    QTimer* m_pCheckTimer = nullptr;
    bool m_bDataSeen = false;
    int m_nTimeOut = kDefaultCheckIntervalMs;
    std::atomic<quint32> m_uLastDataTick{0};
    QString m_strFilePath;
    qint64 m_llMaxFileBytes = 0;
    qint64 m_llFileBytes = 0; // what the file holds: the range start and what was written since
    std::atomic_bool m_bSpeedLimitChanged{false};
    std::atomic<qint64> m_llSpeedLimit{-1};
    QTimer* m_pSpeedTimer = nullptr;
    bool m_bSpeedTimerConnected = false;
    int m_nEqualReadCount = 0;
    int m_nLastReadSize = -1;
    bool m_bAnomalyFound = false;

    int m_nFirstDataLimitMs = kFirstDataLimitMs;
    int m_nNoDataLimitMs = kNoDataLimitMs;
    bool m_bEnded = false;           // the terminal signal of this transfer was emitted
    bool m_bFirstDataClosed = false; // the reply was closed by the first-data rule
    bool m_bStallClosed = false;     // the reply was closed by the no-data rule
    bool m_bFinishStalled = false;   // the reply ended with no data for the no-data limit
    bool m_bDrainPending = false;    // the reply has finished; the speed timer writes the rest

    static std::atomic_int s_nNoDataCount;
    static std::atomic_bool s_bEmptyLengthReported;
};
