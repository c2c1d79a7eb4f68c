/*
 * Serves one GET over plain HTTP/1.x as a QNetworkReply, on a socket lent by a connection pool. A
 * queued start() asks the pool, attachConnection() takes the socket, and sendRequest() writes the
 * prepared head. Arriving bytes pass through readHead(), parseHead(), applyHead() and startBody();
 * from then on bodyEvent() drives signals, pulls and the end. Body bytes wait in m_buffer from
 * m_nBufferPos on, or go straight from the socket to the reader in readData(). Endings run through
 * networkDone() or fail() into finishNow(). Signal handlers may delete the reply, so code after an
 * emit goes on only if alive() allows it.
 */
#include "Network/LdPlainHttpReply.h"

#include "Network/LdPlainHttpConnectionPool.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QUrl>

#include <cstring>
#include <limits>
#include <memory>

namespace {
// Sizes beyond this are nonsense for one answer and would overflow arithmetic on them.
constexpr qint64 kMaxBodyLength = qint64(1) << 62;
// What one pull moves into the reply's own buffer when the reader sets no limit, and what it
// holds at most then (a reader that never reads must not grow it without bound).
constexpr qint64 kUnlimitedPull = 1 << 20;
// 512 MiB, well below what the int casts on buffer sizes in this file can carry.
constexpr qint64 kUnlimitedHold = qint64(512) << 20;

// Header names may consist of these characters alone; a space or control character in a name makes
// parseHead() reject the answer.
bool isTokenChar(char c)
{
    if (c >= '0' && c <= '9')
        return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    // strchr() also finds the terminating zero of the list, so '\0' has to be excluded by hand.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// Strips spaces and tabs but nothing else. QByteArray::trimmed() would also drop a stray '\r',
// which parseHead() has to see in order to reject it.
QByteArray trimmedOws(const QByteArray& value)
{
    int begin = 0;
    int end = value.size();
    while (begin < end && (value.at(begin) == ' ' || value.at(begin) == '\t'))
        ++begin;
    while (end > begin && (value.at(end - 1) == ' ' || value.at(end - 1) == '\t'))
        --end;
    return value.mid(begin, end - begin);
}

// Digits only, no sign or spaces, bounded.
bool parseLength(const QByteArray& text, qint64* out)
{
    // The largest 18-digit number is just under 10^18 and a qint64 holds about 9.2 * 10^18, so the
    // loop below cannot overflow. Leading zeros count as digits. On failure *out is left
    // untouched.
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

// Splits a comma-separated header value. Lower-casing here lets callers compare with plain
// literals; empty elements are kept, so "close," gives "close" and "".
QList<QByteArray> tokens(const QByteArray& value)
{
    QList<QByteArray> out;
    for (const QByteArray& part : value.split(','))
        out.append(trimmedOws(part).toLower());
    return out;
}

QNetworkReply::NetworkError errorForStatus(int status)
{
    switch (status) {
    case 400:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        break;
    }
    // Statuses without a code of their own: 502 becomes UnknownServerError, 429 becomes
    // UnknownContentError.
    return status >= 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
}

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the form servers send; invalid for any other.
// Read here because Qt's own date parse goes through local time, which looks at the zone file once
// per answer.
QDateTime imfFixdate(const QByteArray& text)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QByteArray t = text.trimmed();
    // The fixed size of 29 keeps every at() below in range: day at 5, month at 8, year at 12, and
    // the time fields at 17, 20 and 23.
    if (t.size() != 29 || t.at(3) != ',' || t.at(4) != ' ' || t.at(7) != ' ' || t.at(11) != ' ' ||
        t.at(16) != ' ' || t.at(19) != ':' || t.at(22) != ':' || !t.endsWith(" GMT"))
        return QDateTime();
    // Reads a fixed count of digits and gives up on anything else, so signs and padding spaces are
    // refused.
    const auto number = [&t](int from, int digits, int* value) {
        *value = 0;
        for (int i = from; i < from + digits; ++i) {
            if (t.at(i) < '0' || t.at(i) > '9')
                return false;
            *value = *value * 10 + (t.at(i) - '0');
        }
        return true;
    };
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!number(5, 2, &day) || !number(12, 4, &year) || !number(17, 2, &hour) || !number(20, 2, &minute) ||
        !number(23, 2, &second))
        return QDateTime();
    // "Nov" is found at index 10 and becomes month 11. An unknown name leaves 12, which is refused
    // below; the weekday is not compared with the date.
    int month = 0;
    while (month < 12 && qstrncmp(t.constData() + 8, kMonths[month], 3) != 0)
        ++month;
    const QDate date(year, month + 1, day);
    const QTime time(hour, minute, second);
    if (month == 12 || !date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time, Qt::UTC);
}
} // namespace

LdPlainHttpReply::LdPlainHttpReply(LdPlainHttpConnectionPool* pool, const QNetworkRequest& request,
                                   QObject* parent)
    : QNetworkReply(parent), m_pool(pool)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::GetOperation);
    // Unbuffered, so that QIODevice keeps no second copy: readData() can write into the reader's
    // own memory, and m_buffer remains the one place where body bytes wait.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_strHost = request.url().host();
    m_nPort = quint16(request.url().port(80));
    // Built once and kept in m_requestHead, since a resend on a second connection writes the same
    // bytes again.
    buildRequest();
    // Like Qt's replies, nothing happens before the caller has connected to the signals.
    QMetaObject::invokeMethod(
        this, [this] { start(); }, Qt::QueuedConnection);
}

LdPlainHttpReply::~LdPlainHttpReply()
{
    // The reply can go away while it still waits for a connection or while it holds one; this call
    // deals with the first case, detachSocket() with the second.
    if (m_pool)
        m_pool->cancel(this);
    // A connection with an unfinished answer cannot carry another one.
    detachSocket(false);
}

void LdPlainHttpReply::buildRequest()
{
    const QUrl target = url();
    QByteArray path = target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (path.isEmpty())
        path = "/";
    QByteArray hostHeader = target.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 literal contains colons itself; the brackets keep it apart from the port, as in
    // "[::1]:8080".
    if (hostHeader.contains(':'))
        hostHeader = '[' + hostHeader + ']';
    if (target.port(80) != 80)
        hostHeader += ':' + QByteArray::number(target.port());

    const QNetworkRequest req = request();
    QByteArray head = "GET " + path + " HTTP/1.1\r\n";
    // Host, Connection and User-Agent are defaults: each is added only when the caller has not set
    // that header, as the caller's own headers are copied below and would otherwise appear twice.
    if (!req.hasRawHeader("Host"))
        head += "Host: " + hostHeader + "\r\n";
    const QList<QByteArray> names = req.rawHeaderList();
    for (const QByteArray& name : names)
        head += name + ": " + req.rawHeader(name) + "\r\n";
    if (!req.hasRawHeader("Connection"))
        head += "Connection: keep-alive\r\n";
    if (!req.hasRawHeader("User-Agent"))
        head += "User-Agent: Mozilla/5.0\r\n";
    head += "\r\n";
    m_requestHead = head;
}

void LdPlainHttpReply::start()
{
    // This call was queued by the constructor, so the reply may have been aborted in the meantime.
    if (m_bFinished || m_phase != Phase::Queued)
        return;
    if (!m_pool) {
        fail(QNetworkReply::OperationCanceledError, tr("Operation canceled"));
        return;
    }
    // The last argument tells a first attempt (false) from the resend in socketFailed() (true).
    m_pool->request(this, m_strHost, m_nPort, false);
}

void LdPlainHttpReply::attachConnection(QTcpSocket* socket, bool reused)
{
    // Runs again for a resend, so all state that belongs to one connection starts afresh here.
    // m_bResent is left alone, otherwise a reply could be resent without end.
    m_socket = socket;
    m_bReused = reused;
    m_bAnswerStarted = false;
    m_bSocketEnded = false;
    m_phase = Phase::Head;
    m_head.clear();
    m_nHeadScanPos = 0;
    m_nHeadBytesTotal = 0;
    connect(socket, &QIODevice::readyRead, this, &LdPlainHttpReply::onSocketReadable);
    connect(socket, &QAbstractSocket::errorOccurred, this, &LdPlainHttpReply::onSocketError);
    // The socket may still be connecting; the request then waits for connected(). The error
    // handler is already attached by now, so a failed connect or write is noticed.
    if (socket->state() == QAbstractSocket::ConnectedState)
        sendRequest();
    else
        connect(socket, &QAbstractSocket::connected, this, &LdPlainHttpReply::sendRequest);
}

void LdPlainHttpReply::sendRequest()
{
    // Takes the socket before anything can change m_socket, and lasts until the function returns.
    const LdPlainHttpConnectionPool::SignalScope scope(m_socket);
    // The local copy allows a check after write() that m_socket is still the same connection.
    QTcpSocket* socket = m_socket;
    if (!socket || m_bFinished)
        return;
    // The request goes out once per connection, so a later connected() must not trigger it again.
    disconnect(socket, &QAbstractSocket::connected, this, &LdPlainHttpReply::sendRequest);
    // Expires together with the reply. It is tested through the local copy before any member is
    // touched, because write() can run handlers that delete this object.
    const std::weak_ptr<int> life = m_life;
    const qint64 written = socket->write(m_requestHead);
    // A failed write may have reported itself (and ended this reply) through errorOccurred.
    if (life.expired())
        return;
    // If errorOccurred already dealt with the failure, the socket was exchanged or the reply
    // finished, and it must not be handled a second time.
    if (written < 0 && m_socket == socket && !m_bFinished)
        socketFailed(socket->error(), socket->errorString());
}

void LdPlainHttpReply::detachSocket(bool reusable)
{
    QTcpSocket* socket = m_socket;
    // Cleared before release(), so that a nested call finds no socket and the same one is not
    // given back twice.
    m_socket = nullptr;
    if (!socket)
        return;
    // Must come before release(): the pool may hand the socket to another reply, whose signals
    // must not arrive here.
    disconnect(socket, nullptr, this, nullptr);
    if (m_pool)
        m_pool->release(socket, reusable);
}

void LdPlainHttpReply::onSocketError(QAbstractSocket::SocketError error)
{
    const LdPlainHttpConnectionPool::SignalScope scope(m_socket);
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    // A signal from a socket this reply no longer holds says nothing about the current connection.
    if (!socket || socket != m_socket || m_bFinished)
        return;
    socketFailed(error, socket->errorString());
}

void LdPlainHttpReply::socketFailed(QAbstractSocket::SocketError error, const QString& text)
{
    // Sorts a socket failure into three outcomes: a resend, the regular end of a body that runs
    // until the close, or an error for the caller.
    if (m_bFinished)
        return;
    // A kept-alive connection the server closed before answering: once more on a new one.
    if (m_phase == Phase::Head && !m_bAnswerStarted && m_bReused && !m_bResent && m_pool) {
        // A GET of which no answer byte has arrived can be repeated. The old socket is dropped and
        // the phase set back to Queued before request(), so that attachConnection() starts from a
        // consistent state. m_bResent allows this once; if the second connection fails too, the
        // error is reported.
        detachSocket(false);
        m_bResent = true;
        m_phase = Phase::Queued;
        m_pool->request(this, m_strHost, m_nPort, true);
        return;
    }
    if (m_phase == Phase::Body && m_bodyMode == BodyMode::UntilClose &&
        error == QAbstractSocket::RemoteHostClosedError) {
        // With neither a length nor chunks, the close is what marks the end of the body. Other
        // errors, such as a timeout, fall through to the switch, and so does a close before a
        // promised length is reached.
        m_bKeepAlive = false;
        networkDone();
        return;
    }
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        fail(QNetworkReply::ConnectionRefusedError, tr("Connection refused"));
        break;
    case QAbstractSocket::HostNotFoundError:
        fail(QNetworkReply::HostNotFoundError, tr("Host %1 not found").arg(m_strHost));
        break;
    case QAbstractSocket::RemoteHostClosedError:
        fail(QNetworkReply::RemoteHostClosedError, tr("Connection closed"));
        break;
    case QAbstractSocket::SocketTimeoutError:
        fail(QNetworkReply::TimeoutError, tr("Socket operation timed out"));
        break;
    default:
        fail(QNetworkReply::UnknownNetworkError, text);
        break;
    }
}

void LdPlainHttpReply::socketAtEnd()
{
    // The socket ended on a read: a close by the server, or a reset that it reports the same way.
    QAbstractSocket::SocketError error =
        m_socket ? m_socket->error() : QAbstractSocket::RemoteHostClosedError;
    QString text = m_socket ? m_socket->errorString() : QString();
    // UnknownSocketError is what a socket returns when it has recorded no error. Counting it as a
    // close lets a body that runs until the close end normally.
    if (error == QAbstractSocket::UnknownSocketError)
        error = QAbstractSocket::RemoteHostClosedError;
    socketFailed(error, text);
}

void LdPlainHttpReply::onSocketReadable()
{
    const LdPlainHttpConnectionPool::SignalScope scope(m_socket);
    if (m_bFinished || !m_socket || sender() != m_socket)
        return;
    // Both calls can end in a handler that deletes this reply, so nothing that touches a member
    // may follow them.
    if (m_phase == Phase::Head)
        readHead();
    else if (m_phase == Phase::Body)
        bodyEvent(true);
}

void LdPlainHttpReply::readHead()
{
    // Makes room for one block, reads into it, then cuts m_head back to what really arrived. The
    // block may reach past the head; that part is handed to startBody().
    const int old = m_head.size();
    m_head.resize(old + kHeadReadBlock);
    const qint64 n = m_socket->read(m_head.data() + old, kHeadReadBlock);
    m_head.resize(old + int(qMax<qint64>(n, 0)));
    if (n < 0) {
        socketAtEnd();
        return;
    }
    if (n == 0)
        return;
    // From the first byte on the request counts as answered, and socketFailed() no longer resends
    // it.
    m_bAnswerStarted = true;
    for (;;) {
        // One block can hold several heads, for example "100 Continue" directly followed by "200
        // OK". Each pass cuts one off the front, until a status of 200 or more ends the loop.
        int consumed = 0;
        QString problem;
        const HeadParse parsed = parseHead(&consumed, &problem);
        if (parsed == HeadParse::Bad) {
            fail(QNetworkReply::ProtocolFailure, problem);
            return;
        }
        if (parsed == HeadParse::NeedMore) {
            // The limit covers all heads of this answer together, so a stream of interim answers
            // cannot go on without bound, nor can a head that lacks its blank line.
            if (m_nHeadBytesTotal + m_head.size() > kMaxHeadBytes)
                fail(QNetworkReply::ProtocolFailure, tr("Answer header too large"));
            return;
        }
        m_nHeadBytesTotal += consumed;
        if (m_nHeadBytesTotal > kMaxHeadBytes) {
            fail(QNetworkReply::ProtocolFailure, tr("Answer header too large"));
            return;
        }
        // Removing the parsed head shifts the remaining bytes to the front, so the old scan
        // position would point to the wrong place.
        m_head.remove(0, consumed);
        m_nHeadScanPos = 0;
        if (m_nStatus >= 200)
            break;
        // No upgrade is offered by this class, and after a switch the bytes would no longer be
        // HTTP.
        if (m_nStatus == 101) {
            fail(QNetworkReply::ProtocolFailure, tr("Unexpected protocol switch"));
            return;
        }
        // An interim answer; the final one follows on the same connection.
    }
    // applyHead() has already called fail(), and the reply may be gone; return without touching
    // it.
    if (!applyHead())
        return;
    const QByteArray leftover = m_head;
    m_head.clear();
    startBody(leftover);
}

LdPlainHttpReply::HeadParse LdPlainHttpReply::parseHead(int* consumed, QString* problem)
{
    // Only parse once the blank line that ends the head has arrived: a head trickling in byte by
    // byte is scanned once, not re-parsed for every byte.
    int end = -1;
    int pos = qMax(0, m_nHeadScanPos);
    while (true) {
        const int nl = m_head.indexOf('\n', pos);
        if (nl < 0)
            break;
        // The line that ends here is empty when the previous '\n' is right before it (CR allowed).
        const bool emptyLine = (nl >= 1 && m_head.at(nl - 1) == '\n') ||
                               (nl >= 2 && m_head.at(nl - 1) == '\r' && m_head.at(nl - 2) == '\n');
        // In "HTTP/1.1 200 OK\r\n\r\n" the second '\n' is at 18, with '\r' at 17 and '\n' at 16,
        // so end becomes 19. A blank line at the very start does not count as the end; it turns
        // into an empty status line and is rejected below.
        if (emptyLine) {
            end = nl + 1;
            break;
        }
        pos = nl + 1;
    }
    if (end < 0) {
        // Resume from the start of the last unfinished line.
        m_nHeadScanPos = qMax(0, m_head.lastIndexOf('\n'));
        return HeadParse::NeedMore;
    }

    // Since end lies right behind a '\n', each indexOf() in this loop finds one. Lines may end in
    // "\r\n" or a bare '\n'.
    QList<QByteArray> lines;
    int lineStart = 0;
    while (lineStart < end) {
        const int nl = m_head.indexOf('\n', lineStart);
        int lineEnd = nl;
        if (lineEnd > lineStart && m_head.at(lineEnd - 1) == '\r')
            --lineEnd;
        lines.append(m_head.mid(lineStart, lineEnd - lineStart));
        lineStart = nl + 1;
    }
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty()) {
        *problem = tr("Invalid status line");
        return HeadParse::Bad;
    }

    // "HTTP/1.x NNN[ reason]"
    const QByteArray status = lines.first();
    // "HTTP/1.1 200" has 12 characters: the minor version at 7, a space at 8, the code at 9 to 11.
    // A 13th must be a space, so "HTTP/1.1 2000" is refused. The size test comes first because the
    // at() calls depend on it.
    if (status.size() < 12 || !status.startsWith("HTTP/1.") || (status.at(7) != '0' && status.at(7) != '1') ||
        status.at(8) != ' ' || (status.size() > 12 && status.at(12) != ' ')) {
        *problem = tr("Invalid status line");
        return HeadParse::Bad;
    }
    int code = 0;
    for (int i = 9; i < 12; ++i) {
        const char c = status.at(i);
        if (c < '0' || c > '9') {
            *problem = tr("Invalid status line");
            return HeadParse::Bad;
        }
        code = code * 10 + (c - '0');
    }
    if (code < 100) {
        *problem = tr("Invalid status line");
        return HeadParse::Bad;
    }
    const QByteArray reason = status.size() > 13 ? status.mid(13) : QByteArray();
    // Lines were split at '\n' only, so a '\r' inside the text would still be here.
    for (char c : reason) {
        if (c == '\r' || c == '\0') {
            *problem = tr("Invalid status line");
            return HeadParse::Bad;
        }
    }

    // The status line is not counted as a header.
    if (lines.size() - 1 > kMaxHeaderCount) {
        *problem = tr("Too many answer headers");
        return HeadParse::Bad;
    }
    QList<QPair<QByteArray, QByteArray>> headers;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const int colon = line.indexOf(':');
        // No folded lines, no empty names, no spaces before the colon.
        if (colon <= 0) {
            *problem = tr("Invalid answer header");
            return HeadParse::Bad;
        }
        // A folded line that happens to contain a colon fails here, because its leading space or
        // tab is not a token character.
        for (int k = 0; k < colon; ++k) {
            if (!isTokenChar(line.at(k))) {
                *problem = tr("Invalid answer header");
                return HeadParse::Bad;
            }
        }
        const QByteArray value = trimmedOws(line.mid(colon + 1));
        for (char c : value) {
            if (c == '\r' || c == '\0') {
                *problem = tr("Invalid answer header");
                return HeadParse::Bad;
            }
        }
        headers.append(qMakePair(line.left(colon), value));
    }
    // The members change only after the whole head has passed, so a rejected head leaves nothing
    // half set. A final answer overwrites what an interim one stored.
    m_nStatus = code;
    m_nMinorVersion = status.at(7) - '0';
    m_reason = reason;
    m_headers = headers;
    *consumed = end;
    return HeadParse::Complete;
}

// Collects the headers that matter for framing, publishes all of them through QNetworkReply, then
// settles how the body ends and whether the connection may be kept. False means fail() has run and
// the reply may already be deleted.
bool LdPlainHttpReply::applyHead()
{
    qint64 length = -1;
    bool lengthSeen = false;
    bool chunked = false;
    bool transferCoded = false;
    bool closeAsked = false;
    bool keepAliveAsked = false;
    QByteArray location;
    for (const auto& header : qAsConst(m_headers)) {
        const QByteArray name = header.first.toLower();
        if (name == "content-length") {
            // Every copy and every element of a list must name the same length.
            for (const QByteArray& part : header.second.split(',')) {
                qint64 value = 0;
                // "5, 5" is accepted as 5, while "5, 6" and "5," fail. With conflicting lengths
                // nobody could tell where the body ends.
                if (!parseLength(trimmedOws(part), &value) || (lengthSeen && value != length)) {
                    fail(QNetworkReply::ProtocolFailure, tr("Invalid Content-Length"));
                    return false;
                }
                length = value;
                lengthSeen = true;
            }
        } else if (name == "transfer-encoding") {
            transferCoded = true;
            const QList<QByteArray> codings = tokens(header.second);
            // Only the last coding decides: "gzip, chunked" is chunked, "chunked, gzip" is not and
            // runs until the close. If the header is repeated, the later one wins.
            chunked = !codings.isEmpty() && codings.last() == "chunked";
        } else if (name == "connection") {
            for (const QByteArray& token : tokens(header.second)) {
                // The flags are only ever raised here, so tokens spread over several Connection
                // headers add up.
                closeAsked = closeAsked || token == "close";
                keepAliveAsked = keepAliveAsked || token == "keep-alive";
            }
        } else if (name == "location") {
            location = header.second;
        }
    }

    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_nStatus);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QString::fromLatin1(m_reason));
    setAttribute(QNetworkRequest::HttpPipeliningWasUsedAttribute, false);
    setAttribute(QNetworkRequest::Http2WasUsedAttribute, false);
    setAttribute(QNetworkRequest::ConnectionEncryptedAttribute, false);
    // Repeated headers are joined as Qt joins them; setRawHeader also fills the known headers
    // (Content-Length, Content-Type, Location, ...).
    for (const auto& header : qAsConst(m_headers)) {
        // Holds what earlier headers of the same name have left: "1" followed by "2" becomes "1,
        // 2".
        QByteArray value = rawHeader(header.first);
        if (value.isEmpty() && qstricmp(header.first.constData(), "last-modified") == 0) {
            const QDateTime modified = imfFixdate(header.second);
            if (modified.isValid()) {
                setHeader(QNetworkRequest::LastModifiedHeader, modified);
                // setHeader() fills in the raw header as well. Going on to setRawHeader() would
                // bring back the date parse that imfFixdate() avoids.
                continue;
            }
        }
        // Cookies are joined by a line break because a comma can occur inside one, as in its
        // Expires date.
        if (!value.isEmpty())
            value += qstricmp(header.first.constData(), "set-cookie") == 0 ? "\n" : ", ";
        value += header.second;
        setRawHeader(header.first, value);
    }
    const bool redirect = m_nStatus == 301 || m_nStatus == 302 || m_nStatus == 303 || m_nStatus == 305 ||
                          m_nStatus == 307 || m_nStatus == 308;
    // The target is stored as the server sent it and may be relative. It is only reported here,
    // not followed.
    if (redirect && !location.isEmpty())
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(location));

    // HTTP/1.1 keeps the connection unless "close" is asked for. HTTP/1.0 has to ask for
    // keep-alive and also give a length: without one, its body would end only with the connection.
    m_bKeepAlive = m_nMinorVersion >= 1 ? !closeAsked : keepAliveAsked && lengthSeen && !transferCoded;
    // These answers have no body even when they carry a Content-Length, so waiting for that many
    // bytes would hang.
    if (m_nStatus == 204 || m_nStatus == 304) {
        m_bodyMode = BodyMode::None;
    } else if (transferCoded) {
        // A length next to a transfer coding is ignored, and such a connection is not trusted again.
        if (lengthSeen)
            m_bKeepAlive = false;
        m_bodyMode = chunked ? BodyMode::Chunked : BodyMode::UntilClose;
    } else if (lengthSeen) {
        m_bodyMode = BodyMode::Length;
        m_llRemaining = length;
        m_llTotal = length;
    } else {
        m_bodyMode = BodyMode::UntilClose;
    }
    // A connection whose close ends the body has nothing left to reuse.
    if (m_bodyMode == BodyMode::UntilClose)
        m_bKeepAlive = false;
    return true;
}

void LdPlainHttpReply::startBody(const QByteArray& leftover)
{
    m_phase = Phase::Body;
    // The handler may delete or abort the reply, so the body is touched only after both checks.
    if (!alive([this] { emit metaDataChanged(); }) || m_bFinished)
        return;
    switch (m_bodyMode) {
    case BodyMode::None:
        // Bytes behind an answer without a body belong to no request, so the connection must not
        // serve another one.
        if (!leftover.isEmpty())
            m_bKeepAlive = false;
        break;
    case BodyMode::Length: {
        // With a length of 10 and 14 bytes left over, 10 are taken and the 4 surplus bytes rule
        // out reuse.
        const qint64 take = qMin<qint64>(leftover.size(), m_llRemaining);
        m_buffer.append(leftover.constData(), int(take));
        m_llRemaining -= take;
        accountNetworkBytes(take);
        // Bytes beyond the answer were never asked for: the connection is out of step.
        if (leftover.size() > take)
            m_bKeepAlive = false;
        break;
    }
    case BodyMode::UntilClose:
        m_buffer.append(leftover);
        accountNetworkBytes(leftover.size());
        break;
    case BodyMode::Chunked:
        // May end in the middle of a chunk or a size line; decodeChunks() keeps the unfinished
        // rest in m_raw.
        m_raw = leftover;
        if (!decodeChunks())
            return;
        break;
    }
    // False, because no read signal led here: an empty socket is normal at this point and must not
    // be probed for a close.
    bodyEvent(false);
}

qint64 LdPlainHttpReply::socketBodyBytes() const
{
    if (m_phase != Phase::Body || m_bNetworkDone || !m_socket || m_bSocketEnded)
        return 0;
    // Capped at the rest of this body, so that surplus bytes on the connection are not offered to
    // the reader.
    if (m_bodyMode == BodyMode::Length)
        return qMin(m_socket->bytesAvailable(), m_llRemaining);
    if (m_bodyMode == BodyMode::UntilClose)
        return m_socket->bytesAvailable();
    // Chunked bytes still in the socket contain size lines, so their count would promise more than
    // readData() can deliver.
    return 0;
}

qint64 LdPlainHttpReply::bytesAvailable() const
{
    // Adds the bytes still in the socket, because readData() can fetch them without a pull into
    // m_buffer.
    return QNetworkReply::bytesAvailable() + bufferedBytes() + socketBodyBytes();
}

// Counts body bytes as they leave the socket or the chunk decoder; size lines and trailers are not
// included.
void LdPlainHttpReply::accountNetworkBytes(qint64 n)
{
    m_llReceived += n;
}

void LdPlainHttpReply::bodyEvent(bool readable)
{
    if (readable && !m_bNetworkDone && m_socket && !m_bSocketEnded) {
        if (m_bodyMode == BodyMode::Chunked) {
            // Chunks must be decoded before there is anything to announce. A negative result means
            // the reply has already failed and may be gone.
            if (pullAhead() < 0)
                return;
        } else if (!networkComplete() && m_socket->bytesAvailable() == 0) {
            // Readable with nothing to read: the server closed or reset the connection (or the
            // data was taken meanwhile); a one-byte read tells which.
            char byte = 0;
            const qint64 n = m_socket->read(&byte, 1);
            if (n < 0) {
                // Only noted here: bytes that have already arrived are announced first, and the
                // end is handled at the bottom.
                m_bSocketEnded = true;
            } else if (n == 1) {
                // The probe took a real body byte, which has to be kept and counted like any
                // other.
                m_buffer.append(byte);
                if (m_bodyMode == BodyMode::Length)
                    --m_llRemaining;
                accountNetworkBytes(1);
            }
        }
    }
    if (m_bFinished)
        return;
    // What the reader leaves behind moves here (up to the read buffer size), so that the socket
    // keeps being watched and the end of the answer is seen; every pull is announced.
    for (int round = 0; round < 4; ++round) {
        // One event gives at most four readyRead signals with three pulls between them, so a fast
        // server cannot keep the event loop here.
        if (bytesAvailable() <= 0)
            break;
        if (!alive([this] { emit readyRead(); }) || m_bFinished)
            return;
        if (round == 3)
            break;
        const qint64 pulled = pullAhead();
        if (pulled < 0)
            return;
        if (pulled == 0)
            break;
    }
    // Comes after the pulls, so a single progress signal covers them all. If its handler aborts,
    // the calls below notice m_bFinished themselves.
    if (m_bFinished || !emitProgress())
        return;
    if (m_bSocketEnded) {
        socketAtEnd();
        return;
    }
    if (networkComplete())
        networkDone();
}

qint64 LdPlainHttpReply::pullAhead()
{
    // Moves bytes from the socket into m_buffer. Returns the number of body bytes gained, 0 when
    // there is nothing to do or the socket has ended, and -1 after fail(), when members must no
    // longer be touched.
    if (!m_socket || m_bNetworkDone || m_bSocketEnded || m_phase != Phase::Body)
        return 0;
    qint64 room =
        m_llLimit > 0 ? m_llLimit - bufferedBytes() : qMin(kUnlimitedPull, kUnlimitedHold - bufferedBytes());
    // With a limit of 100 and 80 bytes waiting, 20 more fit. At 0 the reply parks and leaves data
    // in the socket, until readData() or setReadBufferSize() makes room and queues afterRead().
    if (room <= 0) {
        m_bParked = true;
        return 0;
    }
    m_bParked = false;
    if (m_bodyMode == BodyMode::Chunked) {
        if (m_chunkState == ChunkState::End)
            return 0;
        // Decoding never yields more than was read, because what stays in m_raw between calls is
        // framing and no body data. Reading at most room bytes therefore keeps the limit.
        const qint64 want = qMin<qint64>(room, kHeadReadBlock);
        const int old = m_raw.size();
        m_raw.resize(old + int(want));
        const qint64 n = m_socket->read(m_raw.data() + old, want);
        m_raw.resize(old + int(qMax<qint64>(n, 0)));
        if (n < 0) {
            m_bSocketEnded = true;
            return 0;
        }
        const qint64 before = bufferedBytes();
        if (!decodeChunks())
            return -1;
        return bufferedBytes() - before;
    }
    qint64 want = qMin(room, m_socket->bytesAvailable());
    if (m_bodyMode == BodyMode::Length)
        want = qMin(want, m_llRemaining);
    if (want <= 0)
        return 0;
    // Drops the part already read once it makes up at least half of the buffer, for instance 500
    // of 1000 bytes. Doing so on every pull would move the unread rest again and again.
    if (m_nBufferPos > 0 && m_nBufferPos >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_nBufferPos);
        m_nBufferPos = 0;
    }
    const int old = m_buffer.size();
    m_buffer.resize(old + int(want));
    const qint64 n = m_socket->read(m_buffer.data() + old, want);
    m_buffer.resize(old + int(qMax<qint64>(n, 0)));
    // The buffer is already cut back to its old size, so the bytes in it can still be read after
    // the socket has ended.
    if (n < 0) {
        m_bSocketEnded = true;
        return 0;
    }
    if (m_bodyMode == BodyMode::Length)
        m_llRemaining -= n;
    accountNetworkBytes(n);
    return n;
}

// Steps through m_raw as far as it is complete. For "5\r\nhello\r\n0\r\n\r\n", Size reads 5, Data
// moves "hello", DataEnd skips the line break, Size reads 0 and goes to Trailer, and the blank
// line leads to End. The state is kept in members, so input may be split anywhere. False means
// fail() has run.
bool LdPlainHttpReply::decodeChunks()
{
    int pos = 0;
    bool ok = true;
    while (ok && pos < m_raw.size() && m_chunkState != ChunkState::End) {
        switch (m_chunkState) {
        case ChunkState::Size: {
            const int nl = m_raw.indexOf('\n', pos);
            if (nl < 0) {
                // Without this limit, a size line that never ends would make m_raw grow with every
                // read.
                if (m_raw.size() - pos > kMaxChunkLine)
                    ok = false;
                // A break would leave only the switch, and the loop would then spin on the same
                // position without new input.
                goto done;
            }
            int lineEnd = nl;
            if (lineEnd > pos && m_raw.at(lineEnd - 1) == '\r')
                --lineEnd;
            if (lineEnd - pos > kMaxChunkLine) {
                ok = false;
                break;
            }
            // Hex digits, then nothing or extensions after ';' (ignored).
            qint64 size = 0;
            int digits = 0;
            int i = pos;
            for (; i < lineEnd; ++i) {
                const char c = m_raw.at(i);
                int v = -1;
                if (c >= '0' && c <= '9')
                    v = c - '0';
                else if (c >= 'a' && c <= 'f')
                    v = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F')
                    v = c - 'A' + 10;
                if (v < 0)
                    break;
                // 15 hex digits are 60 bits, so the size fits a qint64. "1a" gives 1 * 16 + 10 =
                // 26.
                if (++digits > 15) {
                    ok = false;
                    break;
                }
                size = size * 16 + v;
            }
            // The break above left only the digit loop, so the failure has to be passed on here.
            if (!ok)
                break;
            while (i < lineEnd && (m_raw.at(i) == ' ' || m_raw.at(i) == '\t'))
                ++i;
            // "1a", "1a ;x=1" and "1a;x" pass; "1a x" and a line without digits do not.
            if (digits == 0 || (i < lineEnd && m_raw.at(i) != ';')) {
                ok = false;
                break;
            }
            pos = nl + 1;
            m_llChunkLeft = size;
            m_chunkState = size == 0 ? ChunkState::Trailer : ChunkState::Data;
            break;
        }
        case ChunkState::Data: {
            // A chunk may arrive in several reads; m_llChunkLeft carries what is still due over to
            // the next call.
            const qint64 take = qMin<qint64>(m_raw.size() - pos, m_llChunkLeft);
            m_buffer.append(m_raw.constData() + pos, int(take));
            accountNetworkBytes(take);
            pos += int(take);
            m_llChunkLeft -= take;
            if (m_llChunkLeft == 0)
                m_chunkState = ChunkState::DataEnd;
            break;
        }
        case ChunkState::DataEnd: {
            if (m_raw.at(pos) == '\n') {
                ++pos;
                m_chunkState = ChunkState::Size;
            } else if (m_raw.at(pos) == '\r') {
                // The '\r' is the last byte so far. It stays in m_raw until the next read shows
                // whether '\n' follows.
                if (pos + 1 >= m_raw.size())
                    goto done;
                if (m_raw.at(pos + 1) != '\n') {
                    ok = false;
                    break;
                }
                pos += 2;
                m_chunkState = ChunkState::Size;
            } else {
                ok = false;
            }
            break;
        }
        case ChunkState::Trailer: {
            const int nl = m_raw.indexOf('\n', pos);
            if (nl < 0) {
                // Trailer lines are skipped, not added to the headers. Their total size is
                // limited, including the line still incomplete.
                if (m_nTrailerBytes + m_raw.size() - pos > kMaxHeadBytes)
                    ok = false;
                goto done;
            }
            const bool empty = nl == pos || (nl == pos + 1 && m_raw.at(pos) == '\r');
            m_nTrailerBytes += nl + 1 - pos;
            if (m_nTrailerBytes > kMaxHeadBytes) {
                ok = false;
                break;
            }
            pos = nl + 1;
            if (empty)
                m_chunkState = ChunkState::End;
            break;
        }
        case ChunkState::End:
            break;
        }
    }
// Only the bytes used up are removed; an unfinished size line, a lone '\r' or part of a trailer
// line waits for the next call.
done:
    m_raw.remove(0, pos);
    if (!ok) {
        fail(QNetworkReply::ProtocolFailure, tr("Invalid chunked body"));
        return false;
    }
    // Bytes behind the final blank line answer no request, so the connection is out of step and
    // must not be reused.
    if (m_chunkState == ChunkState::End && !m_raw.isEmpty())
        m_bKeepAlive = false;
    return true;
}

qint64 LdPlainHttpReply::readData(char* data, qint64 maxSize)
{
    // The buffer goes first because its bytes arrived before those still in the socket; the other
    // way round would mix up the body.
    qint64 n = qMin<qint64>(maxSize, bufferedBytes());
    if (n > 0) {
        std::memcpy(data, m_buffer.constData() + m_nBufferPos, size_t(n));
        m_nBufferPos += int(n);
        if (m_nBufferPos == m_buffer.size()) {
            m_buffer.clear();
            m_nBufferPos = 0;
        }
    }
    // Chunked data may not take the direct way, since the reader would get the size lines too.
    const bool direct = m_bodyMode == BodyMode::Length || m_bodyMode == BodyMode::UntilClose;
    if (n < maxSize && direct && m_phase == Phase::Body && !m_bNetworkDone && m_socket && !m_bSocketEnded) {
        qint64 want = maxSize - n;
        if (m_bodyMode == BodyMode::Length)
            want = qMin(want, m_llRemaining);
        if (want > 0) {
            // Straight from the kernel into the reader's buffer.
            const qint64 r = m_socket->read(data + n, want);
            if (r > 0) {
                n += r;
                if (m_bodyMode == BodyMode::Length)
                    m_llRemaining -= r;
                accountNetworkBytes(r);
                m_bParked = false;
                // The end is handled through the event loop, so that the caller does not get
                // finished() or an error from inside its own read().
                if (networkComplete())
                    queueAfterRead();
            } else if (r < 0) {
                m_bSocketEnded = true;
                queueAfterRead();
            }
        }
    }
    // Room again below the read buffer size: watch the socket again.
    if (m_bParked && bufferedBytes() < (m_llLimit > 0 ? m_llLimit : kUnlimitedHold))
        queueAfterRead();
    // -1 tells the reader that the data is over; 0 while the reply is still running means that
    // nothing is there yet.
    if (n == 0 && m_bFinished)
        return -1;
    return n;
}

void LdPlainHttpReply::queueAfterRead()
{
    // Many small reads in a row lead to a single afterRead().
    if (m_bAfterReadQueued)
        return;
    m_bAfterReadQueued = true;
    QMetaObject::invokeMethod(
        this, [this] { afterRead(); }, Qt::QueuedConnection);
}

void LdPlainHttpReply::afterRead()
{
    // Cleared first, so that reads made by handlers during bodyEvent() can queue another round.
    m_bAfterReadQueued = false;
    if (m_bFinished || m_phase != Phase::Body)
        return;
    m_bParked = false;
    // Passed as readable, because the socket may have been closed while nobody was reading from
    // it.
    bodyEvent(true);
}

bool LdPlainHttpReply::emitProgress()
{
    if (m_llReceived == m_llProgressSent)
        return true;
    // Noted before the signal, so that a nested call does not report the same count again. The
    // result is false when the handler deleted the reply.
    m_llProgressSent = m_llReceived;
    return alive([this] { emit downloadProgress(m_llReceived, m_llTotal); });
}

bool LdPlainHttpReply::networkComplete() const
{
    switch (m_bodyMode) {
    case BodyMode::None:
        return true;
    case BodyMode::Length:
        return m_llRemaining == 0;
    case BodyMode::Chunked:
        return m_chunkState == ChunkState::End;
    case BodyMode::UntilClose:
        // No byte count can tell the end here; it comes through socketFailed() when the server
        // closes.
        return false;
    }
    return false;
}

void LdPlainHttpReply::networkDone()
{
    if (m_bNetworkDone || m_bFinished)
        return;
    m_bNetworkDone = true;
    // Given back before the signals, so that the next queued request can have it.
    detachSocket(m_bKeepAlive && !m_bSocketEnded);
    // The length was unknown until now, so a progress signal still due carries the final total.
    if (m_llTotal < 0)
        m_llTotal = m_llReceived;
    if (!emitProgress() || m_bFinished)
        return;
    // An HTTP error is reported only after its body has arrived, so the caller can still read the
    // error page from m_buffer.
    if (m_nStatus >= 400) {
        const QNetworkReply::NetworkError code = errorForStatus(m_nStatus);
        setError(code, tr("Error transferring %1 - server replied: %2")
                           .arg(url().toString(), QString::fromLatin1(m_reason)));
        if (!alive([this, code] { emit errorOccurred(code); }) || m_bFinished)
            return;
    }
    finishNow();
}

void LdPlainHttpReply::fail(QNetworkReply::NetworkError code, const QString& text)
{
    if (m_bFinished)
        return;
    // Unlike networkDone(), this can happen while the reply still waits for a connection, so the
    // pool has to forget it too. The socket is given back as not reusable, because its answer is
    // incomplete. Bytes in m_buffer remain readable.
    if (m_pool)
        m_pool->cancel(this);
    detachSocket(false);
    m_bNetworkDone = true;
    setError(code, text);
    if (!alive([this, code] { emit errorOccurred(code); }))
        return;
    finishNow();
}

void LdPlainHttpReply::finishNow()
{
    if (m_bFinished)
        return;
    // Set before the signals: an abort() or close() from a handler then returns at once, and a
    // read on an empty buffer gives -1.
    m_bFinished = true;
    m_phase = Phase::Done;
    setFinished(true);
    if (!alive([this] { emit readChannelFinished(); }))
        return;
    // Must stay the last statement, as a handler may delete the reply and alive() is not asked
    // afterwards.
    emit finished();
}

void LdPlainHttpReply::abort()
{
    if (m_bFinished)
        return;
    // The base class is named explicitly, because the override of close() would call abort()
    // again. Closing emits signals too, hence the checks before going on.
    if (!alive([this] { QNetworkReply::close(); }) || m_bFinished)
        return;
    // An abort throws away the unread body, while other failures leave it to the reader.
    m_buffer.clear();
    m_nBufferPos = 0;
    fail(QNetworkReply::OperationCanceledError, tr("Operation canceled"));
}

void LdPlainHttpReply::close()
{
    // A finished reply stays open, so its remaining bytes can still be read. Closing earlier
    // counts as an abort.
    if (m_bFinished)
        return;
    abort();
}

void LdPlainHttpReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    // 0 stands for no limit, and negative sizes are treated the same way.
    m_llLimit = qMax<qint64>(0, size);
    // Raising the limit from 100 to 1000 with 100 bytes waiting makes room without any read, so a
    // parked reply has to be woken here.
    if (m_bParked && bufferedBytes() < (m_llLimit > 0 ? m_llLimit : kUnlimitedHold))
        queueAfterRead();
}
