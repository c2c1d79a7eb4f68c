#pragma once

#include <QNetworkAccessManager>
#include <QString>

#include <functional>
#include <memory>

class LdChunkDownloadManager;
class LdFilePreference;
class LdGameDownManager;
class LdGameFileCheckCachedManager;
class LdGameFileDataManager;
class LdGameFileManager;

// Game file management driven the way the download home page drives it: the game index and the
// resource lists in, a check and download of one origin, the move into the install folder and the
// version commit, on either download route. Shared by the end-to-end tests and the install program
// they start and kill.
namespace GameE2e {

class Installer
{
public:
    // Everything lies below root: the install folder "install", the cache "cache" (preferences,
    // chunk configuration) and the check caches "ld_check_list".
    explicit Installer(const QString& root);
    virtual ~Installer();

    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    // Makes the managers for the chunk route or the whole-file route (as the index says); false
    // with failure set.
    bool setUp(bool chunkRoute);
    // Before setUp: the launcher's own time limits (CDN test windows, retry waits) instead of the
    // short ones the tests use. A benchmark times the install as a user waits for it.
    bool productionTimings = false;

    QString root() const { return m_strRoot; }
    QString install() const { return m_strRoot + "/install"; }
    QString staging() const { return install() + "/launcherDownload"; }
    QString preDownloadFolder() const { return install() + "/launcherPreDownload"; }
    bool chunkRoute() const { return m_bChunkRoute; }

    bool get(const QString& url, QByteArray& body);
    // The index at indexUrl to the store and the chunk engine, then the resource list of version
    // (and of preDownloadVersion when given) to the store.
    bool loadIndexFrom(const QString& indexUrl, const QString& version, const QString& preDownloadVersion);
    // A check and download of origin eCheckFrom to its end.
    bool download(int eCheckFrom);
    // The move thread as the home page runs it, then the version commit and the version file.
    bool moveAndCommit(int eCheckFrom);
    QString committedVersion();

    // Told "check", "download", "move" and "commit" as each begins, and the download's progress.
    std::function<void(const QString&)> onPhase;
    std::function<void(qint64 done, qint64 total)> onProgress;
    int waitMs = 120000;

    std::unique_ptr<LdFilePreference> preference;
    std::unique_ptr<LdGameFileCheckCachedManager> checkCache;
    std::unique_ptr<LdChunkDownloadManager> engine;
    std::unique_ptr<LdGameFileDataManager> store;
    std::unique_ptr<LdGameFileManager> files;
    std::unique_ptr<LdGameDownManager> down;
    QNetworkAccessManager network;
    QString failure;

protected:
    bool fail(const QString& why);

private:
    bool downloadFiles(int eCheckFrom);
    bool downloadChunks(int eCheckFrom);
    void phase(const QString& name);

    const QString m_strRoot;
    bool m_bChunkRoute = true;
};

} // namespace GameE2e
