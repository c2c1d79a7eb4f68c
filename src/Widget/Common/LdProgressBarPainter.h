#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

// The painting both progress bars share: track, fill, "NN.NN%" at the left and a free text boxed
// at the right. The geometry helpers are public so that the bars' tests can check the layout.
class LdProgressBarPainter
{
public:
    static constexpr int kRadius = 4;
    static constexpr int kSideInset = 11;
    static constexpr int kMinTextBoxWidth = 120;
    static constexpr int kTextBoxPadding = 10;

    struct Look
    {
        bool rounded = false;
        QColor fill;
        QColor track;
        QColor text;
        // The texts where they lie over the fill; invalid: text everywhere.
        QColor fillText;
        QFont percentFont;
        QFont textFont;
    };

    // A percent within 0 to 100; NaN counts as 0.
    static double clampPercent(double percent);
    // int(width × value / 100) in double precision, truncated.
    static int fillWidth(int width, double value);
    // "33.33%".
    static QString percentText(double value);
    // Where the percentage is written: 11 px in from both sides, full height.
    static QRect percentRect(const QRect& bar);
    // The box of the free text: its width (at least 120) plus 10, right edge 11 px inside the bar.
    static QRect textRect(const QRect& bar, int textWidth);

    static void paint(QPainter& painter, const QRect& bar, const Look& look, double value,
                      const QString& text);
};
