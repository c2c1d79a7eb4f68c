#include "Update/LdZipArchive.h"

#include "File/LdFileUtil.h"
#include "Utils/LdInputValidator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QVector>
#include <QtGui/private/qzipreader_p.h>

namespace {
struct PlannedEntry
{
    QString name;   // as the reader lists it
    QString target; // absolute path below the folder
    bool isDir = false;
    qint64 size = 0;
};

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

bool writeEntryFile(const QString& folder, const PlannedEntry& entry, const QByteArray& data, QString* reason)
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
    QString error;
    if (!LdFileUtil::writeFileAtomically(entry.target, data, &error)) {
        *reason = QStringLiteral("cannot write %1: %2").arg(entry.target, error);
        return false;
    }
    return true;
}
} // namespace

LdZipArchive::ReadResult LdZipArchive::readEntry(const QString& archive, const QString& name, qint64 maxBytes,
                                                 QByteArray& data)
{
    data.clear();
    QZipReader reader(archive);
    if (!reader.exists() || !reader.isReadable() || reader.status() != QZipReader::NoError)
        return ReadResult::CannotOpen;
    const QVector<QZipReader::FileInfo> entries = reader.fileInfoList();
    for (const QZipReader::FileInfo& info : entries) {
        if (info.filePath != name || !info.isFile)
            continue;
        if (info.size < 0 || info.size > maxBytes)
            return ReadResult::TooLarge;
        data = reader.fileData(name);
        if (data.size() > maxBytes) {
            data.clear();
            return ReadResult::TooLarge;
        }
        return data.isEmpty() ? ReadResult::NoEntry : ReadResult::Ok;
    }
    return ReadResult::NoEntry;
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

    QZipReader reader(archive);
    report.status = int(reader.status());
    report.readable = reader.isReadable();
    if (reader.status() != QZipReader::NoError || !reader.isReadable())
        return fail(report, QStringLiteral("cannot read archive"));
    const QVector<QZipReader::FileInfo> entries = reader.fileInfoList();
    report.fileCount = entries.size();
    if (entries.size() > limits.maxEntries)
        return fail(report,
                    QStringLiteral("%1 entries, more than %2").arg(entries.size()).arg(limits.maxEntries));

    // Check everything first, so that a bad entry anywhere writes nothing at all.
    QVector<PlannedEntry> plan;
    plan.reserve(entries.size());
    QSet<QString> targets;
    qint64 total = 0;
    for (const QZipReader::FileInfo& info : entries) {
        const QString name = info.filePath;
        if (info.isSymLink)
            return fail(report, QStringLiteral("symbolic link entry: ") + name);
        if (!info.isDir && !info.isFile)
            return fail(report, QStringLiteral("entry of unknown type: ") + name);
        if (name.startsWith(QLatin1Char('/')))
            return fail(report, QStringLiteral("absolute entry name: ") + name);
        QString reason;
        const QString target = LdInputValidator::joinUnderBase(base, name, &reason);
        if (target.isEmpty())
            return fail(report, QStringLiteral("entry name %1 refused: %2").arg(name, reason));
        if (targets.contains(target))
            return fail(report, QStringLiteral("duplicate entry: ") + name);
        targets.insert(target);
        if (info.isFile) {
            if (info.size < 0 || info.size > limits.maxEntryBytes)
                return fail(report, QStringLiteral("entry %1 has %2 bytes, more than %3")
                                        .arg(name)
                                        .arg(info.size)
                                        .arg(limits.maxEntryBytes));
            total += info.size;
            if (total > limits.maxTotalBytes)
                return fail(report,
                            QStringLiteral("entries hold more than %1 bytes").arg(limits.maxTotalBytes));
        }
        plan.append({name, target, bool(info.isDir), info.size});
    }

    for (const PlannedEntry& entry : qAsConst(plan)) {
        QString reason;
        if (entry.isDir) {
            if (!makeRealFolders(base, entry.target, &reason))
                return fail(report, reason);
            continue;
        }
        // The reader lists names cleaned of leading "/" and "." but looks data up by the stored
        // name, so an entry stored under such a name reads as empty and fails here. The size
        // check also catches data that disagrees with the directory.
        const QByteArray data = reader.fileData(entry.name);
        if (data.size() != entry.size)
            return fail(report, QStringLiteral("entry %1 gave %2 bytes, %3 expected")
                                    .arg(entry.name)
                                    .arg(data.size())
                                    .arg(entry.size));
        if (!writeEntryFile(base, entry, data, &reason))
            return fail(report, reason);
    }
    return true;
}
