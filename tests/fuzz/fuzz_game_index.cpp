// The game index readers (the index with its pre-download part, the login setting, and the game
// start's render options, running check and key-file list): whatever the text, they end; a login
// host they keep is a web address; the exclude paths they keep answer every lookup as a plain
// prefix test does; the render options are kept as the index gave them, on disk as in memory; and
// the key files are the index's non-empty names, only when their check is on.
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameStartManager.h"
#include "LdFuzzSupport.h"
#include "Update/LdAccountManager.h"
#include "Utils/LdInputValidator.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

namespace {
bool startsWithAny(const QString& path, const QStringList& prefixes)
{
    for (const QString& prefix : prefixes) {
        if (path.startsWith(prefix, Qt::CaseSensitive))
            return true;
    }
    return false;
}

// Every exclude path, and paths next to each (one character shorter, longer, or changed), are
// looked up and compared with a test of every prefix in turn.
void checkExcludeLookups(const LdGameFileDataManager& store, bool isPreDownload, const QString& text)
{
    const QStringList prefixes = isPreDownload ? store.getPreDownloadExcludePaths() : store.getExcludePaths();
    QStringList probes{text.left(64), QStringLiteral("a"), QStringLiteral("Data/x")};
    for (const QString& prefix : prefixes.mid(0, 64)) {
        probes << prefix << prefix + QStringLiteral("/x") << prefix.left(prefix.size() - 1);
        if (!prefix.isEmpty()) {
            QString changed = prefix;
            changed[changed.size() - 1] = QChar(changed.at(changed.size() - 1).unicode() ^ 1);
            probes << changed;
        }
    }
    for (const QString& probe : qAsConst(probes)) {
        const bool expected = !probe.isEmpty() && startsWithAny(probe, prefixes);
        if (store.isInExcludePath(probe, isPreDownload) != expected)
            LdFuzz::fail("an exclude lookup differs from the prefix test", probe.toUtf8());
    }
}

void checkGameStart(const QJsonObject& root)
{
    const QString cache = LdFuzz::scratch().filePath(QStringLiteral("rhi"));
    QDir().mkpath(cache);
    QFile::remove(cache + QLatin1Char('/') + QLatin1String(LdGameStartManager::kRhiCacheFileName));
    LdChunkDownloadManager chunk;
    LdGameFileDataManager store(&chunk);
    LdGameStartManager::Services services;
    services.store = &store;
    services.cachePath = [cache] { return cache; };
    services.languageCode = [] { return QStringLiteral("en"); };
    LdGameStartManager start(services);
    start.UpdateServerConfig(root);
    start.ReadCheckExeIsRunningConfig(root);
    start.ReadKeyFileCheckConfig(root);

    // The render options: the two keys as the index has them, and the same on disk when written.
    const QJsonObject option = start.serverOptionObject();
    for (auto it = option.begin(); it != option.end(); ++it) {
        if ((it.key() != QLatin1String("RHIOptionSwitch") && it.key() != QLatin1String("RHIOptionList")) ||
            root.value(it.key()) != it.value())
            LdFuzz::fail("a render option not as the index gave it", it.key().toUtf8());
    }
    QFile written(cache + QLatin1Char('/') + QLatin1String(LdGameStartManager::kRhiCacheFileName));
    if (written.open(QIODevice::ReadOnly) && QJsonDocument::fromJson(written.readAll()).object() != option)
        LdFuzz::fail("the render options on disk differ from those in memory");
    if (start.GetStartupArguments().size() != 1)
        LdFuzz::fail("not exactly one start argument");
    bool valid = false;
    bool backup = false;
    QString text;
    start.GetRHIBackupSetting(valid, backup, text);
    if (!valid && !start.GetStartupArguments().first().isEmpty())
        LdFuzz::fail("a start argument from options that are not usable");

    const QStringList keyFiles = start.keyFileList();
    if (!start.isKeyFileCheckSwitchOn() && !keyFiles.isEmpty())
        LdFuzz::fail("key files kept with their check off");
    const QJsonArray listed = root.value(QStringLiteral("keyFileCheckList")).toArray();
    for (const QString& name : keyFiles) {
        if (name.isEmpty() || !listed.contains(name))
            LdFuzz::fail("a key file the index does not name", name.toUtf8());
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    LdFuzz::setUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QString text = QString::fromUtf8(bytes);
    LdChunkDownloadManager chunk;
    LdGameFileDataManager store(&chunk);
    store.setConfigJsonData(text);
    store.setPreDownloadConfigJsonData(text);
    store.getGameFilesPath();
    store.getPreDownloadResourcesURL();
    checkExcludeLookups(store, false, text);
    checkExcludeLookups(store, true, text);

    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    LdAccountManager account;
    account.UpdateServerConfig(root);
    if (!account.host().isEmpty() && !LdInputValidator::isWebUrl(QUrl(account.host(), QUrl::StrictMode)))
        LdFuzz::fail("a login host that is no web address", account.host().toUtf8());

    checkGameStart(root);
    QCoreApplication::processEvents();
    return 0;
}
