#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

class LdClientDownload;
class QEventLoop;

// The worker shared by the issue-icon and social-image threads: fetches a queue of files into one
// image folder, one at a time, skipping files whose cached copy has the expected MD5 and checking
// every download by MD5. A failed file goes to the end of the queue; the run ends when the queue
// was empty right after the last take, then emits downloadFinshed. The twins differ only in how
// records become entries and in their log texts.
class LdIconDownloadThread : public QThread
{
    Q_OBJECT
public:
    // A failing entry is tried at most this often, each try at least kRetrySpacingMs after the
    // failure before it, so entries that always fail cannot keep the thread busy.
    static constexpr int kMaxTries = 3;
    static constexpr int kRetrySpacingMs = 1000;
    // Pause after an entry that was done without a download.
    static constexpr int kSkipPauseMs = 50;

    struct Entry
    {
        QString url;
        QString md5;
        QString filePath;
        int failures = 0;
        QDeadlineTimer notBefore{0};
    };

    // The log texts that tell the twins apart.
    struct Texts
    {
        const char* queueBuilt;  // record count, entry count
        const char* queueEmpty;  // no arguments
        const char* runEnded;    // no arguments
        const char* urlEmpty;    // no arguments
        const char* startFailed; // the url
    };

    ~LdIconDownloadThread() override;

    QString imageFolder() const { return m_strImageFolder; }

signals:
    void downloadFinshed();

protected:
    // Entries are written only inside imageFolder; any other path is skipped.
    LdIconDownloadThread(const Texts& texts, const QString& imageFolder, const QList<Entry>& entries,
                         int recordCount, QObject* parent);

    void run() override;

private:
    // 0: a download started and the worker waits for its end; otherwise the entry is done.
    int startDownload();
    static bool checkFileMd5(const QString& filePath, const QString& md5);

    // Both run on the thread that owns this object and act only for the download they were
    // connected for: a download that failed to start is handled by the run loop alone.
    void onDownloadFinished(quint64 serial);
    void onDownloadError(quint64 serial, const QString& errorMessage);

    // Puts an entry that failed at the end of the queue, or drops it after its last try. Called
    // with the mutex held.
    void requeueLocked(Entry* entry);
    // Ends the worker's wait for the current download. Called with the mutex held.
    void endWaitLocked();

    const Texts m_texts;
    const QString m_strImageFolder;

    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    QList<Entry*> m_lstQueue;
    Entry* m_pCurrent = nullptr;
    LdClientDownload* m_pDownload = nullptr; // lives on the worker thread
    QEventLoop* m_pWaitLoop = nullptr;       // the worker's wait for the current download
    quint64 m_nSerial = 0;                   // of the download the handlers may act for; 0: none
    bool m_bWaitEnded = false;
    bool m_bStop = false;
};
