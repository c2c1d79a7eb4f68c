/*
 * Runs reference tools as timed child processes, reads this process's own memory and CPU figures
 * from Linux, and builds, writes and reads back test releases. On the tool side, runMd5sum hands
 * runChild an xargs command and checks its output, while toolRun turns a ChildRun into reportable
 * figures. On the release side the layout functions settle paths, sizes and seeds;
 * writeLayoutRelease picks one by name and passes it to LdTestRelease, and readRelease parses the
 * JSON lists under the same root and version. To measure the peak of one piece of work,
 * resetPeakRss has to run before it and selfStatusKiB("VmHWM") after it.
 */
#include "LdBenchSupport.h"

#include "Utils/LdFileHash.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryFile>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Handed to posix_spawnp so that the child runs with this process's environment.
extern char** environ;

namespace LdBench {

// An empty argv, a failed spawn and a failed wait all return early with fields at their defaults,
// so ok() is false for each. Without an executable GNU time the tool is run directly, and
// maxRssKiB and cpuSeconds stay -1.
ChildRun runChild(const QStringList& argv, const QString& stdinPath, const QString& stdoutPath)
{
    ChildRun run;
    if (argv.isEmpty())
        return run;
    // The child's own rusage is no use here: posix_spawn shares our memory until exec, and the kernel
    // folds that high-water mark into the child's. GNU time is small and forks, so its figure is the
    // tool's own.
    const QString timeProgram = QStringLiteral("/usr/bin/time");
    const bool timed = QFileInfo(timeProgram).isExecutable();
    QTemporaryFile rssFile;
    QStringList command = argv;
    // Opening the temporary file creates it and gives it a name; it is closed again so that GNU
    // time can write to it by that name. The file is removed when rssFile goes out of scope, so it
    // has to outlive the reading below.
    if (timed && rssFile.open()) {
        rssFile.close();
        command = QStringList{timeProgram, QStringLiteral("-f"), QStringLiteral("%M %U %S"),
                              QStringLiteral("-o"), rssFile.fileName()} +
                  argv;
    }
    // args holds bare pointers into storage, so storage is filled completely first and must stay
    // alive and unchanged until the spawn.
    std::vector<QByteArray> storage;
    storage.reserve(std::size_t(command.size()));
    for (const QString& arg : command)
        storage.push_back(QFile::encodeName(arg));
    std::vector<char*> args;
    for (QByteArray& arg : storage)
        args.push_back(arg.data());
    // The argument array of a spawned program must end with a null pointer.
    args.push_back(nullptr);

    const QByteArray in = QFile::encodeName(stdinPath.isEmpty() ? QStringLiteral("/dev/null") : stdinPath);
    const QByteArray out = QFile::encodeName(stdoutPath.isEmpty() ? QStringLiteral("/dev/null") : stdoutPath);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 0 and 1 are opened in the child, so this process's own stdin and stdout are
    // untouched. An existing output file is truncated.
    posix_spawn_file_actions_addopen(&actions, 0, in.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, hence strerror(rc) and not errno. Under GNU
    // time this check covers the start of time, not of the tool: a tool that is missing shows up
    // as a non-zero exit code with started true.
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(rc));
        return run;
    }
    run.started = true;
    // Reaps only this child; Qt's own child watcher leaves processes it did not start alone.
    int status = 0;
    pid_t waited = -1;
    // A signal handler can interrupt the wait before the child has ended; without the retry the
    // child would be left unreaped and its result lost.
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    run.seconds = clock.nsecsElapsed() / 1e9;
    if (waited != pid)
        return run;
    run.exitedNormally = WIFEXITED(status);
    // A child ended by a signal has no exit code, so it gets -1.
    run.exitCode = run.exitedNormally ? WEXITSTATUS(status) : -1;
    // command is longer than argv exactly when the GNU time prefix was added, so this reads the
    // figures only if they were asked for. A last line of "20480 1.25 0.30" gives maxRssKiB 20480
    // and cpuSeconds 1.55.
    if (command.size() != argv.size() && rssFile.open()) {
        // Last line: "<max RSS KiB> <user s> <system s>" (earlier lines, if any, are GNU time's notes).
        const QList<QByteArray> lines = rssFile.readAll().trimmed().split('\n');
        const QList<QByteArray> fields =
            lines.isEmpty() ? QList<QByteArray>() : lines.last().simplified().split(' ');
        bool ok = false;
        const qint64 kib = fields.isEmpty() ? 0 : fields.at(0).toLongLong(&ok);
        run.maxRssKiB = ok ? kib : -1;
        if (fields.size() >= 3) {
            bool userOk = false;
            bool sysOk = false;
            const double user = fields.at(1).toDouble(&userOk);
            const double sys = fields.at(2).toDouble(&sysOk);
            run.cpuSeconds = userOk && sysOk ? user + sys : -1;
        }
    }
    return run;
}

qint64 selfStatusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole field name match, not just the beginning of a longer one. For
    // "VmRSS", a line "VmRSS:   20480 kB" is cut to "20480 kB" and gives 20480.
    const QByteArray prefix = QByteArray(field) + ':';
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith(prefix)) {
            const QList<QByteArray> parts = line.mid(prefix.size()).simplified().split(' ');
            return parts.isEmpty() ? -1 : parts.first().toLongLong();
        }
    }
    return -1;
}

double selfCpuSeconds()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
    // Whole seconds and microseconds are summed apart, user with system, and joined at the end: 1
    // s 700000 us plus 0 s 500000 us gives 1 + 1.2 = 2.2.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double mainThreadCpuSeconds()
{
    // "<ns on a CPU> <ns waiting on a run queue> <time slices>"; the main thread's id is the process's.
    QFile file(QStringLiteral("/proc/self/task/%1/schedstat").arg(::getpid()));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 ns = QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 0).toLongLong(&ok);
    return ok ? double(ns) / 1e9 : -1;
}

bool resetPeakRss()
{
    // Heap that earlier work freed would otherwise count as part of the new mark.
    malloc_trim(0);
    // Writing 5 to clear_refs asks the kernel to set VmHWM back to the current resident set, which
    // is why the heap is trimmed first.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

namespace {
// Index 1234 becomes /Data/d012/f01234.pak. Different indexes give different paths, so a layout
// has no duplicate dest.
QString destFor(int index)
{
    // A hundred files per folder, as game data tends to be spread.
    return QStringLiteral("/Data/d%1/f%2.pak")
        .arg(index / 100, 3, 10, QLatin1Char('0'))
        .arg(index, 5, 10, QLatin1Char('0'));
}
} // namespace

// Each file draws a weight from 0.5 up to 1.5 and gets that share of total. A count or total of
// zero or less gives an empty list.
QList<LdTestReleaseFile> spreadLayout(int count, qint64 total, quint32 seed)
{
    QList<LdTestReleaseFile> files;
    if (count <= 0 || total <= 0)
        return files;
    QRandomGenerator gen(seed);
    QVector<double> weights;
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        weights.append(0.5 + gen.generateDouble());
        sum += weights.last();
    }
    qint64 given = 0;
    for (int i = 0; i < count; ++i) {
        LdTestReleaseFile file;
        file.dest = destFor(i);
        file.seed = seed + quint32(i);
        // Shares are rounded down, and the last file takes what is left so that the sizes add up
        // to total. With total 100 and weights 0.75 and 1.25, the first gets 37 and the last 63.
        file.size = i + 1 == count ? total - given : qMax<qint64>(1, qint64(total * weights.at(i) / sum));
        given += file.size;
        files.append(file);
    }
    return files;
}

QList<LdTestReleaseFile> smallLayout(int count, qint64 minBytes, qint64 maxBytes, quint32 seed)
{
    QList<LdTestReleaseFile> files;
    QRandomGenerator gen(seed);
    for (int i = 0; i < count; ++i) {
        LdTestReleaseFile file;
        file.dest = destFor(i);
        file.seed = seed + quint32(i);
        // generateDouble stays below 1, so the + 1 is what makes maxBytes reachable: for 10 to 12
        // a draw of 0.9 gives 10 + int(2.7) = 12.
        file.size = minBytes + qint64(gen.generateDouble() * double(maxBytes - minBytes + 1));
        files.append(file);
    }
    return files;
}

QList<LdTestReleaseFile> mixedLayout(int count, int empty, int large, qint64 minBytes, qint64 maxBytes,
                                     qint64 largeMaxBytes, quint32 seed)
{
    QList<LdTestReleaseFile> files = smallLayout(count, minBytes, maxBytes, seed);
    // A differently seeded generator keeps the choice of places from replaying the draws that
    // smallLayout made for the sizes.
    QRandomGenerator gen(seed ^ 0x5a5a5a5au);
    QVector<int> order;
    for (int i = 0; i < files.size(); ++i)
        order.append(i);
    std::shuffle(order.begin(), order.end(), gen);
    // Large files start above both maxBytes and 1 MiB, so they can't be mistaken for the small
    // ones. If largeMaxBytes is below this start, every large file gets exactly largeMin.
    const qint64 largeMin = qMax<qint64>(maxBytes + 1, 1024 * 1024 + 1);
    // k is a rank in the shuffled order, not a file index. With 10 files, empty 2 and large 3,
    // ranks 0 and 1 become empty, 2 to 4 large, and 5 to 9 keep the size from smallLayout. Paths
    // and seeds don't change.
    for (int k = 0; k < order.size(); ++k) {
        LdTestReleaseFile& file = files[order.at(k)];
        if (k < empty)
            file.size = 0;
        else if (k < empty + large)
            file.size =
                largeMin + qint64(gen.generateDouble() * double(qMax<qint64>(0, largeMaxBytes - largeMin)));
    }
    return files;
}

namespace {
// An empty file and an unreadable one both return an empty array; error is set just for the one
// that can't be opened.
QByteArray readAll(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return QByteArray();
    }
    return file.readAll();
}
} // namespace

bool readRelease(const QString& root, const QString& version, QVector<ListedFile>& files,
                 QString* chunkListMd5, QString* error)
{
    files.clear();
    const QByteArray resourceText = readAll(QStringLiteral("%1/%2/resource.json").arg(root, version), error);
    const QByteArray chunkText =
        readAll(QStringLiteral("%1/%2/resourceChunk.json").arg(root, version), error);
    if (resourceText.isEmpty() || chunkText.isEmpty())
        return false;
    // Hashed over the raw bytes, since parsing and writing the JSON again could change its layout
    // and so its MD5.
    if (chunkListMd5) {
        *chunkListMd5 =
            QString::fromLatin1(QCryptographicHash::hash(chunkText, QCryptographicHash::Md5).toHex());
    }
    const QJsonArray resources = QJsonDocument::fromJson(resourceText).object().value("resource").toArray();
    const QJsonObject chunkData = QJsonDocument::fromJson(chunkText).object().value("data").toObject();
    for (const QJsonValue& value : resources) {
        const QJsonObject entry = value.toObject();
        ListedFile file;
        file.dest = entry.value("dest").toString();
        file.md5 = entry.value("md5").toString();
        file.size = qint64(entry.value("size").toDouble());
        // The chunk list is keyed by dest, spelled as in the file list. A file without an entry
        // there is still listed, with no chunks.
        const QJsonArray chunks = chunkData.value(file.dest).toArray();
        for (const QJsonValue& c : chunks) {
            const QJsonObject chunk = c.toObject();
            file.chunks.append({qint64(chunk.value("offset").toDouble()),
                                qint64(chunk.value("size").toDouble()), chunk.value("md5").toString()});
        }
        files.append(file);
    }
    if (files.isEmpty() && error)
        *error = QStringLiteral("empty file list in %1/%2").arg(root, version);
    return !files.isEmpty();
}

// All leading slashes go, so "//Data/a" under "/tmp/x" gives "/tmp/x/Data/a".
QString underFolder(const QString& folder, const QString& dest)
{
    QString relative = dest;
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return folder + QLatin1Char('/') + relative;
}

namespace {
QString md5OfFile(const QString& path)
{
    // Room for 32 hex digits and the terminating zero.
    char md5[33] = {};
    return GetFileMd5Sign(path, md5) == 0 ? QString::fromLatin1(md5) : QString();
}
} // namespace

QStringList md5OfFiles(const QStringList& paths)
{
    // Blocks until all files are hashed. Results keep the order of paths, so entry i belongs to
    // paths[i].
    return QtConcurrent::blockingMapped<QStringList>(paths, md5OfFile);
}

double mib(qint64 bytes)
{
    return double(bytes) / double(kMiB);
}
Md5sumRun runMd5sum(const QStringList& paths, const QHash<QString, QString>& expected, int procs, int batch,
                    const QString& work)
{
    Md5sumRun result;
    QFile list(work + "/md5sum.list");
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        result.failure = QStringLiteral("cannot write the file list");
        return result;
    }
    for (const QString& path : paths) {
        list.write(QFile::encodeName(path));
        // The explicit length is needed to write the zero byte, which ends each name for xargs -0;
        // names with spaces or newlines therefore stay whole.
        list.write("\0", 1);
    }
    // Closing flushes the list to the file before xargs opens it as its stdin.
    list.close();
    const QString outPath = work + "/md5sum.out";
    const ChildRun run =
        runChild({"xargs", "-0", "-P", QString::number(procs), "-n", QString::number(batch), "md5sum"},
                 list.fileName(), outPath);
    result.seconds = run.seconds;
    if (!run.ok()) {
        result.failure = QStringLiteral("md5sum exit code %1").arg(run.exitCode);
        return result;
    }
    QFile out(outPath);
    if (!out.open(QIODevice::ReadOnly)) {
        result.failure = QStringLiteral("no md5sum output");
        return result;
    }
    int matched = 0;
    for (const QByteArray& line : out.readAll().split('\n')) {
        // An md5sum line is 32 hex digits, two separator characters and the path from position 34,
        // so anything under 35 characters names no file.
        if (line.size() < 35)
            continue;
        const QString path = QFile::decodeName(line.mid(34));
        // Lines are looked up by path because parallel processes finish in any order. A path
        // absent from expected yields an empty string, which never equals 32 digits, so it isn't
        // counted.
        if (expected.value(path) == QString::fromLatin1(line.left(32)))
            ++matched;
    }
    if (matched != paths.size()) {
        result.failure = QStringLiteral("md5sum matched %1 of %2 files").arg(matched).arg(paths.size());
        return result;
    }
    result.ok = true;
    return result;
}

// The figures are copied for a failed run too, so a caller has to look at failure before using
// them. A child that never started reads as exit code -1.
ToolRun toolRun(const ChildRun& run, const char* tool)
{
    ToolRun result;
    result.seconds = run.seconds;
    result.peakKiB = run.maxRssKiB;
    result.cpuSeconds = run.cpuSeconds;
    if (!run.ok())
        result.failure = QStringLiteral("%1 exit code %2").arg(QLatin1String(tool)).arg(run.exitCode);
    return result;
}

// The first element picks the layout and the rest are its numbers by position; surplus elements
// are ignored. A number that doesn't parse counts as 0 and does not lead to result 2.
int writeLayoutRelease(const QString& root, const QString& version, qint64 chunkSize,
                       const QStringList& layout)
{
    LdTestRelease release;
    release.root = root;
    release.version = version;
    release.chunkSize = chunkSize;
    if (layout.size() >= 4 && layout.at(0) == QLatin1String("spread"))
        release.files = spreadLayout(layout.at(1).toInt(), layout.at(2).toLongLong(), layout.at(3).toUInt());
    else if (layout.size() >= 5 && layout.at(0) == QLatin1String("small"))
        release.files = smallLayout(layout.at(1).toInt(), layout.at(2).toLongLong(),
                                    layout.at(3).toLongLong(), layout.at(4).toUInt());
    else if (layout.size() >= 8 && layout.at(0) == QLatin1String("mixed"))
        release.files = mixedLayout(layout.at(1).toInt(), layout.at(2).toInt(), layout.at(3).toInt(),
                                    layout.at(4).toLongLong(), layout.at(5).toLongLong(),
                                    layout.at(6).toLongLong(), layout.at(7).toUInt());
    else
        return 2;
    QString error;
    if (!release.write(&error)) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(error));
        return 1;
    }
    return 0;
}

QString servedPath(const QString& version, const ListedFile& file)
{
    const QString path = QStringLiteral("/%1/files").arg(version) +
                         (file.dest.startsWith(QLatin1Char('/')) ? file.dest : QLatin1Char('/') + file.dest);
    // Slashes are exempt from the encoding so the path keeps its folders: version 1.0 and dest
    // "Data/a b.pak" give /1.0/files/Data/a%20b.pak.
    return QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

QString quoted(const QString& text)
{
    QString out = text;
    // Backslashes are doubled first; the other way round, those added before quotes would be
    // doubled as well. a"b becomes "a\"b".
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString rssText(qint64 kib)
{
    // Covers both the -1 of an unknown figure and the 0 of an unset one; 1536 KiB gives "1.5".
    return kib > 0 ? QString::number(kib / 1024.0, 'f', 1) : QStringLiteral("n/a");
}

} // namespace LdBench
