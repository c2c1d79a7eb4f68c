/*
 * Covers the launcher's process-level duties: the single-instance lock, two remembered choices,
 * and handover to a successor process. The constructor settles names and paths from the options,
 * builds the lock object and reads both choices; taking the lock waits for checkSingleInstance.
 * RestartApp and updateRestartApp both end in startReplacement, which releases the lock, starts
 * the program and ends the event loop only if that start succeeded. The test hooks are a
 * mutex-guarded static shared by all managers.
 */
#include "App/LdAppManager.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "File/LdFilePreference.h"
#include "Platform/LdAutostart.h"
#include "Platform/LdProcess.h"
#include "Report/LdEventReport.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex s_hooksMutex;
LdAppManager::ProcessHooks s_hooks;

// Returns a copy made under the lock, so a hook runs without the mutex held and may itself call
// setProcessHooksForTest without deadlocking.
LdAppManager::ProcessHooks processHooks()
{
    QMutexLocker locker(&s_hooksMutex);
    return s_hooks;
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

void reportSelfError(const QString& message)
{
    LdEventReport::reportSelfErrorMessage(utf8(message).constData(), -1);
}
} // namespace

void LdAppManager::setProcessHooksForTest(const ProcessHooks& hooks)
{
    QMutexLocker locker(&s_hooksMutex);
    s_hooks = hooks;
}

LdAppManager* LdAppManager::instance()
{
    return LdSingleton<LdAppManager>::instance([]() { return new LdAppManager(Options()); });
}

LdAppManager::LdAppManager(const Options& options, QObject* parent) : QObject(parent), m_options(options)
{
    // The window hides to the tray; only an explicit exit ends the launcher.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    LdAppInfo* info = LdAppInfo::instance();
    // Entry name and folder must be set before readAutoStart runs at the end of this constructor;
    // setAutoStart later writes or removes the same entry.
    m_strAutostartName = options.autostartName.isEmpty()
                             ? QString("RaDodevuru_%1_%2").arg(info->getGameId()).arg(info->getAppId())
                             : options.autostartName;
    m_strAutostartFolder =
        options.autostartFolder.isEmpty() ? LdPlatform::autostartFolder() : options.autostartFolder;
    const QString key = options.instanceKey.isEmpty() ? info->getSingleInstanceKey() : options.instanceKey;
    m_pSingleInstance = new LdSingleInstance(key, options.singleInstance, this);
    connect(m_pSingleInstance, &LdSingleInstance::raiseRequested, this, &LdAppManager::raiseRequested);
    // A clean exit leaves no lock or socket behind (a crash's are taken over as stale).
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, m_pSingleInstance, &LdSingleInstance::release);

    readExitOnClose();
    readAutoStart();
}

LdFilePreference* LdAppManager::preference() const
{
    return m_options.preference ? m_options.preference : LdFilePreference::instance();
}

QString LdAppManager::programPath() const
{
    return m_options.programPath.isEmpty() ? QCoreApplication::applicationFilePath() : m_options.programPath;
}

QString LdAppManager::appDirPath() const
{
    return m_options.appDirPath.isEmpty() ? LdSystem::instance()->getAppDirPath() : m_options.appDirPath;
}

// A manager's own Options::exitLoop wins over the process-wide hook, and the hook over Qt.
// QCoreApplication::exit only tells the event loop to return, so the caller's code after this
// still runs.
void LdAppManager::exitLoop(int code) const
{
    if (m_options.exitLoop) {
        m_options.exitLoop(code);
        return;
    }
    const ProcessHooks hooks = processHooks();
    if (hooks.exitLoop)
        hooks.exitLoop(code);
    else
        QCoreApplication::exit(code);
}

void LdAppManager::exitEventLoop(int code) const
{
    exitLoop(code);
}

void LdAppManager::readExitOnClose()
{
    // True stands when the store cannot be read, the JSON is invalid, or "exit" is absent or not a
    // string. Any string other than exactly "true", such as "True" or "1", gives false.
    m_bExitOnClose = true;
    QByteArray data;
    if (preference()->read(data) != 0)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    const QJsonValue value = doc.object().value(QStringLiteral("exit"));
    if (value.isString())
        m_bExitOnClose = value.toString() == QLatin1String("true");
}

void LdAppManager::readAutoStart()
{
    m_bAutoStart = false;
    // The test for an empty name below matters: contains() with an empty string is true for every
    // command, so any existing entry would read as autostart switched on.
    const QString fileName = QFileInfo(programPath()).fileName();
    const QString command = LdPlatform::readAutostartCommand(m_strAutostartFolder, m_strAutostartName);
    // Any copy of the program counts, wherever it is installed.
    if (!fileName.isEmpty() && !command.isEmpty())
        m_bAutoStart = command.contains(fileName);
}

bool LdAppManager::checkSingleInstance()
{
    switch (m_pSingleInstance->acquire()) {
    case LdSingleInstance::Result::Acquired:
        LD_LOGI("single instance: %s", utf8(m_pSingleInstance->lockFilePath()).constData());
        return false;
    // Without a usable lock the start goes on, so two launchers can then run side by side.
    case LdSingleInstance::Result::Unavailable:
        return false;
    case LdSingleInstance::Result::Running:
        break;
    }
    // Only the Running case gets here. The method returns true even if the other instance stays
    // silent; callers tell the difference through runningInstanceAnswered.
    const bool answered = m_pSingleInstance->notifyRunning();
    m_bRunningAnswered = answered;
    LD_LOGI("running instance asked to raise its window, answered: %d", answered ? 1 : 0);
    return true;
}

void LdAppManager::setExitOnClose(bool exitOnClose)
{
    // The member changes before the store is written, so after a failed write the new choice still
    // holds for this run. It is stored as text because readExitOnClose ignores other JSON types.
    m_bExitOnClose = exitOnClose;
    if (preference()->update(QStringLiteral("exit"),
                             exitOnClose ? QStringLiteral("true") : QStringLiteral("false")) != 0)
        reportSelfError(QStringLiteral("error update key:exit"));
}

void LdAppManager::setAutoStart(bool autoStart)
{
    m_bAutoStart = autoStart;
    const QString name = LdAppInfo::instance()->getGameName();
    bool done = false;
    if (autoStart) {
        // The desktop shows the entry with the launcher's icon and ties its window (whose class is
        // the game's name) to it.
        const bool icon =
            LdPlatform::installDesktopIcon(kDesktopIconName, QStringLiteral(":/ld/home/icon_256.png"));
        // A failed icon installation does not stop the entry; it is written with an empty icon
        // name instead.
        done = LdPlatform::writeAutostartEntry(m_strAutostartFolder, m_strAutostartName, programPath(), name,
                                               icon ? QString(kDesktopIconName) : QString(), name);
    } else {
        done = LdPlatform::removeAutostartEntry(m_strAutostartFolder, m_strAutostartName);
    }
    LD_LOGI("autostart:%d, done:%d", autoStart ? 1 : 0, done ? 1 : 0);
}

bool LdAppManager::RestartApp()
{
    LD_LOGI("ready to restart app");
    QStringList arguments = QCoreApplication::arguments();
    // The new process gets this one's arguments, not the program path as an extra first one.
    if (!arguments.isEmpty())
        arguments.removeFirst();
    return startReplacement(programPath(), arguments, QDir::currentPath());
}

bool LdAppManager::updateRestartApp(const QString& installerPath)
{
    // Both checks come before startReplacement, so a missing installer does not cost this launcher
    // its single-instance lock.
    if (installerPath.isEmpty()) {
        reportSelfError(QStringLiteral("install fininished,restart path is null"));
        return false;
    }
    if (!QFileInfo::exists(installerPath)) {
        reportSelfError(installerPath + QStringLiteral(", not exist"));
        return false;
    }
    // Queued before the start is tried, so the event is pushed even if the installer then fails to
    // start.
    LdTrackReportThread::instance()->pushReportTrackData(
        new LdTrackEventData(10016, QStringLiteral("starter_update_reopen")));
    const QStringList arguments{QStringLiteral("-update=") + QDir::toNativeSeparators(appDirPath())};
    const QString command = QStringLiteral("Run cmd list [\"%1\", \"%2\"]")
                                .arg(installerPath, arguments.join(QStringLiteral("\", \"")));
    LD_LOGI("%s", utf8(command).constData());
    return startReplacement(installerPath, arguments, QString());
}

bool LdAppManager::startReplacement(const QString& program, const QStringList& arguments,
                                    const QString& workingDir)
{
    // Remembered before the release, because after a failed start only a manager that held the
    // instance may take it back.
    const bool owner = m_pSingleInstance->isOwner();
    m_pSingleInstance->release();
    // Only the real startDetached receives these two; with a test hook installed both are logged
    // as 0.
    qint64 pid = 0;
    int error = 0;
    const ProcessHooks hooks = processHooks();
    const bool started = hooks.startDetached ? hooks.startDetached(program, arguments, workingDir)
                                             : LdPlatform::startDetached(program, arguments, workingDir,
                                                                         QStringList(), &pid, &error);
    if (started) {
        LD_LOGI("started %s, pid: %lld", utf8(program).constData(), static_cast<long long>(pid));
        exitLoop(0);
        return true;
    }
    LD_LOGE("fail to start %s, errno: %d", utf8(program).constData(), error);
    reportSelfError(QStringLiteral("fail to start ") + program);
    // Any result other than Acquired is only logged: this launcher then keeps running without the
    // instance.
    if (owner && m_pSingleInstance->acquire() != LdSingleInstance::Result::Acquired)
        LD_LOGW("single instance taken by another start meanwhile");
    return false;
}
