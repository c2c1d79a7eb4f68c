#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <cstdarg>

#if defined(__GNUC__)
#define LD_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define LD_PRINTF_FORMAT(fmtIndex, firstArg)
#endif

// The one logging call of the launcher. Text that comes from outside (server bodies, paths, Qt
// messages, file contents) must be passed as an argument of "%s", never as the format.
#define LD_LOG(level, ...) LdLog::instance()->log((level), __FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)
#define LD_LOGD(...) LD_LOG(0, __VA_ARGS__)
#define LD_LOGI(...) LD_LOG(1, __VA_ARGS__)
#define LD_LOGW(...) LD_LOG(2, __VA_ARGS__)
#define LD_LOGE(...) LD_LOG(3, __VA_ARGS__)

// One formatted line: text, "\n" and a terminating zero in a fixed block.
struct LdLogLine
{
    static constexpr int kSize = 4096;
    char text[kSize];
};

// Scrambled, rotating log. Any thread queues lines; one writer thread appends them to an hourly
// file under "<per-game cache>/log/<yyyy-MM-dd>/". The writer sleeps until a line is queued, then
// gathers for up to 50 ms so that a burst costs one append; with nothing queued it never wakes.
class LdLog : public QThread
{
    Q_OBJECT
public:
    static constexpr int kMaxPending = 10000;         // more pending lines than this: drop
    static constexpr qint64 kMaxFileBytes = 10485760; // roll over at 10 MiB
    static constexpr int kMaxFileIndex = 4;           // "_1" .. "_4"
    static constexpr int kKeptDays = 7;
    static constexpr quint32 kPathRecheckMs = 900000;
    static constexpr int kFilePathCapacity = 1024;
    static constexpr int kGatherMs = 50;

    // The process-wide log; the first call starts the writer thread.
    static LdLog* instance();
    // True once instance() has created the process-wide log.
    static bool isCreated();

    // Names the folder that holds "log" for the process-wide log; asked when the writer starts and
    // at every path recheck. The entry point hands it over before its first line: the log itself
    // knows nothing of the application's folders. Without one the process-wide log writes nothing.
    using RootFolderSource = QString (*)();
    static void setRootFolderSource(RootFolderSource source);

    // A private log, not started; tests build one per scenario. rootFolder is the folder that
    // holds "log" (empty: the one named by the root folder source).
    explicit LdLog(const QString& rootFolder = QString(), QObject* parent = nullptr);
    ~LdLog() override;

    void log(int level, const char* file, int line, const char* function, const char* format, ...)
        LD_PRINTF_FORMAT(6, 7);
    void vlog(int level, const char* file, int line, const char* function, const char* format, va_list args)
        LD_PRINTF_FORMAT(6, 0);

    // Sets the stop flag and waits for the writer, which writes the lines pending at that moment.
    // Lines logged afterwards stay pending.
    void stop();

    QString calculateLogFileName();
    QString logFilePath();
    void removeOldLogDirs();
    // Appends a batch of scrambled lines; fileFull is set once the file has reached its size limit.
    bool writeBytes(const QString& filePath, const QByteArray& bytes, bool& fileFull);

    int pendingCount() const;
    bool isStopped() const { return m_bStop.load(); }

    // Formats one line into a record exactly as it reaches the file before scrambling.
    static bool formatLine(LdLogLine* record, int level, const char* file, int line, const char* function,
                           const char* message);

protected:
    void run() override;

private:
    QString rootFolder() const;

    QString m_strFilePath;
    std::atomic_bool m_bStop{false};
    // The lines waiting, scrambled, one after the other: a busy thread's line costs a copy into
    // this buffer, not an allocation of its own.
    QByteArray m_pending;
    int m_nPendingLines = 0;
    mutable QMutex m_mutex;
    // Signalled under m_mutex when the first line joins an empty queue, and at stop().
    QWaitCondition m_wake;
    const QString m_strRootOverride;
};
