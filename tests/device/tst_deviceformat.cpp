/*
 * Checks, row by row, helpers that turn raw system values such as language ids, version numbers,
 * zone offsets and wmic output into short texts or counts. The checks come in pairs: the _data
 * slot fills a table of named rows, and Qt Test runs the slot of the same name once per row, where
 * QFETCH reads the columns by name. Column names and types must agree in both halves, or the fetch
 * fails at run time. Rows share no state, except that the local-zone check changes the process
 * environment and has to put it back.
 */
#include "System/LdDeviceFormat.h"

#include <QtTest>

#include <ctime>

class TestDeviceFormat : public QObject
{
    Q_OBJECT
private slots:
    void languageCodeFromLangId_data();
    void languageCodeFromLangId();
    void osVersionName_data();
    void osVersionName();
    void timeZoneText_data();
    void timeZoneText();
    void timeZoneFollowsLocalZone_data();
    void timeZoneFollowsLocalZone();
    void wmicCpuName_data();
    void wmicCpuName();
    void wmicCoreCount_data();
    void wmicCoreCount();
    void wmicDiskSerial_data();
    void wmicDiskSerial();
    void cpuParts_data();
    void cpuParts();
    void machineUuidUsable_data();
    void machineUuidUsable();
};

// The mapping goes by the whole id, not by its low ten bits, which hold the primary language.
// 1028, 2052 and 3076 share primary language 4, yet 2052 gives zh-Hans and the other two zh-Hant.
// In the same way 5130 shares its low bits with 1034 but comes back as a number, not as es.
void TestDeviceFormat::languageCodeFromLangId_data()
{
    QTest::addColumn<int>("langId");
    QTest::addColumn<QString>("code");
    const struct
    {
        int id;
        const char* code;
    } rows[] = {
        {1026, "bg"},
        {1027, "ca"},
        {1028, "zh-Hant"},
        {1029, "cs"},
        {1030, "da"},
        {1031, "de"},
        {1032, "el"},
        {1033, "en"},
        {1034, "es"},
        {1035, "fi"},
        {1036, "fr"},
        {1037, "iw"},
        {1038, "hu"},
        {1039, "is"},
        {1040, "it"},
        {1041, "ja"},
        {1042, "ko"},
        {1043, "nl"},
        {1044, "no"},
        {1045, "pl"},
        {1046, "pt"},
        {1048, "ro"},
        {1049, "ru"},
        {1050, "hr"},
        {1051, "sk"},
        {1053, "sv"},
        {1054, "th"},
        {1055, "tr"},
        {1057, "id"},
        {1058, "uk"},
        {1059, "be"},
        {1060, "sl"},
        {1061, "et"},
        {1062, "lv"},
        {1063, "lt"},
        {1065, "fa"},
        {1066, "vi"},
        {1067, "hy"},
        {1068, "az"},
        {1069, "eu"},
        {1078, "af"},
        {1079, "ka"},
        {1081, "hi"},
        {1086, "ms"},
        {1088, "ky"},
        {1089, "sw"},
        {1097, "ta"},
        {1098, "te"},
        {1099, "kn"},
        {1102, "mr"},
        {1104, "mn"},
        {1110, "gl"},
        {2052, "zh-Hans"},
        {2057, "en"},
        {2060, "fr"},
        {2067, "nl"},
        {2068, "no"},
        {2070, "pt"},
        {2074, "sr"},
        {2077, "sv"},
        {2092, "az"},
        {2110, "ms"},
        {3073, "ar"},
        {3076, "zh-Hant"},
        {3079, "de"},
        {3081, "en"},
        {3082, "es"},
        {3084, "fr"},
        {3098, "sr"},
        {4105, "en"},
        {5121, "ar"},
        {5127, "de"},
        {5129, "en"},
        // Unlisted ids come back as their number.
        {1047, "1047"},
        {1025, "1025"},
        {0, "0"},
        {1, "1"},
        {65535, "65535"},
        {5130, "5130"},
    };
    // Each row is named after its id, so a failure report shows which id was mapped wrongly.
    for (const auto& row : rows)
        QTest::addRow("%d", row.id) << row.id << QString::fromLatin1(row.code);
}

void TestDeviceFormat::languageCodeFromLangId()
{
    QFETCH(int, langId);
    QFETCH(QString, code);
    QCOMPARE(LdDeviceFormat::languageCodeFromLangId(langId), code);
}

// Major 10, minor 0 covers two names, so the build number decides: 21999 is the last to give win10
// and 22000 the first to give win11. For major 6 the minor picks the name, and 6.2 and 6.3 both
// give win8.
void TestDeviceFormat::osVersionName_data()
{
    QTest::addColumn<uint>("major");
    QTest::addColumn<uint>("minor");
    QTest::addColumn<uint>("build");
    QTest::addColumn<QString>("name");
    QTest::newRow("xp") << 5u << 1u << 2600u << "winXP";
    QTest::newRow("xp64") << 5u << 2u << 3790u << "winXP";
    QTest::newRow("vista") << 6u << 0u << 6002u << "winVista";
    QTest::newRow("7") << 6u << 1u << 7601u << "win7";
    QTest::newRow("8") << 6u << 2u << 9200u << "win8";
    QTest::newRow("8.1") << 6u << 3u << 9600u << "win8";
    QTest::newRow("10") << 10u << 0u << 19045u << "win10";
    QTest::newRow("10 last") << 10u << 0u << 21999u << "win10";
    QTest::newRow("11 first") << 10u << 0u << 22000u << "win11";
    QTest::newRow("11") << 10u << 0u << 22631u << "win11";
    // The top four bits of the build number are flags (0xF0000000 on a free build).
    QTest::newRow("10 flagged") << 10u << 0u << (0xF0000000u | 19045u) << "win10";
    // This row would pass even with the flag bits left in, since the value is far above 22000. The
    // flagged 19045 is the one that proves they are masked off.
    QTest::newRow("11 flagged") << 10u << 0u << (0xF0000000u | 22631u) << "win11";
    // Majors on both sides of the known range get the fallback text, so a higher major is not
    // taken for the newest known name.
    QTest::newRow("unknown major") << 4u << 0u << 1381u << "Unkown";
    QTest::newRow("future major") << 11u << 0u << 30000u << "Unkown";
}

void TestDeviceFormat::osVersionName()
{
    QFETCH(uint, major);
    QFETCH(uint, minor);
    QFETCH(uint, build);
    QFETCH(QString, name);
    QCOMPARE(LdDeviceFormat::osVersionName(major, minor, build), name);
}

// The text carries whole hours and halves go up: 5.5 gives 06, 9.5 gives 10 and -3.5 gives -3.
// GMT+ is fixed text, so a negative hour follows the plus sign, and the number is filled with
// zeros to two characters, which -5 already has.
void TestDeviceFormat::timeZoneText_data()
{
    QTest::addColumn<int>("offsetSeconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("UTC+8") << 8 * 3600 << "GMT+08:00";
    QTest::newRow("UTC") << 0 << "GMT+00:00";
    QTest::newRow("UTC-5") << -5 * 3600 << "GMT+-5:00";
    QTest::newRow("UTC+5:30") << 5 * 3600 + 1800 << "GMT+06:00";
    QTest::newRow("UTC+9:30") << 9 * 3600 + 1800 << "GMT+10:00";
    QTest::newRow("UTC-3:30") << -(3 * 3600 + 1800) << "GMT+-3:00";
    QTest::newRow("UTC+14") << 14 * 3600 << "GMT+14:00";
    QTest::newRow("UTC-12") << -12 * 3600 << "GMT+-12:00";
}

void TestDeviceFormat::timeZoneText()
{
    QFETCH(int, offsetSeconds);
    QFETCH(QString, text);
    // The helper takes the epoch second of local midnight on 2 January 1970, which is 86400 minus
    // the zone offset. UTC+8 gives 86400 - 28800 = 57600. Using the second day keeps the unsigned
    // value above zero even for UTC+14, where it is 36000.
    QCOMPARE(LdDeviceFormat::timeZoneText(quint32(86400 - offsetSeconds)), text);
}

void TestDeviceFormat::timeZoneFollowsLocalZone_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<QString>("text");
    // POSIX zone strings need no zone database; their sign is west-positive.
    QTest::newRow("UTC+8") << QByteArray("XST-8") << "GMT+08:00";
    QTest::newRow("UTC") << QByteArray("UTC0") << "GMT+00:00";
    QTest::newRow("UTC-5") << QByteArray("EST5") << "GMT+-5:00";
    QTest::newRow("UTC+5:30") << QByteArray("IST-5:30") << "GMT+06:00";
}

void TestDeviceFormat::timeZoneFollowsLocalZone()
{
    QFETCH(QByteArray, tz);
    QFETCH(QString, text);
    const QByteArray old = qgetenv("TZ");
    // An unset TZ and an empty one both read as an empty array, so this flag decides between
    // putting the value back and removing the variable.
    const bool hadOld = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", tz);
    // The C library caches the zone rules; without tzset the new TZ might not take effect.
    tzset();
    // The result is taken now but compared only after TZ is restored, because a failing QCOMPARE
    // returns at once and would leave the foreign zone set for later rows.
    const QString got = LdDeviceFormat::timeZoneText(LdDeviceFormat::localMidnightJan2());
    if (hadOld)
        qputenv("TZ", old);
    else
        qunsetenv("TZ");
    tzset();
    QCOMPARE(got, text);
}

// wmic prints a header line and then the value, both padded with spaces. The helper drops the
// header and all spaces, inner ones too, so "AMD Ryzen 7" turns into "AMDRyzen7". Output without a
// header is taken as the value, and a header with nothing after it gives an empty string.
void TestDeviceFormat::wmicCpuName_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("name");
    QTest::newRow("intel") << "Name                                      \r\r\n"
                              "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz  \r\r\n\r\r\n"
                           << "Intel(R)Core(TM)i7-8700CPU@3.20GHz";
    QTest::newRow("amd") << "Name\r\r\nAMD Ryzen 7 5800X 8-Core Processor\r\r\n"
                         << "AMDRyzen75800X8-CoreProcessor";
    QTest::newRow("no header") << "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz"
                               << "Intel(R)Xeon(R)CPUE5-2680v4@2.40GHz";
    QTest::newRow("header only") << "Name  \r\r\n\r\r\n"
                                 << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestDeviceFormat::wmicCpuName()
{
    QFETCH(QString, output);
    QFETCH(QString, name);
    QCOMPARE(LdDeviceFormat::parseWmicCpuName(output), name);
}

// Unlike the CPU name, the count needs its header: a bare 8 gives 0. As 0 also stands for text
// such as n/a, a caller cannot tell an absent count from an unreadable one.
void TestDeviceFormat::wmicCoreCount_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("count");
    QTest::newRow("six") << "NumberOfCores  \r\r\n6              \r\r\n\r\r\n" << 6;
    QTest::newRow("sixteen") << "NumberOfCores\r\n16\r\n" << 16;
    QTest::newRow("header only") << "NumberOfCores  \r\r\n" << 0;
    QTest::newRow("no header") << "8" << 0;
    QTest::newRow("garbage") << "NumberOfCores\r\nn/a\r\n" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestDeviceFormat::wmicCoreCount()
{
    QFETCH(QString, output);
    QFETCH(int, count);
    QCOMPARE(LdDeviceFormat::parseWmicCoreCount(output), count);
}

// The last space-separated piece wins. That drops header and padding in one go, but it also cuts a
// serial with an inner space down to its end, so "S3Z9NB0K 123456" gives 123456. A dot at the end
// is removed as well.
void TestDeviceFormat::wmicDiskSerial_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("serial");
    QTest::newRow("sata") << "SerialNumber      \r\r\nWD-WCC4N1234567  \r\r\n\r\r\n"
                          << "WD-WCC4N1234567";
    QTest::newRow("nvme trailing dot") << "SerialNumber              \r\r\n0025_388B_91B2_1234.  \r\r\n"
                                       << "0025_388B_91B2_1234";
    QTest::newRow("inner space keeps last part") << "SerialNumber     \r\r\nS3Z9NB0K 123456\r\r\n"
                                                 << "123456";
    QTest::newRow("bare serial") << "  Z1D0ABCD \n"
                                 << "Z1D0ABCD";
    QTest::newRow("empty") << ""
                           << "";
}

void TestDeviceFormat::wmicDiskSerial()
{
    QFETCH(QString, output);
    QFETCH(QString, serial);
    QCOMPARE(LdDeviceFormat::parseWmicDiskSerial(output), serial);
}

void TestDeviceFormat::cpuParts_data()
{
    QTest::addColumn<QString>("rawName");
    QTest::addColumn<QString>("compact");
    QTest::addColumn<QString>("hardware");
    QTest::addColumn<QString>("ghz");
    QTest::newRow("intel") << "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"
                           << "Intel(R)Core(TM)i7-8700CPU@3.20GHz"
                           << "Intel(R)Core(TM)i7-8700"
                           << "3.20GHz";
    QTest::newRow("amd") << "AMD Ryzen 7 5800X 8-Core Processor"
                         << "AMDRyzen75800X8-CoreProcessor"
                         << ""
                         << "";
    QTest::newRow("two ats") << "Odd CPU @ 1 @ 2.5GHz"
                             << "OddCPU@1@2.5GHz"
                             << "Odd"
                             << "2.5GHz";
    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << "";
}

void TestDeviceFormat::cpuParts()
{
    QFETCH(QString, rawName);
    QFETCH(QString, compact);
    QFETCH(QString, hardware);
    QFETCH(QString, ghz);
    // The two cutters work on the compact form, not on rawName, which is why the expected hardware
    // text has no spaces.
    const QString stored = LdDeviceFormat::compactCpuName(rawName);
    QCOMPARE(stored, compact);
    QCOMPARE(LdDeviceFormat::cpuHardwareFromName(stored), hardware);
    QCOMPARE(LdDeviceFormat::cpuGhzFromName(stored), ghz);
}

// A uuid made up of F or 0 throughout identifies no machine. Letter case does not matter, even
// mixed within one value, and a single other digit makes it usable. Text without any digit is
// refused like an empty one.
void TestDeviceFormat::machineUuidUsable_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<bool>("usable");
    QTest::newRow("real") << "4C4C4544-0051-3610-8052-B4C04F4A3732" << true;
    QTest::newRow("lower case") << "4c4c4544-0051-3610-8052-b4c04f4a3732" << true;
    QTest::newRow("all F") << "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF" << false;
    QTest::newRow("all f mixed case") << "ffffffff-FFFF-ffff-FFFF-ffffffffffff" << false;
    QTest::newRow("all zero") << "00000000-0000-0000-0000-000000000000" << false;
    QTest::newRow("one other digit") << "00000000-0000-0000-0000-000000000001" << true;
    QTest::newRow("dashes only") << "--------" << false;
    QTest::newRow("empty") << "" << false;
}

void TestDeviceFormat::machineUuidUsable()
{
    QFETCH(QString, uuid);
    QFETCH(bool, usable);
    QCOMPARE(LdDeviceFormat::isUsableMachineUuid(uuid), usable);
}

QTEST_GUILESS_MAIN(TestDeviceFormat)
#include "tst_deviceformat.moc"
