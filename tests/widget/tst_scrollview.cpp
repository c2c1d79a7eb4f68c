// The banner carousel: page order, slides, the arrow pause on the fake tick, clicks, dots, arrows
// and scaling.
#include "LdTestTick.h"
#include "UiState/LdUIManager.h"
#include "Widget/Home/LdImageLabel.h"
#include "Widget/Home/LdScrollPageWidget.h"
#include "Widget/Home/LdScrollView.h"

#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
// The page size handed to the LdScrollView constructor. makeView() then fixes the widget to 454 x
// 255, and the geometry checks below expect the banner labels to fill those 255 pixels, not the
// 240 given here.
const QSize kPage(454, 240);

// The picture of index i: a flat picture of side 10 + i, so the shown one is known by its size.
QPixmap* pictureOf(int index)
{
    // Tests read the picture back through pagePicture() long after addPage(), so a test must not
    // delete it after handing it over.
    auto* pixmap = new QPixmap(10 + index, 10 + index);
    // The modulo keeps the hue in the 0 to 359 range that fromHsv() takes, even for index 199.
    // Hues repeat after nine pictures (index 9 gives 360 % 360 = 0, the hue of index 0), so only
    // the size tells pictures apart.
    pixmap->fill(QColor::fromHsv((index * 40) % 360, 200, 200));
    return pixmap;
}

QString urlOf(int index)
{
    return QString("https://news.test/banner/%1").arg(index);
}

void addPage(LdScrollView& view, int index)
{
    // The string lives only until this helper returns, while addPage() gets its address. The later
    // pageUrl() and click checks therefore need the view to hold the text itself, not the pointer.
    const QString url = urlOf(index);
    view.addPage(index, pictureOf(index), &url);
}

// The index whose picture the centre label shows; -1 without one.
int shownIndex(const LdScrollView& view)
{
    // Undoes the size rule of pictureOf(): a picture 12 pixels wide is index 2. A test that passes
    // pictureOf(50 + n) reads back 50 + n here, not the page's index.
    const QPixmap shown = view.centreLabel()->pixmap(Qt::ReturnByValue);
    return shown.isNull() ? -1 : shown.width() - 10;
}

// Callers treat the position in this list as the dot's position on screen, so the dots' child
// order has to match their layout order. The list is a snapshot: take it again after pages are
// added or the scale changes.
QList<QLabel*> dots(const LdScrollView& view)
{
    return view.findChildren<QLabel*>("pageDot");
}

bool showsPicture(const QLabel* label, const QString& path)
{
    // A label without a pixmap yields a null one here, which counts as not showing the picture.
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    if (pixmap.isNull())
        return false;
    // Both sides are brought to one pixel format, because QImage's comparison would otherwise
    // depend on how each was stored. Sizes must match too, so a label holding a resized copy of
    // the picture would not be recognised, whatever the scale of the dot around it.
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32) ==
           QImage(path).convertToFormat(QImage::Format_ARGB32);
}

// Which dot shows the current-page picture; -2 when not exactly one does.
int markedDot(const LdScrollView& view)
{
    // The value -2 can be neither a dot position nor the -1 that other helpers use for "none". It
    // also comes back when there are no dots, and when a dot shows neither of the two pictures, so
    // a match proves the whole row is in order.
    const QList<QLabel*> all = dots(view);
    int marked = -2;
    for (int i = 0; i < all.size(); ++i) {
        if (showsPicture(all.at(i), ":/ld/home/paged.png")) {
            if (marked != -2)
                return -2;
            marked = i;
        } else if (!showsPicture(all.at(i), ":/ld/home/unpage.png")) {
            return -2;
        }
    }
    return marked;
}

QString clickedUrl(LdScrollView& view)
{
    QString seen = "<none>";
    // The handler copies the text while the signal is being delivered, so the pointer need not
    // stay valid after the click.
    const QMetaObject::Connection c = QObject::connect(
        &view, &LdScrollView::cliecked, [&seen](const QString* url) { seen = url ? *url : "<null>"; });
    QTest::mouseClick(view.centreLabel(), Qt::LeftButton);
    // The lambda holds a reference to the local string, so the connection must end before this
    // function returns; a later click would write to a dead variable.
    QObject::disconnect(c);
    return seen;
}

QList<QPropertyAnimation*> runningSlides(const LdScrollView& view)
{
    QList<QPropertyAnimation*> running;
    // Finished animations may still be children of the view, so the state decides. Tests expect
    // two running ones per slide: one for the outgoing label and one for the incoming.
    for (QPropertyAnimation* animation : view.findChildren<QPropertyAnimation*>()) {
        if (animation->state() == QAbstractAnimation::Running)
            running << animation;
    }
    return running;
}

void hover(QWidget* widget, bool in)
{
    // The event is sent straight to the widget, so the result does not depend on where the real
    // pointer is. sendEvent() returns after the handler has run, and tests can check the arrows on
    // the next line.
    QEvent event(in ? QEvent::Enter : QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
}
} // namespace

// Qt Test runs each private slot as a test, once per row when a slot of the same name ending in
// _data exists. init() and cleanup() surround every such run, so each row starts without a view
// from the one before.
class TestScrollView : public QObject
{
    Q_OBJECT

private:
    // Owns the window and, through Qt's parent link, the carousel in it. Pointers from makeView()
    // die when this is reset or makeView() is called again.
    std::unique_ptr<QWidget> m_pHost;

    // A carousel at the news page's size inside a shown window, as the page holds it.
    LdScrollView* makeView()
    {
        m_pHost = std::make_unique<QWidget>();
        auto* view = new LdScrollView(nullptr, kPage);
        // Reparenting passes ownership to the host and must come before the host is shown: the
        // child then appears with it. The tests' isVisible() checks depend on a shown host.
        view->setParent(m_pHost.get());
        view->setFixedSize(454, 255);
        m_pHost->resize(454, 255);
        m_pHost->show();
        return view;
    }

    // A failed check in here leaves only this helper: the test is marked as failed, but the
    // calling slot carries on with its next line.
    void waitSlideEnd(const LdScrollView& view)
    {
        // This runs the event loop in real time, which the animations need to progress. The 10
        // seconds are only an upper limit; a slide's animations last 300 ms.
        QTRY_VERIFY_WITH_TIMEOUT(!view.isSliding(), 10000);
        QCOMPARE(view.centreLabel()->geometry(), view.rect());
    }

private slots:
    // The UI state is a singleton that outlives each test, so the scale set by
    // scaleAtConstructionFromTheUiState() would otherwise carry over into the next view.
    void init() { LdUIManager::getInstance()->setDPIScale(1.0f); }
    void cleanup() { m_pHost.reset(); }

    void pagesSortedByIndex_data()
    {
        QTest::addColumn<QList<int>>("arrivals");
        QTest::addColumn<QList<int>>("shownAfterEach");
        QTest::addColumn<QList<int>>("stored");
        // The first arrival is shown on page 0; a lower index replaces it there in place.
        QTest::newRow("2, 0, 1") << QList<int>{2, 0, 1} << QList<int>{2, 0, 0} << QList<int>{0, 1, 2};
        QTest::newRow("in order") << QList<int>{0, 1, 2} << QList<int>{0, 0, 0} << QList<int>{0, 1, 2};
        QTest::newRow("equal indexes keep arrival order")
            << QList<int>{1, 1, 0} << QList<int>{1, 1, 0} << QList<int>{0, 1, 1};
    }

    // For arrivals 2, 0, 1: banner 2 is shown first, 0 goes in front and takes over page 0, and 1
    // lands between them without changing what is shown. The stored order ends as 0, 1, 2.
    void pagesSortedByIndex()
    {
        QFETCH(QList<int>, arrivals);
        QFETCH(QList<int>, shownAfterEach);
        QFETCH(QList<int>, stored);
        LdScrollView* view = makeView();
        for (int i = 0; i < arrivals.size(); ++i) {
            addPage(*view, arrivals.at(i));
            // On page 0 an insertion in front leaves the page number alone and changes the banner.
            // On a later page it is the reverse, as insertBelowCurrentPageKeepsTheShownBanner()
            // checks.
            QCOMPARE(view->currentPage(), 0);
            QCOMPARE(shownIndex(*view), shownAfterEach.at(i));
            QCOMPARE(markedDot(*view), 0);
        }
        QCOMPARE(view->pageIndexes(), stored);
        for (int page = 0; page < stored.size(); ++page) {
            QCOMPARE(view->pageUrl(page), urlOf(stored.at(page)));
            QCOMPARE(view->pagePicture(page)->width(), 10 + stored.at(page));
        }
        QCOMPARE(dots(*view).size(), stored.size());
        // Replacing the first banner in place must not start a slide.
        QVERIFY(!view->isSliding());
    }

    void nullPictureAddsNothing()
    {
        LdScrollView* view = makeView();
        const QString url = urlOf(0);
        view->addPage(0, nullptr, &url);
        QCOMPARE(view->pageCount(), 0);
        QVERIFY(dots(*view).isEmpty());
        // With no pages there is nowhere to go, and -1 reports that.
        QCOMPARE(view->goToPage(0, true), -1);
        // A page without URL is kept with an empty one.
        view->addPage(3, pictureOf(3), nullptr);
        QCOMPARE(view->pageUrl(0), QString());
        // The click must deliver a pointer to an empty string. A null pointer would come back as
        // "<null>" and fail here.
        QCOMPARE(clickedUrl(*view), QString());
    }

    void timerFromFirstPageUntilClear()
    {
        LdScrollView* view = makeView();
        // Only the timer's interval and active state are checked. The tests call
        // startSlideAnimation() themselves, so none has to wait the five seconds for a timeout.
        auto* timer = view->findChild<QTimer*>("slideTimer");
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 5000);
        addPage(*view, 0);
        addPage(*view, 1);
        QVERIFY(timer->isActive());
        view->clear();
        QVERIFY(!timer->isActive());
        QCOMPARE(view->pageCount(), 0);
        QCOMPARE(view->currentPage(), 0);
        QVERIFY(dots(*view).isEmpty());
        // The centre label has to be hidden, or the last banner would stay on screen after its
        // page is gone.
        QVERIFY(view->centreLabel()->isHidden());
        // The timer's step without pages does nothing.
        view->startSlideAnimation();
        QCOMPARE(view->currentPage(), 0);
        addPage(*view, 5);
        // The first page after clear() must behave like the very first one: it restarts the timer
        // and brings the hidden label back.
        QVERIFY(timer->isActive());
        QCOMPARE(shownIndex(*view), 5);
        QVERIFY(view->centreLabel()->isVisible());
    }

    void ticksAdvanceAndWrap()
    {
        LdTestTick tick(100000);
        LdScrollView* view = makeView();
        for (int i = 0; i < 3; ++i)
            addPage(*view, i);
        // With three pages starting from page 0, the third step wraps to 0 and the fourth shows
        // that the cycle goes on.
        const QList<int> expected{1, 2, 0, 1};
        for (int page : expected) {
            tick.advance(5000);
            view->startSlideAnimation();
            // The page number and the marked dot change as soon as the slide starts. The picture
            // is compared only once the slide has ended.
            QCOMPARE(view->currentPage(), page);
            QVERIFY(view->isSliding());
            QCOMPARE(markedDot(*view), page);
            waitSlideEnd(*view);
            QCOMPARE(shownIndex(*view), page);
        }
        // A current page beyond the pages starts over at the first.
        view->clear();
        addPage(*view, 7);
        tick.advance(5000);
        view->startSlideAnimation();
        QCOMPARE(view->currentPage(), 0);
    }

    // The arrow click itself moves to page 1. A tick skipped by the pause leaves it there, while
    // one that gets through moves on to page 2. Exactly 2000 ms still counts as paused.
    void arrowPause_data()
    {
        QTest::addColumn<quint32>("clickTick");
        QTest::addColumn<quint32>("later");
        QTest::addColumn<int>("pageAfterTick");
        QTest::newRow("1500 ms: skipped") << quint32(100000) << quint32(1500) << 1;
        QTest::newRow("2000 ms: skipped") << quint32(100000) << quint32(2000) << 1;
        QTest::newRow("2500 ms: slides on") << quint32(100000) << quint32(2500) << 2;
        // The click is 256 ms before the 32-bit tick wraps, so 1500 ms later the tick reads 1244.
        // Unsigned subtraction still gives 1500, whereas comparing with click + 2000, which wraps
        // to 1744, goes wrong for ticks taken before the wrap.
        QTest::newRow("1500 ms across the wrap: skipped") << quint32(0xFFFFFF00u) << quint32(1500) << 1;
        QTest::newRow("2500 ms across the wrap: slides on") << quint32(0xFFFFFF00u) << quint32(2500) << 2;
    }

    void arrowPause()
    {
        QFETCH(quint32, clickTick);
        QFETCH(quint32, later);
        QFETCH(int, pageAfterTick);
        LdTestTick tick(clickTick);
        LdScrollView* view = makeView();
        for (int i = 0; i < 4; ++i)
            addPage(*view, i);
        // The arrows are hidden until the mouse is over the carousel, so this must come before the
        // click.
        hover(view, true);
        auto* next = view->findChild<QPushButton*>("nextArrow");
        QVERIFY(next && next->isVisible());
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(view->currentPage(), 1);
        waitSlideEnd(*view);
        // Only this step moves the fake tick. The real time spent waiting for the slide does not
        // count towards the pause, which makes the exact 2000 ms row repeatable.
        tick.advance(later);
        view->startSlideAnimation();
        QCOMPARE(view->currentPage(), pageAfterTick);
        // When the tick was skipped no slide is running, and this returns at once.
        waitSlideEnd(*view);
        QCOMPARE(shownIndex(*view), pageAfterTick);
    }

    void previousOnFirstPageGoesToLast()
    {
        LdTestTick tick;
        LdScrollView* view = makeView();
        for (int i = 0; i < 3; ++i)
            addPage(*view, i);
        hover(view, true);
        // Taken before the click because centreLabel() names the incoming label as soon as a slide
        // starts. This pointer is then the only way to recognise the outgoing one.
        LdImageLabel* before = view->centreLabel();
        QTest::mouseClick(view->findChild<QPushButton*>("previousArrow"), Qt::LeftButton);
        QCOMPARE(view->currentPage(), 2);
        QCOMPARE(markedDot(*view), 2);
        // Backward: the incoming banner comes from the left, the outgoing one moves left under it.
        const QList<QPropertyAnimation*> running = runningSlides(*view);
        QCOMPARE(running.size(), 2);
        for (QPropertyAnimation* animation : running) {
            QCOMPARE(animation->duration(), 300);
            QCOMPARE(animation->easingCurve().type(), QEasingCurve::OutQuad);
            if (animation->targetObject() == before) {
                QCOMPARE(animation->endValue().toRect(), QRect(-454, 0, 454, 255));
            } else {
                QCOMPARE(animation->targetObject(), view->centreLabel());
                QCOMPARE(animation->startValue().toRect(), QRect(-454, 0, 454, 255));
                QCOMPARE(animation->endValue().toRect(), QRect(0, 0, 454, 255));
            }
        }
        waitSlideEnd(*view);
        QCOMPARE(shownIndex(*view), 2);
        QCOMPARE(clickedUrl(*view), urlOf(2));
    }

    void onePageNeverSlides()
    {
        LdTestTick tick;
        LdScrollView* view = makeView();
        addPage(*view, 4);
        hover(view, true);
        tick.advance(5000);
        view->startSlideAnimation();
        QTest::mouseClick(view->findChild<QPushButton*>("nextArrow"), Qt::LeftButton);
        QTest::mouseClick(view->findChild<QPushButton*>("previousArrow"), Qt::LeftButton);
        // Moves past the arrow pause, so that a standing carousel is due to its single page and
        // not to the clicks just made.
        tick.advance(5000);
        view->startSlideAnimation();
        QCOMPARE(view->currentPage(), 0);
        QVERIFY(runningSlides(*view).isEmpty());
        QCOMPARE(shownIndex(*view), 4);
        QCOMPARE(view->centreLabel()->geometry(), QRect(0, 0, 454, 255));
    }

    void clickEmitsTheShownPagesUrl_data()
    {
        QTest::addColumn<int>("page");
        QTest::newRow("first") << 0;
        QTest::newRow("middle") << 1;
        QTest::newRow("last") << 2;
    }

    void clickEmitsTheShownPagesUrl()
    {
        QFETCH(int, page);
        LdScrollView* view = makeView();
        // Indexes 0, 10 and 20 differ from the page numbers 0, 1 and 2. Page 1 must give the URL
        // ending in 10, so mixing up page and index would show.
        for (int i = 0; i < 3; ++i)
            addPage(*view, i * 10);
        view->goToPage(page, true);
        waitSlideEnd(*view);
        QCOMPARE(clickedUrl(*view), urlOf(page * 10));
        // Any of the three picture labels clicks the current page.
        for (LdImageLabel* label : view->findChildren<LdImageLabel*>("bannerLabel")) {
            QStringList clicked;
            const QMetaObject::Connection c =
                connect(view, &LdScrollView::cliecked, [&clicked](const QString* url) { clicked << *url; });
            QTest::mouseClick(label, Qt::LeftButton);
            disconnect(c);
            // Comparing the whole list also proves that one click emits the signal exactly once.
            QCOMPARE(clicked, QStringList{urlOf(page * 10)});
        }
    }

    void dotsAtTheBottomRight()
    {
        LdScrollView* view = makeView();
        for (int i = 0; i < 3; ++i)
            addPage(*view, i);
        const QList<QLabel*> all = dots(*view);
        // Widgets added to a shown layout appear with the next event loop turn.
        QTRY_VERIFY(all.last()->isVisible());
        // Carries out any pending layout now, so the positions read below are final.
        view->layout()->activate();
        QCOMPARE(all.size(), 3);
        for (int i = 0; i < all.size(); ++i) {
            QCOMPARE(all.at(i)->size(), QSize(20, 8));
            // QRect::bottom() is the last row inside the rectangle, hence the extra 1: with a
            // 12-pixel margin under it, a dot ends at row 242 of 0 to 254. The right edge below
            // follows the same rule and ends at column 441.
            QCOMPARE(all.at(i)->geometry().bottom(), 255 - 12 - 1);
            if (i > 0) // each dot after a 4-pixel spacing
                QCOMPARE(all.at(i)->x(), all.at(i - 1)->geometry().right() + 1 + 4);
        }
        QCOMPARE(all.last()->geometry().right(), 454 - 12 - 1);
        QCOMPARE(markedDot(*view), 0);
        view->goToPage(2, true);
        QCOMPARE(markedDot(*view), 2);
        // The page indicator stays at the bottom left and empty: it has no page count.
        auto* indicator = view->findChild<LdScrollPageWidget*>("pageIndicator");
        QVERIFY(indicator);
        QCOMPARE(indicator->geometry(), QRect(18, 255 - 40, 67, 40));
        QVERIFY(indicator->findChild<QLabel*>("currentPageLabel")->isHidden());
    }

    void manyBannersKeepTheirDotsInside_data()
    {
        QTest::addColumn<float>("factor");
        QTest::addColumn<int>("fit");
        // (454 - 2 x 12) / (20 x factor + 4) dots.
        QTest::newRow("1.0") << 1.0f << 17;
        // Only the dot grows with the factor; the 4-pixel spacing stays. That gives 430 / 44 =
        // 9.8, so 9 dots, against 430 / 24 = 17.9, so 17, at scale 1.
        QTest::newRow("2.0") << 2.0f << 9;
    }

    // 200 banners: as many dots as fit between the carousel's edges, standing for a window of
    // banners around the shown one.
    void manyBannersKeepTheirDotsInside()
    {
        QFETCH(float, factor);
        QFETCH(int, fit);
        LdScrollView* view = makeView();
        view->setScale(factor);
        for (int i = 0; i < 200; ++i)
            addPage(*view, i);
        QCOMPARE(view->pageCount(), 200);
        QCOMPARE(view->maxDots(), fit);
        QList<QLabel*> all = dots(*view);
        QCOMPARE(all.size(), fit);
        QTRY_VERIFY(all.last()->isVisible());
        view->layout()->activate();
        const QRect inside = view->rect().adjusted(LdScrollView::kDotMargin, 0, -LdScrollView::kDotMargin, 0);
        for (QLabel* dot : qAsConst(all))
            QVERIFY2(inside.contains(dot->geometry()),
                     qPrintable(QString("dot at %1,%2").arg(dot->x()).arg(dot->geometry().right())));
        QCOMPARE(markedDot(*view), 0);
        view->goToPage(100, true);
        // The shown page sits in the middle of the window. With 17 dots the window starts at page
        // 100 - 8 = 92 and dot 8 is marked; with 9 dots it starts at 96 and dot 4 is marked. The
        // dots follow at once, so no slide needs to end first.
        QCOMPARE(markedDot(*view), fit / 2);
        QCOMPARE(view->firstDotPage(), 100 - fit / 2);
        view->goToPage(199, true);
        // At either end the window stops at the last or first page and the mark moves to the edge
        // instead. With 17 dots, page 199 is dot 16 of a window starting at 183.
        QCOMPARE(markedDot(*view), fit - 1);
        view->goToPage(0, true);
        QCOMPARE(markedDot(*view), 0);

        // Back to the base scale: more dots fit, still inside.
        view->setScale(1.0f);
        // The list must be read again, since the number of dots changes with the scale and the old
        // pointers may no longer be the current dots.
        all = dots(*view);
        QCOMPARE(all.size(), 17);
        QTRY_VERIFY(all.last()->isVisible());
        view->layout()->activate();
        for (QLabel* dot : qAsConst(all))
            QVERIFY(inside.contains(dot->geometry()));
        view->clear();
        QVERIFY(dots(*view).isEmpty());
    }

    void arrowsOnHover()
    {
        LdScrollView* view = makeView();
        auto* previous = view->findChild<QPushButton*>("previousArrow");
        auto* next = view->findChild<QPushButton*>("nextArrow");
        QVERIFY(previous && next);
        hover(view, true);
        QVERIFY(previous->isHidden() && next->isHidden()); // nothing to move between
        hover(view, false);
        addPage(*view, 0);
        addPage(*view, 1);
        // Gaining a second page does not reveal the arrows by itself; the mouse has to be over the
        // carousel as well.
        QVERIFY(previous->isHidden() && next->isHidden());
        hover(view, true);
        QVERIFY(previous->isVisible() && next->isVisible());
        // Centred: 103.5 from the top, either way of rounding.
        QVERIFY2(qAbs(2 * previous->y() + 48 - 255) <= 1, qPrintable(QString::number(previous->y())));
        // The left arrow touches the left edge and the right one ends at the right edge, 454 - 64
        // = 390. The second arrow is compared with the first one's y, so both must round the same
        // way.
        QCOMPARE(previous->geometry(), QRect(0, previous->y(), 64, 48));
        QCOMPARE(next->geometry(), QRect(454 - 64, previous->y(), 64, 48));
        QCOMPARE(previous->iconSize(), QSize(64, 48));
        // Still shown after a page change while the mouse stays.
        QTest::mouseClick(next, Qt::LeftButton);
        QVERIFY(previous->isVisible() && next->isVisible());
        hover(view, false);
        QVERIFY(previous->isHidden() && next->isHidden());
    }

    void scale_data()
    {
        QTest::addColumn<float>("factor");
        QTest::addColumn<QSize>("arrow");
        QTest::addColumn<QSize>("dot");
        // Sizes are the base arrow of 64 x 48 and the base dot of 20 x 8 times the factor: at 1.25
        // that is 80 x 60 and 25 x 10.
        QTest::newRow("1.0") << 1.0f << QSize(64, 48) << QSize(20, 8);
        QTest::newRow("1.25") << 1.25f << QSize(80, 60) << QSize(25, 10);
        QTest::newRow("1.5") << 1.5f << QSize(96, 72) << QSize(30, 12);
        QTest::newRow("1.75, rounded") << 1.75f << QSize(112, 84) << QSize(35, 14);
    }

    void scale()
    {
        QFETCH(float, factor);
        QFETCH(QSize, arrow);
        QFETCH(QSize, dot);
        LdScrollView* view = makeView();
        addPage(*view, 0);
        addPage(*view, 1);
        // Called after two pages exist, so the dots already made have to be resized too, not just
        // later ones.
        view->setScale(factor);
        hover(view, true);
        for (const char* name : {"previousArrow", "nextArrow"}) {
            auto* button = view->findChild<QPushButton*>(name);
            QCOMPARE(button->iconSize(), arrow);
            QCOMPARE(button->size(), arrow);
        }
        for (QLabel* label : dots(*view))
            QCOMPARE(label->size(), dot);
        // Dots made after the scale change have the same size.
        addPage(*view, 2);
        QCOMPARE(dots(*view).last()->size(), dot);
    }

    void scaleAtConstructionFromTheUiState()
    {
        // Must be set before makeView(), because this test never calls setScale(): the view has to
        // take the factor over by itself.
        LdUIManager::getInstance()->setDPIScale(1.5f);
        LdScrollView* view = makeView();
        addPage(*view, 0);
        QCOMPARE(view->findChild<QPushButton*>("nextArrow")->iconSize(), QSize(96, 72));
        QCOMPARE(dots(*view).first()->size(), QSize(30, 12));
    }

    void insertBelowCurrentPageKeepsTheShownBanner_data()
    {
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("pageAfter");
        // The pages are 0, 5, 9 with banner 5 shown on page 1. Inserting 1 gives 0, 1, 5, 9, so
        // the shown banner is now page 2. Inserting a second 5 gives 0, 5, 5, 9, and the shown one
        // stays page 1.
        QTest::newRow("below") << 1 << 2;
        QTest::newRow("lowest") << 0 << 2; // index 0 exists: goes after it, still below
        QTest::newRow("equal index goes after the shown") << 5 << 1;
        QTest::newRow("above") << 7 << 1;
    }

    void insertBelowCurrentPageKeepsTheShownBanner()
    {
        QFETCH(int, inserted);
        QFETCH(int, pageAfter);
        LdScrollView* view = makeView();
        for (int index : {0, 5, 9})
            addPage(*view, index);
        view->goToPage(1, true);
        waitSlideEnd(*view);
        QCOMPARE(shownIndex(*view), 5);

        const QString url = "https://news.test/inserted";
        // The picture and URL differ from those of any existing banner. In the equal index row the
        // new picture reads as 55, so showing the wrong one of the two fives would be noticed.
        view->addPage(inserted, pictureOf(50 + inserted), &url);
        QCOMPARE(view->currentPage(), pageAfter);
        QCOMPARE(view->pageIndexes().at(pageAfter), 5);
        QCOMPARE(shownIndex(*view), 5);
        QCOMPARE(markedDot(*view), pageAfter);
        QCOMPARE(clickedUrl(*view), urlOf(5));
        // The next slide goes on from the shown banner.
        view->goToPage(view->currentPage() + 1, true);
        waitSlideEnd(*view);
        // The expected picture is read from the stored page because the next banner depends on the
        // row: it is the inserted one when that landed right after the shown banner, otherwise
        // banner 9.
        QCOMPARE(shownIndex(*view), view->pagePicture(view->currentPage())->width() - 10);
    }

    void arrowDuringASlideFinishesItFirst()
    {
        LdTestTick tick;
        LdScrollView* view = makeView();
        for (int i = 0; i < 4; ++i)
            addPage(*view, i);
        hover(view, true);
        auto* next = view->findChild<QPushButton*>("nextArrow");
        LdImageLabel* first = view->centreLabel();
        // Two clicks with no time between them: the first slide has not moved a pixel yet.
        QTest::mouseClick(next, Qt::LeftButton);
        // This label is incoming in the first slide and outgoing in the second, so its start value
        // tells whether the first slide was completed. Left unfinished, it would still be at x =
        // 454 instead of 0.
        LdImageLabel* second = view->centreLabel();
        QVERIFY(second != first);
        QVERIFY(view->isSliding());
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(view->currentPage(), 2);
        const QList<QPropertyAnimation*> running = runningSlides(*view);
        QCOMPARE(running.size(), 2); // the first slide ended before the second began
        QSet<QObject*> targets;
        for (QPropertyAnimation* animation : running) {
            targets.insert(animation->targetObject());
            if (animation->targetObject() == second) // outgoing, from where the first slide ended
                QCOMPARE(animation->startValue().toRect(), QRect(0, 0, 454, 255));
            else // incoming, from the right
                QCOMPARE(animation->startValue().toRect(), QRect(454, 0, 454, 255));
        }
        // Rules out two animations on the same label, which the checks in the loop alone would let
        // through.
        QCOMPARE(targets.size(), 2);
        waitSlideEnd(*view);
        QCOMPARE(shownIndex(*view), 2);
        QCOMPARE(markedDot(*view), 2);
    }

    void resizeFollowsTheWidget()
    {
        LdScrollView* view = makeView();
        addPage(*view, 0);
        addPage(*view, 1);
        // Only the carousel grows, not its host window. The centre label has to follow
        // immediately, as no event loop turn comes before the next check.
        view->setFixedSize(681, 382);
        QCOMPARE(view->centreLabel()->geometry(), QRect(0, 0, 681, 382));
        view->goToPage(1, true);
        waitSlideEnd(*view);
        QCOMPARE(view->centreLabel()->geometry(), QRect(0, 0, 681, 382));
        // The labels off the page wait hidden outside the wider carousel.
        for (LdImageLabel* label : view->findChildren<LdImageLabel*>("bannerLabel")) {
            if (label != view->centreLabel()) {
                QVERIFY(label->isHidden());
                // A label still parked for the old width, at x = 454 or -454, would reach into a
                // carousel 681 pixels wide.
                QVERIFY(!label->geometry().intersects(view->rect()));
            }
        }
    }

    void pageIndicator()
    {
        // The indicator is tested alone, without a carousel or a shown window, so only its own
        // defaults count.
        LdScrollPageWidget indicator;
        QCOMPARE(indicator.height(), 8);
        QCOMPARE(indicator.minimumWidth(), 20);
        indicator.setCurrentPage(0); // no page count: nothing
        QCOMPARE(indicator.currentPage(), 0);
        QVERIFY(indicator.findChild<QLabel*>("currentPageLabel")->isHidden());
        QVERIFY(indicator.findChild<QLabel*>("pageCountLabel")->isHidden());
        QCOMPARE(indicator.findChild<QLabel*>("currentPageLabel")->font().pixelSize(), 20);
        QCOMPARE(indicator.findChild<QLabel*>("pageCountLabel")->font().pixelSize(), 14);
        QCOMPARE(indicator.findChild<QLabel*>("pageLineLabel")->geometry(), QRect(39, 10, 13, 16));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestScrollView)
#include "tst_scrollview.moc"
