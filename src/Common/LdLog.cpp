#include "Common/LdLog.h"

#include "Encrypt/LdXorCodec.h"
#include "Utils/LdCommonUtil.h"

#include <QDate>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {
QMutex s_instanceMutex;
std::atomic<LdLog*> s_instance{nullptr};
std::atomic<LdLog::RootFolderSource> s_rootFolderSource{nullptr};

const char* levelLetter(int level)
{
    switch (level) {
    case 0:
        return "D";
    case 1:
        return "I";
    case 2:
        return "W";
    case 3:
        return "E";
    default:
        return nullptr;
    }
}

const char* baseName(const char* path)
{
    if (!path)
        return "";
    const char* back = std::strrchr(path, '\\');
    if (back)
        return back + 1;
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

const char* functionTail(const char* function)
{
    if (!function)
        return "";
    const char* colon = std::strrchr(function, ':');
    return colon ? colon + 1 : function;
}
} // namespace

LdLog* LdLog::instance()
{
    LdLog* log = s_instance.load(std::memory_order_acquire);
    if (log)
        return log;
    QMutexLocker locker(&s_instanceMutex);
    log = s_instance.load(std::memory_order_relaxed);
    if (!log) {
        log = new LdLog();
        // Published before the writer starts: the writer itself logs through instance().
        s_instance.store(log, std::memory_order_release);
        log->start(QThread::InheritPriority);
    }
    return log;
}

bool LdLog::isCreated()
{
    return s_instance.load(std::memory_order_acquire) != nullptr;
}

LdLog::LdLog(const QString& rootFolder, QObject* parent) : QThread(parent), m_strRootOverride(rootFolder) {}

LdLog::~LdLog()
{
    if (isRunning())
        stop();
}

bool LdLog::formatLine(LdLogLine* record, int level, const char* file, int line, const char* function,
                       const char* message)
{
    const char* letter = levelLetter(level);
    if (!letter)
        return false;
    // "yyyy-MM-dd hh:mm:ss:zzz" in local time. localtime_r reads the zone once; QDateTime's
    // local-time path looks at the zone file again for every line, which made the stamp cost more
    // than the rest of the line on busy threads. The date and time of day are made once a second
    // per thread.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t seconds = now.tv_sec;
    thread_local time_t stampSeconds = -1;
    thread_local char stamp[80];
    if (seconds != stampSeconds) {
        tm local{};
        localtime_r(&seconds, &local);
        std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        stampSeconds = seconds;
    }
    char time[96];
    std::snprintf(time, sizeof time, "%s:%03d", stamp, int(now.tv_nsec / 1000000));
    const long long threadId = static_cast<long long>(reinterpret_cast<quintptr>(QThread::currentThreadId()));
    const int n =
        std::snprintf(record->text, LdLogLine::kSize, "[VAVOVIDI][%s][%lld][%s][%s:%d][%s] %s", time,
                      threadId, letter, baseName(file), line, functionTail(function), message ? message : "");
    if (n < 0) {
        record->text[0] = '\n';
        record->text[1] = '\0';
    } else if (n < LdLogLine::kSize - 1) {
        record->text[n] = '\n';
        record->text[n + 1] = '\0';
    } else {
        record->text[LdLogLine::kSize - 2] = '\n';
        record->text[LdLogLine::kSize - 1] = '\0';
    }
    return true;
}

void LdLog::log(int level, const char* file, int line, const char* function, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlog(level, file, line, function, format, args);
    va_end(args);
}

void LdLog::vlog(int level, const char* file, int line, const char* function, const char* format,
                 va_list args)
{
    if (!levelLetter(level) || !format)
        return;
    {
        QMutexLocker locker(&m_mutex);
        if (m_nPendingLines > kMaxPending)
            return;
    }
    char message[LdLogLine::kSize];
    std::vsnprintf(message, sizeof message, format, args);

    // Not value-initialised: formatLine writes a terminated line, the rest of the buffer is unused.
    LdLogLine record;
    formatLine(&record, level, file, line, function, message);
    const size_t length = std::strlen(record.text);
    // Scrambled here, outside the lock: everything but the line's own end.
    const size_t body = (length > 0 && record.text[length - 1] == '\n') ? length - 1 : length;
    for (size_t i = 0; i < body; ++i)
        record.text[i] = char(uchar(record.text[i]) ^ LdXorCodec::kLogKey);

    QMutexLocker locker(&m_mutex);
    if (m_nPendingLines > kMaxPending)
        return;
    m_pending.append(record.text, int(length));
    ++m_nPendingLines;
    // Later lines of a burst join the batch that the writer is already gathering.
    if (m_nPendingLines == 1)
        m_wake.wakeOne();
}

void LdLog::stop()
{
    {
        QMutexLocker locker(&m_mutex);
        m_bStop.store(true);
        m_wake.wakeAll();
    }
    wait();
}

int LdLog::pendingCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_nPendingLines;
}

QString LdLog::rootFolder() const
{
    if (!m_strRootOverride.isEmpty())
        return m_strRootOverride;
    const RootFolderSource source = s_rootFolderSource.load(std::memory_order_acquire);
    return source ? source() : QString();
}

void LdLog::setRootFolderSource(RootFolderSource source)
{
    s_rootFolderSource.store(source, std::memory_order_release);
}

QString LdLog::calculateLogFileName()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString hour = now.toString("yyyy-MM-dd-hh");
    const QString day = now.toString("yyyy-MM-dd");

    const QString root = rootFolder();
    if (root.isEmpty()) {
        LD_LOGE("cachePathWithGameIdAppId is empty");
        return QString();
    }
    const QString logDir = root + "/log";
    const QString dayDir = logDir + "/" + day;
    QDir dir;
    // A folder made by another thread between the look and the mkdir is as good as our own.
    const auto ensure = [&dir](const QString& folder) {
        return dir.exists(folder) || dir.mkdir(folder) || dir.exists(folder);
    };
    if (!ensure(logDir) || !ensure(dayDir)) {
        LD_LOGE("error of path");
        return QString();
    }

    const QString base = QString("%1/%2_%3").arg(dayDir, QStringLiteral("ld_launcher"), hour);
    for (int n = 0; n <= kMaxFileIndex; ++n) {
        const QString candidate = QString("%1%2.log").arg(base, n == 0 ? QString() : QString("_%1").arg(n));
        const QFileInfo info(candidate);
        if (!info.exists() || info.size() < kMaxFileBytes)
            return candidate;
        if (n == kMaxFileIndex) {
            // Every file of this hour is full: the last one is emptied and reused.
            QFile file(candidate);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.close();
            return candidate;
        }
    }
    return QString();
}

QString LdLog::logFilePath()
{
    const QString name = calculateLogFileName();
    if (!name.isEmpty() && name.size() < kFilePathCapacity)
        m_strFilePath = name;
    return m_strFilePath;
}

void LdLog::removeOldLogDirs()
{
    const QString root = rootFolder();
    if (root.isEmpty())
        return;
    QDir logDir(root + "/log");
    if (!logDir.exists())
        return;

    QStringList kept;
    const QDate today = QDate::currentDate();
    for (int i = 0; i < kKeptDays; ++i)
        kept << today.addDays(-i).toString("yyyy-MM-dd");

    const QFileInfoList folders = logDir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& folder : folders) {
        if (kept.contains(folder.fileName()))
            continue;
        // A link that poses as a day folder goes, its target stays: never delete outside the log.
        if (folder.isSymLink())
            QFile::remove(folder.absoluteFilePath());
        else
            QDir(folder.absoluteFilePath()).removeRecursively();
    }
}

bool LdLog::writeBytes(const QString& filePath, const QByteArray& bytes, bool& fileFull)
{
    if (filePath.isEmpty())
        return false;
    FILE* fp = std::fopen(QFile::encodeName(filePath).constData(), "a+");
    if (!fp)
        return false;
    std::fseek(fp, 0, SEEK_END);
    long position = std::ftell(fp);
    position += long(std::fwrite(bytes.constData(), 1, size_t(bytes.size()), fp));
    fileFull = position >= kMaxFileBytes;
    std::fclose(fp);
    return true;
}

void LdLog::run()
{
    removeOldLogDirs();
    if (logFilePath().isEmpty()) {
        m_bStop.store(true);
        return;
    }
    quint32 lastCheck = LdCommonUtil::tickCount();
    QByteArray batch;
    while (!m_bStop.load()) {
        {
            QMutexLocker locker(&m_mutex);
            // The stop flag is set under this lock, so a stop cannot slip in between look and wait.
            while (m_nPendingLines == 0 && !m_bStop.load())
                m_wake.wait(&m_mutex);
            if (m_bStop.load())
                break;
            // Gathers the rest of a burst; a stop cuts the wait short.
            QDeadlineTimer gather(kGatherMs);
            while (!m_bStop.load() && !gather.hasExpired())
                m_wake.wait(&m_mutex, gather);
            if (m_bStop.load())
                break;
            // The emptied buffer of the last batch keeps its room for the next lines.
            batch.swap(m_pending);
            m_nPendingLines = 0;
        }
        // The hour's file is looked up again only when there is something to write.
        const quint32 now = LdCommonUtil::tickCount();
        if (quint32(now - lastCheck) > kPathRecheckMs) {
            lastCheck = now;
            logFilePath();
        }
        bool fileFull = false;
        // A batch once taken is written whole: giving up in its middle at a stop would lose
        // lines that the last pass below no longer sees.
        writeBytes(m_strFilePath, batch, fileFull);
        batch.resize(0);
        if (fileFull && logFilePath().isEmpty())
            m_bStop.store(true);
    }
    // The last lines before a stop (the reason the program ends, above all) are written too.
    {
        QMutexLocker locker(&m_mutex);
        batch.swap(m_pending);
        m_pending = QByteArray();
        m_nPendingLines = 0;
    }
    if (!batch.isEmpty() && !m_strFilePath.isEmpty()) {
        bool fileFull = false;
        writeBytes(m_strFilePath, batch, fileFull);
    }
}
