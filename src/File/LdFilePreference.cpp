#include "File/LdFilePreference.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "Encrypt/LdXorCodec.h"
#include "File/LdFileUtil.h"
#include "Report/LdEventReport.h"
#include "System/LdSystem.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

const char* const kFileName = "ld_game_temp.bin";

void reportSelfError(const QString& message, int code)
{
    LdEventReport::reportSelfErrorMessage(message.toUtf8().constData(), code);
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

bool deleteFile(const QString& path)
{
    bool success = false;
    if (QFile::exists(path)) {
        success = QFile::remove(path);
        if (!success) {
            if (::unlink(QFile::encodeName(path).constData()) == 0) {
                success = true;
                LD_LOGI("success to delete file:%s", utf8(path).constData());
            } else {
                const int code = errno;
                LD_LOGI("code:%lu,fail to delete file:%s", static_cast<unsigned long>(code),
                        utf8(path).constData());
            }
        }
    }
    LD_LOGI("remove file:%s, bSuccess:%d", utf8(path).constData(), success ? 1 : 0);
    return success;
}

// Reads at most limit bytes; false when the file is larger.
bool readBounded(QFile& file, qint64 limit, QByteArray& content)
{
    content = file.read(limit + 1);
    return content.size() <= limit;
}
} // namespace

LdFilePreference* LdFilePreference::instance()
{
    bool created = false;
    LdFilePreference* store =
        LdSingleton<LdFilePreference>::instance([] { return new LdFilePreference(); }, &created);
    // Outside the creation lock: computing the path may send an error event.
    if (created)
        LD_LOGI("first config Preference path:%s", utf8(store->filePath()).constData());
    return store;
}

LdFilePreference::LdFilePreference() : QObject(nullptr), m_bUseGameCache(true) {}

LdFilePreference::LdFilePreference(const QString& gameCacheDir, ErrorReporter reporter, QObject* parent)
    : QObject(parent), m_bUseGameCache(false), m_strFolder(gameCacheDir), m_fnReporter(std::move(reporter))
{
}

void LdFilePreference::report(const QString& message, int code) const
{
    if (m_fnReporter)
        m_fnReporter(message, code);
    else
        reportSelfError(message, code);
}

QString LdFilePreference::filePath()
{
    {
        QMutexLocker locker(&m_pathMutex);
        if (!m_strFilePath.isEmpty())
            return m_strFilePath;
    }
    const QString folder = m_bUseGameCache ? LdSystem::instance()->getGameCachePath() : m_strFolder;
    if (folder.isEmpty()) {
        report(QStringLiteral("preference error, app cache path is null"), -1);
        return QString();
    }
    QMutexLocker locker(&m_pathMutex);
    if (m_strFilePath.isEmpty())
        m_strFilePath = folder + "/" + kFileName;
    return m_strFilePath;
}

int LdFilePreference::readLocked(const QString& path, QByteArray& data)
{
    data.clear();
    QFile file(path);
    if (!file.exists()) {
        LD_LOGI("file not exist: %s", utf8(path).constData());
        return -1;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        LD_LOGW("fail to open: %s", utf8(path).constData());
        return -1;
    }
    QByteArray content;
    const bool whole = readBounded(file, kMaxFileBytes, content);
    file.close();
    if (!whole) {
        LD_LOGW("file too large: %s", utf8(path).constData());
        return -1;
    }
    if (content.isEmpty())
        return 0;
    const int rc = LdXorCodec::decode(data, content);
    if (rc != 0) {
        LD_LOGW("fail to decrypt: %d, %s", rc, content.left(256).constData());
        data.clear();
        return -1;
    }
    LD_LOGI("Decrypt:%d,PreferenceData: %s", rc, data.constData());
    return 0;
}

int LdFilePreference::read(QByteArray& data)
{
    data.clear();
    const QString path = filePath();
    if (path.isEmpty())
        return -1;
    QMutexLocker locker(&m_mutex);
    return readLocked(path, data);
}

int LdFilePreference::read(const QString& key, QString& value)
{
    LD_LOGI("key:%s", utf8(key).constData());
    value.clear();
    if (key.isEmpty())
        return -1;
    QByteArray data;
    const int rc = read(data);
    if (rc != 0) {
        LD_LOGI("fail to read:%d", rc);
        return -1;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        LD_LOGW("fail to parse: %s, error: %s", data.constData(), utf8(error.errorString()).constData());
        return -1;
    }
    const QJsonValue entry = doc.object().value(key);
    if (!entry.isString())
        return -2;
    value = entry.toString();
    return 0;
}

int LdFilePreference::storeObject(const QString& path, const QJsonObject& object, const QString& operation,
                                  QString& errorMessage)
{
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray scrambled;
    if (LdXorCodec::encode(scrambled, json) != 0) {
        errorMessage = operation + " encrypt error";
        return -1;
    }
    QString writeError;
    if (!LdFileUtil::writeFileAtomically(path, scrambled, &writeError)) {
        LD_LOGE("fail to write:%s, %s", utf8(path).constData(), utf8(writeError).constData());
        errorMessage = path + " " + operation + " write fail, reason: " + writeError;
        return -1;
    }
    LD_LOGI("PreferenceData: %s", json.constData());
    return 0;
}

int LdFilePreference::update(const QString& key, const QString& value)
{
    LD_LOGI("key:%s,value:%s", utf8(key).constData(), utf8(value).constData());
    if (key.isEmpty())
        return -1;
    const QString path = filePath();
    if (path.isEmpty())
        return -1;

    // Error events wait until the lock is released: reporting may come back into this store.
    QString errorMessage;
    int result = -1;
    {
        QMutexLocker locker(&m_mutex);
        QByteArray content;
        QFile file(path);
        bool corrupt = false;
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly)) {
                LD_LOGI("fail to open:%s", utf8(path).constData());
                errorMessage = path + " update open fail, reason: " + file.errorString();
            } else {
                corrupt = !readBounded(file, kMaxFileBytes, content);
                file.close();
            }
        }
        if (errorMessage.isEmpty()) {
            QByteArray plain;
            const int rc = content.isEmpty() ? -1 : LdXorCodec::decode(plain, content);
            LD_LOGI("error:%d,data:%s", rc, plain.constData());

            QJsonObject object;
            if (!corrupt && rc == 0 && !plain.isEmpty()) {
                const QJsonDocument doc = QJsonDocument::fromJson(plain);
                if (doc.isObject())
                    object = doc.object();
                else
                    corrupt = true;
            }
            if (corrupt) {
                // The next update starts a new file.
                errorMessage = QStringLiteral("update preferce data is unvalid");
                deleteFile(path);
            } else {
                object.insert(key, value);
                result = storeObject(path, object, QStringLiteral("update"), errorMessage);
                if (result != 0 && errorMessage == QLatin1String("update encrypt error"))
                    LD_LOGI("Encrypt error,key=%s,value:%s", utf8(key).constData(), utf8(value).constData());
            }
        }
    }
    if (!errorMessage.isEmpty())
        report(errorMessage, -1);
    return result;
}

int LdFilePreference::remove(const QString& key)
{
    if (key.isEmpty())
        return -1;
    LD_LOGI("remove:%s", utf8(key).constData());
    const QString path = filePath();
    if (path.isEmpty())
        return 0;

    QString errorMessage;
    int result = -1;
    {
        QMutexLocker locker(&m_mutex);
        QFile file(path);
        QByteArray content;
        bool whole = false;
        if (file.open(QIODevice::ReadOnly)) {
            whole = readBounded(file, kMaxFileBytes, content);
            file.close();
        } else {
            errorMessage = path + " remove open fail";
        }
        QByteArray plain;
        if (errorMessage.isEmpty()) {
            if (!whole || content.isEmpty() || LdXorCodec::decode(plain, content) != 0 || plain.isEmpty())
                errorMessage = QStringLiteral("remove dencrypt error");
        }
        if (errorMessage.isEmpty()) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(plain, &error);
            if (!doc.isObject()) {
                LD_LOGI("fail to remove :%s, %s", utf8(key).constData(),
                        utf8(error.errorString()).constData());
            } else {
                QJsonObject object = doc.object();
                if (!object.contains(key)) {
                    result = 0;
                } else {
                    object.remove(key);
                    result = storeObject(path, object, QStringLiteral("remove"), errorMessage);
                }
            }
        }
    }
    if (!errorMessage.isEmpty())
        report(errorMessage, -1);
    return result;
}

int LdFilePreference::removeGameCachedFile()
{
    const QString path = filePath();
    if (path.isEmpty())
        return -1;
    QMutexLocker locker(&m_mutex);
    return deleteFile(path) ? 0 : -1;
}
