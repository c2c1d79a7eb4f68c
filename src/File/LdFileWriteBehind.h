#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

// Writes one file behind its owner's back: write() and remove() only note the file's next state and
// return, and a thread of this object replaces the file atomically (temporary file, sync, rename)
// or deletes it after a short gathering delay, one write for a burst of changes. The owner sees the
// noted state through pending() until it is on disk. flush() writes at once and waits; the
// destructor writes what is pending before it returns. A failed write is not tried again: the file
// keeps its previous content and the error handler hears of it.
class LdFileWriteBehind
{
public:
    static constexpr int kDefaultDelayMs = 100;

    enum class Pending
    {
        None,
        Write,
        Remove
    };

    // Called on the writer thread, with no lock held: the path, the operation named by write() and
    // the reason.
    using ErrorHandler =
        std::function<void(const QString& path, const QString& operation, const QString& error)>;

    explicit LdFileWriteBehind(ErrorHandler onError = ErrorHandler(), int delayMs = kDefaultDelayMs);
    ~LdFileWriteBehind();
    LdFileWriteBehind(const LdFileWriteBehind&) = delete;
    LdFileWriteBehind& operator=(const LdFileWriteBehind&) = delete;

    // The file at path is to hold content; operation names the change in error reports.
    void write(const QString& path, const QByteArray& content, const QString& operation = QString());
    // The file at path is to be gone.
    void remove(const QString& path);
    // The state not yet on disk, with its content for a write.
    Pending pending(QByteArray* content = nullptr) const;
    // Writes every change noted so far now and waits for the disk: 0, or -1 when the last write failed.
    int flush();
    void setDelay(int ms);

private:
    void note(Pending kind, const QString& path, const QByteArray& content, const QString& operation);
    void run();

    const ErrorHandler m_fnOnError;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::unique_ptr<QThread> m_pThread;
    Pending m_pending = Pending::None;
    QString m_strPath;
    QByteArray m_content;
    QString m_strOperation;
    // Changes noted so far, and the last one the writer has finished with.
    quint64 m_nNoted = 0;
    quint64 m_nDone = 0;
    int m_nLastResult = 0;
    int m_nDelayMs;
    bool m_bNow = false;
    bool m_bStop = false;
};
