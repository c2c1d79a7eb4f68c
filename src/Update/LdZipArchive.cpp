#include "Update/LdZipArchive.h"

#include "Utils/LdInputValidator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QVector>

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <functional>
#include <memory>

namespace {
constexpr int kBlockBytes = 64 * 1024;
// The zip reader looks for the end-of-directory record in this much of the archive's tail, from
// the end backwards, and takes the first one it finds.
constexpr int kTailSearchBytes = 16 * 1024;
constexpr int kEndRecordBytes = 22;
constexpr int kZip64LocatorBytes = 20;

struct ArchiveFree
{
    void operator()(struct archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<struct archive, ArchiveFree>;

quint32 le16(const char* p)
{
    return quint32(uchar(p[0])) | quint32(uchar(p[1])) << 8;
}

quint32 le32(const char* p)
{
    return le16(p) | le16(p + 2) << 16;
}

QString errorText(struct archive* a)
{
    const char* text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown archive error");
}

// Methods the reader may decode: stored and deflate. Every other method the system's reader
// knows (LZMA, bzip2, xz, zstd, PPMd...) takes its own decoder, whose working memory the entry's
// header decides (an LZMA header of a few bytes asks for a 4 GiB dictionary); those are refused
// here, before the reader sees the archive.
constexpr quint32 kMethodStored = 0;
constexpr quint32 kMethodDeflate = 8;
constexpr int kCentralHeaderBytes = 46;
constexpr int kLocalHeaderBytes = 30;

bool acceptedMethod(quint32 method)
{
    return method == kMethodStored || method == kMethodDeflate;
}

// Every entry as the central directory and its local header both describe it. The reader lists
// entries from the directory but takes each one's name, method and sizes from its local header: the
// two must agree, or an entry would be read under a name (or with a method or size) that the checks
// made on the directory never saw. Only stored and deflated entries are accepted.
bool checkEntries(QFile& file, qint64 directoryStart, const QByteArray& directory, QString* reason)
{
    int at = 0;
    while (at < directory.size()) {
        const char* record = directory.constData() + at;
        if (directory.size() - at < kCentralHeaderBytes || std::memcmp(record, "PK\001\002", 4) != 0) {
            *reason = QStringLiteral("damaged central directory at %1").arg(directoryStart + at);
            return false;
        }
        const quint32 flags = le16(record + 8);
        const quint32 method = le16(record + 10);
        const quint32 compressed = le32(record + 20);
        const quint32 uncompressed = le32(record + 24);
        const int nameBytes = int(le16(record + 28));
        const qint64 recordBytes =
            qint64(kCentralHeaderBytes) + nameBytes + le16(record + 30) + le16(record + 32);
        if (recordBytes > directory.size() - at) {
            *reason = QStringLiteral("damaged central directory at %1").arg(directoryStart + at);
            return false;
        }
        const QByteArray name(record + kCentralHeaderBytes, nameBytes);
        if (!acceptedMethod(method)) {
            *reason = QStringLiteral("compression method %1 is not read").arg(method);
            return false;
        }
        const qint64 localStart = le32(record + 42);
        const qint64 localEnd = localStart + kLocalHeaderBytes + nameBytes;
        QByteArray local;
        if (localEnd > directoryStart || !file.seek(localStart) ||
            (local = file.read(kLocalHeaderBytes + nameBytes)).size() != kLocalHeaderBytes + nameBytes ||
            std::memcmp(local.constData(), "PK\003\004", 4) != 0) {
            *reason = QStringLiteral("no local header at %1").arg(localStart);
            return false;
        }
        const char* head = local.constData();
        const quint32 localFlags = le16(head + 6);
        const quint32 localMethod = le16(head + 8);
        if (!acceptedMethod(localMethod)) {
            *reason = QStringLiteral("compression method %1 is not read").arg(localMethod);
            return false;
        }
        const QString shown = LdInputValidator::printable(QString::fromUtf8(name));
        if (int(le16(head + 26)) != nameBytes ||
            std::memcmp(head + kLocalHeaderBytes, name.constData(), size_t(nameBytes)) != 0) {
            *reason = QStringLiteral("entry %1: its local header names another file").arg(shown);
            return false;
        }
        if (localMethod != method || (localFlags & 0x0001u) != (flags & 0x0001u)) {
            *reason = QStringLiteral("entry %1: its local header names another method").arg(shown);
            return false;
        }
        // With a data descriptor (bit 3) the local header may leave the sizes at 0.
        const quint32 localCompressed = le32(head + 18);
        const quint32 localUncompressed = le32(head + 22);
        const bool deferred = (localFlags & 0x0008u) != 0 && localCompressed == 0 && localUncompressed == 0;
        if (!deferred && (localCompressed != compressed || localUncompressed != uncompressed)) {
            *reason = QStringLiteral("entry %1: its local header gives other sizes").arg(shown);
            return false;
        }
        at += int(recordBytes);
    }
    return true;
}

// The reader loads the whole central directory before it hands out the first entry, and what that
// costs grows with the directory. Its size is read here from the record the reader will pick, so a
// directory far larger than the entries the caller allows is refused before the reader sees it.
// The directory must lie just before that record (no data prepended to the archive, whose offsets
// the reader would shift), and its entries must agree with their local headers (above).
bool checkDirectory(const QString& path, qint64 maxBytes, QString* reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = QStringLiteral("cannot open: ") + file.errorString();
        return false;
    }
    const qint64 size = file.size();
    const qint64 tailSize = qMin<qint64>(size, kTailSearchBytes);
    if (tailSize < kEndRecordBytes || !file.seek(size - tailSize)) {
        *reason = QStringLiteral("not a zip archive");
        return false;
    }
    const QByteArray tail = file.read(tailSize);
    if (tail.size() != tailSize) {
        *reason = QStringLiteral("cannot read: ") + file.errorString();
        return false;
    }
    for (int i = tail.size() - kEndRecordBytes; i >= 0; --i) {
        const char* record = tail.constData() + i;
        if (std::memcmp(record, "PK\005\006", 4) != 0)
            continue;
        // A zip64 directory may lie anywhere; no background needs one.
        if (i >= kZip64LocatorBytes && std::memcmp(record - kZip64LocatorBytes, "PK\006\007", 4) == 0) {
            *reason = QStringLiteral("zip64 archives are not read");
            return false;
        }
        const qint64 directoryBytes = le32(record + 12);
        if (directoryBytes > maxBytes) {
            *reason = QStringLiteral("central directory of %1 bytes, more than %2")
                          .arg(directoryBytes)
                          .arg(maxBytes);
            return false;
        }
        const qint64 directoryStart = le32(record + 16);
        const qint64 recordStart = size - tailSize + i;
        if (directoryStart + directoryBytes != recordStart) {
            *reason = QStringLiteral("central directory is not where the archive says");
            return false;
        }
        QByteArray directory;
        if (!file.seek(directoryStart) || (directory = file.read(directoryBytes)).size() != directoryBytes) {
            *reason = QStringLiteral("cannot read: ") + file.errorString();
            return false;
        }
        return checkEntries(file, directoryStart, directory, reason);
    }
    *reason = QStringLiteral("not a zip archive");
    return false;
}

Archive openArchive(const QString& path, int maxEntries, int* status, QString* reason)
{
    const qint64 maxDirectoryBytes =
        (qint64(qMax(maxEntries, 0)) + 1) * LdZipArchive::kDirectoryBytesPerEntry;
    if (!checkDirectory(path, maxDirectoryBytes, reason))
        return Archive();
    Archive reader(archive_read_new());
    if (!reader) {
        *reason = QStringLiteral("out of memory");
        return Archive();
    }
    // Only seekable zip: the central directory tells links from files.
    archive_read_support_format_zip_seekable(reader.get());
    // Names are taken as UTF-8 whatever their flags say, so that no locale decides what they become.
    archive_read_set_format_option(reader.get(), "zip", "hdrcharset", "UTF-8");
    const QByteArray name = QFile::encodeName(path);
    *status = archive_read_open_filename(reader.get(), name.constData(), kBlockBytes);
    if (*status != ARCHIVE_OK) {
        *reason = errorText(reader.get());
        return Archive();
    }
    return reader;
}

struct Entry
{
    QString name; // as stored, a folder's trailing "/" dropped
    QString target;
    unsigned int type = 0;
    bool link = false;
    bool encrypted = false;
    bool sizeKnown = false;
    qint64 size = 0; // declared
    bool isDir() const { return type == AE_IFDIR; }
    bool isFile() const { return type == AE_IFREG; }
};

// 1: an entry; 0: the end; -1: the reader failed (reason set).
int nextEntry(struct archive* reader, Entry& entry, int* status, QString* reason)
{
    struct archive_entry* header = nullptr;
    *status = archive_read_next_header(reader, &header);
    if (*status == ARCHIVE_EOF) {
        *status = ARCHIVE_OK;
        return 0;
    }
    if (*status != ARCHIVE_OK) {
        *reason = errorText(reader);
        return -1;
    }
    const char* utf8 = archive_entry_pathname_utf8(header);
    const char* raw = utf8 ? utf8 : archive_entry_pathname(header);
    entry.name = raw ? QString::fromUtf8(raw) : QString();
    entry.type = archive_entry_filetype(header);
    entry.link = entry.type == AE_IFLNK || archive_entry_hardlink(header) != nullptr;
    entry.encrypted = archive_entry_is_encrypted(header) != 0;
    entry.sizeKnown = archive_entry_size_is_set(header) != 0;
    entry.size = entry.sizeKnown ? qint64(archive_entry_size(header)) : 0;
    if (entry.isDir() && entry.name.endsWith(QLatin1Char('/')))
        entry.name.chop(1);
    return 1;
}

// Fills entry.target; false with a reason when the entry may not be written below base.
bool checkEntry(const QString& base, Entry& entry, QString* reason)
{
    if (entry.link) {
        *reason = QStringLiteral("link entry: ") + entry.name;
        return false;
    }
    if (!entry.isDir() && !entry.isFile()) {
        *reason = QStringLiteral("entry of unknown type: ") + entry.name;
        return false;
    }
    if (entry.encrypted) {
        *reason = QStringLiteral("encrypted entry: ") + entry.name;
        return false;
    }
    if (entry.name.startsWith(QLatin1Char('/'))) {
        *reason = QStringLiteral("absolute entry name: ") + entry.name;
        return false;
    }
    QString why;
    entry.target = LdInputValidator::joinUnderBase(base, entry.name, &why);
    if (entry.target.isEmpty()) {
        *reason = QStringLiteral("entry name %1 refused: %2").arg(entry.name, why);
        return false;
    }
    return true;
}

// Streams the current entry's data to sink in fixed blocks. Reads at most limit + 1 bytes: the
// byte past the limit refuses the entry, however much more the data would inflate to.
bool readData(struct archive* reader, qint64 limit, QByteArray& block,
              const std::function<bool(const char*, qint64)>& sink, qint64* total, bool* overLimit,
              QString* reason)
{
    *total = 0;
    *overLimit = false;
    for (;;) {
        const qint64 want = qMin<qint64>(block.size(), limit - *total + 1);
        const la_ssize_t n = archive_read_data(reader, block.data(), size_t(want));
        if (n < 0) {
            *reason = errorText(reader);
            return false;
        }
        if (n == 0)
            return true;
        if (*total + n > limit) {
            *overLimit = true;
            *reason = QStringLiteral("more than %1 bytes").arg(limit);
            return false;
        }
        *total += n;
        if (!sink(block.constData(), n))
            return false;
    }
}

// What an entry may hold: its declared size, the per-entry limit and what is left of the total.
qint64 entryLimit(const Entry& entry, const LdZipArchive::Limits& limits, qint64 usedTotal)
{
    qint64 limit = qMax<qint64>(0, qMin(limits.maxEntryBytes, limits.maxTotalBytes - usedTotal));
    if (entry.sizeKnown)
        limit = qMin(limit, entry.size);
    return limit;
}

bool fail(LdZipArchive::UnpackReport& report, const QString& reason)
{
    report.reason = reason;
    return false;
}

// Makes every folder from base down to path, refusing to pass through anything that is not a
// real folder (a symbolic link planted in an unpacked folder must not redirect our writes).
bool makeRealFolders(const QString& base, const QString& path, QString* reason)
{
    const QString relative = path.mid(base.size() + 1);
    QString current = base;
    const QStringList names = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& name : names) {
        current += QLatin1Char('/') + name;
        const QFileInfo info(current);
        if (info.isSymLink() || (info.exists() && !info.isDir())) {
            *reason = QStringLiteral("not a folder: ") + current;
            return false;
        }
        if (!info.exists() && !QDir().mkdir(current)) {
            *reason = QStringLiteral("cannot make folder: ") + current;
            return false;
        }
    }
    return true;
}

// Writes the current entry's data to its target through a temporary file, so that a refused entry
// leaves nothing behind.
bool writeEntryFile(struct archive* reader, const QString& folder, const Entry& entry, qint64 limit,
                    QByteArray& block, qint64* written, QString* reason)
{
    const QString parent = QFileInfo(entry.target).path();
    if (parent != folder && !makeRealFolders(folder, parent, reason))
        return false;
    const QFileInfo existing(entry.target);
    if (existing.isDir() && !existing.isSymLink()) {
        *reason = QStringLiteral("a folder is in the way: ") + entry.target;
        return false;
    }
    // The atomic writer writes through a link to its target; drop the link itself first.
    if (existing.isSymLink() && !QFile::remove(entry.target)) {
        *reason = QStringLiteral("cannot remove link: ") + entry.target;
        return false;
    }
    QSaveFile file(entry.target);
    if (!file.open(QIODevice::WriteOnly)) {
        *reason = QStringLiteral("cannot write %1: %2").arg(entry.target, file.errorString());
        return false;
    }
    bool overLimit = false;
    QString why;
    const bool read = readData(
        reader, limit, block, [&file](const char* data, qint64 n) { return file.write(data, n) == n; },
        written, &overLimit, &why);
    if (!read) {
        *reason = why.isEmpty() ? QStringLiteral("cannot write %1: %2").arg(entry.target, file.errorString())
                                : QStringLiteral("entry %1: %2").arg(entry.name, why);
        file.cancelWriting();
        return false;
    }
    if (entry.sizeKnown && *written != entry.size) {
        *reason = QStringLiteral("entry %1 gave %2 bytes, %3 expected")
                      .arg(entry.name)
                      .arg(*written)
                      .arg(entry.size);
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *reason = QStringLiteral("cannot write %1: %2").arg(entry.target, file.errorString());
        return false;
    }
    return true;
}

// The first pass's view of the entries accepted so far.
struct EntryPlan
{
    QVector<Entry> entries;
    QSet<QString> targets;
    // Folders the entries need, and the files: a name may not be both.
    QSet<QString> neededFolders;
    QSet<QString> files;
    qint64 declaredTotal = 0;
    qint64 readTotal = 0;
};

// Whether entry fits with those before it: no duplicate, no name both a file and a folder.
bool checkPlacement(const QString& base, const Entry& entry, EntryPlan& plan, QString* problem)
{
    if (plan.targets.contains(entry.target)) {
        *problem = QStringLiteral("duplicate entry: ") + entry.name;
        return false;
    }
    plan.targets.insert(entry.target);
    if (entry.isFile() && plan.neededFolders.contains(entry.target)) {
        *problem = QStringLiteral("entry is a file and a folder: ") + entry.name;
        return false;
    }
    for (QString above = QFileInfo(entry.target).path(); above.size() > base.size();
         above = QFileInfo(above).path()) {
        if (plan.files.contains(above)) {
            *problem = QStringLiteral("entry lies below a file: ") + entry.name;
            return false;
        }
        plan.neededFolders.insert(above);
    }
    if (entry.isFile())
        plan.files.insert(entry.target);
    return true;
}

// Checks a file entry's declared size against the limits and reads its data through, unwritten.
bool checkFileData(struct archive* reader, const Entry& entry, const LdZipArchive::Limits& limits,
                   QByteArray& block, EntryPlan& plan, QString* problem)
{
    if (entry.sizeKnown) {
        if (entry.size < 0 || entry.size > limits.maxEntryBytes) {
            *problem = QStringLiteral("entry %1 has %2 bytes, more than %3")
                           .arg(entry.name)
                           .arg(entry.size)
                           .arg(limits.maxEntryBytes);
            return false;
        }
        plan.declaredTotal += entry.size;
        if (plan.declaredTotal > limits.maxTotalBytes) {
            *problem = QStringLiteral("entries hold more than %1 bytes").arg(limits.maxTotalBytes);
            return false;
        }
    }
    qint64 count = 0;
    bool overLimit = false;
    QString reason;
    const qint64 limit = entryLimit(entry, limits, plan.readTotal);
    const auto discard = [](const char*, qint64) { return true; };
    if (!readData(reader, limit, block, discard, &count, &overLimit, &reason)) {
        *problem = QStringLiteral("entry %1: %2").arg(entry.name, reason);
        return false;
    }
    if (entry.sizeKnown && count != entry.size) {
        *problem =
            QStringLiteral("entry %1 gave %2 bytes, %3 expected").arg(entry.name).arg(count).arg(entry.size);
        return false;
    }
    plan.readTotal += count;
    return true;
}

// The first pass: every entry read through without writing. Counting goes on past a bad entry, up
// to one more than allowed; problem holds the first fault found.
void planEntries(struct archive* reader, const QString& base, const LdZipArchive::Limits& limits,
                 QByteArray& block, LdZipArchive::UnpackReport& report, EntryPlan& plan, QString* problem)
{
    for (;;) {
        Entry entry;
        int status = -1;
        QString reason;
        const int got = nextEntry(reader, entry, &status, &reason);
        report.status = status;
        if (got < 0) {
            report.readable = false;
            if (problem->isEmpty())
                *problem = QStringLiteral("cannot read archive: ") + reason;
            return;
        }
        if (got == 0)
            return;
        if (++report.fileCount > limits.maxEntries) {
            *problem = QStringLiteral("more than %1 entries").arg(limits.maxEntries);
            return;
        }
        if (!problem->isEmpty())
            continue;
        if (!checkEntry(base, entry, problem) || !checkPlacement(base, entry, plan, problem))
            continue;
        if (entry.isFile() && !checkFileData(reader, entry, limits, block, plan, problem))
            continue;
        plan.entries.append(entry);
    }
}

// The second pass: the planned entries again, in the same order, written.
bool writePlannedEntries(struct archive* reader, const QString& base, const LdZipArchive::Limits& limits,
                         const QVector<Entry>& plan, QByteArray& block, LdZipArchive::UnpackReport& report)
{
    qint64 total = 0;
    for (const Entry& planned : plan) {
        Entry entry;
        int status = -1;
        QString reason;
        const int got = nextEntry(reader, entry, &status, &reason);
        report.status = status;
        if (got != 1 || entry.name != planned.name || entry.type != planned.type)
            return fail(report, QStringLiteral("archive changed while read: ") + planned.name);
        if (planned.isDir()) {
            if (!makeRealFolders(base, planned.target, &reason))
                return fail(report, reason);
            continue;
        }
        qint64 written = 0;
        if (!writeEntryFile(reader, base, planned, entryLimit(planned, limits, total), block, &written,
                            &reason))
            return fail(report, reason);
        total += written;
    }
    return true;
}
} // namespace

LdZipArchive::ReadResult LdZipArchive::readEntry(const QString& archive, const QString& name, qint64 maxBytes,
                                                 QByteArray& data, int maxEntries)
{
    data.clear();
    int status = 0;
    QString reason;
    Archive reader = openArchive(archive, maxEntries, &status, &reason);
    if (!reader)
        return ReadResult::CannotOpen;
    for (int seen = 0;; ++seen) {
        Entry entry;
        const int got = nextEntry(reader.get(), entry, &status, &reason);
        if (got < 0)
            return ReadResult::CannotOpen;
        if (got == 0)
            return ReadResult::NoEntry;
        if (seen >= maxEntries)
            return ReadResult::CannotOpen;
        if (entry.name != name || !entry.isFile() || entry.link || entry.encrypted)
            continue;
        if (entry.sizeKnown && entry.size > maxBytes)
            return ReadResult::TooLarge;
        const qint64 limit = entry.sizeKnown ? entry.size : maxBytes;
        QByteArray block(int(qMin<qint64>(kBlockBytes, limit + 1)), Qt::Uninitialized);
        qint64 total = 0;
        bool overLimit = false;
        const bool read = readData(
            reader.get(), limit, block,
            [&data](const char* bytes, qint64 n) {
                data.append(bytes, int(n));
                return true;
            },
            &total, &overLimit, &reason);
        if (!read || (entry.sizeKnown && total != entry.size)) {
            data.clear();
            // More data than the entry declares is a damaged entry; more than allowed is too large.
            return overLimit && !entry.sizeKnown ? ReadResult::TooLarge : ReadResult::CannotOpen;
        }
        return data.isEmpty() ? ReadResult::NoEntry : ReadResult::Ok;
    }
}

bool LdZipArchive::unpackEntries(const QString& archive, const QString& folder, const Limits& limits,
                                 UnpackReport* reportOut)
{
    UnpackReport local;
    UnpackReport& report = reportOut ? *reportOut : local;
    report = UnpackReport();

    const QFileInfo folderInfo(folder);
    if (folder.isEmpty() || folderInfo.isSymLink() || !folderInfo.isDir())
        return fail(report, QStringLiteral("no real target folder: ") + folder);
    const QString base = QDir::cleanPath(folderInfo.absoluteFilePath());

    int status = -1;
    QString reason;
    Archive reader = openArchive(archive, limits.maxEntries, &status, &reason);
    report.status = status;
    if (!reader)
        return fail(report, QStringLiteral("cannot read archive: ") + reason);
    report.readable = true;

    // A bad entry anywhere writes nothing at all.
    EntryPlan plan;
    QByteArray block(kBlockBytes, Qt::Uninitialized);
    QString problem;
    planEntries(reader.get(), base, limits, block, report, plan, &problem);
    if (!problem.isEmpty())
        return fail(report, problem);

    reader = openArchive(archive, limits.maxEntries, &status, &reason);
    if (!reader)
        return fail(report, QStringLiteral("cannot read archive again: ") + reason);
    return writePlannedEntries(reader.get(), base, limits, plan.entries, block, report);
}
