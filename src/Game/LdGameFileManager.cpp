/*
 * Keeps the install folder, the installed version and the byte totals of the last check, and
 * passes changes on to the preferences, the chunk engine and a small JSON file. Construction loads
 * folder and version from the preferences; later setInstallDirectory and updateGameConfigInfo
 * replace them. Check results enter through setLocalSize, grow through addLocalSize and are read
 * back by updateGameConfigInfo and DiskSpaceCheck. Signals are emitted with m_mutex released,
 * because receivers may call the getters, which take it. The disk test is throttled under a mutex
 * of its own.
 */
#include "Game/LdGameFileManager.h"

#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "File/LdFilePreference.h"
#include "File/LdFileWriteBehind.h"
#include "Game/LdGameFileCheckCachedManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileHelper.h"
#include "Platform/LdTick.h"
#include "Report/LdEventReport.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "UiState/LdUIManager.h"
#include "Utils/LdSignerCertificate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <vector>

namespace {
const char* const kInstallDirKey = "installDirPath";
const char* const kCurrentVersionKey = "currentVersion";

// The publisher's code-signing certificates.
const char* const kBuiltInThumbprints[] = {"3c1f8a6e2d7b94e05a1c6f3d8b2e7a4c9d0f1e6b",
                                           "a97e4d20c5b83f61e0d2a9c47b15f8e3d6a0c2b9"};

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

void selfError(const QString& message)
{
    LdEventReport::reportSelfErrorMessage(utf8(message).constData(), -1);
}

// Runs as a Qt post routine while the application object is torn down. The exists test keeps
// instance() from building a new manager that late.
void flushInstanceAtExit()
{
    if (LdSingleton<LdGameFileManager>::exists())
        LdGameFileManager::instance()->flushFiles();
}
} // namespace

LdGameFileManager* LdGameFileManager::instance()
{
    // Tells the call that built the manager from later ones, so the exit routine and both
    // providers are registered by that call alone.
    bool created = false;
    LdGameFileManager* manager =
        LdSingleton<LdGameFileManager>::instance([] { return new LdGameFileManager(); }, &created);
    // Outside the creation lock: both take their own lock and ask us back through ours.
    if (created) {
        qAddPostRoutine(flushInstanceAtExit);
        // Hands over a getter instead of a value, so a later change of the folder is seen without
        // registering again.
        LdSystem::instance()->setInstallDirectoryProvider(
            [manager] { return manager->getInstallDirectory(); });
        LdTrackReportThread::instance()->setGameVersionProvider(
            [manager] { return manager->getLocalVersion(); });
    }
    return manager;
}

LdGameFileManager::LdGameFileManager(QObject* parent) : LdGameFileManager(Services(), parent) {}

// A starter file that cannot be written is reported through this callback, since
// writeStarterGameFile itself gets no result from the writer.
LdGameFileManager::LdGameFileManager(const Services& services, QObject* parent)
    : QObject(parent), m_services(services),
      m_pStarterWriter(
          std::make_unique<LdFileWriteBehind>([](const QString& path, const QString&, const QString& error) {
              LD_LOGW("write %s failed: %s", utf8(path).constData(), utf8(error).constData());
              selfError(QStringLiteral("open %1 fail").arg(path));
          }))
{
    initializeData();
}

LdGameFileManager::~LdGameFileManager() = default;

int LdGameFileManager::flushFiles()
{
    return m_pStarterWriter->flush();
}

// Like the four accessors below, prefers the service passed to the constructor and falls back to
// the process-wide one. The choice is made on each call, so a supplied service keeps the matching
// singleton from being created here.
LdFilePreference* LdGameFileManager::preference() const
{
    return m_services.preference ? m_services.preference : LdFilePreference::instance();
}

LdChunkDownloadManager* LdGameFileManager::chunk() const
{
    return m_services.chunk ? m_services.chunk : LdChunkDownloadManager::Instance();
}

LdAppInfo* LdGameFileManager::appInfo() const
{
    return m_services.appInfo ? m_services.appInfo : LdAppInfo::instance();
}

LdGameFileDataManager* LdGameFileManager::store() const
{
    return m_services.store ? m_services.store : LdGameFileDataManager::instance();
}

LdGameFileCheckCachedManager* LdGameFileManager::checkCache() const
{
    return m_services.checkCache ? m_services.checkCache : LdGameFileCheckCachedManager::instance();
}

void LdGameFileManager::initializeData()
{
    LdChunkDownloadManager* engine = chunk();
    // Connected before the folder is read, so that the signal emitted further down already reaches
    // the engine.
    connect(this, &LdGameFileManager::SignalInstallDirectoryChanged, engine,
            &LdChunkDownloadManager::SetInstallPath, Qt::UniqueConnection);

    QString installDir;
    // A failed read counts as no install folder, whatever the call left in the variable.
    if (preference()->read(QLatin1String(kInstallDirKey), installDir) != 0)
        installDir.clear();
    {
        QMutexLocker locker(&m_mutex);
        m_strInstallDir = installDir;
    }
    // During construction the engine connected above is the receiver; objects that connect later
    // must ask getInstallDirectory for the starting value.
    if (!installDir.isEmpty())
        emit SignalInstallDirectoryChanged(installDir);
    LD_LOGI("Game Dir:%s", utf8(installDir).constData());

    const QString version = recordedLocalVersion(preference());
    QMutexLocker locker(&m_mutex);
    m_strLocalVersion = version;
}

// Returns the recorded version only while it can still describe an installation. The result is
// empty when no version is recorded or when the recorded folder no longer exists.
QString LdGameFileManager::recordedLocalVersion(LdFilePreference* preference)
{
    QString version;
    if (preference->read(QLatin1String(kCurrentVersionKey), version) != 0 || version.isEmpty())
        return QString();
    QString installDir;
    // Only a folder that is recorded and missing discards the version; when no folder can be read,
    // the version stands.
    if (preference->read(QLatin1String(kInstallDirKey), installDir) == 0 && !installDir.isEmpty() &&
        !QFileInfo(installDir).isDir()) {
        LD_LOGW("installed version %s recorded, but its folder is gone (%s): not installed",
                utf8(version).constData(), utf8(installDir).constData());
        return QString();
    }
    return version;
}

QString LdGameFileManager::getInstallDirectory() const
{
    QMutexLocker locker(&m_mutex);
    return m_strInstallDir;
}

// Works in a fixed order: make sure the folder exists, store it, announce it, save it to the
// preferences, then queue the starter file. An empty path, or a folder that cannot be created,
// leaves the earlier folder in force everywhere.
void LdGameFileManager::setInstallDirectory(const QString& path)
{
    if (path.isEmpty())
        return;
    {
        QMutexLocker locker(&m_mutex);
        if (m_strInstallDir.isEmpty())
            LD_LOGI("set install dir: %s", utf8(path).constData());
        else
            LD_LOGI("set install dir: %s -> %s", utf8(m_strInstallDir).constData(), utf8(path).constData());
    }
    // mkpath also creates missing parent folders, so a path several levels deep is accepted.
    if (!QFileInfo(path).isDir() && !QDir().mkpath(path)) {
        const QString message = QStringLiteral("error install dir, %1 not exist and create failed").arg(path);
        LD_LOGW("%s", utf8(message).constData());
        selfError(message);
        return;
    }
    {
        QMutexLocker locker(&m_mutex);
        m_strInstallDir = path;
    }
    // Announced after the lock: a receiver may well ask for the folder straight away.
    emit SignalInstallDirectoryChanged(path);
    // A failed save is only logged: the new folder stays in use for this run, while the next start
    // reads whatever the preferences hold.
    const int ret = preference()->update(QLatin1String(kInstallDirKey), path);
    if (ret == 0)
        LD_LOGI("save install path succeed, installDir: %s", utf8(path).constData());
    else
        LD_LOGE("save install path failed, ret: %d, installDir: %s", ret, utf8(path).constData());
    writeStarterGameFile(path);
}

void LdGameFileManager::writeStarterGameFile(const QString& folder)
{
    const QString cacheDir = appInfo()->getCachePathWithGameIdAppId();
    if (cacheDir.isEmpty()) {
        selfError(QStringLiteral("CachePathWithGameIdAppId is empty"));
        return;
    }
    const QString path = cacheDir + QLatin1Char('/') + QLatin1String(kStarterGameFileName);
    // The file holds one object, for instance {"path":"D:/Games/Demo"}, written as UTF-8 by
    // toJson.
    const QByteArray content =
        QJsonDocument(QJsonObject{{QStringLiteral("path"), folder}}).toJson(QJsonDocument::Compact);
    // The writer takes the content over; flushFiles is the call that pushes pending writes out, at
    // the latest from the exit routine.
    m_pStarterWriter->write(path, content);
}

// Adopts a folder that already holds the game. A root, a missing executable or a failed
// CheckExeIsValid returns false with error filled in, before any state changes. On success error
// is left untouched.
bool LdGameFileManager::SetInstallDirectoryWithCheck(const QString& dirPath, bool& isNeedDownload,
                                                     QString& error)
{
    LD_LOGI("SetInstallDirectoryWithCheck with dirPath: %s", utf8(dirPath).constData());
    isNeedDownload = false;
    const QDir dir(dirPath);
    if (dir.isRoot()) {
        error = QStringLiteral("can not redirect to driver root");
        LD_LOGW("%s", utf8(error).constData());
        return false;
    }
    const QString exePath = dir.absoluteFilePath(QLatin1String(kGameExeName));
    if (!QFileInfo::exists(exePath)) {
        error = QStringLiteral("exeFilePath not exists: ") + exePath;
        LD_LOGW("%s", utf8(error).constData());
        return false;
    }
    if (!CheckExeIsValid(exePath)) {
        error = QStringLiteral("CheckExeIsValid failed");
        LD_LOGW("%s", utf8(error).constData());
        return false;
    }

    // Both sides are cleaned before the comparison, so "D:/Game/" and "D:/Game" count as one
    // folder and the check caches survive.
    const QString newDir = QDir::cleanPath(dir.absolutePath());
    const QString current = getInstallDirectory();
    const QString cleanCurrent = current.isEmpty() ? QString() : QDir::cleanPath(current);
    LD_LOGI(
        "%s",
        utf8(QStringLiteral("newInstallDir: %1, cleanInstallDir: %2 (%3)").arg(newDir, cleanCurrent, current))
            .constData());
    // Cached check results describe files of the old folder. They are dropped before the new
    // folder is announced, or they could be applied to files that were never checked.
    if (newDir != cleanCurrent) {
        LD_LOGI("clear cache because of actual install dir changed");
        LdGameFileCheckCachedManager* cache = checkCache();
        cache->clearAllCheckItems();
        cache->removeLocalCachedCheckFileAndRepairCheckFile();
        chunk()->ResetCheckCache();
    }
    setInstallDirectory(newDir);
    // Looks at the version held in memory, which setInstallDirectory does not change. A folder
    // with a complete game therefore still reports true when no version is recorded.
    isNeedDownload = getLocalVersion().isEmpty();
    return true;
}

QStringList LdGameFileManager::builtInThumbprints()
{
    QStringList list;
    for (const char* thumbprint : kBuiltInThumbprints)
        list << QLatin1String(thumbprint);
    return list;
}

// Decides by one thumbprint: the first certificate in the first signer's chain must be in the
// built-in list or in the list given to setFingerprints. Further signers and certificates appear
// in the log but do not affect the answer.
bool LdGameFileManager::CheckExeIsValid(const QString& exePath)
{
    const QFileInfo info(exePath);
    // The name comparison is case-sensitive, so the executable must be spelled exactly like
    // kGameExeName.
    if (!info.isFile() || info.fileName() != QLatin1String(kGameExeName))
        return false;

    std::vector<LdSignerInfo> signers;
    LdSignerCertificate::GetSignerCertificateInfo(exePath, signers);
    // Stays empty when no signer or no chain was found, and an empty thumbprint never matches
    // below.
    QString mainThumbprint;
    if (!signers.empty() && !signers.front().chain.empty())
        mainThumbprint = QString::fromStdString(signers.front().chain.front().thumbprint);
    QStringList lines;
    for (size_t i = 0; i < signers.size(); ++i) {
        // Certificates of one signer share its number, counted from 1. The three texts go in with
        // a single arg call, so a percent sign in a subject cannot disturb the later placeholders.
        for (const LdCertificateInfo& cert : signers[i].chain)
            lines << QStringLiteral("%1: subject: %2, serial: %3, thumbprint: %4")
                         .arg(i + 1)
                         .arg(QString::fromStdString(cert.subjectName),
                              QString::fromStdString(cert.serialNumber),
                              QString::fromStdString(cert.thumbprint));
    }
    LD_LOGI("certsInfo: %s", utf8(lines.join(QLatin1Char(';'))).constData());

    // The list comparison is case-sensitive, so configured fingerprints and the file's thumbprint
    // are both lowered; the built-in ones are already lower case.
    QStringList allowed = builtInThumbprints();
    for (const QString& fingerprint : getFingerprints())
        allowed << fingerprint.toLower();
    LD_LOGI("valid Thumbprint list: [%s]", utf8(allowed.join(QStringLiteral(", "))).constData());

    const QString main = mainThumbprint.toLower();
    const bool match = !main.isEmpty() && allowed.contains(main);
    LD_LOGI("check mainThumbprint: %s, match: %d", utf8(main).constData(), int(match));
    return match;
}

// Takes the result of a check: total 1000 and local 400 store 600 left and announce that an update
// is needed, while equal sizes announce none. A negative size is reported, changes nothing and
// sends no signal.
void LdGameFileManager::setLocalSize(qint64 total, qint64 local, bool isPreDownload)
{
    if (total < 0 || local < 0) {
        selfError(QStringLiteral("set local size unvalid"));
        return;
    }
    const bool isNeedUpdate = total > local;
    {
        QMutexLocker locker(&m_mutex);
        m_llLocalSize = local;
        m_llTotalSize = total;
        m_llLeftSize = total - local;
    }
    // Emitted after the lock: the receivers read the sizes back.
    if (isPreDownload)
        emit SignalCheckPreDownloadGameFileResult(isNeedUpdate);
    else
        emit checkGameFilesResult(isNeedUpdate);
    // Follows the result signal for both kinds of check, so a receiver of this one can rely on the
    // result having been emitted.
    emit checkGameFinished();
    LD_LOGI("total:%lld, local:%lld : update:%d", static_cast<long long>(total),
            static_cast<long long>(local), int(isNeedUpdate));
}

void LdGameFileManager::updateGameConfigInfo()
{
    // A shortfall is reported but does not stop the commit; only a missing remote version does.
    const qint64 total = getTotalSize();
    const qint64 local = getLocalSize();
    if (total > local)
        selfError(QStringLiteral("download finished error, total(%1),download(%2)").arg(total).arg(local));

    // The version comes from the index held by the store. If it is empty, the preferences, the
    // member and the engine all keep the earlier version.
    const QString version = store()->getRemoteVersion();
    if (version.isEmpty()) {
        selfError(QStringLiteral("download finished error, remote GameVersion is error"));
        LD_LOGE("failed, attention:only finished Dowing and Moving to update local GameVersion:%s",
                utf8(version).constData());
        return;
    }
    // When saving fails, this run still goes on with the new version in memory.
    if (preference()->update(QLatin1String(kCurrentVersionKey), version) != 0)
        LD_LOGE("update GameVerison fail");
    LD_LOGI("attention:only finished Dowing and Moving to update local GameVersion:%s",
            utf8(version).constData());
    {
        QMutexLocker locker(&m_mutex);
        m_strLocalVersion = version;
    }
    // The engine learns the version on either route, through a different call for each. The route
    // is the UI manager's answer, not the store's.
    if (LdUIManager::getInstance()->isChunkRoute())
        chunk()->UpdateGameVersion(version);
    else
        chunk()->SetLocalVersion(version);

    // Read back for the log alone; a failure here does not hold back the signal below.
    QString stored;
    const int ret = preference()->read(QLatin1String(kInstallDirKey), stored);
    if (ret != 0)
        LD_LOGW("read LD_EXE_GAME_Install_Path failed, ret: %d, InstallDirectory: %s", ret,
                utf8(getInstallDirectory()).constData());
    else
        LD_LOGI("InstallPath already exist:%s", utf8(stored).constData());
    // Sent last, so a receiver that asks getLocalVersion already gets the new version.
    emit SignalUpdateGameInfoSucceed(version);
}

void LdGameFileManager::DiskSpaceCheck(bool isPreDownload)
{
    // The clock is a 32-bit millisecond counter that wraps to zero; the unsigned difference below
    // copes with that. A last test at 0xFFFFFFF0 and a call at 0x10 give 32 ms.
    const quint32 now = m_fnTick ? m_fnTick() : LdPlatform::tickCount();
    {
        // The slot is taken before the test runs, so that a second thread cannot pass meanwhile.
        QMutexLocker locker(&m_diskMutex);
        // The flag lets the first call through whatever the counter shows. Later calls within the
        // interval return without touching the disk.
        if (m_bDiskTested && quint32(now - m_nLastDiskTest) <= kDiskCheckIntervalMs)
            return;
        m_bDiskTested = true;
        m_nLastDiskTest = now;
    }
    const qint64 total = getTotalSize();
    // Clamped so that a negative local size cannot raise the need above the total.
    const qint64 local = qMax<qint64>(getLocalSize(), 0);
    const qint64 need = total - local;
    const QString installDir = getInstallDirectory();
    const qint64 available =
        m_fnFreeSpace ? m_fnFreeSpace(installDir) : LdGameFileHelper::availableBytes(installDir);
    const qint64 usable = available - kDiskReserveBytes;
    // An unknown free space of -1 raises no alarm. Equality does: with 500 bytes needed, 500
    // usable bytes warn and 501 do not. The usable figure can be negative when less than the
    // reserve is free, and is sent as it is.
    if (available != -1 && usable <= need) {
        LD_LOGW("disk not enough, GameDir:%s, diskAvailable:[%lld], leftSize:%lld, needSize:%lld",
                utf8(installDir).constData(), static_cast<long long>(available),
                static_cast<long long>(usable), static_cast<long long>(need));
        emit LdUIManager::getInstance()->SignalSpaceNoEnough(need, usable, isPreDownload);
    }
}

QString LdGameFileManager::getLocalVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_strLocalVersion;
}

qint64 LdGameFileManager::getLocalSize() const
{
    QMutexLocker locker(&m_mutex);
    return m_llLocalSize;
}

qint64 LdGameFileManager::getTotalSize() const
{
    QMutexLocker locker(&m_mutex);
    return m_llTotalSize;
}

// Holds the difference computed by the last setLocalSize. addLocalSize does not lower it, so the
// current remainder is the total minus the local size.
qint64 LdGameFileManager::getLeftSize() const
{
    QMutexLocker locker(&m_mutex);
    return m_llLeftSize;
}

// Zero and negative amounts are ignored, so through this call the local size can only grow. It is
// not capped at the total.
void LdGameFileManager::addLocalSize(qint64 size)
{
    if (size <= 0)
        return;
    QMutexLocker locker(&m_mutex);
    m_llLocalSize += size;
}

// Kept apart from getTotalSize: setLocalSize does not write it, and setRemoteTotalSize stores its
// argument unchecked.
qint64 LdGameFileManager::getRemoteTotalSize() const
{
    QMutexLocker locker(&m_mutex);
    return m_llRemoteTotalSize;
}

void LdGameFileManager::setRemoteTotalSize(qint64 size)
{
    QMutexLocker locker(&m_mutex);
    m_llRemoteTotalSize = size;
}

qint64 LdGameFileManager::getPreDownloadTotalSize() const
{
    QMutexLocker locker(&m_mutex);
    return m_llPreDownloadTotalSize;
}

void LdGameFileManager::setPreDownloadTotalSize(qint64 size)
{
    QMutexLocker locker(&m_mutex);
    m_llPreDownloadTotalSize = size;
}

// Returns a copy, so CheckExeIsValid can walk the list without the lock while another thread
// replaces it.
QStringList LdGameFileManager::getFingerprints() const
{
    QMutexLocker locker(&m_mutex);
    return m_lstFingerprints;
}

// Replaces the whole earlier list; the built-in thumbprints stay accepted even with an empty one.
// Any letter case will do, because CheckExeIsValid lowers each entry.
void LdGameFileManager::setFingerprints(const QStringList& fingerprints)
{
    QMutexLocker locker(&m_mutex);
    m_lstFingerprints = fingerprints;
}
