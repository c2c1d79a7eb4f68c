#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QTcpSocket;
class LdPlainHttpReply;

// The plain-http connections of one manager, on the manager's thread: per host and port at most
// kMaxPerHost sockets (or as many as the owner sets), idle ones kept for the next request and closed after a
// while, requests queued in arrival order while all are busy. A socket belongs either to the pool (idle) or
// to the one reply it was handed to, which gives it back when its answer has ended.
class LdPlainHttpConnectionPool : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxPerHost = 6;
    static constexpr int kDefaultIdleTimeoutMs = 120000;

    explicit LdPlainHttpConnectionPool(QObject* parent = nullptr);
    ~LdPlainHttpConnectionPool() override;

    void setIdleTimeout(int ms);
    int idleTimeout() const { return m_nIdleTimeoutMs; }
    // Sockets per host and port (at least 1); requests beyond wait for one.
    void setMaxPerHost(int count) { m_nMaxPerHost = qMax(1, count); }
    int maxPerHost() const { return m_nMaxPerHost; }

    // The reply gets a socket through LdPlainHttpReply::attachConnection, at once or when one is
    // free. fresh: never an idle one (a request that failed on a reused connection).
    void request(LdPlainHttpReply* reply, const QString& host, quint16 port, bool fresh);
    // The reply no longer waits (destroyed or aborted while queued).
    void cancel(LdPlainHttpReply* reply);
    // Gives a socket back; only a socket whose answer was read to its end is reusable.
    void release(QTcpSocket* socket, bool reusable);

    // Marks the socket whose signal is being handled on this thread: it is never deleted from
    // inside its own signal (a receiver may end the manager, and with it this pool, right there).
    class SignalScope
    {
    public:
        explicit SignalScope(QTcpSocket* socket) : m_pPrevious(s_pSignalling) { s_pSignalling = socket; }
        ~SignalScope() { s_pSignalling = m_pPrevious; }
        SignalScope(const SignalScope&) = delete;
        SignalScope& operator=(const SignalScope&) = delete;

    private:
        QTcpSocket* m_pPrevious;
    };

    // Sockets open for this host and port (busy and idle).
    int openConnections(const QString& host, quint16 port) const;
    int idleConnections(const QString& host, quint16 port) const;

private:
    struct Waiting
    {
        QPointer<LdPlainHttpReply> reply;
        bool fresh = false;
    };
    struct Idle
    {
        QTcpSocket* socket = nullptr;
        QElapsedTimer since;
    };
    struct Host
    {
        QString host;
        quint16 port = 0;
        QList<QTcpSocket*> sockets;
        QList<Idle> idle;
        QList<Waiting> waiting;
    };

    static QString key(const QString& host, quint16 port);
    QTcpSocket* open(Host& entry);
    void drop(QTcpSocket* socket);
    void scheduleDispatch(const QString& hostKey);
    void dispatch(const QString& hostKey);
    void watchIdle(QTcpSocket* socket);
    void idleSocketReadable(QTcpSocket* socket);
    void closeExpired();

    static void dispose(QTcpSocket* socket);

    static thread_local QTcpSocket* s_pSignalling;

    QHash<QString, Host> m_hosts;
    QHash<QTcpSocket*, QString> m_keyOf;
    QTimer m_idleTimer;
    int m_nIdleTimeoutMs = kDefaultIdleTimeoutMs;
    int m_nMaxPerHost = kMaxPerHost;
};
