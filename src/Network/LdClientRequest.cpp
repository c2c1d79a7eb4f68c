/*
 * Sends one http or https request at a time through Qt and passes the decoded body, or a failure
 * code and text, to ldFinished. startRequest resets what the previous request left, checks the
 * address and sends; the body is then collected piece by piece, and the reply's finished signal
 * settles the result. Two timers watch the transfer and end it by closing the reply, leaving the
 * cause in m_eEndReason for clientFinished to read.
 */
#include "Network/LdClientRequest.h"

#include "Common/LdLog.h"
#include "Utils/LdInputValidator.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>

LdClientRequest::LdClientRequest(const QString& url, QObject* parent)
    : QObject(parent), m_manager(this), m_timer(this), m_inactivityTimer(this)
{
    if (!url.isEmpty())
        m_url = QUrl::fromUserInput(url);
    m_timer.setSingleShot(true);
    m_inactivityTimer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &LdClientRequest::onTimeOut);
    connect(&m_inactivityTimer, &QTimer::timeout, this, &LdClientRequest::onInactive);
}

LdClientRequest::~LdClientRequest()
{
    // clientFinished returns early on this flag, so an end that still arrives during teardown is
    // not reported.
    m_bAborted = true;
    m_timer.stop();
    m_inactivityTimer.stop();
    m_strData.clear();
    m_baBody.clear();
    m_bDataReceived = false;
}

int LdClientRequest::getRequest(const QMap<QString, QString>* headers, int timeOutMs)
{
    return startRequest(false, nullptr, headers, timeOutMs, false);
}

int LdClientRequest::postRequest(const QString* body, const QMap<QString, QString>* headers, int timeOutMs,
                                 bool ignoreSsl)
{
    return startRequest(true, body, headers, timeOutMs, ignoreSsl);
}

int LdClientRequest::startRequest(bool post, const QString* body, const QMap<QString, QString>* headers,
                                  int timeOutMs, bool ignoreSsl)
{
    // The old reply goes first, so that its late signals cannot touch the buffers and flags reset
    // below.
    dropReply();
    m_timer.stop();
    m_inactivityTimer.stop();
    m_strData.clear();
    m_baBody.clear();
    m_bDataReceived = false;
    m_bAborted = false;
    m_bFinished = false;
    m_eEndReason = EndReason::None;

    if (!m_url.isValid()) {
        const QString reason =
            m_url.errorString().isEmpty() ? QStringLiteral("invalid url") : m_url.errorString();
        LD_LOGI("invalid url: %s", reason.toUtf8().constData());
        // Emitted before startRequest returns, so a receiver has to be connected before the
        // request is started.
        finish(-1, reason);
        return -1;
    }
    // Servers only: a file or other scheme would make something local the answer.
    if (!LdInputValidator::isWebUrl(m_url)) {
        const QString reason = QStringLiteral("not an http or https address");
        LD_LOGW("%s: %s", reason.toUtf8().constData(),
                LdInputValidator::printable(m_url.toString()).toUtf8().constData());
        finish(-1, reason);
        return -1;
    }

    QNetworkRequest request(m_url);
    if (headers) {
        for (auto it = headers->constBegin(); it != headers->constEnd(); ++it)
            request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    }
    if (post && ignoreSsl) {
        QSslConfiguration ssl = request.sslConfiguration();
        ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        request.setSslConfiguration(ssl);
    }

    if (post) {
        const QByteArray bytes = (body && !body->isEmpty()) ? body->toUtf8() : QByteArray();
        m_pReply = m_manager.post(request, bytes);
    } else {
        m_pReply = m_manager.get(request);
    }
    if (!m_pReply) {
        finish(-1, QStringLiteral("reply is null"));
        return -1;
    }

    m_pReply->setReadBufferSize(kReadAheadBytes);
    // This timer is not stopped by the first data; onTimeOut then sees m_bDataReceived and does
    // nothing.
    m_timer.setInterval(timeOutMs);
    m_timer.start();
    connect(m_pReply, &QNetworkReply::finished, this, &LdClientRequest::clientFinished);
    connect(m_pReply, &QNetworkReply::readyRead, this, &LdClientRequest::clinetReadyRead);
    return 0;
}

void LdClientRequest::onTimeOut()
{
    m_timer.stop();
    if (m_bDataReceived || !m_pReply || !m_pReply->isRunning())
        return;
    LD_LOGI("RequestTimeout url:%s", m_pReply->url().toString().toUtf8().constData());
    // Set before close(), which may emit finished at once: clientFinished needs the reason to tell
    // this end from an ordinary one.
    m_eEndReason = EndReason::TimeOut;
    m_pReply->close();
}

void LdClientRequest::onInactive()
{
    if (!m_pReply || !m_pReply->isRunning())
        return;
    LD_LOGI("RequestInactive url:%s, no data for %d ms", m_pReply->url().toString().toUtf8().constData(),
            m_nInactivityMs);
    m_eEndReason = EndReason::Inactive;
    m_pReply->close();
}

void LdClientRequest::clinetReadyRead()
{
    if (!m_pReply || m_bFinished)
        return;
    m_bDataReceived = true;
    // Read as it comes so that the cap holds and a stall after the first data can be told apart.
    const qint64 room = m_llMaxBodyBytes - m_baBody.size();
    // With a cap of 100 bytes and 90 held, room is 10: 10 more bytes are taken, 11 end the
    // request.
    if (m_pReply->bytesAvailable() > room) {
        LD_LOGW("response body over %lld bytes, url:%s", m_llMaxBodyBytes,
                m_pReply->url().toString().toUtf8().constData());
        m_eEndReason = EndReason::TooLarge;
        m_timer.stop();
        m_inactivityTimer.stop();
        // Dropping the reply disconnects clientFinished from it, so the failure has to be reported
        // from here.
        dropReply();
        m_baBody.clear();
        finish(-1, QString::fromLatin1(kBodyTooLargeText));
        return;
    }
    m_baBody += m_pReply->readAll();
    // Starting a running timer begins its count again, so the limit applies to the gap between two
    // pieces, not to the whole transfer.
    m_inactivityTimer.start(m_nInactivityMs);
}

void LdClientRequest::clientFinished()
{
    m_timer.stop();
    m_inactivityTimer.stop();
    if (m_bAborted) {
        LD_LOGI("%s, request aborted!!!", m_url.toString().toUtf8().constData());
        return;
    }
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply && reply != m_pReply)
        return; // an earlier request's reply
    if (!m_pReply) {
        finish(-1, QStringLiteral("reply is null"));
        return;
    }
    const int status = m_pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString errorText = m_pReply->errorString();
    LD_LOGI("code:%d, %s, %s", status, m_url.toString().toUtf8().constData(), errorText.toUtf8().constData());

    // Decided before the status: a transfer that stalled halfway can carry status 200, and its
    // partial body must not pass as a success.
    switch (m_eEndReason) {
    case EndReason::TimeOut:
    case EndReason::Inactive:
        finish(-1, errorText);
        return;
    case EndReason::TooLarge:
        finish(-1, QString::fromLatin1(kBodyTooLargeText));
        return;
    case EndReason::None:
        break;
    }

    if (status >= 200 && status <= 299) {
        if (m_pReply->bytesAvailable() > m_llMaxBodyBytes - m_baBody.size()) {
            finish(-1, QString::fromLatin1(kBodyTooLargeText));
            return;
        }
        m_baBody += m_pReply->readAll();
        // Decoded in one go at the end, since a character of several UTF-8 bytes can be split
        // between two pieces.
        m_strData += QString::fromUtf8(m_baBody);
        m_baBody.clear();
        finish(0, m_strData);
        return;
    }
    const QString message = m_pReply->error() != QNetworkReply::NoError ? errorText : QString();
    // A 404 is reported as error 404 with Qt's text. A reply that never got a status reads as 0,
    // which would mean success to the receiver, so it becomes -1.
    finish(status == 0 ? -1 : status, message);
}

void LdClientRequest::finish(int error, const QString& data)
{
    if (m_bFinished)
        return;
    // Set before the signal: a receiver may start the next request from its slot, which sets the
    // flag back to false, and setting it afterwards would silence that request.
    m_bFinished = true;
    emit ldFinished(error, data);
}

void LdClientRequest::dropReply()
{
    if (!m_pReply)
        return;
    QNetworkReply* old = m_pReply;
    m_pReply = nullptr;
    // Never QNetworkReply::abort(): an answer that has ended has its end queued, and an abort
    // before it arrives makes Qt set the reply's error twice. Deleting the reply ends its transfer
    // and drops what was queued for it; deferred, since this may run inside its own signal.
    old->disconnect(this);
    old->deleteLater();
}

void LdClientRequest::abort()
{
    // Unlike a time-out, this way out does not call finish, so no ldFinished follows.
    m_bAborted = true;
    m_timer.stop();
    m_inactivityTimer.stop();
    dropReply();
}

void LdClientRequest::clear()
{
    m_timer.stop();
    m_inactivityTimer.stop();
    m_strData.clear();
    m_baBody.clear();
    m_bDataReceived = false;
    m_bAborted = false;
}

void LdClientRequest::setConnectTimeOut(int nTimeOut)
{
    // Cleared so that onTimeOut acts again even if data has already come: the next piece must then
    // arrive within nTimeOut ms. With no running reply the expiry does nothing.
    m_bDataReceived = false;
    m_timer.stop();
    m_timer.setInterval(nTimeOut);
    m_timer.start();
}
