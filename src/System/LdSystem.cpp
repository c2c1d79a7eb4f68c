/*
 * Works out the launcher's folders and hands them out as text, making the missing ones on the way.
 * The getters build on each other: the image folders start from the user data folder, the animated
 * background from the game cache, and the game cache from the program folder, so an empty result
 * further down makes the later ones empty too. Each of these getters first looks for a kept path,
 * computes one without holding m_mutex, then stores it through keep(). The staging folders work
 * differently: they are computed anew on each call, because the install folder may change while
 * the launcher runs.
 */
#include "System/LdSystem.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "System/LdAppInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutexLocker>
#include <QStandardPaths>

#include <atomic>

namespace {
// Read when the factory builds the process-wide object, so a change after that has no effect.
// Empty selects the program's own folder.
QString s_strTestAppDir; // guarded by the creation lock of LdSystem

const char* const kLauncherFolder = "RaDodevuru";
const char* const kGameCacheFolder = "ld_game_cache";
const char* const kAnimateBgFolder = "animate_bg";
const char* const kDownloadFolder = "launcherDownload";
const char* const kPreDownloadFolder = "launcherPreDownload";
// The helper program built from tools/LdInstallExternal, installed beside the launcher.
const char* const kExternalProcess = "LdInstallExternal";

// The returned bytes are a temporary, so the constData() pointer taken from them is valid only
// within the same statement. That is why it is used directly inside the log calls.
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}
} // namespace

LdSystem* LdSystem::instance()
{
    // The factory runs under the creation lock, which also guards the test folder.
    return LdSingleton<LdSystem>::instance([] { return new LdSystem(s_strTestAppDir); });
}

void LdSystem::setApplicationDirForTest(const QString& path)
{
    QMutexLocker locker(&LdSingleton<LdSystem>::mutex());
    s_strTestAppDir = path;
}

// The override is const from here on, which lets getAppDirPath() read it without the lock.
LdSystem::LdSystem(const QString& appDir, QObject* parent) : QObject(parent), m_strAppDirOverride(appDir) {}

// Only the pointer is stored and ownership stays with the caller, so info must outlive its use
// here. Image paths already kept are not recomputed, so set it before the first image folder is
// asked for.
void LdSystem::setAppInfo(LdAppInfo* info)
{
    QMutexLocker locker(&m_mutex);
    m_pAppInfo = info;
}

void LdSystem::setInstallDirectoryProvider(std::function<QString()> provider)
{
    QMutexLocker locker(&m_mutex);
    m_fnInstallDir = std::move(provider);
}

LdAppInfo* LdSystem::appInfo()
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_pAppInfo)
            return m_pAppInfo;
    }
    return LdAppInfo::instance();
}

QString LdSystem::installDirectory()
{
    // A copy is taken under the lock, so the call further down still has a valid function if
    // another thread replaces the provider meanwhile.
    std::function<QString()> provider;
    {
        QMutexLocker locker(&m_mutex);
        provider = m_fnInstallDir;
    }
    // Called without our lock: the provider takes the game file manager's own.
    return provider ? provider() : QString();
}

// Callers pass one of this object's fields by reference without reading it. The text is copied
// here, under the lock, so that a concurrent keep() cannot change it halfway through.
QString LdSystem::keptPath(const QString& member) const
{
    QMutexLocker locker(&m_mutex);
    return member;
}

QString LdSystem::keep(QString& member, const QString& path)
{
    // Two first callers may both compute the path; the first one stored wins.
    QMutexLocker locker(&m_mutex);
    if (member.isEmpty())
        member = path;
    // Returns the stored text rather than the argument, so a caller that lost the race hands out
    // the same path as the winner.
    return member;
}

QString LdSystem::getAppDirPath()
{
    const QString kept = keptPath(m_strAppDirPath);
    if (!kept.isEmpty())
        return kept;
    const QString path =
        m_strAppDirOverride.isEmpty() ? QCoreApplication::applicationDirPath() : m_strAppDirOverride;
    // Qt gives an empty path while no application object exists. Nothing is kept then, and a later
    // call asks again.
    if (path.isEmpty())
        return QString();
    return keep(m_strAppDirPath, path);
}

QString LdSystem::getGameCachePath()
{
    const QString kept = keptPath(m_strGameCachePath);
    if (!kept.isEmpty())
        return kept;
    const QString appDir = getAppDirPath();
    if (appDir.isEmpty()) {
        LD_LOGE("app dir is empty, no game cache");
        return QString();
    }
    const QString path = appDir + "/" + kGameCacheFolder;
    // mkdir() makes a single level, so the program folder itself must already exist. It also fails
    // when the folder is already there, unlike mkpath(), hence the second look.
    QDir dir;
    // Another thread asking at the same moment may make the folder between the two calls.
    if (!dir.exists(path) && !dir.mkdir(path) && !dir.exists(path)) {
        LD_LOGE("fail to mkdir %s", utf8(path).constData());
        return QString();
    }
    return keep(m_strGameCachePath, path);
}

QString LdSystem::getAnimateBgResPath()
{
    const QString kept = keptPath(m_strAnimateBgPath);
    if (!kept.isEmpty())
        return kept;
    const QString cache = getGameCachePath();
    if (cache.isEmpty())
        return QString();
    const QString path = cache + "/" + kAnimateBgFolder;
    QDir dir;
    if (!dir.exists(path)) {
        const bool made = dir.mkpath(path);
        LD_LOGI("make animate dir:%d", made ? 1 : 0);
    }
    // Kept even when the folder could not be made: its users report their own failures.
    return keep(m_strAnimateBgPath, path);
}

QString LdSystem::getLauncherDataPath()
{
    const QString kept = keptPath(m_strAppDataPath);
    if (!kept.isEmpty())
        return kept;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        LD_LOGE("no user data location");
        return QString();
    }
    const QString path = base + "/" + kLauncherFolder;
    // No second exists() is needed after mkpath(): it succeeds when another thread has just made
    // the folder.
    QDir dir;
    // The data location itself may not exist yet on a fresh account.
    if (!dir.exists(path) && !dir.mkpath(path)) {
        LD_LOGE("fail to mkdir %s", utf8(path).constData());
        return QString();
    }
    return keep(m_strAppDataPath, path);
}

// With game id "g1" and app id 7, the name "issue" gives <data folder>/g1/C7/images/issue; with an
// empty game id it gives <data folder>/C7/images/issue. The ids are read until a path is kept, so
// a later change of id does not move the folder.
QString LdSystem::imageDirectoryPath(QString& member, const char* name)
{
    const QString kept = keptPath(member);
    if (!kept.isEmpty())
        return kept;
    const QString base = getLauncherDataPath();
    if (base.isEmpty())
        return QString();
    LdAppInfo* info = appInfo();
    QString path = base;
    const QString gameId = info->getGameId();
    if (!gameId.isEmpty())
        path += "/" + gameId;
    path += QString("/C%1").arg(info->getAppId());
    path += QString("/images/") + name;
    QDir dir;
    if (!dir.exists(path)) {
        const bool made = dir.mkpath(path);
        LD_LOGI("%s, not exist,mkPath:%d", utf8(path).constData(), made ? 1 : 0);
        if (!made)
            return QString();
    }
    return keep(member, path);
}

QString LdSystem::getCarouselImageDirectoryPath()
{
    return imageDirectoryPath(m_strCarouselImagePath, "carousel");
}

QString LdSystem::getIssueImageDirectoryPath()
{
    return imageDirectoryPath(m_strIssueImagePath, "issue");
}

QString LdSystem::getSocialImageDirectoryPath()
{
    return imageDirectoryPath(m_strSocialImagePath, "social");
}

QString LdSystem::stagingPath(const QString& installDir, const char* folder, QString& lastPath,
                              const char* getterName, const char* failText)
{
    if (installDir.isEmpty()) {
        LD_LOGW("%s return empty", getterName);
        return QString();
    }
    // The install folder is normalised first, so different spellings give one result:
    // "D:/Games//X/" and "D:/Games/X" both lead to "D:/Games/X/launcherDownload/". The closing
    // slash lets callers append a file name directly.
    QString path = QDir(QDir::cleanPath(installDir)).absoluteFilePath(QString::fromLatin1(folder));
    if (!path.endsWith('/'))
        path += '/';
    // A folder that cannot be made is only logged and the path is still returned, so a non-empty
    // result does not prove that the folder exists.
    QDir dir;
    if (!dir.exists(path) && !dir.mkpath(path))
        LD_LOGW("%s, path: %s", failText, utf8(path).constData());

    QString previous;
    {
        // lastPath is no cache: it only limits the log to real changes. The old value is copied
        // out so that the logging happens after the lock is released.
        QMutexLocker locker(&m_mutex);
        if (lastPath != path) {
            previous = lastPath;
            lastPath = path;
        } else {
            return path;
        }
    }
    LD_LOGI("%s path changed %s -> %s", getterName, utf8(previous).constData(), utf8(path).constData());
    return path;
}

// The provider is asked on every call. Without one, or when it answers with an empty text, the
// result is empty and a warning is logged.
QString LdSystem::getGameDirectoryPath()
{
    return getGameDirectoryPath(installDirectory());
}

QString LdSystem::getGamePreDownloadDirectoryPath()
{
    return getGamePreDownloadDirectoryPath(installDirectory());
}

QString LdSystem::getGameDirectoryPath(const QString& installDir)
{
    return stagingPath(installDir, kDownloadFolder, m_strLastGameDirPath, "getGameDirectoryPath",
                       "create cache dir failed");
}

QString LdSystem::getGamePreDownloadDirectoryPath(const QString& installDir)
{
    return stagingPath(installDir, kPreDownloadFolder, m_strLastPreDownloadDirPath,
                       "getGamePreDownloadDirectoryPath", "create pre-download dir failed");
}

// Only the text is built; whether the program is there is left to the caller. It is not kept, as
// the program folder below it already is.
QString LdSystem::getExternalProcessPath()
{
    const QString appDir = getAppDirPath();
    if (appDir.isEmpty())
        return QString();
    return appDir + QDir::separator() + kExternalProcess;
}
