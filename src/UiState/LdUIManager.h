#pragma once

#include "UiState/LdDownRunState.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

class LdHomePanelHost;
class LdHomeWidget;

// The state of the game area that every panel, dialog, the main window and the game-file services
// share, and the ten signals between parts that do not know each other.
//
//     LdUIManager* ui = LdUIManager::getInstance();
//     if (ui->IsCanRedirectGame()) ...
//     if (ui->run().holdsPanels()) ...           // a check, download or move of the game area
//     ui->showHomePanel(2);                      // shown and stored, or nothing before the main window
//     float scale = ui->getDPIScale();           // 1.0 until the main window fits itself
//     connect(ui, &LdUIManager::SignalSpaceNoEnough, this, ...);
//
// The game area's run (LdDownRunState) belongs to the download home page, which publishes it here
// on every change; the game status, the paused flag and, while the run holds a panel, the home
// state follow from it and are written nowhere else. Any thread may read the values; the main
// window pointer belongs to the main thread. Signals emitted on a worker reach main-thread
// receivers queued (Qt's automatic connection).
class LdUIManager : public QObject
{
    Q_OBJECT
public:
    // Home panel states (m_homeState).
    enum HomeState
    {
        HomeStartDownload = 0,
        HomeStartupUpdate = 1,
        HomeStartupGame = 2,
        HomeDownload = 3,
        HomeCheckFiles = 4
    };
    // Game status values.
    enum GameStatus
    {
        GameIdle = 0,
        GameMoving = 1,
        GameDownloading = 2,
        GameChecking = 3,
        GameRepairChecking = 4
    };

    // The process-wide object, made on first use (safe when several threads ask at once).
    static LdUIManager* getInstance();

    // A private object with the initial values; tests build one per scenario.
    explicit LdUIManager(QObject* parent = nullptr);
    ~LdUIManager() override;

    // The run's panel (3 or 4) while the run holds one, else the panel shown last (0, 1 or 2).
    int getHomeState() const;
    // Stores the panel shown while no run holds one, without showing anything.
    void setHomeState(int state) { m_homeState.store(state); }
    // Shows the panel through the main window and only then stores the state; does nothing while
    // the main window, its main widget or its download home page is missing.
    void showHomePanel(int state);

    // The game area's run as its owner last published it; only the download home page (and tests
    // standing in for it) publishes.
    LdDownRunState run() const;
    void setRun(const LdDownRunState& run);

    // Follows from the run (LdDownRunState::gameStatus).
    int getGameStatus() const;

    int getGameCheckStatusFrom() const { return m_eCheckFrom.load(); }
    void setGameCheckStatusFrom(int eCheckFrom);

    int getPreDownloadState() const { return m_preDownloadState.load(); }
    void setPreDownloadState(int state) { m_preDownloadState.store(state); }
    // Checking, downloading or paused (states 2 to 4).
    bool isPreDownloadRunning() const;

    // The current check and download run on the chunk engine.
    bool isChunkRoute() const { return m_bChunkDownload.load(); }
    void setChunkRoute(bool chunkRoute) { m_bChunkDownload.store(chunkRoute); }

    float getDPIScale() const { return m_fDPIScale.load(); }
    void setDPIScale(float scale);

    // The run's download is paused.
    bool IsDownloadPause() const;
    bool isDownloadPaused() const { return IsDownloadPause(); }

    bool isGameRunning() const { return m_bGameRunning.load(); }
    void setGameRunning(bool running) { m_bGameRunning.store(running); }

    QString getRedirectPath() const;
    void setRedirectPath(const QString& path);

    LdHomeWidget* getMainWidget() const { return m_pMainWidget; }
    // Called by the main window at the end of its constructor with itself twice (as the window and
    // as the panel host), and with two nulls from its destructor.
    void setMainWidget(LdHomeWidget* mainWidget, LdHomePanelHost* panelHost);

    // Whether the user may point the launcher at another game folder now; logs the first reason
    // against it.
    bool IsCanRedirectGame() const;

signals:
    void SignalCheckRemoveFileFailed();
    void SignalCancelPreDownloadBeforeRepair();
    void SignalCancelChecking();
    void SignalGameFileCheckingAborted();
    void SignalCancelCDNChecking();
    void SignalCDNCheckAborted();
    void SignalSpeedLimitUpdate(qlonglong kilobytes);
    void SignalSpaceNoEnough(qlonglong needSize, qlonglong leftSize, bool m_bIsPreDownload);
    void SignalUserRedirectGameRequest(QString path);
    void SignalUserRedirectGameRequestResult(bool succeed, QString dirPath, bool isNeedDownload);
    // The run published by setRun changed (emitted on the publishing thread).
    void SignalRunChanged();

private:
    std::atomic_int m_homeState{HomeStartDownload};
    mutable QMutex m_runMutex;
    LdDownRunState m_run;
    LdHomeWidget* m_pMainWidget = nullptr;
    LdHomePanelHost* m_pPanelHost = nullptr;
    std::atomic_int m_eCheckFrom{0};
    std::atomic_int m_preDownloadState{0};
    std::atomic_bool m_bChunkDownload{false};
    std::atomic<float> m_fDPIScale{1.0f};
    std::atomic_bool m_bGameRunning{false};
    mutable QMutex m_redirectMutex;
    QString m_redirectPath;
};
