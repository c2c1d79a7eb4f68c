#include "Update/LdServerPicture.h"

#include "Common/LdLog.h"
#include "File/LdFileUtil.h"
#include "Report/LdEventReport.h"
#include "Utils/LdInputValidator.h"

#include <QBuffer>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <cstdlib>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace {
QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}

// Raster formats whose header gives the size before any pixel is decoded. Vector pictures are not
// taken: their drawing cost has no bound a header could show.
bool isKnownFormat(const QByteArray& format)
{
    static const QSet<QByteArray> formats{"png", "jpeg", "jpg", "gif", "bmp", "webp", "ico"};
    return formats.contains(format.toLower());
}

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
} // namespace

QSize LdServerPicture::fittedSize(const QSize& size, const QSize& box)
{
    if (!box.isValid() || box.isEmpty())
        return size;
    return QSize(qMin(size.width(), box.width()), qMin(size.height(), box.height()));
}

LdServerPicture::Result LdServerPicture::decode(const QByteArray& bytes, const QSize& box, qint64 maxPixels)
{
    if (bytes.isEmpty())
        return notAPicture(QStringLiteral("no data"));
    QByteArray data = bytes;
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return notAPicture(QStringLiteral("cannot read"));
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    Result result;
    result.format = reader.format();
    if (result.format.isEmpty() || !isKnownFormat(result.format))
        return notAPicture(QStringLiteral("unknown format"));
    // The header alone: nothing is decoded before the size is known to fit.
    result.declared = reader.size();
    if (!result.declared.isValid() || result.declared.isEmpty())
        return notAPicture(
            QStringLiteral("no size in the header of a %1 picture").arg(QString::fromLatin1(result.format)));
    const qint64 pixels = qint64(result.declared.width()) * qint64(result.declared.height());
    if (pixels > maxPixels || result.declared.width() > kMaxSide || result.declared.height() > kMaxSide) {
        result.outcome = Outcome::TooLarge;
        result.reason = QStringLiteral("%1x%2 pixels, more than %3")
                            .arg(result.declared.width())
                            .arg(result.declared.height())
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
    if (!reader.read(&image) || image.isNull()) {
        result.outcome = Outcome::NotAPicture;
        result.reason = reader.errorString();
        return result;
    }
    const QImage::Format wanted =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image.format() != wanted)
        image = image.convertToFormat(wanted);
    result.image = std::move(image);
    result.outcome = Outcome::Ok;
    return result;
}

LdServerPicture::Result LdServerPicture::decodeFile(const QString& path, const QSize& box, qint64 maxPixels)
{
    QByteArray bytes;
    QString error;
    if (!LdFileUtil::readFileBounded(path, kMaxFileBytes, bytes, &error))
        return notAPicture(error);
    return decode(bytes, box, maxPixels);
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
