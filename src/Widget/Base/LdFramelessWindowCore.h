#pragma once

#include <QPoint>
#include <QString>

class QLabel;
class QMouseEvent;
class QWidget;

// The one implementation of what LdBaseDialog and LdBaseWidget share: a background picture
// stretched over the whole window, and moving the window by dragging anywhere with the left
// button. The bases forward their press, release, move, paint and resize events here.
class LdFramelessWindowCore
{
public:
    // Sets up window (frameless, translucent, mouse tracking) and, for a non-empty path, the
    // background label with labelStyle (may be empty).
    LdFramelessWindowCore(QWidget* window, const QString& bgPath, const QString& labelStyle);

    void mousePress(const QMouseEvent* event);
    void mouseRelease(const QMouseEvent* event);
    void mouseMove(const QMouseEvent* event);
    // Stretches the background label over the window's frame (paint and resize).
    void fitBackground();

    QLabel* backgroundLabel() const { return m_pBgLabel; }
    QString backgroundPath() const { return m_strBgPath; }
    bool isMousePressed() const { return m_bMousePressed; }

private:
    QWidget* const m_pWindow;
    QLabel* m_pBgLabel = nullptr;
    bool m_bMousePressed = false;
    QPoint m_pressGlobalPos;
    QPoint m_windowTopLeft;
    QString m_strBgPath;
};
