#pragma once

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QTranslator;

// Settles the UI language at start-up (the stored choice, else the system's UI language when the
// launcher offers it, else English), loads its translation, and stores a new choice for the next
// start in "ld_starter_language.json" in the per-game cache.
class LdlanguageManager : public QObject
{
    Q_OBJECT
public:
    using LanguagePair = QPair<QString, QString>; // code, display name
    using ErrorReporter = std::function<void(const QString& message, int code)>;

    static constexpr qint64 kMaxChoiceFileBytes = 64 * 1024;

    static LdlanguageManager* instance();

    // A manager keeping its choice file in cacheDir, used as given (empty: no file is read or
    // written). Tests build one per scenario.
    explicit LdlanguageManager(const QString& cacheDir, ErrorReporter reporter = ErrorReporter(),
                               QObject* parent = nullptr);

    // The process-wide translator, installed into the application once a language is settled.
    static QTranslator* translator();

    // The code of a Windows language id; ids without a code give their number ("%d").
    static QString languageCodeForId(int languageId);
    // The code of the user's UI language: LdSystemDevice::getLanguage, the one source for the UI and
    // tracking.
    static QString systemLanguageCode();

    void initAndCheckSupportLanguageCode();
    // The same with a given system language code.
    void initAndCheckSupportLanguageCode(const QString& systemCode);

    QString currentLanguageCode() const;
    void getSupportLanguageList(QList<LanguagePair>& list) const;
    void getSupportLanguageMap(QMap<QString, QString>& map) const;
    void setAppLanguage(const QString& code);

private:
    LdlanguageManager();

    QString cacheFolder() const;
    QString choiceFilePath() const;
    void buildSupportedLanguages();
    QString settleChoiceFile(const QString& candidate);
    void report(const QString& message, int code) const;

    const bool m_bUsePerGameCache;
    const QString m_strCacheDir;
    const ErrorReporter m_fnReporter;
    mutable QMutex m_mutex;
    QString m_strCurrentLanguage;
    QMap<QString, QString> m_mapSupportLanguages;
    QList<LanguagePair> m_lstSupportLanguages;
};
