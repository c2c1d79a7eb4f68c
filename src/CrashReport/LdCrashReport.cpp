/*
 * Loads an optional crash-report library at run time and hands its SetReportConfig function a
 * device id, the launcher version and an app id. init() tries the program folder first and then
 * the system's own library search; a missing library or function ends it quietly. Only a finished
 * hand-over sets the flag behind isInited(), so a failed attempt can be repeated by calling init()
 * again.
 */
#include "CrashReport/LdCrashReport.h"

#include "Common/LdLog.h"
#include "System/LdAppInfo.h"
#include "System/LdSystemDevice.h"

#include <QCoreApplication>
#include <QLibrary>

namespace {
using SetReportConfigFn = void (*)(const char*, const char*, const char*);

QString s_strDeviceId;
QString s_strCrashAppId;
bool s_bInited = false;
const char* const kLibraryBaseName = "Gbspy64";
} // namespace

QString LdCrashReport::libraryPath()
{
    return QCoreApplication::applicationDirPath() + "/lib" + kLibraryBaseName + ".so";
}

bool LdCrashReport::isInited()
{
    return s_bInited;
}

void LdCrashReport::init()
{
    if (s_bInited)
        return;

    // The library stays loaded once loaded: its handlers must outlive this call.
    QLibrary library(libraryPath());
    if (!library.load()) {
        library.setFileName(kLibraryBaseName);
        if (!library.load())
            return;
    }
    auto setReportConfig = reinterpret_cast<SetReportConfigFn>(library.resolve("SetReportConfig"));
    if (!setReportConfig)
        return;

    const QString version = LdAppInfo::instance()->getLauncherVersion();
    s_strDeviceId = LdSystemDevice::getWinSerial();
    LD_LOGI("AppId: %s, verInfo: %s", s_strDeviceId.toUtf8().constData(), version.toUtf8().constData());
    s_strCrashAppId = LdAppInfo::instance()->getCrashReportAppId();

    // Named arrays keep the three C strings alive through the call; their buffers are freed when
    // init() returns.
    const QByteArray deviceId = s_strDeviceId.toUtf8();
    const QByteArray ver = version.toUtf8();
    const QByteArray appId = s_strCrashAppId.toUtf8();
    setReportConfig(deviceId.constData(), ver.constData(), appId.constData());
    s_bInited = true;
}
