#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

// The free-size twin of LdDownloadProgressBar (the self-update dialog's download bar): the same
// painting, with separate fonts for the percentage and the text. Its user sizes it.
class LdProgressLineBar : public QWidget
{
    Q_OBJECT
public:
    // Both fonts at int(14 × the current DPI scale) px; the scale is not raised to 1.0 here.
    explicit LdProgressLineBar(bool rounded = false, QWidget* parent = nullptr);
    ~LdProgressLineBar() override;

    // Both fonts int(14 × scale) px; repaints.
    void setFontScale(float scale);
    // Stores the percent clamped to 0..100 (NaN: 0) and the text, and repaints before returning.
    void setValue(float percent, const QString& text);
    // Track (the whole bar), fill and text colours; each repaints.
    void setBackgroundColor(const QColor& color);
    void setProgressColor(const QColor& color);
    void setTextColor(const QColor& color);

    float value() const { return float(m_dValue); }
    QString text() const { return m_strText; }
    QColor backgroundColor() const { return m_trackColor; }
    QColor progressColor() const { return m_fillColor; }
    QColor textColor() const { return m_textColor; }
    bool isRounded() const { return m_bRounded; }
    QFont percentFont() const { return m_percentFont; }
    QFont textFont() const { return m_textFont; }

signals:
    void valueChanged(float value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_bRounded;
    double m_dValue = 0.0;
    QColor m_fillColor{Qt::blue};
    QColor m_trackColor{Qt::lightGray};
    QColor m_textColor{Qt::white};
    QFont m_percentFont;
    QFont m_textFont;
    QString m_strText;
};
