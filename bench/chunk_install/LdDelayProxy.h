#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QQueue>
#include <QTcpServer>

#include <atomic>
#include <memory>

class QElapsedTimer;
class QTcpSocket;
class QThread;
class QTimer;

// A TCP relay on 127.0.0.1 in front of a local server that hands every byte of the answers to the
// client delayMs after it came from the server: a link with that much latency, on its own thread.
// It stops reading from the server while much is queued for a client, so the client's pace still
// reaches the server. With no delay it is a plain relay that counts what the server sent.
class LdDelayProxy : public QObject
{
    Q_OBJECT
public:
    LdDelayProxy(quint16 upstreamPort, int delayMs);
    ~LdDelayProxy() override;

    // Starts the relay thread and listens; the port, 0 when that failed.
    quint16 start();
    // Bytes taken from the server so far, over every connection: what a server counts as sent
    // (anything sent is on its way, whether or not the client has read it yet). Any thread.
    qint64 servedBytes() const { return m_served.load(); }

private:
    struct Link
    {
        QTcpSocket* client = nullptr;
        QTcpSocket* upstream = nullptr;
        QByteArray toUpstream;
        QQueue<QPair<qint64, QByteArray>> toClient; // due time, bytes
        qint64 queued = 0;
        bool upstreamClosed = false;
    };

    void listen();
    void accept();
    void pump();
    void readUpstream(Link* link);
    void close(Link* link);

    const quint16 m_upstreamPort;
    const int m_delayMs;
    quint16 m_port = 0;
    QThread* m_thread = nullptr;
    QTcpServer* m_server = nullptr;
    QTimer* m_timer = nullptr;
    std::unique_ptr<QElapsedTimer> m_clock;
    QList<Link*> m_links;
    std::atomic<qint64> m_served{0};
};
