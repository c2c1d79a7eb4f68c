#include "Update/LdServerPicture.h"

#include "Common/LdLog.h"
#include "File/LdFileUtil.h"
#include "Report/LdEventReport.h"
#include "Update/LdPictureHeader.h"
#include "Utils/LdInputValidator.h"

#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace {
QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}

// Raster formats whose decoded size is known before any pixel is decoded. Vector pictures are not
// taken: their drawing cost has no bound a header could show.
bool isKnownFormat(const QByteArray& format)
{
    static const QSet<QByteArray> formats{"png", "jpeg", "jpg", "gif", "bmp", "ico"};
    return formats.contains(format);
}

std::atomic_bool s_abandoned{false};

std::mutex& flightMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::condition_variable& flightDone()
{
    static std::condition_variable done;
    return done;
}

int s_nInFlight = 0; // under flightMutex()

// Counts one decode for waitForDecodes.
class InFlight
{
public:
    InFlight()
    {
        std::lock_guard<std::mutex> lock(flightMutex());
        ++s_nInFlight;
    }
    ~InFlight()
    {
        std::lock_guard<std::mutex> lock(flightMutex());
        --s_nInFlight;
        flightDone().notify_all();
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
};

// The bytes of one decode. The readers pull their data in pieces (rows, chunks, blocks): once
// cancelled, the next piece fails and the reader gives up with what it has. Not a QBuffer: some
// readers take a buffer's bytes directly, past readData.
class CancellableBytes : public QIODevice
{
public:
    CancellableBytes(const QByteArray& data, const LdServerPicture::Cancel& cancel)
        : m_data(data), m_cancel(cancel)
    {
    }

    bool wasCancelled() const { return m_bCancelled; }
    qint64 size() const override { return m_data.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (s_abandoned.load(std::memory_order_relaxed) || (m_cancel && m_cancel())) {
            m_bCancelled = true;
            setErrorString(QStringLiteral("cancelled"));
            return -1;
        }
        const qint64 at = pos();
        const qint64 n = qBound<qint64>(0, qint64(m_data.size()) - at, maxSize);
        if (n > 0)
            std::memcpy(data, m_data.constData() + at, size_t(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray m_data;
    const LdServerPicture::Cancel& m_cancel;
    bool m_bCancelled = false;
};

QMutex& refusedMutex()
{
    static QMutex mutex;
    return mutex;
}

QSet<QString>& refusedKeys()
{
    static QSet<QString> keys;
    return keys;
}

// A picture of this many bytes or more once decoded (a window-sized background frame) is decoded
// into a buffer of its own, aligned and advised for huge pages: such pictures are often kept (the
// background keeps every frame it has decoded), and memory never touched before costs a page fault
// for every 4 KiB on its first write, more than the decode itself.
constexpr qint64 kLargeBufferBytes = qint64(2) * 1024 * 1024;
constexpr size_t kHugePageBytes = size_t(2) * 1024 * 1024;

void freeLargeBuffer(void* data)
{
    std::free(data);
}

// An image of size and format on such a buffer; null when the picture is smaller or no memory is
// left (the reader then makes its own).
QImage largeImage(const QSize& size, QImage::Format format)
{
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Lines padded to 32 bits, as the image's own buffers are.
    const qint64 bytesPerLine = (qint64(size.width()) * depth + 31) / 32 * 4;
    const qint64 bytes = bytesPerLine * size.height();
    if (depth <= 0 || bytes < kLargeBufferBytes)
        return QImage();
    const size_t rounded = (size_t(bytes) + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    void* data = nullptr;
    if (posix_memalign(&data, kHugePageBytes, rounded) != 0)
        return QImage();
#ifdef Q_OS_LINUX
    // Advice only: without huge pages the buffer is an ordinary one.
    madvise(data, rounded, MADV_HUGEPAGE);
#endif
    return QImage(static_cast<uchar*>(data), size.width(), size.height(), int(bytesPerLine), format,
                  freeLargeBuffer, data);
}

LdServerPicture::Result notAPicture(const QString& reason)
{
    LdServerPicture::Result result;
    result.outcome = LdServerPicture::Outcome::NotAPicture;
    result.reason = reason;
    return result;
}

LdServerPicture::Result cancelled()
{
    LdServerPicture::Result result;
    result.outcome = LdServerPicture::Outcome::Cancelled;
    result.reason = QStringLiteral("cancelled");
    return result;
}

bool overBudget(const QSize& size, qint64 maxPixels)
{
    const qint64 pixels = qint64(size.width()) * qint64(size.height());
    return pixels > maxPixels || size.width() > LdServerPicture::kMaxSide ||
           size.height() > LdServerPicture::kMaxSide;
}
} // namespace

QSize LdServerPicture::fittedSize(const QSize& size, const QSize& box)
{
    if (!box.isValid() || box.isEmpty())
        return size;
    return QSize(qMin(size.width(), box.width()), qMin(size.height(), box.height()));
}

LdServerPicture::Result LdServerPicture::decode(const QByteArray& bytes, const QSize& box, qint64 maxPixels,
                                                const Cancel& cancel)
{
    if (bytes.isEmpty())
        return notAPicture(QStringLiteral("no data"));
    // Counted before the check: abandonAll sets the flag first, then waits for the count.
    const InFlight inFlight;
    if (s_abandoned.load() || (cancel && cancel()))
        return cancelled();
    CancellableBytes buffer(bytes, cancel);
    // Every read reaches readData, so a cancel is seen at the next one.
    if (!buffer.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return notAPicture(QStringLiteral("cannot read"));
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    Result result;
    result.format = reader.format().toLower();
    if (result.format.isEmpty() || !isKnownFormat(result.format))
        return buffer.wasCancelled() ? cancelled() : notAPicture(QStringLiteral("unknown format"));
    // The header alone: nothing is decoded before the size is known to fit. The budget holds for
    // the largest image a container holds, the box for the one that is read.
    QSize budgetSize;
    if (result.format == "ico" || result.format == "gif") {
        const LdPictureHeader::Size header =
            result.format == "ico" ? LdPictureHeader::ico(bytes) : LdPictureHeader::gif(bytes);
        if (!header.ok)
            return notAPicture(header.reason);
        result.declared = header.first;
        budgetSize = header.largest;
    } else {
        result.declared = reader.size();
        budgetSize = result.declared;
        if ((result.format == "jpeg" || result.format == "jpg") &&
            LdPictureHeader::jpegScans(bytes) > LdPictureHeader::kMaxJpegScans) {
            result.outcome = Outcome::TooLarge;
            result.reason =
                QStringLiteral("a JPEG of more than %1 scans").arg(LdPictureHeader::kMaxJpegScans);
            return result;
        }
    }
    if (!result.declared.isValid() || result.declared.isEmpty())
        return buffer.wasCancelled() ? cancelled()
                                     : notAPicture(QStringLiteral("no size in the header of a %1 picture")
                                                       .arg(QString::fromLatin1(result.format)));
    if (overBudget(budgetSize, maxPixels)) {
        result.outcome = Outcome::TooLarge;
        result.declared = budgetSize;
        result.reason = QStringLiteral("%1x%2 pixels, more than %3")
                            .arg(budgetSize.width())
                            .arg(budgetSize.height())
                            .arg(maxPixels);
        return result;
    }
    const QSize target = fittedSize(result.declared, box);
    if (target != result.declared)
        reader.setScaledSize(target);
    // The format a pixmap keeps, so that making one on the main thread converts nothing.
    const QImage::Format declaredFormat = reader.imageFormat();
    const bool keepsFormat =
        declaredFormat == QImage::Format_RGB32 || declaredFormat == QImage::Format_ARGB32_Premultiplied;
    // A reader that decodes at the picture's own size into the format it is kept in writes into the
    // image it is given when that one has the right size and format.
    QImage image = keepsFormat && target == result.declared ? largeImage(target, declaredFormat) : QImage();
    if (!reader.read(&image) || image.isNull() || buffer.wasCancelled()) {
        if (buffer.wasCancelled())
            return cancelled();
        result.outcome = Outcome::NotAPicture;
        result.reason = reader.errorString();
        return result;
    }
    // Never larger than the box, whatever a reader made of the scaled size.
    if (image.width() > target.width() || image.height() > target.height())
        image =
            image.scaled(fittedSize(image.size(), target), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage::Format wanted =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != wanted)
        image = image.convertToFormat(wanted);
    result.image = std::move(image);
    result.outcome = Outcome::Ok;
    return result;
}

LdServerPicture::Result LdServerPicture::decodeFile(const QString& path, const QSize& box, qint64 maxPixels,
                                                    const Cancel& cancel)
{
    QByteArray bytes;
    QString error;
    if (!LdFileUtil::readFileBounded(path, kMaxFileBytes, bytes, &error))
        return notAPicture(error);
    return decode(bytes, box, maxPixels, cancel);
}

void LdServerPicture::abandonAll()
{
    s_abandoned.store(true);
}

bool LdServerPicture::isAbandoned()
{
    return s_abandoned.load();
}

int LdServerPicture::decodesInFlight()
{
    std::lock_guard<std::mutex> lock(flightMutex());
    return s_nInFlight;
}

bool LdServerPicture::waitForDecodes(QDeadlineTimer deadline)
{
    std::unique_lock<std::mutex> lock(flightMutex());
    while (s_nInFlight > 0) {
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        if (left < 0)
            flightDone().wait(lock);
        else
            flightDone().wait_for(lock, std::chrono::milliseconds(left));
    }
    return true;
}

bool LdServerPicture::reportRefused(const QString& key, const Result& result, const QString& url)
{
    {
        QMutexLocker lock(&refusedMutex());
        if (refusedKeys().contains(key))
            return false;
        refusedKeys().insert(key);
    }
    const QString message =
        QStringLiteral("server picture refused, %1: %2").arg(result.reason, LdInputValidator::printable(url));
    LdEventReport::reportServerErrorMessage(logText(message).constData(), -1);
    return true;
}

bool LdServerPicture::wasRefused(const QString& key)
{
    QMutexLocker lock(&refusedMutex());
    return refusedKeys().contains(key);
}
