/*
 * Relays local TCP connections to one upstream port and holds each answer back for a set time.
 * start moves the object to its own thread, where the server, sockets and timer are made and used,
 * so the links need no lock. Requests go on at once, or wait until the upstream is connected.
 * Answers pass through readUpstream into a queue with due times, and pump, driven by the timer,
 * writes them out and closes finished links.
 */
#include "LdDelayProxy.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace {
// Tested before a read, so one read can still take the queue past it.
constexpr qint64 kMaxQueued = 4 * 1024 * 1024;
}

LdDelayProxy::LdDelayProxy(quint16 upstreamPort, int delayMs)
    : m_upstreamPort(upstreamPort), m_delayMs(delayMs), m_clock(new QElapsedTimer)
{
}

LdDelayProxy::~LdDelayProxy()
{
    if (m_thread) {
        QThread* caller = QThread::currentThread();
        QMetaObject::invokeMethod(
            this,
            [this, caller] {
                for (Link* link : qAsConst(m_links)) {
                    delete link->client;
                    delete link->upstream;
                    delete link;
                }
                m_links.clear();
                delete m_server;
                delete m_timer;
                // Qt lets an object be moved only from the thread it lives in, so this runs on the
                // relay thread.
                moveToThread(caller);
            },
            Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
        delete m_thread;
    }
}

quint16 LdDelayProxy::start()
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("delay-proxy"));
    moveToThread(m_thread);
    m_thread->start();
    // Blocks until listen has run, so m_port is settled when it is read.
    QMetaObject::invokeMethod(
        this, [this] { listen(); }, Qt::BlockingQueuedConnection);
    return m_port;
}

void LdDelayProxy::listen()
{
    m_clock->start();
    m_server = new QTcpServer;
    connect(m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    if (m_server->listen(QHostAddress::LocalHost, 0))
        m_port = m_server->serverPort();
    m_timer = new QTimer;
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(2);
    connect(m_timer, &QTimer::timeout, this, [this] { pump(); });
    m_timer->start();
}

void LdDelayProxy::accept()
{
    while (QTcpSocket* client = m_server->nextPendingConnection()) {
        auto* link = new Link;
        link->client = client;
        link->upstream = new QTcpSocket;
        m_links.append(link);
        connect(client, &QTcpSocket::readyRead, this, [link] {
            const QByteArray bytes = link->client->readAll();
            if (link->upstream->state() == QAbstractSocket::ConnectedState)
                link->upstream->write(bytes);
            else
                link->toUpstream.append(bytes);
        });
        connect(client, &QTcpSocket::disconnected, this, [this, link] { close(link); });
        connect(link->upstream, &QTcpSocket::connected, this, [link] {
            link->upstream->write(link->toUpstream);
            link->toUpstream.clear();
        });
        connect(link->upstream, &QTcpSocket::readyRead, this, [this, link] { readUpstream(link); });
        // Only noted here: answers may still be queued, so pump closes the link once they are out.
        connect(link->upstream, &QTcpSocket::disconnected, this, [link] { link->upstreamClosed = true; });
        link->upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
    }
}

void LdDelayProxy::readUpstream(Link* link)
{
    if (link->queued >= kMaxQueued || link->client->bytesToWrite() >= kMaxQueued)
        return; // the pump reads again once the client has taken some
    const QByteArray bytes = link->upstream->readAll();
    if (bytes.isEmpty())
        return;
    link->queued += bytes.size();
    m_served.fetch_add(bytes.size());
    // Read at 250 ms with a delay of 100, bytes are due at 350 and leave at the next pump from
    // then on.
    link->toClient.enqueue(qMakePair(m_clock->elapsed() + m_delayMs, bytes));
}

void LdDelayProxy::pump()
{
    const qint64 now = m_clock->elapsed();
    // Works on a copy, because close removes links from m_links during the loop.
    const QList<Link*> links = m_links;
    for (Link* link : links) {
        while (!link->toClient.isEmpty() && link->toClient.head().first <= now) {
            const QByteArray bytes = link->toClient.dequeue().second;
            link->queued -= bytes.size();
            link->client->write(bytes);
        }
        if (link->upstream->bytesAvailable() > 0)
            readUpstream(link);
        if (link->upstreamClosed && link->toClient.isEmpty() && link->upstream->bytesAvailable() == 0 &&
            link->client->bytesToWrite() == 0)
            close(link);
    }
}

void LdDelayProxy::close(Link* link)
{
    // A link already closed is not in the list, so a repeated call ends here.
    if (!m_links.removeOne(link))
        return;
    // Handlers are cut first: abort could otherwise signal disconnected and call close again for
    // this link.
    link->client->disconnect(this);
    link->upstream->disconnect(this);
    link->client->disconnectFromHost();
    link->upstream->abort();
    link->client->deleteLater();
    link->upstream->deleteLater();
    delete link;
}
