#pragma once

// What every fuzz target needs before its first input: a Qt application object, and homes of its
// own (logs, caches and the tracking queue land in a temporary folder, never in the user's).

#include "Common/LdSingleton.h"
#include "IPC/LdIPCManager.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace LdFuzz {

// The process's folder for its files: one per process, named after its pid, in memory when
// /dev/shm can be had (else the temporary folder; LD_FUZZ_SCRATCH_BASE names another base). It
// is removed when the process ends, and when it fails a check; a folder left by a process that
// died without either is removed by the next target that starts.
class Scratch
{
public:
    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    QString filePath(const QString& name) const { return m_path + QLatin1Char('/') + name; }
    void remove()
    {
        if (!m_path.isEmpty())
            QDir(m_path).removeRecursively();
    }

    static QString base()
    {
        const QByteArray chosen = qgetenv("LD_FUZZ_SCRATCH_BASE");
        if (!chosen.isEmpty())
            return QFile::decodeName(chosen);
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        return shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
    }

    explicit Scratch(const QString& baseFolder)
    {
        removeOrphans(baseFolder);
        const QString path = baseFolder + QStringLiteral("/ld_fuzz_") + QString::number(::getpid());
        QDir(path).removeRecursively();
        if (QDir().mkpath(path) &&
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            m_path = path;
    }

private:
    // Folders of processes that no longer run.
    static void removeOrphans(const QString& baseFolder)
    {
        const QStringList names = QDir(baseFolder).entryList({QStringLiteral("ld_fuzz_*")}, QDir::Dirs);
        for (const QString& name : names) {
            bool number = false;
            const qint64 pid = name.mid(8).toLongLong(&number);
            if (number && pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                QDir(baseFolder + QLatin1Char('/') + name).removeRecursively();
        }
    }

    QString m_path;
};

inline Scratch& scratch()
{
    static Scratch* dir = [] {
        auto* made = new Scratch(Scratch::base());
        // libFuzzer ends a run with exit(): the folder goes then, once the tracking link's thread,
        // which writes its queue below the folder, has ended (the application object, whose end
        // would stop it, lives as long as the process).
        std::atexit([] {
            if (LdSingleton<LdIPCManager>::exists())
                LdIPCManager::instance()->shutdown(10000);
            scratch().remove();
        });
        return made;
    }();
    return *dir;
}

inline void setUp(int* argc, char*** argv)
{
    Scratch& dir = scratch();
    if (!dir.isValid()) {
        std::fprintf(stderr, "no scratch folder\n");
        std::abort();
    }
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, QFile::encodeName(path));
    }
    static QCoreApplication* app = new QCoreApplication(*argc, *argv);
    (void)app;
}

// Stops the process with a message: libFuzzer keeps the input that got here.
[[noreturn]] inline void fail(const char* what, const QByteArray& detail = QByteArray())
{
    std::fprintf(stderr, "fuzz check failed: %s %s\n", what, detail.constData());
    // libFuzzer keeps the input itself; nothing in the folder is needed after this.
    scratch().remove();
    std::abort();
}

} // namespace LdFuzz
