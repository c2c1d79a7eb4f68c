// The two painted progress bars: clamping, the painted fill and texts, DPI scaling and the
// repaint every setter schedules.
#include "UiState/LdUIManager.h"
#include "Widget/Common/LdDownloadProgressBar.h"
#include "Widget/Common/LdProgressBarPainter.h"
#include "Widget/Common/LdProgressLineBar.h"

#include <QFontMetrics>
#include <QPainter>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {
// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    // Counting starts here: paints delivered before the counter is built, such as those from
    // showing the widget, are not included.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // Returning false passes the event on, so the widget still paints while it is being
        // counted.
        return false;
    }
};

// The widget as it paints itself, on an opaque magenta ground so that see-through pixels show.
QImage render(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(QColor(255, 0, 255));
    // Passing DrawChildren alone leaves out DrawWindowBackground. With that flag the palette's
    // background could cover the magenta and hide see-through pixels.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Compares red, green and blue separately and ignores alpha. The default tolerance of 2 absorbs
// rounding in blending; a caller that looks at a smoothed edge passes more.
bool near(const QColor& a, const QColor& b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Leftmost and rightmost columns holding a bright (text) pixel in the rows of band.
QPair<int, int> brightColumns(const QImage& image, int fromX, int toX)
{
    // -1 stands for no bright pixel found, which noTextNoBox() relies on.
    int left = -1;
    int right = -1;
    for (int x = fromX; x < toX; ++x) {
        for (int y = 0; y < image.height(); ++y) {
            // With the test colours the track has a grey value of 26, the fill 56 and the magenta
            // ground 127, while white text has 255. A limit of 140 therefore picks out text even
            // where rounded corners show the ground.
            if (qGray(image.pixel(x, y)) > 140) {
                if (left < 0)
                    left = x;
                right = x;
                // One bright pixel settles the column. As x only grows, right ends up at the last
                // such column and left keeps the first.
                break;
            }
        }
    }
    return {left, right};
}

// Opaque colours: dark track and fill that text cannot be confused with.
void useTestColours(LdDownloadProgressBar& bar)
{
    // The default track is mostly transparent and would mix with the magenta ground, so exact
    // colour checks need this opaque one.
    bar.setBackgroundColor(QColor(20, 20, 60));
    bar.setProgressColor(QColor(40, 80, 20));
    bar.setTextColor(Qt::white);
}
} // namespace

class TestProgressBars : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function and each data row. The UI manager is shared, so a scale left
    // behind would change the size and fonts of bars built by later tests.
    void cleanup() { LdUIManager::getInstance()->setDPIScale(1.0f); }

    void downloadBarDefaults()
    {
        LdDownloadProgressBar bar(true);
        QCOMPARE(bar.value(), 0.0f);
        QVERIFY(bar.text().isEmpty());
        QVERIFY(bar.isRounded());
        QVERIFY(!LdDownloadProgressBar(false).isRounded());
        // Size, minimum and maximum are equal, which means the bar has a fixed size that a layout
        // cannot stretch.
        QCOMPARE(bar.size(), QSize(362, 40));
        QCOMPARE(bar.minimumSize(), QSize(362, 40));
        QCOMPARE(bar.maximumSize(), QSize(362, 40));
        QCOMPARE(bar.textFont().pixelSize(), 14);
        QCOMPARE(bar.progressColor(), QColor(56, 132, 224));
        QCOMPARE(bar.backgroundColor(), QColor(255, 255, 255, 51));
        QCOMPARE(bar.textColor(), QColor("#6F767E"));
    }

    void clamping_data()
    {
        QTest::addColumn<float>("given");
        QTest::addColumn<float>("stored");
        QTest::newRow("below 0") << -5.0f << 0.0f;
        QTest::newRow("0") << 0.0f << 0.0f;
        QTest::newRow("inside") << 37.5f << 37.5f;
        QTest::newRow("100") << 100.0f << 100.0f;
        QTest::newRow("above 100") << 150.0f << 100.0f;
        // Comparisons with NaN are false, so a clamp made of plain less-than and greater-than
        // tests can let it through. This row pins it to 0.
        QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << 0.0f;
        QTest::newRow("+infinity") << std::numeric_limits<float>::infinity() << 100.0f;
        QTest::newRow("-infinity") << -std::numeric_limits<float>::infinity() << 0.0f;
    }

    void clamping()
    {
        QFETCH(float, given);
        QFETCH(float, stored);
        LdDownloadProgressBar bar;
        bar.setValue(given, "x");
        // QCOMPARE on floats is fuzzy in relation to the values, so where 0 is expected nothing
        // but an exact 0 passes.
        QCOMPARE(bar.value(), stored);
        QCOMPARE(bar.text(), QString("x"));
        LdProgressLineBar line;
        line.setValue(given, "y");
        QCOMPARE(line.value(), stored);
        QCOMPARE(line.text(), QString("y"));
        // The painter's helpers get the same raw input, so the label agrees with the stored value:
        // 150 gives "100.00%" and NaN gives "0.00%".
        QCOMPARE(LdProgressBarPainter::percentText(LdProgressBarPainter::clampPercent(double(given))),
                 QString::number(double(stored), 'f', 2) + "%");
    }

    void geometry_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("fill");
        QTest::addColumn<QString>("label");
        // 362 * 0.33333 is about 120.67, and the fill is cut to 120 whole pixels, not rounded to
        // 121.
        QTest::newRow("a third of 362") << 362 << 33.333f << 120 << "33.33%";
        QTest::newRow("37.5 of 362 truncates 135.75") << 362 << 37.5f << 135 << "37.50%";
        QTest::newRow("nothing") << 362 << 0.0f << 0 << "0.00%";
        QTest::newRow("all") << 362 << 100.0f << 362 << "100.00%";
        // The two results round differently: 543 * 0.99999 is about 542.95 and is cut to 542,
        // while the label rounds 99.999 up. The bar can thus read 100.00% with one pixel still
        // unfilled.
        QTest::newRow("rounds the label") << 543 << 99.999f << 542 << "100.00%";
    }

    void geometry()
    {
        QFETCH(int, width);
        QFETCH(float, value);
        QFETCH(int, fill);
        QFETCH(QString, label);
        QCOMPARE(LdProgressBarPainter::fillWidth(width, double(value)), fill);
        QCOMPARE(LdProgressBarPainter::percentText(double(value)), label);
        // The percentage keeps 11 pixels free on both sides, so a bar 362 wide leaves it 340.
        QCOMPARE(LdProgressBarPainter::percentRect(QRect(0, 0, width, 40)), QRect(11, 0, width - 22, 40));
    }

    void textBox_data()
    {
        QTest::addColumn<int>("textWidth");
        QTest::addColumn<int>("boxWidth");
        // The box is the text's width plus 10, but at least 130: 50 would give 60 and is raised to
        // 130, 120 meets the minimum exactly, and 200 gives 210.
        QTest::newRow("narrow text gets 130") << 50 << 130;
        QTest::newRow("exactly 120") << 120 << 130;
        QTest::newRow("wide text") << 200 << 210;
    }

    void textBox()
    {
        QFETCH(int, textWidth);
        QFETCH(int, boxWidth);
        const QRect bar(0, 0, 362, 40);
        const QRect box = LdProgressBarPainter::textRect(bar, textWidth);
        QCOMPARE(box.width(), boxWidth);
        // The right edge stays fixed and the box grows to the left: a text of 200 starts at 351 -
        // 210 = 141. The sum is used because QRect::right() is one less than x plus width.
        QCOMPARE(box.x() + box.width(), 362 - 11);
        QCOMPARE(box.y(), 0);
        QCOMPARE(box.height(), 40);
    }

    // What the bar paints: the fill edge, the track beyond it, the corners.
    void paintedFill_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("fillEnd"); // first column past the fill
        QTest::newRow("a third") << 33.333f << 120;
        QTest::newRow("below 0: no fill") << -5.0f << 0;
        QTest::newRow("above 100: whole width") << 150.0f << 362;
        QTest::newRow("NaN: no fill") << std::numeric_limits<float>::quiet_NaN() << 0;
    }

    void paintedFill()
    {
        QFETCH(float, value);
        QFETCH(int, fillEnd);
        // Square corners, so that the pixels at the very corners carry the bar's colours and can
        // be checked below.
        LdDownloadProgressBar bar(false);
        useTestColours(bar);
        bar.setValue(value, QString());
        const QImage image = render(&bar);
        // Row 3 is above any text.
        if (fillEnd > 0)
            QVERIFY(near(image.pixelColor(fillEnd - 1, 3), QColor(40, 80, 20)));
        // At full width there is no track left, and column 362 would lie outside the image.
        if (fillEnd < 362)
            QVERIFY(near(image.pixelColor(fillEnd, 3), QColor(20, 20, 60)));
        QVERIFY(near(image.pixelColor(0, 0), fillEnd > 0 ? QColor(40, 80, 20) : QColor(20, 20, 60)));
        QVERIFY(near(image.pixelColor(361, 39), fillEnd >= 362 ? QColor(40, 80, 20) : QColor(20, 20, 60)));
    }

    void roundedCorners_data()
    {
        QTest::addColumn<bool>("rounded");
        QTest::newRow("rounded") << true;
        QTest::newRow("plain") << false;
    }

    void roundedCorners()
    {
        QFETCH(bool, rounded);
        LdDownloadProgressBar bar(rounded);
        useTestColours(bar);
        // Half of 362 is 181, so the left corner lies in the fill and the right one in the track.
        // The test thereby covers the rounding of both.
        bar.setValue(50.0f, QString());
        const QImage image = render(&bar);
        // The corners show the ground only when rounded; the fill's right end is square either way
        // at the middle row.
        QCOMPARE(near(image.pixelColor(0, 0), QColor(255, 0, 255), 40), rounded);
        // The tolerance of 40 allows for a corner pixel slightly mixed with the bar's colour. A
        // square corner is still told apart clearly, as its red differs from the ground's by 215
        // in the fill and 235 in the track.
        QCOMPARE(near(image.pixelColor(361, 39), QColor(255, 0, 255), 40), rounded);
        QVERIFY(near(image.pixelColor(2, 20), QColor(40, 80, 20)));
        QVERIFY(near(image.pixelColor(360, 20), QColor(20, 20, 60)));
    }

    // The percentage starts 11 px in; the free text ends right-aligned 11 px before the end.
    void paintedTexts()
    {
        LdDownloadProgressBar bar(true);
        useTestColours(bar);
        bar.setValue(33.333f, "1.20GB/3.60GB");
        const QImage image = render(&bar);
        // The bar is split at its middle, column 181: the percentage is looked for in the left
        // half and the free text in the right half.
        const QPair<int, int> percent = brightColumns(image, 0, 181);
        // A glyph's ink may begin a little after its origin, hence up to 3 pixels beyond the inset
        // of 11.
        QVERIFY2(percent.first >= 11 && percent.first <= 14, qPrintable(QString::number(percent.first)));
        const QFontMetrics metrics(bar.textFont());
        QVERIFY(percent.second - percent.first + 1 <= metrics.horizontalAdvance("33.33%") + 2);
        const QPair<int, int> text = brightColumns(image, 181, 362);
        // The last bright column has to lie from 347 to 351; the slack of 4 covers the blank space
        // after the last glyph and its faint smoothed edge.
        QVERIFY2(text.second <= 362 - 11 && text.second >= 362 - 11 - 4,
                 qPrintable(QString::number(text.second)));
        const int width = metrics.boundingRect("1.20GB/3.60GB").width();
        QVERIFY2(std::abs((text.second - text.first + 1) - width) <= 3,
                 qPrintable(QString("%1 vs %2").arg(text.second - text.first + 1).arg(width)));
    }

    void noTextNoBox()
    {
        LdDownloadProgressBar bar(true);
        useTestColours(bar);
        bar.setValue(10.0f, QString());
        const QImage image = render(&bar);
        // Just the right half is scanned, because the percentage is painted in the left half even
        // when the free text is empty.
        QCOMPARE(brightColumns(image, 181, 362).first, -1);
    }

    void downloadBarScale_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("fontPx");
        // The download bar treats a scale below 1 as 1, so it never gets smaller than its design
        // size. The line bar's fonts differ in this, see lineBarFonts_data().
        QTest::newRow("0.5 stays at the design") << 0.5f << QSize(362, 40) << 14;
        QTest::newRow("1.0") << 1.0f << QSize(362, 40) << 14;
        // Sizes round and fonts truncate: 362 * 1.25 = 452.5 becomes 453, while 14 * 1.25 = 17.5
        // becomes 17.
        QTest::newRow("1.25") << 1.25f << QSize(453, 50) << 17;
        QTest::newRow("1.5") << 1.5f << QSize(543, 60) << 21;
        QTest::newRow("2.0") << 2.0f << QSize(724, 80) << 28;
    }

    void downloadBarScale()
    {
        QFETCH(float, scale);
        QFETCH(QSize, size);
        QFETCH(int, fontPx);
        LdDownloadProgressBar bar;
        bar.setDPIScale(scale);
        QCOMPARE(bar.size(), size);
        // The maximum has to grow with the size, since Qt would otherwise hold the widget at its
        // old limit.
        QCOMPARE(bar.maximumSize(), size);
        QCOMPARE(bar.textFont().pixelSize(), fontPx);
        // Built while the UI state already holds the scale: the same.
        LdUIManager::getInstance()->setDPIScale(scale);
        LdDownloadProgressBar built;
        QCOMPARE(built.size(), size);
        QCOMPARE(built.textFont().pixelSize(), fontPx);
    }

    void lineBarFonts_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<int>("fontPx");
        QTest::newRow("0.5 shrinks") << 0.5f << 7;
        QTest::newRow("1.0") << 1.0f << 14;
        QTest::newRow("1.5") << 1.5f << 21;
        QTest::newRow("1.25 truncates 17.5") << 1.25f << 17;
    }

    void lineBarFonts()
    {
        QFETCH(float, scale);
        QFETCH(int, fontPx);
        LdProgressLineBar bar;
        // The starting size of 14 holds because cleanup() has put the shared scale back to 1.0
        // after the row before.
        QCOMPARE(bar.percentFont().pixelSize(), 14);
        bar.setFontScale(scale);
        QCOMPARE(bar.percentFont().pixelSize(), fontPx);
        QCOMPARE(bar.textFont().pixelSize(), fontPx);
        // The construction scale is not raised to 1.0 either.
        LdUIManager::getInstance()->setDPIScale(scale);
        LdProgressLineBar built;
        QCOMPARE(built.percentFont().pixelSize(), fontPx);
        QCOMPARE(built.textFont().pixelSize(), fontPx);
    }

    void lineBarPaints()
    {
        LdProgressLineBar bar(false);
        bar.resize(300, 20);
        bar.setValue(50.0f, QString());
        const QImage image = render(&bar);
        // Half of 300 is 150, so column 149 is the last of the fill and 150 the first of the
        // track. No colours are set here, so blue and light grey are the bar's defaults.
        QVERIFY(near(image.pixelColor(149, 2), QColor(Qt::blue)));
        QVERIFY(near(image.pixelColor(150, 2), QColor(Qt::lightGray)));
        QVERIFY(near(image.pixelColor(0, 0), QColor(Qt::blue)));
    }

    // A setter paints nothing inside the call (a download reports many times a second, through a
    // translucent stack of widgets): the bar is painted with the next frame, once, and a value that
    // is already shown schedules nothing.
    void paintsWithTheNextFrame_data()
    {
        // The number picks the case in the switch of paintsWithTheNextFrame(), and the second
        // column is the number of paint events expected from it. A new row needs its case there
        // and, for the line bar, a place in the choice of the shown widget.
        QTest::addColumn<int>("setter");
        QTest::addColumn<int>("paints");
        QTest::newRow("setValue") << 0 << 1;
        QTest::newRow("setBackgroundColor") << 1 << 1;
        QTest::newRow("setProgressColor") << 2 << 1;
        QTest::newRow("setTextColor") << 3 << 1;
        QTest::newRow("line bar setValue") << 4 << 1;
        QTest::newRow("line bar setFontScale") << 5 << 1;
        QTest::newRow("setValue, same value") << 6 << 0;
        QTest::newRow("line bar setValue, same value") << 7 << 0;
        // Three updates before control returns to the event loop merge into one paint.
        QTest::newRow("setValue, three values") << 8 << 1;
    }

    void paintsWithTheNextFrame()
    {
        QFETCH(int, setter);
        QFETCH(int, paints);
        LdDownloadProgressBar bar;
        LdProgressLineBar line;
        line.resize(300, 20);
        // Both bars get this value and text before being shown, so the "same value" rows repeat
        // exactly what is on display.
        bar.setValue(40.0f, "b");
        line.setValue(40.0f, "b");
        // Rows 4, 5 and 7 concern the line bar and the rest the download bar. The widget under
        // test has to be the visible one, because a hidden widget gets no paint events.
        QWidget* shown = setter >= 4 && setter != 6 && setter != 8 ? static_cast<QWidget*>(&line) : &bar;
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        // Paints left over from showing the window are handled before the counter exists, or they
        // would be added to the setter's.
        QCoreApplication::processEvents();
        PaintCounter counter(shown);
        switch (setter) {
        case 0:
            bar.setValue(12.0f, "a");
            break;
        case 1:
            bar.setBackgroundColor(Qt::red);
            break;
        case 2:
            bar.setProgressColor(Qt::green);
            break;
        case 3:
            bar.setTextColor(Qt::yellow);
            break;
        case 4:
            line.setValue(12.0f, "a");
            break;
        case 5:
            line.setFontScale(1.5f);
            break;
        case 6:
            bar.setValue(40.0f, "b");
            break;
        case 7:
            line.setValue(40.0f, "b");
            break;
        default:
            bar.setValue(41.0f, "c");
            bar.setValue(42.0f, "d");
            bar.setValue(43.0f, "e");
            break;
        }
        // Checked before the event loop runs again: a setter that painted at once would already
        // have counted here.
        QCOMPARE(counter.count, 0);
        if (paints > 0)
            QTRY_COMPARE(counter.count, paints);
        // Everything scheduled has been painted once the queue is empty.
        QCoreApplication::processEvents();
        // The second pass handles events posted during the first, so a surplus paint shows up in
        // the final count. For the rows expecting 0 these passes are the time in which a wrong
        // paint could appear.
        QCoreApplication::processEvents();
        QCOMPARE(counter.count, paints);
        // Merging the paints must not lose data: the bar holds the last of the three values and
        // its text.
        if (setter == 8) {
            QCOMPARE(bar.value(), 43.0f);
            QCOMPARE(bar.text(), QString("e"));
        }
    }
};

QTEST_MAIN(TestProgressBars)
#include "tst_progressbars.moc"
