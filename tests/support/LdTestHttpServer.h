#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

class QThread;
class LdTestHttpWorker;
class LdTestHttpConnection;

// How one path misbehaves. The defaults give a correct answer.
struct LdTestHttpFault
{
    enum class Length
    {
        Correct, // Content-Length of the body that is sent
        Missing, // no Content-Length; the body ends when the connection closes
        Wrong    // Content-Length = wrongLength, whatever the body is
    };

    int status = 0; // 0: the natural status (200, 206, 304, 404, 416); else this one
    Length length = Length::Correct;
    qint64 wrongLength = 0;        // with Length::Wrong
    bool gzip = false;             // body gzip-compressed and "Content-Encoding: gzip"
    QByteArray contentEncoding;    // this Content-Encoding header without touching the body
    bool ignoreRange = false;      // 200 with the whole body in answer to a Range
    qint64 shortBody = -1;         // >= 0: close the connection after this many body bytes
    int stallBeforeHeadersMs = 0;  // > 0: wait that long before the status line; -1: never answer
    qint64 stallAfterBytes = -1;   // >= 0: after this many body bytes, pause for stallMidBodyMs
    int stallMidBodyMs = 0;        // > 0: pause length; -1: never send the rest
    qint64 rateBytesPerSecond = 0; // > 0: throttle the body to about this rate
    QByteArray etag;               // sent as ETag; an If-None-Match with this value gets 304
    QList<QPair<QByteArray, QByteArray>> extraHeaders; // e.g. Location for a redirect
    bool echoRequestBody = false;                      // the body of the answer is the body of the request
    // > 0: that many more header lines ("X-Flood-<n>: <n>") after the others, each a separate
    // field; in batches as fast as they go out, or floodLinesPerSecond > 0 of them a second.
    int floodHeaderLines = 0;
    int floodLinesPerSecond = 0;
    // > 1: only one request in oneIn gets this fault (the first, then every oneIn-th), counted over
    // every request of the server that finds such a fault; the others get a correct answer.
    int oneIn = 0;
};

// One request as the server read it.
struct LdTestHttpRequest
{
    QByteArray method;
    QString path;                                 // decoded path without the query
    QString query;                                // the raw query text, without '?'
    QList<QPair<QByteArray, QByteArray>> headers; // in arrival order, names as sent
    QByteArray body;
    // When the request was read, in ms of one monotonic clock shared by every server of the process.
    qint64 receivedMs = 0;

    // The value of the first header with this name (case-insensitive); null when absent.
    QByteArray header(const QByteArray& name) const;
};

// A loopback HTTP/1.1 server for tests: 127.0.0.1, a random port, its own thread so that a test may
// block its own thread while the server answers. Serves in-memory bodies and files with byte ranges,
// answers GET, HEAD and POST, injects faults per path and records every request. Every answer closes
// its connection.
class LdTestHttpServer : public QObject
{
    Q_OBJECT
public:
    explicit LdTestHttpServer(QObject* parent = nullptr);
    ~LdTestHttpServer() override;

    // Starts listening; false when no port could be had.
    bool start();
    void stop();
    // Cuts every connection open now (answers half sent end there); the server goes on listening.
    void dropConnections();
    bool isListening() const { return m_nPort != 0; }
    quint16 port() const { return m_nPort; }
    // "http://127.0.0.1:<port><path>"; path starts with '/'.
    QString url(const QString& path) const;

    void addData(const QString& path, const QByteArray& body, const QByteArray& contentType = QByteArray());
    void addFile(const QString& path, const QString& localFile, const QByteArray& contentType = QByteArray());
    // Every file below folder, under urlPath ("/" or ending in "/") and its path from there. A
    // linked folder is served under its own name too, even when another name reaches the same
    // folder (a mirror that is a link to it); a link back to a folder above ends there.
    void addFolder(const QString& urlPath, const QString& folder);
    void removePath(const QString& path);
    void setFault(const QString& path, const LdTestHttpFault& fault);
    void clearFault(const QString& path);
    // The fault of every path without one of its own (e.g. a whole server that throttles, or that
    // answers 503 while "down"); cleared by clearDefaultFault.
    void setDefaultFault(const LdTestHttpFault& fault);
    void clearDefaultFault();

    QList<LdTestHttpRequest> requests() const;
    QList<LdTestHttpRequest> requestsFor(const QString& path) const;
    int requestCount() const;
    void clearRequests();

    // Body bytes handed to the sockets for this path (all paths for an empty path).
    qint64 bytesServed(const QString& path = QString()) const;
    // Connections currently open.
    int openConnections() const;

private:
    friend class LdTestHttpWorker;
    friend class LdTestHttpConnection;

    struct Entry
    {
        QByteArray data;
        QString file;
        QByteArray contentType;
    };

    // Called from the server thread.
    bool lookup(const QString& path, Entry& entry, LdTestHttpFault& fault) const;
    void record(const LdTestHttpRequest& request);
    void addServed(const QString& path, qint64 bytes);
    void connectionDelta(int delta);

    mutable QMutex m_mutex;
    QHash<QString, Entry> m_hashEntries;
    QHash<QString, LdTestHttpFault> m_hashFaults;
    LdTestHttpFault m_defaultFault;
    QList<LdTestHttpRequest> m_lstRequests;
    QHash<QString, qint64> m_hashServed;
    qint64 m_llServedTotal = 0;
    int m_nOpenConnections = 0;
    mutable int m_nOneInCount = 0;

    QThread* m_pThread = nullptr;
    LdTestHttpWorker* m_pWorker = nullptr;
    quint16 m_nPort = 0;
};
