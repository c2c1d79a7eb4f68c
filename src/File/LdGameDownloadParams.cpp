/*
 * Stores text values by key in one small JSON file. Nothing is cached: each read parses the file
 * again, and updateParams() and removeParams() share rewrite(), which reads the whole object,
 * changes one key and replaces the file. m_mutex spans that read, change and write, so that two
 * changes made through the same object cannot lose one another. The path is worked out anew for
 * each operation.
 */
#include "File/LdGameDownloadParams.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "File/LdFileUtil.h"
#include "System/LdSystem.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace {

const char* const kFileName = "game_download_params.json";

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}
} // namespace

LdGameDownloadParams* LdGameDownloadParams::instance()
{
    return LdSingleton<LdGameDownloadParams>::instance([] { return new LdGameDownloadParams(); });
}

LdGameDownloadParams::LdGameDownloadParams() : QObject(nullptr), m_bUseGameCache(true) {}

LdGameDownloadParams::LdGameDownloadParams(const QString& gameCacheDir, QObject* parent)
    : QObject(parent), m_bUseGameCache(false), m_strFolder(gameCacheDir)
{
}

QString LdGameDownloadParams::filePath() const
{
    // The shared instance asks for the game cache path on every call, so it follows a changed
    // cache folder; an object built on a given folder stays with it.
    const QString folder = m_bUseGameCache ? LdSystem::instance()->getGameCachePath() : m_strFolder;
    // An empty cache folder must not turn into a file at the file-system root.
    if (folder.isEmpty())
        return QString();
    return QString("%1/%2").arg(folder, QString::fromLatin1(kFileName));
}

int LdGameDownloadParams::readParams(const QString& key, QString& value)
{
    // Cleared first, so that after a failure the caller holds an empty text and not an old value.
    value.clear();
    if (key.isEmpty())
        return -1;
    const QString path = filePath();
    if (path.isEmpty()) {
        LD_LOGI("fail to open file:%s", "(no game cache)");
        return -1;
    }
    QMutexLocker locker(&m_mutex);
    QByteArray content;
    if (!LdFileUtil::readFileBounded(path, kMaxFileBytes, content)) {
        LD_LOGI("fail to open file:%s", utf8(path).constData());
        return -1;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(content);
    if (doc.isNull() || doc.isEmpty() || !doc.isObject()) {
        LD_LOGI("not type of json:%s", content.left(1024).constData());
        return -1;
    }
    const QJsonObject object = doc.object();
    if (!object.contains(key)) {
        LD_LOGI("json not contains of %s", utf8(key).constData());
        return -1;
    }
    // A value that is not a JSON string, such as a number, comes back as an empty text with result
    // 0.
    value = object.value(key).toString();
    LD_LOGI("read:%s--->%s", utf8(key).constData(), utf8(value).constData());
    return 0;
}

// A null value means removal. Removing a key that is not there still rewrites the file and returns
// 0.
int LdGameDownloadParams::rewrite(const QString& key, const QString* value)
{
    const QString path = filePath();
    if (path.isEmpty()) {
        LD_LOGI("fail to open:%s", "(no game cache)");
        return -1;
    }
    QMutexLocker locker(&m_mutex);
    QByteArray content;
    QString error;
    // A file above kMaxFileBytes fails here as well; since it exists, the change is refused and
    // the file stays untouched. An empty file reads well and counts as an object without keys.
    if (!LdFileUtil::readFileBounded(path, kMaxFileBytes, content, &error)) {
        LD_LOGI("fail to open file:%s", utf8(path).constData());
        // A removal needs the file; an update starts a new one when it is missing.
        if (!value || QFile::exists(path))
            return -1;
        content.clear();
    }

    QJsonObject object;
    if (!content.isEmpty()) {
        const QJsonDocument doc = QJsonDocument::fromJson(content);
        if (!doc.isObject()) {
            // Broken content is dropped so that the next change starts afresh.
            LD_LOGI("not type of json:%s", content.left(1024).constData());
            // Runs with m_mutex held, which works because removeFile() takes no lock. The current
            // change is lost with -1; the next update finds no file and creates one.
            removeFile(path);
            return -1;
        }
        object = doc.object();
    }
    object.remove(key);
    if (value)
        object.insert(key, *value);

    if (!LdFileUtil::writeFileAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Compact),
                                         &error)) {
        LD_LOGI("fail to open:%s, %s", utf8(path).constData(), utf8(error).constData());
        return -1;
    }
    if (value)
        LD_LOGI("update %s--->%s", utf8(key).constData(), utf8(*value).constData());
    else
        LD_LOGI("remove %s", utf8(key).constData());
    return 0;
}

int LdGameDownloadParams::updateParams(const QString& key, const QString& value)
{
    if (key.isEmpty())
        return -1;
    return rewrite(key, &value);
}

int LdGameDownloadParams::removeParams(const QString& key)
{
    if (key.isEmpty())
        return -1;
    return rewrite(key, nullptr);
}

// A missing file is a success, since the wanted state is already reached. When Qt cannot remove
// the file, a direct unlink is tried, which also supplies the error code for the log.
int LdGameDownloadParams::removeFile(const QString& path)
{
    if (!QFile::exists(path)) {
        LD_LOGI("file not existed:%s", utf8(path).constData());
        return 0;
    }
    if (QFile::remove(path))
        return 0;
    if (::unlink(QFile::encodeName(path).constData()) == 0) {
        LD_LOGI("success to delete file:%s", utf8(path).constData());
        return 0;
    }
    // errno is saved before anything else is called, as a later call may overwrite it.
    const int code = errno;
    LD_LOGI("code:%lu,fail to delete file:%s", static_cast<unsigned long>(code), utf8(path).constData());
    return -1;
}
