// The server picture reader, containers included: whatever the bytes, a picture is refused or
// decoded within the pixel budget, at most at the box it is shown in, and no allocation made while
// it decodes is larger than a picture of the budget takes. A second decode of the same bytes is
// cancelled after a few reads and must end cleanly.
#include "LdFuzzSupport.h"
#include "Update/LdPictureHeader.h"
#include "Update/LdServerPicture.h"

#include <sanitizer/allocator_interface.h>

#include <QImage>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace {
const QSize kBox(454, 255);
// Ten bytes a pixel: 16-bit pictures decode to eight, and a progressive JPEG keeps its
// coefficients of up to four components.
constexpr qint64 kMaxAllocation = LdServerPicture::kMaxPixels * 10;

std::atomic_bool s_watching{false};
std::atomic<size_t> s_largest{0};

void onMalloc(const volatile void*, size_t size)
{
    if (!s_watching.load(std::memory_order_relaxed))
        return;
    size_t seen = s_largest.load(std::memory_order_relaxed);
    while (size > seen && !s_largest.compare_exchange_weak(seen, size)) {
    }
}

void onFree(const volatile void*) {}

LdServerPicture::Result watchedDecode(const QByteArray& bytes, const LdServerPicture::Cancel& cancel)
{
    s_largest.store(0);
    s_watching.store(true);
    LdServerPicture::Result result =
        LdServerPicture::decode(bytes, kBox, LdServerPicture::kMaxPixels, cancel);
    s_watching.store(false);
    if (qint64(s_largest.load()) > kMaxAllocation)
        LdFuzz::fail("an allocation over the picture budget",
                     QByteArray::number(qulonglong(s_largest.load())));
    return result;
}

void checkResult(const QByteArray& bytes, const LdServerPicture::Result& result, bool cancellable)
{
    const qint64 pixels = qint64(result.declared.width()) * result.declared.height();
    switch (result.outcome) {
    case LdServerPicture::Outcome::Ok:
        if (result.image.isNull() || result.image.width() > kBox.width() ||
            result.image.height() > kBox.height())
            LdFuzz::fail("a picture outside its box");
        if (result.image.format() != QImage::Format_RGB32 &&
            result.image.format() != QImage::Format_ARGB32_Premultiplied)
            LdFuzz::fail("a picture in a format a pixmap converts");
        if (pixels <= 0 || pixels > LdServerPicture::kMaxPixels)
            LdFuzz::fail("a picture over the budget decoded");
        break;
    case LdServerPicture::Outcome::TooLarge: {
        const bool within = pixels <= LdServerPicture::kMaxPixels &&
                            result.declared.width() <= LdServerPicture::kMaxSide &&
                            result.declared.height() <= LdServerPicture::kMaxSide;
        // Within the pixels, only a JPEG of too many scans is refused.
        const bool scans = LdPictureHeader::jpegScans(bytes) > LdPictureHeader::kMaxJpegScans;
        if (!result.image.isNull() || (within && !scans))
            LdFuzz::fail("a refusal within the budget");
        break;
    }
    case LdServerPicture::Outcome::NotAPicture:
        if (!result.image.isNull() || result.reason.isEmpty())
            LdFuzz::fail("no picture without a reason");
        break;
    case LdServerPicture::Outcome::Cancelled:
        if (!cancellable || !result.image.isNull())
            LdFuzz::fail("a cancel nobody asked for");
        break;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    LdFuzz::setUp(argc, argv);
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    checkResult(bytes, watchedDecode(bytes, LdServerPicture::Cancel()), false);
    // Cut after a few reads: whatever a reader has in hand then is dropped safely.
    const int reads = size > 0 ? data[size - 1] % 8 : 0;
    int done = 0;
    checkResult(bytes, watchedDecode(bytes, [&done, reads] { return ++done > reads; }), true);
    return 0;
}
