// Test helper: drives the preference stores from a separate process.
//   ld_pref_writer <folder> loop     updates preferences for ever, printing "progress <n>" now and then
//                                    once the changes so far are on disk
//   ld_pref_writer <folder> limited  updates both stores under a file-size limit smaller than the new
//                                    content and prints "rc=<preference>,<params>"
#include "Common/LdLog.h"
#include "File/LdFilePreference.h"
#include "File/LdGameDownloadParams.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"

#include <QCoreApplication>
#include <QString>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace {
const char* const kInstallDir = "/games/Glimmer Reach/install";

int loop(const QString& folder)
{
    LdFilePreference store(folder);
    for (qint64 n = 0;; ++n) {
        if (store.update("installDirPath", kInstallDir) != 0 ||
            store.update("currentVersion", QString("1.0.%1").arg(n)) != 0 ||
            store.update("counter", QString::number(n)) != 0) {
            std::printf("failed %lld\n", static_cast<long long>(n));
            std::fflush(stdout);
            return 1;
        }
        if (n % 8 == 0) {
            // Progress means on disk: the test kills the process after it.
            if (store.flush() != 0) {
                std::printf("failed %lld\n", static_cast<long long>(n));
                std::fflush(stdout);
                return 1;
            }
            std::printf("progress %lld\n", static_cast<long long>(n));
            std::fflush(stdout);
        }
    }
}

int limited(const QString& folder)
{
    LdFilePreference store(folder);
    LdGameDownloadParams params(folder);
    // Writes past the limit fail with EFBIG, like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit
    {
    };
    limit.rlim_cur = 4096;
    limit.rlim_max = RLIM_INFINITY;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 2;
    const QString huge(64 * 1024, QChar('x'));
    int preference = store.update("installDirPath", huge);
    if (preference == 0)
        preference = store.flush(); // the write itself fails
    const int download = params.updateParams("downloadTime", huge);
    std::printf("rc=%d,%d\n", preference, download);
    std::fflush(stdout);
    if (LdLog::isCreated())
        LdLog::instance()->stop();
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    LdLog::setRootFolderSource(&LdAppInfo::logRootFolder);
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Everything the process-wide services write stays in the test's folder.
    LdSystem::setApplicationDirForTest(folder);
    const QString mode = QString::fromLatin1(argv[2]);
    if (mode == "loop")
        return loop(folder);
    if (mode == "limited")
        return limited(folder);
    return 2;
}
