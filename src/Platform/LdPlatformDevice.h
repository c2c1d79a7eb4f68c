#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

// Raw facts about this machine from the operating system. Each call reads its source anew (the
// caller caches) and returns quickly: a missing or unreadable source gives empty text or 0, never a
// wait. Calls may come from any thread.
class LdPlatformDevice
{
public:
    virtual ~LdPlatformDevice() = default;

    // The firmware's machine UUID as stored, or empty.
    virtual QString machineUuid() const = 0;
    // The serial number of the first fixed disk as stored, or empty.
    virtual QString diskSerial() const = 0;
    // The processor's model name as stored, or empty.
    virtual QString cpuModelName() const = 0;
    // Physical cores of the machine, 0 when unknown.
    virtual int cpuCoreCount() const = 0;
    virtual quint64 totalMemoryKiB() const = 0;
    // Total size of the file system holding the root folder.
    virtual quint64 totalDiskBytes() const = 0;
    // The firmware's release date text ("MM/DD/YYYY"), or empty.
    virtual QString biosReleaseDate() const = 0;
    // Boot time in seconds since the epoch, 0 when unknown.
    virtual qint64 bootTimeSeconds() const = 0;
    // A short name of the running system and its version ("Linux 6.1.0-18-amd64").
    virtual QString osVersionText() const = 0;
    // The user interface language as a Windows language id (LdPlatform::userDefaultUiLanguage), 0
    // when it has none.
    virtual quint16 uiLanguageId() const = 0;

    // The implementation for this system. Tests pass a folder that stands in for "/" to read a
    // fake /sys and /proc tree.
    static std::unique_ptr<LdPlatformDevice> create(const QString& rootFolder = QString());
};
