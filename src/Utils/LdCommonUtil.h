#pragma once

#include <QString>

class LdCommonUtil
{
public:
    // 1 when a and b are the same text, else 0.
    static int compareVersion(const QString& a, const QString& b);
    static void removeLineBreaks(QString& text);
    static quint32 tickCount();
    static bool isUserBusy();
    static bool isEmptyString(const QString* text);
    static int countOccurrences(const QString& text, const QString& part);
    // "hh:mm:ss" with at least two digits per field; hours are not wrapped at 24.
    static QString formatSeconds(QString& out, qint64 seconds);
};
