// The main window's top bar, its page column and its logo column.
#include "UiState/LdUIManager.h"
#include "Widget/Home/LdExtentdWidget.h"
#include "Widget/Home/LdHomeMainWidget.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/IssueTracking/LdIssueSetting.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpacerItem>
#include <QtTest>

#include <memory>

// A stand-in page that records what the column asks of it.
class RecordingPage : public QWidget
{
    Q_OBJECT
public:
    // A height of 0 takes what the column leaves, as the download home page does.
    RecordingPage(const QString& name, QStringList* journal, int height) : m_name(name), m_journal(journal)
    {
        if (height > 0) {
            setFixedSize(454, height);
        } else {
            // Only the width is fixed; the expanding vertical policy lets the column's layout hand
            // this page the height left over.
            setFixedWidth(454);
            setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        }
    }
    // Records the call twice: the value in the page's own list, and the page's name in the shared
    // journal, which shows the order of calls across pages.
    void setDPIScale(float scale)
    {
        m_scales << scale;
        m_journal->append(m_name + " scale");
    }
    void refresh() { m_journal->append(m_name + " refresh"); }
    QList<float> m_scales;

private:
    QString m_name;
    // Not owned, and must outlive the page. The tests declare the journal before the column, so it
    // is destroyed after the column and its pages.
    QStringList* m_journal;
};

// A page type that no test adds to a column, for the lookup that must find nothing.
class OtherPage : public QWidget
{
    Q_OBJECT
};

namespace {
// Each test starts from the UI state's default scale.
struct ScaleGuard
{
    // LdUIManager is shared by the whole process, so a scale left in it would reach the next test.
    // The destructor also runs when a failed QCOMPARE returns early.
    ~ScaleGuard() { LdUIManager::getInstance()->setDPIScale(1.0f); }
};
} // namespace

// Builds the bar and the two columns directly, without the main window, and checks sizes,
// positions, signals and pictures. Sizes that depend on the scale are checked against tables;
// positions are read only after the widget has been shown, once its layout has run.
class TestHomeTopBar : public QObject
{
    Q_OBJECT

private slots:
    void barSizes_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<QSize>("bar");
        QTest::addColumn<QSize>("button");
        QTest::addColumn<QSize>("icon");
        QTest::addColumn<int>("titlePx");
        QTest::newRow("1.5") << 1.5f << QSize(1920, 90) << QSize(42, 42) << QSize(48, 48) << 27;
        QTest::newRow("1.0") << 1.0f << QSize(1280, 60) << QSize(28, 28) << QSize(32, 32) << 18;
        // A scale below 1 leaves the bar at its base sizes, the same as in the 1.0 row.
        QTest::newRow("0.8 keeps the base")
            << 0.8f << QSize(1280, 60) << QSize(28, 28) << QSize(32, 32) << 18;
        // Bar and icon are truncated, buttons rounded: 28 x 1.25 = 35, 60 x 1.25 = 75.
        QTest::newRow("1.25") << 1.25f << QSize(1600, 75) << QSize(35, 35) << QSize(40, 40) << 22;
        // 1280 x 1.4211 = 1818.9 is cut to 1818 and 60 x 1.4211 = 85.3 to 85. The button's 28
        // gives 39.8, rounded up to 40, while the icon's 45.5 and the title's 25.6 are cut to 45
        // and 25.
        QTest::newRow("1.4211") << float(1080.0 / 760.0) << QSize(1818, 85) << QSize(40, 40) << QSize(45, 45)
                                << 25;
    }

    void barSizes()
    {
        QFETCH(float, scale);
        QFETCH(QSize, bar);
        QFETCH(QSize, button);
        QFETCH(QSize, icon);
        QFETCH(int, titlePx);
        // Both ways of reaching a scale must give the same sizes. The guard lives inside the loop,
        // so each pass starts from 1.0 again.
        for (bool built : {true, false}) {
            ScaleGuard guard;
            // Built at the scale, or built at 1.0 and rescaled.
            LdUIManager::getInstance()->setDPIScale(built ? scale : 1.0f);
            LdHomeTopBar topBar;
            if (!built)
                topBar.setScale(scale);
            QCOMPARE(topBar.size(), bar);
            QCOMPARE(topBar.minimumSize(), bar);
            QCOMPARE(topBar.backgroundLabel()->size(), bar);
            for (QPushButton* b : {topBar.repairButton(), topBar.settingButton(), topBar.minimizeButton(),
                                   topBar.closeButton()}) {
                // Equal minimum and maximum pin the button's size, so the layout can neither
                // stretch nor squeeze it.
                QCOMPARE(b->minimumSize(), button);
                QCOMPARE(b->maximumSize(), button);
            }
            QCOMPARE(topBar.iconLabel()->minimumSize(), icon);
            QCOMPARE(topBar.titleLabel()->font().pixelSize(), titlePx);
            // The filler does not scale: it stays 20 x 20 in every row.
            QCOMPARE(topBar.fillerLabel()->minimumSize(), QSize(20, 20));
            QCOMPARE(topBar.fillerLabel()->maximumSize(), QSize(20, 20));
        }
    }

    // The buttons sit in a row at the right end, in order, inside the bar and centred on it.
    void buttonsLaidOut()
    {
        LdHomeTopBar topBar;
        // The repair button and its filler start hidden and would have no place in the row.
        topBar.showRepairBtn(true);
        topBar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&topBar));
        const QRect repair = topBar.repairButton()->geometry();
        const QRect filler = topBar.fillerLabel()->geometry();
        const QRect setting = topBar.settingButton()->geometry();
        const QRect minimise = topBar.minimizeButton()->geometry();
        const QRect close = topBar.closeButton()->geometry();
        // QRect::right() is the last pixel inside, so a margin of 15 in a bar of 1280 puts it at
        // 1264.
        QCOMPARE(close.right(), 1280 - 15 - 1);
        // right() + 1 is the first pixel after a button, and 20 more is the gap. The close button,
        // 28 wide, starts at 1237, so this one ends at 1216.
        QCOMPARE(minimise.right() + 1 + 20, close.left());
        QCOMPARE(setting.right() + 1 + 20, minimise.left());
        // The filler touches both neighbours: it is itself the gap of 20 between the repair and
        // settings buttons, which is why it has to come and go with the repair button.
        QCOMPARE(filler.right() + 1, setting.left());
        QCOMPARE(repair.right() + 1, filler.left());
        for (const QRect& r : {repair, setting, minimise, close})
            QCOMPARE(r.center().y(), QRect(0, 0, 1280, 60).center().y());
        QCOMPARE(topBar.iconLabel()->geometry().left(), 40);
        // The left margin of 40, the icon's 32 and a gap of 12 put the title at 84.
        QCOMPARE(topBar.titleLabel()->geometry().left(), 40 + 32 + 12);
    }

    void eachButtonEmitsItsOwnSignalOnce_data()
    {
        QTest::addColumn<QString>("button");
        // The position in the list of counts that the test builds: repair, settings, close,
        // minimise. This is not the order of the buttons on the bar, so change both places
        // together.
        QTest::addColumn<int>("signalIndex");
        QTest::newRow("repair") << "repairButton" << 0;
        QTest::newRow("settings") << "settingButton" << 1;
        QTest::newRow("close") << "closeButton" << 2;
        QTest::newRow("minimise") << "minimizeButton" << 3;
    }

    void eachButtonEmitsItsOwnSignalOnce()
    {
        QFETCH(QString, button);
        QFETCH(int, signalIndex);
        LdHomeTopBar topBar;
        topBar.showRepairBtn(true);
        topBar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&topBar));
        QSignalSpy repair(&topBar, &LdHomeTopBar::repairTool);
        QSignalSpy settings(&topBar, &LdHomeTopBar::openSettingView);
        QSignalSpy close(&topBar, &LdHomeTopBar::closeWindow);
        QSignalSpy minimise(&topBar, &LdHomeTopBar::minimizeWindow);
        // Looked up by object name, so renaming a button in the bar breaks this test even if its
        // accessor stays.
        auto* target = topBar.findChild<QPushButton*>(button);
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton);
        // Comparing all four counts at once catches a second emission as well as a signal sent by
        // the wrong button.
        const QList<int> counts{repair.count(), settings.count(), close.count(), minimise.count()};
        QList<int> expected{0, 0, 0, 0};
        expected[signalIndex] = 1;
        QCOMPARE(counts, expected);
    }

    // Each picture is the start of a file name; the test adds the state and the extension, so
    // btn_close_28_ becomes btn_close_28_nor.png, btn_close_28_hover.png and
    // btn_close_28_press.png.
    void buttonsCarryTheirLooks_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("picture");
        QTest::newRow("repair") << "repairButton"
                                << "btn_repair_28_";
        QTest::newRow("settings") << "settingButton"
                                  << "btn_setting_28_";
        QTest::newRow("minimise") << "minimizeButton"
                                  << "btn_mini_28_";
        QTest::newRow("close") << "closeButton"
                               << "btn_close_28_";
    }

    void buttonsCarryTheirLooks()
    {
        QFETCH(QString, button);
        QFETCH(QString, picture);
        LdHomeTopBar topBar;
        const QString sheet = topBar.findChild<QPushButton*>(button)->styleSheet();
        for (const char* state : {"nor", "hover", "press"})
            QVERIFY2(sheet.contains(":/ld/button/" + picture + state + ".png"), qPrintable(sheet));
        // The style sheet only names the files. This loads the normal picture to show that it is
        // among the resources; the other two states are checked by name alone.
        QVERIFY(!QPixmap(":/ld/button/" + picture + "nor.png").isNull());
    }

    void repairButtonAndFillerGoTogether()
    {
        LdHomeTopBar topBar;
        // isVisible() is false for a child of a window that is not shown, so without this the
        // checks for a visible button would fail whatever showRepairBtn does.
        topBar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&topBar));
        QVERIFY(!topBar.repairButton()->isVisible());
        QVERIFY(!topBar.fillerLabel()->isVisible());
        // Hidden does not mean disabled: clickRepairBtn depends on the enabled state.
        QVERIFY(topBar.repairButton()->isEnabled());
        topBar.showRepairBtn(true);
        QVERIFY(topBar.repairButton()->isVisible());
        QVERIFY(topBar.fillerLabel()->isVisible());
        topBar.showRepairBtn(false);
        QVERIFY(!topBar.repairButton()->isVisible());
        QVERIFY(!topBar.fillerLabel()->isVisible());
    }

    // Only the enabled state decides whether the signal goes out. A hidden but enabled button
    // still emits, so the repair can be started from code while the button is out of sight.
    void clickRepairBtn_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("emitted");
        QTest::newRow("shown, enabled") << true << true << 1;
        QTest::newRow("hidden, enabled") << false << true << 1;
        QTest::newRow("shown, disabled") << true << false << 0;
        QTest::newRow("hidden, disabled") << false << false << 0;
    }

    void clickRepairBtn()
    {
        QFETCH(bool, shown);
        QFETCH(bool, enabled);
        QFETCH(int, emitted);
        LdHomeTopBar topBar;
        topBar.showRepairBtn(shown);
        topBar.setRepairBtnEnabled(enabled);
        QSignalSpy repair(&topBar, &LdHomeTopBar::repairTool);
        // The bar itself is not shown here, so the call must work without a visible window.
        topBar.clickRepairBtn();
        QCOMPARE(repair.count(), emitted);
    }

    void iconAndTitle()
    {
        LdHomeTopBar topBar;
        topBar.setIconAndTitle(":/ld/home/icon.png", QString::fromUtf8("微光之境"));
        QCOMPARE(topBar.titleLabel()->text(), QString::fromUtf8("微光之境"));
        QVERIFY(!topBar.iconLabel()->pixmap().isNull());
        QVERIFY(topBar.iconLabel()->hasScaledContents());
        // The cache key identifies a pixmap's contents; an unchanged key below means the label
        // still holds the same icon.
        const qint64 icon = topBar.iconLabel()->pixmap().cacheKey();
        // A picture that does not load keeps the icon; the title still changes.
        topBar.setIconAndTitle(":/ld/home/missing.png", "Glimmer Reach");
        QCOMPARE(topBar.iconLabel()->pixmap().cacheKey(), icon);
        QCOMPARE(topBar.titleLabel()->text(), QString("Glimmer Reach"));
        // An empty path keeps the icon too, unlike the logo column, where it clears the picture.
        topBar.setIconAndTitle(QString(), "x");
        QCOMPARE(topBar.iconLabel()->pixmap().cacheKey(), icon);
        QVERIFY(!topBar.backgroundLabel()->pixmap().isNull());
    }

    // Sizes and gap are cut, not rounded: 675 x 1.5 = 1012.5 gives 1012, and at 1.4211 the base of
    // 454 x 675 with a gap of 12 gives 645.2, 959.2 and 17.05, so 645, 959 and 17.
    void columnSizes_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<QSize>("column");
        QTest::addColumn<int>("gap");
        QTest::newRow("1.5") << 1.5f << QSize(681, 1012) << 18;
        QTest::newRow("1.0") << 1.0f << QSize(454, 675) << 12;
        QTest::newRow("0.8 keeps the base") << 0.8f << QSize(454, 675) << 12;
        QTest::newRow("1.4211") << float(1080.0 / 760.0) << QSize(645, 959) << 17;
    }

    void columnSizes()
    {
        QFETCH(float, scale);
        QFETCH(QSize, column);
        QFETCH(int, gap);
        QStringList journal;
        for (bool built : {true, false}) {
            ScaleGuard guard;
            LdUIManager::getInstance()->setDPIScale(built ? scale : 1.0f);
            LdHomeMainWidget main;
            // The pages the column makes itself come first.
            const int own = main.pageCount();
            // The column becomes the page's parent and deletes it, so the test keeps no pointer to
            // free.
            main.addPage(new RecordingPage("a", &journal, 100), &RecordingPage::setDPIScale);
            main.addPage(new RecordingPage("b", &journal, 100), &RecordingPage::setDPIScale);
            main.addPage(new RecordingPage("c", &journal, 100), &RecordingPage::setDPIScale);
            if (!built)
                main.setScale(scale);
            QCOMPARE(main.size(), column);
            // There is one gap fewer than pages: own + 3 pages leave own + 2.
            QCOMPARE(main.gaps().size(), own + 2);
            for (QSpacerItem* item : main.gaps())
                QCOMPARE(item->sizeHint().height(), gap);
        }
    }

    // Pages stack in the order added with one gap between two of them; a missing page leaves no gap
    // of its own.
    void pagesStackWithGapsBetween_data()
    {
        QTest::addColumn<QStringList>("pages");
        QTest::newRow("none") << QStringList();
        QTest::newRow("download only") << QStringList{"down"};
        QTest::newRow("news and download") << QStringList{"news", "down"};
        QTest::newRow("all three") << QStringList{"game", "news", "down"};
    }

    void pagesStackWithGapsBetween()
    {
        QFETCH(QStringList, pages);
        QStringList journal;
        LdHomeMainWidget main;
        // The pages the column makes itself come first.
        const int own = main.pageCount();
        // The column is laid out for three pages at most; more would be squeezed.
        if (own + pages.size() > 3)
            QSKIP("more pages than the column holds beside its own");
        QList<RecordingPage*> added;
        // Heights by position for up to three pages. The last page added does not use its entry,
        // as it is created with 0 and takes the rest.
        QList<int> heights{158, 170, 311};
        // The recording pages share what the column's own pages leave: the fixed ones are halved
        // until they fit above the last, which takes the rest.
        int room = 675;
        // Direct children only, since widgets nested inside a page take no room of their own in
        // the column. Each page costs its height and one gap of 12.
        for (QWidget* child : main.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            room -= child->height() + 12;
        // The height of all the pages but the last, each with the gap below it. For three pages
        // that is 158 + 12 + 170 + 12 = 352, which leaves the last one 323 of 675 when the column
        // has no pages of its own.
        auto fixedHeight = [&] {
            int sum = 0;
            for (int i = 0; i + 1 < pages.size(); ++i)
                sum += heights.at(i) + 12;
            return sum;
        };
        // With no page or a single one the sum is 0 and halving cannot change it; the second
        // condition keeps the loop from running forever if the room is negative.
        while (fixedHeight() > room && fixedHeight() > 0)
            for (int& h : heights)
                h /= 2;
        for (int i = 0; i < pages.size(); ++i) {
            const bool last = i == pages.size() - 1;
            added << main.addPage(new RecordingPage(pages.at(i), &journal, last ? 0 : heights.at(i)),
                                  &RecordingPage::setDPIScale);
        }
        QCOMPARE(main.pageCount(), own + pages.size());
        // An empty column would give -1 here, hence the lower bound of 0.
        QCOMPARE(main.gaps().size(), qMax(0, own + pages.size() - 1));
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        // Finds where the first added page should start: one gap below the lowest of the column's
        // own widgets, or at 0 when there are none.
        int top = 0;
        for (QWidget* child : main.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            auto* recording = qobject_cast<RecordingPage*>(child);
            if (!recording || !added.contains(recording))
                top = qMax(top, child->geometry().bottom() + 1 + 12);
        }
        for (int i = 0; i < added.size(); ++i) {
            QCOMPARE(added.at(i)->geometry().top(), top);
            QCOMPARE(added.at(i)->parentWidget(), &main);
            top += heights.at(i) + 12;
        }
        // The last page must reach the column's lower edge; bottom() is the last pixel inside, so
        // 674 in a height of 675.
        if (!added.isEmpty())
            QCOMPARE(added.last()->geometry().bottom(), 675 - 1);
    }

    void scaleAndNewsReachThePages()
    {
        QStringList journal;
        LdHomeMainWidget main;
        auto* game = main.addPage(new RecordingPage("game", &journal, 158), &RecordingPage::setDPIScale,
                                  &RecordingPage::refresh);
        // A callable in place of the member, as a page whose scaling call has another shape.
        auto* news = main.addPage(
            new RecordingPage("news", &journal, 170),
            [](RecordingPage* page, float s) { page->setDPIScale(s * 2); },
            [](RecordingPage* page) { page->refresh(); });
        // Added without a refresh function, so refreshPages must pass it over; it is missing from
        // the journal below for that reason.
        auto* down = main.addPage(new RecordingPage("down", &journal, 311), &RecordingPage::setDPIScale);

        main.setScale(1.5f);
        // Exactly one value is expected, so this also shows that adding a page does not scale it:
        // the first call comes from setScale.
        QCOMPARE(game->m_scales, QList<float>{1.5f});
        // The callable doubles the value, 1.5 x 2 = 3.0, which shows that the column goes through
        // it and not straight to the page's member.
        QCOMPARE(news->m_scales, QList<float>{3.0f});
        QCOMPARE(down->m_scales, QList<float>{1.5f});
        // Drops the entries written by the scaling, so that only the refresh calls are compared.
        journal.clear();
        main.refreshPages();
        QCOMPARE(journal, QStringList({"game refresh", "news refresh"}));

        // All three pages have this type; the lookup returns the first one added. A type that is
        // not there gives null.
        QCOMPARE(main.page<RecordingPage>(), game);
        QCOMPARE(main.page<OtherPage>(), nullptr);

        // A page deleted by someone else is skipped.
        delete news;
        journal.clear();
        main.setScale(1.0f);
        main.refreshPages();
        // Both calls still go through the remaining pages in the order added, with no entry for
        // the deleted one.
        QCOMPARE(journal, QStringList({"game scale", "down scale", "game refresh"}));
    }

    // The issue-tracking bar sits after the stretch, right and top aligned, 10 left of the buttons,
    // and follows the bar's scale.
    void issueBarInTheTopBar()
    {
        LdHomeTopBar bar;
        LdIssueSetting* issues = bar.issueSetting();
        QVERIFY(issues);
        QVERIFY(bar.backgroundLabel()->isAncestorOf(issues));
        QCOMPARE(issues->height(), 60);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        // The issue bar lies inside the background label, so its position is mapped to the top
        // bar; geometry() would be relative to its parent.
        const QRect area(issues->mapTo(&bar, QPoint(0, 0)), issues->size());
        QCOMPARE(area.top(), 0);
        QVERIFY(area.left() > bar.width() / 2);
        // The repair button is hidden here, so the settings button is the first one to the right.
        // Its left edge is at 1141, and the issue bar's last pixel is therefore at 1130.
        QCOMPARE(area.right() + 1 + 10, bar.settingButton()->mapTo(&bar, QPoint(0, 0)).x());
        // No icons yet: the main window's enter has nothing to close.
        bar.hideIssueTips();
        bar.setScale(1.5f);
        QCOMPARE(issues->height(), 90);
        // Going back must give 60 again: the height follows from the base and the new scale, not
        // from the current height.
        bar.setScale(1.0f);
        QCOMPARE(issues->height(), 60);
    }

    // At 1.5 all the sides come out whole, such as 778 x 1.5 = 1167 and 774 x 1.5 = 1161, so these
    // rows do not tell cutting from rounding. Below 1 the base sizes stay.
    void logoColumnSizes_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<QSize>("column");
        QTest::addColumn<QSize>("logo");
        QTest::addColumn<QSize>("extra");
        QTest::newRow("1.0") << 1.0f << QSize(778, 660) << QSize(260, 132) << QSize(774, 200);
        QTest::newRow("0.8 keeps the base") << 0.8f << QSize(778, 660) << QSize(260, 132) << QSize(774, 200);
        QTest::newRow("1.5") << 1.5f << QSize(1167, 990) << QSize(390, 198) << QSize(1161, 300);
    }

    void logoColumnSizes()
    {
        QFETCH(float, scale);
        QFETCH(QSize, column);
        QFETCH(QSize, logo);
        QFETCH(QSize, extra);
        LdExtentdWidget widget;
        widget.setDPIScale(scale);
        QCOMPARE(widget.size(), column);
        QCOMPARE(widget.logoLabel()->minimumSize(), logo);
        QCOMPARE(widget.extraLabel()->minimumSize(), extra);
        // The object names are compared letter by letter, so the spelling in the widget must stay
        // as it is.
        QCOMPARE(widget.objectName(), QString("LdExtentdWidget"));
        QCOMPARE(widget.logoLabel()->objectName(), QString("m_logoLabel"));
    }

    void logoColumnPictures()
    {
        LdExtentdWidget widget;
        widget.setLogoPixmap(":/ld/home/logo_en.png");
        QVERIFY(!widget.logoLabel()->pixmap().isNull());
        const qint64 logo = widget.logoLabel()->pixmap().cacheKey();
        // A path that does not load leaves the old logo in place; an empty path, just below,
        // removes it. Callers can rely on the difference to clear the picture.
        widget.setLogoPixmap(":/ld/home/no_such_logo.png");
        QCOMPARE(widget.logoLabel()->pixmap().cacheKey(), logo);
        widget.setLogoPixmap(QString());
        QVERIFY(widget.logoLabel()->pixmap().isNull());

        widget.setExtraPixmap(":/ld/home/logo_ko.png");
        QVERIFY(!widget.extraLabel()->pixmap().isNull());
        widget.setExtraPixmap(QString());
        QVERIFY(widget.extraLabel()->pixmap().isNull());

        // The logo sits 38 from the left and 8 from the top, the extra picture at the bottom centre.
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QCOMPARE(widget.logoLabel()->geometry(), QRect(38, 8, 260, 132));
        // Centred, (778 - 774) / 2 = 2 from the left; at the bottom, 660 - 200 = 460 from the top.
        QCOMPARE(widget.extraLabel()->geometry(), QRect(2, 460, 774, 200));
    }
};

QTEST_MAIN(TestHomeTopBar)
#include "tst_hometopbar.moc"
