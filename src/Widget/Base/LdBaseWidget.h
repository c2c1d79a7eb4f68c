#pragma once

#include "Widget/Base/LdFramelessWindowCore.h"

#include <QWidget>

// Base of the launcher's plain (non-dialog) frameless windows: the same background picture and
// left-button dragging as LdBaseDialog, on a QWidget. Used like LdBaseDialog, shown with show().
class LdBaseWidget : public QWidget
{
    Q_OBJECT
public:
    // An empty path gives no background label; a path that does not load an empty one.
    explicit LdBaseWidget(const QString& bgPath, QWidget* parent = nullptr);
    ~LdBaseWidget() override;

    // Resizes the window for a new DPI scale; windows that scale override it.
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
