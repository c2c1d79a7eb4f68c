#include "Game/LdGameFileCheckCachedManager.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileMode.h"
#include "Platform/LdTick.h"
#include "System/LdSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSaveFile>

#include <cerrno>
#include <unistd.h>

namespace {

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// A cache file is a list of results for a whole game; nothing real comes near this.
constexpr qint64 kMaxCacheFileBytes = 256 * 1024 * 1024;

bool readWhole(const QString& path, QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (file.size() > kMaxCacheFileBytes)
        return false;
    content = file.readAll();
    return true;
}

} // namespace

LdGameFileCheckCachedManager* LdGameFileCheckCachedManager::instance()
{
    return LdSingleton<LdGameFileCheckCachedManager>::instance(
        [] { return new LdGameFileCheckCachedManager(); });
}

LdGameFileCheckCachedManager::LdGameFileCheckCachedManager(const QString& folder,
                                                           LdGameFileDataManager* store, QObject* parent)
    : QObject(parent), m_strFolderOverride(folder), m_pStore(store)
{
    const QString dir = this->folder();
    bool exists = !dir.isEmpty() && (QFileInfo(dir).isDir() || QDir().mkpath(dir));
    if (exists) {
        QMutexLocker locker(&m_mutex);
        for (int i = 0; i < kWorkerCount; ++i) {
            loadLocked(m_hash, i);
            loadLocked(m_repair, i);
        }
    }
    {
        QMutexLocker locker(&m_mutex);
        for (int i = 0; i < kWorkerCount; ++i)
            m_mapLastSave.insert(i, 0);
    }
    LD_LOGI("bFoldExist:%d,path:%s", int(exists), utf8(dir).constData());
}

LdGameFileCheckCachedManager::~LdGameFileCheckCachedManager()
{
    clearAllCheckItems();
    removeLocalCachedCheckFileAndRepairCheckFile();
}

QString LdGameFileCheckCachedManager::folder() const
{
    if (!m_strFolderOverride.isEmpty())
        return m_strFolderOverride;
    const QString cache = LdSystem::instance()->getGameCachePath();
    if (cache.isEmpty())
        return QString();
    return QStringLiteral("%1/%2").arg(cache, QLatin1String(kFolderName));
}

LdGameFileDataManager* LdGameFileCheckCachedManager::store() const
{
    return m_pStore ? m_pStore : LdGameFileDataManager::instance();
}

quint32 LdGameFileCheckCachedManager::tick() const
{
    return m_fnTick ? m_fnTick() : LdPlatform::tickCount();
}

QString LdGameFileCheckCachedManager::cacheFilePath(const char* baseName, int index) const
{
    const QString dir = folder();
    if (dir.isEmpty())
        return QString();
    return QStringLiteral("%1/%2_%3").arg(dir).arg(index).arg(QLatin1String(baseName));
}

int LdGameFileCheckCachedManager::addItem(Cache& cache, const LdGameFileMode* mode, bool isNeedDownload,
                                          const QString& checkFileDir, const LdFileIdentity& identity,
                                          int index, bool& save)
{
    save = false;
    if (!mode)
        return -1;
    QMutexLocker locker(&m_mutex);
    if (cache.pendingSet.contains(mode->dest)) {
        LD_LOGI("exist localCached Model:%s", utf8(mode->dest).constData());
    } else {
        Item item;
        item.md5 = mode->md5;
        item.sampleHash = mode->sampleHash;
        item.dest = mode->dest;
        item.size = mode->size;
        item.isNeedDownload = isNeedDownload;
        item.checkFileDir = checkFileDir;
        item.fileId = identity.toText();
        cache.pending.append(item);
        cache.pendingSet.insert(mode->dest, QString());
    }
    const quint32 now = tick();
    if (quint32(now - m_mapLastSave.value(index, 0)) >= kSaveIntervalMs) {
        m_mapLastSave.insert(index, now);
        save = true;
    }
    return 0;
}

int LdGameFileCheckCachedManager::addGameFileCheckItem(const LdGameFileMode* mode, bool isNeedDownload,
                                                       const QString& checkFileDir, int index,
                                                       bool isPreDownload, const LdFileIdentity& identity)
{
    bool save = false;
    const int ret = addItem(m_hash, mode, isNeedDownload, checkFileDir, identity, index, save);
    if (save)
        saveGameFileItemToFile(index, isPreDownload);
    return ret;
}

int LdGameFileCheckCachedManager::addRepairGameFileCheckItem(const LdGameFileMode* mode, bool isNeedDownload,
                                                             const QString& checkFileDir, int index,
                                                             const LdFileIdentity& identity)
{
    bool save = false;
    const int ret = addItem(m_repair, mode, isNeedDownload, checkFileDir, identity, index, save);
    if (save)
        saveRepairGameItemToFile(index);
    return ret;
}

void LdGameFileCheckCachedManager::find(const Cache& cache, const QString& dest, bool& found,
                                        bool& isNeedDownload, QString& checkFileDir, QString* md5,
                                        qint64* size, QString* fileId) const
{
    if (dest.isEmpty())
        return;
    QMutexLocker locker(&m_mutex);
    const auto it = cache.loaded.constFind(dest);
    if (it == cache.loaded.constEnd())
        return;
    found = true;
    isNeedDownload = it->isNeedDownload;
    checkFileDir = it->checkFileDir;
    if (md5)
        *md5 = it->md5;
    if (size)
        *size = it->size;
    if (fileId)
        *fileId = it->fileId;
}

void LdGameFileCheckCachedManager::findCheckedItem(const QString& dest, bool& found, bool& isNeedDownload,
                                                   QString& checkFileDir, QString* md5, qint64* size,
                                                   QString* fileId) const
{
    find(m_hash, dest, found, isNeedDownload, checkFileDir, md5, size, fileId);
}

void LdGameFileCheckCachedManager::findRepairCheckedItem(const QString& dest, bool& found,
                                                         bool& isNeedDownload, QString& checkFileDir,
                                                         QString* md5, qint64* size, QString* fileId) const
{
    find(m_repair, dest, found, isNeedDownload, checkFileDir, md5, size, fileId);
}

int LdGameFileCheckCachedManager::countUnflaggedItems() const
{
    QMutexLocker locker(&m_mutex);
    int count = 0;
    for (const Entry& entry : m_hash.loaded) {
        if (!entry.isNeedDownload)
            ++count;
    }
    return count;
}

int LdGameFileCheckCachedManager::getCheckedCount() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_repair.loaded.size());
}

void LdGameFileCheckCachedManager::saveGameFileItemToFile(int index, bool isPreDownload)
{
    LdGameFileDataManager* data = store();
    const QString version = isPreDownload ? data->getPreDownloadVersion() : data->getRemoteVersion();
    QMutexLocker locker(&m_mutex);
    saveLocked(m_hash, index, version);
}

void LdGameFileCheckCachedManager::saveRepairGameItemToFile(int index)
{
    const QString version = store()->getRemoteVersion();
    QMutexLocker locker(&m_mutex);
    saveLocked(m_repair, index, version);
}

void LdGameFileCheckCachedManager::saveLocked(Cache& cache, int index, const QString& version)
{
    const QString path = cacheFilePath(cache.baseName, index);
    if (path.isEmpty()) {
        LD_LOGW("fail to open:%s", utf8(path).constData());
        return;
    }
    QJsonArray resources;
    if (QFileInfo::exists(path)) {
        QByteArray content;
        if (!readWhole(path, content)) {
            LD_LOGW("fail to open:%s", utf8(path).constData());
            return;
        }
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(content, &error);
        if (error.error != QJsonParseError::NoError || document.isEmpty() || document.isNull())
            LD_LOGW("fail to parse json data:%s,:%s", utf8(path).constData(),
                    utf8(error.errorString()).constData());
        const QJsonValue value = document.object().value(QStringLiteral("resources"));
        if (value.isArray())
            resources = value.toArray();
        else
            LD_LOGW("not contains resources");
    } else {
        LD_LOGW("not contains resources");
    }

    for (const Item& item : qAsConst(cache.pending)) {
        QJsonObject object;
        object.insert(QStringLiteral("dest"), item.dest);
        object.insert(QStringLiteral("md5"), item.md5);
        object.insert(QStringLiteral("sampleHash"), item.sampleHash);
        object.insert(QStringLiteral("size"), double(item.size));
        object.insert(QStringLiteral("isNeedDownload"), item.isNeedDownload ? 1 : 0);
        object.insert(QStringLiteral("checkFileDir"), item.checkFileDir);
        if (!item.fileId.isEmpty())
            object.insert(QLatin1String(kFileIdKey), item.fileId);
        resources.append(object);
    }
    LD_LOGI("totalSize:%d", int(resources.size()));

    QJsonObject root;
    root.insert(QStringLiteral("resources"), resources);
    QJsonObject info;
    info.insert(QStringLiteral("version"), version);
    root.insert(QStringLiteral("check_game_version_info"), info);

    // A crash while writing leaves the previous file whole; the pending results are kept until the
    // new one is in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        LD_LOGW("fail to open:%s", utf8(path).constData());
        return;
    }
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        file.cancelWriting();
        LD_LOGW("fail to write :%s", utf8(path).constData());
        return;
    }
    cache.pending.clear();
}

void LdGameFileCheckCachedManager::loadLocked(Cache& cache, int index)
{
    const QString path = cacheFilePath(cache.baseName, index);
    QByteArray content;
    if (QFileInfo::exists(path) && !readWhole(path, content)) {
        LD_LOGW("fail to open:%s", utf8(path).constData());
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError || document.isEmpty() || document.isNull()) {
        removeFilesLocked(cache);
        LD_LOGW("fail to parse json data:%s,:%s", utf8(path).constData(),
                utf8(error.errorString()).constData());
        return;
    }
    const QJsonValue value = document.object().value(QStringLiteral("resources"));
    if (!value.isArray()) {
        removeFilesLocked(cache);
        LD_LOGW("json does not contain resources or resources is not array");
        return;
    }
    const QJsonArray resources = value.toArray();
    int needCount = 0;
    for (const QJsonValue& element : resources) {
        const QJsonObject object = element.toObject();
        if (!object.contains(QStringLiteral("dest"))) {
            LD_LOGW("json does not contain dest");
            continue;
        }
        Entry entry;
        const QJsonValue flag = object.value(QStringLiteral("isNeedDownload"));
        entry.isNeedDownload = flag.isUndefined() || (flag.isDouble() && flag.toDouble() == 1);
        entry.checkFileDir = object.value(QStringLiteral("checkFileDir")).toString();
        entry.md5 = object.value(QStringLiteral("md5")).toString();
        const QJsonValue size = object.value(QStringLiteral("size"));
        entry.size = size.isDouble() ? qint64(size.toDouble()) : -1;
        entry.fileId = object.value(QLatin1String(kFileIdKey)).toString();
        if (entry.isNeedDownload)
            ++needCount;
        cache.loaded.insert(object.value(QStringLiteral("dest")).toString(), entry);
    }
    LD_LOGI("totalSize:%d,mapSize:%d,needDownloadCount:%d,DoNotNeedDownloadCount:%d", int(resources.size()),
            int(cache.loaded.size()), needCount, int(resources.size()) - needCount);
}

void LdGameFileCheckCachedManager::removeFilesLocked(const Cache& cache) const
{
    for (int i = 0; i < kWorkerCount; ++i)
        removeCachedFile(cacheFilePath(cache.baseName, i));
}

QString LdGameFileCheckCachedManager::readVersionLocked(const char* baseName, int index) const
{
    const QString path = cacheFilePath(baseName, index);
    QByteArray content;
    if (path.isEmpty() || !readWhole(path, content)) {
        LD_LOGW("fail to open:%s", utf8(path).constData());
        return QString();
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        LD_LOGW("fail to parse json data:%s,:%s", utf8(path).constData(),
                utf8(error.errorString()).constData());
        return QString();
    }
    const QJsonValue version = document.object()
                                   .value(QStringLiteral("check_game_version_info"))
                                   .toObject()
                                   .value(QStringLiteral("version"));
    if (!version.isString()) {
        LD_LOGW("%s not contains version", utf8(path).constData());
        return QString();
    }
    return version.toString();
}

void LdGameFileCheckCachedManager::getGameCheckFileVerion(const char* baseName, int index,
                                                          QString& version) const
{
    QMutexLocker locker(&m_mutex);
    const QString found = readVersionLocked(baseName, index);
    if (!found.isNull())
        version = found;
}

void LdGameFileCheckCachedManager::checkHashCacheAccSwitchAndIsCrossVersion(const QString& remoteVersion,
                                                                            bool hashCacheSwitch)
{
    if (!hashCacheSwitch) {
        clearAllCheckItems();
        removeLocalCachedCheckFileAndRepairCheckFile();
        LD_LOGI("bHashCacheAccSwitch:%d", 0);
        return;
    }
    if (remoteVersion.isEmpty()) {
        LD_LOGW("remoteVersion is null or empty");
        return;
    }
    QString hashVersion;
    QString repairVersion;
    {
        QMutexLocker locker(&m_mutex);
        if (QFileInfo::exists(cacheFilePath(kHashCacheName, 0)))
            hashVersion = readVersionLocked(kHashCacheName, 0);
        if (QFileInfo::exists(cacheFilePath(kRepairCacheName, 0)))
            repairVersion = readVersionLocked(kRepairCacheName, 0);
    }
    const bool drop = (!hashVersion.isEmpty() && hashVersion != remoteVersion) ||
                      (!repairVersion.isEmpty() && repairVersion != remoteVersion);
    if (drop) {
        clearAllCheckItems();
        removeLocalCachedCheckFileAndRepairCheckFile();
    }
    LD_LOGI("bHashCacheAccSwitch:%d,bHandle:%d,hashVer:%s,repairHashVer:%s,remoteVer:%s", 1, int(drop),
            utf8(hashVersion).constData(), utf8(repairVersion).constData(), utf8(remoteVersion).constData());
}

void LdGameFileCheckCachedManager::clearAllCheckItems()
{
    QMutexLocker locker(&m_mutex);
    m_hash.pending.clear();
    m_hash.pendingSet.clear();
    m_repair.pending.clear();
    m_repair.pendingSet.clear();
}

void LdGameFileCheckCachedManager::removeCachedFile(const QString& path)
{
    if (path.isEmpty())
        return;
    if (!QFileInfo::exists(path)) {
        LD_LOGI("path not exist:%s", path.toUtf8().constData());
        return;
    }
    if (QFile::remove(path))
        return;
    if (::unlink(QFile::encodeName(path).constData()) == 0)
        LD_LOGI("success to delete file:%s", path.toUtf8().constData());
    else
        LD_LOGW("code:%lu,fail to delete file:%s", static_cast<unsigned long>(errno),
                path.toUtf8().constData());
}

void LdGameFileCheckCachedManager::removeLocalCachedCheckFileAndRepairCheckFile()
{
    QMutexLocker locker(&m_mutex);
    removeFilesLocked(m_hash);
    removeFilesLocked(m_repair);
    LD_LOGI("LastCheckedFile size:[%d],RepairLastCheckedFile size:[%d],tickCountMap Size:[%d]",
            int(m_hash.loaded.size()), int(m_repair.loaded.size()), int(m_mapLastSave.size()));
    m_hash.loaded.clear();
    m_repair.loaded.clear();
    m_mapLastSave.clear();
}
