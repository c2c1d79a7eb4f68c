/*
 * Maps a Qt locale to a numeric language id, taking the system's preferred UI language when the
 * caller names no locale. Chinese is decided by country and then by script, the C locale has a
 * fixed id, and other languages are looked up by language and country first, then by language
 * alone. The tables are constant and lookups keep no state, so the same locale gives the same id.
 */
#include "Platform/LdUiLanguage.h"

namespace {
struct LanguageId
{
    QLocale::Language language;
    quint16 id;
};

struct RegionalId
{
    QLocale::Language language;
    QLocale::Country country;
    quint16 id;
};

// Regional ids of the launcher's language tables; other countries take the language's own id.
const RegionalId kRegionalIds[] = {
    {QLocale::English, QLocale::UnitedKingdom, 2057}, {QLocale::English, QLocale::Australia, 3081},
    {QLocale::English, QLocale::Canada, 4105},        {QLocale::English, QLocale::NewZealand, 5129},
    {QLocale::French, QLocale::Belgium, 2060},        {QLocale::French, QLocale::Canada, 3084},
    {QLocale::German, QLocale::Austria, 3079},        {QLocale::German, QLocale::Liechtenstein, 5127},
    {QLocale::Arabic, QLocale::Egypt, 3073},          {QLocale::Arabic, QLocale::Algeria, 5121},
    {QLocale::Swedish, QLocale::Finland, 2077},       {QLocale::Malay, QLocale::Brunei, 2110},
    {QLocale::Dutch, QLocale::Belgium, 2067},         {QLocale::Portuguese, QLocale::Portugal, 2070},
};

// Used when the regional table has no match: German for Switzerland gives 1031 here, while German
// for Austria has already given 3079.
const LanguageId kLanguageIds[] = {
    {QLocale::English, 1033},
    {QLocale::Japanese, 1041},
    {QLocale::Korean, 1042},
    {QLocale::French, 1036},
    {QLocale::German, 1031},
    {QLocale::Spanish, 3082},
    {QLocale::Arabic, 1025},
    {QLocale::Serbian, 3098},
    {QLocale::Swedish, 1053},
    {QLocale::Azerbaijani, 1068},
    {QLocale::Malay, 1086},
    {QLocale::Dutch, 1043},
    {QLocale::NorwegianBokmal, 1044},
    {QLocale::NorwegianNynorsk, 2068},
    {QLocale::Portuguese, 1046},
    {QLocale::Bulgarian, 1026},
    {QLocale::Catalan, 1027},
    {QLocale::Czech, 1029},
    {QLocale::Danish, 1030},
    {QLocale::Greek, 1032},
    {QLocale::Finnish, 1035},
    {QLocale::Hebrew, 1037},
    {QLocale::Hungarian, 1038},
    {QLocale::Icelandic, 1039},
    {QLocale::Italian, 1040},
    {QLocale::Polish, 1045},
    {QLocale::Romanian, 1048},
    {QLocale::Russian, 1049},
    {QLocale::Croatian, 1050},
    {QLocale::Slovak, 1051},
    {QLocale::Thai, 1054},
    {QLocale::Turkish, 1055},
    {QLocale::Indonesian, 1057},
    {QLocale::Ukrainian, 1058},
    {QLocale::Belarusian, 1059},
    {QLocale::Slovenian, 1060},
    {QLocale::Estonian, 1061},
    {QLocale::Latvian, 1062},
    {QLocale::Lithuanian, 1063},
    {QLocale::Persian, 1065},
    {QLocale::Vietnamese, 1066},
    {QLocale::Armenian, 1067},
    {QLocale::Basque, 1069},
    {QLocale::Afrikaans, 1078},
    {QLocale::Georgian, 1079},
    {QLocale::Hindi, 1081},
    {QLocale::Kirghiz, 1088},
    {QLocale::Swahili, 1089},
    {QLocale::Tamil, 1097},
    {QLocale::Telugu, 1098},
    {QLocale::Kannada, 1099},
    {QLocale::Marathi, 1102},
    {QLocale::Mongolian, 1104},
    {QLocale::Galician, 1110},
};

// The country wins over the script: Taiwan gives 1028 and Singapore 2052 even if the locale names
// the other script.
quint16 chineseId(const QLocale& locale)
{
    switch (locale.country()) {
    case QLocale::HongKong:
    case QLocale::Macau:
        return 3076;
    case QLocale::Taiwan:
        return 1028;
    case QLocale::China:
    case QLocale::Singapore:
        return 2052;
    default:
        break;
    }
    // Other countries are decided by script alone; anything not marked traditional counts as
    // simplified.
    return locale.script() == QLocale::TraditionalChineseScript ? 1028 : 2052;
}
} // namespace

namespace LdPlatform {
quint16 languageIdForLocale(const QLocale& locale)
{
    const QLocale::Language language = locale.language();
    if (language == QLocale::Chinese)
        return chineseId(locale);
    // The "C" locale of a bare system reads as US English.
    if (language == QLocale::C)
        return 1033;
    // Must run before the language table, which ignores the country: French for Canada gives 3084
    // here but would give 1036 there.
    for (const RegionalId& entry : kRegionalIds) {
        if (entry.language == language && entry.country == locale.country())
            return entry.id;
    }
    for (const LanguageId& entry : kLanguageIds) {
        if (entry.language == language)
            return entry.id;
    }
    // Neither table holds 0, so this result means the language is unknown.
    return 0;
}

quint16 userDefaultUiLanguage()
{
    // The UI language first; QLocale::system() alone gives the formats' locale.
    const QStringList languages = QLocale::system().uiLanguages();
    // Only the first entry, the most preferred one, is tried. If it is unknown the result is 0,
    // even when a later entry has an id.
    if (!languages.isEmpty())
        return languageIdForLocale(QLocale(languages.first()));
    // With no UI language list, the formats' locale is the best hint left.
    return languageIdForLocale(QLocale::system());
}
} // namespace LdPlatform
