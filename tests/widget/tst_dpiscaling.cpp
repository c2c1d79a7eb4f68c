// The two DPI styles every scaling widget follows: paired metrics (style A: clamped to at least
// 1.0, truncated in single precision) and sizing callbacks (style B: unclamped, rounded sizes).
#include "Widget/Base/LdDpi.h"
#include "Widget/Base/LdDpiCallbacks.h"
#include "Widget/Base/LdDpiMetrics.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSpacerItem>
#include <QtTest>

using Rounding = LdDpiMetrics::SizeRounding;
// QTest columns and QFETCH carry their values as metatypes, so both types used as column types
// here are registered before the class that uses them.
Q_DECLARE_METATYPE(LdDpiMetrics::SizeRounding)
Q_DECLARE_METATYPE(QMargins)

class TestDpiScaling : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives a design length, a scale and the length expected from it. Only the 1.5 row
    // can tell truncation from rounding: 73 × 1.5 is 109.5, which truncates to 109 but would round
    // to 110, while 91.25 gives 91 either way.
    void styleALength_data()
    {
        QTest::addColumn<int>("design");
        QTest::addColumn<float>("scale");
        QTest::addColumn<int>("expected");
        QTest::newRow("1.25 truncates 91.25") << 73 << 1.25f << 91;
        QTest::newRow("1.0") << 73 << 1.0f << 73;
        QTest::newRow("0.8 sizes as 1.0") << 73 << 0.8f << 73;
        QTest::newRow("0 sizes as 1.0") << 73 << 0.0f << 73;
        QTest::newRow("1.5 truncates 109.5") << 73 << 1.5f << 109;
        QTest::newRow("font 20 at 1.75") << 20 << 1.75f << 35;
        // 100 × 1.15f is 114.99999... in double but 115 in single precision.
        QTest::newRow("single precision 1.15") << 100 << 1.15f << 115;
        // 2.55f is slightly below 2.55, so the exact product is about 254.999995. The nearest
        // float is 255, so truncation keeps 255; a product worked out in double would be cut to
        // 254.
        QTest::newRow("single precision 2.55") << 100 << 2.55f << 255;
    }

    // Checks the same value by two routes: the static function, with the design length passed as
    // its own minimum, and a registered callback that receives the scaled length from apply().
    void styleALength()
    {
        QFETCH(int, design);
        QFETCH(float, scale);
        QFETCH(int, expected);
        QCOMPARE(LdDpiMetrics::scaleLength(design, design, scale), expected);
        // No row expects -1, so a callback that is not run by apply() shows up as a mismatch.
        int applied = -1;
        LdDpiMetrics metrics;
        metrics.length(design, [&applied](int v) { applied = v; });
        metrics.apply(scale);
        QCOMPARE(applied, expected);
        // appliedScale() reports the scale after clamping, not the one passed in: the rows with
        // 0.8 and 0 both expect 1.0.
        QCOMPARE(metrics.appliedScale(), scale < 1.0f ? 1.0f : scale);
    }

    void styleASize_data()
    {
        QTest::addColumn<QSize>("design");
        QTest::addColumn<float>("scale");
        QTest::addColumn<Rounding>("rounding");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("button at 1.25, rounded")
            << QSize(192, 52) << 1.25f << Rounding::Round << QSize(240, 65);
        QTest::newRow("button at 1.25, truncated")
            << QSize(192, 52) << 1.25f << Rounding::Truncate << QSize(240, 65);
        QTest::newRow("button at 0.8, rounded")
            << QSize(192, 52) << 0.8f << Rounding::Round << QSize(192, 52);
        QTest::newRow("button at 0.8, truncated")
            << QSize(192, 52) << 0.8f << Rounding::Truncate << QSize(192, 52);
        // This pair is where the two roundings differ: 556 × 1.3 is 722.8, giving 723 rounded and
        // 722 truncated. The height, 473.2, gives 473 both ways. The button rows give whole
        // numbers or are clamped to 1.0, so both modes must agree there.
        QTest::newRow("dialog at 1.3, rounded")
            << QSize(556, 364) << 1.3f << Rounding::Round << QSize(723, 473);
        QTest::newRow("dialog at 1.3, truncated")
            << QSize(556, 364) << 1.3f << Rounding::Truncate << QSize(722, 473);
    }

    void styleASize()
    {
        QFETCH(QSize, design);
        QFETCH(float, scale);
        QFETCH(Rounding, rounding);
        QFETCH(QSize, expected);
        QCOMPARE(LdDpiMetrics::scaleSize(design, design, scale, rounding), expected);
        QWidget widget;
        LdDpiMetrics metrics;
        metrics.fixedSize(&widget, design, rounding);
        metrics.apply(scale);
        // A fixed size sets the minimum and the maximum of a widget alike, so both are compared.
        // This also works without showing the widget.
        QCOMPARE(widget.minimumSize(), expected);
        QCOMPARE(widget.maximumSize(), expected);
    }

    void styleAMinimumWins()
    {
        // Either side short of the minimum gives the whole minimum.
        QCOMPARE(LdDpiMetrics::scaleSize(QSize(10, 40), QSize(20, 5), 1.0f), QSize(20, 5));
        // The height 4 is short of 5, so the result is 20 × 5 and not a mix such as 40 × 5,
        // although the width alone would do.
        QCOMPARE(LdDpiMetrics::scaleSize(QSize(40, 4), QSize(20, 5), 1.0f), QSize(20, 5));
        // The comparison is made after scaling, and the minimum itself is not scaled: 40 × 4
        // becomes 50 × 5, which is no longer short of 20 × 5 and is kept.
        QCOMPARE(LdDpiMetrics::scaleSize(QSize(40, 4), QSize(20, 5), 1.25f), QSize(50, 5));
        // 10 × 2.0 is 20, below 30, so the unscaled minimum 30 is returned; a scaled minimum would
        // give 60.
        QCOMPARE(LdDpiMetrics::scaleLength(10, 30, 2.0f), 30);
    }

    // Registers one entry of each kind between two length callbacks, then applies a larger and a
    // smaller scale to the same objects.
    void styleAAppliesEveryKindInOrder()
    {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* title = new QLabel("title", &window);
        auto* spacer = new QSpacerItem(24, 10, QSizePolicy::Fixed, QSizePolicy::Minimum);
        layout->addWidget(title);
        layout->addItem(spacer);
        QStringList order;
        LdDpiMetrics metrics;
        metrics.length(10, [&order](int) { order << "first"; });
        metrics.fixedSize(&window, QSize(556, 364));
        metrics.fixedHeight(title, 73);
        metrics.fixedWidth(title, 192);
        // This entry has to run after the fixed height and width, which also set the minimum. It
        // then lowers the minimum to 125 × 25 at 1.25 while the maximum stays 240 × 91; run
        // earlier, its values would be overwritten.
        metrics.minimumSize(title, QSize(100, 20));
        metrics.font(title, 20);
        metrics.spacer(layout, spacer, QSize(24, 10), QSizePolicy::Fixed, QSizePolicy::Minimum);
        metrics.length(10, [&order](int) { order << "last"; });
        QCOMPARE(metrics.count(), 8);

        metrics.apply(1.25f);
        QCOMPARE(order, QStringList({"first", "last"}));
        QCOMPARE(window.size(), QSize(695, 455));
        QCOMPARE(title->maximumHeight(), 91);
        QCOMPARE(title->maximumWidth(), 240);
        QCOMPARE(title->minimumSize(), QSize(125, 25));
        QCOMPARE(title->font().pixelSize(), 25);
        QCOMPARE(spacer->sizeHint(), QSize(30, 13)); // 12.5 rounds up

        // Scaling back down starts from the design values, not from the sizes now on the widgets.
        // 0.8 counts as 1.0, so the design numbers return exactly, with no error left over from
        // 1.25.
        metrics.apply(0.8f);
        QCOMPARE(window.size(), QSize(556, 364));
        QCOMPARE(title->maximumHeight(), 73);
        QCOMPARE(title->font().pixelSize(), 20);
        QCOMPARE(spacer->sizeHint(), QSize(24, 10));
    }

    void styleASkipsDeletedWidgets()
    {
        QWidget window;
        QPointer<QLabel> label = new QLabel(&window);
        LdDpiMetrics metrics;
        metrics.fixedHeight(label, 73);
        metrics.font(label, 20);
        metrics.fixedSize(&window, QSize(100, 50));
        // Two of the three entries refer to the label. They must be passed over without touching
        // it, and the window's entry, registered after them, must still run: 100 × 50 at 2.0 is
        // 200 × 100. Deleting the label also takes it out of the window's children, so it is not
        // deleted twice.
        delete label;
        metrics.apply(2.0f);
        QCOMPARE(window.size(), QSize(200, 100));
    }

    // add() runs the new callback once with the given scale, and apply() later runs the callbacks
    // in the order they were added. The callbacks capture local variables by reference, so those
    // are declared before the callback list and outlive it.
    void styleB()
    {
        QWidget dialog;
        QList<float> seen;
        LdDpiCallbacks callbacks;
        callbacks.add(
            [&](float s) {
                seen << s;
                dialog.setFixedSize(LdDpiCallbacks::size(QSize(556, 364), s));
            },
            0.8f);
        // Sized once at once, unclamped.
        QCOMPARE(dialog.size(), QSize(445, 291));
        // The second callback records the negated scale, so the list shows both which callback ran
        // and in what order. Adding it must not run the first one again.
        callbacks.add([&](float s) { seen << -s; }, 0.8f);
        QCOMPARE(seen, QList<float>({0.8f, -0.8f}));

        callbacks.apply(1.25f);
        QCOMPARE(seen, QList<float>({0.8f, -0.8f, 1.25f, -1.25f}));
        QCOMPARE(dialog.size(), QSize(695, 455));
        callbacks.apply(0.5f);
        // 0.5 is used as it is: 556 × 364 becomes 278 × 182. Style A would have kept the design
        // size here.
        QCOMPARE(dialog.size(), QSize(278, 182));
        QCOMPARE(callbacks.count(), 2);
    }

    // Lengths are truncated while sizes and margins are rounded. At 1.5 the length 109.5 becomes
    // 109; at 0.8 the width 444.8 becomes 445 and the margins 28.8, 19.2 and 25.6 become 29, 19
    // and 26.
    void styleBValues_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<int>("length");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QMargins>("margins");
        QTest::newRow("0.8") << 0.8f << 58 << QSize(445, 291) << QMargins(29, 19, 29, 26);
        QTest::newRow("1.0") << 1.0f << 73 << QSize(556, 364) << QMargins(36, 24, 36, 32);
        QTest::newRow("1.25") << 1.25f << 91 << QSize(695, 455) << QMargins(45, 30, 45, 40);
        QTest::newRow("1.5") << 1.5f << 109 << QSize(834, 546) << QMargins(54, 36, 54, 48);
    }

    void styleBValues()
    {
        QFETCH(float, scale);
        QFETCH(int, length);
        QFETCH(QSize, size);
        QFETCH(QMargins, margins);
        QCOMPARE(LdDpiCallbacks::length(73, scale), length);
        QCOMPARE(LdDpiCallbacks::size(QSize(556, 364), scale), size);
        QCOMPARE(LdDpiCallbacks::margins(QMargins(36, 24, 36, 32), scale), margins);
    }

    void scaledSizeUsesQRound()
    {
        QCOMPARE(LdDpi::scaledSize(QSize(3, 5), 0.5), QSize(2, 3)); // 1.5 and 2.5 round up
        QCOMPARE(LdDpi::scaledSize(QSize(556, 364), 0.8), QSize(445, 291));
        QCOMPARE(LdDpi::scaledSize(QSize(-3, 5), 0.5), QSize(-1, 3)); // qRound(-1.5) is -1
        // Clamping is a separate step: scaledSize() above shrinks at 0.8 and 0.5, and only
        // clampScale() lifts a scale below 1.0.
        QCOMPARE(LdDpi::clampScale(0.5f), 1.0f);
        QCOMPARE(LdDpi::clampScale(1.75f), 1.75f);
    }
};

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestDpiScaling)
#include "tst_dpiscaling.moc"
