/*
 * Holds the shared state of the game area and answers questions derived from it. setRun replaces
 * the run under m_runMutex and announces it; getHomeState, getGameStatus and IsDownloadPause take
 * a copy through run() and ask that copy, so the answers follow the run without being stored. The
 * single numbers are atomics, consistent one by one but not with each other. showHomePanel needs
 * both pointers from setMainWidget first.
 */
#include "UiState/LdUIManager.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "UiState/LdHomePanelHost.h"

#include <QMutexLocker>

LdUIManager* LdUIManager::getInstance()
{
    return LdSingleton<LdUIManager>::instance([] { return new LdUIManager(); });
}

LdUIManager::LdUIManager(QObject* parent) : QObject(parent) {}

LdUIManager::~LdUIManager() = default;

void LdUIManager::showHomePanel(int state)
{
    if (!m_pMainWidget || !m_pPanelHost)
        return;
    if (!m_pPanelHost->showDownHomePanel(state))
        return;
    m_homeState.store(state);
}

int LdUIManager::getHomeState() const
{
    // A run that holds no panel gives a negative number here. The same copy is tested and
    // returned, so a setRun on another thread cannot change the panel in between.
    const int panel = run().homePanel();
    return panel >= 0 ? panel : m_homeState.load();
}

LdDownRunState LdUIManager::run() const
{
    QMutexLocker locker(&m_runMutex);
    return m_run;
}

void LdUIManager::setRun(const LdDownRunState& run)
{
    {
        // The lock ends before the signal: a directly connected receiver may call run() on this
        // same thread, and QMutex is not recursive, so emitting under the lock would deadlock.
        QMutexLocker locker(&m_runMutex);
        m_run = run;
    }
    emit SignalRunChanged();
}

int LdUIManager::getGameStatus() const
{
    return run().gameStatus();
}

bool LdUIManager::IsDownloadPause() const
{
    return run().isPaused();
}

void LdUIManager::setGameCheckStatusFrom(int eCheckFrom)
{
    LD_LOGI("eCheckFrom:%d", eCheckFrom);
    m_eCheckFrom.store(eCheckFrom);
}

bool LdUIManager::isPreDownloadRunning() const
{
    const int state = m_preDownloadState.load();
    return state >= 2 && state <= 4;
}

void LdUIManager::setDPIScale(float scale)
{
    LD_LOGI("fScale:%f", double(scale));
    m_fDPIScale.store(scale);
}

QString LdUIManager::getRedirectPath() const
{
    QMutexLocker locker(&m_redirectMutex);
    return m_redirectPath;
}

void LdUIManager::setRedirectPath(const QString& path)
{
    QMutexLocker locker(&m_redirectMutex);
    m_redirectPath = path;
}

void LdUIManager::setMainWidget(LdHomeWidget* mainWidget, LdHomePanelHost* panelHost)
{
    m_pMainWidget = mainWidget;
    m_pPanelHost = mainWidget ? panelHost : nullptr;
}

bool LdUIManager::IsCanRedirectGame() const
{
    if (isGameRunning()) {
        LD_LOGI("can not redirect game because of GameRunning");
        return false;
    }
    if (isPreDownloadRunning()) {
        LD_LOGI("can not redirect game because of isPreDownloadRunning");
        return false;
    }
    const int status = getGameStatus();
    if (status != GameIdle) {
        LD_LOGI("can not redirect game because of getGameStatus status no normal: %d", status);
        return false;
    }
    // One copy serves both tests below, so pause and held panels are judged on the same run even
    // if setRun comes in between.
    const LdDownRunState current = run();
    if (current.isPaused()) {
        LD_LOGI("can not redirect game because of IsDownloadPause");
        return false;
    }
    // A failed download still shows: its retry or its cancel comes first.
    if (current.holdsPanels()) {
        LD_LOGI("can not redirect game because of the download failed");
        return false;
    }
    return true;
}
