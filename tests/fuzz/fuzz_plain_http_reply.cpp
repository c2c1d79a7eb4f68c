// The plain-http reply against any answer a server can send, over a loopback socket: it always
// ends, and an answer it takes as complete is exactly what the bytes hold, read here by a separate
// decoder of the same rules (status line, head limits, Content-Length, chunked bodies, bodies that
// end with the connection).
//
// The connection's end is chosen too: a close after the answer; a connection kept alive, where an
// answer framed by its length or chunks must end without the close and a second request must get
// its own answer, not bytes of the first; or a reset, after which a framed answer is taken only
// whole, and a body that ends with the connection only as a start of what was sent (the socket
// reports a reset as a close, and the reset may drop what was still in flight).
//
// Input: byte 0 chooses how the answer is cut into writes (< 128: one write; else pieces of
// byte0 - 127 bytes) and, for one write, how the connection ends (byte0 % 3: 0 close, 1 kept
// alive, 2 reset), byte 1 the reader's buffer (even: none; odd: (byte1 >> 1) + 1 bytes); the
// rest is what the server sends.
#include "LdFuzzSupport.h"
#include "Network/LdPlainHttpAccessManager.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/socket.h>

namespace {
constexpr int kMaxHeadBytes = 65536;
constexpr int kMaxHeaderCount = 128;
constexpr int kMaxChunkLine = 1024;
constexpr qint64 kMaxBodyLength = qint64(1) << 62;

struct Expected
{
    bool complete = false;
    int status = 0;
    QByteArray body;
    // Where the answer ends when its length or chunks (or its status) frame it; -1 when only the
    // close ends it.
    int end = -1;
};

enum class Ending
{
    Close,
    KeepAlive,
    Reset
};

const QByteArray kSecondAnswer("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond");

bool isTokenChar(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    static const QByteArray others("!#$%&'*+-.^_`|~");
    return others.contains(c);
}

QByteArray trimmed(const QByteArray& value)
{
    int begin = 0;
    int end = value.size();
    while (begin < end && (value[begin] == ' ' || value[begin] == '\t'))
        ++begin;
    while (end > begin && (value[end - 1] == ' ' || value[end - 1] == '\t'))
        --end;
    return value.mid(begin, end - begin);
}

// One line from pos: its text without the '\n' and one '\r' before it, and where the next begins;
// false when no '\n' follows.
bool takeLine(const QByteArray& wire, int pos, QByteArray* line, int* next)
{
    const int nl = wire.indexOf('\n', pos);
    if (nl < 0)
        return false;
    int end = nl;
    if (end > pos && wire[end - 1] == '\r')
        --end;
    *line = wire.mid(pos, end - pos);
    *next = nl + 1;
    return true;
}

bool parseLength(const QByteArray& text, qint64* out)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > kMaxBodyLength)
        return false;
    *out = value;
    return true;
}

// The chunked body from pos, and where it ends; false when it is malformed or ends early.
bool decodeChunked(const QByteArray& wire, int pos, QByteArray* body, int* end)
{
    for (;;) {
        QByteArray line;
        int next = 0;
        if (!takeLine(wire, pos, &line, &next) || line.size() > kMaxChunkLine)
            return false;
        qint64 size = 0;
        int digits = 0;
        int i = 0;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            int v = -1;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            if (v < 0)
                break;
            if (++digits > 15)
                return false;
            size = size * 16 + v;
        }
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (digits == 0 || (i < line.size() && line[i] != ';'))
            return false;
        pos = next;
        if (size == 0)
            break;
        if (wire.size() - pos < size)
            return false;
        body->append(wire.mid(pos, int(size)));
        pos += int(size);
        if (pos < wire.size() && wire[pos] == '\n') {
            pos += 1;
        } else if (pos + 1 < wire.size() && wire[pos] == '\r' && wire[pos + 1] == '\n') {
            pos += 2;
        } else {
            return false;
        }
    }
    int trailer = 0;
    for (;;) {
        QByteArray line;
        int next = 0;
        if (!takeLine(wire, pos, &line, &next))
            return false;
        trailer += next - pos;
        if (trailer > kMaxHeadBytes)
            return false;
        pos = next;
        if (line.isEmpty()) {
            *end = pos;
            return true;
        }
    }
}

Expected reference(const QByteArray& wire)
{
    Expected out;
    int pos = 0;
    int headTotal = 0;
    int status = 0;
    int minor = 1;
    QList<QPair<QByteArray, QByteArray>> headers;
    for (;;) {
        // The head ends with an empty line that is not its first line.
        QList<QByteArray> lines;
        int at = pos;
        bool ended = false;
        while (true) {
            QByteArray line;
            int next = 0;
            if (!takeLine(wire, at, &line, &next))
                break;
            if (line.isEmpty() && !lines.isEmpty()) {
                at = next;
                ended = true;
                break;
            }
            lines.append(line);
            at = next;
        }
        if (!ended)
            return out;
        headTotal += at - pos;
        if (headTotal > kMaxHeadBytes)
            return out;
        pos = at;

        const QByteArray statusLine = lines.first();
        if (statusLine.size() < 12 || !statusLine.startsWith("HTTP/1.") ||
            (statusLine[7] != '0' && statusLine[7] != '1') || statusLine[8] != ' ' ||
            (statusLine.size() > 12 && statusLine[12] != ' '))
            return out;
        int code = 0;
        for (int i = 9; i < 12; ++i) {
            if (statusLine[i] < '0' || statusLine[i] > '9')
                return out;
            code = code * 10 + (statusLine[i] - '0');
        }
        if (code < 100 || statusLine.mid(13).contains('\r') || statusLine.mid(13).contains('\0'))
            return out;
        if (lines.size() - 1 > kMaxHeaderCount)
            return out;
        headers.clear();
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray& line = lines[i];
            const int colon = line.indexOf(':');
            if (colon <= 0)
                return out;
            for (int k = 0; k < colon; ++k) {
                if (!isTokenChar(line[k]))
                    return out;
            }
            const QByteArray value = trimmed(line.mid(colon + 1));
            if (value.contains('\r') || value.contains('\0'))
                return out;
            headers.append({line.left(colon).toLower(), value});
        }
        status = code;
        minor = statusLine[7] - '0';
        if (status >= 200)
            break;
        if (status == 101)
            return out;
    }
    (void)minor;

    qint64 length = -1;
    bool lengthSeen = false;
    bool transferCoded = false;
    bool chunked = false;
    for (const auto& header : headers) {
        if (header.first == "content-length") {
            for (const QByteArray& part : header.second.split(',')) {
                qint64 value = 0;
                if (!parseLength(trimmed(part), &value) || (lengthSeen && value != length))
                    return out;
                length = value;
                lengthSeen = true;
            }
        } else if (header.first == "transfer-encoding") {
            transferCoded = true;
            const QList<QByteArray> codings = header.second.split(',');
            chunked = trimmed(codings.last()).toLower() == "chunked";
        }
    }

    out.status = status;
    if (status == 204 || status == 304) {
        out.complete = true;
        out.end = pos;
    } else if (transferCoded && chunked) {
        out.complete = decodeChunked(wire, pos, &out.body, &out.end);
    } else if (transferCoded || !lengthSeen) {
        out.body = wire.mid(pos);
        out.complete = true;
    } else {
        if (wire.size() - pos < length)
            return Expected();
        out.body = wire.mid(pos, int(length));
        out.complete = true;
        out.end = pos + int(length);
    }
    if (!out.complete)
        return Expected();
    return out;
}

QTcpServer* server()
{
    static QTcpServer* listening = [] {
        auto* s = new QTcpServer();
        if (!s->listen(QHostAddress::LocalHost))
            LdFuzz::fail("cannot listen on 127.0.0.1");
        return s;
    }();
    return listening;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    LdFuzz::setUp(argc, argv);
    server();
    return 0;
}

namespace {
// Sends a reset instead of a close: the socket lingers for no time.
void resetConnection(QTcpSocket* socket)
{
    const struct linger now = {1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    socket->abort();
}

struct Outcome
{
    bool timedOut = false;
    bool complete = false;
    int status = 0;
    QByteArray body;
    QByteArray why;
};

Outcome fetch(LdPlainHttpAccessManager* manager, const QNetworkRequest& get, int readBuffer)
{
    Outcome out;
    QNetworkReply* reply = manager->get(get);
    if (readBuffer > 0)
        reply->setReadBufferSize(readBuffer);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] { out.body += reply->readAll(); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        out.timedOut = true;
        loop.quit();
    });
    limit.start(20000);
    if (!reply->isFinished())
        loop.exec();
    out.body += reply->readAll();
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    // An answer with an error status is still a whole answer; network and protocol failures are not.
    out.complete = error == QNetworkReply::NoError ||
                   (out.status >= 400 && error >= QNetworkReply::ContentAccessDenied &&
                    error != QNetworkReply::ProtocolFailure);
    out.why = QByteArray::number(int(error)) + " " + reply->errorString().toUtf8();
    delete reply;
    return out;
}

bool sameAnswer(const Outcome& got, const Expected& expected)
{
    return got.status == expected.status && got.body == expected.body;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int piece = data[0] < 128 ? 0 : data[0] - 127;
    Ending ending = piece == 0 ? Ending(data[0] % 3) : Ending::Close;
    const int readBuffer = (data[1] & 1) ? (data[1] >> 1) + 1 : 0;
    QByteArray wire(reinterpret_cast<const char*>(data) + 2, int(size) - 2);
    Expected expected = reference(wire);
    if (ending == Ending::KeepAlive) {
        // Only a framed answer ends without the close; it goes alone, nothing after it.
        if (expected.complete && expected.end >= 0)
            wire.truncate(expected.end);
        else
            ending = Ending::Close;
    }

    QTcpServer* listening = server();
    QList<QPointer<QTcpSocket>> peers;
    int answered = 0;
    // Each answer goes out once its whole request has come: a close with unread request bytes
    // would reset the connection and drop the answer before the reply reads it.
    const auto answerFirst = [&](QPointer<QTcpSocket> peer) {
        if (piece == 0) {
            peer->write(wire);
        } else {
            for (int at = 0; at < wire.size() && peer; at += piece) {
                peer->write(wire.mid(at, piece));
                peer->flush();
                // Lets the reply read this piece before the next arrives.
                QCoreApplication::processEvents();
            }
        }
        if (!peer)
            return;
        peer->flush();
        if (ending == Ending::Close)
            peer->disconnectFromHost();
        else if (ending == Ending::Reset)
            resetConnection(peer);
    };
    const QMetaObject::Connection accepted = QObject::connect(listening, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = listening->nextPendingConnection()) {
            const QPointer<QTcpSocket> peer(socket);
            peers.append(peer);
            auto request = std::make_shared<QByteArray>();
            const auto serve = [&, peer, request] {
                while (peer && peer->state() == QAbstractSocket::ConnectedState) {
                    *request += peer->readAll();
                    const int headEnd = request->indexOf("\r\n\r\n");
                    if (headEnd < 0)
                        return;
                    request->remove(0, headEnd + 4);
                    if (answered++ == 0)
                        answerFirst(peer);
                    else
                        peer->write(kSecondAnswer);
                }
            };
            QObject::connect(socket, &QTcpSocket::readyRead, socket, serve);
            serve();
        }
    });

    auto* manager = new LdPlainHttpAccessManager();
    manager->setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest get(QUrl(QStringLiteral("http://127.0.0.1:%1/fuzz").arg(listening->serverPort())));
    if (!manager->handlesItself(QNetworkAccessManager::GetOperation, get, nullptr))
        LdFuzz::fail("the request would not get a plain-http reply");
    const Outcome first = fetch(manager, get, readBuffer);
    if (first.timedOut)
        LdFuzz::fail(ending == Ending::KeepAlive ? "a framed answer waited for the close"
                                                 : "the reply never finished");
    if (ending == Ending::Reset) {
        if (first.complete) {
            const bool whole =
                expected.complete &&
                (expected.end >= 0 ? sameAnswer(first, expected)
                                   : first.status == expected.status && expected.body.startsWith(first.body));
            if (!whole)
                LdFuzz::fail("the reply took an answer that a reset cut", first.why);
        }
    } else {
        if (first.complete != expected.complete)
            LdFuzz::fail(first.complete ? "the reply took an answer the bytes do not hold"
                                        : "the reply refused an answer the bytes hold",
                         first.why);
        if (first.complete && !sameAnswer(first, expected))
            LdFuzz::fail("the reply's answer differs from the bytes",
                         QByteArray::number(first.status) + " " + QByteArray::number(first.body.size()) +
                             " vs " + QByteArray::number(expected.status) + " " +
                             QByteArray::number(expected.body.size()));
    }
    if (ending == Ending::KeepAlive) {
        // The next request, on the kept connection or a new one, gets its own answer.
        const Outcome second = fetch(manager, get, readBuffer);
        if (second.timedOut || !second.complete || second.status != 200 || second.body != "second")
            LdFuzz::fail("the request after a kept-alive answer got another answer",
                         second.why + " " + second.body.left(64));
    }

    QObject::disconnect(accepted);
    delete manager;
    for (const QPointer<QTcpSocket>& peer : qAsConst(peers)) {
        if (peer) {
            peer->abort();
            delete peer.data();
        }
    }
    // Drops what the closed sockets still had queued.
    QCoreApplication::processEvents();
    return 0;
}
