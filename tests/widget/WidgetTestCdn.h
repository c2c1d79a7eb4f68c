#pragma once

#include "LdTestHttpServer.h"
#include "LdTestPublisherCdn.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

// The generated game on the loopback test server, and the process-wide identity pointed at it by
// "LdConfig.json", so that a window built by a test asks 127.0.0.1 and nothing else. Call start()
// before anything builds the identity.
struct WidgetTestCdn
{
    QTemporaryDir dir;
    LdTestHttpServer server;
    QString error;

    bool start()
    {
        if (!dir.isValid() || !server.start())
            return fail("no folder or server");
        LdTestPublisherCdn cdn(dir.path());
        LdTestPublisherCdn::Switches switches;
        switches.chunkDownload = false; // the engine is not set up in these tests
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
        QFile config(cache + "/LdConfig.json");
        if (!config.open(QIODevice::WriteOnly))
            return fail("cannot write LdConfig.json");
        const QString index = server.url("/" + LdTestPublisherCdn::indexPath());
        config.write(QJsonDocument(QJsonObject{{"game", index}, {"game_backup", index}}).toJson());
        config.close();
        // An identity made earlier would hold the built-in addresses: refuse rather than use them.
        if (!LdAppInfo::instance()->isTestEnv())
            return fail("identity was made before LdConfig.json");
        LdAppInfo::instance()->initResourceUrls("en");
        return true;
    }

    bool fail(const QString& text)
    {
        error = text;
        return false;
    }
};
