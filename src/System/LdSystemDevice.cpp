/*
 * Collects facts about the machine and caches them in memory. Most text getters go through
 * cachedText(), which runs a matching compute function; that one asks the platform object or Qt,
 * and often has LdDeviceFormat shape the answer. The id file is handled apart: ensureLocalGuid()
 * settles it once under m_guidMutex, and may call getLoginId(), which takes m_mutex. The lock
 * order is therefore m_guidMutex first, then m_mutex, and code holding m_mutex must not ask for
 * the local guid.
 */
#include "System/LdSystemDevice.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "Platform/LdPlatformDevice.h"
#include "System/LdAppInfo.h"
#include "System/LdDeviceFormat.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMutexLocker>
#include <QSaveFile>
#include <QScreen>
#include <QUuid>

namespace {

// The id file holds one short object; anything larger is damage, not data.
constexpr qint64 kMaxCachedFileBytes = 64 * 1024;
// Upper bound, in UTF-16 units, for the ids returned by getDid() and getWinuuid(); longer text is
// cut.
constexpr int kMaxIdChars = 128;

// QSaveFile writes to a temporary file and puts it in place on commit(), so a failure at any step
// leaves the previous file as it was.
bool writeCompactJson(const QString& path, const QJsonObject& object)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
} // namespace

LdSystemDevice* LdSystemDevice::instance()
{
    // Set for the caller whose request built the object. Another thread may get the object before
    // the id is settled, which does no harm because getLocalGuid() calls ensureLocalGuid() itself.
    bool created = false;
    LdSystemDevice* device =
        LdSingleton<LdSystemDevice>::instance([] { return new LdSystemDevice(); }, &created);
    // The id file is settled at start-up, outside the creation lock: it asks LdAppInfo for the
    // folder and touches the disk.
    if (created)
        device->ensureLocalGuid();
    return device;
}

QString LdSystemDevice::getWinSerial()
{
    return instance()->winSerial();
}

// The empty folder makes cacheFolder() ask LdAppInfo, and the null platform makes the other
// constructor create the system's own.
LdSystemDevice::LdSystemDevice() : LdSystemDevice(QString(), nullptr) {}

LdSystemDevice::LdSystemDevice(const QString& cacheFolder, std::unique_ptr<LdPlatformDevice> platform,
                               QObject* parent)
    : QObject(parent), m_pPlatform(platform ? std::move(platform) : LdPlatformDevice::create()),
      m_strCacheFolder(cacheFolder)
{
}

// Defined here because the header only forward-declares LdPlatformDevice, and unique_ptr needs the
// complete type to delete it.
LdSystemDevice::~LdSystemDevice() = default;

QString LdSystemDevice::cacheFolder() const
{
    if (!m_strCacheFolder.isEmpty())
        return m_strCacheFolder;
    return LdAppInfo::instance()->getCachePathWithGameIdAppId();
}

void LdSystemDevice::ensureLocalGuid()
{
    // Acquire pairs with the release store at the end: a thread that sees true also sees the
    // finished m_strLocalGuid.
    if (m_bGuidLoaded.load(std::memory_order_acquire))
        return;
    // Asked before locking, so that LdAppInfo's code does not run under m_guidMutex.
    const QString folder = cacheFolder();
    // One-time read of a tiny file: callers that race here need its answer anyway.
    QMutexLocker locker(&m_guidMutex);
    // Another thread may have finished while this one waited. The mutex already gives the
    // ordering, so a relaxed load is enough.
    if (m_bGuidLoaded.load(std::memory_order_relaxed))
        return;
    m_strLocalGuid = folder.isEmpty() ? QString() : loadLocalGuidFrom(folder);
    if (folder.isEmpty())
        LD_LOGW("no cache folder for %s", kCachedFileName);
    // Set after a failure too: with no folder or an unreadable file the id stays empty for the
    // life of the object, and the disk is not tried again.
    m_bGuidLoaded.store(true, std::memory_order_release);
}

// Returns the stored id, or the login id when the file has no usable one. In the run that creates
// the file both ids are therefore equal; later runs read the stored one while the login id is new.
// A failed write is only logged, and the id then holds for this run alone.
QString LdSystemDevice::loadLocalGuidFrom(const QString& folder)
{
    if (!QDir().mkpath(folder)) {
        LD_LOGW("fail to make folder :%s", folder.toUtf8().constData());
        return QString();
    }
    const QString path = folder + QLatin1Char('/') + QLatin1String(kCachedFileName);
    const QByteArray utf8Path = path.toUtf8();

    QByteArray data;
    bool oversized = false;
    {
        // The inner scope closes the file before it may be replaced below; Windows refuses to
        // replace a file that is still open.
        QFile file(path);
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly)) {
                LD_LOGW("fail to open file :%s", utf8Path.constData());
                // An existing file that cannot be opened may hold a good id, so it is left alone
                // instead of being overwritten.
                return QString();
            }
            // One byte more than the limit is requested to tell the cases apart: a file of exactly
            // 65536 bytes is accepted, while 65537 bytes read means too large.
            data = file.read(kMaxCachedFileBytes + 1);
            oversized = data.size() > kMaxCachedFileBytes;
        }
    }

    QJsonParseError error{};
    const QJsonDocument document = oversized ? QJsonDocument() : QJsonDocument::fromJson(data, &error);
    QString guid;
    // A missing or zero-length file also lands here, since empty input is a parse error. So does
    // valid JSON that is not an object, such as [1].
    if (oversized || error.error != QJsonParseError::NoError || !document.isObject()) {
        guid = getLoginId();
        if (data.isEmpty())
            LD_LOGI("first open file :%s", utf8Path.constData());
        else
            LD_LOGI("fail to parse file :%s", utf8Path.constData());
        QJsonObject object;
        object.insert(QStringLiteral("did"), guid);
        if (!writeCompactJson(path, object))
            LD_LOGW("fail to write file :%s", utf8Path.constData());
    } else {
        QJsonObject object = document.object();
        const QJsonValue did = object.value(QStringLiteral("did"));
        if (did.isString() && !did.toString().isEmpty()) {
            guid = did.toString();
        } else {
            // A "did" of another type or an empty one would leave the device without an id for
            // good: it is replaced like a damaged file, other keys kept.
            if (!did.isUndefined())
                LD_LOGI("did type not string");
            guid = getLoginId();
            object.insert(QStringLiteral("did"), guid);
            if (!writeCompactJson(path, object))
                LD_LOGW("fail to write file :%s", utf8Path.constData());
        }
    }
    LD_LOGI("local guid:%s", guid.toUtf8().constData());
    return guid;
}

// No lock is needed for the read: once ensureLocalGuid() has returned, the text is not written
// again.
QString LdSystemDevice::getLocalGuid()
{
    ensureLocalGuid();
    return m_strLocalGuid;
}

QString LdSystemDevice::getDid()
{
    {
        QMutexLocker locker(&m_mutex);
        if (!m_strDid.isEmpty())
            return m_strDid;
    }
    // Both sources are read without m_mutex. getLocalGuid() may end in getLoginId(), which locks
    // that non-recursive mutex itself, so holding it here would deadlock.
    const QString uuid = m_pPlatform->machineUuid();
    QString value;
    if (LdDeviceFormat::isUsableMachineUuid(uuid)) {
        value = uuid.left(kMaxIdChars);
    } else {
        value = getLocalGuid().left(kMaxIdChars);
        LD_LOGI("fail to get UUID, change did to local guid");
    }
    QMutexLocker locker(&m_mutex);
    // The first value stored wins, so concurrent first callers report the same id. If both sources
    // gave nothing, the field stays empty and the next call tries again.
    if (m_strDid.isEmpty())
        m_strDid = value;
    const QString did = m_strDid;
    locker.unlock();
    LD_LOGI("did:%s", did.toUtf8().constData());
    return did;
}

QString LdSystemDevice::getWinuuid()
{
    {
        QMutexLocker locker(&m_mutex);
        if (!m_strWinUuid.isEmpty())
            return m_strWinUuid;
    }
    // Unlike getDid() there is no fallback: an unusable UUID is neither replaced nor kept, so the
    // platform is asked again next time.
    const QString uuid = m_pPlatform->machineUuid();
    QString value;
    if (LdDeviceFormat::isUsableMachineUuid(uuid)) {
        QMutexLocker locker(&m_mutex);
        if (m_strWinUuid.isEmpty())
            m_strWinUuid = uuid.left(kMaxIdChars);
        value = m_strWinUuid;
    }
    LD_LOGI("winuuid:%s", value.toUtf8().constData());
    return value;
}

QString LdSystemDevice::getLoginId()
{
    // The id is made while the lock is held; otherwise two first callers could each get a
    // different one.
    QMutexLocker locker(&m_mutex);
    if (m_strLoginId.isEmpty())
        m_strLoginId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return m_strLoginId;
}

QString LdSystemDevice::getEventUuid()
{
    // fetch_add() returns the old value, so adding 1 makes the first number 1. Relaxed order is
    // enough because only uniqueness matters. The third call returns the login id with "3"
    // directly behind it.
    const quint64 number = m_ullEventCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    return getLoginId() + QString::number(number);
}

// Takes a cache field and the function that fills it. The function runs unlocked because it may be
// slow, so two first callers can both run it; the first stored text is returned to both. An empty
// text means failure and is not kept.
QString LdSystemDevice::cachedText(QString LdSystemDevice::*member, QString (LdSystemDevice::*compute)())
{
    {
        QMutexLocker locker(&m_mutex);
        if (!(this->*member).isEmpty())
            return this->*member;
    }
    const QString value = (this->*compute)();
    if (value.isEmpty())
        return value;
    QMutexLocker locker(&m_mutex);
    QString& slot = this->*member;
    if (slot.isEmpty())
        slot = value;
    return slot;
}

QString LdSystemDevice::getDeviceName()
{
    return cachedText(&LdSystemDevice::m_strDeviceName, &LdSystemDevice::computeDeviceName);
}

QString LdSystemDevice::winSerial()
{
    return cachedText(&LdSystemDevice::m_strDiskSerial, &LdSystemDevice::computeWinSerial);
}

QString LdSystemDevice::getCpuName()
{
    return cachedText(&LdSystemDevice::m_strCpuName, &LdSystemDevice::computeCpuName);
}

QString LdSystemDevice::getCpuHardware()
{
    return LdDeviceFormat::cpuHardwareFromName(getCpuName());
}

QString LdSystemDevice::getCpuGhz()
{
    return LdDeviceFormat::cpuGhzFromName(getCpuName());
}

int LdSystemDevice::getCpuCoreCount()
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_nCpuCoreCount > 0)
            return m_nCpuCoreCount;
    }
    const int count = m_pPlatform->cpuCoreCount();
    // Zero or less means the count is unknown: 0 is returned and nothing is kept, so the next call
    // asks again.
    if (count <= 0)
        return 0;
    QMutexLocker locker(&m_mutex);
    if (m_nCpuCoreCount <= 0)
        m_nCpuCoreCount = count;
    return m_nCpuCoreCount;
}

QString LdSystemDevice::getRam()
{
    return cachedText(&LdSystemDevice::m_strMemoryTotal, &LdSystemDevice::computeRam);
}

QString LdSystemDevice::getRom()
{
    return cachedText(&LdSystemDevice::m_strDiskTotal, &LdSystemDevice::computeRom);
}

// Leaves both sizes at 0 until a GUI application and a screen exist, so an early call costs
// nothing and a later one succeeds. Once both are at least 1 they stay, even if the resolution
// changes. Qt reports them in device-independent pixels, which can be fewer than the physical ones
// on a scaled display.
void LdSystemDevice::readScreen()
{
    QMutexLocker locker(&m_mutex);
    if (m_nScreenWidth >= 1 && m_nScreenHeight >= 1)
        return;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect geometry = screen->geometry();
        m_nScreenWidth = geometry.width();
        m_nScreenHeight = geometry.height();
    }
}

int LdSystemDevice::getScreenWidth()
{
    // readScreen() takes and releases m_mutex itself, so it must come before the lock here.
    readScreen();
    QMutexLocker locker(&m_mutex);
    return m_nScreenWidth;
}

int LdSystemDevice::getScreenHeight()
{
    readScreen();
    QMutexLocker locker(&m_mutex);
    return m_nScreenHeight;
}

QString LdSystemDevice::getOsVersion()
{
    return cachedText(&LdSystemDevice::m_strOsVersion, &LdSystemDevice::computeOsVersion);
}

QString LdSystemDevice::getLanguage()
{
    return cachedText(&LdSystemDevice::m_strLanguage, &LdSystemDevice::computeLanguage);
}

QString LdSystemDevice::getTimeZone()
{
    return cachedText(&LdSystemDevice::m_strTimeZone, &LdSystemDevice::computeTimeZone);
}

QString LdSystemDevice::getLastBootTime()
{
    return cachedText(&LdSystemDevice::m_strBootTime, &LdSystemDevice::computeLastBootTime);
}

QString LdSystemDevice::getBiosReleaseDate()
{
    return cachedText(&LdSystemDevice::m_strBiosReleaseDate, &LdSystemDevice::computeBiosReleaseDate);
}

QString LdSystemDevice::computeWinSerial()
{
    return LdDeviceFormat::parseWmicDiskSerial(m_pPlatform->diskSerial());
}

QString LdSystemDevice::computeCpuName()
{
    return LdDeviceFormat::compactCpuName(m_pPlatform->cpuModelName());
}

QString LdSystemDevice::computeRam()
{
    const quint64 kib = m_pPlatform->totalMemoryKiB();
    // Zero stands for a failed query and becomes an empty text, which cachedText() does not keep.
    return kib > 0 ? QString::number(kib) : QString();
}

QString LdSystemDevice::computeRom()
{
    // Shifting by 20 bits divides by 1048576 and drops the remainder: 500107862016 bytes give
    // 476940.
    const quint64 mib = m_pPlatform->totalDiskBytes() >> 20;
    return mib > 0 ? QString::number(mib) : QString();
}

QString LdSystemDevice::computeOsVersion()
{
    return m_pPlatform->osVersionText();
}

QString LdSystemDevice::computeLanguage()
{
    return LdDeviceFormat::languageCodeFromLangId(m_pPlatform->uiLanguageId());
}

QString LdSystemDevice::computeTimeZone()
{
    return LdDeviceFormat::timeZoneText(LdDeviceFormat::localMidnightJan2());
}

QString LdSystemDevice::computeLastBootTime()
{
    const qint64 seconds = m_pPlatform->bootTimeSeconds();
    return seconds > 0 ? QString::number(seconds) : QString();
}

QString LdSystemDevice::computeBiosReleaseDate()
{
    return m_pPlatform->biosReleaseDate();
}

QString LdSystemDevice::computeDeviceName()
{
    return QHostInfo::localHostName();
}
