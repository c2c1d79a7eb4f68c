#pragma once

#include <QString>

// Switches the optional crash-report library on. Without the library the launcher runs unchanged.
class LdCrashReport
{
public:
    static void init();
    static bool isInited();

    // Where init() looks for the library first: "<program folder>/libGbspy64.so".
    static QString libraryPath();
};
