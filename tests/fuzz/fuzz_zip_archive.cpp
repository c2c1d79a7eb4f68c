// The reader of server archives: whatever the bytes, an unpack writes only below its folder,
// stays within its limits, writes nothing at all when it fails, agrees with the single-entry
// reader on every file it wrote, and succeeds only when the system's reader sees nothing but
// stored and deflated entries.
#include "LdFuzzSupport.h"
#include "Update/LdZipArchive.h"

#include <QDirIterator>
#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <cstdint>

namespace {
QString archivePath()
{
    return LdFuzz::scratch().filePath(QStringLiteral("input.zip"));
}

QString targetFolder()
{
    return LdFuzz::scratch().filePath(QStringLiteral("target"));
}

// The system reader's own view of every entry's method, from its headers alone (nothing decoded):
// its format name ends with the method of the entry it has just read.
bool onlyStoredOrDeflated(const QString& path)
{
    struct archive* reader = archive_read_new();
    archive_read_support_format_zip_seekable(reader);
    bool only = true;
    if (archive_read_open_filename(reader, QFile::encodeName(path).constData(), 10240) == ARCHIVE_OK) {
        struct archive_entry* entry = nullptr;
        while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
            const QByteArray format(archive_format_name(reader));
            if (!format.endsWith("(uncompressed)") && !format.endsWith("(deflation)")) {
                only = false;
                break;
            }
        }
    }
    archive_read_free(reader);
    return only;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    LdFuzz::setUp(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString archive = archivePath();
    const QString target = targetFolder();
    {
        QFile file(archive);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
            LdFuzz::fail("cannot write the input");
    }
    QDir(target).removeRecursively();
    QDir().mkpath(target);

    LdZipArchive::Limits limits;
    limits.maxEntries = 40;
    limits.maxEntryBytes = 1 << 20;
    limits.maxTotalBytes = 4 << 20;
    LdZipArchive::UnpackReport report;
    const bool ok = LdZipArchive::unpackEntries(archive, target, limits, &report);
    if (ok != report.reason.isEmpty())
        LdFuzz::fail("result and reason disagree", report.reason.toUtf8());
    if (ok && !onlyStoredOrDeflated(archive))
        LdFuzz::fail("an archive with another method than stored or deflate was unpacked");

    // Nothing beside the folder and the input changed.
    const QStringList top = LdFuzz::scratch().path().isEmpty()
                                ? QStringList()
                                : QDir(LdFuzz::scratch().path())
                                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : top) {
        if (name != QLatin1String("input.zip") && name != QLatin1String("target") && !name.startsWith("XDG_"))
            LdFuzz::fail("written outside the folder", name.toUtf8());
    }

    int entries = 0;
    qint64 total = 0;
    QDirIterator it(target, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (info.isSymLink())
            LdFuzz::fail("a link was made", path.toUtf8());
        ++entries;
        if (!info.isFile())
            continue;
        total += info.size();
        if (info.size() > limits.maxEntryBytes)
            LdFuzz::fail("an entry over its limit", path.toUtf8());
        // The single-entry reader gives the same bytes.
        const QString name = QDir(target).relativeFilePath(path);
        QByteArray read;
        const LdZipArchive::ReadResult result =
            LdZipArchive::readEntry(archive, name, limits.maxEntryBytes, read, limits.maxEntries);
        const QByteArray written = readAll(path);
        if (written.isEmpty() ? result != LdZipArchive::ReadResult::NoEntry
                              : (result != LdZipArchive::ReadResult::Ok || read != written))
            LdFuzz::fail("the two readers disagree", name.toUtf8());
    }
    if (!ok && entries > 0)
        LdFuzz::fail("a failed unpack left files behind", report.reason.toUtf8());
    if (total > limits.maxTotalBytes)
        LdFuzz::fail("more than the total limit written");

    // The small file the folder check reads, within its bound.
    QByteArray config;
    if (LdZipArchive::readEntry(archive, QStringLiteral("ld_animate_data.json"), 64 * 1024, config,
                                limits.maxEntries) == LdZipArchive::ReadResult::Ok &&
        config.size() > 64 * 1024)
        LdFuzz::fail("an entry read past its bound");
    return 0;
}
