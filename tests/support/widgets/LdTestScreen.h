#pragma once

#include <QRect>
#include <QString>

class QScreen;
class LdTestPlatformScreen;

// A screen of a chosen size and DPI added to the running platform (offscreen in widget tests,
// whose own screen is 800 x 600 at 100 dpi), removed again when the object goes:
//
//     LdTestScreen big(QRect(0, 0, 1920, 1080), 96, true);   // the primary screen while it lives
//     LdHomeWidget window;                                    // sized for 1920 x 1080
//     LdTestScreen side(QRect(1920, 0, 1024, 768), 96);
//     window.windowHandle()->setScreen(side.screen());
//     side.setDpi(144);                                       // logicalDotsPerInchChanged, now
//
// Windows still on the screen when it goes move to the primary screen.
class LdTestScreen
{
public:
    LdTestScreen(const QRect& geometry, qreal dpi, bool primary = false, const QString& name = QString());
    ~LdTestScreen();
    LdTestScreen(const LdTestScreen&) = delete;
    LdTestScreen& operator=(const LdTestScreen&) = delete;

    QScreen* screen() const;
    // Changes the logical DPI and delivers the change before returning.
    void setDpi(qreal dpi);

private:
    LdTestPlatformScreen* m_pPlatform = nullptr;
};
