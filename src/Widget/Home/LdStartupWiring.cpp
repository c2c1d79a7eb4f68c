/*
 * Reads the stored version and speed limit once, then keeps the chunk engine's limit in step with
 * later changes signalled by the UI manager. Both paths turn kilobytes into bytes through
 * LdCommonUtil::speedLimitBytes, but a zero is skipped at start-up and passed on afterwards. The
 * window placement shares no state with them.
 */
#include "Widget/Home/LdStartupWiring.h"

#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdLog.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameFileManager.h"
#include "UiState/LdUIManager.h"
#include "Utils/LdCommonUtil.h"

#include <QScreen>
#include <QWidget>

void LdStartupWiring::applyStoredPreferences(LdFilePreference* preferences, LdChunkDownloadManager* engine)
{
    QString localVersion;
    // A return of 0 means the key was read. An empty value that was read keeps the flag true, so
    // the engine is then given an empty version.
    bool haveLocalVersion = preferences->read(QStringLiteral("currentVersion"), localVersion) == 0;
    // The same installed version as the game file manager's: none when its folder is gone.
    if (haveLocalVersion && !localVersion.isEmpty()) {
        localVersion = LdGameFileManager::recordedLocalVersion(preferences);
        haveLocalVersion = !localVersion.isEmpty();
    }
    qint64 speedLimitBytes = 0;
    QString speedLimitText;
    if (preferences->read(QStringLiteral("speedLimit"), speedLimitText) == 0)
        speedLimitBytes = LdCommonUtil::speedLimitBytes(speedLimitText);
    LD_LOGI("currentVersion:%s,speedLimit:%lld", haveLocalVersion ? localVersion.toUtf8().constData() : "",
            static_cast<long long>(speedLimitBytes));
    if (haveLocalVersion)
        engine->SetLocalVersion(localVersion);
    if (speedLimitBytes != 0)
        engine->UpdateSpeedLimit(speedLimitBytes);
}

QMetaObject::Connection LdStartupWiring::connectSpeedLimitUpdates(LdUIManager* ui,
                                                                  LdChunkDownloadManager* engine)
{
    // With the engine as context object, Qt drops the connection when the engine is destroyed, so
    // the captured pointer is not used after that.
    return QObject::connect(ui, &LdUIManager::SignalSpeedLimitUpdate, engine, [engine](qlonglong kilobytes) {
        // 0 lifts the limit; a value that does not fit in bytes per second is ignored.
        const qint64 bytes = LdCommonUtil::speedLimitBytes(kilobytes);
        if (kilobytes == 0 || bytes != 0)
            engine->UpdateSpeedLimit(bytes);
    });
}

void LdStartupWiring::centreWindow(QWidget* window, const QSize& renderSize, const QScreen* screen)
{
    if (!window || !screen)
        return;
    const QRect available = screen->availableGeometry();
    // For an available area starting at 100 and 1920 wide, a 1280 render width gives 100 + 320 =
    // 420.
    window->move(available.left() + (available.width() - renderSize.width()) / 2,
                 available.top() + (available.height() - renderSize.height()) / 2);
}
