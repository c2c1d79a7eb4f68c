#pragma once

#include "Update/LdBoundedDownload.h"
#include "Update/LdServerPicture.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QSize>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <functional>

class LdBarNewsModel;
class QPixmap;

// Gets the banner pictures of the home page into the carousel image cache, named by their MD5.
// Every record is queued and served by the worker: a cached picture with the right MD5 is used as
// it is, any other is downloaded and checked by MD5. Up to kLanes pictures are fetched at once, so
// one slow server does not hold the others back. The picture's header is then read: one of more
// pixels than LdServerPicture allows is refused (one server-error report, the record is dropped),
// the others are decoded, one at a time, and scaled to the shown size, so the main thread only
// makes a pixmap of a small picture. A picture that fails its download or check goes back into the
// queue and waits before its next try (1 s, doubling up to 60 s), so the other pictures go first
// and a broken one costs no busy loop. A download that passes the size cap or the time bound stops
// there: a body that large or that slow is the server's fault and would be the same again, so it is
// reported once (a server error) and the record is dropped until the next feed names it.
//
// The object lives on the main thread: addModel, abort, the pixmaps and the signals' emission run
// there; the run loop, the network traffic, the file checks and the decoding run on the worker
// and its lanes.
class LdImageThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int kFirstRetryDelayMs = 1000;
    static constexpr int kMaxRetryDelayMs = 60000;
    // A banner larger than this is not one: its download stops there, and a cached file that
    // large is not read into memory; either counts as a wrong file.
    static constexpr qint64 kMaxImageBytes = qint64(16) * 1024 * 1024;
    // A banner that takes longer than this to arrive stops there.
    static constexpr int kMaxImageTimeMs = 60000;
    // Pictures fetched at once.
    static constexpr int kLanes = 3;

    explicit LdImageThread(QObject* parent = nullptr);
    // Stops the worker before freeing the records it still holds.
    ~LdImageThread() override;

    // Gives the record the next index, queues it and starts the worker. The thread owns a queued
    // record. -1 for a null record, an empty image URL or a cache path that cannot be made (the
    // caller keeps that record); 0 otherwise.
    int addModel(LdBarNewsModel* model);
    // The cache file of a picture: "<carousel folder>/<md5>.<extension>". -1 for an empty URL, an
    // md5 that is not 32 hex digits, or a folder that cannot be made.
    int getImageFilePath(QString& imageFilePath, const QString& imageUrl, const QString& md5);
    // False when the file is missing, empty or its MD5 is not md5 (any letter case; such a file is
    // deleted). Otherwise true, with the file decoded into picture at most the shown size. Runs on
    // the worker; callable from any thread.
    bool readFinishedImage(const QString& filePath, const QString& md5, LdServerPicture::Result* picture);
    // The size banners are shown at: pictures are decoded no larger. Any thread; it applies to the
    // pictures decoded from then on.
    void setShownSize(const QSize& size);
    QSize shownSize() const;
    // Forgets the current feed: indexes start at 0 again, queued records are deleted and the
    // current download is cancelled. Records added afterwards are served like any others.
    void abort();
    // True while a run loop is on or records wait for one: another end of a run will follow.
    bool hasWork() const;
    // The download cap; tests lower it. Before the first addModel.
    void setMaxImageBytes(qint64 bytes) { m_llMaxImageBytes = bytes; }
    // The time bound of one download; tests lower it. Before the first addModel.
    void setMaxImageTimeMs(int ms) { m_nMaxImageTimeMs = ms; }
    // Tests: called in addModel on the caller's thread right before a record with this index is
    // queued, to hold the hand-over of a feed between two of its records.
    void setQueueHookForTest(std::function<void(int index)> hook) { m_fnQueueHook = std::move(hook); }

signals:
    // Emitted on the main thread; the receiver owns pixmap, url points into the record.
    void downloadFinished(int index, QPixmap* pixmap, const QString* url, QString carouselNotes);
    // Emitted on the main thread.
    void SignalDownloadFailed(QString imageUrl);
    // The run loop found nothing left to do. Emitted with the thread's lock held: receivers connected
    // directly must be quick and must not call back into this object.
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
    // One lane of a run: takes due records until the run ends.
    void serveLane(int lane);
    // A lane's download and check of one record; it hands the record on or back.
    void fetchItem(Item item, int lane);
    // The server sent more than the cap, or too slowly: reported once, the record dropped.
    void dropOverBound(Item item, const QString& what);
    // A partial download of a cache file, never a file outside the carousel folder.
    void removeCacheFile(const QString& path);
    // On the worker: hands over a decoded picture, or drops the record of one that is refused.
    void takePicture(Item item, const LdServerPicture::Result& picture);
    // On the main thread: the decoded picture of a record, unless its feed was aborted meanwhile.
    void deliver(quint64 handOver, const QImage& image);
    void postFailure(const QString& imageUrl);
    // The file's bytes when its MD5 is md5 (any letter case); a file with another MD5 is deleted.
    bool readVerified(const QString& filePath, const QString& md5, QByteArray* bytes);
    // Decodes for the record of feed, unless that feed is aborted or the thread stops meanwhile.
    LdServerPicture::Result decodeFor(const QByteArray& bytes, quint64 feed);

    // Back into the queue with its next retry time, or deleted when its feed was aborted. Called
    // with the mutex held.
    void requeueLocked(Item item);
    QString carouselFolder() const;

    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    QList<Item> m_lstQueue;
    // Checked records on their way to the main thread, by hand-over number.
    QHash<quint64, Item> m_hashHandOver;
    quint64 m_nNextHandOver = 1;
    int m_nNextIndex = 0;
    bool m_bAbort = false;
    quint64 m_nFeed = 1;
    bool m_bWorkerActive = false; // the run loop will still take queued records
    bool m_bEnding = false;       // the run loop ended and is reporting it (SignalFinished)
    bool m_bStop = false;
    int m_nBusyLanes = 0; // lanes with a record in hand
    QSize m_shownSize;
    qint64 m_llMaxImageBytes = kMaxImageBytes;
    int m_nMaxImageTimeMs = kMaxImageTimeMs;
    std::function<void(int index)> m_fnQueueHook;
    // One decode at a time: the memory of one picture is the most decoding costs.
    QMutex m_decodeMutex;
    // One per lane, each used on its lane's thread.
    LdBoundedDownload m_downloads[kLanes];
};
