/*
 * Decides for each request whether it runs on the manager's own pooled connections or on Qt's http
 * stack. createRequest asks handlesItself, which turns a request down at the first feature the own
 * replies do not cover, and the proxy lookup is its last test. Accepted requests become replies
 * that are children of the manager and share its one pool, which is why the destructor has to take
 * them down in a fixed order.
 */
#include "Network/LdPlainHttpAccessManager.h"

#include "Network/LdPlainHttpConnectionPool.h"
#include "Network/LdPlainHttpReply.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QThread>
#include <QUrl>

// QNetworkReply::manager() is only set by Qt for its own replies; the engine compares it.
#include <QtNetwork/private/qnetworkreply_p.h>

namespace {
bool allNoProxy(const QList<QNetworkProxy>& proxies)
{
    // A list that offers a proxy first and a direct connection second still counts as proxied. An
    // empty list counts as direct.
    for (const QNetworkProxy& proxy : proxies) {
        if (proxy.type() != QNetworkProxy::NoProxy)
            return false;
    }
    return true;
}

bool safeHeaderText(const QByteArray& text)
{
    // A line break inside a name or value would end the header line early and turn the rest into
    // another header.
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    }
    return true;
}
} // namespace

LdPlainHttpAccessManager::LdPlainHttpAccessManager(QObject* parent)
    : QNetworkAccessManager(parent), m_pPool(new LdPlainHttpConnectionPool(this))
{
}

LdPlainHttpAccessManager::~LdPlainHttpAccessManager()
{
    // Our replies give their connections back to the pool, so they go first.
    const QList<LdPlainHttpReply*> replies =
        findChildren<LdPlainHttpReply*>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(replies);
    // Left to QObject, the children would be deleted in the order they were added, the pool before
    // the replies that still use it.
    delete m_pPool;
    m_pPool = nullptr;
}

void LdPlainHttpAccessManager::setIdleTimeout(int ms)
{
    m_pPool->setIdleTimeout(ms);
}

void LdPlainHttpAccessManager::setMaxConnectionsPerHost(int count)
{
    // Only the limit is stored: lowering it closes nothing, and queued requests meet a higher one
    // at the next dispatch.
    m_pPool->setMaxPerHost(count);
}

int LdPlainHttpAccessManager::openConnections(const QString& host, quint16 port) const
{
    return m_pPool->openConnections(host, port);
}

int LdPlainHttpAccessManager::idleConnections(const QString& host, quint16 port) const
{
    return m_pPool->idleConnections(host, port);
}

bool LdPlainHttpAccessManager::noProxyFor(const QUrl& url) const
{
    // Settings are asked from the nearest outwards: the manager's own proxy, its factory, the
    // application's proxy, then the general lookup. DefaultProxy means nothing was set at that
    // level, so the search goes on.
    const QNetworkProxy own = proxy();
    if (own.type() == QNetworkProxy::NoProxy)
        return true;
    if (own.type() != QNetworkProxy::DefaultProxy)
        return false;
    const QNetworkProxyQuery query(url);
    if (QNetworkProxyFactory* factory = proxyFactory())
        return allNoProxy(factory->queryProxy(query));
    if (QNetworkProxy::applicationProxy().type() != QNetworkProxy::NoProxy &&
        QNetworkProxy::applicationProxy().type() != QNetworkProxy::DefaultProxy)
        return false;
    return allNoProxy(QNetworkProxyFactory::proxyForQuery(query));
}

bool LdPlainHttpAccessManager::handlesItself(Operation op, const QNetworkRequest& request,
                                             QIODevice* outgoingData) const
{
    // Sockets belong to the thread they are made on, so a call from another thread is left to Qt.
    if (op != GetOperation || outgoingData || QThread::currentThread() != thread())
        return false;
    const QUrl url = request.url();
    if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host().isEmpty() ||
        !url.userInfo().isEmpty())
        return false;
    // Features of Qt's own http stack that these replies leave out: be conservative and let Qt
    // serve any request that could use one of them.
    if (cache() || isStrictTransportSecurityEnabled() || transferTimeout() > 0 ||
        request.transferTimeout() > 0)
        return false;
    // Qt 5 still follows the deprecated attribute.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const bool follow = request.attribute(QNetworkRequest::FollowRedirectsAttribute).toBool();
    QT_WARNING_POP
    if (follow || request.attribute(QNetworkRequest::SynchronousRequestAttribute).toBool() ||
        request.attribute(QNetworkRequest::BackgroundRequestAttribute).toBool() ||
        request.attribute(QNetworkRequest::Http2DirectAttribute).toBool())
        return false;
    // A policy set on the request outranks the manager's; an unset attribute comes back as an
    // invalid QVariant.
    const QVariant policy = request.attribute(QNetworkRequest::RedirectPolicyAttribute);
    const int redirects = policy.isValid() ? policy.toInt() : int(redirectPolicy());
    if (redirects != QNetworkRequest::ManualRedirectPolicy)
        return false;
    if (QNetworkCookieJar* jar = cookieJar()) {
        if (!jar->cookiesForUrl(url).isEmpty())
            return false;
    }
    const QList<QByteArray> names = request.rawHeaderList();
    for (const QByteArray& name : names) {
        // One unfit header sends the whole request to Qt; none is dropped or altered here.
        if (name.isEmpty() || name.contains(':') || !safeHeaderText(name) ||
            !safeHeaderText(request.rawHeader(name)))
            return false;
    }
    // The lookup may have to ask the system for its proxy settings, which can be slow, so requests
    // refused above do not pay for it.
    return noProxyFor(url);
}

QNetworkReply* LdPlainHttpAccessManager::createRequest(Operation op, const QNetworkRequest& request,
                                                       QIODevice* outgoingData)
{
    if (!handlesItself(op, request, outgoingData))
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    auto* reply = new LdPlainHttpReply(m_pPool, request, this);
    QNetworkReplyPrivate::setManager(reply, this);
    return reply;
}
