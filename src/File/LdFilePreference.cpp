/*
 * Keeps string preferences in one scrambled JSON file, with changes queued in a write-behind
 * writer. Each operation gets the path first, then takes m_mutex and works on the newest content,
 * which is the writer's pending content if there is any and otherwise the file. update and remove
 * decode that content, change one key and queue the whole object again. Errors are gathered in a
 * string under the lock and reported after it is released.
 */
#include "File/LdFilePreference.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "Encrypt/LdXorCodec.h"
#include "File/LdFileUtil.h"
#include "File/LdFileWriteBehind.h"
#include "Report/LdEventReport.h"
#include "System/LdSystem.h"

#include <QCoreApplication>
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

// False also when there was no file to delete, which removeGameCachedFile() passes on as -1.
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
                // errno is saved at once, because the logging that follows may change it.
                const int code = errno;
                LD_LOGI("code:%lu,fail to delete file:%s", static_cast<unsigned long>(code),
                        utf8(path).constData());
            }
        }
    }
    LD_LOGI("remove file:%s, bSuccess:%d", utf8(path).constData(), success ? 1 : 0);
    return success;
}

// Everything changed before the program ends reaches the disk, whoever forgets to flush.
void flushInstanceAtExit()
{
    // Without this test, instance() would create a store at exit just to flush it.
    if (LdSingleton<LdFilePreference>::exists())
        LdFilePreference::instance()->flush();
}

// Reads at most limit bytes; false when the file is larger.
bool readBounded(QFile& file, qint64 limit, QByteArray& content)
{
    // The extra byte shows that the file is too large; content then holds limit + 1 bytes and is
    // not the whole file.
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
    if (created) {
        // Qt runs post routines when the QCoreApplication object is destroyed. Only the caller
        // that created the store gets here, so the routine is registered once.
        qAddPostRoutine(flushInstanceAtExit);
        LD_LOGI("first config Preference path:%s", utf8(store->filePath()).constData());
    }
    return store;
}

LdFilePreference::LdFilePreference() : QObject(nullptr), m_bUseGameCache(true), m_pWriter(makeWriter()) {}

LdFilePreference::LdFilePreference(const QString& gameCacheDir, ErrorReporter reporter, QObject* parent)
    : QObject(parent), m_bUseGameCache(false), m_strFolder(gameCacheDir), m_fnReporter(std::move(reporter)),
      m_pWriter(makeWriter())
{
}

LdFilePreference::~LdFilePreference() = default;

std::unique_ptr<LdFileWriteBehind> LdFilePreference::makeWriter()
{
    return std::make_unique<LdFileWriteBehind>(
        [this](const QString& path, const QString& operation, const QString& error) {
            report(path + " " + operation + " write fail, reason: " + error, -1);
        },
        kWriteDelayMs);
}

// Must not be called with m_mutex held: a reporter that comes back into this store would wait for
// a lock its own thread holds, as QMutex is not recursive by default.
void LdFilePreference::report(const QString& message, int code) const
{
    if (m_fnReporter)
        m_fnReporter(message, code);
    else
        reportSelfError(message, code);
}

// Finds the path on first success and keeps it. m_pathMutex is released while the folder is looked
// up and while an error is reported, so two threads may both do the lookup; the second test under
// the lock keeps the path stored first. A failure is not remembered, so the next call tries again.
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

// The caller holds m_mutex. True means that a file exists, not that it could be read: openError
// must be empty and whole must be true before content is used.
bool LdFilePreference::currentContent(const QString& path, QByteArray& content, bool& whole,
                                      QString& openError)
{
    content.clear();
    whole = true;
    openError.clear();
    // The queue is asked before the disk because the file may still hold older content, or may
    // still be there although its removal is queued.
    switch (m_pWriter->pending(&content)) {
    case LdFileWriteBehind::Pending::Write:
        return true;
    case LdFileWriteBehind::Pending::Remove:
        return false;
    case LdFileWriteBehind::Pending::None:
        break;
    }
    // Nothing pending means no write in flight either: the file is as the last write left it.
    QFile file(path);
    if (!file.exists())
        return false;
    if (!file.open(QIODevice::ReadOnly)) {
        openError = file.errorString();
        return true;
    }
    whole = readBounded(file, kMaxFileBytes, content);
    file.close();
    return true;
}

// The caller holds m_mutex. An existing but empty file counts as success with empty data, while a
// missing, unreadable or oversized one gives -1.
int LdFilePreference::readLocked(const QString& path, QByteArray& data)
{
    data.clear();
    QByteArray content;
    bool whole = true;
    QString openError;
    if (!currentContent(path, content, whole, openError)) {
        LD_LOGI("file not exist: %s", utf8(path).constData());
        return -1;
    }
    if (!openError.isEmpty()) {
        LD_LOGW("fail to open: %s", utf8(path).constData());
        return -1;
    }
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
    // The path comes before the lock because filePath() may report an error.
    const QString path = filePath();
    if (path.isEmpty())
        return -1;
    QMutexLocker locker(&m_mutex);
    return readLocked(path, data);
}

// Parses the whole file for each lookup. An empty file reads successfully but is not valid JSON,
// so it gives -1 and not the -2 of a missing key.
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
    // value() gives an undefined value for a missing key, so the one isString() test below turns
    // both a missing key and a value of another type, such as a number, into -2.
    const QJsonValue entry = doc.object().value(key);
    if (!entry.isString())
        return -2;
    value = entry.toString();
    return 0;
}

// The caller holds m_mutex, so the object still matches the newest content when it is queued. A
// result of 0 means queued, not written: a later write failure reaches the reporter through the
// writer's callback.
int LdFilePreference::storeObject(const QString& path, const QJsonObject& object, const QString& operation,
                                  QString& errorMessage)
{
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray scrambled;
    if (LdXorCodec::encode(scrambled, json) != 0) {
        errorMessage = operation + " encrypt error";
        return -1;
    }
    m_pWriter->write(path, scrambled, operation);
    LD_LOGI("PreferenceData: %s", json.constData());
    return 0;
}

// Sets one key and keeps the others. A missing or empty file starts a new object. Content that is
// oversized or not a JSON object is deleted and reported, and the call returns -1 without storing
// the value, so the caller has to call again to store it.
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
        bool whole = true;
        QString openError;
        // The result can be ignored: a missing file leaves content empty, whole true and openError
        // empty, and so takes the same way as an empty file.
        currentContent(path, content, whole, openError);
        if (!openError.isEmpty()) {
            LD_LOGI("fail to open:%s", utf8(path).constData());
            errorMessage = path + " update open fail, reason: " + openError;
        } else {
            bool corrupt = !whole;
            QByteArray plain;
            // The -1 for empty content is no error here; it only skips the parsing, so that object
            // stays empty and receives its first key.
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
                // Only a file can be corrupt (pending content is always whole), so nothing is
                // pending and the file can go at once. The next update starts a new file.
                errorMessage = QStringLiteral("update preferce data is unvalid");
                deleteFile(path);
            } else {
                // insert() replaces the value if the key is already there.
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

// Takes one key out and queues the rest. A key that is not there counts as success and causes no
// write. Unlike update, a missing file is reported as an error, and unusable content is left in
// place.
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
        QByteArray content;
        bool whole = true;
        QString openError;
        if (!currentContent(path, content, whole, openError) || !openError.isEmpty())
            errorMessage = path + " remove open fail";
        QByteArray plain;
        if (errorMessage.isEmpty()) {
            // The order matters: decode() fills plain, so plain can be tested only after it.
            if (!whole || content.isEmpty() || LdXorCodec::decode(plain, content) != 0 || plain.isEmpty())
                errorMessage = QStringLiteral("remove dencrypt error");
        }
        if (errorMessage.isEmpty()) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(plain, &error);
            // This failure is only logged; errorMessage stays empty, so no error event is sent.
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

// Drops all preferences by deleting the file. 0 means there was something to delete; with no file,
// or with a removal already queued, the result is -1.
int LdFilePreference::removeGameCachedFile()
{
    const QString path = filePath();
    if (path.isEmpty())
        return -1;
    QMutexLocker locker(&m_mutex);
    // m_mutex keeps update and remove from queuing a write between this look and the deletion.
    const LdFileWriteBehind::Pending pending = m_pWriter->pending();
    if (pending == LdFileWriteBehind::Pending::None)
        return deleteFile(path) ? 0 : -1;
    // The file as the store sees it is the pending one: its deletion joins the queue.
    const bool present = pending == LdFileWriteBehind::Pending::Write;
    // Deleting the file directly would not last, since the pending write would create it again.
    if (present)
        m_pWriter->remove(path);
    LD_LOGI("remove file:%s, bSuccess:%d", utf8(path).constData(), present ? 1 : 0);
    return present ? 0 : -1;
}

int LdFilePreference::flush()
{
    // m_mutex is not taken, so a flush does not hold up readers while it waits for the disk.
    return m_pWriter->flush();
}

void LdFilePreference::setWriteDelay(int ms)
{
    m_pWriter->setDelay(ms);
}
