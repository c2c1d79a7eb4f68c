/*
 * Tests LdAppInfo: its ids, report keys, service addresses and cache folder, and how a config file
 * in the game cache folder overrides them. Most tests build a Scenario, which prepares temporary
 * folders, writes the config and then creates and initialises the objects; results are compared
 * with literals or with a second Scenario that has no config and so gives the production values.
 * overrides() is driven by a table whose texts query() turns into getter calls. Only
 * firstInstall() works on the process-wide instances.
 */
#include "File/LdFilePreference.h"
#include "LdTestHome.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <QVector>
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace {
// One identity over its own program folder and data home. config: content of "LdConfig.json"
// (null: no file).
struct Scenario
{
    // Members are destroyed in reverse order: info goes before the system it was built on, and
    // both go before the folders they use.
    LdTestHome home;
    QTemporaryDir app;
    std::unique_ptr<LdSystem> system;
    std::unique_ptr<LdAppInfo> info;

    // A null config and "{}" are different cases: the first leaves no file and runs as production,
    // the second writes a file, which is enough to make a test environment.
    explicit Scenario(const QByteArray& config = QByteArray(), bool configIsFolder = false,
                      const QString& language = "en")
    {
        system = std::make_unique<LdSystem>(app.path());
        // The order of steps matters: system supplies the path, and the config has to be in place
        // before LdAppInfo is constructed and initialised.
        const QString configPath = system->getGameCachePath() + "/LdConfig.json";
        // A folder in the file's place exists but cannot be opened for reading as a file. Unlike
        // removed permissions, this also works when the tests run as root.
        if (configIsFolder) {
            QDir().mkpath(configPath);
        } else if (!config.isNull()) {
            QFile file(configPath);
            if (file.open(QIODevice::WriteOnly))
                file.write(config);
        }
        info = std::make_unique<LdAppInfo>(system.get());
        system->setAppInfo(info.get());
        info->initResourceUrls(language);
    }
};

// "game2" asks the game list twice and gives the second answer.
QString query(LdAppInfo& info, const QString& what)
{
    // "game2" splits into "game" and 2. Queries without a number lose their last letter too
    // ("speed" gives "spee" and 0), but then match none of the four list names and are compared
    // whole further down.
    const QString name = what.left(what.size() - 1);
    const int calls = what.right(1).toInt();
    if (name == "game" || name == "update" || name == "issue" || name == "social") {
        QString url;
        // The getters hand out primary and backup in turn, so on a new Scenario one call gives the
        // primary and two calls give the backup.
        for (int i = 0; i < calls; ++i) {
            if (name == "game")
                url = info.getGameResourceUrl();
            else if (name == "update")
                url = info.getSelfVersionUrl();
            else if (name == "issue")
                url = info.getIssueTrackingUrl();
            else
                url = info.getSocialUrl();
        }
        return url;
    }
    if (what == "speed")
        return QString::number(info.getSpeedTimeMsec());
    if (what == "appId")
        return QString::number(info.getAppId());
    if (what == "gameId")
        return info.getGameId();
    if (what == "loginHome")
        return info.getLoginHomeBaseUrl();
    if (what == "loginOverseas")
        return info.getLoginOverseasBaseUrl();
    return "unknown query " + what;
}

// Returns the key size in bits, 0 when the text does not parse as a public key and -1 when the key
// is of another kind than RSA, so a failed comparison tells the cases apart.
int rsaBits(const QString& base64Der)
{
    const QByteArray der = QByteArray::fromBase64(base64Der.toLatin1());
    // d2i_PUBKEY() moves the pointer it is given, hence a separate variable; der must stay alive
    // until the call is done.
    const unsigned char* data = reinterpret_cast<const unsigned char*>(der.constData());
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &data, der.size());
    if (!key)
        return 0;
    const int bits = EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA ? EVP_PKEY_get_bits(key) : -1;
    EVP_PKEY_free(key);
    return bits;
}
} // namespace

class TstAppInfo : public QObject
{
    Q_OBJECT
private slots:
    void roundRobin();
    void addressesBeforeInitAreEmpty();
    void overrides_data();
    void overrides();
    void unreadableConfigIsProduction();
    void brokenConfigIsTestEnvironmentWithDefaults();
    void reportKeys();
    void identity();
    void cachePath();
    void cachePathAskedFirstByManyThreads();
    void webPages_data();
    void webPages();
    void startTick();
    void firstInstall();
};

// Follows the turn taking of the address lists through a fixed series of calls. Adding or removing
// a getter call changes which address the later lines get.
void TstAppInfo::roundRobin()
{
    Scenario scenario(QByteArray(), false, "ja");
    LdAppInfo& info = *scenario.info;
    QVERIFY(!info.isTestEnv());
    // Taken from the object and not written out; identity() checks its form.
    const QString suffix = info.getAppKeySuffix();

    const QString primary = info.getGameResourceUrl();
    const QString backup = info.getGameResourceUrl();
    QVERIFY(primary.startsWith("https://"));
    QVERIFY(primary.endsWith("/pcstarter/prod/game/G153/50004" + suffix + "/index.json"));
    QVERIFY(backup.endsWith("/pcstarter/prod/game/G153/50004" + suffix + "/index.json"));
    // Both addresses end in the same path, so they must differ in the part before it.
    QVERIFY(primary != backup);
    QCOMPARE(info.getGameResourceUrl(), primary);
    QCOMPARE(info.getGameResourceUrl(), backup);

    // Each list keeps its own position.
    const QString update = info.getSelfVersionUrl();
    QVERIFY(update.endsWith("/pcstarter/prod/starter/50004" + suffix + "/G153/index.json"));
    // This is the fifth game call, so the primary is due again. With one position shared by all
    // lists, the update call in between would have shifted this one to the backup.
    QCOMPARE(info.getGameResourceUrl(), primary);
    QVERIFY(info.getSelfVersionUrl() != update);
    // The third update call is back at the first address, so this list has two entries as well.
    QCOMPARE(info.getSelfVersionUrl(), update);

    // The language given to the Scenario becomes the file name, here "ja.json".
    QVERIFY(info.getIssueTrackingUrl().endsWith("/pcstarter/prod/starter/50004" + suffix +
                                                "/G153/issueTracking/ja.json"));
    QVERIFY(info.getSocialUrl().endsWith("/pcstarter/prod/game/G153/50004" + suffix + "/social/ja.json"));
}

// Built by hand because Scenario always calls initResourceUrls(). Before that call the getters
// must give an empty text.
void TstAppInfo::addressesBeforeInitAreEmpty()
{
    LdTestHome home;
    QTemporaryDir app;
    LdSystem system(app.path());
    LdAppInfo info(&system);
    QVERIFY(info.getGameResourceUrl().isEmpty());
    QVERIFY(info.getSelfVersionUrl().isEmpty());
    QVERIFY(info.getIssueTrackingUrl().isEmpty());
    QVERIFY(info.getSocialUrl().isEmpty());
}

// Each row holds the content of a config file, a text for query() and the expected result. Every
// row has a config, so each of them runs in the test environment.
void TstAppInfo::overrides_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("what");
    // "builtin": the production value; "contains:<text>": a part of the value.
    QTest::addColumn<QString>("expected");

    const QString local = "http://127.0.0.1:1/";
    QTest::newRow("game") << QByteArray(R"({"game":"http://127.0.0.1:1/g"})") << "game1" << local + "g";
    // Overriding the primary alone must leave the backup as it is: the second call still gives the
    // production backup.
    QTest::newRow("game keeps backup") << QByteArray(R"({"game":"http://127.0.0.1:1/g"})") << "game2"
                                       << "builtin";
    QTest::newRow("game_backup") << QByteArray(R"({"game_backup":"http://127.0.0.1:1/gb"})") << "game2"
                                 << local + "gb";
    QTest::newRow("update") << QByteArray(R"({"update":"http://127.0.0.1:1/u"})") << "update1" << local + "u";
    QTest::newRow("update_backup") << QByteArray(R"({"update_backup":"http://127.0.0.1:1/ub"})") << "update2"
                                   << local + "ub";
    QTest::newRow("issue") << QByteArray(R"({"issue":"http://127.0.0.1:1/i"})") << "issue1" << local + "i";
    QTest::newRow("issue_backup") << QByteArray(R"({"issue_backup":"http://127.0.0.1:1/ib"})") << "issue2"
                                  << local + "ib";
    QTest::newRow("social") << QByteArray(R"({"social":"http://127.0.0.1:1/s"})") << "social1" << local + "s";
    QTest::newRow("social_backup") << QByteArray(R"({"social_backup":"http://127.0.0.1:1/sb"})") << "social2"
                                   << local + "sb";
    // An empty address, or one that is not a JSON text, counts as not set and leaves the built-in
    // one in use.
    QTest::newRow("empty address") << QByteArray(R"({"game":""})") << "game1"
                                   << "builtin";
    QTest::newRow("address not a text") << QByteArray(R"({"game":5})") << "game1"
                                        << "builtin";

    // The speed time is taken only as a whole JSON number of at least 1000; everything else in
    // these rows falls back to 15000. The rows for 1000 and 999 fix the lower limit on both sides.
    QTest::newRow("speed default") << QByteArray("{}") << "speed"
                                   << "15000";
    QTest::newRow("speed set") << QByteArray(R"({"speed_time_msec":20000})") << "speed"
                               << "20000";
    QTest::newRow("speed lowest") << QByteArray(R"({"speed_time_msec":1000})") << "speed"
                                  << "1000";
    QTest::newRow("speed too short") << QByteArray(R"({"speed_time_msec":999})") << "speed"
                                     << "15000";
    QTest::newRow("speed zero") << QByteArray(R"({"speed_time_msec":0})") << "speed"
                                << "15000";
    QTest::newRow("speed negative") << QByteArray(R"({"speed_time_msec":-5000})") << "speed"
                                    << "15000";
    QTest::newRow("speed text") << QByteArray(R"({"speed_time_msec":"20000"})") << "speed"
                                << "15000";
    // 1500.5 is above the lower limit, so it is the fraction that gets refused, not rounded.
    QTest::newRow("speed fraction") << QByteArray(R"({"speed_time_msec":1500.5})") << "speed"
                                    << "15000";
    // 1e12 is a whole number but beyond the 32-bit int range (at most 2147483647); it must give
    // the default and not a wrapped value.
    QTest::newRow("speed huge") << QByteArray(R"({"speed_time_msec":1e12})") << "speed"
                                << "15000";

    // The appId is expected as a JSON text, the opposite of the speed time. A key that is present
    // but unusable gives 0, whether it is a number or a text like "12a"; only an absent key gives
    // the default 50004.
    QTest::newRow("appId text") << QByteArray(R"({"appId":"123"})") << "appId"
                                << "123";
    QTest::newRow("appId number") << QByteArray(R"({"appId":123})") << "appId"
                                  << "0";
    QTest::newRow("appId not a number") << QByteArray(R"({"appId":"12a"})") << "appId"
                                        << "0";
    QTest::newRow("appId absent") << QByteArray(R"({"game":"x"})") << "appId"
                                  << "50004";
    QTest::newRow("gameId") << QByteArray(R"({"gameId":"G9"})") << "gameId"
                            << "G9";
    // Ids from the config also go into the built-in addresses. Only a part is compared, since the
    // app key suffix follows the app id.
    QTest::newRow("ids in addresses") << QByteArray(R"({"gameId":"G9","appId":"7"})") << "game1"
                                      << "contains:/pcstarter/prod/game/G9/7";
    // QString::arg() takes "%2" for a place marker. If the address were filled by one arg() call
    // after another, an id put in early could be changed by a later call; it must come out as it
    // went in.
    QTest::newRow("gameId with percent") << QByteArray(R"({"gameId":"G%2"})") << "update1"
                                         << "contains:/G%2/index.json";

    QTest::newRow("login home") << QByteArray(R"({"login_home_base_url":"http://127.0.0.1:1/h/"})")
                                << "loginHome" << local + "h/";
    QTest::newRow("login home default") << QByteArray("{}") << "loginHome"
                                        << "builtin";
    QTest::newRow("login overseas") << QByteArray(R"({"login_overseas_base_url":"http://127.0.0.1:1/o/"})")
                                    << "loginOverseas" << local + "o/";
    QTest::newRow("login overseas empty")
        << QByteArray(R"({"login_overseas_base_url":""})") << "loginOverseas"
        << "builtin";
}

void TstAppInfo::overrides()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, what);
    QFETCH(QString, expected);

    Scenario scenario(config);
    // Also shows that the config file was really written. Without this check a "builtin" row could
    // pass by comparing production with production.
    QVERIFY(scenario.info->isTestEnv());
    const QString value = query(*scenario.info, what);
    if (expected == "builtin") {
        // The same query on a new production Scenario makes the same number of calls, so both
        // lists stand at the same position.
        Scenario production;
        QVERIFY(!production.info->isTestEnv());
        QCOMPARE(value, query(*production.info, what));
    } else if (expected.startsWith("contains:")) {
        // "contains:" has 9 characters; the rest is the text to look for.
        QVERIFY2(value.contains(expected.mid(9)), qPrintable(value));
    } else {
        QCOMPARE(value, expected);
    }
}

// A config that exists but cannot be read counts as no config at all, unlike one that can be read
// but is not valid JSON, which brokenConfigIsTestEnvironmentWithDefaults() covers.
void TstAppInfo::unreadableConfigIsProduction()
{
    Scenario production;
    Scenario unreadable(QByteArray(), true);
    QVERIFY(!unreadable.info->isTestEnv());
    QCOMPARE(unreadable.info->getReportAppId(), production.info->getReportAppId());
    QCOMPARE(unreadable.info->getReportKey(), production.info->getReportKey());
    // The first game call on each object, so primary is compared with primary.
    QCOMPARE(unreadable.info->getGameResourceUrl(), production.info->getGameResourceUrl());
    QCOMPARE(unreadable.info->getSpeedTimeMsec(), 15000);
}

// A readable file switches to the test environment even if its content does not parse; the ids and
// addresses then keep their built-in values.
void TstAppInfo::brokenConfigIsTestEnvironmentWithDefaults()
{
    Scenario production;
    Scenario broken("{not json");
    QVERIFY(broken.info->isTestEnv());
    QCOMPARE(broken.info->getAppId(), 50004);
    QCOMPARE(broken.info->getGameResourceUrl(), production.info->getGameResourceUrl());
    // The test environment reports with its own keys.
    QVERIFY(broken.info->getReportAppId() != production.info->getReportAppId());
}

void TstAppInfo::reportKeys()
{
    Scenario production;
    Scenario test("{}");
    const QRegularExpression hex32("^[0-9a-f]{32}$");
    for (LdAppInfo* info : {production.info.get(), test.info.get()}) {
        QVERIFY(hex32.match(info->getReportAppId()).hasMatch());
        // 216 base64 characters are 54 groups of four, at most 162 bytes. The length check also
        // catches stray characters, which fromBase64() skips by default and rsaBits() would
        // therefore not notice.
        QCOMPARE(info->getReportKey().size(), 216);
        QCOMPARE(rsaBits(info->getReportKey()), 1024);
    }
    QVERIFY(production.info->getReportAppId() != test.info->getReportAppId());
    QVERIFY(production.info->getReportKey() != test.info->getReportKey());
}

// Fixes the production identity. Ids and names are compared as literals, while keys and addresses
// are checked only by their form.
void TstAppInfo::identity()
{
    Scenario scenario;
    LdAppInfo& info = *scenario.info;
    QCOMPARE(info.getAppId(), 50004);
    QCOMPARE(info.getAppIdTag(), QString("G50004"));
    QCOMPARE(info.getGameId(), QString("G153"));
    QCOMPARE(info.getGameName(), QString("Glimmer Reach"));
    QCOMPARE(info.getGameDisplayName(), QString("Glimmer Reach"));
    QCOMPARE(info.getLauncherVersion(), QString("1.7.1.0"));
    QCOMPARE(info.getSingleInstanceKey(), QString("McYovfhen-6200032N-8016-0W4U-158K-0WI846T70W71"));
    // Letters, digits, "_" and "-" need no escaping in an address, and the suffix becomes part of
    // the address paths.
    QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{33}$").match(info.getAppKeySuffix()).hasMatch());
    // 36 characters are a UUID without braces: 32 hex digits and 4 hyphens. QUuid also accepts the
    // form with braces, so the length has to be checked separately.
    QCOMPARE(info.getCrashReportAppId().size(), 36);
    QVERIFY(!QUuid(info.getCrashReportAppId()).isNull());
    QVERIFY(info.getReportUrl().endsWith("/"));
    QVERIFY(!info.isIgnoreDiffDownload());
    QVERIFY(info.isOverseas());
    QVERIFY(info.getLoginHomeBaseUrl().endsWith("/launcherLoginService/"));
    QVERIFY(info.getLoginOverseasBaseUrl().endsWith("/launcherLoginService/"));
    QVERIFY(info.getLoginHomeBaseUrl() != info.getLoginOverseasBaseUrl());
}

void TstAppInfo::cachePath()
{
    {
        Scenario scenario;
        const QString expected = scenario.home.dataHome() + "/RaDodevuru/G153/C50004";
        QCOMPARE(scenario.info->getCachePathWithGameIdAppId(), expected);
        // Asking for the path also creates the folder.
        QVERIFY(QDir(expected).exists());
    }
    {
        // Both ids come from the config and form the last two folders, with "C" before the app id:
        // "G7" and "9" give "G7/C9".
        Scenario scenario(R"({"gameId":"G7","appId":"9"})");
        QCOMPARE(scenario.info->getCachePathWithGameIdAppId(),
                 scenario.home.dataHome() + "/RaDodevuru/G7/C9");
    }
    {
        // An empty gameId is not replaced by the built-in one, unlike an empty address; it leaves
        // no cache path at all.
        Scenario scenario(R"({"gameId":""})");
        QVERIFY(scenario.info->getCachePathWithGameIdAppId().isEmpty());
    }
}

void TstAppInfo::cachePathAskedFirstByManyThreads()
{
    // Each round starts with no folder made, so the threads race to make it.
    for (int round = 0; round < 20; ++round) {
        Scenario scenario;
        const QString expected = scenario.home.dataHome() + "/RaDodevuru/G153/C50004";
        // The race is only tested if building the Scenario has not already made the folder.
        QVERIFY(!QDir(expected).exists());
        // Two semaphores form a starting gate: each thread reports on ready and then blocks on go.
        // Once all 8 have reported, go is released 8 times at once, so the first calls overlap as
        // closely as possible.
        QSemaphore ready;
        QSemaphore go;
        constexpr int kThreads = 8;
        // Sized up front, so each thread writes only its own element. The vector must not be
        // copied or resized while they run, because the non-const [] would then have to detach it.
        QVector<QString> seen(kThreads);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < kThreads; ++i) {
            // i is captured by value because the loop goes on changing it; everything else is
            // shared by reference and must outlive the threads.
            threads.emplace_back(QThread::create([&, i]() {
                ready.release();
                go.acquire();
                seen[i] = scenario.info->getCachePathWithGameIdAppId();
            }));
            threads.back()->start();
        }
        ready.acquire(kThreads);
        go.release(kThreads);
        // seen may be read only after wait() has returned for every thread.
        for (auto& t : threads)
            QVERIFY(t->wait(10000));
        for (const QString& path : seen)
            QCOMPARE(path, expected);
    }
}

// The news site has its own language codes: "zh-Hant" becomes "zh-tw", "ja" becomes "jp" and "ko"
// becomes "kr", while "zh-Hans" leads to "main".
void TstAppInfo::webPages_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("newsPath"); // empty: no news page

    QTest::newRow("zh-Hans") << "zh-Hans"
                             << "/main/news";
    QTest::newRow("zh-Hant") << "zh-Hant"
                             << "/zh-tw/news";
    QTest::newRow("en") << "en"
                        << "/en/news";
    QTest::newRow("ja") << "ja"
                        << "/jp/news";
    QTest::newRow("ko") << "ko"
                        << "/kr/news";
    QTest::newRow("fr") << "fr"
                        << "";
    QTest::newRow("de") << "de"
                        << "";
    QTest::newRow("es") << "es"
                        << "";
}

void TstAppInfo::webPages()
{
    QFETCH(QString, language);
    QFETCH(QString, newsPath);

    Scenario scenario(QByteArray(), false, language);
    LdAppInfo& info = *scenario.info;
    if (newsPath.isEmpty()) {
        QVERIFY(info.getNewsUrl().isEmpty());
    } else {
        QVERIFY(info.getNewsUrl().startsWith("https://"));
        QVERIFY2(info.getNewsUrl().endsWith(newsPath), qPrintable(info.getNewsUrl()));
    }
    // The legal pages use the launcher's language code unchanged and are there for each tested
    // language, including those without news.
    QVERIFY(info.getPrivacyPolicyUrl().endsWith("/p/language_" + language + "/privacy_policy.html"));
    QVERIFY(info.getTermsOfServiceUrl().endsWith("/p/language_" + language + "/terms_of_service.html"));
}

void TstAppInfo::startTick()
{
    Scenario scenario;
    QCOMPARE(scenario.info->getStartTick(), 0u);
    // 16 below the point where a 32-bit counter wraps to 0, so the upper half of the unsigned
    // range must come back whole.
    scenario.info->setStartTick(0xFFFFFFF0u);
    QCOMPARE(scenario.info->getStartTick(), 0xFFFFFFF0u);
}

void TstAppInfo::firstInstall()
{
    // The process-wide identity and preferences, inside this test's program folder.
    LdAppInfo* info = LdAppInfo::instance();
    // Holds only while no version is stored, so nothing earlier in this process may write
    // "currentVersion" to the shared preferences.
    QVERIFY(info->isFirstInstall());
    QCOMPARE(LdFilePreference::instance()->update("currentVersion", "1.0.0"), 0);
    QVERIFY(!info->isFirstInstall());
    // Confirms that the update went to the test's own folder and not to a real installation.
    QCOMPARE(LdFilePreference::instance()->filePath(),
             LdTestHome::processAppDir() + "/ld_game_cache/ld_game_temp.bin");
}

// A QCoreApplication without GUI is enough here, so no display is needed. The .moc file is
// included below because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TstAppInfo)
#include "tst_appinfo.moc"
