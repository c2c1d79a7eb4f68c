#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QString>

#include <functional>

class LdAppInfo;
class LdIPCManager;
class LdSystemDevice;
class LdTrackEventData;

// Completes tracking events with the application and device fields and hands them to the helper
// program as IPC message 1017. Works on the caller's thread and keeps no state between events.
class LdTrackReportThread
{
public:
    static constexpr int kTrackMessageType = 1017;

    static LdTrackReportThread* instance();

    // A private reporter reading the given objects (null: the process-wide ones). Tests build one
    // per scenario.
    LdTrackReportThread(LdAppInfo* appInfo, LdSystemDevice* device, LdIPCManager* ipc);

    // Takes the record over, sends it and frees it. A null record is only logged.
    void pushReportTrackData(LdTrackEventData* data);

    // Adds the common fields to object and sets body to its compact text. 0 when body is not empty.
    int getTrackPostBody(QString& body, QJsonObject& object);

    // Where the installed game version comes from; the game file manager registers itself.
    void setGameVersionProvider(std::function<QString()> provider);

private:
    LdAppInfo* appInfo() const;
    LdSystemDevice* device() const;
    LdIPCManager* ipc() const;
    QString gameVersion() const;

    LdAppInfo* const m_pAppInfo;
    LdSystemDevice* const m_pDevice;
    LdIPCManager* const m_pIpc;
    mutable QMutex m_mutex;
    std::function<QString()> m_fnGameVersion;
};
