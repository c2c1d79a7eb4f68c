#pragma once

#include <QLocale>
#include <QtGlobal>

namespace LdPlatform {
// The user's UI language as a Windows language id (LANGID), the form the launcher's language tables
// use. 0 when the language has no id here.
quint16 userDefaultUiLanguage();

// The language id of one locale (language and country or script).
quint16 languageIdForLocale(const QLocale& locale);
} // namespace LdPlatform
