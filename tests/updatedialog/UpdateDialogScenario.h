#pragma once

// One update manager over its own program folder and installer cache, with a loopback server whose
// two endpoints ("/a/" and "/b/") serve the installer. The manager's chosen entry is the mandatory
// ("default") one, read from an index given directly; the version chain is not run.
#include "App/LdAppManager.h"
#include "File/LdFilePreference.h"
#include "LdTestHttpServer.h"
#include "Update/LdUpdateManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace UpdateDialogTest {

inline QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

inline QByteArray noise(int size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (int i = 0; i < size; ++i)
        out[i] = char(gen.bounded(256));
    return out;
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

struct Scenario
{
    static constexpr const char* kInstaller = "pkg/setup.bin";
    static constexpr const char* kVersion = "1.7.2.0";

    QTemporaryDir dir;
    LdTestHttpServer server;
    std::unique_ptr<LdFilePreference> preference;
    std::unique_ptr<LdAppManager> app;
    std::unique_ptr<LdUpdateManager> manager;
    // What the index promises and, unless changed, what both endpoints serve.
    QByteArray installer;

    explicit Scenario(int installerSize = 200000, std::function<void(LdUpdateManager::Options&)> tweak = {})
    {
        if (!server.start())
            return;
        QDir().mkpath(programFolder());
        QDir().mkpath(dir.filePath("cache"));
        QDir().mkpath(dir.filePath("game cache"));
        preference = std::make_unique<LdFilePreference>(dir.filePath("cache"));
        LdAppManager::Options appOptions;
        appOptions.autostartFolder = dir.filePath("autostart");
        appOptions.programPath = programFolder() + "/portal";
        appOptions.appDirPath = programFolder();
        appOptions.preference = preference.get();
        appOptions.singleInstance.folder = dir.filePath("run");
        // No exit function of its own: LdTestAppHooks sees the quits.
        app = std::make_unique<LdAppManager>(appOptions);

        LdUpdateManager::Options options;
        options.appManager = app.get();
        options.gameCacheFolder = dir.filePath("game cache");
        options.endpointTestMs = 300;
        if (tweak)
            tweak(options);
        manager = std::make_unique<LdUpdateManager>(options);
        setInstaller(noise(installerSize, 7));
    }

    ~Scenario()
    {
        // Nothing this scenario started may outlive it.
        if (manager)
            manager->stopDownload();
        manager.reset();
    }

    bool isValid() const { return server.isListening() && manager; }
    QString programFolder() const { return dir.filePath("program"); }
    QString installerPath() const { return manager->getInstallerCachePath(); }
    QString endpointPath(const char* endpoint) const { return QString("/%1/%2").arg(endpoint, kInstaller); }

    // Serves bytes on both endpoints; the index keeps promising installer.
    void serve(const QByteArray& bytes)
    {
        server.addData(endpointPath("a"), bytes);
        server.addData(endpointPath("b"), bytes);
    }

    void setInstaller(const QByteArray& bytes)
    {
        installer = bytes;
        serve(bytes);
    }

    void setFaultOnBoth(const LdTestHttpFault& fault)
    {
        server.setFault(endpointPath("a"), fault);
        server.setFault(endpointPath("b"), fault);
    }

    void clearFaults()
    {
        server.clearFault(endpointPath("a"));
        server.clearFault(endpointPath("b"));
    }

    QJsonObject package(const QString& version) const
    {
        return QJsonObject{
            {"version", version},
            {"installer", kInstaller},
            {"installerMD5", md5Of(installer)},
            {"installerSize", installer.size()},
            {"changelog", QJsonObject{{"en", "notes " + version}}},
            {"cdnList", QJsonArray{QJsonObject{{"url", server.url("/a/")}, {"P", 1}, {"K1", 1}, {"K2", 1}},
                                   QJsonObject{{"url", server.url("/b/")}, {"P", 1}, {"K1", 1}, {"K2", 1}}}}};
    }

    // The manager reads an index whose mandatory entry is kVersion, and chooses it.
    bool load(const QString& defaultVersion = QString::fromLatin1(kVersion))
    {
        const QJsonObject root{{"default", package(defaultVersion)}, {"optional", package("1.6.0.0")}};
        const int result = manager->addRemoteVersionData(
            QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact)));
        manager->setOptional(false);
        return result == 0;
    }

    // Installer requests of both endpoints in arrival order.
    QList<LdTestHttpRequest> installerRequests() const
    {
        QList<LdTestHttpRequest> all;
        for (const LdTestHttpRequest& request : server.requests()) {
            if (request.path.endsWith(QLatin1String(kInstaller)))
                all.append(request);
        }
        return all;
    }

    qint64 cachedSize() const { return QFileInfo(installerPath()).size(); }
};

} // namespace UpdateDialogTest
