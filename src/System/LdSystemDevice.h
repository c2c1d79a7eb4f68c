#pragma once

#include <QMutex>
#include <QString>

// Device facts of this machine.
class LdSystemDevice
{
public:
    static LdSystemDevice* instance();

    // The serial number of the first disk; empty when none can be read.
    static QString getWinSerial();

private:
    LdSystemDevice() = default;
};
