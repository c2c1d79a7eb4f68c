/*
 * Decides the language of the user interface, remembers it in a small JSON file and loads the
 * matching translation. At start-up the system language, or the fallback, becomes a candidate;
 * settleChoiceFile() lets a stored choice override it, and the result goes into
 * m_strCurrentLanguage and the translator. setAppLanguage() only writes the file, so a new choice
 * shows after the next initialisation. The language tables are filled in the constructors and then
 * only read, so m_mutex guards just the current code.
 */
#include "System/LdlanguageManager.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "File/LdFileUtil.h"
#include "Report/LdEventReport.h"
#include "System/LdAppInfo.h"
#include "System/LdDeviceFormat.h"
#include "System/LdSystemDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QTranslator>

#include <atomic>

namespace {
// Made before the entry point runs and never freed, like the application's other globals.
QTranslator* const s_translator = new QTranslator();

const char* const kChoiceFile = "ld_starter_language.json";
const char* const kLanguageKey = "language";
const char* const kFallbackLanguage = "en";

void reportSelfError(const QString& message, int code)
{
    LdEventReport::reportSelfErrorMessage(message.toUtf8().constData(), code);
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

QByteArray choiceJson(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds a file with the single key, for example {"language":"ja"}. The overload above takes a
// whole object, so that other keys can survive.
QByteArray choiceJson(const QString& code)
{
    QJsonObject object;
    object.insert(QLatin1String(kLanguageKey), code);
    return choiceJson(object);
}
} // namespace

LdlanguageManager* LdlanguageManager::instance()
{
    return LdSingleton<LdlanguageManager>::instance([] { return new LdlanguageManager(); });
}

// The reporter stays unset here, which sends errors to LdEventReport.
LdlanguageManager::LdlanguageManager() : QObject(nullptr), m_bUsePerGameCache(true)
{
    buildSupportedLanguages();
}

LdlanguageManager::LdlanguageManager(const QString& cacheDir, ErrorReporter reporter, QObject* parent)
    : QObject(parent), m_bUsePerGameCache(false), m_strCacheDir(cacheDir), m_fnReporter(std::move(reporter))
{
    buildSupportedLanguages();
}

// One translator serves all objects of this class, so initialising a private one changes the texts
// of the whole process too.
QTranslator* LdlanguageManager::translator()
{
    return s_translator;
}

QString LdlanguageManager::languageCodeForId(int languageId)
{
    return LdDeviceFormat::languageCodeFromLangId(languageId);
}

QString LdlanguageManager::systemLanguageCode()
{
    // The same source as the device facts, so the UI and the tracking "language" never disagree.
    return LdSystemDevice::instance()->getLanguage();
}

void LdlanguageManager::report(const QString& message, int code) const
{
    if (m_fnReporter)
        m_fnReporter(message, code);
    else
        reportSelfError(message, code);
}

// The list keeps the order of this table for display, while the map is sorted by code and serves
// the lookup. Both must come from the same table, or a language could be offered but not
// recognised.
void LdlanguageManager::buildSupportedLanguages()
{
    static const char* const kSupported[][2] = {
        {"zh-Hant", "繁體中文"}, {"en", "English"}, {"ja", "日本語"},  {"ko", "한국어"},
        {"fr", "Français"},      {"de", "Deutsch"}, {"es", "Español"},
    };
    m_lstSupportLanguages.clear();
    m_mapSupportLanguages.clear();
    for (const auto& entry : kSupported) {
        const QString code = QString::fromUtf8(entry[0]);
        const QString name = QString::fromUtf8(entry[1]);
        m_lstSupportLanguages.append(LanguagePair(code, name));
        m_mapSupportLanguages.insert(code, name);
    }
}

QString LdlanguageManager::cacheFolder() const
{
    // The flag decides, not an empty text: a private object given an empty folder uses no file,
    // and does not fall back to the per-game one.
    return m_bUsePerGameCache ? LdAppInfo::instance()->getCachePathWithGameIdAppId() : m_strCacheDir;
}

QString LdlanguageManager::choiceFilePath() const
{
    const QString folder = cacheFolder();
    // No folder means no file: never one at the file-system root.
    if (folder.isEmpty())
        return QString();
    return folder + "/" + kChoiceFile;
}

void LdlanguageManager::initAndCheckSupportLanguageCode()
{
    initAndCheckSupportLanguageCode(systemLanguageCode());
}

void LdlanguageManager::initAndCheckSupportLanguageCode(const QString& systemCode)
{
    // The match is exact and case-sensitive: "ko" stays "ko", while "pt" or "zh-hant" become "en".
    const QString candidate =
        m_mapSupportLanguages.contains(systemCode) ? systemCode : QString::fromLatin1(kFallbackLanguage);
    // The file work is finished before the lock is taken, so readers of the current code do not
    // wait for the disk.
    const QString code = settleChoiceFile(candidate);
    {
        QMutexLocker locker(&m_mutex);
        m_strCurrentLanguage = code;
    }
    LD_LOGI("bOverseas:%d,language:%s", 1, utf8(code).constData());

    // Taken out before its content changes; on the first run it is not installed and this does
    // nothing. The resource name uses the lower-case code, so "zh-Hant" loads lanague_zh-hant.qm.
    QCoreApplication::removeTranslator(s_translator);
    // A failed load leaves the translator empty: the UI then shows its source texts.
    if (!s_translator->load(QString(":/ld/lanague/lanague_%1.qm").arg(code.toLower())))
        LD_LOGW("fail to load translation:%s", utf8(code).constData());
    // Needs a running application object. Qt searches the newest translator first, so this one
    // goes ahead of those installed before.
    QCoreApplication::installTranslator(s_translator);
}

// Returns the stored code if there is a usable one, otherwise the candidate. A missing, damaged or
// oversized file is rewritten with the candidate, and a file without the key gets it added. A
// value of another type or an empty one is ignored and the file stays untouched. Failed writes are
// only logged, since the candidate works without a file.
QString LdlanguageManager::settleChoiceFile(const QString& candidate)
{
    const QString path = choiceFilePath();
    if (path.isEmpty()) {
        LD_LOGW("no cache folder for the language choice");
        return candidate;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        LD_LOGW("fail to make folder for:%s", utf8(path).constData());
        return candidate;
    }

    QByteArray content;
    bool tooLarge = false;
    if (QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            LD_LOGW("fail to open:%s", utf8(path).constData());
            return candidate;
        }
        // Asking for one byte beyond the limit shows whether the file is larger without reading
        // all of it.
        content = file.read(kMaxChoiceFileBytes + 1);
        tooLarge = content.size() > kMaxChoiceFileBytes;
    }

    // Starts as "no error", so the oversized case needs its own test below. A missing file leaves
    // the content empty, which the parser reports as an error, and so takes the rewrite branch.
    QJsonParseError error{};
    const QJsonDocument doc = tooLarge ? QJsonDocument() : QJsonDocument::fromJson(content, &error);
    if (tooLarge || error.error != QJsonParseError::NoError) {
        if (!LdFileUtil::writeFileAtomically(path, choiceJson(candidate)))
            LD_LOGW("fail to open language config file");
        if (content.isEmpty())
            LD_LOGI("first open file :%s", utf8(path).constData());
        else
            LD_LOGI("fail to parse file :%s", utf8(path).constData());
        return candidate;
    }

    // Valid JSON that is no object, such as [1], gives an empty object here. The key is then
    // missing and the file is replaced by one that has it.
    QJsonObject object = doc.object();
    const QString key = QString::fromLatin1(kLanguageKey);
    if (!object.contains(key)) {
        // Other keys stay: {"x":1} with candidate "ko" becomes {"language":"ko","x":1}.
        object.insert(key, candidate);
        if (!LdFileUtil::writeFileAtomically(path, choiceJson(object)))
            LD_LOGW("fail to open language config file");
        return candidate;
    }
    const QJsonValue value = object.value(key);
    if (!value.isString()) {
        LD_LOGI("language type not string");
        return candidate;
    }
    const QString code = value.toString();
    // An empty code would give empty resource names and addresses.
    if (code.isEmpty()) {
        LD_LOGI("language is empty");
        return candidate;
    }
    return code;
}

// Gives the code settled by the last initialisation, not one passed to setAppLanguage() since
// then.
QString LdlanguageManager::currentLanguageCode() const
{
    QMutexLocker locker(&m_mutex);
    return m_strCurrentLanguage;
}

void LdlanguageManager::getSupportLanguageList(QList<LanguagePair>& list) const
{
    list = m_lstSupportLanguages;
}

void LdlanguageManager::getSupportLanguageMap(QMap<QString, QString>& map) const
{
    map = m_mapSupportLanguages;
}

// An empty code is ignored, as the next start would reject it anyway. The file is written from the
// code alone, without reading the old one.
void LdlanguageManager::setAppLanguage(const QString& code)
{
    LD_LOGI("setAppLanguage:%s", utf8(code).constData());
    if (code.isEmpty())
        return;
    const QString path = choiceFilePath();
    if (path.isEmpty()) {
        LD_LOGW("no cache folder for the language choice");
        return;
    }
    // The result is not checked here: without the folder the write below fails, and that failure
    // is reported.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Replaced in one step: a failed write keeps the previous choice.
    QString error;
    if (!LdFileUtil::writeFileAtomically(path, choiceJson(code), &error)) {
        LD_LOGI("fail to open language config file");
        report(QString("fail to write %1").arg(path), -1);
    }
}
