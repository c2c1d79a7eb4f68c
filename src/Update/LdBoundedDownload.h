#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>

class LdClientDownload;
class QEventLoop;

// The one way the launcher-service workers fetch a file from a server: on the worker's own thread,
// one transfer at a time, never past a size bound. A transfer whose next read would grow the file
// past its bound (the size the index names, or the kind's cap) stops before that read is written,
// and the file is deleted; a cancel from any thread ends the transfer in flight and every later one
// until reset(), and ends a pause. The download object, and with it the network manager and its
// connections, is kept for the next transfer on the same thread; release() frees it there.
class LdBoundedDownload
{
public:
    enum class Outcome
    {
        Finished,  // the answer ended well; the file holds it
        Failed,    // the transfer failed, or could not start (started false)
        TooLarge,  // the answer is longer than the bound allows; the file is deleted
        TimeUp,    // the time the request gave ran out
        Cancelled, // cancel()
    };

    struct Request
    {
        QString url;
        QString path;
        qint64 offset = 0;       // bytes already in the file: the transfer resumes after them
        qint64 maxBytes = 0;     // the file may hold at most this many bytes
        int timeLimitMs = 0;     // > 0: the transfer ends with TimeUp after this long
        int checkIntervalMs = 0; // > 0: the download's no-data check interval
    };

    struct Result
    {
        Outcome outcome = Outcome::Failed;
        bool started = false; // a request went out
        int code = 0;         // the status, or the download's error code
        int ldCode = 0;
        QString message;
        qint64 received = 0; // bytes this transfer added to the file
    };

    struct Callbacks
    {
        std::function<void()> started;              // the request went out
        std::function<void(qint64 bytes)> progress; // bytes written since the last call
    };

    LdBoundedDownload() = default;
    // The download object must have been released on its thread (or that thread has ended).
    ~LdBoundedDownload();
    LdBoundedDownload(const LdBoundedDownload&) = delete;
    LdBoundedDownload& operator=(const LdBoundedDownload&) = delete;

    // Runs one transfer on the calling thread and returns when it has ended. Callbacks run on that
    // thread.
    Result fetch(const Request& request, const Callbacks& callbacks = Callbacks());
    // Any thread: ends the transfer in flight and refuses the next ones (Cancelled) until reset().
    void cancel();
    void reset();
    bool isCancelled() const;
    // Waits ms unless cancelled meanwhile; false when cancelled.
    bool pause(int ms);
    // Frees the download object; on the thread that fetched.
    void release();

private:
    void ensureDownload();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_bCancelled = false;
    // The running transfer's wait, for cancel(); set only while fetch() waits.
    QEventLoop* m_pLoop = nullptr;

    // The fetching thread only.
    LdClientDownload* m_pDownload = nullptr;
};
