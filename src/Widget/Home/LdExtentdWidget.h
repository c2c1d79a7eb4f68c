#pragma once

#include "Widget/Base/LdDpiMetrics.h"

#include <QWidget>

class QLabel;

// The logo column of the main window: the logo of the UI language at the top left and a second
// picture (the animated background's slogan) at the bottom centre.
class LdExtentdWidget : public QWidget
{
    Q_OBJECT
public:
    explicit LdExtentdWidget(QWidget* parent = nullptr);

    void setDPIScale(float scale);
    // An empty path clears the picture; a picture that does not load leaves the label as it was.
    void setLogoPixmap(const QString& path);
    void setExtraPixmap(const QString& path);

    QLabel* logoLabel() const { return m_logoLabel; }
    QLabel* extraLabel() const { return m_extraLabel; }

private:
    static void setPicture(QLabel* label, const QString& path);

    QLabel* m_logoLabel = nullptr;
    QLabel* m_extraLabel = nullptr;
    LdDpiMetrics m_dpi;
};
