/*
 * Collects address pairs in one JSON object and saves it under a fixed file name. The chained
 * setters all go through pair(), which fills two keys of m_object at a time, and write() turns
 * that object into the file. Setting an address again replaces both of its keys, so a test can
 * begin with allAt() and then change single addresses.
 */
#include "LdTestLauncherConfig.h"

#include <QDir>
#include <QJsonDocument>
#include <QSaveFile>

LdTestLauncherConfig LdTestLauncherConfig::allAt(const QString& url)
{
    LdTestLauncherConfig config;
    config.game(url).update(url).issue(url).social(url).login(url);
    return config;
}

LdTestLauncherConfig& LdTestLauncherConfig::pair(const char* key, const char* backupKey, const QString& url,
                                                 const QString& backup)
{
    m_object.insert(QLatin1String(key), url);
    // An empty backup also replaces one set earlier: game(a, b) followed by game(c) leaves c under
    // both keys.
    m_object.insert(QLatin1String(backupKey), backup.isEmpty() ? url : backup);
    return *this;
}

LdTestLauncherConfig& LdTestLauncherConfig::game(const QString& url, const QString& backup)
{
    return pair("game", "game_backup", url, backup);
}

LdTestLauncherConfig& LdTestLauncherConfig::update(const QString& url, const QString& backup)
{
    return pair("update", "update_backup", url, backup);
}

LdTestLauncherConfig& LdTestLauncherConfig::issue(const QString& url, const QString& backup)
{
    return pair("issue", "issue_backup", url, backup);
}

LdTestLauncherConfig& LdTestLauncherConfig::social(const QString& url, const QString& backup)
{
    return pair("social", "social_backup", url, backup);
}

LdTestLauncherConfig& LdTestLauncherConfig::login(const QString& url)
{
    return pair("login_home_base_url", "login_overseas_base_url", url, url);
}

bool LdTestLauncherConfig::write(const QString& gameCacheFolder, QString* error) const
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // An empty folder would otherwise turn the path below into one at the root of the file system.
    if (gameCacheFolder.isEmpty())
        return fail(QStringLiteral("no game cache folder for %1").arg(QLatin1String(kFileName)));
    if (!QDir().mkpath(gameCacheFolder))
        return fail(QStringLiteral("cannot make %1").arg(gameCacheFolder));
    QSaveFile file(gameCacheFolder + QLatin1Char('/') + QLatin1String(kFileName));
    const QByteArray bytes = QJsonDocument(m_object).toJson();
    // QSaveFile puts the new file in place only at commit(), so a failed open or a short write
    // leaves an earlier configuration as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
    return true;
}
