/*
 * Answers HTTP requests on a thread of its own, with faults that a test can switch on per path.
 * start() moves a listening worker to that thread; the worker makes one object per accepted
 * connection, which collects the request, looks up the entry and fault, builds the head and then
 * feeds the body out from timer and socket events. The tables, request log and counters are shared
 * between the test's thread and the server thread under one mutex. A connection works on copies of
 * its entry and fault, so a later change affects only later requests.
 */
#include "LdTestHttpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <zlib.h>

namespace {
constexpr int kMaxHeadBytes = 64 * 1024;
constexpr qint64 kMaxRequestBody = 64LL * 1024 * 1024;
constexpr qint64 kChunk = 64 * 1024;
// Body blocks are added only while the unsent queue is at or below this, so one more chunk can
// take it to 320 KiB. This bounds memory when a client reads slowly.
constexpr qint64 kMaxQueued = 256 * 1024;
constexpr int kThrottleTickMs = 10;
constexpr int kFloodBatch = 2000;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Returns an empty array when zlib fails.
QByteArray gzipCompress(const QByteArray& input)
{
    z_stream stream{};
    // Window bits 15 give the 32 KiB window, and the added 16 selects a gzip wrapper instead of a
    // zlib one.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out;
    // deflateBound gives the worst-case size, so the single Z_FINISH call below can take the whole
    // input without a loop.
    out.resize(int(deflateBound(&stream, uLong(input.size())) + 32));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    stream.avail_in = uInt(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    deflateEnd(&stream);
    if (rc != Z_STREAM_END)
        return QByteArray();
    out.truncate(int(produced));
    return out;
}

// "bytes=a-b", "bytes=a-" or "bytes=-n" against a body of size; false when the header is not one
// single range of that form. Sets unsatisfiable for a well-formed range outside the body.
bool parseRange(const QByteArray& header, qint64 size, qint64& first, qint64& last, bool& unsatisfiable)
{
    unsatisfiable = false;
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes=") || value.contains(','))
        return false;
    const QByteArray rangeText = value.mid(6).trimmed();
    const int dash = rangeText.indexOf('-');
    if (dash < 0)
        return false;
    const QByteArray a = rangeText.left(dash).trimmed();
    const QByteArray b = rangeText.mid(dash + 1).trimmed();
    bool okA = false;
    bool okB = false;
    // Suffix form: with size 100, "-30" gives 70 to 99, and "-200" is cut to the whole body, 0 to
    // 99.
    if (a.isEmpty()) {
        const qint64 suffix = b.toLongLong(&okB);
        if (!okB || suffix <= 0)
            return false;
        if (size == 0) {
            unsatisfiable = true;
            return true;
        }
        first = qMax<qint64>(0, size - suffix);
        last = size - 1;
        return true;
    }
    first = a.toLongLong(&okA);
    if (!okA || first < 0)
        return false;
    if (b.isEmpty()) {
        last = size - 1;
    } else {
        last = b.toLongLong(&okB);
        // Compared before the cut to the body's end. With size 100, "200-300" thus passes here and
        // is reported as unsatisfiable below, while "300-200" is rejected as malformed.
        if (!okB || last < first)
            return false;
        // Both ends are inclusive: "50-500" against 100 bytes becomes 50 to 99.
        last = qMin(last, size - 1);
    }
    if (first >= size) {
        unsatisfiable = true;
        return true;
    }
    return true;
}
} // namespace

QByteArray LdTestHttpRequest::header(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

// One accepted connection; reads one request, answers it and closes.
class LdTestHttpConnection : public QObject
{
    Q_OBJECT
public:
    LdTestHttpConnection(LdTestHttpServer* owner, QTcpSocket* socket, QObject* parent)
        : QObject(parent), m_pOwner(owner), m_pSocket(socket)
    {
        // The connection owns the socket, so deleting the connection also closes and frees it.
        m_pSocket->setParent(this);
        connect(m_pSocket, &QTcpSocket::readyRead, this, &LdTestHttpConnection::onReadyRead);
        connect(m_pSocket, &QTcpSocket::bytesWritten, this, &LdTestHttpConnection::pump);
        connect(m_pSocket, &QTcpSocket::disconnected, this, &LdTestHttpConnection::onDisconnected);
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &LdTestHttpConnection::onTimer);
        m_pOwner->connectionDelta(1);
    }

    ~LdTestHttpConnection() override { m_pOwner->connectionDelta(-1); }

    void abortNow()
    {
        // The done flag is set before abort(), which can emit disconnected() at once; a pump()
        // reached from there must find nothing to do.
        m_timer.stop();
        m_bDone = true;
        m_pSocket->abort();
    }

private:
    // What the single timer is waiting for. Anything but None also keeps pump() from sending when
    // bytesWritten arrives during a pause.
    enum class Wait
    {
        None,
        Head,
        Flood,
        MidBody,
        Throttle
    };

    void onReadyRead()
    {
        // One request per connection: whatever comes after it is read and dropped.
        if (m_bAnswered) {
            m_pSocket->readAll();
            return;
        }
        m_baIn += m_pSocket->readAll();
        // The head may arrive in pieces, so input gathers until the blank line is seen. The head
        // is parsed once; later calls only wait for the body.
        if (m_nHeadEnd < 0) {
            const int end = m_baIn.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_baIn.size() > kMaxHeadBytes)
                    fail(400);
                return;
            }
            m_nHeadEnd = end + 4;
            if (!parseHead(m_baIn.left(end))) {
                fail(400);
                return;
            }
        }
        // With a head of 100 bytes, blank line included, and Content-Length 20, the answer waits
        // for 120 bytes. Anything beyond those is cut off.
        if (m_baIn.size() - m_nHeadEnd < m_llBodyExpected)
            return;
        m_request.body = m_baIn.mid(m_nHeadEnd, int(m_llBodyExpected));
        m_baIn.clear();
        answer();
    }

    bool parseHead(const QByteArray& head)
    {
        const QList<QByteArray> lines = head.split('\n');
        // trimmed() takes off the '\r' that splitting at '\n' leaves behind.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() < 3)
            return false;
        m_request.method = first.at(0);
        const QByteArray target = first.at(1);
        const int q = target.indexOf('?');
        // The path is decoded here, so entries and faults must be registered under decoded paths:
        // a request for "/a%20b" finds "/a b".
        m_request.path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
        m_request.query = q < 0 ? QString() : QString::fromLatin1(target.mid(q + 1));
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            m_request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // Without the header the expected length stays 0 and the request is answered as soon as
        // its head is complete.
        const QByteArray length = m_request.header("Content-Length");
        if (!length.isEmpty()) {
            bool ok = false;
            m_llBodyExpected = length.toLongLong(&ok);
            if (!ok || m_llBodyExpected < 0 || m_llBodyExpected > kMaxRequestBody)
                return false;
        }
        return true;
    }

    // Replies without the rest of the answer's machinery. The head-sent flag stays false, so the
    // bytesWritten signal of this reply makes pump() return at once.
    void fail(int status)
    {
        m_bAnswered = true;
        const QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " " + reasonPhrase(status) +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        m_pSocket->write(reply);
        m_pSocket->disconnectFromHost();
    }

    void answer()
    {
        m_bAnswered = true;
        // Recorded before anything is written, so a client that has seen its answer can already
        // find the request in the log. Requests refused with 400 don't get this far.
        m_pOwner->record(m_request);

        LdTestHttpServer::Entry entry;
        // The fault is filled in even when no entry exists, so a path can have a forced answer
        // without any content.
        const bool found = m_pOwner->lookup(m_request.path, entry, m_fault);
        const bool head = m_request.method == "HEAD";

        qint64 size = 0;
        if (found) {
            if (!entry.file.isEmpty()) {
                m_file.setFileName(entry.file);
                if (!m_file.open(QIODevice::ReadOnly)) {
                    fail(500);
                    return;
                }
                size = m_file.size();
            } else {
                size = entry.data.size();
            }
        }

        int status = 200;
        qint64 first = 0;
        // Inclusive, so an empty body gives -1, which becomes an end offset of 0 further down.
        qint64 last = size - 1;
        QByteArray contentRange;
        bool sendBody = true;
        const QByteArray range = m_request.header("Range");

        // The first matching case wins: echo, then not found, then an unchanged ETag, then the
        // range. An echoed answer therefore needs no entry and ignores any Range header.
        if (m_fault.echoRequestBody) {
            m_baBody = m_request.body;
            m_bMemory = true;
            first = 0;
            last = m_baBody.size() - 1;
            size = m_baBody.size();
        } else if (!found && m_fault.status == 0) {
            status = 404;
            m_baBody = "not found\n";
            m_bMemory = true;
            first = 0;
            last = m_baBody.size() - 1;
        } else if (!m_fault.etag.isEmpty() && m_request.header("If-None-Match") == m_fault.etag) {
            status = 304;
            sendBody = false;
        } else if (!range.isNull() && !m_fault.ignoreRange) {
            bool unsatisfiable = false;
            qint64 a = 0;
            qint64 b = 0;
            // A header that parseRange rejects is ignored, and the whole body goes out with 200.
            if (parseRange(range, size, a, b, unsatisfiable)) {
                if (unsatisfiable) {
                    status = 416;
                    contentRange = "bytes */" + QByteArray::number(size);
                    sendBody = false;
                } else {
                    status = 206;
                    first = a;
                    last = b;
                    contentRange = "bytes " + QByteArray::number(a) + "-" + QByteArray::number(b) + "/" +
                                   QByteArray::number(size);
                }
            }
        }
        if (m_fault.status != 0) {
            // A partial answer turned into another status goes back to the whole body, since the
            // slice and its Content-Range belong to 206.
            if (m_fault.status != 206 && status == 206) {
                first = 0;
                last = size - 1;
                contentRange.clear();
            }
            status = m_fault.status;
            if (status == 204 || status == 304)
                sendBody = false;
        }
        // Echo and not-found have set their body already. For the rest, a file entry leaves the
        // memory flag false, and blocks are read from the open file as they are sent.
        if (!m_bMemory) {
            m_baBody = found && entry.file.isEmpty() ? entry.data : QByteArray();
            m_bMemory = entry.file.isEmpty();
        }
        if (!sendBody) {
            first = 0;
            last = -1;
        }
        // From here on the range is half-open: 70 to 99 becomes offset 70 and end 100, 30 bytes.
        m_llOffset = first;
        m_llEnd = last + 1;

        // Only the chosen slice is compressed, held in memory as a whole, and the offsets restart
        // at 0 because they now count compressed bytes.
        if (m_fault.gzip && m_llEnd > m_llOffset) {
            QByteArray slice = m_bMemory ? m_baBody.mid(int(m_llOffset), int(m_llEnd - m_llOffset))
                                         : readFile(m_llOffset, m_llEnd - m_llOffset);
            m_baBody = gzipCompress(slice);
            m_bMemory = true;
            m_llOffset = 0;
            m_llEnd = m_baBody.size();
        }
        // Taken before the cuts for HEAD and shortBody, so the header still states the full
        // length. A 1000-byte body with shortBody 300 announces 1000 and ends after 300.
        const qint64 bodyLength = m_llEnd - m_llOffset;

        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + reasonPhrase(status) + "\r\n";
        if (!entry.contentType.isEmpty())
            out += "Content-Type: " + entry.contentType + "\r\n";
        if (status != 304 && status != 204) {
            switch (m_fault.length) {
            case LdTestHttpFault::Length::Correct:
                out += "Content-Length: " + QByteArray::number(bodyLength) + "\r\n";
                break;
            case LdTestHttpFault::Length::Wrong:
                out += "Content-Length: " + QByteArray::number(m_fault.wrongLength) + "\r\n";
                break;
            case LdTestHttpFault::Length::Missing:
                break;
            }
        }
        if (!contentRange.isEmpty())
            out += "Content-Range: " + contentRange + "\r\n";
        if (m_fault.gzip)
            out += "Content-Encoding: gzip\r\n";
        else if (!m_fault.contentEncoding.isEmpty())
            out += "Content-Encoding: " + m_fault.contentEncoding + "\r\n";
        if (!m_fault.etag.isEmpty())
            out += "ETag: " + m_fault.etag + "\r\n";
        out += "Accept-Ranges: bytes\r\n";
        for (const auto& h : m_fault.extraHeaders)
            out += h.first + ": " + h.second + "\r\n";
        m_baHead = out;
        // Kept apart from the head so that flood lines can go in between; its blank line is what
        // ends the head.
        m_baHeadTail = "Connection: close\r\n\r\n";

        // HEAD gets the headers a GET would get, with nothing left for pump() to send.
        if (head) {
            m_llEnd = m_llOffset;
        }
        if (m_fault.shortBody >= 0)
            m_llEnd = qMin(m_llEnd, m_llOffset + m_fault.shortBody);
        // Stall and rate limits count from here, not from the file's start: for a range beginning
        // at 70, offset 80 means 10 bytes sent.
        m_llBodyStart = m_llOffset;

        if (m_fault.stallBeforeHeadersMs < 0)
            return; // never answers; the client or stop() ends the connection
        if (m_fault.stallBeforeHeadersMs > 0) {
            m_wait = Wait::Head;
            m_timer.start(m_fault.stallBeforeHeadersMs);
            return;
        }
        sendHead();
    }

    QByteArray readFile(qint64 offset, qint64 length)
    {
        if (!m_file.seek(offset))
            return QByteArray();
        return m_file.read(length);
    }

    void sendHead()
    {
        m_pSocket->write(m_baHead);
        m_nFloodSent = 0;
        sendFlood();
    }

    // The flood's header lines, in batches as fast as the client takes them or at their pace, then
    // the end of the head.
    void sendFlood()
    {
        const bool paced = m_fault.floodLinesPerSecond > 0;
        // At 500 lines a second, a 10 ms tick carries 5. The minimum of one makes every tick
        // advance; a tick of zero lines would restart the timer without end.
        const int perTick =
            paced ? qMax(1, int(qint64(m_fault.floodLinesPerSecond) * kThrottleTickMs / 1000)) : kFloodBatch;
        QByteArray lines;
        for (int i = 0; i < perTick && m_nFloodSent < m_fault.floodHeaderLines; ++i, ++m_nFloodSent) {
            const QByteArray n = QByteArray::number(m_nFloodSent);
            lines += "X-Flood-" + n + ": " + n + "\r\n";
        }
        if (!lines.isEmpty())
            m_pSocket->write(lines);
        if (m_nFloodSent < m_fault.floodHeaderLines) {
            m_wait = Wait::Flood;
            // Even unpaced batches go back through the event loop, so other connections and a
            // waiting stop() get their turn between them.
            m_timer.start(paced ? kThrottleTickMs : 0);
            return;
        }
        m_pSocket->write(m_baHeadTail);
        // Set only after the blank line is written. Until then the bytesWritten signals of the
        // head and flood reach pump() too, and must not let body bytes in among the headers.
        m_bHeadSent = true;
        // Started after the head, so time spent stalling or flooding earns no body allowance.
        m_clock.start();
        pump();
    }

    void onTimer()
    {
        const Wait wait = m_wait;
        // Cleared before the dispatch, because pump() returns at once while a wait is pending, and
        // the next step may set a new one.
        m_wait = Wait::None;
        if (wait == Wait::Head)
            sendHead();
        else if (wait == Wait::Flood)
            sendFlood();
        else
            pump();
    }

    // Sends as much body as the limits allow, then returns. It resumes from the offset when called
    // again by the timer or by bytesWritten, so it must stay harmless to call at any moment.
    void pump()
    {
        if (!m_bHeadSent || m_bDone || m_bHeld || m_wait != Wait::None)
            return;
        while (m_llOffset < m_llEnd) {
            const qint64 sent = m_llOffset - m_llBodyStart;
            // Happens once per answer: the flag lets the resumed loop pass. A stall point at or
            // beyond the end of the body isn't reached, because the loop ends first.
            if (m_fault.stallAfterBytes >= 0 && !m_bStalled && sent >= m_fault.stallAfterBytes) {
                m_bStalled = true;
                if (m_fault.stallMidBodyMs < 0) {
                    m_bHeld = true; // the rest never comes
                    return;
                }
                m_wait = Wait::MidBody;
                m_timer.start(m_fault.stallMidBodyMs);
                return;
            }
            if (m_pSocket->bytesToWrite() > kMaxQueued)
                return; // bytesWritten calls again
            qint64 n = qMin(kChunk, m_llEnd - m_llOffset);
            // Cuts the block to land exactly on the stall point: with 100000, the blocks are 65536
            // and 34464 bytes, then the pause begins.
            if (m_fault.stallAfterBytes >= 0 && !m_bStalled)
                n = qMin(n, m_fault.stallAfterBytes - sent);
            if (m_fault.rateBytesPerSecond > 0) {
                // The bytes earned since the clock started, less those sent; the extra 1 lets the
                // first byte go without delay. At 50000 a second, after 200 ms and 9000 sent,
                // 10000 + 1 - 9000 allows 1001. A pause in mid-body doesn't stop the clock, so its
                // time is earned as well.
                const qint64 allowed = m_fault.rateBytesPerSecond * m_clock.elapsed() / 1000 + 1 - sent;
                if (allowed <= 0) {
                    m_wait = Wait::Throttle;
                    m_timer.start(kThrottleTickMs);
                    return;
                }
                n = qMin(n, allowed);
            }
            const QByteArray block =
                m_bMemory ? m_baBody.mid(int(m_llOffset), int(n)) : readFile(m_llOffset, n);
            // An empty block must end the loop, as the offset would stop advancing.
            if (block.isEmpty()) {
                m_llEnd = m_llOffset; // the file shrank under us
                break;
            }
            m_pSocket->write(block);
            m_llOffset += block.size();
            // Counts bytes queued on the socket, which the client may not have received yet.
            m_pOwner->addServed(m_request.path, block.size());
        }
        m_bDone = true;
        // Queued bytes still go out before the close. For an answer without Content-Length, this
        // close is what marks the end of the body.
        m_pSocket->disconnectFromHost();
    }

    void onDisconnected()
    {
        m_timer.stop();
        m_bDone = true;
        // Deferred, because this runs inside a signal of the socket, which is a child of this
        // object and would be destroyed while still emitting.
        deleteLater();
    }

    LdTestHttpServer* m_pOwner;
    QTcpSocket* m_pSocket;
    QTimer m_timer;
    Wait m_wait = Wait::None;
    QByteArray m_baIn;
    // Index of the first body byte in the input; -1 until the head is complete.
    int m_nHeadEnd = -1;
    qint64 m_llBodyExpected = 0;
    bool m_bAnswered = false;
    LdTestHttpRequest m_request;
    LdTestHttpFault m_fault;
    QFile m_file;
    QByteArray m_baBody;
    bool m_bMemory = false;
    QByteArray m_baHead;
    QByteArray m_baHeadTail;
    int m_nFloodSent = 0;
    bool m_bHeadSent = false;
    bool m_bStalled = false;
    // Set when the rest of the body is withheld for good; the connection then stays open until the
    // client or the server cuts it.
    bool m_bHeld = false;
    bool m_bDone = false;
    qint64 m_llOffset = 0;
    qint64 m_llEnd = 0;
    qint64 m_llBodyStart = 0;
    QElapsedTimer m_clock;
};

// Lives on the server thread: owns the listening socket and the connections.
class LdTestHttpWorker : public QTcpServer
{
    Q_OBJECT
public:
    explicit LdTestHttpWorker(LdTestHttpServer* owner) : m_pOwner(owner) {}

    Q_INVOKABLE quint16 listenLoopback()
    {
        // Port 0 lets the system pick a free port. The method returns 0 when listening fails,
        // which start() takes as failure.
        if (!listen(QHostAddress::LocalHost, 0))
            return 0;
        return serverPort();
    }

    Q_INVOKABLE void shutDown()
    {
        // Closes the listener first, so no further connection is accepted while the open ones are
        // dropped.
        close();
        dropConnections();
    }

    Q_INVOKABLE void dropConnections()
    {
        // findChildren returns a separate list, so children can be deleted while it is walked.
        // They are deleted directly, not deferred, so the open-connection count has dropped for
        // them when the blocked caller resumes.
        const auto connections = findChildren<LdTestHttpConnection*>(QString(), Qt::FindDirectChildrenOnly);
        for (LdTestHttpConnection* c : connections) {
            c->abortNow();
            delete c;
        }
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket();
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Ownership goes to the worker through the parent, which is also how dropConnections()
        // finds the connection.
        new LdTestHttpConnection(m_pOwner, socket, this);
    }

private:
    LdTestHttpServer* m_pOwner;
};

LdTestHttpServer::LdTestHttpServer(QObject* parent) : QObject(parent) {}

LdTestHttpServer::~LdTestHttpServer()
{
    // The worker and connections hold plain pointers to this object, so the thread must have ended
    // before the members go.
    stop();
}

bool LdTestHttpServer::start()
{
    // A second call on a running server changes nothing and returns true.
    if (m_pThread)
        return m_nPort != 0;
    m_pThread = new QThread();
    m_pThread->setObjectName("LdTestHttpServer");
    // Made without a parent, since an object that has one can't be moved to another thread.
    m_pWorker = new LdTestHttpWorker(this);
    m_pWorker->moveToThread(m_pThread);
    connect(m_pThread, &QThread::finished, m_pWorker, &QObject::deleteLater);
    m_pThread->start();
    quint16 port = 0;
    // Blocks until the worker has run the call, so the thread must already be started, and the
    // caller must not be the server thread, which would wait for itself.
    QMetaObject::invokeMethod(m_pWorker, "listenLoopback", Qt::BlockingQueuedConnection,
                              Q_RETURN_ARG(quint16, port));
    m_nPort = port;
    if (m_nPort == 0) {
        stop();
        return false;
    }
    return true;
}

void LdTestHttpServer::stop()
{
    if (!m_pThread)
        return;
    // Sockets must be closed on their own thread, and the call needs its event loop, so this comes
    // before quit(). Entries, faults and the request log are kept: a later start() serves the same
    // paths, usually on another port.
    QMetaObject::invokeMethod(m_pWorker, "shutDown", Qt::BlockingQueuedConnection);
    m_pThread->quit();
    m_pThread->wait();
    delete m_pThread;
    m_pThread = nullptr;
    // Only forgotten here; the deletion was tied to the thread's finished signal in start().
    m_pWorker = nullptr;
    m_nPort = 0;
}

void LdTestHttpServer::dropConnections()
{
    if (m_pWorker)
        QMetaObject::invokeMethod(m_pWorker, "dropConnections", Qt::BlockingQueuedConnection);
}

QString LdTestHttpServer::url(const QString& path) const
{
    // The path goes in as given, so the caller does any percent-encoding.
    return QString("http://127.0.0.1:%1%2").arg(m_nPort).arg(path);
}

void LdTestHttpServer::addData(const QString& path, const QByteArray& body, const QByteArray& contentType)
{
    QMutexLocker lock(&m_mutex);
    m_hashEntries.insert(path, Entry{body, QString(), contentType});
}

void LdTestHttpServer::addFile(const QString& path, const QString& localFile, const QByteArray& contentType)
{
    // Only the name is stored. The file is opened per request, so later changes to it are served,
    // and one that can't be opened gives 500.
    QMutexLocker lock(&m_mutex);
    m_hashEntries.insert(path, Entry{QByteArray(), localFile, contentType});
}

void LdTestHttpServer::addFolder(const QString& urlPath, const QString& folder)
{
    // QDirIterator::FollowSymlinks enters a folder once whatever the names that reach it, so the
    // walk is by hand; only the folders on the way down are checked for a loop.
    struct Walk
    {
        LdTestHttpServer* server;
        // The list of folders above is passed by value, so each branch knows only its own
        // ancestors. Two sibling names for one folder are both walked, while a link to an ancestor
        // stops.
        void run(const QString& prefix, const QString& path, QStringList above)
        {
            const QString canonical = QFileInfo(path).canonicalFilePath();
            if (canonical.isEmpty() || above.contains(canonical))
                return;
            above << canonical;
            const QFileInfoList entries = QDir(path).entryInfoList(
                QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
            for (const QFileInfo& entry : entries) {
                if (entry.isDir())
                    run(prefix + entry.fileName() + "/", entry.filePath(), above);
                else if (entry.isFile())
                    server->addFile(prefix + entry.fileName(), entry.filePath());
            }
        }
    };
    Walk{this}.run(urlPath.endsWith('/') ? urlPath : urlPath + "/", folder, QStringList());
}

void LdTestHttpServer::removePath(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    m_hashEntries.remove(path);
}

void LdTestHttpServer::setFault(const QString& path, const LdTestHttpFault& fault)
{
    QMutexLocker lock(&m_mutex);
    m_hashFaults.insert(path, fault);
}

void LdTestHttpServer::clearFault(const QString& path)
{
    QMutexLocker lock(&m_mutex);
    m_hashFaults.remove(path);
}

void LdTestHttpServer::setDefaultFault(const LdTestHttpFault& fault)
{
    QMutexLocker lock(&m_mutex);
    m_defaultFault = fault;
}

void LdTestHttpServer::clearDefaultFault()
{
    QMutexLocker lock(&m_mutex);
    m_defaultFault = LdTestHttpFault();
}

QList<LdTestHttpRequest> LdTestHttpServer::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_lstRequests;
}

QList<LdTestHttpRequest> LdTestHttpServer::requestsFor(const QString& path) const
{
    QMutexLocker lock(&m_mutex);
    QList<LdTestHttpRequest> out;
    for (const auto& r : m_lstRequests) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

int LdTestHttpServer::requestCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_lstRequests.size();
}

void LdTestHttpServer::clearRequests()
{
    // Clears the log only; the served-byte totals go on counting.
    QMutexLocker lock(&m_mutex);
    m_lstRequests.clear();
}

qint64 LdTestHttpServer::bytesServed(const QString& path) const
{
    QMutexLocker lock(&m_mutex);
    // A path with nothing served yet gives 0.
    return path.isEmpty() ? m_llServedTotal : m_hashServed.value(path);
}

int LdTestHttpServer::openConnections() const
{
    QMutexLocker lock(&m_mutex);
    return m_nOpenConnections;
}

bool LdTestHttpServer::lookup(const QString& path, Entry& entry, LdTestHttpFault& fault) const
{
    QMutexLocker lock(&m_mutex);
    // A path's own fault replaces the default entirely; the two aren't merged.
    fault = m_hashFaults.value(path, m_defaultFault);
    // With oneIn 3 the counter values 0, 3 and 6 get the fault, and the requests between them a
    // correct answer. The counter moves only for faults with oneIn above 1.
    if (fault.oneIn > 1 && m_nOneInCount++ % fault.oneIn != 0)
        fault = LdTestHttpFault();
    const auto it = m_hashEntries.constFind(path);
    if (it == m_hashEntries.constEnd())
        return false;
    entry = it.value();
    return true;
}

void LdTestHttpServer::record(const LdTestHttpRequest& request)
{
    QElapsedTimer now;
    now.start();
    QMutexLocker lock(&m_mutex);
    m_lstRequests.append(request);
    // The time was taken before the lock, so waiting for the mutex doesn't shift it.
    m_lstRequests.last().receivedMs = now.msecsSinceReference();
}

void LdTestHttpServer::addServed(const QString& path, qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_hashServed[path] += bytes;
    m_llServedTotal += bytes;
}

void LdTestHttpServer::connectionDelta(int delta)
{
    QMutexLocker lock(&m_mutex);
    // Raised in the connection's constructor and lowered in its destructor, so a closed connection
    // still counts until its deferred deletion runs.
    m_nOpenConnections += delta;
}

#include "LdTestHttpServer.moc"
