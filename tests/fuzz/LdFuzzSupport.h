#pragma once

// What every fuzz target needs before its first input: a Qt application object, and homes of its
// own (logs, caches and the tracking queue land in a temporary folder, never in the user's).

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace LdFuzz {

// A folder for the target's files: in memory when /dev/shm can be had, else the temporary folder.
inline QTemporaryDir& scratch()
{
    static QTemporaryDir* dir = [] {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
        return new QTemporaryDir(base + QStringLiteral("/ld_fuzz_XXXXXX"));
    }();
    return *dir;
}

inline void setUp(int* argc, char*** argv)
{
    QTemporaryDir& dir = scratch();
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
    std::abort();
}

} // namespace LdFuzz
