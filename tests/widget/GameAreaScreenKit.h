#pragma once

// For the screenshot tests of the game panels: the home background they stand on, where shots are
// saved for looking at, and checks that their texts are drawn.
#include <QChar>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

namespace GameAreaScreenKit {
// A stand-in for the main window's game area: the home background with a panel where the
// download home page keeps its panels (the left column, above the bottom edge).
class HomeBackground : public QWidget
{
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 720;
    static constexpr int kColumnX = 64;
    static constexpr int kBottomMargin = 56;

    HomeBackground()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setFixedSize(kWidth, kHeight);
    }

    void place(QWidget* panel)
    {
        panel->setParent(this);
        panel->move(kColumnX, kHeight - kBottomMargin - panel->height());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawPixmap(rect(), m_background);
    }

private:
    QPixmap m_background{":/ld/backgroud/home.png"};
};

// Under the build folder (screenshots/).
inline void save(const QImage& shot, const QString& name)
{
    const QString dir = qEnvironmentVariable("LD_TEST_BIN_DIR") + "/../screenshots";
    QDir().mkpath(dir);
    shot.save(dir + "/" + name + ".png");
}

// Every character of text has a glyph in font (no boxes for the Chinese texts).
inline bool writable(const QFont& font, const QString& text, QString* why)
{
    const QFontMetrics metrics(font);
    for (const QChar c : text) {
        if (!c.isSpace() && !metrics.inFont(c)) {
            *why = QStringLiteral("no glyph for U+%1 in %2")
                       .arg(c.unicode(), 4, 16, QLatin1Char('0'))
                       .arg(font.family());
            return false;
        }
    }
    return true;
}

// Some pixels of region are bright text on the dark ground.
inline bool hasBrightText(const QImage& shot, const QRect& region)
{
    int bright = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (qGray(shot.pixel(x, y)) > 200)
                ++bright;
    return bright >= 20;
}

// Where child is in window's coordinates.
inline QRect rectIn(const QWidget* window, const QWidget* child)
{
    return QRect(child->mapTo(window, QPoint(0, 0)), child->size());
}
} // namespace GameAreaScreenKit
