#include "Widget/Base/LdStartupPictures.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QResource>

#include <png.h>

#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <mutex>
#include <thread>

namespace {
struct MemoryReader
{
    const uchar* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (reader->size - reader->offset < length)
        png_error(png, "truncated picture");
    std::memcpy(out, reader->data + reader->offset, length);
    reader->offset += length;
}

// The steps that may end in a libpng error, each in a function of its own: the error jumps back
// into it, and nothing it changed in between lives in its frame.
bool readInfo(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    return true;
}

bool readRows(png_structp png, png_infop info, bool alpha, QImage* image)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // 0xAARRGGBB in memory order on a little-endian machine: B, G, R, A.
    png_set_bgr(png);
    if (!alpha)
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    for (int y = 0; y < image->height(); ++y)
        png_read_row(png, image->scanLine(y), nullptr);
    png_read_end(png, nullptr);
    return true;
}

// Decodes an 8-bit RGB or RGBA PNG into the image Qt's own reader would give (RGB32 or ARGB32),
// without the application object Qt's image plugins need. Anything else gives a null image, and
// the picture is then loaded the usual way.
QImage decodePng(const uchar* data, size_t size)
{
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0)
        return QImage();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return QImage();
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return QImage();
    }
    MemoryReader reader{data, size, 0};
    png_set_read_fn(png, &reader, readFromMemory);
    QImage image;
    if (readInfo(png, info)) {
        const png_uint_32 width = png_get_image_width(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        const int colorType = png_get_color_type(png, info);
        const bool plain = png_get_bit_depth(png, info) == 8 &&
                           (colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA) &&
                           png_get_interlace_type(png, info) == PNG_INTERLACE_NONE &&
                           !png_get_valid(png, info, PNG_INFO_tRNS);
        if (plain && width > 0 && height > 0 && width <= 16384 && height <= 16384) {
            const bool alpha = colorType == PNG_COLOR_TYPE_RGB_ALPHA;
            image = QImage(int(width), int(height), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            if (!image.isNull() && !readRows(png, info, alpha, &image))
                image = QImage();
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

QImage decode(const QString& path)
{
    const QResource resource(path);
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression && resource.data())
        return decodePng(resource.data(), size_t(resource.size()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    const QByteArray bytes = file.readAll();
    return decodePng(reinterpret_cast<const uchar*>(bytes.constData()), size_t(bytes.size()));
}

class Preloader
{
public:
    ~Preloader() { discard(); }

    void preload(const QStringList& paths)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (const QString& path : paths) {
            if (m_pending.contains(path))
                continue;
            m_pending.append(path);
            m_queue.append(path);
        }
        if (m_running || m_queue.isEmpty())
            return;
        // A thread that found the queue empty has ended or is about to.
        lock.unlock();
        join();
        lock.lock();
        m_running = true;
        m_thread = std::thread([this] { run(); });
    }

    // The decode of a preloaded path (null when it failed); false when path was not, or is no
    // longer, preloaded.
    bool take(const QString& path, QImage* image)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_pending.contains(path))
            return false;
        m_decoded.wait(lock, [&] { return m_images.contains(path); });
        m_pending.removeOne(path);
        *image = m_images.take(path);
        return true;
    }

    void discard()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_queue.clear();
        }
        join();
        std::lock_guard<std::mutex> guard(m_mutex);
        m_pending.clear();
        m_images.clear();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_queue.isEmpty()) {
            const QString path = m_queue.takeFirst();
            lock.unlock();
            QImage image = decode(path);
            lock.lock();
            // Not kept when it was dropped meanwhile.
            if (m_pending.contains(path))
                m_images.insert(path, std::move(image));
            m_decoded.notify_all();
        }
        m_running = false;
    }

    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    std::mutex m_mutex;
    std::condition_variable m_decoded;
    // Preloaded paths not taken yet, those still to decode, and the pictures decoded so far.
    QStringList m_pending;
    QStringList m_queue;
    bool m_running = false;
    QHash<QString, QImage> m_images;
    std::thread m_thread;
};

Preloader& preloader()
{
    static Preloader instance;
    return instance;
}
} // namespace

namespace LdStartupPictures {
void preload(const QStringList& paths)
{
    preloader().preload(paths);
}

QPixmap take(const QString& path)
{
    QImage image;
    if (!preloader().take(path, &image) || image.isNull())
        return QPixmap(path);
    return QPixmap::fromImage(std::move(image));
}

QImage decodeForTest(const QString& path)
{
    return decode(path);
}

void discard()
{
    preloader().discard();
}
} // namespace LdStartupPictures
