// Installs one release from a CDN into a folder through the chunk download manager, as the
// launcher does, so that a test can kill it at any moment and run it again.
//
//   chunke2e_install_child <cdn base url> <version> <chunk list md5> <root folder>
//
// The release lies under <cdn base url><version>/ as LdTestRelease writes it. Prints
// "progress <done> <total>" on every progress update and "retry <dest> <reason>" on every retry
// notice, then "finished" and exits 0 once the run has
// ended without an abort or a critical error; anything else exits 1 with the reason on stderr.

#include "ChunkE2eDriver.h"
#include "Common/LdLog.h"
#include "LdTestRelease.h"
#include "System/LdAppInfo.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    LdLog::setRootFolderSource(&LdAppInfo::logRootFolder);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: %s <cdn base url> <version> <chunk list md5> <root folder>\n",
                     qUtf8Printable(args.value(0)));
        return 2;
    }
    LdTestRelease served;
    served.version = args.at(2);
    served.chunkJsonMd5 = args.at(3);
    const QByteArray index = LdTestRelease::indexJson(served, {args.at(1)});
    ChunkE2e::Layout layout;
    layout.root = args.at(4);

    int rc = 1;
    {
        ChunkE2e::Installer installer(layout);
        QString failure;
        if (!installer.loadIndex(index, 60000, &failure)) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(failure));
        } else {
            const ChunkE2e::RunResult run = installer.run(
                120000,
                [](quint64 done, quint64 total) {
                    std::printf("progress %llu %llu\n", static_cast<unsigned long long>(done),
                                static_cast<unsigned long long>(total));
                    std::fflush(stdout);
                },
                [](const QString& retry) {
                    std::printf("retry %s\n", qUtf8Printable(retry));
                    std::fflush(stdout);
                });
            if (run.finished && run.failure.isEmpty()) {
                std::printf("finished\n");
                std::fflush(stdout);
                rc = 0;
            } else {
                std::fprintf(stderr, "%s\n", qUtf8Printable(run.failure));
            }
        }
    }
    if (LdLog::isCreated())
        LdLog::instance()->stop();
    return rc;
}
