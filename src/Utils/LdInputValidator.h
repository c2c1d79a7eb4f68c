#pragma once

#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <QVector>

// Checks for what servers and disk files hand us before any of it becomes a path, a file name or
// a read size. Pure functions; a refusal comes with a short English reason for the log.
class LdInputValidator
{
public:
    // UTF-16 units of a relative path and UTF-8 bytes of one of its names.
    static constexpr int kMaxRelativePathLength = 1024;
    static constexpr int kMaxNameBytes = 255;
    // One chunk is read into memory whole; larger ones are refused.
    static constexpr quint64 kMaxChunkSize = quint64(64) * 1024 * 1024;
    static constexpr quint64 kMaxFileSize = quint64(1) << 44;

    struct ChunkSpan
    {
        quint64 offset = 0;
        quint64 size = 0;
    };

    // A path relative to an install, staging or cache folder: not empty, bounded, no NUL or other
    // control characters, no backslash, no drive letter, no "." or ".." names, no empty names.
    // One leading "/" is allowed: the resource lists write their paths that way and the engine
    // strips it before joining.
    static bool checkRelativePath(const QString& path, QString* reason = nullptr);

    // base + "/" + relative (its leading "/" dropped), cleaned; empty when the path is refused or
    // the result would not lie strictly inside base.
    static QString joinUnderBase(const QString& base, const QString& relative, QString* reason = nullptr);

    // Exactly 32 hexadecimal digits, either case.
    static bool isMd5Hex(const QString& text);
    // Two MD5 texts of 32 hexadecimal digits that name the same digest, whatever their letter case.
    static bool sameMd5(const QString& a, const QString& b);
    // The file can be read and its MD5 is md5 (any letter case); false for an md5 that is not 32
    // hexadecimal digits.
    static bool fileHasMd5(const QString& path, const QString& md5);

    // Longest extension taken from a server URL for a cache file name.
    static constexpr int kMaxCacheExtensionLength = 8;
    // The extension of a cached download: the part of the URL path's last name after its last ".",
    // when that is 1 to kMaxCacheExtensionLength ASCII letters or digits; "png" otherwise. Host,
    // query and fragment never count, so server text cannot reach the file name through them.
    static QString cacheFileExtension(const QString& url);
    // folder + "/" + md5 + "." + cacheFileExtension(url) for a file cached under its MD5; empty when
    // md5 is not 32 hexadecimal digits, folder is empty or the result would not lie inside folder.
    static QString md5CacheFilePath(const QString& folder, const QString& md5, const QString& url,
                                    QString* reason = nullptr);
    // path lies strictly inside folder once both are cleaned.
    static bool isInsideFolder(const QString& folder, const QString& path);
    // An http or https address with a host: the only kind the launcher asks servers at.
    static bool isWebUrl(const QUrl& url);

    // A JSON number that is a whole number in [0, max]; stored in out when given.
    static bool toWholeNumber(const QJsonValue& value, quint64 max, quint64* out = nullptr);

    // Chunks (any order) must start at 0, follow each other without gap or overlap, end exactly at
    // fileSize, and each be 1 to maxChunkSize bytes. An empty list fits only an empty file.
    static bool checkChunkLayout(quint64 fileSize, QVector<ChunkSpan> chunks,
                                 quint64 maxChunkSize = kMaxChunkSize, QString* reason = nullptr);

    // Text safe for one log line: control characters as \xNN, cut to maxLength characters.
    static QString printable(const QString& text, int maxLength = 300);
};
