#include "LdTestLoopbackServices.h"

#include "System/LdAppInfo.h"
#include "System/LdSystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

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
    // Serve every file (the mirror folder is a link to the same files).
    QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString path = it.next();
        server.addFile("/" + QDir(dir.path()).relativeFilePath(path), path);
    }
    const QString cache = LdSystem::instance()->getGameCachePath();
    if (cache.isEmpty())
        return fail("no game cache folder");
    const QString index = server.url(gameIndexPath());
    const QString launcher = server.url(kLauncherIndexPath);
    const QString issue = server.url(kIssuePath);
    const QString social = server.url(kSocialPath);
    const QString login = server.url(kLoginPath);
    const QJsonObject config{{"game", index},
                             {"game_backup", index},
                             {"update", launcher},
                             {"update_backup", launcher},
                             {"issue", issue},
                             {"issue_backup", issue},
                             {"social", social},
                             {"social_backup", social},
                             {"login_home_base_url", login},
                             {"login_overseas_base_url", login}};
    QFile file(cache + "/LdConfig.json");
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(config).toJson()) <= 0)
        return fail("cannot write LdConfig.json");
    file.close();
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
