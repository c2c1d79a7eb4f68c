#pragma once

#include <QMutex>
#include <QObject>

// Process-wide UI state shared by the engines and the panels, and the signals that cross panels.
class LdUIManager : public QObject
{
    Q_OBJECT
public:
    static LdUIManager* getInstance();

    int getHomeState() const { return m_nHomeState; }
    void setHomeState(int state) { m_nHomeState = state; }

    int getGameStatus() const { return m_nGameStatus; }
    void setGameStatus(int status) { m_nGameStatus = status; }

    int getGameCheckStatusFrom() const { return m_nCheckFrom; }
    void setGameCheckStatusFrom(int eCheckFrom);

    bool isChunkRoute() const { return m_bChunkRoute; }
    void setChunkRoute(bool chunkRoute) { m_bChunkRoute = chunkRoute; }

    bool isDownloadPaused() const { return m_bDownloadPaused; }
    void setDownloadPaused(bool paused) { m_bDownloadPaused = paused; }

    bool isGameRunning() const { return m_bGameRunning; }
    void setGameRunning(bool running) { m_bGameRunning = running; }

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

    int m_nHomeState = 0;
    int m_nGameStatus = 0;
    int m_nCheckFrom = 0;
    bool m_bChunkRoute = false;
    bool m_bDownloadPaused = false;
    bool m_bGameRunning = false;
};
