#include "LdTestLoopbackServices.h"

#include "LdTestLauncherConfig.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"

LdTestLoopbackServices::LdTestLoopbackServices()
{
    switches.chunkDownload = false;
}

bool LdTestLoopbackServices::start(const QString& language)
{
    if (!dir.isValid() || !server.start())
        return fail("no folder or server");
    LdTestPublisherCdn cdn(dir.path());
    if (!cdn.write(server.url("/"), switches, &error))
        return false;
    // Every file under each name it is reached by: "cdn2" is a link to the folder of "cdn".
    server.addFolder(QStringLiteral("/"), dir.path());
    const QString cache = LdSystem::instance()->getGameCachePath();
    if (cache.isEmpty())
        return fail("no game cache folder");
    LdTestLauncherConfig config;
    config.game(server.url(gameIndexPath()))
        .update(server.url(kLauncherIndexPath))
        .issue(server.url(kIssuePath))
        .social(server.url(kSocialPath))
        .login(server.url(kLoginPath));
    if (!config.write(cache, &error))
        return false;
    // An identity made earlier would hold the built-in addresses: refuse rather than use them.
    if (!LdAppInfo::instance()->isTestEnv())
        return fail("identity was made before LdConfig.json");
    LdAppInfo::instance()->initResourceUrls(language);
    return true;
}

bool LdTestLoopbackServices::fail(const QString& text)
{
    error = text;
    return false;
}
