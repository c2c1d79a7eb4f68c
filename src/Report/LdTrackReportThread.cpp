/*
 * Turns an event record into a JSON message for the IPC manager. pushReportTrackData lets the
 * event write its own fields first, getTrackPostBody adds the application and device fields to the
 * same object, and sendMessage passes the result on. The constructor's three objects may be null,
 * which selects the process-wide ones. The game version provider can be replaced at run time, so a
 * mutex guards it.
 */
#include "Report/LdTrackReportThread.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "IPC/LdIPCManager.h"
#include "Report/LdTrackEventData.h"
#include "System/LdAppInfo.h"
#include "System/LdSystemDevice.h"

#include <QJsonDocument>
#include <QMutexLocker>

#include <atomic>
#include <memory>

namespace {

// Fixed texts of every record: the reported game name and the system family.
const char* const kTrackGameName = "Tev";
const char* const kTrackOs = "win";
const char* const kNoGameVersion = "1.0.0.0";

// An empty value leaves object untouched, so the key is absent, or keeps what the event itself
// wrote under that name.
void insertWhenSet(QJsonObject& object, const char* key, const QString& value)
{
    if (!value.isEmpty())
        object.insert(QString::fromLatin1(key), value);
}
} // namespace

LdTrackReportThread* LdTrackReportThread::instance()
{
    return LdSingleton<LdTrackReportThread>::instance(
        [] { return new LdTrackReportThread(nullptr, nullptr, nullptr); });
}

LdTrackReportThread::LdTrackReportThread(LdAppInfo* appInfo, LdSystemDevice* device, LdIPCManager* ipc)
    : m_pAppInfo(appInfo), m_pDevice(device), m_pIpc(ipc)
{
}

// Resolved at each call rather than in the constructor, so the process-wide object is not
// requested until a record needs it.
LdAppInfo* LdTrackReportThread::appInfo() const
{
    return m_pAppInfo ? m_pAppInfo : LdAppInfo::instance();
}

LdSystemDevice* LdTrackReportThread::device() const
{
    return m_pDevice ? m_pDevice : LdSystemDevice::instance();
}

LdIPCManager* LdTrackReportThread::ipc() const
{
    return m_pIpc ? m_pIpc : LdIPCManager::instance();
}

void LdTrackReportThread::setGameVersionProvider(std::function<QString()> provider)
{
    QMutexLocker locker(&m_mutex);
    m_fnGameVersion = std::move(provider);
}

QString LdTrackReportThread::gameVersion() const
{
    // The provider is copied under the lock and called after it is released. A slow provider then
    // blocks nobody, and one that calls setGameVersionProvider does not deadlock on this
    // non-recursive mutex.
    std::function<QString()> provider;
    {
        QMutexLocker locker(&m_mutex);
        provider = m_fnGameVersion;
    }
    return provider ? provider() : QString();
}

int LdTrackReportThread::getTrackPostBody(QString& body, QJsonObject& object)
{
    body.clear();
    // insert replaces an existing key, so an event property named "os" loses to the common field.
    object.insert("game_name", QString::fromLatin1(kTrackGameName));
    object.insert("os", QString::fromLatin1(kTrackOs));
    LdAppInfo* info = appInfo();
    object.insert("starter_version", info->getLauncherVersion());
    const QString version = gameVersion();
    // No provider and an empty answer look the same here: both report 1.0.0.0.
    object.insert("game_version", version.isEmpty() ? QString::fromLatin1(kNoGameVersion) : version);
    object.insert("game_id", info->getGameId());
    object.insert("app_id", QString::number(info->getAppId()));

    LdSystemDevice* dev = device();
    insertWhenSet(object, "did", dev->getDid());
    insertWhenSet(object, "uuid", dev->getLocalGuid());
    insertWhenSet(object, "device_name", dev->getDeviceName());
    insertWhenSet(object, "win_uuid", dev->getWinuuid());
    insertWhenSet(object, "win_serial", dev->winSerial());
    insertWhenSet(object, "event_uuid", dev->getEventUuid());
    insertWhenSet(object, "os_version", dev->getOsVersion());
    // Width then height as one text, for example "1920x1080".
    object.insert("dpi", QString::asprintf("%dx%d", dev->getScreenWidth(), dev->getScreenHeight()));
    insertWhenSet(object, "language", dev->getLanguage());
    insertWhenSet(object, "timezone", dev->getTimeZone());
    insertWhenSet(object, "last_phone_open_ts", dev->getLastBootTime());
    insertWhenSet(object, "last_os_update_ts", dev->getBiosReleaseDate());
    insertWhenSet(object, "cpu_hardware", dev->getCpuHardware());
    object.insert("cpu_core", QString::number(dev->getCpuCoreCount()));
    insertWhenSet(object, "cpu_ghz", dev->getCpuGhz());
    insertWhenSet(object, "ram", dev->getRam());
    insertWhenSet(object, "rom", dev->getRom());
    insertWhenSet(object, "login_id", dev->getLoginId());

    body = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    return body.isEmpty() ? -1 : 0;
}

void LdTrackReportThread::pushReportTrackData(LdTrackEventData* data)
{
    if (!data) {
        LD_LOGE("data is null");
        return;
    }
    // Owned from here on, so the failure return below frees the record as well.
    std::unique_ptr<LdTrackEventData> owned(data);
    QJsonObject object;
    owned->toJson(object);
    QString body;
    if (getTrackPostBody(body, object) != 0) {
        LD_LOGE("fail to getTrackPostBody");
        return;
    }
    // The compact body only serves as the success check; the message is the indented form of the
    // same object, which getTrackPostBody completed in place.
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    ipc()->sendMessage(kTrackMessageType, 0, bytes);
}
