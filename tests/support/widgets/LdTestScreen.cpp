/*
 * Makes Qt behave as if another monitor were connected, by handing a minimal platform screen with
 * fixed geometry and changeable DPI to the window system interface. The constructor announces it
 * and the destructor takes it back; screen() is the QScreen that Qt builds on it.
 */
#include "LdTestScreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <qpa/qplatformscreen.h>
#include <qpa/qwindowsysteminterface.h>

class LdTestPlatformScreen : public QPlatformScreen
{
public:
    LdTestPlatformScreen(const QRect& geometry, qreal dpi, const QString& name)
        : m_geometry(geometry), m_dpi(dpi), m_name(name)
    {
    }
    QRect geometry() const override { return m_geometry; }
    int depth() const override { return 32; }
    QImage::Format format() const override { return QImage::Format_ARGB32_Premultiplied; }
    QDpi logicalDpi() const override { return QDpi(m_dpi, m_dpi); }
    QString name() const override { return m_name; }

    QRect m_geometry;
    qreal m_dpi;
    QString m_name;
};

LdTestScreen::LdTestScreen(const QRect& geometry, qreal dpi, bool primary, const QString& name)
    : m_pPlatform(new LdTestPlatformScreen(
          geometry, dpi,
          name.isEmpty() ? QStringLiteral("test-%1x%2").arg(geometry.width()).arg(geometry.height()) : name))
{
    QWindowSystemInterface::handleScreenAdded(m_pPlatform, primary);
}

LdTestScreen::~LdTestScreen()
{
    // Deletes the platform screen.
    QWindowSystemInterface::handleScreenRemoved(m_pPlatform);
}

QScreen* LdTestScreen::screen() const
{
    return m_pPlatform->screen();
}

void LdTestScreen::setDpi(qreal dpi)
{
    // Stored before the change is announced, so logicalDpi() already gives the new value when
    // slots react to it.
    m_pPlatform->m_dpi = dpi;
    QWindowSystemInterface::handleScreenLogicalDotsPerInchChange(screen(), dpi, dpi);
    QWindowSystemInterface::flushWindowSystemEvents();
}
