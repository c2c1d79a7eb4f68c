// Stand-in for the game executable in tests.
//
// At start it writes its arguments to "<records>/<pid>.args", each followed by a NUL byte (so one
// empty argument and no argument at all differ), through a temporary file and a rename. <records>
// is $LD_FAKE_GAME_DIR when set, else "fake_game_runs" beside the executable. It then runs until
// "<records>/<pid>.quit" appears (its content, a number, is the exit code), until SIGTERM, or at
// most kMaxLifetimeSeconds, so a test that fails half-way leaves nothing running for long.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kMaxLifetimeSeconds = 180;
constexpr long kPollNanoseconds = 20L * 1000 * 1000;

std::string ownFolder()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string exe(path, size_t(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

std::string recordFolder()
{
    const char* given = std::getenv("LD_FAKE_GAME_DIR");
    if (given && *given)
        return given;
    return ownFolder() + "/fake_game_runs";
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool recordArguments(const std::string& folder, int argc, char** argv)
{
    ::mkdir(folder.c_str(), 0755);
    const std::string base = folder + "/" + std::to_string(::getpid());
    const std::string temporary = base + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (int i = 1; i < argc && ok; ++i)
        ok = writeAll(fd, argv[i], std::strlen(argv[i]) + 1);
    ok = ::close(fd) == 0 && ok;
    return ok && ::rename(temporary.c_str(), (base + ".args").c_str()) == 0;
}

// The exit code asked for by the quit file, or -1 while there is none.
int quitRequest(const std::string& quitFile)
{
    FILE* file = std::fopen(quitFile.c_str(), "r");
    if (!file)
        return -1;
    int code = 0;
    if (std::fscanf(file, "%d", &code) != 1)
        code = 0;
    std::fclose(file);
    ::unlink(quitFile.c_str());
    return code < 0 ? 0 : code;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string folder = recordFolder();
    if (!recordArguments(folder, argc, argv)) {
        std::fprintf(stderr, "fake game: cannot record arguments in %s: %s\n", folder.c_str(),
                     std::strerror(errno));
        return 2;
    }
    const std::string quitFile = folder + "/" + std::to_string(::getpid()) + ".quit";
    const time_t end = std::time(nullptr) + kMaxLifetimeSeconds;
    while (std::time(nullptr) < end) {
        const int code = quitRequest(quitFile);
        if (code >= 0)
            return code;
        const timespec pause{0, kPollNanoseconds};
        ::nanosleep(&pause, nullptr);
    }
    return 0;
}
