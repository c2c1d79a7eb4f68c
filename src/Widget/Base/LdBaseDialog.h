#pragma once

#include "Widget/Base/LdFramelessWindowCore.h"

#include <QDialog>

// Base of every dialog of the launcher: a frameless, translucent QDialog without parent, painted
// by a background picture stretched over it, moved by dragging anywhere with the left button.
//
//     class LdMyAlert : public LdBaseDialog
//     {
//     public:
//         LdMyAlert() : LdBaseDialog(":/ld/backgroud/bg_556x364.png")
//         {
//             setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
//             ... children, LdDialogLooks for the buttons ...
//             m_dpi.fixedSize(this, QSize(556, 364));          // style A, see LdDpiMetrics
//             m_dpi.apply(LdUIManager::getInstance()->getDPIScale());
//         }
//         void setDPIScale(float scale) override { m_dpi.apply(scale); }
//     private:
//         LdDpiMetrics m_dpi;
//     };
//
// Callers build one per use, centre it with moveToParentCenter over the main window, exec() it
// (accept gives 1, reject 0) and delete it.
class LdBaseDialog : public QDialog
{
    Q_OBJECT
public:
    // An empty path gives no background label; a path that does not load an empty one.
    explicit LdBaseDialog(const QString& bgPath);
    ~LdBaseDialog() override;

    // Resizes the dialog for a new DPI scale; dialogs that scale override it.
    virtual void setDPIScale(float scale);

    QLabel* backgroundLabel() const { return m_core.backgroundLabel(); }
    QString backgroundPath() const { return m_core.backgroundPath(); }
    bool isDragging() const { return m_core.isMousePressed(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    LdFramelessWindowCore m_core;
};
