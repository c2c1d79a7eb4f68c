// Installs the game of one index through game file management, as the launcher does (check,
// download, move into the install folder, version commit), so that a test can kill it at any
// moment and run it again.
//
//   gamee2e_install_child <chunk|whole> <index url> <version> <root folder>
//
// Prints "phase <name>" as the check, the download, the move and the commit begin, "progress
// <done> <total>" on download progress, then "finished" and exits 0 once version is installed and
// committed; anything else exits 1 with the reason on stderr.

#include "Common/LdLog.h"
#include "Game/LdGameFileDataManager.h"
#include "GameE2eDriver.h"
#include "System/LdAppInfo.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    LdLog::setRootFolderSource(&LdAppInfo::logRootFolder);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5 || (args.at(1) != "chunk" && args.at(1) != "whole")) {
        std::fprintf(stderr, "usage: %s <chunk|whole> <index url> <version> <root folder>\n",
                     qUtf8Printable(args.value(0)));
        return 2;
    }
    int rc = 1;
    {
        GameE2e::Installer installer(args.at(4));
        installer.onPhase = [](const QString& name) {
            std::printf("phase %s\n", qUtf8Printable(name));
            std::fflush(stdout);
        };
        installer.onProgress = [](qint64 done, qint64 total) {
            std::printf("progress %lld %lld\n", static_cast<long long>(done), static_cast<long long>(total));
            std::fflush(stdout);
        };
        // A run after a kill finds the work of the one before: a move that never ended has left no
        // committed version, so the same first install runs again.
        const int origin = LdGameFileDataManager::LD_GAME_CHECK_FROM_START;
        if (installer.setUp(args.at(1) == "chunk") &&
            installer.loadIndexFrom(args.at(2), args.at(3), QString()) && installer.download(origin) &&
            installer.moveAndCommit(origin) && installer.committedVersion() == args.at(3)) {
            std::printf("finished\n");
            std::fflush(stdout);
            rc = 0;
        } else {
            std::fprintf(stderr, "%s\n",
                         qUtf8Printable(installer.failure.isEmpty() ? QStringLiteral("not committed")
                                                                    : installer.failure));
        }
    }
    if (LdLog::isCreated())
        LdLog::instance()->stop();
    return rc;
}
