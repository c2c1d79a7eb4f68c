#pragma once

#include "Widget/Base/LdDpiMetrics.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

// The fixed-size (362 x 40 at scale 1) painted bar of the check and download panels and the
// self-update dialog: the done part, "NN.NN%" at the left and a free text (a size, a state) at the
// right. It only shows what it is given:
//
//     auto* bar = new LdDownloadProgressBar(true, panel);      // rounded corners
//     bar->setProgressColor(QColor(205, 181, 107));
//     bar->setValue(37.5f, "1.20GB/3.20GB");                  // on screen when it returns
//
// Scales by DPI style A (size and the 14 px font, never below the design).
class LdDownloadProgressBar : public QWidget
{
    Q_OBJECT
public:
    explicit LdDownloadProgressBar(bool rounded = false, QWidget* parent = nullptr);
    ~LdDownloadProgressBar() override;

    void setDPIScale(float scale);

    // Stores the percent clamped to 0..100 (NaN: 0) and the text, and repaints before returning.
    void setValue(float percent, const QString& text);
    float value() const { return float(m_dValue); }
    QString text() const { return m_strText; }

    // Track, fill and text colours; each repaints before returning.
    void setBackgroundColor(const QColor& color);
    void setProgressColor(const QColor& color);
    void setTextColor(const QColor& color);
    // The texts' colour where they lie over the fill (the text colour when not set).
    void setFillTextColor(const QColor& color);

    bool isRounded() const { return m_bRounded; }
    QColor backgroundColor() const { return m_trackColor; }
    QColor progressColor() const { return m_fillColor; }
    QColor textColor() const { return m_textColor; }
    QColor fillTextColor() const { return m_fillTextColor; }
    QFont textFont() const { return m_font; }

signals:
    void valueChanged(float value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_bRounded;
    double m_dValue = 0.0;
    QColor m_fillColor{56, 132, 224};
    QColor m_trackColor{255, 255, 255, 51};
    QColor m_textColor{"#6F767E"};
    QColor m_fillTextColor;
    QFont m_font;
    QString m_strText;
    LdDpiMetrics m_dpi;
};
