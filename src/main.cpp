#include "App/LdAppManager.h"
#include "App/LdFileterHandle.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdLog.h"
#include "Common/LdMessageHandler.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameStartManager.h"
#include "IPC/LdIPCManager.h"
#include "Platform/LdQuitSignalNotifier.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "System/LdSystemDevice.h"
#include "System/LdlanguageManager.h"
#include "Thread/LdGameWorkerRegistry.h"
#include "UiState/LdUIManager.h"
#include "Update/LdAccountManager.h"
#include "Update/LdServerPicture.h"
#include "Utils/LdCommonUtil.h"
#include "Widget/Base/LdDesktopWindows.h"
#include "Widget/Base/LdStartupPictures.h"
#include "Widget/Base/LdStartupWarmUp.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdStartupWiring.h"
#include "Widget/Setting/LdSettingDialog.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace {
// The helper starts after the first frame, or after this long without one.
constexpr int kHelperStartLatestMs = 3000;
// How long the end waits for server pictures still being decoded once they were told to stop.
constexpr int kQuitDecodeWaitMs = 500;
} // namespace

int main(int argc, char* argv[])
{
    // Qt takes the first thread that uses it for the main thread: this one, before any helper starts.
    QThread::currentThread();
    LdStartupWarmUp::start();
    // The first frame's largest pictures decode on a thread of their own while the rest is built.
    // In the order they are needed: the application's icon, the window's background, its top bar.
    LdStartupPictures::preload({QString::fromLatin1(LdDesktopWindows::kIconPaths[0]),
                                QString::fromLatin1(LdDesktopWindows::kIconPaths[1]),
                                QStringLiteral(":/ld/backgroud/home.png"),
                                QStringLiteral(":/ld/backgroud/top_bar_bg.png")});
    LdLog::setRootFolderSource(&LdAppInfo::logRootFolder);
    qInstallMessageHandler(LdMessageHandler);
    // Everything is drawn in software: loading the X server's OpenGL stack (a third of the start-up
    // work, and its memory) would buy nothing. A value set by the user is kept.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication app(argc, argv);
    // Before anything is posted or started, and before the work a window needs: a second start only
    // raises the first one's window, and answers quickly.
    if (LdAppManager::instance()->checkSingleInstance()) {
        LD_LOGE("exit -> isRunning");
        // Whoever started this one from a terminal learns why no window came.
        std::fputs(
            LdAppManager::instance()->runningInstanceAnswered()
                ? "the launcher is already running; its window was raised\n"
                : "the launcher is already running; it did not answer the request to raise its window\n",
            stdout);
        std::fflush(stdout);
        LdStartupPictures::discard();
        LdStartupWarmUp::finish();
        LdLog::instance()->stop();
        return 0;
    }
    LdStartupWarmUp::startImagePlugins();
    // Before the first window: its class, title and icon come from here.
    LdDesktopWindows::applyApplicationIdentity();
    // Lives as long as the process; kept reachable so a leak check at exit does not count it.
    static auto* const filter = new LdFileterHandle();
    app.installNativeEventFilter(filter);
    // A request to end from the system takes the same way out as the exit entry: aboutToQuit below.
    LdQuitSignalNotifier quitSignals;
    QObject::connect(&quitSignals, &LdQuitSignalNotifier::quitRequested, &app, [](int signalNumber) {
        LD_LOGI("quit on signal %d", signalNumber);
        QCoreApplication::quit();
    });

    LdlanguageManager::instance()->initAndCheckSupportLanguageCode();
    const QString language = LdlanguageManager::instance()->currentLanguageCode();
    LdAppInfo::instance()->initResourceUrls(language);
    // The window's logo is the language's: decoded ahead as soon as the language is known.
    const QString logo = LdHomeWidget::logoPathForLanguage(language);
    if (!logo.isEmpty())
        LdStartupPictures::preload({logo});

    const QString serial = LdSystemDevice::getWinSerial();
    LD_LOGI("win_serial:%s,strLanguage:%s", serial.toUtf8().constData(), language.toUtf8().constData());
    LD_LOGI("application pid: %lld", static_cast<long long>(QCoreApplication::applicationPid()));
    LdAppInfo::instance()->setStartTick(LdCommonUtil::tickCount());

    LdTrackReportThread::instance()->pushReportTrackData(
        new LdTrackEventData(10006, QStringLiteral("starter_init_begin")));
    LdSettingDialog::reportSettingStatus();

    LdGameStartManager::createInstance(nullptr);
    LdAccountManager::createInstance(nullptr);

    const QString gameCachePath = LdSystem::instance()->getGameCachePath();
    LD_LOGI("gameCache:%s", gameCachePath.toUtf8().constData());

    // The chunk engine also hooks aboutToQuit here, ahead of the shut-down handler below.
    LdChunkDownloadManager* chunkManager = LdChunkDownloadManager::Instance();
    QString chunkRoot = gameCachePath; // Init takes the folder by reference
    chunkManager->Init(chunkRoot, LdAppInfo::instance()->isIgnoreDiffDownload(),
                       LdAppInfo::instance()->getSpeedTimeMsec() / 1000);
    LdStartupWiring::applyStoredPreferences(LdFilePreference::instance(), chunkManager);
    // Made now, after the engine's Init: it hands the stored install folder to the engine and from
    // here on gives the tracking events their "game_version".
    LdGameFileManager::instance();
    LdStartupWiring::connectSpeedLimitUpdates(LdUIManager::getInstance(), chunkManager);

    LdHomeWidget window(nullptr);
    // The helper (a process, its queue and threads) is not needed for the first frame: it starts
    // right after it. What is sent before waits in the helper's queue. A window that paints nothing
    // (an unmapped display) does not keep it from starting.
    auto startHelper = [] {
        static bool started = false;
        if (!started) {
            started = true;
            LdIPCManager::instance()->start();
        }
    };
    QObject::connect(&window, &LdHomeWidget::firstFrameShown, &app, startHelper);
    QTimer::singleShot(kHelperStartLatestMs, &app, startHelper);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        LdStartupWiring::centreWindow(&window, window.getRenderSize(), screen);
    window.show();
    window.activateWindow();
    window.adjustDPIChange(QRect());
    // The run command's tests restart the launcher the way "立即重启" does, once: the process it
    // restarts into does not inherit the request.
    const int restartAfterMs = qEnvironmentVariableIntValue("LD_TEST_RESTART_AFTER_MS");
    if (restartAfterMs > 0) {
        qunsetenv("LD_TEST_RESTART_AFTER_MS");
        QTimer::singleShot(restartAfterMs, &window, [&window] {
            LD_LOGI("restart asked by LD_TEST_RESTART_AFTER_MS");
            window.hideTrayIcon();
            window.hide();
            LdAppManager::instance()->RestartApp();
        });
    }

    // A decode that reads nothing more (a reader working on bytes it already has) cannot be
    // stopped; the end does not wait for it.
    bool decodesLeft = false;
    QObject::connect(
        &app, &QCoreApplication::aboutToQuit, &app,
        [&window, &decodesLeft]() {
            // First: every picture decode stops at its next read, and none starts any more.
            LdServerPicture::abandonAll();
            LD_LOGI("aboutToQuit");
            // The game's workers end while the log and the helper link still take their lines.
            LdGameWorkerRegistry::stopAll(LdHomeWidget::kWorkerStopWaitMs);
            // Preferences are written behind; the last changes reach the disk before the end.
            LdFilePreference::instance()->flush();
            LdGameFileManager::instance()->flushFiles();
            LdIPCManager::instance()->shutdown(2000);
            decodesLeft = !LdServerPicture::waitForDecodes(QDeadlineTimer(kQuitDecodeWaitMs));
            if (decodesLeft)
                LD_LOGW("%d picture decode(s) still running %d ms after quit: the process ends without them",
                        LdServerPicture::decodesInFlight(), kQuitDecodeWaitMs);
            LdLog::instance()->stop();
            window.hideTrayIcon();
            QCoreApplication::exit(0);
        },
        Qt::DirectConnection);

    const int exitCode = app.exec();
    if (decodesLeft) {
        // The decoding thread still uses the picture readers and its own objects: nothing may be
        // destroyed under it. What had to reach the disk did so above.
        std::fflush(nullptr);
        _exit(exitCode);
    }
    LdStartupWarmUp::finish();
    return exitCode;
}
