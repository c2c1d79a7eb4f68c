#pragma once

#include <QNetworkAccessManager>

class LdPlainHttpConnectionPool;

// A network manager whose plain-http GETs without a proxy run on its own connections and replies
// (LdPlainHttpReply) on the manager's thread, which read the answer's head in blocks and the body
// without a copy in between. Everything else (https, other operations, proxies, caches, cookies,
// followed redirects, timeouts) goes to Qt's own implementation unchanged.
class LdPlainHttpAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit LdPlainHttpAccessManager(QObject* parent = nullptr);
    ~LdPlainHttpAccessManager() override;

    // How long an idle connection is kept (120 s by default).
    void setIdleTimeout(int ms);
    // Connections per host and port, 6 by default; requests beyond wait for one.
    void setMaxConnectionsPerHost(int count);
    // Connections to this host and port that are open (busy or idle) and idle.
    int openConnections(const QString& host, quint16 port) const;
    int idleConnections(const QString& host, quint16 port) const;

    // Whether this request would get a reply of our own.
    bool handlesItself(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) const;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoingData = nullptr) override;

private:
    bool noProxyFor(const QUrl& url) const;

    LdPlainHttpConnectionPool* m_pPool = nullptr;
};
