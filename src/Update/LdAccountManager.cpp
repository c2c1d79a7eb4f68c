/*
 * Takes a requestor through login verification over HTTP. UpdateServerConfig must first supply the
 * host that sendRequest puts in front of each path; RequiredAccountVerify then fetches a task id,
 * getAccountVerifyUrl turns it into a page address, CheckAccountVerify asks for the outcome and
 * AccountVerifyFinish forgets the task. The steps are tied together by m_hashTaskIds, keyed by the
 * requestor's address, and the answers come back later as signals.
 */
#include "Update/LdAccountManager.h"

#include "Common/LdLog.h"
#include "Report/LdEventReport.h"
#include "System/LdAppInfo.h"
#include "System/LdSystemDevice.h"
#include "System/LdlanguageManager.h"
#include "Thread/LdRequestThread.h"
#include "Utils/LdInputValidator.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QUrl>

namespace {
QMutex s_instanceMutex;
LdAccountManager* s_instance = nullptr;

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// Escapes all but unreserved characters, so a value cannot end its query item early: "a&b=c"
// becomes "a%26b%3Dc". The result is plain ASCII, which makes fromLatin1 lossless.
QString encoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

void reportFailure(QString message, int code)
{
    message += QString(" (errorCode: %1)").arg(code);
    LD_LOGW("%s", utf8(message).constData());
    LdEventReport::reportSelfErrorMessage(utf8(message).constData(), code);
}
} // namespace

LdAccountManager::LdAccountManager(QObject* parent) : QObject(parent) {}

void LdAccountManager::createInstance(QObject* parent)
{
    QMutexLocker locker(&s_instanceMutex);
    if (!s_instance)
        s_instance = new LdAccountManager(parent);
}

LdAccountManager* LdAccountManager::instance()
{
    QMutexLocker locker(&s_instanceMutex);
    return s_instance;
}

void LdAccountManager::UpdateServerConfig(const QJsonObject& root)
{
    // Off until this configuration proves otherwise, so an index without the section switches
    // login off silently, with no report.
    m_bLoginSwitch = false;
    const QJsonValue login = root.value("resourcesLogin");
    if (!login.isObject())
        return;
    const QJsonObject obj = login.toObject();
    QString error;
    const QJsonValue sw = obj.value("loginSwitch");
    if (!sw.isDouble()) {
        error = QStringLiteral("config error, loginSwitch is invalid");
    } else {
        // Only the number 1 switches on. 0 and 2 switch off without an error, while true or the
        // text "1" is not a number and was refused above.
        m_bLoginSwitch = sw.toDouble() == 1;
        if (!m_bLoginSwitch) {
            m_strHost.clear();
        } else {
            const QJsonValue host = obj.value("host");
            if (!host.isString()) {
                error = QStringLiteral("config error, host is invalid");
            } else {
                m_strHost = host.toString();
                if (m_strHost.isEmpty()) {
                    error = QStringLiteral("config error, host is empty");
                } else if (!LdInputValidator::isWebUrl(QUrl(m_strHost, QUrl::StrictMode))) {
                    // Only a web address: any other scheme would make a local file the service's answer.
                    error = QStringLiteral("config error, host is invalid");
                    m_strHost.clear();
                }
            }
        }
    }
    if (error.isEmpty())
        return;
    // A loginSwitch of 1 set the flag before the host was looked at, so a bad host has to take it
    // back here.
    m_bLoginSwitch = false;
    LD_LOGW("%s", utf8(error).constData());
    LdEventReport::reportSelfErrorMessage(utf8(error).constData(), -1);
}

void LdAccountManager::setTaskId(QObject* requestor, const QString& taskId)
{
    // A null requestor gets an entry but nothing to watch. The watch outlives AccountVerifyFinish,
    // so a second verification by the same object does not connect twice.
    if (requestor && !m_setWatched.contains(requestor)) {
        // A requestor that goes away takes its entry with it, so a later object at the same
        // address never finds a stale task.
        m_setWatched.insert(requestor);
        connect(requestor, &QObject::destroyed, this, [this, requestor] {
            m_hashTaskIds.remove(requestor);
            m_setWatched.remove(requestor);
        });
    }
    m_hashTaskIds.insert(requestor, taskId);
}

// Builds the address and fetches it on a thread of its own, which is deleted once it has finished.
// Only values are encoded, so the names must already fit an address: path "/p" with deviceId "a b"
// and appId "7" gives host + "/p?deviceId=a%20b&appId=7".
template <typename Handler>
void LdAccountManager::sendRequest(const QString& path, const QList<QPair<QString, QString>>& query,
                                   Handler handler)
{
    QStringList items;
    for (const auto& item : query)
        items.append(item.first + "=" + encoded(item.second));
    const QString url = m_strHost + path + "?" + items.join("&");
    LD_LOGI("request url: %s", utf8(url).constData());

    auto* thread = new LdRequestThread();
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // With this manager as the receiver, the handler runs on the manager's thread and is dropped
    // if the manager is destroyed first. Both connections are made before start(), so a quick
    // answer is not missed.
    connect(thread, &LdRequestThread::requestFinished, this,
            [handler, url](int error, const QString& data) { handler(error, data, url); });
    thread->setRequest(url, nullptr);
    thread->start();
}

void LdAccountManager::RequiredAccountVerify(QObject* requestor)
{
    // Empties the entry first: until the new answer arrives, CheckAccountVerify replies 31000
    // instead of asking about the previous task.
    setTaskId(requestor, QString());
    const QString deviceId = LdSystemDevice::instance()->getDid();
    const QString appId = QString::number(LdAppInfo::instance()->getAppId());
    QPointer<QObject> alive(requestor);
    // A QPointer is null both for a requestor passed as null, which is allowed, and for a
    // destroyed one; this flag tells them apart.
    const bool hadRequestor = requestor != nullptr;
    sendRequest("/launcher/getTaskId", {{"deviceId", deviceId}, {"appId", appId}},
                [this, requestor, alive, hadRequestor](int error, const QString& body, const QString& url) {
                    LD_LOGD("%s", utf8(QString("RequiredAccountVerify: request ret: %1, resp: %2 (%3)")
                                           .arg(error)
                                           .arg(body, url))
                                      .constData());
                    // Once the object is gone, setTaskId would add an entry for a dead address and
                    // the signal would hand out a dangling pointer.
                    if (hadRequestor && !alive) {
                        LD_LOGW("RequiredAccountVerify: requestor gone");
                        return;
                    }
                    if (error != 0) {
                        LD_LOGW("RequiredAccountVerify: request failed: %d", error);
                        emit SignalReceiveAccountVerifyTaskId(requestor, QString::number(error), QString());
                        return;
                    }
                    // Failures of the answer itself count from 20000: broken or misshapen JSON and
                    // an empty id give 20000, a service code of 7 gives 20007. Transport errors
                    // above go out under their own number.
                    int code = 20000;
                    QString message;
                    QString taskId;
                    QJsonParseError parseError;
                    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &parseError);
                    const QJsonObject root = document.object();
                    if (parseError.error != QJsonParseError::NoError) {
                        message = "RequiredAccountVerify: api json parse error: " + parseError.errorString();
                    } else if (!root.value("code").isDouble() || !root.value("data").isString()) {
                        message = QStringLiteral("RequiredAccountVerify: api code, data invalid");
                    } else if (root.value("code").toInt() != 0) {
                        code = 20000 + root.value("code").toInt();
                        message = "RequiredAccountVerify: api code not 0: " +
                                  QString::number(root.value("code").toInt());
                    } else {
                        taskId = root.value("data").toString();
                        // Stored before the signal, so a slot can call CheckAccountVerify at once.
                        setTaskId(requestor, taskId);
                        if (!taskId.isEmpty()) {
                            emit SignalReceiveAccountVerifyTaskId(requestor, QString(), taskId);
                            return;
                        }
                        message = QStringLiteral("RequiredAccountVerify: api taskId is empty");
                    }
                    reportFailure(message, code);
                    emit SignalReceiveAccountVerifyTaskId(requestor, QString::number(code), taskId);
                });
}

QString LdAccountManager::getAccountVerifyUrl(const QString& taskId) const
{
    // The base address is joined outside arg(), which applies to the literal alone, so its own
    // percent signs are not taken for placeholders. Nothing is put between the two, so the base
    // must bring its own separator.
    LdAppInfo* info = LdAppInfo::instance();
    // One pass: the encoded texts carry "%" and must not be read as further placeholders.
    return info->getLoginOverseasBaseUrl() + QString("%1/%2/%3/%4?account_id=%5")
                                                 .arg(info->getGameId(), QString::number(info->getAppId()),
                                                      encoded(taskId),
                                                      LdlanguageManager::instance()->currentLanguageCode(),
                                                      encoded(LdSystemDevice::instance()->getDid()));
}

// Asks whether the stored task was completed. True needs both taskResult and loginResult. False
// with an empty code means the task is not done yet; otherwise the code tells why: 31000 without a
// stored task, 30000 for a misshapen answer, 30007 for a service code of 7, 32000 for a finished
// task without login, or the transport error's own number.
void LdAccountManager::CheckAccountVerify(QObject* requestor)
{
    const QString taskId = m_hashTaskIds.value(requestor);
    if (taskId.isEmpty()) {
        emit SignalAccountVerifyCheckResult(requestor, QStringLiteral("31000"), false);
        LD_LOGW("check with empty taskId");
        return;
    }
    const QString deviceId = LdSystemDevice::instance()->getDid();
    const QString appId = QString::number(LdAppInfo::instance()->getAppId());
    QPointer<QObject> alive(requestor);
    sendRequest(
        "/launcher/useTaskId", {{"taskId", taskId}, {"deviceId", deviceId}, {"appId", appId}},
        [this, requestor, alive](int error, const QString& body, const QString& url) {
            LD_LOGD(
                "%s",
                utf8(QString("CheckAccountVerify: request ret: %1, resp: %2 (%3)").arg(error).arg(body, url))
                    .constData());
            if (!alive) {
                LD_LOGW("CheckAccountVerify: requestor gone");
                return;
            }
            if (error != 0) {
                LD_LOGW("CheckAccountVerify: request failed: %d", error);
                emit SignalAccountVerifyCheckResult(requestor, QString::number(error), false);
                return;
            }
            int code = 30000;
            QString message;
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &parseError);
            const QJsonObject root = document.object();
            const QJsonObject data = root.value("data").toObject();
            if (parseError.error != QJsonParseError::NoError) {
                message = "CheckAccountVerify: api json parse error: " + parseError.errorString();
            } else if (!root.value("code").isDouble() || !root.value("data").isObject()) {
                message = QStringLiteral("CheckAccountVerify: api code, data invalid");
            } else if (root.value("code").toInt() != 0) {
                code = 30000 + root.value("code").toInt();
                message =
                    "CheckAccountVerify: api code not 0: " + QString::number(root.value("code").toInt());
            } else if (!data.value("loginResult").isBool() || !data.value("taskResult").isBool()) {
                message = QStringLiteral("CheckAccountVerify: api loginResult, taskResult invalid");
            } else if (!data.value("taskResult").toBool()) {
                // An unfinished task is a regular answer, not a failure, so it skips
                // reportFailure.
                emit SignalAccountVerifyCheckResult(requestor, QString(), false);
                return;
            } else if (data.value("loginResult").toBool()) {
                emit SignalAccountVerifyCheckResult(requestor, QString(), true);
                return;
            } else {
                code = 32000;
                message = QStringLiteral("CheckAccountVerify: user not login");
            }
            reportFailure(message, code);
            emit SignalAccountVerifyCheckResult(requestor, QString::number(code), false);
        });
}

void LdAccountManager::AccountVerifyFinish(QObject* requestor)
{
    if (!m_hashTaskIds.contains(requestor))
        return;
    LD_LOGI("verify finish");
    // The watch in m_setWatched stays for the next verification. A later CheckAccountVerify finds
    // no id and replies 31000.
    m_hashTaskIds.remove(requestor);
}
