/*
 * Supplies the launcher's ids, keys and web addresses, and lets a local config file replace some
 * of them for a test environment. Construction reads that file; initResourceUrls then turns ids,
 * language and overrides into four lists of primary and backup addresses, from which nextUrl hands
 * out one at a time. Until that call the lists are empty and the production report keys are in
 * use. m_mutex guards identity and overrides, m_urlMutex the lists, and the two are never held
 * together. Neither is recursive, so values are copied out under a lock and logged or passed on
 * after its release.
 */
#include "System/LdAppInfo.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "File/LdFilePreference.h"
#include "System/LdSystem.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <climits>
#include <cmath>

// Host names are deployment settings; a build may override them.
#ifndef LD_CDN_PRIMARY_HOST
#define LD_CDN_PRIMARY_HOST "https://pcres.glimmerreach.example"
#endif
#ifndef LD_CDN_BACKUP_HOST
#define LD_CDN_BACKUP_HOST "https://pcres-backup.glimmerreach.example"
#endif
#ifndef LD_GAME_WEB_SITE
#define LD_GAME_WEB_SITE "https://www.glimmerreach.example"
#endif
#ifndef LD_HOME_NEWS_SITE
#define LD_HOME_NEWS_SITE "https://news.glimmerreach-home.example"
#endif
#ifndef LD_LOGIN_HOME_HOST
#define LD_LOGIN_HOME_HOST "https://login.glimmerreach-home.example"
#endif
#ifndef LD_LOGIN_OVERSEAS_HOST
#define LD_LOGIN_OVERSEAS_HOST "https://login.glimmerreach.example"
#endif
#ifndef LD_REPORT_URL
#define LD_REPORT_URL "https://report.glimmerreach.example/"
#endif

namespace {

// Built-in ids, used until "appId" and "gameId" in the config file replace them. Both are part of
// the remote addresses and of the cache folder name.
const int kAppId = 50004;
const char* const kGameId = "G153";
const char* const kGameName = "Glimmer Reach";
const char* const kLauncherVersion = "1.7.1.0";
const char* const kAppKeySuffix = "SiQBHtIp3ETM7o4HLtQl9iMK9vWP3dtTO";
const char* const kCrashReportAppId = "5d0c8a4e-3b7f-4f61-9a2c-7e1b6d9f0a43";
const char* const kSingleInstanceKey = "McYovfhen-6200032N-8016-0W4U-158K-0WI846T70W71";
const char* const kReportAppId = "cbdd62b72b3dd1366b577acdb56bd35a";
const char* const kTestReportAppId = "c540ae09c738806f55575a0090a54412";
const char* const kReportKey = "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDA+xnzBuHfUzQlOX/"
                               "CS0kGytfcRlKcsFjVtOze5UiK27XjXIZFVA18NMSXBT/GEMRICj3zEVpe"
                               "CXwQJdtQbTjW0yxyb5MH79U6irr6UbMu2h0s2vLjIKEDANhQ5Mx+"
                               "9aYdCIqnrg96tQXupBH3PKRpBGnzhOyT3gb+7tkSyJ4vxwIDAQAB";
const char* const kTestReportKey = "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQCu1qEnJtQjykFxbsuJk3WSPpmg+"
                                   "JMMIpkx886atmdbvJc+XHoGxEU+gw996voFY8CxihsGYkKH"
                                   "KgYIQGnd7FDMI4kNWoxI/NuzlGKbLuM/"
                                   "GTiIKr3clCSseusNAt6vFylr4ZLEkO7px5lLSlPOoMfbFXhtRIoTLceLxF3U5MWKawIDAQAB";

const char* const kConfigFile = "LdConfig.json";
// Placeholders go by number, not position: %1 is the game id, %2 the app id, %3 the key suffix and
// %4 the language. With the built-in ids the game index lies below "/pcstarter/prod/game/G153/",
// in a folder named 50004 with the suffix joined on directly.
const char* const kGameIndexPath = "/pcstarter/prod/game/%1/%2%3/index.json";
const char* const kLauncherIndexPath = "/pcstarter/prod/starter/%2%3/%1/index.json";
const char* const kIssuePath = "/pcstarter/prod/starter/%2%3/%1/issueTracking/%4.json";
const char* const kSocialPath = "/pcstarter/prod/game/%1/%2%3/social/%4.json";
const char* const kLoginServicePath = "/launcherLoginService/";

// Joins host and path, then fills the placeholders in a single arg call. Only the issue and social
// paths hold %4, and Qt warns when it gets more arguments than the text has placeholders, hence
// the two calls.
QString fillTemplate(const char* host, const char* path, const QString& gameId, int appId,
                     const QString& keySuffix, const QString& language)
{
    const QString text = QString::fromLatin1(host) + QString::fromLatin1(path);
    // One pass over all placeholders, so an overridden id holding "%" cannot shift the others.
    if (text.contains(QLatin1String("%4")))
        return text.arg(gameId, QString::number(appId), keySuffix, language);
    return text.arg(gameId, QString::number(appId), keySuffix);
}

// A missing key keeps the member as it was. A present value that is not a string empties it,
// because toString gives an empty text for it; for an address this means the built-in one is used.
// The caller must hold m_mutex.
void applyText(const QJsonObject& object, const char* key, QString& member)
{
    const QString name = QString::fromLatin1(key);
    if (object.contains(name))
        member = object.value(name).toString();
}
} // namespace

LdAppInfo* LdAppInfo::instance()
{
    return LdSingleton<LdAppInfo>::instance([] { return new LdAppInfo(); });
}

// The log line shows the built-in ids, since the config file is read only afterwards. A null
// system stays null here and is replaced by LdSystem::instance() at each use.
LdAppInfo::LdAppInfo(LdSystem* system, QObject* parent)
    : QObject(parent), m_pSystem(system), m_nAppId(kAppId), m_strGameId(QString::fromLatin1(kGameId))
{
    LD_LOGI("AppId:%d,GameId:%s,resUrls:%d,bIgnoreDiffDownload:%d", m_nAppId, kGameId, 0,
            m_bIgnoreDiffDownload ? 1 : 0);
    // Runs before the lock is taken: checkIsTestEnv locks m_mutex itself, and a second lock from
    // the same thread would hang.
    const bool testEnv = checkIsTestEnv();
    QMutexLocker locker(&m_mutex);
    m_bTestEnv = testEnv;
}

int LdAppInfo::getAppId() const
{
    QMutexLocker locker(&m_mutex);
    return m_nAppId;
}

// With the built-in app id this gives "G50004".
QString LdAppInfo::getAppIdTag() const
{
    return QString("G%1").arg(getAppId());
}

QString LdAppInfo::getGameId() const
{
    QMutexLocker locker(&m_mutex);
    return m_strGameId;
}

QString LdAppInfo::getGameName() const
{
    return QString::fromLatin1(kGameName);
}

// Goes through tr, so the title can follow the installed translation, while getGameName returns
// the same text in every language.
QString LdAppInfo::getGameDisplayName() const
{
    return tr("Glimmer Reach");
}

QString LdAppInfo::getLauncherVersion() const
{
    return QString::fromLatin1(kLauncherVersion);
}

QString LdAppInfo::getAppKeySuffix() const
{
    return QString::fromLatin1(kAppKeySuffix);
}

QString LdAppInfo::getCrashReportAppId() const
{
    return QString::fromLatin1(kCrashReportAppId);
}

QString LdAppInfo::getSingleInstanceKey() const
{
    return QString::fromLatin1(kSingleInstanceKey);
}

// Picks by the same flag as getReportKey, so id and key belong to one set. buildResourceUrls sets
// that flag, not the reading of the config file, so the production pair is returned until
// initResourceUrls has run.
QString LdAppInfo::getReportAppId() const
{
    QMutexLocker locker(&m_mutex);
    return QString::fromLatin1(m_bTestReportKeys ? kTestReportAppId : kReportAppId);
}

QString LdAppInfo::getReportKey() const
{
    QMutexLocker locker(&m_mutex);
    return QString::fromLatin1(m_bTestReportKeys ? kTestReportKey : kReportKey);
}

QString LdAppInfo::getReportUrl() const
{
    return QString::fromLatin1(LD_REPORT_URL);
}

int LdAppInfo::getSpeedTimeMsec() const
{
    QMutexLocker locker(&m_mutex);
    return m_nSpeedTimeMsec;
}

// The tick is atomic and independent of the other members, so neither setter nor getter needs
// m_mutex.
void LdAppInfo::setStartTick(quint32 tick)
{
    m_nStartTick.store(tick);
}

quint32 LdAppInfo::getStartTick() const
{
    return m_nStartTick.load();
}

QString LdAppInfo::logRootFolder()
{
    return instance()->getCachePathWithGameIdAppId();
}

// The lock is held only to copy the ids and later to store the result, because the log writer asks
// for this path too and would wait on the same mutex. A failure stores nothing, so the next call
// tries again. A success is kept for good: a later change of the ids does not move the folder.
QString LdAppInfo::getCachePathWithGameIdAppId()
{
    QString gameId;
    int appId = 0;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_strCachePath.isEmpty())
            return m_strCachePath;
        gameId = m_strGameId;
        appId = m_nAppId;
    }
    if (gameId.isEmpty()) {
        LD_LOGI("gameId is empty");
        return QString();
    }
    LdSystem* system = m_pSystem ? m_pSystem : LdSystem::instance();
    const QString base = system->getLauncherDataPath();
    if (base.isEmpty()) {
        LD_LOGI("cachePath is empty");
        return QString();
    }
    QDir dir;
    const QString gameDir = base + "/" + gameId;
    const QString path = gameDir + QString("/C%1").arg(appId);
    // mkdir makes one level only, so the game folder comes before the app folder, for instance
    // "G153" and then "G153/C50004". The base folder has to exist already.
    for (const QString& folder : {gameDir, path}) {
        // Another thread asking at the same moment may make the folder between the two calls.
        if (!dir.exists(folder) && !dir.mkdir(folder) && !dir.exists(folder)) {
            LD_LOGI("fail to mkdir %s", folder.toUtf8().constData());
            return QString();
        }
    }
    // Several threads (the log writer among them) may ask first; the first one stored wins.
    QMutexLocker locker(&m_mutex);
    if (m_strCachePath.isEmpty())
        m_strCachePath = path;
    return m_strCachePath;
}

// The test environment is on as soon as the config file can be opened, even when its content is
// too long or not a JSON object; in those cases no override is applied. Without a cache path, a
// file or read access the answer is false. The method changes ids, addresses and the speed window,
// but leaves storing m_bTestEnv to the constructor.
bool LdAppInfo::checkIsTestEnv()
{
    LdSystem* system = m_pSystem ? m_pSystem : LdSystem::instance();
    const QString cache = system->getGameCachePath();
    const QString path = cache.isEmpty() ? QString() : cache + "/" + kConfigFile;
    if (path.isEmpty() || !QFile::exists(path)) {
        LD_LOGI("current Formal env");
        return false;
    }
    LD_LOGI("localFile exists");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LD_LOGI("failed to open file,current Formal env");
        return false;
    }
    LD_LOGI("current test env");
    // Asking for one byte above the limit reveals an oversized file without reading all of it:
    // 1048577 bytes back means too long, and the empty document chosen below then fails the object
    // test.
    const QByteArray content = file.read(kMaxConfigBytes + 1);
    file.close();
    LD_LOGI("%s", content.left(int(kMaxConfigBytes)).constData());

    QJsonParseError error{};
    const QJsonDocument doc =
        content.size() > kMaxConfigBytes ? QJsonDocument() : QJsonDocument::fromJson(content, &error);
    if (!doc.isObject()) {
        LD_LOGI("jDoc is not isObject");
        return true;
    }
    const QJsonObject object = doc.object();

    QString gameUrl;
    int speedRefused = 0;
    bool speedWasRefused = false;
    {
        QMutexLocker locker(&m_mutex);
        applyText(object, "game", m_strGameUrl);
        applyText(object, "game_backup", m_strGameBackupUrl);
        applyText(object, "update", m_strUpdateUrl);
        applyText(object, "update_backup", m_strUpdateBackupUrl);
        applyText(object, "issue", m_strIssueUrl);
        applyText(object, "issue_backup", m_strIssueBackupUrl);
        applyText(object, "social", m_strSocialUrl);
        applyText(object, "social_backup", m_strSocialBackupUrl);
        applyText(object, "login_home_base_url", m_strLoginHomeBaseUrl);
        applyText(object, "login_overseas_base_url", m_strLoginOverseasBaseUrl);
        applyText(object, "gameId", m_strGameId);
        if (object.contains(QLatin1String("appId"))) {
            // Only text holding a decimal number counts: "50005" is stored as 50005, while a JSON
            // number or a text such as "abc" stores 0 and does not keep the built-in id.
            const QJsonValue value = object.value(QLatin1String("appId"));
            bool ok = false;
            const int appId = value.isString() ? value.toString().toInt(&ok, 10) : 0;
            m_nAppId = ok ? appId : 0;
        }
        if (object.contains(QLatin1String("speed_time_msec"))) {
            const QJsonValue value = object.value(QLatin1String("speed_time_msec"));
            const double number = value.isDouble() ? value.toDouble() : 0.0;
            // Accepts whole milliseconds from 1000 to INT_MAX. 2000 is stored, while 999, 1500.5
            // and the text "2000", which counts as 0, are refused and leave the old value.
            if (number >= kMinSpeedTimeMsec && number <= INT_MAX && std::floor(number) == number) {
                m_nSpeedTimeMsec = int(number);
            } else {
                speedWasRefused = true;
                // This value is only for the log. A number outside the int range, such as
                // 3000000000, shows as 0, since casting it would be undefined.
                speedRefused = (number > INT_MIN && number < INT_MAX) ? int(number) : 0;
            }
        }
        gameUrl = m_strGameUrl;
    }
    // Logged once the lock is gone, because getSpeedTimeMsec takes m_mutex as well.
    if (speedWasRefused)
        LD_LOGW("speed_time_msec %d refused, keeps %d", speedRefused, getSpeedTimeMsec());
    LD_LOGI("game : %s", gameUrl.toUtf8().constData());
    return true;
}

bool LdAppInfo::isTestEnv() const
{
    QMutexLocker locker(&m_mutex);
    return m_bTestEnv;
}

// Copies ids and flag in one step and passes them on without the lock, since buildResourceUrls
// locks m_mutex again. The stored language also serves the page links later.
void LdAppInfo::initResourceUrls(const QString& language)
{
    QString gameId;
    int appId = 0;
    bool testEnv = false;
    {
        QMutexLocker locker(&m_mutex);
        gameId = m_strGameId;
        appId = m_nAppId;
        testEnv = m_bTestEnv;
        m_strLanguage = language;
    }
    buildResourceUrls(gameId, appId, testEnv, language, getAppKeySuffix());
}

// Results go back into the members that held the overrides. In the test environment a second call
// would therefore take the earlier results as configured and keep them, even for another language
// or id.
void LdAppInfo::buildResourceUrls(const QString& gameId, int appId, bool testEnv, const QString& language,
                                  const QString& keySuffix)
{
    // An override counts only in the test environment and only when not empty. Each address is
    // decided on its own, so a configured "game" can stand beside a built-in "game_backup".
    auto address = [&](const QString& configured, const char* host, const char* path) {
        if (testEnv && !configured.isEmpty())
            return configured;
        return fillTemplate(host, path, gameId, appId, keySuffix, language);
    };

    QStringList game, update, issue, social;
    {
        QMutexLocker locker(&m_mutex);
        m_strGameUrl = address(m_strGameUrl, LD_CDN_PRIMARY_HOST, kGameIndexPath);
        m_strGameBackupUrl = address(m_strGameBackupUrl, LD_CDN_BACKUP_HOST, kGameIndexPath);
        m_strUpdateUrl = address(m_strUpdateUrl, LD_CDN_PRIMARY_HOST, kLauncherIndexPath);
        m_strUpdateBackupUrl = address(m_strUpdateBackupUrl, LD_CDN_BACKUP_HOST, kLauncherIndexPath);
        m_strIssueUrl = address(m_strIssueUrl, LD_CDN_PRIMARY_HOST, kIssuePath);
        m_strIssueBackupUrl = address(m_strIssueBackupUrl, LD_CDN_BACKUP_HOST, kIssuePath);
        m_strSocialUrl = address(m_strSocialUrl, LD_CDN_PRIMARY_HOST, kSocialPath);
        m_strSocialBackupUrl = address(m_strSocialBackupUrl, LD_CDN_BACKUP_HOST, kSocialPath);
        game << m_strGameUrl << m_strGameBackupUrl;
        update << m_strUpdateUrl << m_strUpdateBackupUrl;
        issue << m_strIssueUrl << m_strIssueBackupUrl;
        social << m_strSocialUrl << m_strSocialBackupUrl;
        m_bTestReportKeys = testEnv;
    }
    // Taken only after m_mutex is released, so the two locks need no fixed order. The next index
    // is left as it is, because nextUrl brings it back into range.
    QMutexLocker locker(&m_urlMutex);
    m_game.urls = game;
    m_update.urls = update;
    m_issue.urls = issue;
    m_social.urls = social;
}

// With two entries the calls give primary, backup, primary, so a caller that asks again gets the
// other host unless someone else took a turn in between. An empty list gives an empty text and no
// log line. logFormat must hold exactly one %s.
QString LdAppInfo::nextUrl(RoundRobin& list, const char* logFormat)
{
    QString url;
    {
        QMutexLocker locker(&m_urlMutex);
        list.current.clear();
        if (!list.urls.isEmpty()) {
            // Reducing before the access keeps the index valid: after the second of two addresses
            // next is 2, which becomes 0 here.
            list.next %= list.urls.size();
            list.current = list.urls.at(list.next);
            ++list.next;
        }
        url = list.current;
    }
    if (!url.isEmpty())
        LD_LOGI(logFormat, url.toUtf8().constData());
    return url;
}

QString LdAppInfo::getGameResourceUrl()
{
    return nextUrl(m_game, "GameResUrl:%s");
}

QString LdAppInfo::getSelfVersionUrl()
{
    return nextUrl(m_update, "SelfUpdateResUrl:%s");
}

QString LdAppInfo::getIssueTrackingUrl()
{
    return nextUrl(m_issue, "IssueResUrl:%s");
}

QString LdAppInfo::getSocialUrl()
{
    return nextUrl(m_social, "SoicalMediaUrl:%s");
}

// Counts as a first install whenever reading "currentVersion" leaves the text empty.
bool LdAppInfo::isFirstInstall()
{
    QString version;
    LdFilePreference::instance()->read(QStringLiteral("currentVersion"), version);
    LD_LOGI("localCachedVer:%s", version.toUtf8().constData());
    return version.isEmpty();
}

bool LdAppInfo::isIgnoreDiffDownload() const
{
    QMutexLocker locker(&m_mutex);
    return m_bIgnoreDiffDownload;
}

bool LdAppInfo::isOverseas() const
{
    return true;
}

QString LdAppInfo::language() const
{
    QMutexLocker locker(&m_mutex);
    return m_strLanguage;
}

// The host macro must stay a string literal, as it is joined to the path at compile time. "en"
// gives a path ending in "language_en/privacy_policy.html"; the language is empty until
// initResourceUrls has stored one.
QString LdAppInfo::getPrivacyPolicyUrl() const
{
    return QString::fromLatin1(LD_GAME_WEB_SITE "/p/language_%1/privacy_policy.html").arg(language());
}

QString LdAppInfo::getTermsOfServiceUrl() const
{
    return QString::fromLatin1(LD_GAME_WEB_SITE "/p/language_%1/terms_of_service.html").arg(language());
}

// The site's path names differ from the language codes ("ja" goes to "/jp", "ko" to "/kr"), so
// they are mapped one by one, and "zh-Hans" uses a separate host. Other languages give an empty
// text, which callers must expect.
QString LdAppInfo::getNewsUrl() const
{
    const QString code = language();
    if (code == QLatin1String("zh-Hans"))
        return QString::fromLatin1(LD_HOME_NEWS_SITE "/main/news");
    if (code == QLatin1String("zh-Hant"))
        return QString::fromLatin1(LD_GAME_WEB_SITE "/zh-tw/news");
    if (code == QLatin1String("en"))
        return QString::fromLatin1(LD_GAME_WEB_SITE "/en/news");
    if (code == QLatin1String("ja"))
        return QString::fromLatin1(LD_GAME_WEB_SITE "/jp/news");
    if (code == QLatin1String("ko"))
        return QString::fromLatin1(LD_GAME_WEB_SITE "/kr/news");
    return QString();
}

// An override replaces host and service path together and is returned as written. Unlike the
// resource lists, this address is worked out on each call and does not depend on initResourceUrls.
QString LdAppInfo::getLoginHomeBaseUrl() const
{
    QMutexLocker locker(&m_mutex);
    if (m_bTestEnv && !m_strLoginHomeBaseUrl.isEmpty())
        return m_strLoginHomeBaseUrl;
    return QString::fromLatin1(LD_LOGIN_HOME_HOST) + kLoginServicePath;
}

QString LdAppInfo::getLoginOverseasBaseUrl() const
{
    QMutexLocker locker(&m_mutex);
    if (m_bTestEnv && !m_strLoginOverseasBaseUrl.isEmpty())
        return m_strLoginOverseasBaseUrl;
    return QString::fromLatin1(LD_LOGIN_OVERSEAS_HOST) + kLoginServicePath;
}
