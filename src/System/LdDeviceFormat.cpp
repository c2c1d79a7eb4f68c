/*
 * Turns raw system values and wmic output into short texts and numbers, without keeping any
 * changeable state. Processor names are first stripped of spaces and line breaks by
 * parseWmicCpuName or compactCpuName; cpuHardwareFromName and cpuGhzFromName then cut model and
 * clock out of that compact form. For the time zone, localMidnightJan2 supplies the seconds that
 * timeZoneText turns into an offset.
 */
#include "System/LdDeviceFormat.h"

#include "Utils/LdCommonUtil.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace {
struct LangIdCode
{
    int langId;
    const char* code;
};

// Sorted by id for the binary search below.
const LangIdCode kLangIdCodes[] = {
    {1026, "bg"}, {1027, "ca"}, {1028, "zh-Hant"}, {1029, "cs"},      {1030, "da"},      {1031, "de"},
    {1032, "el"}, {1033, "en"}, {1034, "es"},      {1035, "fi"},      {1036, "fr"},      {1037, "iw"},
    {1038, "hu"}, {1039, "is"}, {1040, "it"},      {1041, "ja"},      {1042, "ko"},      {1043, "nl"},
    {1044, "no"}, {1045, "pl"}, {1046, "pt"},      {1048, "ro"},      {1049, "ru"},      {1050, "hr"},
    {1051, "sk"}, {1053, "sv"}, {1054, "th"},      {1055, "tr"},      {1057, "id"},      {1058, "uk"},
    {1059, "be"}, {1060, "sl"}, {1061, "et"},      {1062, "lv"},      {1063, "lt"},      {1065, "fa"},
    {1066, "vi"}, {1067, "hy"}, {1068, "az"},      {1069, "eu"},      {1078, "af"},      {1079, "ka"},
    {1081, "hi"}, {1086, "ms"}, {1088, "ky"},      {1089, "sw"},      {1097, "ta"},      {1098, "te"},
    {1099, "kn"}, {1102, "mr"}, {1104, "mn"},      {1110, "gl"},      {2052, "zh-Hans"}, {2057, "en"},
    {2060, "fr"}, {2067, "nl"}, {2068, "no"},      {2070, "pt"},      {2074, "sr"},      {2077, "sv"},
    {2092, "az"}, {2110, "ms"}, {3073, "ar"},      {3076, "zh-Hant"}, {3079, "de"},      {3081, "en"},
    {3082, "es"}, {3084, "fr"}, {3098, "sr"},      {4105, "en"},      {5121, "ar"},      {5127, "de"},
    {5129, "en"},
};
// Catches a lost or extra row at compile time, but not a wrong order, which would make the binary
// search miss ids.
static_assert(std::size(kLangIdCodes) == 73, "language table has 73 rows");

void removeSpacesAndBreaks(QString& text)
{
    text.remove(QLatin1Char(' '));
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
}
} // namespace

// lower_bound stops at the first id not below langId, so equality is checked afterwards: 2057
// gives "en", while 1047 lands on the row of 1048 and comes back as "1047".
QString LdDeviceFormat::languageCodeFromLangId(int langId)
{
    const auto* end = std::end(kLangIdCodes);
    const auto* it = std::lower_bound(std::begin(kLangIdCodes), end, langId,
                                      [](const LangIdCode& row, int id) { return row.langId < id; });
    if (it != end && it->langId == langId)
        return QString::fromLatin1(it->code);
    return QString::number(langId);
}

QString LdDeviceFormat::osVersionName(quint32 major, quint32 minor, quint32 build)
{
    build &= 0x0FFFFFFFu;
    switch (major) {
    case 10:
        // Windows 11 also reports major version 10, so the build decides: 19041 gives "win10",
        // 22000 and above "win11".
        return build < 22000 ? QStringLiteral("win10") : QStringLiteral("win11");
    case 6:
        if (minor == 0)
            return QStringLiteral("winVista");
        if (minor == 1)
            return QStringLiteral("win7");
        return QStringLiteral("win8");
    case 5:
        return QStringLiteral("winXP");
    default:
        return QStringLiteral("Unkown");
    }
}

// Local midnight comes earlier in UTC the further east the zone lies. For UTC+8 it is at 57600
// seconds; 57600 / 3600 is 16, and 24 - 16 gives "GMT+08:00".
QString LdDeviceFormat::timeZoneText(quint32 localMidnightJan2)
{
    const int hours = 24 - int(localMidnightJan2 / 3600u);
    return QString::asprintf("GMT+%02d:00", hours);
}

// January 2 is used because January 1 begins before the epoch in zones east of UTC, a negative
// number that quint32 cannot hold.
quint32 LdDeviceFormat::localMidnightJan2()
{
    const QDateTime midnight(QDate(1970, 1, 2), QTime(0, 0), Qt::LocalTime);
    return quint32(midnight.toSecsSinceEpoch());
}

QString LdDeviceFormat::parseWmicCpuName(const QString& output)
{
    QString text = output;
    removeSpacesAndBreaks(text);
    // With spaces and breaks gone the heading touches the value, so its four letters are cut off;
    // text without the heading stays whole.
    if (text.startsWith(QLatin1String("Name")))
        text = text.mid(4).trimmed();
    return text;
}

// The cleaned text "NumberOfCores6" gives 6. A missing heading, or anything but a number after it,
// gives 0.
int LdDeviceFormat::parseWmicCoreCount(const QString& output)
{
    QString text = output;
    removeSpacesAndBreaks(text);
    const QLatin1String key("NumberOfCores");
    const int at = text.indexOf(key);
    if (text.isEmpty() || at < 0)
        return 0;
    bool ok = false;
    const int count = text.mid(at + key.size()).toInt(&ok);
    return ok ? count : 0;
}

QString LdDeviceFormat::parseWmicDiskSerial(const QString& output)
{
    QString text = output;
    LdCommonUtil::removeLineBreaks(text);
    // Trimming comes before the split, since a trailing space would make the last piece empty.
    // "SerialNumber  AB12." leaves "AB12." and, cut at the first dot, "AB12".
    text = text.trimmed();
    if (text.contains(QLatin1Char(' ')))
        text = text.split(QLatin1Char(' ')).last();
    const int dot = text.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        text.truncate(dot);
    return text;
}

QString LdDeviceFormat::compactCpuName(const QString& name)
{
    QString text = name;
    removeSpacesAndBreaks(text);
    return text;
}

QString LdDeviceFormat::cpuHardwareFromName(const QString& compactName)
{
    const int at = compactName.indexOf(QLatin1String("CPU"));
    return at < 0 ? QString() : compactName.left(at);
}

QString LdDeviceFormat::cpuGhzFromName(const QString& compactName)
{
    const int at = compactName.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? QString() : compactName.mid(at + 1);
}

// Separators are skipped and case is ignored, so a UUID of only zeros, or one mixing "F" and "f",
// is refused. Text without a letter or digit is refused too, as first stays null.
bool LdDeviceFormat::isUsableMachineUuid(const QString& uuid)
{
    QChar first;
    bool seenOther = false;
    for (const QChar c : uuid) {
        if (!c.isLetterOrNumber())
            continue;
        const QChar lower = c.toLower();
        if (first.isNull())
            first = lower;
        else if (lower != first)
            seenOther = true;
    }
    return !first.isNull() && seenOther;
}
