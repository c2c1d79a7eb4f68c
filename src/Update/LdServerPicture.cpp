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
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        result.outcome = Outcome::NotAPicture;
        result.reason = reader.errorString();
        return result;
    }
    // The format a pixmap keeps, so that making one on the main thread converts nothing.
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
