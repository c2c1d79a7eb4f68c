#pragma once

#include "ChunkDown/LdChunkDownloadJob.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "LdTestWait.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Whole chunked installs driven through LdChunkDownloadManager, as the launcher drives them: the
// game index, the file and chunk lists fetched from the CDN, then one chunk download run. Shared by
// the end-to-end tests and the install program they start and kill.
namespace ChunkE2e {

// The folders of one game install under root, laid out as the launcher lays them out.
struct Layout
{
    QString root;

    QString game() const { return root + "/install"; }
    QString staging() const { return game() + "/launcherDownload"; }
    QString preDownload() const { return game() + "/launcherPreDownload"; }
    QString chunks() const { return game() + "/" + LdChunkDownloadManager::kChunkDirName; }
    QString cacheRoot() const { return root + "/cache"; }
    QString config() const { return cacheRoot() + "/chunk"; }
    QString mainState() const { return config() + "/" + LdChunkDownloadJob::kMainStateFileName; }
    QString stagingState() const { return staging() + "/" + LdChunkDownloadJob::kDestStateFileName; }
};

// Short ticks and a short CDN measurement. The no-data rule keeps its production length: on a busy
// machine a slow read must not pass for a stalled CDN, which would fetch chunks twice.
LdChunkDownloadJob::Timings timings();

struct MoveEntry
{
    QString sourceDir;
    QString dest;
    qint64 size = 0;
};

struct RunResult
{
    bool finished = false;       // ended and not aborted
    bool noNeedDownload = false; // ended by the check: nothing to download
    QString failure;             // the first thing that went wrong
    QList<MoveEntry> moveList;
    QStringList unusedList;
    QStringList criticalErrors;
    QStringList retries; // "<dest> <reason>" of every chunk request that had to be made again

    QStringList movedDests() const;
};

class Installer
{
public:
    explicit Installer(const Layout& layout, const LdChunkDownloadJob::Timings& jobTimings = timings());
    ~Installer();

    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    LdChunkDownloadManager& manager() { return m_manager; }

    // The installed version; the manager loads its lists from the chunk state files.
    bool setInstalledVersion(const QString& version, int waitMs, QString* failure);
    // The game index; waits until the file and chunk lists are fetched and built.
    bool loadIndex(const QByteArray& index, int waitMs, QString* failure);
    // One chunk download of the game, to its end (aborted after waitMs). progress gets every
    // progress update (bytes done, total), retried every retry notice as it comes.
    RunResult run(int waitMs, const std::function<void(quint64, quint64)>& progress = {},
                  const std::function<void(const QString&)>& retried = {});

private:
    Layout m_layout;
    LdChunkDownloadManager m_manager;
};

// Moves the staged files of moves into the game folder, as the game-file side does after a
// download.
bool moveIntoGame(const Layout& layout, const QList<MoveEntry>& moves, QString* failure);

} // namespace ChunkE2e
