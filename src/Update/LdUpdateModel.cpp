/*
 * Fills one installer record from a JSON object and works out from it the download URL, the cached
 * file's path and whether that file passes its MD5. LdUpdateModel::setData replaces the record in
 * place and raises a generation number; snapshot copies everything into an LdUpdatePackage, whose
 * methods use only that copy and take no lock. The mutex guards just the endpoint list, the
 * selected endpoint and the generation. The texts, the size and the cache path are read and
 * written without it, so setData, getCachePath and snapshot must not run at the same time on
 * different threads. Deleting goes through removeInstallerFile, which refuses paths outside the
 * installer folder.
 */
#include "Update/LdUpdateModel.h"

#include "Common/LdLog.h"
#include "Game/LdGameFileHelper.h"
#include "Report/LdEventReport.h"
#include "System/LdSystem.h"
#include "System/LdlanguageManager.h"
#include "Utils/LdInputValidator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {
void reportMissing(const char* text)
{
    LdEventReport::reportSelfErrorMessage(text, -1);
}

// A size no file can have (negative, fractional) or no installer has (beyond the cap) is no size: 0.
qint64 wholeSize(const QJsonValue& value)
{
    quint64 size = 0;
    if (LdInputValidator::toWholeNumber(value, quint64(LdUpdateModel::kMaxInstallerBytes), &size))
        return qint64(size);
    // The value is wrapped in an array because QJsonDocument can only write out an array or an
    // object, not a bare number.
    LD_LOGW("installerSize refused: %s",
            QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).constData());
    return 0;
}

// False also covers an empty path and a file that is already gone, so it does not mean that a file
// was left behind.
bool removeFile(const QString& path)
{
    if (path.isEmpty()) {
        LD_LOGI("m_cachePath is null");
        return false;
    }
    if (!QFileInfo::exists(path)) {
        LD_LOGI("m_cachePath not exist");
        return false;
    }
    if (LdUpdateModel::removeInstallerFile(path))
        return true;
    LD_LOGI("fail to remove : %s", path.toUtf8().constData());
    return false;
}
} // namespace

QString LdUpdatePackage::downloadUrl(const std::optional<LdCDNData>& endpoint) const
{
    if (!endpoint)
        return QString();
    // Plain joining, with no slash added: a url ending in "/dl/" and the installer "setup.exe"
    // give "/dl/setup.exe" at the end, so one of the two has to bring the slash.
    return endpoint->url + installer;
}

bool LdUpdatePackage::cacheFileValid() const
{
    if (cachePath.isEmpty()) {
        LD_LOGI("m_cachePath is null");
        return false;
    }
    if (!QFileInfo::exists(cachePath)) {
        LD_LOGI("m_cachePath not exist");
        return false;
    }
    if (LdGameFileHelper::checkFileMd5(cachePath, installerMD5))
        return true;
    LD_LOGI("invalid md5");
    return false;
}

bool LdUpdatePackage::deleteCacheFile() const
{
    return removeFile(cachePath);
}

void LdUpdateModel::setData(const QJsonObject& object)
{
    // A value that was not an object arrives empty: the package keeps what it held.
    if (object.isEmpty())
        return;
    const QString language = LdlanguageManager::instance()->currentLanguageCode();

    // Everything is cleared before the keys are read, so a key that is absent cannot leave the
    // previous installer's value beside the new ones.
    m_strVersion.clear();
    m_strInstaller.clear();
    m_strInstallerMD5.clear();
    m_strChangelog.clear();
    m_llInstallerSize = 0;
    {
        // List, selection and generation change under one lock; otherwise a late endpoint result
        // could still match the old generation and be stored for the new package.
        std::lock_guard<std::mutex> locker(m_mutex);
        m_lstCdn.clear();
        m_selectedCdn.reset();
        ++m_ullGeneration;
    }

    // Only an absent key is reported. A key of the wrong type, such as "version": 5 or null,
    // leaves the field empty without a report; the keys below follow the same pattern.
    if (!object.contains("version"))
        reportMissing("self update data error, version is null");
    else if (object.value("version").isString())
        m_strVersion = object.value("version").toString();

    if (!object.contains("installer"))
        reportMissing("self update data error, installer is null");
    else if (object.value("installer").isString())
        m_strInstaller = object.value("installer").toString();

    if (!object.contains("installerMD5"))
        reportMissing("self update data error, installerMD5 is null");
    else if (object.value("installerMD5").isString())
        m_strInstallerMD5 = object.value("installerMD5").toString();

    if (!object.contains("installerSize"))
        reportMissing("self update data error, installerSize is null");
    else if (object.value("installerSize").isDouble())
        m_llInstallerSize = wholeSize(object.value("installerSize"));

    if (!object.contains("changelog")) {
        reportMissing("self update data error, changelog is null");
    } else if (object.value("changelog").isObject()) {
        // A language without an entry gives an undefined value, which toString turns into an empty
        // changelog.
        const QJsonValue text = object.value("changelog").toObject().value(language);
        m_strChangelog = text.toString();
    }

    if (!object.contains("cdnList")) {
        reportMissing("self update data error, cdnList is null");
        return;
    }
    if (!object.value("cdnList").isArray())
        return;
    // Parsed before the lock is taken, so other threads wait only for the assignment. Until then
    // they see an empty list.
    const QList<LdCDNData> endpoints = LdCDNData::fromIndexList(object.value("cdnList").toArray());
    std::lock_guard<std::mutex> locker(m_mutex);
    m_lstCdn = endpoints;
}

QList<LdCDNData> LdUpdateModel::cdnList() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_lstCdn;
}

std::optional<LdCDNData> LdUpdateModel::getSelectedCdn() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (m_selectedCdn)
        return m_selectedCdn;
    if (m_lstCdn.isEmpty())
        return std::nullopt;
    // The fallback is not stored: m_selectedCdn stays empty until a setter fills it.
    return m_lstCdn.first();
}

void LdUpdateModel::setSelectedCdn(const std::optional<LdCDNData>& endpoint)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_selectedCdn = endpoint;
}

// For a result that took time to get: the caller passes the generation it started with. If that
// was 3 and setData has since made it 4, the endpoint is dropped and false returned.
bool LdUpdateModel::setSelectedCdn(const std::optional<LdCDNData>& endpoint, quint64 generation)
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (generation == m_ullGeneration) {
            m_selectedCdn = endpoint;
            return true;
        }
    }
    LD_LOGW("selected cdn dropped: the package was refilled");
    return false;
}

quint64 LdUpdateModel::generation() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_ullGeneration;
}

QString LdUpdateModel::getDownloadUrl(const std::optional<LdCDNData>& endpoint) const
{
    if (!endpoint)
        return QString();
    return endpoint->url + m_strInstaller;
}

QString LdUpdateModel::installerFileName(const QString& installer, QString* reason)
{
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole text; "a/b/setup.exe" gives
    // 3 + 1 = 4 and "setup.exe".
    const QString name = installer.mid(installer.lastIndexOf('/') + 1);
    QString why;
    if (name.isEmpty())
        why = QStringLiteral("empty name");
    else if (name.toUtf8().size() > kMaxInstallerNameBytes)
        why = QStringLiteral("name too long");
    else if (!LdInputValidator::checkRelativePath(name, &why) || name.startsWith('/'))
        why = why.isEmpty() ? QStringLiteral("not a plain name") : why;
    if (why.isEmpty())
        return name;
    if (reason)
        *reason = why;
    return QString();
}

QString LdUpdateModel::installerFolder(const QString& gameCache)
{
    // An empty cache folder must stay empty, or the result would be a folder at the root of the
    // file system.
    return gameCache.isEmpty() ? QString()
                               : gameCache + QLatin1Char('/') + QLatin1String(kInstallerFolderName);
}

bool LdUpdateModel::removeInstallerFile(const QString& path)
{
    const QFileInfo info(path);
    // The parent folder's name must match, and directories are refused. A symbolic link passes,
    // since QFile::remove deletes the link and not its target.
    if (path.isEmpty() || info.dir().dirName() != QLatin1String(kInstallerFolderName) ||
        (info.exists() && !info.isSymLink() && !info.isFile())) {
        LD_LOGW("not a cached installer, kept: %s", LdInputValidator::printable(path).toUtf8().constData());
        return false;
    }
    return QFile::remove(path);
}

bool LdUpdateModel::makeInstallerFolder(const QString& cachePath)
{
    const QString folder = QFileInfo(cachePath).path();
    const QFileInfo info(folder);
    // isDir follows links, so the second test is what turns away a link to a folder elsewhere.
    if (info.isDir() && !info.isSymLink())
        return true;
    // exists is false for a link whose target is missing; isSymLink catches that case before
    // mkpath.
    if (info.exists() || info.isSymLink()) {
        LD_LOGW("installer folder is not a folder: %s", folder.toUtf8().constData());
        return false;
    }
    if (!QDir().mkpath(folder)) {
        LD_LOGW("cannot make installer folder: %s", folder.toUtf8().constData());
        return false;
    }
    // Owner-only access is set just on a folder made here; one that already existed keeps its
    // permissions.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

QString LdUpdateModel::getCachePath()
{
    // Only a successful result is kept. After a refused name or an empty cache folder the path
    // stays empty, and the next call tries again.
    if (!m_strCachePath.isEmpty())
        return m_strCachePath;
    const QString folder =
        installerFolder(m_strCacheFolderOverride.isEmpty() ? LdSystem::instance()->getGameCachePath()
                                                           : m_strCacheFolderOverride);
    if (folder.isEmpty())
        return m_strCachePath;
    QString reason;
    const QString name = installerFileName(m_strInstaller, &reason);
    if (name.isEmpty()) {
        LD_LOGW("installer name refused: %s (%s)",
                LdInputValidator::printable(m_strInstaller).toUtf8().constData(),
                reason.toUtf8().constData());
        return m_strCachePath;
    }
    m_strCachePath = folder + "/" + name;
    return m_strCachePath;
}

bool LdUpdateModel::checkCacheFileValid()
{
    LdUpdatePackage package;
    package.cachePath = getCachePath();
    package.installerMD5 = m_strInstallerMD5;
    return package.cacheFileValid();
}

bool LdUpdateModel::deleteCacheFile()
{
    // Uses the stored path and does not work it out: before getCachePath has succeeded, nothing is
    // deleted and false comes back.
    return removeFile(m_strCachePath);
}

LdUpdatePackage LdUpdateModel::snapshot()
{
    LdUpdatePackage package;
    package.version = m_strVersion;
    package.installer = m_strInstaller;
    package.installerMD5 = m_strInstallerMD5;
    package.installerSize = m_llInstallerSize;
    package.cachePath = getCachePath();
    // Taken once for all three fields, so they belong to the same generation. getSelectedCdn
    // cannot be called below, because it would lock the same non-recursive mutex again; its
    // fallback to the first endpoint is repeated instead.
    std::lock_guard<std::mutex> locker(m_mutex);
    package.cdnList = m_lstCdn;
    package.selectedCdn =
        m_selectedCdn ? m_selectedCdn
                      : (m_lstCdn.isEmpty() ? std::nullopt : std::optional<LdCDNData>(m_lstCdn.first()));
    package.generation = m_ullGeneration;
    return package;
}
