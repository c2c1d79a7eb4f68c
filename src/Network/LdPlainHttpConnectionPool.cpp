/*
 * Pairs waiting replies with sockets, separately for each host and port. A request is queued and
 * dispatch serves the queue from the front, with an idle socket, a new one while the limit allows,
 * or not at all until a socket is given back. release either parks a socket as idle or drops it,
 * then has the queue looked at again from the event loop. m_keyOf leads from a socket to its host
 * entry and holds just the sockets the pool still counts; a repeating timer closes idle ones that
 * have grown old.
 */
#include "Network/LdPlainHttpConnectionPool.h"

#include "Network/LdPlainHttpReply.h"

#include <QNetworkProxy>
#include <QTcpSocket>

#include <algorithm>

LdPlainHttpConnectionPool::LdPlainHttpConnectionPool(QObject* parent) : QObject(parent)
{
    m_idleTimer.setSingleShot(false);
    connect(&m_idleTimer, &QTimer::timeout, this, &LdPlainHttpConnectionPool::closeExpired);
}

// One per thread, since pools on different threads can each be inside a socket's signal at the
// same time.
thread_local QTcpSocket* LdPlainHttpConnectionPool::s_pSignalling = nullptr;

LdPlainHttpConnectionPool::~LdPlainHttpConnectionPool()
{
    m_keyOf.clear();
    m_hosts.clear();
    // Open ones and dropped ones whose deferred deletion is still pending.
    const QList<QTcpSocket*> sockets = findChildren<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly);
    for (QTcpSocket* socket : sockets)
        dispose(socket);
}

void LdPlainHttpConnectionPool::dispose(QTcpSocket* socket)
{
    // abort() can emit disconnected, so all receivers are cut off first.
    socket->disconnect();
    socket->abort();
    if (socket == s_pSignalling) {
        // Without a parent the socket outlives the pool until the event loop deletes it, after its
        // signal has returned.
        socket->setParent(nullptr);
        socket->deleteLater();
    } else {
        delete socket;
    }
}

void LdPlainHttpConnectionPool::setIdleTimeout(int ms)
{
    m_nIdleTimeoutMs = qMax(1, ms);
    // The sweep runs at the shorter of the timeout and 5 s: with 120000 ms it runs every 5 s, so a
    // socket can stay a few seconds over its time; with 200 ms it runs every 200 ms.
    if (m_idleTimer.isActive())
        m_idleTimer.start(qMin(m_nIdleTimeoutMs, 5000));
}

QString LdPlainHttpConnectionPool::key(const QString& host, quint16 port)
{
    // A host name cannot hold a line feed, so two different pairs cannot share a key. Host text is
    // compared as given, including case.
    return host + QLatin1Char('\n') + QString::number(port);
}

void LdPlainHttpConnectionPool::request(LdPlainHttpReply* reply, const QString& host, quint16 port,
                                        bool fresh)
{
    const QString hostKey = key(host, port);
    Host& entry = m_hosts[hostKey];
    entry.host = host;
    entry.port = port;
    Waiting waiting;
    waiting.reply = reply;
    waiting.fresh = fresh;
    entry.waiting.append(waiting);
    // Runs at once, so attachConnection may be called, and the pool even destroyed, before this
    // returns. Nothing may touch members after it.
    dispatch(hostKey);
}

void LdPlainHttpConnectionPool::cancel(LdPlainHttpReply* reply)
{
    // The reply's host is not passed in, so all queues are searched; entries whose reply has been
    // deleted go too. A socket already handed over is not affected.
    for (Host& entry : m_hosts) {
        entry.waiting.erase(
            std::remove_if(entry.waiting.begin(), entry.waiting.end(),
                           [reply](const Waiting& w) { return w.reply == reply || !w.reply; }),
            entry.waiting.end());
    }
}

QTcpSocket* LdPlainHttpConnectionPool::open(Host& entry)
{
    auto* socket = new QTcpSocket(this);
    // The manager only hands us requests that no proxy applies to.
    socket->setProxy(QNetworkProxy::NoProxy);
    // Counted before it is connected, so that connections still being set up fill slots as well.
    entry.sockets.append(socket);
    m_keyOf.insert(socket, key(entry.host, entry.port));
    // Unbuffered: the answer's head is read in blocks and its body straight into the reader's buffer.
    socket->connectToHost(entry.host, entry.port, QIODevice::ReadWrite | QIODevice::Unbuffered);
    return socket;
}

void LdPlainHttpConnectionPool::dispatch(const QString& hostKey)
{
    auto it = m_hosts.find(hostKey);
    if (it == m_hosts.end())
        return;
    while (!it->waiting.isEmpty()) {
        Host& entry = it.value();
        const Waiting next = entry.waiting.first();
        if (!next.reply) {
            entry.waiting.removeFirst();
            continue;
        }
        QTcpSocket* socket = nullptr;
        bool reused = false;
        if (!next.fresh && !entry.idle.isEmpty()) {
            // The most recently used one: the least likely to have been closed by the server.
            socket = entry.idle.takeLast().socket;
            // Takes off the handlers set by watchIdle, which would otherwise drop the socket when
            // the new answer arrives.
            disconnect(socket, nullptr, this, nullptr);
            reused = true;
        } else if (entry.sockets.size() < m_nMaxPerHost) {
            socket = open(entry);
        } else if (next.fresh && !entry.idle.isEmpty()) {
            // All slots taken and one of them idle: close it to make room for the fresh one.
            QTcpSocket* old = entry.idle.takeFirst().socket;
            // With a limit of 6, all open and one idle, this leaves 5, and the next round opens
            // the new socket.
            drop(old);
            continue;
        } else {
            // Reached only with no idle socket and no free slot, so those further back could not
            // be served either.
            break;
        }
        // Taken off the queue before the handover, because attachConnection can lead back into the
        // pool and the same entry must not be served twice.
        entry.waiting.removeFirst();
        if (entry.idle.isEmpty() && m_idleTimer.isActive()) {
            bool anyIdle = false;
            for (const Host& h : qAsConst(m_hosts))
                anyIdle = anyIdle || !h.idle.isEmpty();
            if (!anyIdle)
                m_idleTimer.stop();
        }
        const QPointer<LdPlainHttpConnectionPool> self(this);
        next.reply->attachConnection(socket, reused);
        // The reply may have ended (and its receiver the whole manager), or released sockets.
        if (!self)
            return;
        // Looked up again because a new host added during the handover can invalidate the
        // iterator.
        it = m_hosts.find(hostKey);
        if (it == m_hosts.end())
            return;
    }
}

void LdPlainHttpConnectionPool::scheduleDispatch(const QString& hostKey)
{
    // Never hand a socket over inside the caller's own handling of its answer.
    QMetaObject::invokeMethod(
        this, [this, hostKey] { dispatch(hostKey); }, Qt::QueuedConnection);
}

void LdPlainHttpConnectionPool::release(QTcpSocket* socket, bool reusable)
{
    // A socket that was already dropped has no key, so giving it back again does nothing.
    const auto keyIt = m_keyOf.constFind(socket);
    if (keyIt == m_keyOf.constEnd())
        return;
    const QString hostKey = keyIt.value();
    if (!reusable || socket->state() != QAbstractSocket::ConnectedState) {
        drop(socket);
        // Dropping the socket freed a slot, which a queued request may now use.
        scheduleDispatch(hostKey);
        return;
    }
    Host& entry = m_hosts[hostKey];
    Idle idle;
    idle.socket = socket;
    idle.since.start();
    entry.idle.append(idle);
    watchIdle(socket);
    // A running timer is left alone; restarting it on each release would keep pushing the sweep
    // back under steady traffic.
    if (!m_idleTimer.isActive())
        m_idleTimer.start(qMin(m_nIdleTimeoutMs, 5000));
    if (!entry.waiting.isEmpty())
        scheduleDispatch(hostKey);
}

void LdPlainHttpConnectionPool::drop(QTcpSocket* socket)
{
    const QString hostKey = m_keyOf.take(socket);
    auto it = m_hosts.find(hostKey);
    if (it != m_hosts.end()) {
        it->sockets.removeAll(socket);
        it->idle.erase(std::remove_if(it->idle.begin(), it->idle.end(),
                                      [socket](const Idle& i) { return i.socket == socket; }),
                       it->idle.end());
    }
    // Done before abort(), whose disconnected signal would otherwise bring an idle socket's
    // handler back into drop.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    // Often called from inside one of the socket's own signals.
    socket->deleteLater();
}

void LdPlainHttpConnectionPool::watchIdle(QTcpSocket* socket)
{
    // An idle socket that becomes readable was closed by the server or sent something unasked.
    connect(socket, &QIODevice::readyRead, this, [this, socket] { idleSocketReadable(socket); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
        // Read before drop, which removes the socket's key.
        const QString hostKey = m_keyOf.value(socket);
        drop(socket);
        scheduleDispatch(hostKey);
    });
}

void LdPlainHttpConnectionPool::idleSocketReadable(QTcpSocket* socket)
{
    const QString hostKey = m_keyOf.value(socket);
    drop(socket);
    scheduleDispatch(hostKey);
}

void LdPlainHttpConnectionPool::closeExpired()
{
    // Gathered first and dropped afterwards, since drop changes the idle lists being walked here.
    QList<QTcpSocket*> expired;
    bool anyIdle = false;
    for (const Host& entry : qAsConst(m_hosts)) {
        for (const Idle& idle : entry.idle) {
            if (idle.since.hasExpired(m_nIdleTimeoutMs))
                expired.append(idle.socket);
            else
                anyIdle = true;
        }
    }
    for (QTcpSocket* socket : qAsConst(expired))
        drop(socket);
    if (!anyIdle)
        m_idleTimer.stop();
}

int LdPlainHttpConnectionPool::openConnections(const QString& host, quint16 port) const
{
    const auto it = m_hosts.constFind(key(host, port));
    // Includes sockets that are still connecting. The lookup adds no entry for an unknown host.
    return it == m_hosts.constEnd() ? 0 : it->sockets.size();
}

int LdPlainHttpConnectionPool::idleConnections(const QString& host, quint16 port) const
{
    const auto it = m_hosts.constFind(key(host, port));
    return it == m_hosts.constEnd() ? 0 : it->idle.size();
}
