/*
 * Checks how a window looks by grabbing it from the screen and measuring how far a region is from
 * a picture. pictureDifference() is the one measure behind all checks: colourDifference() feeds it
 * a flat image, matchesPicture() and hasColour() hold the result against a tolerance, and
 * waitForPicture() repeats grab and match until the timeout. No state is kept between calls.
 */
#include "LdTestScreenshot.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QtTest>

#include <cstdlib>

namespace {
// Expected pixels with alpha 250 to 255 are compared, those with 249 or less are skipped.
const int kOpaque = 250;

// RGB32 has four bytes per pixel, which the QRgb pointers in pictureDifference() rely on.
QImage rgb(const QImage& image)
{
    return image.convertToFormat(QImage::Format_RGB32);
}

QString describe(const QRect& r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}
} // namespace

bool LdTestScreenshot::isRealDisplay()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool LdTestScreenshot::showAndWait(QWidget* window, int timeoutMs)
{
    if (!window)
        return false;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        if (!available.contains(window->frameGeometry()))
            window->move(available.topLeft() + QPoint(40, 40));
    }
    window->show();
    window->raise();
    window->activateWindow();
    return QTest::qWaitForWindowExposed(window, timeoutMs);
}

QImage LdTestScreenshot::grab(QWidget* window)
{
    QScreen* screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QImage();
    // The window's own X window, so what lies around it does not matter.
    return rgb(screen->grabWindow(window->winId(), 0, 0, window->width(), window->height()).toImage());
}

double LdTestScreenshot::pictureDifference(const QImage& shot, const QRect& region, const QImage& expected)
{
    // 255 is the largest possible difference, so a failed grab or a region reaching outside the
    // shot fails any smaller tolerance.
    if (shot.isNull() || expected.isNull() || region.isEmpty() || !shot.rect().contains(region))
        return 255.0;
    const QImage part = rgb(shot.copy(region));
    // Scaled to the region's size so that one x and y index both images; ARGB32 keeps the alpha
    // for the see-through test.
    const QImage want = expected.scaled(region.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_ARGB32);
    // The worst block decides: two pictures that share most of their area (a light dialog
    // background with a different ornament) still differ clearly in the ornament's blocks.
    double worst = 0.0;
    for (int by = 0; by < part.height(); by += kBlock) {
        for (int bx = 0; bx < part.width(); bx += kBlock) {
            // Blocks at the right and bottom edge may be smaller: a width of 40 gives 16, 16 and
            // 8.
            const int bw = qMin(kBlock, part.width() - bx);
            const int bh = qMin(kBlock, part.height() - by);
            qint64 sum = 0;
            qint64 compared = 0;
            for (int y = by; y < by + bh; ++y) {
                const auto* a = reinterpret_cast<const QRgb*>(part.constScanLine(y));
                const auto* b = reinterpret_cast<const QRgb*>(want.constScanLine(y));
                for (int x = bx; x < bx + bw; ++x) {
                    // What shows through a see-through pixel of the picture is not the picture's.
                    if (qAlpha(b[x]) < kOpaque)
                        continue;
                    sum += std::abs(qRed(a[x]) - qRed(b[x])) + std::abs(qGreen(a[x]) - qGreen(b[x])) +
                           std::abs(qBlue(a[x]) - qBlue(b[x]));
                    ++compared;
                }
            }
            // A block without opaque pixels is left out, which also avoids dividing by zero.
            // Example: 32 of 256 pixels off by 100 in each channel give 9600 / 768 = 12.5, above
            // the default tolerance of 8; averaged over a 160 x 160 region the same error would be
            // only 0.125.
            if (compared > 0)
                worst = qMax(worst, double(sum) / (3.0 * compared));
        }
    }
    return worst;
}

double LdTestScreenshot::colourDifference(const QImage& shot, const QRect& region, const QColor& colour)
{
    // RGB32 has no alpha, so each pixel of the flat image is compared, even for a see-through
    // colour.
    QImage flat(region.size(), QImage::Format_RGB32);
    flat.fill(colour.rgb());
    return pictureDifference(shot, region, flat);
}

bool LdTestScreenshot::matchesPicture(const QImage& shot, const QRect& region, const QImage& expected,
                                      QString* why, double tolerance)
{
    const double difference = pictureDifference(shot, region, expected);
    if (difference <= tolerance)
        return true;
    if (why)
        *why = QStringLiteral("region %1 differs from the picture by %2 (tolerance %3)")
                   .arg(describe(region))
                   .arg(difference, 0, 'f', 1)
                   .arg(tolerance);
    return false;
}

bool LdTestScreenshot::hasColour(const QImage& shot, const QRect& region, const QColor& colour,
                                 double tolerance, QString* why)
{
    const double difference = colourDifference(shot, region, colour);
    if (difference <= tolerance)
        return true;
    if (why)
        *why = QStringLiteral("region %1 differs from %2 by %3 (tolerance %4)")
                   .arg(describe(region), colour.name())
                   .arg(difference, 0, 'f', 1)
                   .arg(tolerance);
    return false;
}

bool LdTestScreenshot::waitForPicture(QWidget* window, const QRect& region, const QImage& expected,
                                      QString* why, double tolerance, int timeoutMs)
{
    // qWaitFor() handles events between tries, so the window can paint. The tries pass no why; the
    // message is made once, from a new grab after the timeout.
    const bool matched = QTest::qWaitFor(
        [&] { return matchesPicture(grab(window), region, expected, nullptr, tolerance); }, timeoutMs);
    if (!matched)
        matchesPicture(grab(window), region, expected, why, tolerance);
    return matched;
}
