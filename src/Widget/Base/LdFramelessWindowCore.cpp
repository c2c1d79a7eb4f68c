#include "Widget/Base/LdFramelessWindowCore.h"

#include "Widget/Base/LdDesktopWindows.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QWidget>

LdFramelessWindowCore::LdFramelessWindowCore(QWidget* window, const QString& bgPath,
                                             const QString& labelStyle)
    : m_pWindow(window), m_strBgPath(bgPath)
{
    window->setWindowFlags(Qt::FramelessWindowHint);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_MouseTracking);
    // Dialogs and the toast belong to the main window: no taskbar entries of their own.
    LdDesktopWindows::makeSecondary(window);
    if (bgPath.isEmpty())
        return;
    // Made first, so every later child lies above it.
    m_pBgLabel = new QLabel(window);
    m_pBgLabel->resize(window->size());
    const QPixmap picture(bgPath);
    if (!picture.isNull()) {
        m_pBgLabel->setPixmap(picture);
        m_pBgLabel->setScaledContents(true);
    }
    if (!labelStyle.isEmpty())
        m_pBgLabel->setStyleSheet(labelStyle);
}

void LdFramelessWindowCore::mousePress(const QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_bMousePressed = true;
    m_pressGlobalPos = event->globalPos();
    m_windowTopLeft = m_pWindow->frameGeometry().topLeft();
}

void LdFramelessWindowCore::mouseRelease(const QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_bMousePressed = false;
}

void LdFramelessWindowCore::mouseMove(const QMouseEvent* event)
{
    // The buttons held now do not matter: a right release while dragging keeps the drag on.
    if (m_bMousePressed)
        m_pWindow->move(m_windowTopLeft + (event->globalPos() - m_pressGlobalPos));
}

void LdFramelessWindowCore::fitBackground()
{
    if (m_pBgLabel)
        m_pBgLabel->setGeometry(0, 0, m_pWindow->frameSize().width(), m_pWindow->frameSize().height());
}
