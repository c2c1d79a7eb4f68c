#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class LdPlatformDevice;

// Facts about this machine that the launcher reports: device id, per-installation id, login and
// event ids, hardware, system version, language, time zone, boot time and firmware date.
//
// Each value is read on first request and kept for the life of the object; texts are kept only
// when non-empty, so a source that failed is asked again next time. Only the per-installation id
// is stored on disk ("ld_starter_cached.json" in the per-game cache). Every getter may be called
// from any thread.
class LdSystemDevice : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kCachedFileName = "ld_starter_cached.json";

    static LdSystemDevice* instance();

    // The process-wide object's disk serial (start-up and crash reporting ask for it first).
    static QString getWinSerial();

    // A private object: keeps its per-installation id in cacheFolder and reads the machine through
    // platform (nullptr: this system's own).
    LdSystemDevice(const QString& cacheFolder, std::unique_ptr<LdPlatformDevice> platform,
                   QObject* parent = nullptr);
    ~LdSystemDevice() override;

    // Machine UUID, or the per-installation id when the UUID is missing or unusable.
    QString getDid();
    // Machine UUID, or empty when missing or unusable.
    QString getWinuuid();
    // The per-installation id from "ld_starter_cached.json"; empty when the file is unusable.
    QString getLocalGuid();
    // A UUID made once per object (so once per process), without braces.
    QString getLoginId();
    // The login id followed by a counter that starts at 1; never repeats within the object.
    QString getEventUuid();

    QString getDeviceName();
    // Serial number of the first disk.
    QString winSerial();
    // Processor name without spaces, its part before "CPU", its part after the last "@".
    QString getCpuName();
    QString getCpuHardware();
    QString getCpuGhz();
    int getCpuCoreCount();
    // Total physical memory in KiB, decimal text.
    QString getRam();
    // Total size of the system drive in MiB, decimal text.
    QString getRom();
    int getScreenWidth();
    int getScreenHeight();
    QString getOsVersion();
    // Language code of the system's user interface language.
    QString getLanguage();
    // "GMT+%02d:00".
    QString getTimeZone();
    // Boot time in seconds since the epoch, decimal text.
    QString getLastBootTime();
    QString getBiosReleaseDate();

private:
    LdSystemDevice();

    void ensureLocalGuid();
    QString loadLocalGuidFrom(const QString& folder);
    QString cacheFolder() const;
    void readScreen();
    QString cachedText(QString LdSystemDevice::*member, QString (LdSystemDevice::*compute)());

    QString computeWinSerial();
    QString computeCpuName();
    QString computeRam();
    QString computeRom();
    QString computeOsVersion();
    QString computeLanguage();
    QString computeTimeZone();
    QString computeLastBootTime();
    QString computeBiosReleaseDate();
    QString computeDeviceName();

    const std::unique_ptr<LdPlatformDevice> m_pPlatform;
    const QString m_strCacheFolder;

    // Guards every cache below; never held while a source is read.
    QMutex m_mutex;
    int m_nScreenHeight = 0;
    int m_nScreenWidth = 0;
    int m_nCpuCoreCount = 0;
    QString m_strDiskTotal;
    QString m_strMemoryTotal;
    QString m_strCpuName;
    QString m_strLoginId;
    QString m_strOsVersion;
    QString m_strDiskSerial;
    QString m_strDeviceName;
    QString m_strBiosReleaseDate;
    QString m_strLanguage;
    QString m_strTimeZone;
    QString m_strBootTime;
    QString m_strDid;
    QString m_strWinUuid;

    // The per-installation id is read (and the file repaired) once, under its own lock.
    QMutex m_guidMutex;
    std::atomic_bool m_bGuidLoaded{false};
    QString m_strLocalGuid;

    std::atomic<quint64> m_ullEventCounter{0};
};
