// A stand-in for the helper program. Its behaviour comes from the environment entry
// LD_FAKE_HELPER_MODE: "silent" never answers; "slow:<ms>" answers heartbeats only once that long
// has passed since its start; anything else answers at once. Each start appends its argument to
// "starts.log" beside the program. It ends when the starting process is gone, on SIGTERM, or after
// a minute at the latest, so a failed test leaves nothing running.

#include "IPC/LdIPCProtocol.h"
#include "Platform/LdMessageQueue.h"
#include "Platform/LdProcess.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {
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
} // namespace

int main(int argc, char* argv[])
{
    std::signal(SIGTERM, onSignal);
    if (argc < 2)
        return 2;
    const qint64 start = nowMs();

    QFile starts(QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath() + "/starts.log");
    if (starts.open(QIODevice::Append)) {
        starts.write(QByteArray(argv[1]) + "\n");
        starts.close();
    }

    const QJsonObject config = QJsonDocument::fromJson(QByteArray::fromBase64(QByteArray(argv[1]))).object();
    const QString uuid = config.value("uuid").toString();
    const QString in = QString::fromLatin1(LdIPC::kExternalChannelPrefix) + uuid;
    const QString out = QString::fromLatin1(LdIPC::kStarterChannelPrefix) + uuid;
    const QByteArray launcher = qgetenv(LdIPC::kLauncherEnvName);

    const QByteArray mode = qgetenv("LD_FAKE_HELPER_MODE");
    const bool silent = mode == "silent";
    const qint64 answerAfter = mode.startsWith("slow:") ? mode.mid(5).toLongLong() : 0;

    std::vector<char> buffer(kLdShmqBufferSize);
    while (!s_stop && nowMs() - start < 60000) {
        if (!launcher.isEmpty() && !LdPlatform::isProcessAlive(launcher))
            break;
        if (silent) {
            ::usleep(20000);
            continue;
        }
        if (ldShmqReceive(in, buffer.data(), 50) != LD_SHMQ_OK)
            continue;
        int type = 0;
        if (ldShmqParse(buffer.data(), &type, nullptr, nullptr) && type == LdIPC::kMsgHeartbeat &&
            nowMs() - start >= answerAfter)
            ldShmqSend(out, LdIPC::kMsgHeartbeat, 0, "{}", 2);
    }
    return 0;
}
