#include "System/LdlanguageManager.h"

#include "Common/LdLog.h"
#include "File/LdFileUtil.h"
#include "Platform/LdUiLanguage.h"
#include "Report/LdEventReport.h"
#include "System/LdAppInfo.h"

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
QMutex s_instanceMutex;
std::atomic<LdlanguageManager*> s_instance{nullptr};
// Made before the entry point runs and never freed, like the application's other globals.
QTranslator* const s_translator = new QTranslator();

const char* const kChoiceFile = "ld_starter_language.json";
const char* const kLanguageKey = "language";
const char* const kFallbackLanguage = "en";

struct IdCode
{
    int id;
    const char* code;
};

const IdCode kLanguageIds[] = {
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

QByteArray choiceJson(const QString& code)
{
    QJsonObject object;
    object.insert(QLatin1String(kLanguageKey), code);
    return choiceJson(object);
}
} // namespace

LdlanguageManager* LdlanguageManager::instance()
{
    LdlanguageManager* manager = s_instance.load(std::memory_order_acquire);
    if (manager)
        return manager;
    QMutexLocker locker(&s_instanceMutex);
    manager = s_instance.load(std::memory_order_relaxed);
    if (!manager) {
        manager = new LdlanguageManager();
        s_instance.store(manager, std::memory_order_release);
    }
    return manager;
}

LdlanguageManager::LdlanguageManager() : QObject(nullptr), m_bUsePerGameCache(true)
{
    buildSupportedLanguages();
}

LdlanguageManager::LdlanguageManager(const QString& cacheDir, ErrorReporter reporter, QObject* parent)
    : QObject(parent), m_bUsePerGameCache(false), m_strCacheDir(cacheDir), m_fnReporter(std::move(reporter))
{
    buildSupportedLanguages();
}

QTranslator* LdlanguageManager::translator()
{
    return s_translator;
}

QString LdlanguageManager::languageCodeForId(int languageId)
{
    for (const IdCode& entry : kLanguageIds) {
        if (entry.id == languageId)
            return QString::fromLatin1(entry.code);
    }
    return QString::asprintf("%d", languageId);
}

QString LdlanguageManager::systemLanguageCode()
{
    static const QString code = languageCodeForId(LdPlatform::userDefaultUiLanguage());
    return code;
}

void LdlanguageManager::report(const QString& message, int code) const
{
    if (m_fnReporter)
        m_fnReporter(message, code);
    else
        reportSelfError(message, code);
}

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
    const QString candidate =
        m_mapSupportLanguages.contains(systemCode) ? systemCode : QString::fromLatin1(kFallbackLanguage);
    const QString code = settleChoiceFile(candidate);
    {
        QMutexLocker locker(&m_mutex);
        m_strCurrentLanguage = code;
    }
    LD_LOGI("bOverseas:%d,language:%s", 1, utf8(code).constData());

    QCoreApplication::removeTranslator(s_translator);
    // A failed load leaves the translator empty: the UI then shows its source texts.
    if (!s_translator->load(QString(":/ld/lanague/lanague_%1.qm").arg(code.toLower())))
        LD_LOGW("fail to load translation:%s", utf8(code).constData());
    QCoreApplication::installTranslator(s_translator);
}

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
        content = file.read(kMaxChoiceFileBytes + 1);
        tooLarge = content.size() > kMaxChoiceFileBytes;
    }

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

    QJsonObject object = doc.object();
    const QString key = QString::fromLatin1(kLanguageKey);
    if (!object.contains(key)) {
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
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Replaced in one step: a failed write keeps the previous choice.
    QString error;
    if (!LdFileUtil::writeFileAtomically(path, choiceJson(code), &error)) {
        LD_LOGI("fail to open language config file");
        report(QString("fail to write %1").arg(path), -1);
    }
}
