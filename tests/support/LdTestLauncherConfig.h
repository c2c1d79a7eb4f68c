#pragma once

#include <QJsonObject>
#include <QString>

// The launcher's test configuration "LdConfig.json" in a game cache folder, which points the remote
// addresses it names at places a test chooses (a loopback server, nginx, a closed local port). The
// process-wide identity (LdAppInfo) reads it once when it is made, so it is written before that.
// An address the file does not name keeps the launcher's built-in one.
//
//     LdTestLauncherConfig config = LdTestLauncherConfig::allAt("http://127.0.0.1:9/");
//     config.game(nginx.url("/game/index.json"));
//     QVERIFY2(config.write(program + "/ld_game_cache", &error), qPrintable(error));
//
// Needs QtCore only, so programs outside the test support library (benchmarks) can build it in.
class LdTestLauncherConfig
{
public:
    static constexpr const char* kFileName = "LdConfig.json";

    // Every address the file can name at url.
    static LdTestLauncherConfig allAt(const QString& url);

    // A primary address and its backup (an empty backup: the primary again).
    LdTestLauncherConfig& game(const QString& url, const QString& backup = QString());
    LdTestLauncherConfig& update(const QString& url, const QString& backup = QString());
    LdTestLauncherConfig& issue(const QString& url, const QString& backup = QString());
    LdTestLauncherConfig& social(const QString& url, const QString& backup = QString());
    // The account pages' base, home and overseas.
    LdTestLauncherConfig& login(const QString& url);

    QJsonObject object() const { return m_object; }
    // Writes "<gameCacheFolder>/LdConfig.json", making the folder when missing; false with a message.
    bool write(const QString& gameCacheFolder, QString* error = nullptr) const;

private:
    LdTestLauncherConfig& pair(const char* key, const char* backupKey, const QString& url,
                               const QString& backup);

    QJsonObject m_object;
};
