// The plain-http manager and its replies against exact byte sequences from a raw loopback server,
// the in-test HTTP server (one answer per connection) and nginx (keep-alive).
#include "LdTestHttpServer.h"
#include "LdTestNginx.h"
#include "Network/LdPlainHttpAccessManager.h"
#include "Network/LdPlainHttpConnectionPool.h"
#include "Network/LdPlainHttpReply.h"

#include <QFile>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
// The same size and seed give the same bytes on every run. Whole 32-bit words are generated and
// the surplus is cut: a size of 5 makes (5 + 3) / 4 = 2 words and keeps five of the eight bytes.
QByteArray randomBytes(int size, quint32 seed = 4711)
{
    QVector<quint32> words((size + 3) / 4);
    QRandomGenerator gen(seed + quint32(size));
    gen.fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.constData()), size);
}

// Encodes a body for chunked transfer, with piece greater than zero or the loop would not advance.
// "hello world" with a piece of 5 gives chunks of 5, 5 and 1 bytes, then the closing zero chunk.
// Sizes are written in hex, so a 65536-byte piece is announced as 10000. An empty body yields the
// closing chunk alone.
QByteArray chunked(const QByteArray& body, int piece)
{
    QByteArray out;
    for (int pos = 0; pos < body.size(); pos += piece) {
        const QByteArray part = body.mid(pos, piece);
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// A loopback server that answers every request head with what the test's handler writes, byte for
// byte. Counts connections and records every request head with the connection it came on.
class RawServer : public QObject
{
public:
    using Handler = std::function<void(QTcpSocket* socket, int request)>;

    // Port 0 lets the system pick a free port, so url() and port() are meaningful only after this
    // has returned true.
    bool start()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    // The path is appended as it stands and must begin with a slash.
    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
    }
    quint16 port() const { return m_server.serverPort(); }

    // Without a handler, request heads are still recorded but get no answer.
    void setHandler(const Handler& handler) { m_handler = handler; }
    // Counts every connection accepted so far, since closed sockets stay in the list. Tests use it
    // to tell reuse from a new connection.
    int connections() const { return m_sockets.size(); }
    int closedConnections() const { return m_nClosed; }
    int requests() const { return m_heads.size(); }
    QByteArray head(int request) const { return m_heads.value(request); }
    // Gives -1 for a request that has not arrived, which cannot be mistaken for connection 0.
    int connectionOf(int request) const { return m_headConnection.value(request, -1); }
    QTcpSocket* socket(int connection) const { return m_sockets.value(connection); }

    // Sends bytes at once, or one byte per event loop pass so that every read sees a fragment.
    static void send(QTcpSocket* socket, const QByteArray& bytes, bool closeAfter, bool trickle = false)
    {
        // disconnectFromHost() lets the bytes already written go out before it closes, so write
        // and close may follow each other directly.
        if (!trickle) {
            socket->write(bytes);
            if (closeAfter)
                socket->disconnectFromHost();
            return;
        }
        // A child of the socket, so a connection that goes away takes the rest of the trickle with
        // it.
        auto* timer = new QTimer(socket);
        // The lambda is called once per byte and its captures are constant, so the position lives
        // in shared storage that each call advances.
        auto pos = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, bytes, pos, closeAfter] {
            // Tested before writing, which also covers an empty answer: the first pass then goes
            // straight to the close. An answer of n bytes takes n passes and one more for the end.
            if (*pos >= bytes.size()) {
                timer->stop();
                timer->deleteLater();
                if (closeAfter)
                    socket->disconnectFromHost();
                return;
            }
            socket->write(bytes.constData() + *pos, 1);
            // Hands the byte to the system now. Otherwise several passes could gather in the
            // socket's buffer and reach the client in one read.
            socket->flush();
            ++*pos;
        });
        // An interval of 0 fires once per pass of the event loop, so the client's side gets its
        // turn between two bytes.
        timer->start(0);
    }

private:
    // Takes over new connections and cuts their input into request heads. Each head is recorded
    // first and then passed to the handler under its number, counted from 0 over all connections.
    void accept()
    {
        // One newConnection signal can stand for several waiting connections, so the queue is
        // emptied.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // The position in m_sockets identifies the connection from here on: it is the key of
            // m_pending and the value that connectionOf() returns.
            const int index = m_sockets.size();
            m_sockets.append(socket);
            // Turns off the delay that joins small writes. Trickled bytes would otherwise be
            // merged or held back.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // Counts the end of a connection whichever side closed it.
            connect(socket, &QTcpSocket::disconnected, this, [this] { ++m_nClosed; });
            connect(socket, &QIODevice::readyRead, this, [this, socket, index] {
                // A head may arrive in pieces, so what is left of one read is kept for the next,
                // separately for each connection.
                QByteArray& pending = m_pending[index];
                pending += socket->readAll();
                int end = 0;
                // Loops because one read may hold more than one head. Nothing here skips a request
                // body, so the server suits requests without one.
                while ((end = pending.indexOf("\r\n\r\n")) >= 0) {
                    // The four extra bytes are the blank line, kept so that tests can check how
                    // the head ends.
                    m_heads.append(pending.left(end + 4));
                    m_headConnection.append(index);
                    pending.remove(0, end + 4);
                    if (m_handler)
                        m_handler(socket, m_heads.size() - 1);
                }
            });
        }
    }

    QTcpServer m_server;
    // In order of acceptance. The sockets belong to m_server as its children and are not deleted
    // on disconnect, so the pointers stay usable for the life of this object.
    QList<QTcpSocket*> m_sockets;
    QHash<int, QByteArray> m_pending;
    QList<QByteArray> m_heads;
    // Runs parallel to m_heads: entry n is the connection that request n came on.
    QList<int> m_headConnection;
    int m_nClosed = 0;
    Handler m_handler;
};

// Everything one reply reported.
struct Fetch
{
    // Null once the reply is destroyed. Fetch does not own it; the reply goes with its manager.
    QPointer<QNetworkReply> reply;
    QByteArray body;
    // This and the next two are counters and not flags, so that a signal sent twice is noticed.
    int finished = 0;
    int errors = 0;
    int metaData = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // When false, nothing is read on the test's behalf and the data stays in the reply, which the
    // read buffer test needs.
    bool readOnReadyRead = true;

    bool done() const { return finished > 0; }
};

// Starts a GET and ties the reply's signals to a Fetch. The slots hold a bare pointer to it, so
// the caller must keep the result for as long as the reply can still emit. It sits on the heap so
// that the address stays the same when the unique_ptr is moved.
std::unique_ptr<Fetch> fetch(QNetworkAccessManager& manager, const QUrl& url,
                             const QList<QPair<QByteArray, QByteArray>>& headers = {},
                             bool readOnReadyRead = true)
{
    auto out = std::make_unique<Fetch>();
    QNetworkRequest request(url);
    // A request that asks for redirects to be followed is left to Qt by handlesItself(). The
    // manual policy keeps it with the replies under test.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& h : headers)
        request.setRawHeader(h.first, h.second);
    QNetworkReply* reply = manager.get(request);
    Fetch* f = out.get();
    f->reply = reply;
    f->readOnReadyRead = readOnReadyRead;
    // The signals are connected after get() has returned, so the counts rely on the reply not
    // emitting anything during that call.
    QObject::connect(reply, &QIODevice::readyRead, reply, [f, reply] {
        if (f->readOnReadyRead)
            f->body += reply->readAll();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [f] { ++f->metaData; });
    QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [f](QNetworkReply::NetworkError code) {
        ++f->errors;
        f->error = code;
    });
    // Picks up bytes that came without a readyRead of their own. The isOpen() test is there
    // because reading from a closed device yields nothing but a warning.
    QObject::connect(reply, &QNetworkReply::finished, reply, [f, reply] {
        ++f->finished;
        if (f->readOnReadyRead && reply->isOpen())
            f->body += reply->readAll();
    });
    return out;
}

// Waits for the end, then a little for a second end that must not come.
bool waitDone(const Fetch& f, int ms = 20000)
{
    // An event loop rather than qWaitFor, whose polling sleeps would slow every trickled byte.
    if (!f.done() && f.reply) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        // Queued, so the loop ends after the finished signal has reached its direct receivers,
        // among them the slot that raises f.finished. The condition above avoids waiting for a
        // signal that has already passed.
        QObject::connect(f.reply, &QNetworkReply::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        loop.exec();
    }
    // The loop also ends by the timer, so the counter decides whether the reply really finished.
    if (!f.done())
        return false;
    QTest::qWait(30);
    return true;
}

// Gives 0 when the attribute was not set. The tests use 0 for a reply that accepted no answer
// head.
int statusOf(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}
} // namespace

// Lets the fault structure be a column type in testServerFaults_data().
Q_DECLARE_METATYPE(LdTestHttpFault)

class TestPlainHttpReply : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in this order and takes the rows from the slot of the same name
    // with _data. Each test builds its own manager, and a server where it needs one, so no
    // connection is carried from one test to the next.
    void routesOnlyPlainGetsWithoutProxy();
    void answers_data();
    void answers();
    void statusErrors_data();
    void statusErrors();
    void requestHead();
    void oversizeHead_data();
    void oversizeHead();
    void keepAliveReuse_data();
    void keepAliveReuse();
    void connectionsPerHostThenQueue_data();
    void connectionsPerHostThenQueue();
    void resendOnceWhenKeptConnectionClosed();
    void secondCloseIsAnError();
    void idleConnectionClosedByServer();
    void idleConnectionsExpire();
    void abortMidBody();
    void destroyedMidBodyClosesConnection();
    void managerDeletedFromReplySignal_data();
    void managerDeletedFromReplySignal();
    void readBufferLeavesDataInSocket_data();
    void readBufferLeavesDataInSocket();
    void connectionRefused();
    void testServerFaults_data();
    void testServerFaults();
    void nginxRangesOnOneConnection();
};

// handlesItself() decides whether a request goes through the plain replies or is passed to Qt. The
// checks take one acceptable request and change one thing at a time.
void TestPlainHttpReply::routesOnlyPlainGetsWithoutProxy()
{
    LdPlainHttpAccessManager manager;
    // Nothing is connected here: handlesItself() only answers the question, so the port does not
    // matter.
    const QNetworkRequest plain(QUrl(QStringLiteral("http://127.0.0.1:1/a")));
    QVERIFY(manager.handlesItself(QNetworkAccessManager::GetOperation, plain, nullptr));
    QVERIFY(!manager.handlesItself(QNetworkAccessManager::HeadOperation, plain, nullptr));
    QVERIFY(!manager.handlesItself(QNetworkAccessManager::PostOperation, plain, nullptr));
    QVERIFY(!manager.handlesItself(QNetworkAccessManager::GetOperation,
                                   QNetworkRequest(QUrl(QStringLiteral("https://127.0.0.1:1/a"))), nullptr));
    // Credentials in the address are enough to pass the request to Qt.
    QVERIFY(!manager.handlesItself(QNetworkAccessManager::GetOperation,
                                   QNetworkRequest(QUrl(QStringLiteral("http://user:pw@127.0.0.1:1/a"))),
                                   nullptr));

    QNetworkRequest follow = plain;
    // Following redirects is Qt's work, as the plain reply only reports them.
    follow.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QVERIFY(!manager.handlesItself(QNetworkAccessManager::GetOperation, follow, nullptr));

    QNetworkRequest injected = plain;
    // A line break in the value would put a second Host line into a head that is written out as
    // text, so the request is not taken.
    injected.setRawHeader("X-Bad", "a\r\nHost: elsewhere");
    QVERIFY(!manager.handlesItself(QNetworkAccessManager::GetOperation, injected, nullptr));

    // Any proxy in play: Qt serves the request.
    manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1));
    QVERIFY(!manager.handlesItself(QNetworkAccessManager::GetOperation, plain, nullptr));
    // An explicit "no proxy" on the manager makes the same request acceptable again.
    manager.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QVERIFY(manager.handlesItself(QNetworkAccessManager::GetOperation, plain, nullptr));
    // DefaultProxy makes the manager fall back to the application's proxy, which the next
    // statement sets.
    manager.setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
    QNetworkProxy::setApplicationProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1));
    // Stored instead of checked at once, because a failing check leaves the function and the
    // application proxy would remain set for the tests that follow.
    const bool withAppProxy = manager.handlesItself(QNetworkAccessManager::GetOperation, plain, nullptr);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    QVERIFY(!withAppProxy);
    // The same manager accepts the request again, so the application proxy is looked up at each
    // call and not remembered.
    QVERIFY(manager.handlesItself(QNetworkAccessManager::GetOperation, plain, nullptr));

    // Cookies for the address: Qt would send them.
    QNetworkCookie cookie("k", "v");
    cookie.setDomain(QStringLiteral("127.0.0.1"));
    cookie.setPath(QStringLiteral("/"));
    // The domain and path match the request's address, so the jar alone is enough to turn the
    // answer to no.
    manager.cookieJar()->insertCookie(cookie);
    QVERIFY(!manager.handlesItself(QNetworkAccessManager::GetOperation, plain, nullptr));

    // The reply of our own still names its manager, as Qt's replies do.
    LdPlainHttpAccessManager other;
    // A fresh manager is needed, because the first one now holds a matching cookie and would pass
    // the request to Qt.
    QNetworkReply* reply = other.get(plain);
    // Shows that get() follows the decision of handlesItself(): the reply is of the plain type.
    QVERIFY(qobject_cast<LdPlainHttpReply*>(reply));
    QCOMPARE(reply->manager(), static_cast<QNetworkAccessManager*>(&other));
    reply->abort();
    delete reply;
}

// Each row gives the exact bytes of an answer and what the reply must make of them.
void TestPlainHttpReply::answers_data()
{
    QTest::addColumn<QByteArray>("answer");
    // Whether the server closes after the last byte. Rows without a length or chunks need this to
    // end the body, and the cut rows use it to break off early.
    QTest::addColumn<bool>("closeAfter");
    // 0 means that no final head was accepted. Then neither a status nor metaDataChanged may
    // appear.
    QTest::addColumn<int>("status");
    // What must have been delivered by the end, also on failure: a body cut after "abc" still
    // yields those three bytes.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<bool>("trickle");

    // The length is given because the data contains zero bytes, at which a plain C string would
    // end.
    const QByteArray gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x01\x00\x00\xff\xff", 15);
    // The columns without trickle, which is added when the rows are doubled below.
    struct Row
    {
        const char* name;
        QByteArray answer;
        bool closeAfter;
        int status;
        QByteArray body;
        QNetworkReply::NetworkError error;
    };
    // Heads of a few kilobytes (one after a long interim answer) with bodies of several: sent whole,
    // head and body come in one read; byte by byte, over thousands.
    const QByteArray filler = "X-Filler: " + QByteArray(700, 'f') + "\r\n";
    // One filler line is 10 + 700 + 2 = 712 bytes, so three of them make a head of more than 2136
    // bytes in front of this body.
    const QByteArray longBody = QByteArray(3000, 'z');
    // The point of failure decides the expected status. A fault in the head leaves 0 and no body,
    // while a fault in the chunks comes after a good head, so 200 stays and the data before the
    // fault is kept, as "hello" is when the line end after it is missing. Repeated lengths are
    // accepted if they agree (3, 3 and 3) and refused if they differ (5 and 6). Chunk sizes are
    // hex: A is 10 bytes, b is 11. A size of 17 hex digits no longer fits into 64 bits.
    const QList<Row> rows = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello", false,
         200, "hello", QNetworkReply::NoError},
        {"bare LF lines", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", false, 200, "hi",
         QNetworkReply::NoError},
        {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", false, 200, "ok",
         QNetworkReply::NoError},
        {"equal length copies", "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\nContent-Length: 3\r\n\r\nabc",
         false, 200, "abc", QNetworkReply::NoError},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n",
         false, 200, "hello world", QNetworkReply::NoError},
        {"chunked hex and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\nA\r\n0123456789\r\nb\r\nabcdefghijk\r\n0\r\nX-T: 1\r\n\r\n",
         false, 200, "0123456789abcdefghijk", QNetworkReply::NoError},
        {"interim answers skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 206 Partial "
         "Content\r\nContent-Range: bytes 0-2/10\r\nContent-Length: 3\r\n\r\nabc",
         false, 206, "abc", QNetworkReply::NoError},
        {"long head",
         "HTTP/1.1 200 OK\r\n" + filler + filler + filler + "Content-Length: 3000\r\n\r\n" + longBody, false,
         200, longBody, QNetworkReply::NoError},
        {"long interim answer, then a long head",
         "HTTP/1.1 103 Early Hints\r\n" + filler + "\r\nHTTP/1.1 200 OK\r\n" + filler +
             "Content-Length: 3000\r\n\r\n" + longBody,
         false, 200, longBody, QNetworkReply::NoError},
        {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nbody until close", true, 200,
         "body until close", QNetworkReply::NoError},
        {"http/1.0 without length", "HTTP/1.0 200 OK\r\n\r\nold style", true, 200, "old style",
         QNetworkReply::NoError},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, "", QNetworkReply::NoError},
        {"last modified",
         "HTTP/1.1 200 OK\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 2\r\n\r\nok",
         false, 200, "ok", QNetworkReply::NoError},
        {"last modified, obsolete form",
         "HTTP/1.1 200 OK\r\nLast-Modified: Sunday, 06-Nov-94 08:49:37 GMT\r\nContent-Length: 2\r\n\r\nok",
         false, 200, "ok", QNetworkReply::NoError},
        {"last modified, not a date",
         "HTTP/1.1 200 OK\r\nLast-Modified: Sun, 36 Nov 1994 08:49:37 GMT\r\nContent-Length: 2\r\n\r\nok",
         false, 200, "ok", QNetworkReply::NoError},
        {"redirect reported", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n",
         false, 302, "", QNetworkReply::NoError},
        {"encoded body passed through",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 15\r\n\r\n" + gz, false, 200, gz,
         QNetworkReply::NoError},
        {"not found keeps body", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", false, 404,
         "nope", QNetworkReply::ContentNotFoundError},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, 200, "abc",
         QNetworkReply::RemoteHostClosedError},
        {"chunked cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true, 200, "hel",
         QNetworkReply::RemoteHostClosedError},
        {"closed before answer", "", true, 0, "", QNetworkReply::RemoteHostClosedError},
        {"closed inside head", "HTTP/1.1 200 OK\r\nContent-Le", true, 0, "",
         QNetworkReply::RemoteHostClosedError},
        {"garbage status line", "FOO 200 OK\r\n\r\n", false, 0, "", QNetworkReply::ProtocolFailure},
        {"status not digits", "HTTP/1.1 2x0 OK\r\n\r\n", false, 0, "", QNetworkReply::ProtocolFailure},
        {"unknown version", "HTTP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n", false, 0, "",
         QNetworkReply::ProtocolFailure},
        {"header without colon", "HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n", false, 0, "",
         QNetworkReply::ProtocolFailure},
        {"folded header", "HTTP/1.1 200 OK\r\nX-A: a\r\n b\r\nContent-Length: 0\r\n\r\n", false, 0, "",
         QNetworkReply::ProtocolFailure},
        {"space before colon", "HTTP/1.1 200 OK\r\nContent-Length : 1\r\n\r\nx", false, 0, "",
         QNetworkReply::ProtocolFailure},
        {"length not digits", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello", false, 0, "",
         QNetworkReply::ProtocolFailure},
        {"length signed", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", false, 0, "",
         QNetworkReply::ProtocolFailure},
        {"length overflow", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nhello", false, 0,
         "", QNetworkReply::ProtocolFailure},
        {"lengths differ", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", false,
         0, "", QNetworkReply::ProtocolFailure},
        {"chunk size not hex",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", false, 200, "",
         QNetworkReply::ProtocolFailure},
        {"chunk size negative",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n", false, 200, "",
         QNetworkReply::ProtocolFailure},
        {"chunk size too long",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nhello\r\n0\r\n\r\n",
         false, 200, "", QNetworkReply::ProtocolFailure},
        {"chunk without its line end",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n", false, 200, "hello",
         QNetworkReply::ProtocolFailure},
        {"protocol switch", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", false, 0, "",
         QNetworkReply::ProtocolFailure},
    };
    for (const Row& row : rows) {
        // Each answer runs twice. Sent whole, it tests that one read can carry several parts; byte
        // by byte, that parsing can stop and resume at any position.
        for (bool trickle : {false, true}) {
            QTest::addRow("%s%s", row.name, trickle ? " (byte by byte)" : "")
                << row.answer << row.closeAfter << row.status << row.body << row.error << trickle;
        }
    }
}

void TestPlainHttpReply::answers()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, closeAfter);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(bool, trickle);

    RawServer server;
    QVERIFY(server.start());
    // The captured references are to locals declared before the server, so they outlive it.
    server.setHandler([&](QTcpSocket* socket, int) { RawServer::send(socket, answer, closeAfter, trickle); });
    LdPlainHttpAccessManager manager;
    auto f = fetch(manager, server.url(QStringLiteral("/file")));
    QVERIFY(waitDone(*f));
    QCOMPARE(f->finished, 1);
    QCOMPARE(f->error, error);
    QCOMPARE(f->reply->error(), error);
    // A failure is signalled once, and a good answer not at all.
    QCOMPARE(f->errors, error == QNetworkReply::NoError ? 0 : 1);
    QCOMPARE(statusOf(f->reply), status);
    // Once for an accepted head, which also means that skipped interim answers raise no signal of
    // their own.
    QCOMPARE(f->metaData, status != 0 ? 1 : 0);
    QCOMPARE(f->body, body);
    QVERIFY(f->reply->isFinished());
    if (answer.contains("Content-Type: text/plain"))
        QCOMPARE(f->reply->header(QNetworkRequest::ContentTypeHeader).toString(),
                 QStringLiteral("text/plain"));
    // This is the row with two interim answers in front. The values must come from the final head.
    if (status == 206) {
        QCOMPARE(f->reply->rawHeader("Content-Range"), QByteArray("bytes 0-2/10"));
        QCOMPARE(f->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), 3LL);
        QCOMPARE(f->reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(),
                 QStringLiteral("Partial Content"));
    }
    if (answer.contains("Last-Modified")) {
        // The usual form is read without Qt's local-time parse; others still go through it.
        const QDateTime modified = f->reply->header(QNetworkRequest::LastModifiedHeader).toDateTime();
        // A day that does not exist gives an invalid date, while the answer itself is still a
        // success.
        if (answer.contains(" 36 Nov")) {
            QVERIFY(!modified.isValid());
        } else {
            // The usual and the obsolete spelling must give the same moment, with the two-digit
            // year 94 read as 1994.
            QCOMPARE(modified, QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC));
            QCOMPARE(modified.timeSpec(), Qt::UTC);
        }
    }
    // The target is reported as the server sent it, still relative and not resolved against the
    // request's address.
    if (status == 302) {
        QCOMPARE(f->reply->rawHeader("Location"), QByteArray("/elsewhere"));
        QCOMPARE(f->reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl(),
                 QUrl(QStringLiteral("/elsewhere")));
    }
    // Only a cleanly ended answer leaves its connection for the next request.
    const bool complete =
        error == QNetworkReply::NoError || (status >= 400 && error != QNetworkReply::ProtocolFailure);
    // An error status counts as complete because its body was read to the end: the 404 row leaves
    // one idle connection. The short body row has status 200 with an error and leaves none. Bodies
    // that end by closing are complete, yet there is no connection left to keep.
    const bool reusable = complete && !closeAfter && status != 0;
    QCOMPARE(manager.idleConnections(QStringLiteral("127.0.0.1"), server.port()), reusable ? 1 : 0);
}

// The error expected for each status. Some codes share a general error: 418 ends like 400, and 502
// and 504 both become UnknownServerError.
void TestPlainHttpReply::statusErrors_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::newRow("400") << 400 << QNetworkReply::ProtocolInvalidOperationError;
    QTest::newRow("401") << 401 << QNetworkReply::AuthenticationRequiredError;
    QTest::newRow("403") << 403 << QNetworkReply::ContentAccessDenied;
    QTest::newRow("404") << 404 << QNetworkReply::ContentNotFoundError;
    QTest::newRow("405") << 405 << QNetworkReply::ContentOperationNotPermittedError;
    QTest::newRow("407") << 407 << QNetworkReply::ProxyAuthenticationRequiredError;
    QTest::newRow("409") << 409 << QNetworkReply::ContentConflictError;
    QTest::newRow("410") << 410 << QNetworkReply::ContentGoneError;
    QTest::newRow("416") << 416 << QNetworkReply::UnknownContentError;
    QTest::newRow("418") << 418 << QNetworkReply::ProtocolInvalidOperationError;
    QTest::newRow("500") << 500 << QNetworkReply::InternalServerError;
    QTest::newRow("501") << 501 << QNetworkReply::OperationNotImplementedError;
    QTest::newRow("502") << 502 << QNetworkReply::UnknownServerError;
    QTest::newRow("503") << 503 << QNetworkReply::ServiceUnavailableError;
    QTest::newRow("504") << 504 << QNetworkReply::UnknownServerError;
    // A 3xx status without a Location is an ordinary answer here, with its body and no error.
    QTest::newRow("300") << 300 << QNetworkReply::NoError;
    QTest::newRow("206") << 206 << QNetworkReply::NoError;
}

void TestPlainHttpReply::statusErrors()
{
    QFETCH(int, status);
    QFETCH(QNetworkReply::NetworkError, error);
    RawServer server;
    QVERIFY(server.start());
    server.setHandler([&](QTcpSocket* socket, int) {
        RawServer::send(socket,
                        "HTTP/1.1 " + QByteArray::number(status) + " Why\r\nContent-Length: 4\r\n\r\nbody",
                        false);
    });
    LdPlainHttpAccessManager manager;
    auto f = fetch(manager, server.url(QStringLiteral("/x")));
    QVERIFY(waitDone(*f));
    QCOMPARE(f->finished, 1);
    QCOMPARE(f->reply->error(), error);
    QCOMPARE(f->errors, error == QNetworkReply::NoError ? 0 : 1);
    // The body is delivered for error statuses as well, so a caller can read the server's
    // explanation.
    QCOMPARE(f->body, QByteArray("body"));
    QCOMPARE(statusOf(f->reply), status);
    // "Why" is the reason phrase from the status line, which must find its way into the error
    // text.
    if (error != QNetworkReply::NoError)
        QVERIFY(f->reply->errorString().contains(QStringLiteral("server replied: Why")));
    // The whole answer was read: its connection is reused.
    QCOMPARE(manager.idleConnections(QStringLiteral("127.0.0.1"), server.port()), 1);
}

// Checks the head as the server received it, since the reply writes it itself.
void TestPlainHttpReply::requestHead()
{
    RawServer server;
    QVERIFY(server.start());
    server.setHandler([](QTcpSocket* socket, int) {
        RawServer::send(socket, "HTTP/1.1 206 Partial Content\r\nContent-Length: 0\r\n\r\n", false);
    });
    LdPlainHttpAccessManager manager;
    // The address has an escape, a query and a fragment. Escape and query must arrive unchanged,
    // while the fragment is not sent.
    auto f = fetch(manager, server.url(QStringLiteral("/dir/a%20b.bin?x=1&y=2#frag")),
                   {{"Range", "bytes=10-19"}, {"Accept-Encoding", "identity"}});
    QVERIFY(waitDone(*f));
    QCOMPARE(f->reply->error(), QNetworkReply::NoError);
    const QByteArray head = server.head(0);
    QVERIFY2(head.startsWith("GET /dir/a%20b.bin?x=1&y=2 HTTP/1.1\r\n"), head.constData());
    // The port belongs in the Host line because it is not the default one for http.
    QVERIFY(head.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n"));
    QVERIFY(head.contains("\r\nRange: bytes=10-19\r\n"));
    QVERIFY(head.contains("\r\nAccept-Encoding: identity\r\n"));
    QVERIFY(head.contains("\r\nConnection: keep-alive\r\n"));
    QVERIFY(head.contains("\r\nUser-Agent: Mozilla/5.0\r\n"));
    QVERIFY(head.endsWith("\r\n\r\n"));

    // The caller's own User-Agent replaces the default one.
    auto g = fetch(manager, server.url(QStringLiteral("/")), {{"User-Agent", "Launcher/1"}});
    QVERIFY(waitDone(*g));
    // Heads are numbered over all connections, so this is the second request whether or not the
    // connection was reused.
    const QByteArray second = server.head(1);
    QVERIFY(second.startsWith("GET / HTTP/1.1\r\n"));
    QVERIFY(second.contains("\r\nUser-Agent: Launcher/1\r\n"));
    // One occurrence in all: the caller's value takes the place of the default and is not added to
    // it.
    QCOMPARE(second.count("User-Agent"), 1);
}

// Each answer breaks one limit on the head. The limits are read from the class, so the rows follow
// when the constants change.
void TestPlainHttpReply::oversizeHead_data()
{
    QTest::addColumn<QByteArray>("answer");
    QByteArray big = "HTTP/1.1 200 OK\r\n";
    // Adds lines of 1012 bytes until the limit is passed, so the head ends up over it by no more
    // than one line.
    while (big.size() <= LdPlainHttpReply::kMaxHeadBytes)
        big += "X-Filler: " + QByteArray(1000, 'a') + "\r\n";
    // Never ends: the bound must end it, not the server.
    QTest::newRow("too many bytes, no end") << big;
    // The same head with a proper end. It must be refused for its size although it is well formed.
    QTest::newRow("too many bytes") << big + "Content-Length: 0\r\n\r\n";
    QByteArray many = "HTTP/1.1 200 OK\r\n";
    // Runs up to and including the limit, which makes one header too many even before
    // Content-Length is added.
    for (int i = 0; i <= LdPlainHttpReply::kMaxHeaderCount; ++i)
        many += "X-" + QByteArray::number(i) + ": 1\r\n";
    QTest::newRow("too many headers") << many + "Content-Length: 0\r\n\r\n";
    QByteArray interim;
    // Each interim answer is 537 bytes and harmless alone. The row fails only if the limit is
    // counted across interim answers and not started anew for each.
    while (interim.size() <= LdPlainHttpReply::kMaxHeadBytes)
        interim += "HTTP/1.1 100 Continue\r\nX-Filler: " + QByteArray(500, 'b') + "\r\n\r\n";
    QTest::newRow("endless interim answers") << interim + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
}

void TestPlainHttpReply::oversizeHead()
{
    QFETCH(QByteArray, answer);
    RawServer server;
    QVERIFY(server.start());
    server.setHandler([&](QTcpSocket* socket, int) { RawServer::send(socket, answer, false); });
    LdPlainHttpAccessManager manager;
    auto f = fetch(manager, server.url(QStringLiteral("/")));
    QVERIFY(waitDone(*f));
    QCOMPARE(f->finished, 1);
    QCOMPARE(f->reply->error(), QNetworkReply::ProtocolFailure);
    // The head was refused, so no headers may have been announced.
    QCOMPARE(f->metaData, 0);
    // The server does not close by itself in this test, so the close must come from the client.
    QTRY_COMPARE(server.closedConnections(), 1);
}

// Five requests are made one after another. A connections value of 1 means that all shared one
// connection, 5 that each needed its own.
void TestPlainHttpReply::keepAliveReuse_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("connections");
    QTest::newRow("length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc") << 1;
    QTest::newRow("chunked")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n") << 1;
    // The server only announces the close and leaves the connection open, so it is the client that
    // must decline to use it again.
    QTest::newRow("connection close")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc") << 5;
    // This version does not keep connections open unless the answer says so, even when the length
    // is known.
    QTest::newRow("http/1.0") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc") << 5;
    // Bytes after the answer: the connection is out of step and not used again.
    QTest::newRow("extra bytes") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcXYZ") << 5;
}

void TestPlainHttpReply::keepAliveReuse()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, connections);
    RawServer server;
    QVERIFY(server.start());
    server.setHandler([&](QTcpSocket* socket, int) { RawServer::send(socket, answer, false); });
    LdPlainHttpAccessManager manager;
    for (int i = 0; i < 5; ++i) {
        auto f = fetch(manager, server.url(QStringLiteral("/r%1").arg(i)));
        QVERIFY(waitDone(*f));
        QCOMPARE(f->reply->error(), QNetworkReply::NoError);
        // Also holds for the row with extra bytes: "XYZ" lies beyond the announced length and must
        // not reach the body.
        QCOMPARE(f->body, QByteArray("abc"));
        // The next request is made only once the connection was given back.
        QTest::qWait(5);
    }
    QCOMPARE(server.requests(), 5);
    // The request count above is the same in all rows, so this number alone tells reuse from
    // reconnecting.
    QCOMPARE(server.connections(), connections);
}

void TestPlainHttpReply::connectionsPerHostThenQueue_data()
{
    QTest::addColumn<int>("cap"); // 0: the default
    QTest::newRow("six by default") << 0;
    QTest::newRow("eight when set") << 8;
}

void TestPlainHttpReply::connectionsPerHostThenQueue()
{
    QFETCH(int, cap);
    // The default row reads the pool's own constant, so it follows a change of that value.
    const int most = cap > 0 ? cap : LdPlainHttpConnectionPool::kMaxPerHost;
    // Four more than fit at once. With a cap of six, ten requests are made.
    const int total = most + 4;
    RawServer server;
    QVERIFY(server.start());
    QList<QPointer<QTcpSocket>> held;
    // The first requests are left unanswered, which keeps their connections busy and forces the
    // others to queue. Later requests are answered at once.
    server.setHandler([&](QTcpSocket* socket, int request) {
        if (request < most) {
            held.append(socket); // answered later, all at once
            return;
        }
        RawServer::send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    });
    LdPlainHttpAccessManager manager;
    if (cap > 0)
        manager.setMaxConnectionsPerHost(cap);
    std::vector<std::unique_ptr<Fetch>> fetches;
    // All requests are made before the event loop runs again, so they compete for the connections.
    for (int i = 0; i < total; ++i)
        fetches.push_back(fetch(manager, server.url(QStringLiteral("/q%1").arg(i))));
    QTRY_COMPARE(server.requests(), most);
    // The other four wait for a connection; none is opened beyond the cap.
    QTest::qWait(200);
    QCOMPARE(server.connections(), most);
    QCOMPARE(server.requests(), most);
    // The manager's own count has to agree with what the server saw.
    QCOMPARE(manager.openConnections(QStringLiteral("127.0.0.1"), server.port()), most);
    for (const auto& f : fetches)
        QCOMPARE(f->finished, 0);
    // Answering frees the connections, and the queued requests go out on them. That is why the
    // number of connections does not grow.
    for (const QPointer<QTcpSocket>& socket : held)
        RawServer::send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    for (const auto& f : fetches) {
        QVERIFY(waitDone(*f));
        QCOMPARE(f->finished, 1);
        QCOMPARE(f->reply->error(), QNetworkReply::NoError);
        QCOMPARE(f->body, QByteArray("ok"));
    }
    QCOMPARE(server.requests(), total);
    QCOMPARE(server.connections(), most);
    // The first ones went out at once, the queued four only after them, each request once.
    QSet<QByteArray> first;
    // Sets, because heads from separate connections may arrive in any order. What is fixed is
    // which group a request belongs to.
    QSet<QByteArray> later;
    QSet<QByteArray> expectedFirst;
    QSet<QByteArray> expectedLater;
    // The second word of "GET /q7 HTTP/1.1" is the path. With the total checked above, equal sets
    // also show that no request was sent twice and none was left out.
    for (int i = 0; i < total; ++i) {
        (i < most ? first : later).insert(server.head(i).split(' ').value(1));
        (i < most ? expectedFirst : expectedLater).insert("/q" + QByteArray::number(i));
    }
    QCOMPARE(first, expectedFirst);
    QCOMPARE(later, expectedLater);
}

// A kept connection may be closed by the server just as a new request goes out on it. The request
// must then be repeated on a new connection without the caller noticing.
void TestPlainHttpReply::resendOnceWhenKeptConnectionClosed()
{
    RawServer server;
    QVERIFY(server.start());
    server.setHandler([&](QTcpSocket* socket, int request) {
        // The second request, on the kept connection, finds it closed by the server.
        if (request == 1) {
            socket->disconnectFromHost();
            return;
        }
        // The request number is part of the body, so the body tells which request was answered:
        // "r2ok" belongs to the third.
        RawServer::send(socket,
                        "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nr" + QByteArray::number(request) + "ok",
                        false);
    });
    LdPlainHttpAccessManager manager;
    auto first = fetch(manager, server.url(QStringLiteral("/one")));
    QVERIFY(waitDone(*first));
    QCOMPARE(first->body, QByteArray("r0ok"));
    // The second request must find this connection idle. On a new connection the close would count
    // as a real failure.
    QTRY_COMPARE(manager.idleConnections(QStringLiteral("127.0.0.1"), server.port()), 1);

    auto second = fetch(manager, server.url(QStringLiteral("/two")));
    QVERIFY(waitDone(*second));
    QCOMPARE(second->finished, 1);
    // The first attempt must leave no trace: no error signal and a single finished.
    QCOMPARE(second->errors, 0);
    QCOMPARE(second->reply->error(), QNetworkReply::NoError);
    QCOMPARE(second->body, QByteArray("r2ok"));
    // One for /one and two for /two. The next checks show where they went: number 1 on the kept
    // connection 0, number 2 on the new connection 1.
    QCOMPARE(server.requests(), 3);
    QCOMPARE(server.connectionOf(1), 0);
    QCOMPARE(server.connectionOf(2), 1);
    QVERIFY(server.head(2).startsWith("GET /two "));
}

void TestPlainHttpReply::secondCloseIsAnError()
{
    RawServer server;
    QVERIFY(server.start());
    server.setHandler([&](QTcpSocket* socket, int request) {
        // Only the first request is answered, so the repeated one meets a close as well.
        if (request >= 1) {
            socket->disconnectFromHost();
            return;
        }
        RawServer::send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    });
    LdPlainHttpAccessManager manager;
    auto first = fetch(manager, server.url(QStringLiteral("/one")));
    QVERIFY(waitDone(*first));
    auto second = fetch(manager, server.url(QStringLiteral("/two")));
    QVERIFY(waitDone(*second));
    QCOMPARE(second->finished, 1);
    // Two closes were met but one error is reported, at the end.
    QCOMPARE(second->errors, 1);
    QCOMPARE(second->reply->error(), QNetworkReply::RemoteHostClosedError);
    // Sent again once, on a new connection, and not more.
    QTest::qWait(100);
    QCOMPARE(server.requests(), 3);
    // Request 0 and the first try of /two share a connection, and the second try has its own:
    // three requests on two connections.
    QCOMPARE(server.connections(), 2);
}

// Unlike in the resend test, the server closes here while no request is under way, so the pool can
// drop the connection before the next one.
void TestPlainHttpReply::idleConnectionClosedByServer()
{
    RawServer server;
    QVERIFY(server.start());
    server.setHandler([&](QTcpSocket* socket, int) {
        RawServer::send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    });
    LdPlainHttpAccessManager manager;
    auto first = fetch(manager, server.url(QStringLiteral("/one")));
    QVERIFY(waitDone(*first));
    QTRY_COMPARE(manager.idleConnections(QStringLiteral("127.0.0.1"), server.port()), 1);
    // The connection has no reply attached at this moment. The close has to be noticed by the pool
    // itself.
    server.socket(0)->disconnectFromHost();
    // The pool notices the close and forgets the connection.
    QTRY_COMPARE(manager.openConnections(QStringLiteral("127.0.0.1"), server.port()), 0);
    auto second = fetch(manager, server.url(QStringLiteral("/two")));
    QVERIFY(waitDone(*second));
    QCOMPARE(second->reply->error(), QNetworkReply::NoError);
    QCOMPARE(server.connections(), 2);
    // Two and not three: no request was spent on the dead connection.
    QCOMPARE(server.requests(), 2);
}

void TestPlainHttpReply::idleConnectionsExpire()
{
    RawServer server;
    QVERIFY(server.start());
    server.setHandler([&](QTcpSocket* socket, int) {
        RawServer::send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    });
    LdPlainHttpAccessManager manager;
    // Set before the first request, so it applies from the moment the connection is given back.
    manager.setIdleTimeout(100);
    auto first = fetch(manager, server.url(QStringLiteral("/one")));
    QVERIFY(waitDone(*first));
    // The server does not close in this test, so this is the client's timer at work.
    QTRY_COMPARE(server.closedConnections(), 1);
    QCOMPARE(manager.openConnections(QStringLiteral("127.0.0.1"), server.port()), 0);

    // And the manager's end closes the ones still idle.
    {
        // This manager keeps the default idle time. Its connection is still open when the scope
        // ends, and only the destructor can close it.
        LdPlainHttpAccessManager other;
        auto f = fetch(other, server.url(QStringLiteral("/two")));
        QVERIFY(waitDone(*f));
        QCOMPARE(other.idleConnections(QStringLiteral("127.0.0.1"), server.port()), 1);
    }
    // The count covers the whole life of the server: one closed by the timer and one by the
    // destructor.
    QTRY_COMPARE(server.closedConnections(), 2);
}

void TestPlainHttpReply::abortMidBody()
{
    RawServer server;
    QVERIFY(server.start());
    // The first answer announces 100 bytes and sends 50, which leaves the reply waiting in the
    // middle of the body.
    server.setHandler([&](QTcpSocket* socket, int request) {
        if (request == 0) // half the body, then nothing
            RawServer::send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + QByteArray(50, 'x'),
                            false);
        else
            RawServer::send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    });
    LdPlainHttpAccessManager manager;
    auto f = fetch(manager, server.url(QStringLiteral("/big")));
    // Reaching 50 bytes proves that the head and part of the body were handled before the abort.
    QTRY_COMPARE(f->body.size(), 50);
    QCOMPARE(f->finished, 0);
    f->reply->abort();
    // Checked without returning to the event loop, so abort() must send its signals before it
    // returns.
    QCOMPARE(f->finished, 1);
    QCOMPARE(f->errors, 1);
    QCOMPARE(f->error, QNetworkReply::OperationCanceledError);
    QVERIFY(f->reply->isFinished());
    // A second abort is nothing.
    f->reply->abort();
    QTRY_COMPARE(server.closedConnections(), 1);
    QTest::qWait(30);
    // Repeated after the second abort and the close of the socket, neither of which may report
    // again.
    QCOMPARE(f->finished, 1);
    QCOMPARE(f->errors, 1);
    // The connection still owes 50 bytes of the old answer. If it went back to the pool, they
    // would be taken for the start of the next one.
    QCOMPARE(manager.openConnections(QStringLiteral("127.0.0.1"), server.port()), 0);

    auto g = fetch(manager, server.url(QStringLiteral("/small")));
    QVERIFY(waitDone(*g));
    QCOMPARE(g->body, QByteArray("ok"));
    QCOMPARE(server.connections(), 2);
}

// As in the abort test, but the reply is deleted without abort(). Its destruction alone must
// release the connection.
void TestPlainHttpReply::destroyedMidBodyClosesConnection()
{
    RawServer server;
    QVERIFY(server.start());
    server.setHandler([&](QTcpSocket* socket, int request) {
        if (request == 0)
            RawServer::send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + QByteArray(50, 'x'),
                            false);
        else
            RawServer::send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    });
    LdPlainHttpAccessManager manager;
    auto f = fetch(manager, server.url(QStringLiteral("/big")));
    QTRY_COMPARE(f->body.size(), 50);
    f->reply->deleteLater();
    // The pointer becomes null when the deferred deletion has run, and only then is the close
    // expected.
    QTRY_VERIFY(!f->reply);
    QTRY_COMPARE(server.closedConnections(), 1);
    auto g = fetch(manager, server.url(QStringLiteral("/small")));
    QVERIFY(waitDone(*g));
    QCOMPARE(g->body, QByteArray("ok"));
    // The second request needed a connection of its own, so the half-read one was not handed on.
    QCOMPARE(server.connections(), 2);
}

void TestPlainHttpReply::managerDeletedFromReplySignal_data()
{
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<bool>("trickle");
    // The signals are sent from different points of the parsing, and each is tried with one large
    // read and with many small ones.
    for (const char* signal :
         {"metaDataChanged", "readyRead", "downloadProgress", "errorOccurred", "finished"}) {
        QTest::addRow("%s", signal) << QByteArray(signal) << false;
        QTest::addRow("%s (byte by byte)", signal) << QByteArray(signal) << true;
    }
}

// A receiver may end the whole manager (and so the reply and its socket) from inside any of the
// reply's signals, as the chunk engine does when it renews its managers after a failure.
void TestPlainHttpReply::managerDeletedFromReplySignal()
{
    QFETCH(QByteArray, signal);
    QFETCH(bool, trickle);
    RawServer server;
    QVERIFY(server.start());
    // An error status with a body is used because it makes all five signals occur in one reply,
    // errorOccurred included.
    server.setHandler([&](QTcpSocket* socket, int) {
        RawServer::send(socket, "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\n\r\nnot here!!", false,
                        trickle);
    });
    auto* manager = new LdPlainHttpAccessManager;
    QPointer<QNetworkReply> reply = manager->get(QNetworkRequest(server.url(QStringLiteral("/gone"))));
    int calls = 0;
    // Deletes the manager while the reply is still inside its emit. Setting the pointer to null
    // makes a repeated call harmless, and the counter reveals it.
    auto end = [&] {
        ++calls;
        delete manager;
        manager = nullptr;
    };
    // The test object is the receiver and not the reply, because the reply is destroyed while the
    // slot runs.
    if (signal == "metaDataChanged")
        connect(reply, &QNetworkReply::metaDataChanged, this, end);
    else if (signal == "readyRead")
        connect(reply, &QIODevice::readyRead, this, end);
    else if (signal == "downloadProgress")
        connect(reply, &QNetworkReply::downloadProgress, this, end);
    else if (signal == "errorOccurred")
        connect(reply, &QNetworkReply::errorOccurred, this, end);
    else
        connect(reply, &QNetworkReply::finished, this, end);
    QTRY_COMPARE(calls, 1);
    // Already null without another pass for deferred deletions being asked for: the reply went
    // with its manager.
    QVERIFY(!reply);
    QTRY_COMPARE(server.closedConnections(), 1);
    QTest::qWait(30);
    // A reply that went on after the slot returned could emit again, so the count is checked once
    // more after a pause.
    QCOMPARE(calls, 1);
}

void TestPlainHttpReply::readBufferLeavesDataInSocket_data()
{
    QTest::addColumn<bool>("chunkedBody");
    QTest::newRow("length") << false;
    QTest::newRow("chunked") << true;
}

void TestPlainHttpReply::readBufferLeavesDataInSocket()
{
    QFETCH(bool, chunkedBody);
    // 48 MiB is meant to be far more than the socket buffers of both ends take in, so that a
    // client that stops reading leaves most of it unsent.
    const int size = 48 * 1024 * 1024;
    const QByteArray body = randomBytes(size);
    const QByteArray answer =
        chunkedBody ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(body, 65536)
                    : "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n" + body;
    RawServer server;
    QVERIFY(server.start());
    server.setHandler([&](QTcpSocket* socket, int) { RawServer::send(socket, answer, false); });
    LdPlainHttpAccessManager manager;
    const qint64 limit = 64 * 1024;
    // The last argument turns off reading on readyRead, so the reply's buffer fills up and stays
    // full.
    auto f = fetch(manager, server.url(QStringLiteral("/big")), {}, false);
    // Set before the event loop runs again, so the limit is in force when the first data arrives.
    f->reply->setReadBufferSize(limit);
    QSignalSpy ready(f->reply.data(), &QIODevice::readyRead);
    QVERIFY(ready.wait(20000));
    // Nobody reads: the reply holds at most its limit and the rest stays with the sender.
    QTest::qWait(300);
    // The reply may not finish while most of its data is still with the sender.
    QCOMPARE(f->finished, 0);
    QTcpSocket* serverSide = server.socket(0);
    // Bytes the server's socket could not pass on yet. A reply that ignored its limit would drain
    // them, and the value would fall towards zero.
    QVERIFY2(serverSide->bytesToWrite() > answer.size() / 2,
             qPrintable(QString::number(serverSide->bytesToWrite())));

    // A slow reader gets every byte, never more than was announced, and one end.
    QByteArray got;
    QTimer reader;
    // Reads by timer and not on readyRead, so the reply has to fetch more from the socket whenever
    // room appears. Holding at most 64 KiB at a time, it needs at least 768 such reads for 48 MiB.
    QObject::connect(&reader, &QTimer::timeout, [&] {
        const qint64 available = f->reply->bytesAvailable();
        const QByteArray part = f->reply->read(qMin<qint64>(available, 1024 * 1024));
        got += part;
    });
    reader.start(1);
    QVERIFY(QTest::qWaitFor([&] { return f->finished > 0; }, 120000));
    // Finished may come while the last bytes still lie in the reply, and they must remain
    // readable.
    got += f->reply->readAll();
    reader.stop();
    QCOMPARE(f->finished, 1);
    QCOMPARE(f->reply->error(), QNetworkReply::NoError);
    // The length is compared first, so that lost or doubled bytes show as a number before the
    // contents are compared.
    QCOMPARE(got.size(), body.size());
    QVERIFY(got == body);
}

void TestPlainHttpReply::connectionRefused()
{
    quint16 port = 0;
    {
        // Listening for a moment yields a port that was free. At the end of the scope the probe
        // closes it, and a connection attempt is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    LdPlainHttpAccessManager manager;
    auto f = fetch(manager, QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port)));
    QVERIFY(waitDone(*f));
    QCOMPARE(f->finished, 1);
    QCOMPARE(f->errors, 1);
    QCOMPARE(f->reply->error(), QNetworkReply::ConnectionRefusedError);
    // A connection that was never established may not keep its place in the pool's count, or it
    // would use up the cap for this host.
    QCOMPARE(manager.openConnections(QStringLiteral("127.0.0.1"), port), 0);
}

// Each row asks for bytes 100000 to 199999 and combines one server fault with the expected
// outcome.
void TestPlainHttpReply::testServerFaults_data()
{
    QTest::addColumn<LdTestHttpFault>("fault");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<int>("status");
    // -1 leaves the body unchecked, which suits the 503 row.
    QTest::addColumn<int>("bodyBytes");

    // Must equal the size of the data in testServerFaults(), since the row for the whole file
    // expects all of it.
    const int size = 300000;
    LdTestHttpFault none;
    QTest::newRow("range answered") << none << QNetworkReply::NoError << 206 << 100000;
    LdTestHttpFault shortBody;
    // The server breaks off after 5000 of the 100000 bytes. They are delivered, and the early
    // close is the error.
    shortBody.shortBody = 5000;
    QTest::newRow("short body") << shortBody << QNetworkReply::RemoteHostClosedError << 206 << 5000;
    LdTestHttpFault missing;
    missing.length = LdTestHttpFault::Length::Missing;
    QTest::newRow("no length, body until close") << missing << QNetworkReply::NoError << 206 << 100000;
    LdTestHttpFault wrong;
    // The head promises 200000 bytes but 100000 follow, so the close comes too early although the
    // range itself is complete.
    wrong.length = LdTestHttpFault::Length::Wrong;
    wrong.wrongLength = 200000;
    QTest::newRow("length larger than body")
        << wrong << QNetworkReply::RemoteHostClosedError << 206 << 100000;
    LdTestHttpFault status;
    status.status = 503;
    QTest::newRow("status 503") << status << QNetworkReply::ServiceUnavailableError << 503 << -1;
    // A pause of 200 ms after 1000 bytes is no fault for the reply, which goes on when the data
    // does.
    LdTestHttpFault stall;
    stall.stallAfterBytes = 1000;
    stall.stallMidBodyMs = 200;
    QTest::newRow("stall mid body") << stall << QNetworkReply::NoError << 206 << 100000;
    // The server may ignore the range. The reply then passes on status 200 with all the data, and
    // noticing it is up to the caller.
    LdTestHttpFault whole;
    whole.ignoreRange = true;
    QTest::newRow("whole file for a range") << whole << QNetworkReply::NoError << 200 << size;
}

void TestPlainHttpReply::testServerFaults()
{
    QFETCH(LdTestHttpFault, fault);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(int, status);
    QFETCH(int, bodyBytes);
    const QByteArray data = randomBytes(300000);
    LdTestHttpServer server;
    QVERIFY(server.start());
    server.addData(QStringLiteral("/f.bin"), data);
    server.setFault(QStringLiteral("/f.bin"), fault);
    LdPlainHttpAccessManager manager;
    auto f = fetch(manager, QUrl(server.url(QStringLiteral("/f.bin"))),
                   {{"Range", "bytes=100000-199999"}, {"Accept-Encoding", "identity"}});
    QVERIFY(waitDone(*f));
    QCOMPARE(f->finished, 1);
    QCOMPARE(f->reply->error(), error);
    QCOMPARE(statusOf(f->reply), status);
    if (bodyBytes >= 0) {
        QCOMPARE(f->body.size(), bodyBytes);
        // For a 206 the data starts at offset 100000 and may be cut short. For a 200 it starts at
        // 0.
        const QByteArray expected = status == 200 ? data : data.mid(100000, bodyBytes);
        QVERIFY(f->body == expected);
    }
    // A single request in every row: an early close on a new connection is reported and not
    // answered by sending again.
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(server.requests().first().header("Range"), QByteArray("bytes=100000-199999"));
}

void TestPlainHttpReply::nginxRangesOnOneConnection()
{
    // Skipped and not failed, so the other tests can run on a machine without nginx.
    if (!LdTestNginx::isAvailable())
        QSKIP("nginx is not installed (scripts/setup.sh installs it)");
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // 3145805 bytes, which is no multiple of the piece size below, so the last range is shorter
    // than the others.
    const QByteArray source = randomBytes(3 * 1024 * 1024 + 77);
    {
        QFile file(root.filePath(QStringLiteral("game.pak")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(source), qint64(source.size()));
    }
    LdTestNginx nginx(root.path());
    QVERIFY2(nginx.start(), qPrintable(nginx.errorText()));
    LdPlainHttpAccessManager manager;
    // Pieces of 262147 bytes: twelve of them reach 3145764, and a thirteenth takes the remaining
    // 41 bytes.
    const qint64 piece = 256 * 1024 + 3;
    int count = 0;
    for (qint64 offset = 0; offset < source.size(); offset += piece) {
        // The end of a range is inclusive. The first piece is 0-262146 and the last one
        // 3145764-3145804.
        const qint64 last = qMin<qint64>(offset + piece, source.size()) - 1;
        auto f = fetch(manager, QUrl(nginx.url(QStringLiteral("/game.pak"))),
                       {{"Range", "bytes=" + QByteArray::number(offset) + "-" + QByteArray::number(last)},
                        {"Accept-Encoding", "identity"}});
        QVERIFY(waitDone(*f));
        QCOMPARE(f->reply->error(), QNetworkReply::NoError);
        QCOMPARE(statusOf(f->reply), 206);
        QVERIFY(f->body == source.mid(int(offset), int(last - offset + 1)));
        // The announced length is that of the piece, not of the file.
        QCOMPARE(f->reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), last - offset + 1);
        ++count;
        // One connection carries them all.
        QCOMPARE(manager.openConnections(QStringLiteral("127.0.0.1"), nginx.port()), 1);
    }
    // Guards against a loop that ends early, which would make the checks inside it prove little.
    // Thirteen is the expected number.
    QVERIFY(count > 10);
    // Retried, because nginx may write a log line after the client already has the answer. An
    // equal count shows that no range was asked for twice.
    QTRY_COMPARE(nginx.accessLog().size(), count);
}

// The tests need an event loop but no windows, so a plain core application is enough.
QTEST_GUILESS_MAIN(TestPlainHttpReply)
#include "tst_plainhttpreply.moc"
