#pragma once

#include <QFile>
#include <QString>

#include <vector>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

// The launcher's processes as the start-up and idle benchmarks find and end them.
namespace LdBench {

// Processes whose program is under folder (the launcher's helper, started by the launcher).
inline std::vector<pid_t> processesUnder(const QString& folder)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = pid_t(atoi(entry->d_name));
        if (pid <= 0)
            continue;
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (!exe.isEmpty() && exe.startsWith(folder + "/"))
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// SIGTERM, up to 10 s for the process to end, then SIGKILL; the child is reaped either way.
inline void endProcess(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(50 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

} // namespace LdBench
