/*
 * Collects stateless file helpers: size texts, folder creation and removal, cache clean-up, atomic
 * writes and bounded reads. The deleting functions treat a symbolic link found inside a folder as
 * an entry of its own and do not descend into it. Both writers go through QSaveFile, which fills a
 * temporary file and renames it over the target on commit, so a failed write leaves the earlier
 * file in place. Failures come back as a result, an error text, a log line or an error event,
 * depending on the function.
 */
#include "File/LdFileUtil.h"

#include "Common/LdLog.h"
#include "Report/LdEventReport.h"
#include "Utils/LdInputValidator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
void reportSelfError(const QString& message, int code)
{
    LdEventReport::reportSelfErrorMessage(message.toUtf8().constData(), code);
}

QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}
} // namespace

// No separator is added: "/a" and "b" give "/ab".
QString LdFileUtil::concat(const QString& first, const QString& second)
{
    return first + second;
}

// The unit changes at 1000 of the smaller unit, not at 1024, so the number stays short: 1023999
// bytes give "1000.00KB" and 1024000 give "0.98MB". Sizes below 1 give "0KB". The text is both
// stored in out and returned.
QString LdFileUtil::formatSize(qint64 size, QString& out)
{
    if (size < 1) {
        out = QStringLiteral("0KB");
        return out;
    }
    double value = 0.0;
    const char* unit = "KB";
    if (size < 1024000) {
        value = double(size) / 1024.0;
    } else if (size < 1048576000) {
        value = double(size) / 1048576.0;
        unit = "MB";
    } else {
        value = double(size) / 1073741824.0;
        unit = "GB";
    }
    out = QString("%1%2").arg(QString::number(value, 'f', 2), QString::fromLatin1(unit));
    return out;
}

// Creates the folder that will hold the file base/relative, not the last part itself: "/a" with
// "b/c.bin" creates "/a/b". A trailing slash does not change this, as cleanPath strips it: "b/"
// creates only "/a".
bool LdFileUtil::makePath(const QString& base, const QString& relative)
{
    if (base.isEmpty()) {
        reportSelfError(QStringLiteral("create multi dir error, path: ") + relative, -1);
        return false;
    }
    const QString path = QDir::cleanPath(base + "/" + relative);
    const QString folder = QFileInfo(path).absolutePath();
    if (QDir(folder).exists())
        return true;
    if (!QDir().mkpath(folder)) {
        reportSelfError(QStringLiteral("create multi dir error, path: ") + folder, -1);
        return false;
    }
    return true;
}

// Empties the folder depth first, because rmdir removes only an empty one. Single failures are not
// reported; an entry that cannot be removed leaves its parent folders standing. A path that is
// itself a link is left alone.
void LdFileUtil::removeDirRecursively(const QString& path)
{
    if (path.isEmpty())
        return;
    const QFileInfo folderInfo(path);
    if (!folderInfo.exists() || !folderInfo.isDir() || folderInfo.isSymLink())
        return;
    QDir dir(path);
    // Hidden and System bring in dot files and broken links; if they were left out of the list,
    // the final rmdir would fail.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink())
            removeDirRecursively(entry.absoluteFilePath());
        else
            QFile::remove(entry.absoluteFilePath());
    }
    QDir().rmdir(path);
}

// Compares only the direct entries of folder with keep, and a kept folder stays with all its
// content. An empty keep set removes folder itself as well, so a caller that still needs it has to
// create it again.
void LdFileUtil::removeStaleCacheEntries(const QString& folder, const QSet<QString>& keep)
{
    if (folder.isEmpty())
        return;
    const QFileInfo folderInfo(folder);
    if (!folderInfo.exists() || !folderInfo.isDir())
        return;
    if (keep.isEmpty()) {
        // QDir::removeRecursively removes links inside without following them.
        const bool removed = QDir(folder).removeRecursively();
        LD_LOGI("removeRecursively bSuccess:%d,%s", removed ? 1 : 0, logText(folder).constData());
        return;
    }
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // The name up to the first dot is compared: "12.tar.gz" is kept by "12". Without a dot
        // indexOf gives -1, and left(-1) returns the whole name.
        const QString base = name.left(name.indexOf(QLatin1Char('.')));
        if (keep.contains(base))
            continue;
        const QString path = entry.filePath();
        if (entry.isDir() && !entry.isSymLink()) {
            const bool removed = QDir(path).removeRecursively();
            LD_LOGI("remove dir:%d,%s", removed ? 1 : 0, logText(path).constData());
        } else {
            // A link is removed as a link, never what it points at.
            QFile file(path);
            const bool removed = file.remove();
            LD_LOGI("remove file,bSuccess:%d, filePath:%s,error:%s", removed ? 1 : 0,
                    logText(path).constData(), logText(file.errorString()).constData());
        }
    }
}

// The folder must already exist, since none is created here. error may be null and is written only
// on failure.
bool LdFileUtil::writeFileAtomically(const QString& path, const QByteArray& content, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (file.write(content) != content.size()) {
        if (error)
            *error = file.errorString();
        // Drops the temporary file, so that the target is not replaced by partial content.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

// Differs from writeFileAtomically in creating the missing parent folder and in starting its open,
// write and commit errors with what, so that the text names the operation that failed.
bool LdFileUtil::writeStateFile(const QByteArray& bytes, const QString& path, const QString& what,
                                QString& error)
{
    const QDir parent = QFileInfo(path).absoluteDir();
    if (!parent.exists() && !QDir().mkpath(parent.absolutePath())) {
        error = QStringLiteral("create dir failed: ") + parent.absolutePath();
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("%1 failed, open failed, err: %2, to %3")
                    .arg(what, file.errorString(), file.fileName());
        return false;
    }
    const qint64 written = file.write(bytes);
    if (written != bytes.size()) {
        error = QStringLiteral("%1 failed, write size wrong %2 != %3, to %4")
                    .arg(what)
                    .arg(written)
                    .arg(bytes.size())
                    .arg(file.fileName());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = QStringLiteral("%1 failed, commit failed, err: %2, to %3")
                    .arg(what, file.errorString(), file.fileName());
        file.cancelWriting();
        return false;
    }
    return true;
}

// Reads a whole file or nothing: a file above limit is an error, not a shortened result. Exactly
// limit bytes are accepted.
bool LdFileUtil::readFileBounded(const QString& path, qint64 limit, QByteArray& content, QString* error)
{
    content.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // One byte beyond the limit is enough to detect a larger file, and it bounds the memory used
    // however large the file is.
    content = file.read(limit + 1);
    if (content.size() > limit) {
        content.clear();
        if (error)
            *error = QStringLiteral("file larger than %1 bytes").arg(limit);
        return false;
    }
    return true;
}
