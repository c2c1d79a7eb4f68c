// The news lists of the game home page: tab captions, the two-row list per page with its empty
// state, page switching, row clicks, the painted rows with their tip, and scaling.
#include "UiState/LdUIManager.h"
#include "Update/LdGameModelManager.h"
#include "Update/LdGameNewsModel.h"
#include "Widget/Home/LdHandCursorListView.h"
#include "Widget/Home/LdNewItemHeaderButton.h"
#include "Widget/Home/LdNewsCarouselWidget.h"
#include "Widget/Home/LdNewsEntry.h"
#include "Widget/Home/LdNewsListView.h"
#include "Widget/Home/LdNewsListViewDelegate.h"
#include "Widget/IssueTracking/LdIssueCellWidget.h"

#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QtTest>

namespace {
// Each title carries the prefix and the row number, so a test can tell from the text alone which
// page and row it sees: entries(2, "p1") gives "p1 第0条" and "p1 第1条".
QList<LdNewsEntry> entries(int count, const QString& prefix)
{
    QList<LdNewsEntry> list;
    for (int i = 0; i < count; ++i) {
        LdNewsEntry e;
        e.content = QString("%1 第%2条").arg(prefix).arg(i);
        e.jumpUrl = QString("https://glimmer.test/%1/%2").arg(prefix).arg(i);
        // Starting at 10 keeps the day at two digits without padding: row 0 gets "05/10", row 1
        // "05/11".
        e.time = QString("05/%1").arg(10 + i);
        e.type = 2;
        e.category = "news";
        list << e;
    }
    return list;
}

// Reads the rows back through the view's own accessors, so the result is what remains after the
// row limit, in display order.
QStringList shownTitles(const LdNewsListView* view)
{
    QStringList titles;
    for (int i = 0; i < view->rowCount(); ++i)
        titles << view->entryAt(i).content;
    return titles;
}

// One row painted by the delegate alone on a flat background.
QImage paintRow(const LdNewsListViewDelegate& delegate, const QModelIndex& index, bool hovered,
                const QSize& size = QSize(422, 44))
{
    // The format has no alpha, and the fill colour is the one the reference images in
    // paintedRowsStripeMarkAndElidedTitle() start from. Change it in both places or the pixel
    // comparisons fail.
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(10, 12, 30));
    QPainter painter(&image);
    // The option is built by hand and names no widget, so the delegate has to paint from the
    // rectangle, the state and the index alone. Hover reaches it only as State_MouseOver.
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), size);
    option.state = QStyle::State_Enabled;
    if (hovered)
        option.state |= QStyle::State_MouseOver;
    delegate.paint(&painter, option, index);
    return image;
}

// The limit of 200 per channel counts the solid parts of white text but leaves out the grey hover
// text (170, 170, 170), the gold mark (187, 159, 94) and the flat background.
bool isWhitish(QRgb p)
{
    return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
}

// QRect's bottom() and right() are the last pixels inside it, hence the <= in both loops:
// QRect(356, 0, 13, 44) covers x 356 to 368. The region must lie within the image, as
// QImage::pixel() needs valid coordinates.
int countPixels(const QImage& image, const QRect& region, const std::function<bool(QRgb)>& test)
{
    int n = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            n += test(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// Gives a point in viewport coordinates, so events made with it must go to the viewport. The index
// comes from the proxy model, which is the one the row view shows, and the row must exist because
// an invalid index has no rectangle.
QPoint rowCentre(LdNewsListView* view, int row)
{
    return view->rowView()->visualRect(view->proxyModel()->index(row, 0)).center();
}
} // namespace

class TestNewsLists : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row. The manager is a singleton
    // that outlives each test, so the scale is put back to 1 for the sizes expected below.
    void init() { LdUIManager::getInstance()->setDPIScale(1.0f); }

    void listShowsAtMostTwoRows()
    {
        LdNewsCarouselWidget area;
        area.addPage(entries(5, "活动"));
        LdNewsListView* view = area.listView();
        QCOMPARE(view->rowLimit(), 2);
        QCOMPARE(shownTitles(view), QStringList({"活动 第0条", "活动 第1条"}));
        // isHidden() reports an explicit hide and works here although the window is never shown;
        // isVisible() would be false for both widgets.
        QVERIFY(!view->rowView()->isHidden());
        QVERIFY(view->emptyLabel()->isHidden());
        // The full title is also kept on the source item as its tooltip.
        QCOMPARE(view->itemModel()->item(1)->data(Qt::ToolTipRole).toString(), QString("活动 第1条"));

        // The limit of two belongs to the carousel's list: a list view made on its own shows all
        // five rows.
        LdNewsListView unlimited;
        unlimited.setUp(entries(5, "x"));
        QCOMPARE(unlimited.rowCount(), 5);
        // A null list is ignored and does not clear the view, so the five rows stay.
        unlimited.setUp(nullptr);
        QCOMPARE(unlimited.rowCount(), 5);
    }

    void emptyPageShowsFeedDescription()
    {
        // The parsed description is kept in the singleton manager, so this has to come before the
        // empty page that shows it. A return of 0 means the feed was accepted.
        QCOMPARE(LdGameModelManager::instance()->parseHomeData(
                     R"({"slideshow":[],"guidance":{"desc":"暂无新的内容，敬请期待"}})"),
                 0);
        LdNewsCarouselWidget area;
        area.addPage(QList<LdNewsEntry>());
        LdNewsListView* view = area.listView();
        QCOMPARE(view->rowCount(), 0);
        QVERIFY(view->rowView()->isHidden());
        QVERIFY(!view->emptyLabel()->isHidden());
        QCOMPARE(view->emptyLabel()->text(), QString("暂无新的内容，敬请期待"));
        // Plain text makes any markup in the feed's description appear literally instead of being
        // rendered.
        QCOMPARE(view->emptyLabel()->textFormat(), Qt::PlainText);
        QVERIFY(view->emptyLabel()->styleSheet().contains("rgba(255, 255, 255, 0.5)"));
        QCOMPARE(view->emptyLabel()->font().pixelSize(), 18);
        QCOMPARE(view->emptyLabel()->size(), QSize(422, 90));

        // Rows again: the label goes, the rows come back.
        area.addPage(entries(1, "b"));
        // Page 0 is still the empty one, so the switch is needed to see rows. The carousel refills
        // its single list view, which is why the view pointer taken earlier remains usable.
        area.showPage(1);
        QVERIFY(view->emptyLabel()->isHidden());
        QVERIFY(!view->rowView()->isHidden());
    }

    // The result column is a status, 0 for shown and -1 for no pages, and not the page number. A
    // negative index goes to page 0, and an index at or past the count wraps by modulo: with 3
    // pages, 5 gives 5 % 3 = 2 and 3 gives 0. With no pages the current page stays 0.
    void showPage_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("current");
        QTest::newRow("the current page") << 3 << 0 << 0 << 0 << 0;
        QTest::newRow("next") << 3 << 0 << 1 << 0 << 1;
        QTest::newRow("negative") << 3 << 1 << -3 << 0 << 0;
        QTest::newRow("beyond wraps") << 3 << 0 << 5 << 0 << 2;
        QTest::newRow("count wraps to 0") << 3 << 1 << 3 << 0 << 0;
        QTest::newRow("one page") << 1 << 0 << 4 << 0 << 0;
        QTest::newRow("no pages") << 0 << 0 << 1 << -1 << 0;
    }

    void showPage()
    {
        QFETCH(int, pages);
        QFETCH(int, start);
        QFETCH(int, index);
        QFETCH(int, result);
        QFETCH(int, current);
        LdNewsCarouselWidget area;
        for (int i = 0; i < pages; ++i)
            area.addPage(entries(2, QString("p%1").arg(i)));
        // A filled carousel already stands on page 0, so only other starts need a switch. This
        // also keeps the check for 0 away from the row without pages, where showPage() returns -1.
        if (start != 0)
            QCOMPARE(area.showPage(start), 0);
        QCOMPARE(area.showPage(index), result);
        QCOMPARE(area.currentPage(), current);
        // Checks that the list was refilled with the page's own entries and that more than the
        // page number changed. Without pages there is no entry to read.
        if (pages > 0)
            QCOMPARE(area.listView()->entryAt(0).content, QString("p%1 第0条").arg(current));
    }

    // After a new feed the page number starts again at 0, as the tabs do: the tab clicked next
    // shows its own list and a row opens its own article.
    void clearPagesStartsAgainAtFirstPage()
    {
        LdNewsCarouselWidget area;
        QSignalSpy selected(&area, &LdNewsCarouselWidget::didSelectedItem);
        for (int i = 0; i < 3; ++i)
            area.addPage(entries(2, QString("old%1").arg(i)));
        // Leaves page 0 first; otherwise a page number left over from the old feed could not be
        // told from a reset one.
        QCOMPARE(area.showPage(2), 0);
        QCOMPARE(area.currentPage(), 2);

        area.clearPages();
        QCOMPARE(area.currentPage(), 0);
        QCOMPARE(area.pageCount(), 0);
        QCOMPARE(area.listView()->rowCount(), 0);
        for (int i = 0; i < 3; ++i)
            area.addPage(entries(2, QString("new%1").arg(i)));
        // The first page added after clearing fills the list without a call to showPage(), and the
        // two pages added after it do not replace its rows.
        QCOMPARE(area.listView()->entryAt(0).content, QString("new0 第0条"));

        area.show();
        // The rows must be laid out on an exposed window before rowCentre() can give a point that
        // a click will hit.
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        LdNewsListView* view = area.listView();
        QTest::mouseClick(view->rowView()->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(view, 1));
        QCOMPARE(selected.size(), 1);
        // The signal carries the page first and the row second, so this is page 0, row 1.
        QCOMPARE(selected.at(0), QVariantList({0, 1}));

        QCOMPARE(area.showPage(2), 0);
        QCOMPARE(area.currentPage(), 2);
        QCOMPARE(area.listView()->entryAt(0).content, QString("new2 第0条"));
        QTest::mouseClick(view->rowView()->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(view, 0));
        QCOMPARE(selected.size(), 2);
        QCOMPARE(selected.at(1), QVariantList({2, 0}));
    }

    void rowClicksReportPageAndRow()
    {
        LdNewsCarouselWidget area;
        area.addPage(entries(2, "a"));
        area.addPage(entries(1, "b"));
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QSignalSpy selected(&area, &LdNewsCarouselWidget::didSelectedItem);
        LdNewsListView* view = area.listView();
        QTest::mouseClick(view->rowView()->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(view, 0));
        QTest::mouseClick(view->rowView()->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(view, 1));
        area.showPage(1);
        // Page 1 has a single row, 44 pixels high at scale 1, so it covers y 0 to 43 and the next
        // click at y 80 falls below it. On page 0 the same point would hit the second row.
        QTest::mouseClick(view->rowView()->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(view, 0));
        // Below the only row: no row, no report.
        QTest::mouseClick(view->rowView()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 80));
        // Four clicks were sent and three reported.
        QCOMPARE(selected.size(), 3);
        QCOMPARE(selected.at(0), QVariantList({0, 0}));
        QCOMPARE(selected.at(1), QVariantList({0, 1}));
        QCOMPARE(selected.at(2), QVariantList({1, 0}));
    }

    void handCursorOnlyOverRows()
    {
        LdNewsCarouselWidget area;
        area.addPage(entries(1, "a"));
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        LdHandCursorListView* rows = area.listView()->rowView();
        QTest::mouseMove(rows->viewport(), rowCentre(area.listView(), 0));
        QCOMPARE(rows->cursor().shape(), Qt::PointingHandCursor);
        // With one row of 44 pixels, y 80 is inside the viewport but over no row, so the arrow has
        // to come back.
        QTest::mouseMove(rows->viewport(), QPoint(100, 80));
        QCOMPARE(rows->cursor().shape(), Qt::ArrowCursor);
    }

    // Sizes are the base values times the scale with the fraction cut off, and a scale below 1
    // counts as 1. At 1.25 the title font is 15 * 1.25 = 18.75, so 18, and the date font 14 * 1.25
    // = 17.5, so 17.
    void delegateSizes_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<QSize>("row");
        QTest::addColumn<int>("title");
        QTest::addColumn<int>("date");
        QTest::newRow("0.8") << 0.8f << QSize(400, 44) << 15 << 14;
        QTest::newRow("1.0") << 1.0f << QSize(400, 44) << 15 << 14;
        QTest::newRow("1.25") << 1.25f << QSize(500, 55) << 18 << 17;
        QTest::newRow("1.5") << 1.5f << QSize(600, 66) << 22 << 21;
    }

    void delegateSizes()
    {
        QFETCH(float, scale);
        QFETCH(QSize, row);
        QFETCH(int, title);
        QFETCH(int, date);
        LdNewsListViewDelegate delegate;
        // Going through 2.0 first shows that sizes are worked out from the base values and not
        // from the current ones, and that 0.8 brings them back to scale 1 instead of leaving the
        // larger size in place.
        delegate.setScale(2.0f);
        delegate.setScale(scale);
        QCOMPARE(delegate.sizeHint(QStyleOptionViewItem(), QModelIndex()), row);
        QCOMPARE(delegate.titleFont().pixelSize(), title);
        QCOMPARE(delegate.dateFont().pixelSize(), date);
    }

    // The view is 2 pixels wider than its area and starts at -1, so it sticks out by one pixel on
    // each side. That offset is cut toward zero: -1 * 1.5 = -1.5 gives -1, while scale 2.0 gives
    // -2. As with the delegate, 0.8 gives the sizes of 1.0.
    void listSizes_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QSize>("view");
        QTest::addColumn<QSize>("rows");
        QTest::addColumn<int>("font");
        QTest::addColumn<int>("viewX");
        QTest::newRow("0.8") << 0.8f << QSize(422, 110) << QSize(424, 90) << QSize(422, 90) << 18 << -1;
        QTest::newRow("1.0") << 1.0f << QSize(422, 110) << QSize(424, 90) << QSize(422, 90) << 18 << -1;
        QTest::newRow("1.5") << 1.5f << QSize(633, 165) << QSize(636, 135) << QSize(633, 135) << 27 << -1;
        QTest::newRow("2.0") << 2.0f << QSize(844, 220) << QSize(848, 180) << QSize(844, 180) << 36 << -2;
    }

    void listSizes()
    {
        QFETCH(float, scale);
        QFETCH(QSize, area);
        QFETCH(QSize, view);
        QFETCH(QSize, rows);
        QFETCH(int, font);
        QFETCH(int, viewX);
        LdNewsCarouselWidget carousel;
        carousel.addPage(entries(2, "a"));
        // The scale is set after the page is added, so a list that already has rows must resize
        // too.
        carousel.setScale(scale);
        QCOMPARE(carousel.size(), area);
        QCOMPARE(carousel.listView()->size(), view);
        QCOMPARE(carousel.listView()->pos(), QPoint(viewX, 0));
        QCOMPARE(carousel.listView()->rowView()->size(), rows);
        QCOMPARE(carousel.listView()->listFont().pixelSize(), font);
        // The carousel passes its scale on to the delegate, where it is never below 1.
        QCOMPARE(carousel.listView()->delegate()->scale(), qMax(scale, 1.0f));
    }

    void paintedRowsStripeMarkAndElidedTitle()
    {
        QStandardItemModel model;
        LdNewsEntry longEntry;
        // The text is doubled to make it far wider than the 340 pixels a title gets, so that it
        // must be cut.
        longEntry.content =
            QString("【版本公告】")
                .append(QString("新的冒险即将开启，星辉旅途中的伙伴们请注意查收").repeated(2));
        longEntry.time = "05/20";
        LdNewsEntry shortEntry;
        shortEntry.content = "短标题";
        shortEntry.time = "05/21";
        for (const LdNewsEntry& e : {longEntry, shortEntry}) {
            auto* item = new QStandardItem();
            // The delegate takes everything it paints from the LdNewsEntry stored under this role.
            // Display text on the item is not used.
            item->setData(QVariant::fromValue(e), LdNewsListViewDelegate::kEntryRole);
            model.appendRow(item);
        }
        // This item has display text but nothing under kEntryRole, so it must come out blank.
        auto* noEntry = new QStandardItem("no entry");
        model.appendRow(noEntry);

        LdNewsListViewDelegate delegate;
        const QImage even = paintRow(delegate, model.index(0, 0), false);
        const QImage odd = paintRow(delegate, model.index(1, 0), false);
        const QImage hovered = paintRow(delegate, model.index(0, 0), true);
        const QImage nothing = paintRow(delegate, model.index(2, 0), false);
        const QImage invalid = paintRow(delegate, QModelIndex(), false);

        // The even row carries the stripe picture (stretched over x - 1 .. w + 1), the odd one not.
        QImage stripe(even.size(), QImage::Format_RGB32);
        // The reference starts from the same flat colour as paintRow(). The painter below has its
        // own block so that it has finished before the image is read.
        stripe.fill(QColor(10, 12, 30));
        {
            QPainter p(&stripe);
            // The width of 424 from x -1 is the 422 pixel row plus one pixel on each side.
            p.drawPixmap(QRect(-1, 0, 424, 44), QPixmap(":/ld/backgroud/news_bg.png"));
        }
        const QRect gap(0, 2, 6, 40); // left of the mark and the title: no text there
        QCOMPARE(even.copy(gap), stripe.copy(gap));
        QCOMPARE(countPixels(odd, gap, [](QRgb p) { return p != qRgb(10, 12, 30); }), 0);
        // Guards the two checks above: if the stripe picture failed to load, both rows would be
        // flat and those checks would still pass.
        QVERIFY(even.copy(gap) != odd.copy(gap));

        // The title is cut with an ellipsis at 340 pixels from x 15; nothing is drawn up to the date.
        const QFontMetrics metrics(delegate.titleFont());
        const QString elided = metrics.elidedText(longEntry.content, Qt::ElideRight, 340);
        // Makes sure the title really was cut; with a title that fits, the comparison below would
        // prove nothing about eliding.
        QVERIFY(elided.endsWith(QChar(0x2026)));
        QVERIFY(elided.size() < longEntry.content.size());
        // Built in the delegate's order, stripe first and text on top. The comparison is pixel for
        // pixel, so font, pen, alignment, wrap mode and rectangle must all match the delegate's,
        // and a change there has to be repeated here.
        QImage expected = stripe;
        {
            QPainter p(&expected);
            p.setFont(delegate.titleFont());
            p.setPen(Qt::white);
            QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
            option.setWrapMode(QTextOption::WordWrap);
            p.drawText(QRect(15, 0, 340, 44), elided, option);
        }
        // Covers x 0 to 368 and so stops just short of the date at 370, which is not drawn in the
        // reference.
        const QRect titleArea(0, 0, 369, 44);
        QCOMPARE(even.copy(titleArea), expected.copy(titleArea));
        QVERIFY(countPixels(even, QRect(15, 0, 340, 44), isWhitish) > 50);
        // The odd row is used because it has no stripe picture whose pixels could be counted as
        // text.
        QCOMPARE(countPixels(odd, QRect(356, 0, 13, 44), isWhitish), 0);
        // The date starts at 370.
        QVERIFY(countPixels(odd, QRect(370, 0, 40, 44), isWhitish) > 10);
        // The short title ends before x 100, so from there to 368 the row must be free of text.
        QCOMPARE(countPixels(odd, QRect(100, 0, 269, 44), isWhitish), 0);

        // The hovered row: a gold mark, grey text.
        QCOMPARE(hovered.pixel(9, 22), qRgb(187, 159, 94));
        // The same point in the row that is not hovered still shows the stripe, so the mark is
        // drawn on hover only.
        QCOMPARE(even.pixel(9, 22), stripe.pixel(9, 22));
        // The colours are compared exactly: smoothed glyph edges are blends, but fully covered
        // pixels have the pen's own colour, so pure white must be gone and pure 170 grey present.
        QCOMPARE(countPixels(hovered, QRect(15, 0, 340, 44), [](QRgb p) { return p == qRgb(255, 255, 255); }),
                 0);
        QVERIFY(countPixels(hovered, QRect(15, 0, 340, 44), [](QRgb p) { return p == qRgb(170, 170, 170); }) >
                10);

        // Rows without an entry, and no row, paint nothing.
        QImage flat(nothing.size(), QImage::Format_RGB32);
        flat.fill(QColor(10, 12, 30));
        QCOMPARE(nothing, flat);
        QCOMPARE(invalid, flat);
    }

    void rowTipShowsFullTitleUnderRow()
    {
        LdNewsCarouselWidget area;
        QList<LdNewsEntry> page = entries(2, "a");
        page[0].content = "一个很长很长的新闻标题，在行里放不下，只有在提示里才能看到全部文字";
        area.addPage(page);
        // Away from the screen's origin, global and local coordinates differ, so a tip placed by
        // local coordinates would fail the checks below.
        area.move(200, 150);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        LdNewsListView* view = area.listView();
        QWidget* viewport = view->rowView()->viewport();
        const QRect row0 = view->rowView()->visualRect(view->proxyModel()->index(0, 0));

        // The help event is sent directly, which avoids waiting for the hover delay. It goes to
        // the viewport, where the item view picks it up and hands it to the delegate together with
        // the index under the local position.
        QHelpEvent help(QEvent::ToolTip, row0.center(), viewport->mapToGlobal(row0.center()));
        QCoreApplication::sendEvent(viewport, &help);
        // This pointer is used again for the second row and after the leave event, as the same tip
        // is moved and hidden. It must not be used after setScale().
        LdIssueCellWidget* tip = view->delegate()->tip();
        QVERIFY(tip);
        QVERIFY(tip->isVisible());
        QCOMPARE(tip->text(), page[0].content);
        const QRect rowOnScreen(viewport->mapToGlobal(row0.topLeft()), row0.size());
        QCOMPARE(tip->geometry().center().x(), rowOnScreen.center().x());
        // QRect::bottom() is the last pixel line of the row, so one more is the first line below
        // it.
        QCOMPARE(tip->y(), rowOnScreen.bottom() + 1);
        QCOMPARE(view->delegate()->hoveredRow().row(), 0);

        // The second row moves the tip under it.
        const QRect row1 = view->rowView()->visualRect(view->proxyModel()->index(1, 0));
        QHelpEvent help1(QEvent::ToolTip, row1.center(), viewport->mapToGlobal(row1.center()));
        QCoreApplication::sendEvent(viewport, &help1);
        QCOMPARE(tip->text(), page[1].content);
        QCOMPARE(tip->y(), viewport->mapToGlobal(row1.bottomLeft()).y() + 1);

        // Leaving the list closes it.
        QEvent leave(QEvent::Leave);
        // The leave event goes to the list view itself, not to the viewport that got the help
        // events. It closes the tip and also forgets the hovered row.
        QCoreApplication::sendEvent(view, &leave);
        QVERIFY(!tip->isVisible());
        QVERIFY(!view->delegate()->hoveredRow().isValid());

        // A new scale drops the tip; the next one is made at that scale.
        view->delegate()->setScale(1.5f);
        QVERIFY(!view->delegate()->tip());
    }

    void headerButton()
    {
        LdNewItemHeaderButton button;
        QCOMPARE(button.size(), QSize(116, 48));
        QCOMPARE(button.caption()->height(), 38);
        QCOMPARE(button.caption()->font().pixelSize(), 18);
        // The Inactive and Disabled colours are set apart from the Active one in a palette, so the
        // caption stays white when the window loses focus or the button is disabled.
        QCOMPARE(button.caption()->palette().color(QPalette::Inactive, QPalette::WindowText),
                 QColor(Qt::white));
        QCOMPARE(button.caption()->palette().color(QPalette::Disabled, QPalette::WindowText),
                 QColor(Qt::white));
        QCOMPARE(button.cursor().shape(), Qt::PointingHandCursor);
        // Until a text is set, the highlight fills the whole button. A new button also starts out
        // selected.
        QCOMPARE(button.highlight()->geometry(), button.rect());
        QVERIFY(button.isSelected());

        button.setText("公告", 1);
        QCOMPARE(button.caption()->text(), QString("公告"));
        QCOMPARE(button.index(), 1);
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        // The highlight is centred, (116 - 40) / 2 = 38, and takes the lower half of the 48 pixel
        // height. The underline covers the last two lines, 46 and 47.
        QCOMPARE(button.highlight()->geometry(), QRect(38, 24, 40, 24));
        QCOMPARE(button.underline()->geometry(), QRect(38, 46, 40, 2));

        button.setSelected(false);
        QVERIFY(button.highlight()->isHidden());
        QVERIFY(button.underline()->isHidden());
        QSignalSpy clicked(&button, &LdNewItemHeaderButton::clicked);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicked.size(), 1);
        // The signal carries the index given to setText(), and the click also selects the button
        // again.
        QCOMPARE(clicked.at(0).at(0).toInt(), 1);
        QVERIFY(button.isSelected());

        button.setScale(1.5f);
        QCOMPARE(button.size(), QSize(174, 72));
        QCOMPARE(button.caption()->height(), 57);
        QCOMPARE(button.caption()->font().pixelSize(), 27);
        // Position and height follow the scale but the width stays 40: (174 - 40) / 2 = 67, and
        // the lower half of 72 starts at 36.
        QCOMPARE(button.highlight()->geometry(), QRect(67, 36, 40, 36));
        // Coming down from 1.5, a scale of 0.8 gives the sizes of scale 1.
        button.setScale(0.8f);
        QCOMPARE(button.size(), QSize(116, 48));
        QCOMPARE(button.caption()->font().pixelSize(), 18);
    }

    // Rows hold copies: the records they came from may go at any time.
    void rowsAreCopiesOfTheRecords()
    {
        QList<LdGameNewsModel*> records;
        for (int i = 0; i < 2; ++i) {
            const QVariantMap map{{"content", QString("标题%1").arg(i)},
                                  {"jumpUrl", QString("https://glimmer.test/%1").arg(i)},
                                  {"time", "06/01"}};
            records << new LdGameNewsModel(&map, LdGameNewsModel::kFeedNewsType);
        }
        // addPage() has to cope with a null record. At the end of the list it leaves the two real
        // ones at rows 0 and 1.
        records << nullptr;
        LdNewsCarouselWidget area;
        area.addPage(&records);
        // The cast selects the overload that takes a pointer to records. A null list adds no page,
        // so the count stays at 1.
        area.addPage(static_cast<const QList<LdGameNewsModel*>*>(nullptr));
        QCOMPARE(area.pageCount(), 1);
        // The records go before the window is first shown, so that layout and painting have only
        // the rows' own copies to work with.
        qDeleteAll(records);
        records.clear();
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // Grabbing renders the widget, which makes the delegate paint the rows after the records
        // are gone.
        const QImage shot = area.grab().toImage();
        QVERIFY(!shot.isNull());
        QCOMPARE(area.listView()->entryAt(1).content, QString("标题1"));
        QCOMPARE(area.listView()->entryAt(1).jumpUrl, QString("https://glimmer.test/1"));
        // Records built with kFeedNewsType arrive in the entry as type 2, the value entries() also
        // uses.
        QCOMPARE(area.listView()->entryAt(1).type, 2);
    }
};

// Provides main() with a QApplication, which the widgets need. The .moc include below is required
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestNewsLists)
#include "tst_newslists.moc"
