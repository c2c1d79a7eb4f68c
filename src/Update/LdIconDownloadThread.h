#pragma once

#include "Update/LdBoundedDownload.h"

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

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
    // An icon or QR code larger than this is not one: its download stops there and counts as a
    // failure of the entry.
    static constexpr qint64 kMaxImageBytes = qint64(8) * 1024 * 1024;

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
    // The download cap of one file; tests lower it. Before start.
    void setMaxImageBytes(qint64 bytes) { m_llMaxImageBytes = bytes; }

signals:
    void downloadFinshed();

protected:
    // Entries are written only inside imageFolder; any other path is skipped.
    LdIconDownloadThread(const Texts& texts, const QString& imageFolder, const QList<Entry>& entries,
                         int recordCount, QObject* parent);

    void run() override;

private:
    // Fetches the entry taken; true when the worker pauses before the next (nothing was fetched).
    bool handleEntry(Entry* entry);
    static bool checkFileMd5(const QString& filePath, const QString& md5);

    // Puts an entry that failed at the end of the queue, or drops it after its last try.
    void requeue(Entry* entry);

    const Texts m_texts;
    const QString m_strImageFolder;
    qint64 m_llMaxImageBytes = kMaxImageBytes;

    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    QList<Entry*> m_lstQueue;
    bool m_bStop = false;
    LdBoundedDownload m_download;
};
