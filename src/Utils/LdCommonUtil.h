#pragma once

#include <QString>

class LdCommonUtil
{
public:
    // 1 when a and b are the same text, else 0.
    static int compareVersion(const QString& a, const QString& b);
    static void removeLineBreaks(QString& text);
    // The millisecond tick (32-bit, wraps) behind click debouncing and durations.
    static quint32 tickCount();
    // Replaces the clock behind tickCount; null puts the system tick back. Only tests call it (see
    // LdTestTick); the source may be called from any thread.
    using TickSource = quint32 (*)();
    static void setTickSourceForTest(TickSource source);
    // True while the user should not be disturbed by a toast (a full-screen program is active).
    static bool isUserBusy();
    // Replaces the answer of isUserBusy; null puts the desktop's answer back. Only tests call it.
    using BusySource = bool (*)();
    static void setUserBusySourceForTest(BusySource source);
    static bool isEmptyString(const QString* text);
    static int countOccurrences(const QString& text, const QString& part);
    // A speed limit in KB/s as bytes per second; 0 (no limit) for anything below 1 or too large
    // to shift into bytes.
    static qint64 speedLimitBytes(qint64 kilobytesPerSecond);
    // The same for the stored preference text (base-10); 0 for text that is not a number.
    static qint64 speedLimitBytes(const QString& kilobytesPerSecond);
    // "hh:mm:ss" with at least two digits per field; hours are not wrapped at 24.
    static QString formatSeconds(QString& out, qint64 seconds);
};
