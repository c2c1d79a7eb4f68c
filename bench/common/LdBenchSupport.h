#pragma once

#include "LdTestRelease.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

// Pieces shared by the chunk engine benchmarks: release layouts, the lists read back from disk,
// reference tools run as children with their own resource usage, and our own peak memory.
namespace LdBench {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kKiB = 1024;

struct ChildRun
{
    bool started = false;
    bool exitedNormally = false;
    int exitCode = -1;
    double seconds = 0;
    // Maximum resident set of the child as GNU time reports it, KiB; -1 when unknown.
    qint64 maxRssKiB = -1;
    // User plus system CPU seconds of the child as GNU time reports them; -1 when unknown.
    double cpuSeconds = -1;

    bool ok() const { return started && exitedNormally && exitCode == 0; }
};

// A reference tool's run: its time, CPU and peak memory, and why it failed (empty when it did not).
struct ToolRun
{
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = -1;
    qint64 peakKiB = 0;
    // Where measured: the time the tool's output then took to reach the disk (a sync of its files),
    // for a reference that writes as durably as the launcher, which records a file only once it is
    // on disk.
    double syncSeconds = -1;
    QString failure;
};

// Runs argv (argv[0] looked up in PATH) under /usr/bin/time, with stdin and stdout from/to the given
// files (/dev/null when empty) and stderr inherited, and waits for it. Wall time is taken around
// spawn and reap.
ChildRun runChild(const QStringList& argv, const QString& stdinPath = QString(),
                  const QString& stdoutPath = QString());

struct Md5sumRun
{
    bool ok = false;
    double seconds = 0;
    QString failure;
};

// md5sum over paths, procs processes of batch files each (xargs -P), its answers checked against
// expected (path to lower-case MD5); work is a folder for the file list and the output.
Md5sumRun runMd5sum(const QStringList& paths, const QHash<QString, QString>& expected, int procs, int batch,
                    const QString& work);

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"), -1 when missing.
qint64 selfStatusKiB(const char* field);
// Returns freed heap to the system and starts a new high-water mark of our resident set (Linux
// clear_refs); false when refused.
bool resetPeakRss();
// User plus system CPU seconds this process has used so far, all threads.
double selfCpuSeconds();
// CPU time of the process's main thread alone (the one that runs main()), from any thread; -1 when
// unknown.
double mainThreadCpuSeconds();

// count files whose sizes vary between half and one and a half times the mean and add up to total.
QList<LdTestReleaseFile> spreadLayout(int count, qint64 total, quint32 seed);
// count files with sizes drawn uniformly from [minBytes, maxBytes].
QList<LdTestReleaseFile> smallLayout(int count, qint64 minBytes, qint64 maxBytes, quint32 seed);
// As a publisher lays out many small files: count files drawn from [minBytes, maxBytes], of which
// empty (at places drawn from seed) are empty and large are larger than 1 MiB, up to largeMaxBytes
// (several chunks each).
QList<LdTestReleaseFile> mixedLayout(int count, int empty, int large, qint64 minBytes, qint64 maxBytes,
                                     qint64 largeMaxBytes, quint32 seed);

struct ListedChunk
{
    qint64 offset = 0;
    qint64 size = 0;
    QString md5;
};

struct ListedFile
{
    QString dest;
    QString md5;
    qint64 size = 0;
    QVector<ListedChunk> chunks;
};

// The file list and chunk list of a written release, read back from <root>/<version>/.
// chunkListMd5 gets the MD5 of the chunk list document as served.
bool readRelease(const QString& root, const QString& version, QVector<ListedFile>& files,
                 QString* chunkListMd5, QString* error);

// The path of dest (which may start with "/") under folder.
QString underFolder(const QString& folder, const QString& dest);

// MD5 (lower-case hex) of every path, hashed in parallel on the global pool; empty for a file that
// cannot be read.
QStringList md5OfFiles(const QStringList& paths);

double mib(qint64 bytes);

// The figures of a finished child; failure names the tool and its exit code when it did not succeed.
// ok stays false: the caller sets it once the output is verified.
ToolRun toolRun(const ChildRun& run, const char* tool);

// Writes a generated release of version under root, its layout given as
// "spread <count> <total> <seed>", "small <count> <min> <max> <seed>" or
// "mixed <count> <empty> <large> <min> <max> <large max> <seed>" (a benchmark's child mode):
// 0 when written, 1 when writing failed (said on stderr), 2 for a layout it cannot read.
int writeLayoutRelease(const QString& root, const QString& version, qint64 chunkSize,
                       const QStringList& layout);

// The percent-encoded server path of a listed file of version ("/<version>/files/<dest>").
QString servedPath(const QString& version, const ListedFile& file);

// text in double quotes with backslashes and quotes escaped, as a curl config file wants it.
QString quoted(const QString& text);

// Peak memory in MiB with one decimal, or "n/a" when it could not be read.
QString rssText(qint64 kib);
} // namespace LdBench
