/*
 * Starts a detached helper process, sends it messages over a queue and restarts it when its
 * heartbeat answers stop. start() kills leftover helpers, launches a new one and starts the
 * receive thread. Sends are queued to the manager's own thread, whose timer also drives the
 * heartbeat and the watchdog. The two threads meet in m_nLastAckTick: the receive thread refreshes
 * it on an answer and the watchdog measures its age. shutdown() sets the stop flags first and then
 * wakes and waits for both threads.
 */
#include "IPC/LdIPCManager.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "IPC/LdIPCProtocol.h"
#include "Platform/LdMessageQueue.h"
#include "Platform/LdProcess.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "System/LdSystemDevice.h"
#include "Utils/LdCommonUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QProcessEnvironment>
#include <QUuid>

#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

// Bound of the quit-time stop; the receive thread ends as soon as it is woken.
constexpr int kQuitWaitMs = 2000;
// A receive that fails (the queue folder cannot be used) is tried again after this pause.
constexpr unsigned long kReceiveErrorPauseMs = 1000;

void stopInstanceAtExit()
{
    // Asking first keeps the exit routine from creating a manager just to stop it.
    if (LdSingleton<LdIPCManager>::exists())
        LdIPCManager::instance()->shutdown(kQuitWaitMs);
}

QByteArray heartbeatBody()
{
    QJsonObject object;
    object.insert("msg", "heartbeat");
    object.insert("code", 0);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// The form a helper path is compared in: symbolic links resolved when the file exists.
QString comparablePath(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return QDir::toNativeSeparators(canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                                                        : canonical);
}
} // namespace

LdIPCManager* LdIPCManager::instance()
{
    bool created = false;
    LdIPCManager* manager =
        LdSingleton<LdIPCManager>::instance([] { return new LdIPCManager(Options()); }, &created);
    // The threads must end before Qt's globals do, whoever forgets to stop them.
    if (created)
        qAddPostRoutine(stopInstanceAtExit);
    return manager;
}

// Both channel names carry the same uuid, which buildStartArgument() also hands to the helper; the
// prefixes tell the two directions apart.
LdIPCManager::LdIPCManager(const Options& options, QObject* parent)
    : QThread(parent), m_options(options), m_strUuid(QUuid::createUuid().toString()),
      m_strSendChannel(QString("%1%2").arg(QString::fromLatin1(LdIPC::kExternalChannelPrefix), m_strUuid)),
      m_strReceiveChannel(QString("%1%2").arg(QString::fromLatin1(LdIPC::kStarterChannelPrefix), m_strUuid))
{
    setObjectName("LdIPCManager");
    // Queued calls and the timer run on this thread.
    moveToThread(this);
    // Qualified because this class has its own start(), which launches the helper. The event loop
    // runs from here on, but the timer stays idle until start() queues startTimerHere().
    QThread::start();
}

LdIPCManager::~LdIPCManager()
{
    if (!shutdown(kQuitWaitMs)) {
        // Destroying a running thread would abort the process; the waits above are only slow here.
        LD_LOGE("ipc threads still running at destruction, waiting");
        if (m_pReceiveThread)
            m_pReceiveThread->wait();
        wait();
    }
}

QString LdIPCManager::helperPath() const
{
    if (!m_options.helperPath.isEmpty())
        return m_options.helperPath;
    return LdSystem::instance()->getExternalProcessPath();
}

void LdIPCManager::start()
{
    // exchange() lets a single caller through even when two arrive at once. The flag stays set
    // after a failed launch, so a later call is turned away as well.
    if (m_bShutdown.load() || m_bStarted.exchange(true)) {
        LD_LOGW("ipc already started or stopped");
        return;
    }
    killExternalProcess();
    if (!startupExternalProcess()) {
        // From now on sendSHMQMsg() returns -1 at once instead of queuing messages that no helper
        // would read.
        m_bLinkDown.store(true);
        return;
    }
    // A fresh helper gets a full answer period; an old acknowledgement must not count against it.
    m_nLastAckTick.store(LdCommonUtil::tickCount());
    // A QTimer may only be started on the thread it lives in, and start() may be called from
    // another one, so the call is queued.
    QMetaObject::invokeMethod(
        this, [this]() { startTimerHere(); }, Qt::QueuedConnection);
    if (!m_pReceiveThread) {
        // The reader must exist before the thread starts, because receiveLoop() uses it without a
        // check.
        m_pReader = std::make_unique<LdShmqReader>(m_strReceiveChannel);
        m_pReceiveThread.reset(QThread::create([this]() { receiveLoop(); }));
        m_pReceiveThread->setObjectName("LdIPCReceive");
        m_pReceiveThread->start();
    }
}

int LdIPCManager::sendMessage(int type, int subType, const QByteArray& data)
{
    return sendSHMQMsg(m_strSendChannel, type, subType, data);
}

int LdIPCManager::sendSHMQMsg(const QString& channel, int type, int subType, const QByteArray& data)
{
    if (m_bShutdown.load())
        return -1;
    if (m_bLinkDown.load()) {
        LD_LOGW("no helper running, message %d dropped", type);
        return -1;
    }
    // The lambda holds its own copies of channel and data, as the send runs after this method has
    // returned. The 0 returned below therefore means queued, not delivered; a send that fails
    // later is only logged.
    QMetaObject::invokeMethod(
        this, [this, channel, type, subType, data]() { sendNow(channel, type, subType, data); },
        Qt::QueuedConnection);
    return 0;
}

void LdIPCManager::sendNow(const QString& channel, int type, int subType, const QByteArray& data)
{
    if (channel.isEmpty())
        return;
    const int rc = ldShmqSend(channel, type, subType, data.constData(), data.size());
    if (rc != 0)
        LD_LOGE("LD_SHMQ_Send error : %d", rc);
}

void LdIPCManager::killExternalProcess()
{
    QList<LdProcessEntry> processes;
    int error = 0;
    if (!LdPlatform::findProcessesByName(QString::fromLatin1(LdIPC::kHelperFileName), processes, &error)) {
        LD_LOGI("Process32First fail : %lu", static_cast<unsigned long>(error));
        return;
    }
    const QString path = helperPath();
    if (path.isEmpty())
        return;
    // The file name alone is not enough to kill a process: its path must also equal this
    // launcher's helper path, so a helper of the same name in another folder keeps running.
    const QString own = comparablePath(path);
    const qint64 self = qint64(::getpid());
    for (const LdProcessEntry& process : processes) {
        if (process.pid == self)
            continue;
        // An entry that carries an error is logged and left running, without its path being
        // compared.
        if (process.error != 0) {
            LD_LOGI("OpenProcess fail : %lu", static_cast<unsigned long>(process.error));
            continue;
        }
        const QString running = QDir::toNativeSeparators(process.exePath);
        if (running != own)
            continue;
        int killError = 0;
        if (LdPlatform::killProcess(process.pid, &killError))
            LD_LOGI("need to kill process :%s", utf8(running).constData());
        else
            LD_LOGW("fail to kill process %lld : %d", static_cast<long long>(process.pid), killError);
    }
}

QJsonObject LdIPCManager::buildStartArgument() const
{
    LdAppInfo* info = LdAppInfo::instance();
    QString dbPath = QDir::toNativeSeparators(m_options.cacheFolder ? m_options.cacheFolder()
                                                                    : info->getCachePathWithGameIdAppId());
    // An empty folder stays empty: with a separator added it would name the file-system root.
    if (!dbPath.isEmpty() && !dbPath.endsWith(QDir::separator()))
        dbPath += QDir::separator();

    QJsonObject object;
    object.insert("uuid", m_strUuid);
    object.insert("report_url", info->getReportUrl());
    object.insert("report_id", info->getReportAppId());
    object.insert("report_key", info->getReportKey());
    object.insert("db_path", dbPath);
    object.insert("did", LdSystemDevice::instance()->getDid());
    return object;
}

bool LdIPCManager::startupExternalProcess()
{
    const QJsonObject argument = buildStartArgument();
    // toString() gives an empty string for a missing or non-string value, so those are refused
    // here too.
    if (argument.value("report_id").toString().isEmpty() ||
        argument.value("report_url").toString().isEmpty()) {
        LD_LOGE("dedivoAppId or dedivoAddress is empty");
        return false;
    }
    if (argument.value("db_path").toString().isEmpty()) {
        LD_LOGE("per-game cache folder is missing, external process not started");
        return false;
    }
    // Base64 turns the indented JSON, with its quotes and line breaks, into one plain command-line
    // argument.
    const QString encoded =
        QString::fromLatin1(QJsonDocument(argument).toJson(QJsonDocument::Indented).toBase64());

    const QString path = helperPath();
    if (path.isEmpty()) {
        LD_LOGE("external process path is empty");
        return false;
    }
    // The helper is detached, so it learns from the environment which launcher to outlive.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(LdIPC::kLauncherEnvName),
                       QString::fromLatin1(LdPlatform::processIdentity(qint64(::getpid()))));
    qint64 pid = 0;
    int error = 0;
    if (!LdPlatform::startDetached(path, QStringList() << encoded, QFileInfo(path).absolutePath(),
                                   environment.toStringList(), &pid, &error)) {
        LD_LOGE("fail to start external process %s : %s", utf8(path).constData(), std::strerror(error));
        return false;
    }
    LD_LOGI("external process started, pid %lld", static_cast<long long>(pid));
    return true;
}

void LdIPCManager::run()
{
    // The timer is created inside run() so that it belongs to this thread. It lives on the stack,
    // so m_pTimer is valid only while exec() runs and is reset afterwards.
    QTimer timer;
    // The shorter period drives the tick; the longer one runs on the tick that reaches it.
    timer.setInterval(qMax(1, qMin(m_options.heartbeatMs, m_options.watchdogMs)));
    connect(&timer, &QTimer::timeout, this, &LdIPCManager::onTick);
    m_pTimer = &timer;
    exec();
    m_pTimer = nullptr;
}

void LdIPCManager::startTimerHere()
{
    if (!m_pTimer || m_bShutdown.load() || m_bGivenUp.load())
        return;
    // Both clocks start now, so the first heartbeat goes out about one period after the start, not
    // at once.
    m_sinceHeartbeat.start();
    m_sinceWatchdog.start();
    m_pTimer->start();
}

void LdIPCManager::onTick()
{
    // A tick up to half a period early still counts: a timer is never exactly on time.
    const auto due = [this](const QElapsedTimer& since, int periodMs) {
        // For example, with a 1000 ms tick and a 3000 ms period, a tick at 2998 ms is due because
        // 2998 + 500 >= 3000. Without the allowance the work would slip to the next tick, near
        // 4000 ms.
        return since.elapsed() + m_pTimer->interval() / 2 >= periodMs;
    };
    if (due(m_sinceHeartbeat, m_options.heartbeatMs)) {
        // Restarted before the work, so the time the work takes counts towards the next period
        // instead of being added to it.
        m_sinceHeartbeat.restart();
        onHeartbeat();
    }
    if (due(m_sinceWatchdog, m_options.watchdogMs)) {
        m_sinceWatchdog.restart();
        onWatchdog();
    }
}

void LdIPCManager::onHeartbeat()
{
    if (m_bShutdown.load() || m_bGivenUp.load())
        return;
    // Already on the IPC thread: sent now, not queued behind a second wake-up.
    sendNow(m_strSendChannel, LdIPC::kMsgHeartbeat, 0, heartbeatBody());
}

void LdIPCManager::onWatchdog()
{
    if (m_bShutdown.load() || m_bGivenUp.load())
        return;
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 0x20, or 32 ticks.
    const quint32 elapsed = LdCommonUtil::tickCount() - m_nLastAckTick.load();
    if (elapsed <= m_options.ackTimeoutMs)
        return;
    const int count = m_nRestartCount.load();
    // With maxRestarts at 3, counts 0, 1 and 2 each lead to a restart and the next timeout gives
    // up. An answer from the helper does not lower the count.
    if (count < m_options.maxRestarts) {
        killExternalProcess();
        startupExternalProcess();
        // Gives the new helper a full answer period; with the old tick the next watchdog run would
        // restart it again. Tick and count change even when the launch failed, so a helper that
        // cannot be started also reaches the limit.
        m_nLastAckTick.store(LdCommonUtil::tickCount());
        m_nRestartCount.store(count + 1);
        LD_LOGI("restart ExternalProcess count= %d", count + 1);
        emit helperRestarted(count + 1);
        return;
    }
    // Set before the timer is stopped, so that a startTimerHere() call still in the queue cannot
    // start it again.
    m_bGivenUp.store(true);
    LD_LOGE("restart ExternalProcess reach max count %d", count);
    stopTimers();
    emit helperGivenUp();
}

void LdIPCManager::stopTimers()
{
    // The watchdog arrives here on the timer's own thread and can stop it directly; a caller on
    // another thread has to queue the stop.
    if (QThread::currentThread() == this) {
        if (m_pTimer)
            m_pTimer->stop();
        return;
    }
    // The timer is stopped on its own thread; once that thread has ended it is gone anyway.
    QMetaObject::invokeMethod(
        this,
        [this]() {
            // Checked when the queued call runs, not when it was posted, since run() may have
            // cleared the pointer in between.
            if (m_pTimer)
                m_pTimer->stop();
        },
        Qt::QueuedConnection);
}

void LdIPCManager::receiveLoop()
{
    std::vector<char> buffer(kLdShmqBufferSize);
    while (!m_bStop.load()) {
        // Sleeps until an answer lands or shutdown() wakes it: nothing runs here between answers.
        const int rc = m_pReader->receive(buffer.data(), -1);
        // The wake-up from shutdown() is not an answer, so the flag is checked again before the
        // buffer is looked at.
        if (m_bStop.load())
            break;
        int type = 0;
        // The message type alone counts as a sign of life; the body is not read. Other message
        // types are dropped and do not refresh the tick.
        if (rc == 0 && ldShmqParse(buffer.data(), &type, nullptr, nullptr) && type == LdIPC::kMsgHeartbeat)
            m_nLastAckTick.store(LdCommonUtil::tickCount());
        if (rc < 0) {
            LD_LOGW("LD_SHMQ_Receive error : %d", rc);
            // Keeps a lasting failure from spinning the loop and flooding the log. shutdown()
            // cannot cut this pause short, so kQuitWaitMs has to stay longer than it: 2000 against
            // 1000 ms.
            QThread::msleep(kReceiveErrorPauseMs);
        }
    }
}

bool LdIPCManager::shutdown(int timeoutMs)
{
    m_bShutdown.store(true);
    // Must be set before interrupt() below: a loop woken with the flag still clear would go back
    // to sleep in receive().
    m_bStop.store(true);
    stopTimers();
    bool ended = true;
    if (m_pReader)
        m_pReader->interrupt();
    if (m_pReceiveThread) {
        // The limit applies to each thread separately, so with 2000 ms the whole call can take
        // about 4000 ms. The thread object is released only once it has ended; otherwise it is
        // kept, and a later call or the destructor can wait for it again.
        if (m_pReceiveThread->wait(static_cast<unsigned long>(qMax(0, timeoutMs))))
            m_pReceiveThread.reset();
        else
            ended = false;
    }
    if (isRunning()) {
        quit();
        // wait() stands first so that it runs even when the receive thread has already missed its
        // limit; the other way round, && would skip it.
        ended = wait(static_cast<unsigned long>(qMax(0, timeoutMs))) && ended;
    }
    return ended;
}
