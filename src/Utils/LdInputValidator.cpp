/*
 * Checks paths, digests, URLs, numbers and chunk lists, and builds paths from the parts that pass.
 * The path builders first check their input, then join it and compare the result with the base
 * folder as text. Only fileHasMd5 goes to the disk. A refusal fills the optional reason; success
 * leaves it as it was, so callers should read it only after a failure.
 */
#include "Utils/LdInputValidator.h"

#include "Utils/LdFileHash.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {
// Returns false so that a check can record its reason and leave in one statement; reason may be
// null.
bool refuse(QString* reason, const QString& text)
{
    if (reason)
        *reason = text;
    return false;
}

bool isDriveName(QStringView name)
{
    // "C:" and "c:x" match, "1:" does not. The bound of 128 is needed because isLetter also
    // accepts letters of other scripts.
    return name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).unicode() < 128 &&
           name.at(0).isLetter();
}

// The bytes name takes in UTF-8 (a lone surrogate as the replacement character would).
int utf8Bytes(QStringView name)
{
    // Counted in bytes because common Linux file systems limit names that way: 200 times "é" is
    // 200 UTF-16 units but 400 bytes, over a limit of 255.
    int bytes = 0;
    for (int i = 0; i < name.size(); ++i) {
        const ushort u = name.at(i).unicode();
        if (u < 0x80) {
            bytes += 1;
        } else if (u < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(u) && i + 1 < name.size() &&
                   QChar::isLowSurrogate(name.at(i + 1).unicode())) {
            bytes += 4;
            // Steps over the low half of the pair, which would otherwise add another 3 bytes.
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}
} // namespace

bool LdInputValidator::checkRelativePath(const QString& path, QString* reason)
{
    if (path.isEmpty())
        return refuse(reason, QStringLiteral("empty path"));
    // Tested before the loops, so an overlong text is refused without being scanned.
    if (path.size() > kMaxRelativePathLength)
        return refuse(reason, QStringLiteral("path longer than %1 characters").arg(kMaxRelativePathLength));
    for (const QChar c : path) {
        // Also covered by the control range below; tested first to give its own reason.
        if (c.unicode() == 0)
            return refuse(reason, QStringLiteral("NUL character"));
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return refuse(reason, QStringLiteral("control character"));
        if (c == QLatin1Char('\\'))
            return refuse(reason, QStringLiteral("backslash"));
    }
    // Name by name, without copies: every path of every list passes here, many times over.
    const int start = path.startsWith(QLatin1Char('/')) ? 1 : 0;
    if (start >= path.size())
        return refuse(reason, QStringLiteral("empty path"));
    // Two leading slashes would fail below as an empty name anyway; this gives the clearer reason.
    if (path.at(start) == QLatin1Char('/'))
        return refuse(reason, QStringLiteral("absolute path"));
    // The "<=" catches a trailing slash: for "a/" from becomes 2, equal to the size, and the extra
    // round finds an empty name. For "a" from becomes 2, past the size of 1, and the loop ends.
    for (int from = start; from <= path.size();) {
        int to = path.indexOf(QLatin1Char('/'), from);
        if (to < 0)
            to = path.size();
        const QStringView name = QStringView(path).mid(from, to - from);
        if (name.isEmpty())
            return refuse(reason, QStringLiteral("empty name"));
        if (name == QLatin1String(".."))
            return refuse(reason, QStringLiteral("parent folder name \"..\""));
        if (name == QLatin1String("."))
            return refuse(reason, QStringLiteral("current folder name \".\""));
        // Applied to every name, not just the first, so "a/C:/b" is refused as well.
        if (isDriveName(name))
            return refuse(reason, QStringLiteral("drive letter"));
        if (utf8Bytes(name) > kMaxNameBytes)
            return refuse(reason, QStringLiteral("name longer than %1 bytes").arg(kMaxNameBytes));
        from = to + 1;
    }
    return true;
}

QString LdInputValidator::joinUnderBase(const QString& base, const QString& relative, QString* reason)
{
    if (!checkRelativePath(relative, reason))
        return QString();
    // Without this test an empty base would give the prefix "/", and "a/b" would be accepted as
    // "/a/b".
    if (base.isEmpty()) {
        refuse(reason, QStringLiteral("empty base folder"));
        return QString();
    }
    const QString cleanBase = QDir::cleanPath(base);
    const QString tail = relative.startsWith(QLatin1Char('/')) ? relative.mid(1) : relative;
    const QString joined = QDir::cleanPath(cleanBase + QLatin1Char('/') + tail);
    // The root folder already ends in a slash; a second one would make a prefix that no cleaned
    // path below it starts with.
    const QString prefix = cleanBase.endsWith(QLatin1Char('/')) ? cleanBase : cleanBase + QLatin1Char('/');
    // The slash at the end of the prefix keeps "/data/app2" from passing as inside "/data/app".
    // The size test refuses the root folder itself.
    if (!joined.startsWith(prefix) || joined.size() <= prefix.size()) {
        refuse(reason, QStringLiteral("leaves its base folder"));
        return QString();
    }
    return joined;
}

bool LdInputValidator::isMd5Hex(const QString& text)
{
    if (text.size() != 32)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

bool LdInputValidator::sameMd5(const QString& a, const QString& b)
{
    // Both texts must be digests first, so two empty strings do not count as the same MD5.
    return isMd5Hex(a) && isMd5Hex(b) && a.compare(b, Qt::CaseInsensitive) == 0;
}

bool LdInputValidator::fileHasMd5(const QString& path, const QString& md5)
{
    // A missing file is the common case of a cold cache: no hashing and no failure report for it.
    if (path.isEmpty() || !isMd5Hex(md5) || !QFileInfo(path).isFile())
        return false;
    // 32 digits and the closing NUL that GetFileMd5Sign writes.
    char computed[33] = {};
    if (GetFileMd5Sign(path, computed) != 0)
        return false;
    return sameMd5(QString::fromLatin1(computed, 32), md5);
}

QString LdInputValidator::cacheFileExtension(const QString& url)
{
    const QString fallback = QStringLiteral("png");
    const QUrl parsed(url);
    if (!parsed.isValid())
        return fallback;
    const QString path = parsed.path();
    // Without a slash lastIndexOf gives -1, and mid(0) takes the whole path. A last name
    // "icon.tar.gz" leads to "gz".
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return fallback;
    const QString extension = name.mid(dot + 1);
    // A name ending in a dot, such as "icon.", has an empty extension and gets the fallback.
    if (extension.isEmpty() || extension.size() > kMaxCacheExtensionLength)
        return fallback;
    for (const QChar c : extension) {
        const ushort u = c.unicode();
        const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (!alnum)
            return fallback;
    }
    return extension;
}

QString LdInputValidator::md5CacheFilePath(const QString& folder, const QString& md5, const QString& url,
                                           QString* reason)
{
    if (!isMd5Hex(md5)) {
        refuse(reason, QStringLiteral("md5 is not 32 hexadecimal digits"));
        return QString();
    }
    if (folder.isEmpty()) {
        refuse(reason, QStringLiteral("empty base folder"));
        return QString();
    }
    // The digits keep their letter case, so the same MD5 in capitals gives a different path text.
    const QString path =
        QDir::cleanPath(folder) + QLatin1Char('/') + md5 + QLatin1Char('.') + cacheFileExtension(url);
    if (!isInsideFolder(folder, path)) {
        refuse(reason, QStringLiteral("leaves its base folder"));
        return QString();
    }
    return path;
}

bool LdInputValidator::isInsideFolder(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    const QString cleanFolder = QDir::cleanPath(folder);
    const QString prefix =
        cleanFolder.endsWith(QLatin1Char('/')) ? cleanFolder : cleanFolder + QLatin1Char('/');
    const QString cleanPath = QDir::cleanPath(path);
    // The folder itself is not inside: its cleaned path lacks the closing slash of the prefix or,
    // for the root, is no longer than it.
    return cleanPath.startsWith(prefix) && cleanPath.size() > prefix.size();
}

bool LdInputValidator::toWholeNumber(const QJsonValue& value, quint64 max, quint64* out)
{
    if (!value.isDouble())
        return false;
    // Whole numbers keep their exact 64-bit value through the variant; others are doubles.
    const QVariant variant = value.toVariant();
    quint64 number = 0;
    if (variant.userType() == QMetaType::LongLong) {
        const qlonglong n = variant.toLongLong();
        if (n < 0)
            return false;
        number = quint64(n);
    } else {
        const double d = value.toDouble();
        // The bound is 2 to the power of 64, the first value past quint64; converting it or
        // anything larger would be undefined. The truncation test refuses fractions such as 1.5.
        if (!std::isfinite(d) || d < 0 || std::trunc(d) != d || d >= 18446744073709551616.0)
            return false;
        number = quint64(d);
    }
    // Tested before out is written, so a refused number leaves out unchanged.
    if (number > max)
        return false;
    if (out)
        *out = number;
    return true;
}

bool LdInputValidator::checkChunkLayout(quint64 fileSize, QVector<ChunkSpan> chunks, quint64 maxChunkSize,
                                        QString* reason)
{
    if (chunks.isEmpty()) {
        if (fileSize == 0)
            return true;
        return refuse(reason, QStringLiteral("no chunks for %1 bytes").arg(fileSize));
    }
    // chunks is a by-value parameter, so sorting does not reorder the caller's list.
    std::sort(chunks.begin(), chunks.end(),
              [](const ChunkSpan& a, const ChunkSpan& b) { return a.offset < b.offset; });
    // The bytes covered so far, which is where the next chunk must start. For a 10-byte file,
    // chunks 0+4 and 4+6 move it to 4 and then to 10.
    quint64 end = 0;
    for (int i = 0; i < chunks.size(); ++i) {
        const ChunkSpan& c = chunks.at(i);
        // An empty chunk at the right offset would leave neither gap nor overlap, so it needs its
        // own test.
        if (c.size == 0)
            return refuse(reason, QStringLiteral("chunk at offset %1 is empty").arg(c.offset));
        if (c.size > maxChunkSize)
            return refuse(reason, QStringLiteral("chunk at offset %1 has %2 bytes, more than %3")
                                      .arg(c.offset)
                                      .arg(c.size)
                                      .arg(maxChunkSize));
        if (c.offset > end)
            return refuse(reason, QStringLiteral("gap from %1 to %2").arg(end).arg(c.offset));
        if (c.offset < end)
            return refuse(
                reason,
                QStringLiteral("chunk at offset %1 overlaps the bytes before %2").arg(c.offset).arg(end));
        // Subtracting avoids offset + size, which could wrap around for huge values. The first
        // test keeps the subtraction from going below zero, and together they make the sum below
        // at most fileSize.
        if (c.size > fileSize || c.offset > fileSize - c.size)
            return refuse(
                reason,
                QStringLiteral("chunk at offset %1 runs past the file size %2").arg(c.offset).arg(fileSize));
        end = c.offset + c.size;
    }
    // Chunks past the file size were refused in the loop, so what is caught here is a list that
    // ends too early.
    if (end != fileSize)
        return refuse(reason, QStringLiteral("chunks end at %1, file size is %2").arg(end).arg(fileSize));
    return true;
}

QString LdInputValidator::printable(const QString& text, int maxLength)
{
    QString out;
    out.reserve(qMin(text.size(), maxLength) + 8);
    for (const QChar c : text) {
        // Tested before each character, so a four-character escape may overshoot: with a limit of
        // 300, 299 characters can grow to 303, and the dots make 306.
        if (out.size() >= maxLength) {
            out += QStringLiteral("...");
            break;
        }
        const ushort u = c.unicode();
        // A line break becomes the visible text \x0a and cannot start a new log line.
        if (u < 0x20 || u == 0x7f)
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

bool LdInputValidator::isWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}
