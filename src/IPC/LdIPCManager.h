#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

// The link to the helper program that reports tracking events. The manager is a thread moved into
// itself: every send is a queued call that leaves through the message queue on that thread. A
// heartbeat goes to the helper on a timer, a plain receive thread sleeps on the answer channel until
// an answer lands, and a watchdog restarts a helper whose answers stay away, a bounded number of times.
//
// At rest the link wakes only for the heartbeat: one timer on the IPC thread sends it and, every
// watchdog period, looks at the last answer; the receive thread wakes for each answer, the helper for
// each heartbeat. Nothing else runs between them, and the main thread not at all.
class LdShmqReader;

class LdIPCManager : public QThread
{
    Q_OBJECT
public:
    struct Options
    {
        // The helper program; empty: "LdInstallExternal" in the program folder.
        QString helperPath;
        int heartbeatMs = 500;
        int watchdogMs = 1000;
        // A helper that has not answered for longer than this is restarted.
        quint32 ackTimeoutMs = 3000;
        int maxRestarts = 3;
        // The helper's "db_path"; not set: the per-game cache folder.
        std::function<QString()> cacheFolder;
    };

    static LdIPCManager* instance();

    // A private link with its own channels; tests build one per scenario. The object must be
    // created and destroyed on the same thread.
    explicit LdIPCManager(const Options& options, QObject* parent = nullptr);
    ~LdIPCManager() override;

    // Kills stale helpers of the same path, starts a fresh one, then the timers and the receive
    // thread. Only the first call does anything.
    void start();

    // Queue one message to the helper; never blocks. 0 once queued; -1 after shutdown, or when the
    // helper could not be started (nobody would ever read the message: it is dropped and logged).
    int sendMessage(int type, int subType, const QByteArray& data);
    int sendSHMQMsg(const QString& channel, int type, int subType, const QByteArray& data);

    void killExternalProcess();
    bool startupExternalProcess();

    // Stops the timers, the receive thread and the IPC thread, waiting at most timeoutMs for each
    // thread. True when both have ended. Later sends are dropped.
    bool shutdown(int timeoutMs);

    // The object the helper receives as its argument, before Base64.
    QJsonObject buildStartArgument() const;

    QString uuid() const { return m_strUuid; }
    QString sendChannel() const { return m_strSendChannel; }
    QString receiveChannel() const { return m_strReceiveChannel; }
    QString helperPath() const;
    int restartCount() const { return m_nRestartCount.load(); }
    bool isGivenUp() const { return m_bGivenUp.load(); }
    bool isLinkDown() const { return m_bLinkDown.load(); }
    quint32 lastAckTick() const { return m_nLastAckTick.load(); }

signals:
    void helperRestarted(int count);
    void helperGivenUp();

protected:
    // The IPC thread: the link's timer and the queued sends.
    void run() override;

private:
    // On the IPC thread: the heartbeat and, when its period has passed, the watchdog.
    void onTick();
    void startTimerHere();
    void onHeartbeat();
    void onWatchdog();
    void receiveLoop();
    void sendNow(const QString& channel, int type, int subType, const QByteArray& data);
    void stopTimers();

    const Options m_options;
    const QString m_strUuid;
    // Made and destroyed by run(), used on the IPC thread only.
    QTimer* m_pTimer = nullptr;
    QElapsedTimer m_sinceHeartbeat;
    QElapsedTimer m_sinceWatchdog;
    std::unique_ptr<QThread> m_pReceiveThread;
    // Made with the receive thread and kept until the destructor: shutdown() wakes it from any thread.
    std::unique_ptr<LdShmqReader> m_pReader;
    std::atomic_bool m_bStop{false};
    // Written by the receive thread and at each helper start, read by the watchdog.
    std::atomic<quint32> m_nLastAckTick{0};
    const QString m_strSendChannel;
    const QString m_strReceiveChannel;
    std::atomic<int> m_nRestartCount{0};
    std::atomic_bool m_bStarted{false};
    std::atomic_bool m_bGivenUp{false};
    std::atomic_bool m_bShutdown{false};
    // The helper could not be started at start(): the link is dead for the run.
    std::atomic_bool m_bLinkDown{false};
};
