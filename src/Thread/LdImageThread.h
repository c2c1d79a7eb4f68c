#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

class LdBarNewsModel;
class LdClientDownload;
class QEventLoop;
class QPixmap;

// Gets the banner pictures of the home page into the carousel image cache, named by their MD5.
// A cached picture with the right MD5 is handed over at once from addModel; any other is queued
// and downloaded on the worker, one at a time, checked by MD5 and handed over. A picture that
// fails goes back into the queue and waits before its next try (1 s, doubling up to 60 s), so the
// other pictures go first and a broken one costs no busy loop. Records are never dropped for
// failing; only abort and destruction remove them.
//
// The object lives on the main thread: addModel, abort, the download handlers and the pixmaps run
// there; the run loop and the network traffic run on the worker.
class LdImageThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int kFirstRetryDelayMs = 1000;
    static constexpr int kMaxRetryDelayMs = 60000;
    // A banner larger than this is not read into memory; it counts as a wrong file.
    static constexpr qint64 kMaxImageBytes = qint64(64) * 1024 * 1024;

    explicit LdImageThread(QObject* parent = nullptr);
    // Stops the worker before freeing the records it still holds.
    ~LdImageThread() override;

    // Gives the record the next index and hands over its cached picture, or queues it and starts
    // the worker. The thread owns a queued record. -1 for a null record, an empty image URL or a
    // cache path that cannot be made (the caller keeps that record); 0 otherwise.
    int addModel(LdBarNewsModel* model);
    // The cache file of a picture: "<carousel folder>/<md5>.<extension>". -1 for an empty URL, an
    // md5 that is not 32 hex digits, or a folder that cannot be made.
    int getImageFilePath(QString& imageFilePath, const QString& imageUrl, const QString& md5);
    // A new pixmap from the file when its MD5 is md5 (any letter case); null otherwise. A file with
    // another MD5 is deleted.
    QPixmap* readFinishedFile(const QString& filePath, const QString& md5);
    // Forgets the current feed: indexes start at 0 again, queued records are deleted and the
    // current download is cancelled. Records added afterwards are served like any others.
    void abort();

signals:
    // Emitted on the main thread; the receiver owns pixmap, url points into the record.
    void downloadFinished(int index, QPixmap* pixmap, const QString* url, QString carouselNotes);
    // Emitted on the main thread.
    void SignalDownloadFailed(QString imageUrl);
    // Emitted on the worker when its queue is empty.
    void SignalFinished();

protected:
    void run() override;

private:
    struct Item
    {
        LdBarNewsModel* model = nullptr;
        int failures = 0;
        QDeadlineTimer notBefore{0};
        quint64 feed = 0; // the feed it was queued in; abort starts a new one
    };

    // Makes sure a run loop will take the queued records.
    void ensureWorker();
    // 0 when the request went out; negative when it could not start.
    int startNextDownload();
    // Both act only for the download they were connected for, so an error emitted by a start that
    // failed (handled by the run loop) never touches the next download.
    void onDownloadFinished(quint64 serial, int code, int ldCode);
    void onDownloadError(quint64 serial, int nCode, const QString& errorMessage);

    // Back into the queue with its next retry time, or deleted when its feed was aborted. Called
    // with the mutex held.
    void requeueLocked(Item item);
    // Ends the worker's wait for the current download. Called with the mutex held.
    void endWaitLocked();
    QString carouselFolder() const;

    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    QList<Item> m_lstQueue;
    Item m_current;
    LdClientDownload* m_pDownload = nullptr; // lives on the worker
    QEventLoop* m_pWaitLoop = nullptr;       // the worker's wait for the current download
    quint64 m_nSerial = 0;                   // of the download the handlers may act for; 0: none
    bool m_bWaitEnded = false;
    int m_nNextIndex = 0;
    bool m_bAbort = false;
    quint64 m_nFeed = 1;
    bool m_bWorkerActive = false; // the run loop will still take queued records
    bool m_bStop = false;
};
