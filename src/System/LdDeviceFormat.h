#pragma once

#include <QString>
#include <QtGlobal>

// How device facts are turned into the texts the launcher reports. Pure functions, so the same
// formats come out whatever the operating system hands us.
class LdDeviceFormat
{
public:
    // Windows UI language id to the reported code; an unlisted id gives its decimal number.
    static QString languageCodeFromLangId(int langId);

    // "winXP" ... "win11", "Unkown" for other majors. Only the low 28 bits of build count.
    static QString osVersionName(quint32 major, quint32 minor, quint32 build);

    // "GMT+%02d:00" from the epoch seconds of local midnight starting 1970-01-02, as reported by
    // the launcher since its first version (so UTC-5 gives "GMT+-5:00").
    static QString timeZoneText(quint32 localMidnightJan2);
    // The epoch seconds of local midnight starting 1970-01-02 in the current time zone.
    static quint32 localMidnightJan2();

    // Output of "wmic cpu get Name": the name without any space.
    static QString parseWmicCpuName(const QString& output);
    // Output of "wmic cpu get NumberOfCores"; 0 when unreadable.
    static int parseWmicCoreCount(const QString& output);
    // Output of "wmic diskdrive where index=0 get SerialNumber", or a bare serial text.
    static QString parseWmicDiskSerial(const QString& output);

    // A processor name as stored: every space, CR and LF removed.
    static QString compactCpuName(const QString& name);
    // The model part before "CPU"; empty without "CPU".
    static QString cpuHardwareFromName(const QString& compactName);
    // The clock text after the last "@"; empty without "@".
    static QString cpuGhzFromName(const QString& compactName);

    // A machine UUID is usable when its letters and digits are not all the same character.
    static bool isUsableMachineUuid(const QString& uuid);
};
