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

constexpr quint32 kEndOfDirectorySignature = 0x06054b50;
constexpr quint32 kCentralHeaderSignature = 0x02014b50;
constexpr int kEndOfDirectoryBytes = 22;
constexpr int kMaxCommentBytes = 65535;
constexpr int kCentralHeaderBytes = 46;
constexpr qint64 kMaxCentralDirectoryBytes = 64 * 1024 * 1024;

quint32 le16(const QByteArray& b, int at)
{
    return quint32(uchar(b.at(at))) | quint32(uchar(b.at(at + 1))) << 8;
}

quint32 le32(const QByteArray& b, int at)
{
    return le16(b, at) | le16(b, at + 2) << 16;
}

// The entry names exactly as stored, in central directory order (the order the reader lists
// them). Qt's reader lists names with leading "/" and "." removed, so the stored names are read
// here to judge what the server sent. False when there is no readable central directory.
bool readStoredNames(const QString& archive, QList<QByteArray>& names)
{
    names.clear();
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size < kEndOfDirectoryBytes)
        return false;
    const qint64 tailSize = qMin<qint64>(size, kEndOfDirectoryBytes + kMaxCommentBytes);
    if (!file.seek(size - tailSize))
        return false;
    const QByteArray tail = file.read(tailSize);
    if (tail.size() != tailSize)
        return false;
    int end = -1;
    for (int i = tail.size() - kEndOfDirectoryBytes; i >= 0; --i) {
        if (le32(tail, i) == kEndOfDirectorySignature) {
            end = i;
            break;
        }
    }
    if (end < 0)
        return false;
    const int count = int(le16(tail, end + 10));
    const qint64 directorySize = le32(tail, end + 12);
    const qint64 directoryOffset = le32(tail, end + 16);
    if (directorySize > kMaxCentralDirectoryBytes || directoryOffset + directorySize > size ||
        !file.seek(directoryOffset))
        return false;
    const QByteArray directory = file.read(directorySize);
    if (directory.size() != directorySize)
        return false;
    int at = 0;
    for (int i = 0; i < count; ++i) {
        if (at + kCentralHeaderBytes > directory.size() || le32(directory, at) != kCentralHeaderSignature)
            return false;
        const int nameLength = int(le16(directory, at + 28));
        const int extraLength = int(le16(directory, at + 30));
        const int commentLength = int(le16(directory, at + 32));
        if (at + kCentralHeaderBytes + nameLength > directory.size())
            return false;
        names.append(directory.mid(at + kCentralHeaderBytes, nameLength));
        at += kCentralHeaderBytes + nameLength + extraLength + commentLength;
    }
    return true;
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
    QList<QByteArray> stored;
    if (!reader.exists() || !reader.isReadable() || reader.status() != QZipReader::NoError ||
        !readStoredNames(archive, stored))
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
    QList<QByteArray> stored;
    if (!readStoredNames(archive, stored) || stored.size() != entries.size())
        return fail(report, QStringLiteral("no readable central directory"));

    // Check everything first, so that a bad entry anywhere writes nothing at all.
    QVector<PlannedEntry> plan;
    plan.reserve(entries.size());
    QSet<QString> targets;
    qint64 total = 0;
    for (int i = 0; i < entries.size(); ++i) {
        const QZipReader::FileInfo& info = entries.at(i);
        QString name = QString::fromUtf8(stored.at(i));
        if (info.isDir && name.endsWith(QLatin1Char('/')))
            name.chop(1);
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
        // What the reader lists must be what was stored, or its data is not what we checked.
        if (info.filePath != name)
            return fail(report, QStringLiteral("entry name %1 read as %2").arg(name, info.filePath));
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
        // Data that disagrees with the directory's size is a damaged or forged entry.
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
