#include "Platform/LdProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
// The kernel keeps the first 15 bytes of the executable's name as the process name.
constexpr int kCommLength = 15;
constexpr qint64 kMaxStatBytes = 4096;

QByteArray readSmallFile(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    char buffer[kMaxStatBytes];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
}

// State letter, start time (clock ticks since boot) and, when asked, the parent pid from
// /proc/<pid>/stat.
bool readStat(qint64 pid, char* state, QByteArray* startTime, qint64* ppid = nullptr)
{
    const QByteArray stat = readSmallFile("/proc/" + QByteArray::number(pid) + "/stat");
    // The name in parentheses may itself hold spaces and parentheses: fields resume after the last ')'.
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // Field 3 is the state, field 22 the start time; fields here start at field 3.
    if (fields.size() < 20 || fields.at(0).isEmpty())
        return false;
    *state = fields.at(0).at(0);
    *startTime = fields.at(19);
    if (ppid)
        *ppid = fields.at(1).toLongLong();
    return true;
}

// The executable path of a process from its exe link; empty with *error = errno when unreadable.
QString readExePath(const QByteArray& procFolder, int* error)
{
    char target[4096];
    const ssize_t n = ::readlink((procFolder + "/exe").constData(), target, sizeof target - 1);
    if (n < 0) {
        *error = errno;
        return QString();
    }
    *error = 0;
    QString path = QFile::decodeName(QByteArray(target, int(n)));
    // A replaced or removed executable still names the file the process was started from.
    const QString deleted = QStringLiteral(" (deleted)");
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return path;
}

// Children started detached stay ours until they end; they are reaped at the next start, so an
// ended one is a zombie at most until then (or until this process ends).
QMutex s_detachedMutex;
QList<pid_t> s_detached;

void reapEndedDetached()
{
    QMutexLocker locker(&s_detachedMutex);
    for (int i = s_detached.size() - 1; i >= 0; --i) {
        const pid_t done = ::waitpid(s_detached.at(i), nullptr, WNOHANG);
        if (done == s_detached.at(i) || (done < 0 && errno == ECHILD))
            s_detached.removeAt(i);
    }
}

// A NULL-terminated array of pointers into the given byte arrays, which must outlive it.
std::vector<char*> pointers(const QList<QByteArray>& items)
{
    std::vector<char*> out;
    out.reserve(size_t(items.size()) + 1);
    for (const QByteArray& item : items)
        out.push_back(const_cast<char*>(item.constData()));
    out.push_back(nullptr);
    return out;
}

bool isNumber(const char* text)
{
    if (!*text)
        return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return false;
    }
    return true;
}
} // namespace

namespace LdPlatform {
bool findProcessesByName(const QString& fileName, QList<LdProcessEntry>& out, int* error)
{
    out.clear();
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        if (error)
            *error = errno;
        return false;
    }
    const QString comm = fileName.left(kCommLength);
    while (dirent* e = ::readdir(proc)) {
        if (!isNumber(e->d_name))
            continue;
        const qint64 pid = QByteArray(e->d_name).toLongLong();
        const QByteArray base = QByteArray("/proc/") + QByteArray(e->d_name);
        const QString name = QString::fromUtf8(readSmallFile(base + "/comm")).trimmed();
        if (name.compare(comm, Qt::CaseInsensitive) != 0)
            continue;
        char state = 0;
        QByteArray start;
        LdProcessEntry entry;
        entry.pid = pid;
        if (!readStat(pid, &state, &start, &entry.ppid) || state == 'Z' || state == 'X')
            continue;

        const QString path = readExePath(base, &entry.error);
        if (entry.error != 0) {
            out.append(entry);
            continue;
        }
        if (QFileInfo(path).fileName().compare(fileName, Qt::CaseInsensitive) != 0)
            continue;
        entry.exePath = path;
        out.append(entry);
    }
    ::closedir(proc);
    return true;
}

bool listProcesses(QList<LdProcessEntry>& out, int* error)
{
    out.clear();
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        if (error)
            *error = errno;
        return false;
    }
    while (dirent* e = ::readdir(proc)) {
        if (!isNumber(e->d_name))
            continue;
        LdProcessEntry entry;
        entry.pid = QByteArray(e->d_name).toLongLong();
        char state = 0;
        QByteArray start;
        // Gone meanwhile, or ended and not yet reaped.
        if (!readStat(entry.pid, &state, &start, &entry.ppid) || state == 'Z' || state == 'X')
            continue;
        entry.exePath = readExePath(QByteArray("/proc/") + QByteArray(e->d_name), &entry.error);
        out.append(entry);
    }
    ::closedir(proc);
    return true;
}

bool killProcess(qint64 pid, int* error)
{
    if (pid <= 0) {
        if (error)
            *error = EINVAL;
        return false;
    }
    if (::kill(pid_t(pid), SIGKILL) != 0) {
        if (error)
            *error = errno;
        return false;
    }
    return true;
}

QByteArray processIdentity(qint64 pid)
{
    char state = 0;
    QByteArray start;
    if (pid <= 0 || !readStat(pid, &state, &start))
        return QByteArray();
    return QByteArray::number(pid) + ":" + start;
}

bool isProcessAlive(const QByteArray& identity)
{
    const int colon = identity.indexOf(':');
    if (colon <= 0)
        return false;
    bool ok = false;
    const qint64 pid = identity.left(colon).toLongLong(&ok);
    if (!ok || pid <= 0)
        return false;
    char state = 0;
    QByteArray start;
    if (!readStat(pid, &state, &start))
        return false;
    return state != 'Z' && state != 'X' && start == identity.mid(colon + 1);
}

int openProcessEndWatch(const QByteArray& identity)
{
#ifdef SYS_pidfd_open
    const int colon = identity.indexOf(':');
    bool ok = false;
    const qint64 pid = colon > 0 ? identity.left(colon).toLongLong(&ok) : 0;
    if (!ok || pid <= 0)
        return -1;
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd < 0)
        return -1;
    // Opened by pid: the token is checked afterwards, so a new process that took the pid of an ended
    // one is never watched in its place.
    if (!isProcessAlive(identity)) {
        ::close(fd);
        return -1;
    }
    return fd;
#else
    Q_UNUSED(identity);
    return -1;
#endif
}

bool startDetached(const QString& program, const QStringList& arguments, const QString& workingDir,
                   const QStringList& environment, qint64* pid, int* error)
{
    reapEndedDetached();
    const auto fail = [error](int code) {
        if (error)
            *error = code;
        return false;
    };
    if (program.isEmpty())
        return fail(ENOENT);

    // Everything the child needs is built here: posix_spawn runs nothing but the exec in it.
    QList<QByteArray> args{QFile::encodeName(program)};
    for (const QString& a : arguments)
        args.append(a.toLocal8Bit());
    QList<QByteArray> env;
    for (const QString& e : environment)
        env.append(e.toLocal8Bit());
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    const QByteArray path = args.first();
    const QByteArray folder = QFile::encodeName(workingDir);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (!folder.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    // Its own session (no terminal signals from ours), no signal blocked, and default handling of
    // the signals this process may ignore.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = 0;
    const int rc = ::posix_spawn(&child, path.constData(), &actions, &attributes, argv.data(),
                                 environment.isEmpty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return fail(rc);
    {
        QMutexLocker locker(&s_detachedMutex);
        s_detached.append(child);
    }
    if (pid)
        *pid = child;
    if (error)
        *error = 0;
    return true;
}
} // namespace LdPlatform
