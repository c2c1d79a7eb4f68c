// The main window's size and scale rule.
#include "Widget/Home/LdHomeSizeRule.h"

#include <QtTest>

// Checks the arithmetic that turns a DPI value, a given area and a screen area into a window size,
// one scale for both sides and a flag for a size cut down to an area. Fixed tables pin the exact
// results, and a second test runs many areas against several DPI values and checks only what must
// hold for each of them. The remaining tests cover how the scale is split between layout and view,
// and the DPI steps on their own. Nothing here opens a window.
class TestHomeSizeRule : public QObject
{
    Q_OBJECT

private slots:
    // In these rows the scale starts as dpi / 96, at least 1, and the size as 1280 x 760 times it.
    // An area that is too small lowers the scale to the smaller of its two side ratios and sets
    // fitted.
    void fitTable_data()
    {
        QTest::addColumn<qreal>("dpi");
        QTest::addColumn<QRect>("given");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<float>("scale");
        QTest::addColumn<bool>("fitted");

        const QRect fullHd(0, 0, 1920, 1080);
        QTest::newRow("96 dpi, 1920x1080") << 96.0 << QRect() << fullHd << QSize(1280, 760) << 1.0f << false;
        // 144 / 96 = 1.5 would need 1920 x 1140, which is too high. 1080 / 760 = 1.4211 takes
        // over, and 1280 x 1.4211 = 1818.9 is rounded to 1819.
        QTest::newRow("144 dpi, 1920x1080")
            << 144.0 << QRect() << fullHd << QSize(1819, 1080) << float(1080.0 / 760.0) << true;
        // The size must be smaller than the area to count as fitting. An equal width goes through
        // the fitting, which ends at scale 1 again, so only the flag differs.
        QTest::newRow("96 dpi, 1280x1024: 1280 is not below 1280")
            << 96.0 << QRect() << QRect(0, 0, 1280, 1024) << QSize(1280, 760) << 1.0f << true;
        QTest::newRow("120 dpi, 1920x1080")
            << 120.0 << QRect() << fullHd << QSize(1600, 950) << 1.25f << false;
        QTest::newRow("192 dpi, 3840x2160")
            << 192.0 << QRect() << QRect(0, 0, 3840, 2160) << QSize(2560, 1520) << 2.0f << false;
        QTest::newRow("72 dpi counts as 96")
            << 72.0 << QRect() << fullHd << QSize(1280, 760) << 1.0f << false;
        // The width decides: 1024 / 1280 = 0.8 is less than 768 / 760 = 1.01, and 760 x 0.8 = 608.
        QTest::newRow("1024x768: inside, one scale")
            << 96.0 << QRect() << QRect(0, 0, 1024, 768) << QSize(1024, 608) << 0.8f << true;
        QTest::newRow("no screen: the DPI size")
            << 144.0 << QRect() << QRect() << QSize(1920, 1140) << 1.5f << false;
        QTest::newRow("a given 1024x768 decides over a large screen")
            << 96.0 << QRect(0, 0, 1024, 768) << fullHd << QSize(1024, 608) << 0.8f << true;
        // 1280 x 760 fits the given 2560 x 1440 but not the screen's height of 700: 700 / 760 =
        // 0.921, and 1280 x 0.921 = 1178.9 becomes 1179.
        QTest::newRow("a given area that fits leaves it to the screen")
            << 96.0 << QRect(0, 0, 2560, 1440) << QRect(0, 0, 1366, 700) << QSize(1179, 700)
            << float(700.0 / 760.0) << true;
        QTest::newRow("a given area that fits, screen fits too")
            << 96.0 << QRect(3000, 0, 2560, 1440) << fullHd << QSize(1280, 760) << 1.0f << false;
        // Only the area's width and height count, not its position: 1040 / 760 = 1.3684 gives a
        // width of 1751.6, rounded to 1752.
        QTest::newRow("a screen away from the origin") << 144.0 << QRect() << QRect(1920, 40, 1920, 1040)
                                                       << QSize(1752, 1040) << float(1040.0 / 760.0) << true;
    }

    void fitTable()
    {
        QFETCH(qreal, dpi);
        QFETCH(QRect, given);
        QFETCH(QRect, screen);
        QFETCH(QSize, size);
        QFETCH(float, scale);
        QFETCH(bool, fitted);
        const LdHomeSizeRule::Fit fit = LdHomeSizeRule::fit(dpi, given, screen);
        QCOMPARE(fit.size, size);
        QVERIFY2(qAbs(fit.scale - scale) < 1e-5f, qPrintable(QString::number(double(fit.scale), 'f', 6)));
        QCOMPARE(fit.fitted, fitted);
    }

    // A fitted window lies inside its area, keeps the design's shape, and its scale is the one of
    // both sides: nothing squashed, nothing cut off.
    void fittedWindowStaysInsideItsArea_data()
    {
        QTest::addColumn<QSize>("area");
        // Besides common screens there are a tall, a flat and a 1 x 1 area. In the last the height
        // comes to 760 / 1280 = 0.59 and must still end as 1, not 0.
        for (const QSize& area :
             {QSize(1024, 768), QSize(800, 600), QSize(1280, 720), QSize(1366, 768), QSize(1280, 1024),
              QSize(1600, 900), QSize(1920, 1030), QSize(640, 1000), QSize(3000, 500), QSize(1, 1)})
            QTest::addRow("%dx%d", area.width(), area.height()) << area;
    }

    void fittedWindowStaysInsideItsArea()
    {
        QFETCH(QSize, area);
        // Some pairs need no fitting, such as 1600 x 900 at 96 dpi; the checks below hold for
        // those as well.
        for (qreal dpi : {96.0, 120.0, 144.0, 192.0}) {
            const LdHomeSizeRule::Fit fit = LdHomeSizeRule::fit(dpi, QRect(), QRect(QPoint(10, 20), area));
            QVERIFY(fit.size.width() <= area.width());
            QVERIFY(fit.size.height() <= area.height());
            QVERIFY(fit.size.width() >= 1 && fit.size.height() >= 1);
            // Each side is the design side times the one scale, give or take the rounding.
            QVERIFY(qAbs(fit.size.width() - 1280.0 * fit.scale) <= 1.0);
            QVERIFY(qAbs(fit.size.height() - 760.0 * fit.scale) <= 1.0);
        }
    }

    void layoutAndView_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<float>("layout");
        QTest::addColumn<qreal>("view");
        // The float 0.8f widened to qreal is not the double 0.8, and QCOMPARE on doubles is fine
        // enough to tell them apart.
        QTest::newRow("0.8") << 0.8f << 1.0f << qreal(0.8f);
        QTest::newRow("1.0") << 1.0f << 1.0f << 1.0;
        QTest::newRow("1.5") << 1.5f << 1.5f << 1.0;
    }

    // Laid out at layout and shown at view, the content takes scale x the design size.
    void layoutAndView()
    {
        QFETCH(float, scale);
        QFETCH(float, layout);
        QFETCH(qreal, view);
        QCOMPARE(LdHomeSizeRule::layoutScale(scale), layout);
        QCOMPARE(LdHomeSizeRule::viewFactor(scale), view);
        QVERIFY(qAbs(LdHomeSizeRule::layoutScale(scale) * LdHomeSizeRule::viewFactor(scale) - scale) < 1e-6);
    }

    void dpiScaleAndSize()
    {
        QCOMPARE(LdHomeSizeRule::dpiScale(96), 1.0f);
        QCOMPARE(LdHomeSizeRule::dpiScale(144), 1.5f);
        // 48 / 96 would be 0.5; the scale does not go below 1.
        QCOMPARE(LdHomeSizeRule::dpiScale(48), 1.0f);
        QCOMPARE(LdHomeSizeRule::dpiSize(1.0f), QSize(1280, 760));
        // Truncated, not rounded: 1280 x 1.0417 = 1333.4, 760 x 1.0417 = 791.7.
        QCOMPARE(LdHomeSizeRule::dpiSize(LdHomeSizeRule::dpiScale(100)), QSize(1333, 791));
    }
};

// The rule is plain arithmetic on value types, so no application object is needed.
QTEST_APPLESS_MAIN(TestHomeSizeRule)
#include "tst_homesizerule.moc"
