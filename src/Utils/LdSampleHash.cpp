#include "Utils/LdSampleHash.h"

#include "Utils/LdMd5.h"

#include <QFile>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {
// Reads up to length bytes at offset, retrying short reads; stops at the end of the file or at an
// error. Returns the bytes read.
qint64 readAt(int fd, char* buffer, qint64 length, qint64 offset)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

// One window of the file in memory, refilled as the blocks move on.
class WindowReader
{
public:
    WindowReader(int fd, LdMd5& md5)
        : m_fd(fd), m_md5(md5), m_buffer(new char[LdSampleHash::kReadBufferBytes])
    {
    }

    // Adds [offset, offset + length) to the digest, cut at the end of the file. fillHint is how
    // far a refill may read ahead to serve the next blocks too. Returns the bytes added, or -1
    // when the digest failed.
    qint64 hashRange(qint64 offset, qint64 length, qint64 fillHint)
    {
        qint64 added = 0;
        while (length > 0) {
            if (offset >= m_windowStart && offset < m_windowStart + m_windowLength) {
                const qint64 n = qMin(length, m_windowStart + m_windowLength - offset);
                if (!m_md5.addData(m_buffer.get() + (offset - m_windowStart), std::size_t(n)))
                    return -1;
                offset += n;
                length -= n;
                added += n;
                continue;
            }
            if (m_endOfFile >= 0 && offset >= m_endOfFile)
                break;
            const qint64 want = qBound(qMin(length, LdSampleHash::kReadBufferBytes), fillHint,
                                       LdSampleHash::kReadBufferBytes);
            const qint64 got = readAt(m_fd, m_buffer.get(), want, offset);
            m_windowStart = offset;
            m_windowLength = got;
            // A short read is the end of the file (or a read error, which ends the reading alike).
            if (got < want)
                m_endOfFile = offset + got;
            if (got == 0)
                break;
        }
        return added;
    }

private:
    int m_fd;
    LdMd5& m_md5;
    std::unique_ptr<char[]> m_buffer;
    qint64 m_windowStart = 0;
    qint64 m_windowLength = 0;
    qint64 m_endOfFile = -1;
};
} // namespace

LdSampleHash::Plan LdSampleHash::plan(qint64 size, qint64 blockMax, double sampleNum)
{
    Plan p;
    if (size <= blockMax) {
        p.valid = true;
        p.wholeFile = true;
        return p;
    }
    // A zero block limit would never finish a block and a count below 1 multiplies the work
    // beyond the file's size; both come from the server and are refused.
    if (blockMax <= 0 || !std::isfinite(sampleNum) || sampleNum < 1.0 || size < 0)
        return p;

    p.valid = true;
    // With sampleNum >= 1 every quantity below stays within [0, size].
    p.t1 = qint64(std::trunc(double(size) * (1.0 / sampleNum)));
    p.t2 = qint64(std::trunc(double(p.t1) / sampleNum));
    p.block = qMin(p.t2 > 0 ? p.t2 : p.t1, blockMax);
    if (p.block <= 0)
        return p; // fewer bytes than samples: the digest of nothing
    p.count = qint64(std::ceil(double(p.t1) / double(p.block)));
    p.stride = p.count > 0 ? size / p.count : 0;
    return p;
}

QByteArray LdSampleHash::hashOpenFile(QFile& file, const Plan& plan)
{
    if (!plan.valid)
        return QByteArray();
    const int fd = file.handle();
    if (fd < 0)
        return QByteArray();
    LdMd5 md5;
    if (!md5.isValid())
        return QByteArray();

    WindowReader reader(fd, md5);
    if (plan.wholeFile) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        for (qint64 offset = 0;;) {
            const qint64 n = reader.hashRange(offset, kReadBufferBytes, kReadBufferBytes);
            if (n < 0)
                return QByteArray();
            if (n < kReadBufferBytes)
                break;
            offset += n;
        }
        return md5.resultHex();
    }

    // Blocks close together are served from one read; far apart ones get a read each.
    const qint64 gap = plan.stride - plan.block;
    const qint64 fillHint = gap <= kMaxSkippedGapBytes ? kReadBufferBytes : 0;
    for (qint64 i = 0; i < plan.count; ++i) {
        if (reader.hashRange(i * plan.stride, plan.block, fillHint) < 0)
            return QByteArray();
    }
    return md5.resultHex();
}
