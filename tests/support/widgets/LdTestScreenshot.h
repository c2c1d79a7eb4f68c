#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QWidget;

// Screenshot checks of windows as a real X server shows them (tests registered with
// ld_add_xvfb_test run on the xcb platform, on Xvfb when there is no display). The window is
// grabbed from the screen, not rendered by Qt, so what a user would see is what gets checked:
//
//     LdBaseDialog dialog(":/ld/backgroud/bg_556x364.png");
//     dialog.resize(556, 364);
//     QVERIFY(LdTestScreenshot::showAndWait(&dialog));
//     QString why;
//     QVERIFY2(LdTestScreenshot::waitForPicture(&dialog, QRect(0, 0, 556, 364),
//                                               QImage(":/ld/backgroud/bg_556x364.png"), &why),
//                                               qPrintable(why));
//     const QImage shot = LdTestScreenshot::grab(&dialog);
//     QVERIFY2(LdTestScreenshot::hasColour(shot, QRect(20, 300, 8, 8), QColor(187, 159, 94), 16, &why), ...);
//
// A difference is the mean absolute difference per colour channel (0 to 255) of the worst
// kBlock x kBlock block of the region, so a small wrong area is not averaged away. Pixels that
// are see-through in the expected picture (rounded button corners) are not compared.
class LdTestScreenshot
{
public:
    static constexpr double kDefaultTolerance = 8.0;
    static constexpr int kBlock = 16;

    // True on a real window system (xcb), false on offscreen.
    static bool isRealDisplay();
    // Shows window on the screen, moved fully onto it, and waits until the X server exposes it.
    static bool showAndWait(QWidget* window, int timeoutMs = 5000);
    // The window's area as the screen shows it now, in window coordinates.
    static QImage grab(QWidget* window);

    // How far region of shot is from expected scaled to the region's size.
    static double pictureDifference(const QImage& shot, const QRect& region, const QImage& expected);
    // How far region of shot is from one flat colour.
    static double colourDifference(const QImage& shot, const QRect& region, const QColor& colour);

    static bool matchesPicture(const QImage& shot, const QRect& region, const QImage& expected,
                               QString* why = nullptr, double tolerance = kDefaultTolerance);
    static bool hasColour(const QImage& shot, const QRect& region, const QColor& colour, double tolerance,
                          QString* why = nullptr);
    // Grabs again until region matches expected (painting on the server may lag the show).
    static bool waitForPicture(QWidget* window, const QRect& region, const QImage& expected,
                               QString* why = nullptr, double tolerance = kDefaultTolerance,
                               int timeoutMs = 5000);
};
