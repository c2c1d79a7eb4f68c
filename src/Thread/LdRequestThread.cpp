/*
 * Runs one HTTP request inside a worker thread's event loop. The setters only store the url,
 * pointers and mode; run() builds and starts the request on the worker, then stays in exec() until
 * an outcome arrives. The reply, a refused start and an empty url all end in deliver(), which
 * passes on the first outcome and ends the loop.
 */
#include "Thread/LdRequestThread.h"

#include "Common/LdLog.h"
#include "Network/LdClientRequest.h"

LdRequestThread::LdRequestThread(QObject* parent) : QThread(parent) {}

LdRequestThread::~LdRequestThread()
{
    delete m_pRequest;
    m_pRequest = nullptr;
    if (isRunning()) {
        requestInterruption();
        quit();
    }
}

int LdRequestThread::setRequest(const QString& url, QMap<QString, QString>* headers)
{
    if (url.isEmpty())
        return -1;
    m_strUrl = url;
    m_pHeaders = headers;
    m_bPost = false;
    return 0;
}

int LdRequestThread::setPostRequest(const QString& url, const QString* body, QMap<QString, QString>* headers,
                                    bool ignoreSslErrors)
{
    if (url.isEmpty())
        return -1;
    m_strUrl = url;
    m_pBody = body;
    m_pHeaders = headers;
    m_bIgnoreSsl = ignoreSslErrors;
    m_bPost = true;
    return 0;
}

void LdRequestThread::setTimeOut(int ms)
{
    // Zero is kept as given: -1 becomes 10000, 0 stays 0.
    m_nTimeOut = ms < 0 ? kDefaultTimeOutMs : ms;
}

void LdRequestThread::run()
{
    startRequest();
    // If startRequest() has already delivered an error, its quit() makes exec() return at once
    // instead of waiting for a reply that will not come.
    exec();
    if (m_pRequest) {
        m_pRequest->abort();
        // The request, its manager and replies belong to this thread: free them here.
        delete m_pRequest;
        m_pRequest = nullptr;
    }
    LD_LOGI("exit LdRequestThread:%s", m_strUrl.toUtf8().constData());
}

void LdRequestThread::startRequest()
{
    delete m_pRequest;
    m_pRequest = nullptr;
    m_bDelivered = false;

    if (m_strUrl.isEmpty()) {
        deliver(-1, QStringLiteral("null of url"));
        return;
    }

    m_pRequest = new LdClientRequest(m_strUrl);
    if (m_nInactivityMs >= 0)
        m_pRequest->setInactivityTimeOut(m_nInactivityMs);
    if (m_llMaxBodyBytes >= 0)
        m_pRequest->setMaxBodyBytes(m_llMaxBodyBytes);
    // With the request as context object, the lambda runs on the worker, where the request was
    // created, and the connection ends when the request is deleted.
    connect(m_pRequest, &LdClientRequest::ldFinished, m_pRequest,
            [this](int error, const QString& data) { deliver(error, data); });

    const int rc = m_bPost ? m_pRequest->postRequest(m_pBody, m_pHeaders, m_nTimeOut, m_bIgnoreSsl)
                           : m_pRequest->getRequest(m_pHeaders, m_nTimeOut);
    if (rc != 0)
        deliver(-1, QStringLiteral("error of request"));
}

void LdRequestThread::deliver(int error, const QString& data)
{
    // A request that fails to start reports its own reason first; only that one reaches the caller.
    if (m_bDelivered.exchange(true))
        return;
    // Emitted from the creator's thread, whatever connection type the caller chose.
    QMetaObject::invokeMethod(
        this, [this, error, data] { emit requestFinished(error, data); }, Qt::QueuedConnection);
    quit();
}
