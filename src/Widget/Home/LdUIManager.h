#pragma once

#include <QMutex>
#include <QObject>

#include <atomic>

// Process-wide UI state shared by the engines and the panels, and the signals that cross panels.
// The fields are atomic: the file check and the move thread write the game status from their own
// threads while the panels read it.
class LdUIManager : public QObject
{
    Q_OBJECT
public:
    static LdUIManager* getInstance();

    int getHomeState() const { return m_nHomeState.load(); }
    void setHomeState(int state) { m_nHomeState.store(state); }

    int getGameStatus() const { return m_nGameStatus.load(); }
    void setGameStatus(int status) { m_nGameStatus.store(status); }

    int getGameCheckStatusFrom() const { return m_nCheckFrom.load(); }
    void setGameCheckStatusFrom(int eCheckFrom);

    bool isChunkRoute() const { return m_bChunkRoute.load(); }
    void setChunkRoute(bool chunkRoute) { m_bChunkRoute.store(chunkRoute); }

    bool isDownloadPaused() const { return m_bDownloadPaused.load(); }
    void setDownloadPaused(bool paused) { m_bDownloadPaused.store(paused); }

    bool isGameRunning() const { return m_bGameRunning.load(); }
    void setGameRunning(bool running) { m_bGameRunning.store(running); }

signals:
    void SignalSpeedLimitUpdate(qlonglong kilobytesPerSecond);
    void SignalCancelChecking();
    void SignalGameFileCheckingAborted();
    void SignalCheckRemoveFileFailed();
    void SignalSpaceNoEnough(qlonglong needSize, qlonglong leftSize, bool m_bIsPreDownload);
    void SignalCancelCDNChecking();
    void SignalCDNCheckAborted();

private:
    LdUIManager() = default;

    std::atomic_int m_nHomeState{0};
    std::atomic_int m_nGameStatus{0};
    std::atomic_int m_nCheckFrom{0};
    std::atomic_bool m_bChunkRoute{false};
    std::atomic_bool m_bDownloadPaused{false};
    std::atomic_bool m_bGameRunning{false};
};
