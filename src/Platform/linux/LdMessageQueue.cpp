#include "Platform/LdMessageQueue.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Each channel is a folder of message files under a private runtime folder. A sender writes a hidden
// temporary file and renames it into place, so a reader never sees half a message; a reader claims
// the oldest file by renaming it before reading, so two readers never get the same message. The file
// names sort in sending order (monotonic clock, pid, counter). The queue folder lives in
// XDG_RUNTIME_DIR when it is set, else in a per-user folder of the temporary directory.

namespace {
constexpr char kMagic[4] = {'L', 'D', 'Q', '1'};
constexpr int kFileHeaderSize = 16; // magic, type, sub-type, size
constexpr int kMaxFileSize = kFileHeaderSize + kLdShmqMaxDataSize;
constexpr char kMessageSuffix[] = ".msg";
// Channel folders untouched for this long belong to programs that are gone.
constexpr qint64 kStaleChannelSeconds = 2 * 24 * 3600;
// Hidden temporary and claimed files older than this were left by a process that died mid-way.
constexpr qint64 kStaleTempSeconds = 600;
constexpr int kMaxClaimAttempts = 64;

std::atomic<quint32> s_counter{0};

quint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return quint64(ts.tv_sec) * 1000000000ull + quint64(ts.tv_nsec);
}

qint64 monotonicMs()
{
    return qint64(monotonicNs() / 1000000ull);
}

bool isSafeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '{' || c == '}' || c == '.';
}

// The folder name of a channel: the name itself when it is plain, else "x" and its hex bytes.
QByteArray channelFolderName(const QString& channel)
{
    const QByteArray utf8 = channel.toUtf8();
    if (utf8.isEmpty() || utf8.size() > kLdShmqMaxChannelBytes)
        return QByteArray();
    bool plain = utf8.at(0) != '.' && utf8.at(0) != 'x';
    for (char c : utf8)
        plain = plain && isSafeChar(c);
    return plain ? utf8 : QByteArray("x") + utf8.toHex();
}

// Creates the folder when missing and makes sure it is a real folder of ours that only we can write.
bool ensurePrivateDir(const QByteArray& path)
{
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 0022) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

// Both ends inherit the same environment, so they agree on the folder. A runtime folder that has
// gone away is an error rather than a reason to fall back: the other end would not follow.
QByteArray rootPath()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/'))
        return runtime + "/ld-shmq";
    return QFile::encodeName(QDir::tempPath()) + "/ld-shmq-" + QByteArray::number(uint(::geteuid()));
}

void removeFolder(const QByteArray& dir)
{
    DIR* d = ::opendir(dir.constData());
    if (d) {
        while (dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            ::unlink((dir + "/" + QByteArray(e->d_name)).constData());
        }
        ::closedir(d);
    }
    ::rmdir(dir.constData());
}

// Removes leftovers of dead processes: old channel folders and old temporary or claimed files.
void sweepRoot(const QByteArray& root)
{
    DIR* d = ::opendir(root.constData());
    if (!d)
        return;
    const time_t now = ::time(nullptr);
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const QByteArray dir = root + "/" + QByteArray(e->d_name);
        struct stat st
        {
        };
        if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (now - st.st_mtime > kStaleChannelSeconds) {
            removeFolder(dir);
            continue;
        }
        DIR* inner = ::opendir(dir.constData());
        if (!inner)
            continue;
        while (dirent* f = ::readdir(inner)) {
            if (f->d_name[0] != '.' || std::strcmp(f->d_name, ".") == 0 || std::strcmp(f->d_name, "..") == 0)
                continue;
            const QByteArray file = dir + "/" + QByteArray(f->d_name);
            struct stat fst
            {
            };
            if (::lstat(file.constData(), &fst) == 0 && now - fst.st_mtime > kStaleTempSeconds)
                ::unlink(file.constData());
        }
        ::closedir(inner);
    }
    ::closedir(d);
}

// The channel's folder, created when missing; empty on failure.
QByteArray channelPath(const QString& channel, bool create)
{
    const QByteArray name = channelFolderName(channel);
    if (name.isEmpty())
        return QByteArray();
    const QByteArray root = rootPath();
    if (!create)
        return root + "/" + name;
    if (!ensurePrivateDir(root))
        return QByteArray();
    static std::once_flag swept;
    std::call_once(swept, [&root]() { sweepRoot(root); });
    const QByteArray dir = root + "/" + name;
    if (!ensurePrivateDir(dir))
        return QByteArray();
    return dir;
}

bool isMessageName(const char* name)
{
    if (name[0] == '.')
        return false;
    const size_t n = std::strlen(name);
    const size_t s = sizeof(kMessageSuffix) - 1;
    return n > s && std::strcmp(name + n - s, kMessageSuffix) == 0;
}

// The oldest message file of the folder and the number of messages; -1 when the folder cannot be read.
int scanMessages(const QByteArray& dir, QByteArray* oldest)
{
    DIR* d = ::opendir(dir.constData());
    if (!d)
        return -1;
    int count = 0;
    while (dirent* e = ::readdir(d)) {
        if (!isMessageName(e->d_name))
            continue;
        ++count;
        if (oldest && (oldest->isEmpty() || std::strcmp(e->d_name, oldest->constData()) < 0))
            *oldest = QByteArray(e->d_name);
    }
    ::closedir(d);
    return count;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Reads at most capacity bytes; -1 on error.
ssize_t readUpTo(int fd, char* data, size_t capacity)
{
    size_t total = 0;
    while (total < capacity) {
        const ssize_t n = ::read(fd, data + total, capacity - total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        total += size_t(n);
    }
    return ssize_t(total);
}

QByteArray uniqueSuffix()
{
    const quint32 counter = s_counter.fetch_add(1, std::memory_order_relaxed);
    char text[64];
    std::snprintf(text, sizeof text, "%010d-%010u", int(::getpid()), counter);
    return QByteArray(text);
}

enum class TakeResult
{
    Taken,
    Empty,
    Error
};

// Claims and reads the oldest message. Corrupt files are dropped and the next one is tried.
TakeResult takeOldest(const QByteArray& dir, char* buffer)
{
    for (int attempt = 0; attempt < kMaxClaimAttempts; ++attempt) {
        QByteArray oldest;
        const int count = scanMessages(dir, &oldest);
        if (count < 0)
            return TakeResult::Error;
        if (count == 0)
            return TakeResult::Empty;
        const QByteArray claimed = dir + "/.claim-" + uniqueSuffix();
        if (::rename((dir + "/" + oldest).constData(), claimed.constData()) != 0)
            continue; // another reader took it
        char file[kMaxFileSize + 1];
        ssize_t n = -1;
        const int fd = ::open(claimed.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            n = readUpTo(fd, file, sizeof file);
            ::close(fd);
        }
        ::unlink(claimed.constData());
        if (n < kFileHeaderSize || n > kMaxFileSize || std::memcmp(file, kMagic, 4) != 0)
            continue;
        qint32 header[3];
        std::memcpy(header, file + 4, sizeof header);
        if (header[2] < 0 || header[2] != n - kFileHeaderSize)
            continue;
        std::memcpy(buffer, header, sizeof header);
        std::memcpy(buffer + kLdShmqHeaderSize, file + kFileHeaderSize, size_t(header[2]));
        return TakeResult::Taken;
    }
    return TakeResult::Empty;
}
} // namespace

int ldShmqSend(const QString& channel, int type, int subType, const char* data, int size)
{
    if (size < 0 || (size > 0 && !data))
        return LD_SHMQ_BAD_ARGUMENT;
    if (size > kLdShmqMaxDataSize)
        return LD_SHMQ_TOO_LARGE;
    const QByteArray dir = channelPath(channel, true);
    if (dir.isEmpty())
        return channelFolderName(channel).isEmpty() ? LD_SHMQ_BAD_ARGUMENT : LD_SHMQ_IO_ERROR;
    const int pending = scanMessages(dir, nullptr);
    if (pending < 0)
        return LD_SHMQ_IO_ERROR;
    if (pending >= kLdShmqMaxPending)
        return LD_SHMQ_FULL;

    const QByteArray suffix = uniqueSuffix();
    const QByteArray temp = dir + "/.tmp-" + suffix;
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return LD_SHMQ_IO_ERROR;
    char header[kFileHeaderSize];
    const qint32 fields[3] = {qint32(type), qint32(subType), qint32(size)};
    std::memcpy(header, kMagic, 4);
    std::memcpy(header + 4, fields, sizeof fields);
    bool ok = writeAll(fd, header, sizeof header) && (size == 0 || writeAll(fd, data, size_t(size)));
    ok = (::close(fd) == 0) && ok;

    char name[96];
    std::snprintf(name, sizeof name, "%020llu-%s%s", static_cast<unsigned long long>(monotonicNs()),
                  suffix.constData(), kMessageSuffix);
    if (!ok || ::rename(temp.constData(), (dir + "/" + QByteArray(name)).constData()) != 0) {
        ::unlink(temp.constData());
        return LD_SHMQ_IO_ERROR;
    }
    return LD_SHMQ_OK;
}

int ldShmqReceive(const QString& channel, char* buffer, int waitMs)
{
    if (!buffer)
        return LD_SHMQ_BAD_ARGUMENT;
    const QByteArray dir = channelPath(channel, true);
    if (dir.isEmpty())
        return channelFolderName(channel).isEmpty() ? LD_SHMQ_BAD_ARGUMENT : LD_SHMQ_IO_ERROR;
    waitMs = qBound(0, waitMs, kLdShmqMaxWaitMs);
    const qint64 deadline = monotonicMs() + waitMs;

    // Watch before the first look, so a message that lands between the look and the wait wakes us.
    int watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watchFd >= 0 && ::inotify_add_watch(watchFd, dir.constData(), IN_MOVED_TO | IN_CREATE) < 0) {
        ::close(watchFd);
        watchFd = -1;
    }

    int result = LD_SHMQ_NO_MESSAGE;
    for (;;) {
        const TakeResult taken = takeOldest(dir, buffer);
        if (taken == TakeResult::Taken) {
            result = LD_SHMQ_OK;
            break;
        }
        if (taken == TakeResult::Error) {
            result = LD_SHMQ_IO_ERROR;
            break;
        }
        const qint64 left = deadline - monotonicMs();
        if (left <= 0)
            break;
        if (watchFd >= 0) {
            pollfd p{watchFd, POLLIN, 0};
            const int ready = ::poll(&p, 1, int(left));
            if (ready > 0) {
                char events[4096];
                while (::read(watchFd, events, sizeof events) > 0) {
                }
            } else if (ready < 0 && errno != EINTR) {
                ::usleep(useconds_t(qMin<qint64>(left, 5) * 1000));
            }
        } else {
            ::usleep(useconds_t(qMin<qint64>(left, 5) * 1000));
        }
    }
    if (watchFd >= 0)
        ::close(watchFd);
    return result;
}

int ldShmqRemoveChannel(const QString& channel)
{
    const QByteArray dir = channelPath(channel, false);
    if (dir.isEmpty())
        return LD_SHMQ_BAD_ARGUMENT;
    struct stat st
    {
    };
    if (::lstat(dir.constData(), &st) != 0)
        return errno == ENOENT ? LD_SHMQ_OK : LD_SHMQ_IO_ERROR;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return LD_SHMQ_IO_ERROR;
    removeFolder(dir);
    return ::access(dir.constData(), F_OK) == 0 ? LD_SHMQ_IO_ERROR : LD_SHMQ_OK;
}

int ldShmqPendingCount(const QString& channel)
{
    const QByteArray dir = channelPath(channel, false);
    if (dir.isEmpty())
        return LD_SHMQ_BAD_ARGUMENT;
    const int count = scanMessages(dir, nullptr);
    if (count < 0)
        return errno == ENOENT ? 0 : LD_SHMQ_IO_ERROR;
    return count;
}

bool ldShmqParse(const char* buffer, int* type, int* subType, QByteArray* data)
{
    if (!buffer)
        return false;
    qint32 header[3];
    std::memcpy(header, buffer, sizeof header);
    if (header[2] < 0 || header[2] > kLdShmqMaxDataSize)
        return false;
    if (type)
        *type = header[0];
    if (subType)
        *subType = header[1];
    if (data)
        *data = QByteArray(buffer + kLdShmqHeaderSize, header[2]);
    return true;
}

namespace {
// A message only ever appears by a rename into the folder; the creation of the sender's temporary
// file would wake the reader once more for nothing.
constexpr quint32 kWatchMask = IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// With no working watch the reader looks again this often.
constexpr int kUnwatchedPauseMs = 1000;

enum class WatchNews
{
    Nothing,
    Message,
    WatchGone
};

// Reads every queued event. Hidden names are the senders' temporary files and our own claims: they
// say nothing about a new message.
WatchNews drainEvents(int fd)
{
    WatchNews news = WatchNews::Nothing;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t n = ::read(fd, events, sizeof events);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
                news = WatchNews::WatchGone;
            else if (news == WatchNews::Nothing &&
                     ((event->mask & IN_Q_OVERFLOW) || (event->len > 0 && event->name[0] != '.')))
                news = WatchNews::Message;
            at += ssize_t(sizeof(inotify_event)) + ssize_t(event->len);
        }
    }
    return news;
}
} // namespace

LdShmqReader::LdShmqReader(const QString& channel) : m_strChannel(channel)
{
    m_nNotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_nWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ensureWatch();
}

LdShmqReader::~LdShmqReader()
{
    if (m_nNotifyFd >= 0)
        ::close(m_nNotifyFd);
    if (m_nWakeFd >= 0)
        ::close(m_nWakeFd);
}

bool LdShmqReader::ensureWatch()
{
    if (m_nWatch >= 0)
        return true;
    m_dir = channelPath(m_strChannel, true);
    if (m_dir.isEmpty() || m_nNotifyFd < 0)
        return false;
    // Set before the first look at the folder, so a message that lands in between still wakes us.
    m_nWatch = ::inotify_add_watch(m_nNotifyFd, m_dir.constData(), kWatchMask);
    return m_nWatch >= 0;
}

void LdShmqReader::interrupt()
{
    if (m_nWakeFd < 0)
        return;
    const quint64 one = 1;
    ssize_t n;
    do {
        n = ::write(m_nWakeFd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

int LdShmqReader::receive(char* buffer, int waitMs)
{
    if (!buffer)
        return LD_SHMQ_BAD_ARGUMENT;
    if (channelFolderName(m_strChannel).isEmpty())
        return LD_SHMQ_BAD_ARGUMENT;
    // Without a wake-up descriptor an endless wait could not be ended: it becomes a series of
    // bounded ones.
    const bool endless = waitMs < 0 && m_nWakeFd >= 0;
    if (waitMs < 0 && !endless)
        waitMs = kUnwatchedPauseMs;
    const qint64 deadline = endless ? 0 : monotonicMs() + qMin(waitMs, kLdShmqMaxWaitMs);
    bool lookAtFolder = true;
    bool failed = false;
    for (;;) {
        bool watched = ensureWatch();
        if (lookAtFolder) {
            const TakeResult taken = m_dir.isEmpty() ? TakeResult::Error : takeOldest(m_dir, buffer);
            if (taken == TakeResult::Taken)
                return LD_SHMQ_OK;
            failed = taken == TakeResult::Error;
            if (failed && m_nWatch >= 0) {
                // Most likely the folder was removed under us: made and watched again next pass.
                ::inotify_rm_watch(m_nNotifyFd, m_nWatch);
                m_nWatch = -1;
                watched = false;
            }
        }
        int timeout = -1;
        if (!endless) {
            const qint64 left = deadline - monotonicMs();
            if (left <= 0)
                return failed ? LD_SHMQ_IO_ERROR : LD_SHMQ_NO_MESSAGE;
            timeout = int(left);
        }
        if (!watched)
            timeout = timeout < 0 ? kUnwatchedPauseMs : qMin(timeout, kUnwatchedPauseMs);
        pollfd fds[3] = {
            {m_nWakeFd, POLLIN, 0}, {watched ? m_nNotifyFd : -1, POLLIN, 0}, {m_nExtraFd, POLLIN, 0}};
        const int ready = ::poll(fds, 3, timeout);
        if (ready < 0) {
            // A signal ends the wait: the caller may have a flag to look at.
            return errno == EINTR ? LD_SHMQ_NO_MESSAGE : LD_SHMQ_IO_ERROR;
        }
        if (fds[0].revents & POLLIN) {
            quint64 count = 0;
            while (::read(m_nWakeFd, &count, sizeof count) > 0) {
            }
            return LD_SHMQ_NO_MESSAGE;
        }
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR))
            return LD_SHMQ_NO_MESSAGE;
        lookAtFolder = !watched;
        if (fds[1].revents & POLLIN) {
            switch (drainEvents(m_nNotifyFd)) {
            case WatchNews::Message:
                lookAtFolder = true;
                break;
            case WatchNews::WatchGone:
                // The folder went away: made again and watched again on the next pass.
                if (m_nWatch >= 0)
                    ::inotify_rm_watch(m_nNotifyFd, m_nWatch);
                m_nWatch = -1;
                lookAtFolder = true;
                break;
            case WatchNews::Nothing:
                break;
            }
        }
    }
}
