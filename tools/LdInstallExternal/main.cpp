// The launcher's helper program. Started detached by the launcher with one argument, the Base64 of
// a JSON object {"uuid","report_url","report_id","report_key","db_path","did"}. It answers every
// heartbeat on the starter channel and appends each tracking event, one compact JSON object per
// line, to the event file in "db_path". It sends nothing over the network. It ends when the
// launcher that started it is gone.

#include "IPC/LdIPCProtocol.h"
#include "Platform/LdMessageQueue.h"
#include "Platform/LdProcess.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {
constexpr int kMaxArgumentBytes = 64 * 1024;
constexpr int kMaxUuidChars = 64;
// Messages wake the helper as they land, and so does the end of its launcher where the system can
// tell; otherwise it looks for its launcher this often.
constexpr int kReceiveWaitMs = 1000;
constexpr int kErrorPauseMs = 100;
// Without a launcher to watch, the helper ends after this long without any message.
constexpr qint64 kIdleExitMs = 60000;

volatile std::sig_atomic_t s_stop = 0;

void onSignal(int)
{
    s_stop = 1;
}

qint64 nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Config
{
    QString uuid;
    QString dbPath;
};

bool parseArgument(const char* argument, Config& config, QString& why)
{
    const QByteArray raw(argument);
    if (raw.isEmpty() || raw.size() > kMaxArgumentBytes) {
        why = "argument empty or too long";
        return false;
    }
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        raw, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        why = "argument is not Base64";
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(decoded.decoded, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        why = "argument is not a JSON object";
        return false;
    }
    const QJsonObject object = doc.object();
    config.uuid = object.value("uuid").toString();
    config.dbPath = object.value("db_path").toString();
    if (config.uuid.isEmpty() || config.uuid.size() > kMaxUuidChars) {
        why = "bad uuid";
        return false;
    }
    const QFileInfo db(config.dbPath);
    if (config.dbPath.isEmpty() || !db.isAbsolute() || !db.isDir()) {
        why = "db_path is not an existing absolute folder";
        return false;
    }
    // The launcher's cache folder is never the root; an argument that says so lost its folder.
    if (QDir(config.dbPath).isRoot()) {
        why = "db_path is the file-system root";
        return false;
    }
    return true;
}

// Appends one line; the file moves aside once it reaches its size limit so it never grows without end.
void appendEventLine(const QString& filePath, const QByteArray& line)
{
    const QByteArray path = QFile::encodeName(filePath);
    struct stat st
    {
    };
    if (::stat(path.constData(), &st) == 0 && st.st_size >= LdIPC::kEventFileMaxBytes)
        ::rename(path.constData(), (path + ".1").constData());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // One write per line, so lines of two helper copies never interleave.
    const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    Q_UNUSED(written);
    ::close(fd);
}

QByteArray heartbeatAnswer()
{
    QJsonObject object;
    object.insert("msg", "heartbeat");
    object.insert("code", 0);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// Who started us. The launcher names itself in the environment; without that, a parent that is not
// init is watched; with neither, the helper ends after a long silence.
class LauncherWatch
{
public:
    LauncherWatch()
    {
        // A named launcher that is already gone (killed while it started us) ends us at once.
        const QByteArray named = qgetenv(LdIPC::kLauncherEnvName);
        if (!named.isEmpty()) {
            m_identity = named;
            return;
        }
        const pid_t parent = ::getppid();
        if (parent > 1)
            m_identity = LdPlatform::processIdentity(parent);
    }

    ~LauncherWatch()
    {
        if (m_nEndFd >= 0)
            ::close(m_nEndFd);
    }
    LauncherWatch(const LauncherWatch&) = delete;
    LauncherWatch& operator=(const LauncherWatch&) = delete;

    bool hasLauncher() const { return !m_identity.isEmpty(); }
    bool launcherGone() const { return hasLauncher() && !LdPlatform::isProcessAlive(m_identity); }
    // Readable once the launcher has ended, so the wait for messages needs no time limit; -1 when
    // the system cannot tell (the wait then looks at the launcher again every kReceiveWaitMs).
    int endFd()
    {
        if (m_nEndFd < 0 && hasLauncher() && !m_bTried) {
            m_bTried = true;
            m_nEndFd = LdPlatform::openProcessEndWatch(m_identity);
        }
        return m_nEndFd;
    }

private:
    QByteArray m_identity;
    int m_nEndFd = -1;
    bool m_bTried = false;
};
} // namespace

int main(int argc, char* argv[])
{
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    Config config;
    QString why;
    if (argc < 2 || !parseArgument(argv[1], config, why)) {
        std::fprintf(stderr, "LdInstallExternal: %s\n", argc < 2 ? "missing argument" : qPrintable(why));
        return 2;
    }

    const QString inChannel = QString::fromLatin1(LdIPC::kExternalChannelPrefix) + config.uuid;
    const QString outChannel = QString::fromLatin1(LdIPC::kStarterChannelPrefix) + config.uuid;
    const QString eventFile = QDir(config.dbPath).filePath(QString::fromLatin1(LdIPC::kEventFileName));
    const QByteArray answer = heartbeatAnswer();
    LauncherWatch watch;

    std::vector<char> buffer(kLdShmqBufferSize);
    LdShmqReader reader(inChannel);
    reader.setExtraWake(watch.endFd());
    // Nothing to look at between messages: the wait has no limit (a signal still ends it).
    const int waitMs = watch.endFd() >= 0 ? -1 : kReceiveWaitMs;
    qint64 lastMessage = nowMs();
    while (!s_stop) {
        if (watch.launcherGone()) {
            // Nobody will read or write these channels again.
            ldShmqRemoveChannel(inChannel);
            ldShmqRemoveChannel(outChannel);
            break;
        }
        const int rc = reader.receive(buffer.data(), waitMs);
        if (rc < 0) {
            ::usleep(kErrorPauseMs * 1000);
            continue;
        }
        if (rc != LD_SHMQ_OK) {
            if (!watch.hasLauncher() && nowMs() - lastMessage > kIdleExitMs)
                break;
            continue;
        }
        lastMessage = nowMs();
        int type = 0;
        int subType = 0;
        QByteArray data;
        if (!ldShmqParse(buffer.data(), &type, &subType, &data))
            continue;
        if (type == LdIPC::kMsgHeartbeat) {
            ldShmqSend(outChannel, LdIPC::kMsgHeartbeat, 0, answer.constData(), answer.size());
        } else if (type == LdIPC::kMsgTrackEvent) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
            if (error.error == QJsonParseError::NoError && doc.isObject())
                appendEventLine(eventFile, doc.toJson(QJsonDocument::Compact) + "\n");
        }
    }
    return 0;
}
