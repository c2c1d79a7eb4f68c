#include "Widget/Home/LdScrollView.h"

#include "UiState/LdUIManager.h"
#include "Utils/LdCommonUtil.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Home/LdImageLabel.h"
#include "Widget/Home/LdScrollPageWidget.h"

#include <QBoxLayout>
#include <QEasingCurve>
#include <QLabel>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {
const QSize kArrowSize(64, 48);
const QSize kDotSize(20, 8);
const char* const kDotPicture = ":/ld/home/unpage.png";
const char* const kCurrentDotPicture = ":/ld/home/paged.png";
} // namespace

LdScrollView::LdScrollView(QWidget* parent, const QSize& pageSize) : QWidget(parent), m_pageSize(pageSize)
{
    m_fScale = LdUIManager::getInstance()->getDPIScale();
    m_arrowSize = LdDpi::scaledSize(kArrowSize, m_fScale);

    const int w = m_pageSize.width();
    const int h = m_pageSize.height();
    auto makeLabel = [this](const QRect& geometry) {
        auto* label = new LdImageLabel(this);
        label->setObjectName(QStringLiteral("bannerLabel"));
        label->setGeometry(geometry);
        label->setScaledContents(true);
        connect(label, &LdImageLabel::click, this, &LdScrollView::onClickImage);
        return label;
    };
    m_pCentreLabel = makeLabel(QRect(0, 0, w, h));
    m_pLeftLabel = makeLabel(QRect(-w, 0, w, h));
    m_pRightLabel = makeLabel(QRect(w, 0, w, h));
    // The side labels wait outside the page, so they are shown only while they slide.
    m_pLeftLabel->hide();
    m_pRightLabel->hide();

    auto makeArrow = [this](const char* name, const char* icon) {
        auto* button = new QPushButton(this);
        button->setObjectName(QLatin1String(name));
        // Without a border of its own the platform style frames the button in an opaque panel.
        button->setStyleSheet(QStringLiteral("QPushButton{background:rgba(0,0,0,0);border:none;}"));
        button->setIcon(QIcon(QLatin1String(icon)));
        button->setIconSize(m_arrowSize);
        button->hide();
        return button;
    };
    m_pPrevButton = makeArrow("previousArrow", ":/ld/home/move_left.png");
    m_pNextButton = makeArrow("nextArrow", ":/ld/home/move_right.png");
    connect(m_pPrevButton, &QPushButton::clicked, this, [this] { onArrowClicked(false); });
    connect(m_pNextButton, &QPushButton::clicked, this, [this] { onArrowClicked(true); });

    m_pPageWidget = new LdScrollPageWidget(this);
    m_pPageWidget->setObjectName(QStringLiteral("pageIndicator"));
    m_pPageWidget->setFixedSize(67, 40);

    // The dots sit at the bottom right, 12 pixels from both edges.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch();
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    m_pDotsLayout = new QHBoxLayout();
    m_pDotsLayout->setContentsMargins(0, 0, 0, 0);
    m_pDotsLayout->setSpacing(0);
    row->addLayout(m_pDotsLayout);
    row->addSpacing(kDotMargin);
    column->addLayout(row);
    column->addSpacing(kDotMargin);

    m_pSlideTimer = new QTimer(this);
    m_pSlideTimer->setObjectName(QStringLiteral("slideTimer"));
    m_pSlideTimer->setInterval(kSlideIntervalMs);
    connect(m_pSlideTimer, &QTimer::timeout, this, &LdScrollView::startSlideAnimation);
    m_pSlideTimer->start();
}

LdScrollView::~LdScrollView()
{
    qDeleteAll(m_lstPictures);
}

void LdScrollView::addPage(int index, QPixmap* picture, const QString* url)
{
    if (!picture)
        return;
    const int position =
        int(std::upper_bound(m_lstIndexes.begin(), m_lstIndexes.end(), index) - m_lstIndexes.begin());
    m_lstIndexes.insert(position, index);
    m_lstUrls.insert(position, url ? *url : QString());
    m_lstPictures.insert(position, picture);

    // A dot for it when the row has room; updateControls marks the right one.
    syncDots();

    if (m_nCurrentPage == 0) {
        goToPage(0, true);
    } else {
        // A banner placed before the shown one moves it one page on; the page number follows, so
        // the dot, the click and its URL stay with the banner on screen.
        if (position <= m_nCurrentPage)
            ++m_nCurrentPage;
        updateControls();
    }
    if (!m_pSlideTimer->isActive())
        m_pSlideTimer->start();
}

int LdScrollView::goToPage(int target, bool forward)
{
    const int n = m_lstPictures.size();
    if (n == 0)
        return -1;
    if (target < 0)
        target = n - 1;
    else if (target >= n)
        target %= n;

    // A label still moving would get a second animation fighting the first for its geometry.
    finishSlide();

    m_pCentreLabel->show();

    if (m_nCurrentPage < 0)
        m_nCurrentPage = 0;
    else if (m_nCurrentPage >= n)
        m_nCurrentPage %= n;

    if (target == m_nCurrentPage) {
        m_pCentreLabel->setPixmap(*m_lstPictures.at(target));
        m_pCentreLabel->raise();
    } else {
        const int w = m_pageSize.width();
        const int h = m_pageSize.height();
        LdImageLabel* incoming = forward ? m_pRightLabel : m_pLeftLabel;
        incoming->setPixmap(*m_lstPictures.at(target));

        // The outgoing banner moves toward the side the incoming one comes from, under it.
        LdImageLabel* outgoing = m_pCentreLabel;
        auto* out = new QPropertyAnimation(outgoing, "geometry", this);
        out->setStartValue(outgoing->geometry());
        out->setEndValue(QRect(forward ? w : -w, 0, w, h));
        connect(out, &QAbstractAnimation::finished, outgoing, [this, outgoing] {
            if (outgoing != m_pCentreLabel)
                outgoing->hide();
        });
        incoming->raise();
        auto* in = new QPropertyAnimation(incoming, "geometry", this);
        in->setStartValue(incoming->geometry());
        in->setEndValue(QRect(0, 0, w, h));
        for (QPropertyAnimation* animation : {out, in}) {
            animation->setDuration(kSlideDurationMs);
            animation->setEasingCurve(QEasingCurve::OutQuad);
            m_lstSlideAnimations.append(animation);
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        }
        incoming->show();

        m_nCurrentPage = target;
        if (forward) {
            m_pRightLabel = m_pCentreLabel;
        } else {
            m_pLeftLabel = m_pCentreLabel;
        }
        m_pCentreLabel = incoming;
    }
    updateControls();
    return 0;
}

void LdScrollView::clear()
{
    if (m_pSlideTimer->isActive())
        m_pSlideTimer->stop();
    finishSlide();
    m_pCentreLabel->hide();
    m_pLeftLabel->hide();
    m_pRightLabel->hide();
    m_lstIndexes.clear();
    m_lstUrls.clear();
    // The labels keep copies of the pictures; drop them with the pages.
    m_pCentreLabel->clear();
    m_pLeftLabel->clear();
    m_pRightLabel->clear();
    qDeleteAll(m_lstPictures);
    m_lstPictures.clear();
    // The row holds every dot and the spacing before it.
    m_lstDots.clear();
    while (QLayoutItem* item = m_pDotsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_nCurrentPage = 0;
}

void LdScrollView::setScale(float factor)
{
    m_fScale = factor;
    m_arrowSize = LdDpi::scaledSize(kArrowSize, factor);
    m_pPrevButton->setIconSize(m_arrowSize);
    m_pNextButton->setIconSize(m_arrowSize);
    const QSize dotSize = LdDpi::scaledSize(kDotSize, factor);
    for (QLabel* dot : qAsConst(m_lstDots))
        dot->setFixedSize(dotSize);
    // Larger dots: fewer fit.
    syncDots();
    updateControls();
}

int LdScrollView::maxDots() const
{
    // The row keeps 12 pixels from the banner's right edge and as much from its left one; each dot
    // comes after a 4-pixel spacing.
    const int room = m_pageSize.width() - 2 * kDotMargin;
    const int step = LdDpi::scaledSize(kDotSize, m_fScale).width() + kDotSpacing;
    return qMax(1, room / qMax(1, step));
}

int LdScrollView::firstDotPage() const
{
    // With more pages than dots, the dots stand for a window of pages around the current one.
    const int pages = m_lstPictures.size();
    const int dots = m_lstDots.size();
    if (dots >= pages)
        return 0;
    return qBound(0, m_nCurrentPage - dots / 2, pages - dots);
}

void LdScrollView::syncDots()
{
    const int wanted = qMin(m_lstPictures.size(), maxDots());
    while (m_lstDots.size() < wanted) {
        auto* dot = new QLabel(this);
        dot->setObjectName(QStringLiteral("pageDot"));
        dot->setFixedSize(LdDpi::scaledSize(kDotSize, m_fScale));
        dot->setScaledContents(true);
        setDotPicture(dot, QLatin1String(kDotPicture));
        m_pDotsLayout->addSpacing(kDotSpacing);
        m_pDotsLayout->addWidget(dot);
        dot->raise();
        m_lstDots.append(dot);
    }
    while (m_lstDots.size() > wanted) {
        // The last dot and the spacing before it, last in the row.
        m_lstDots.removeLast();
        for (int i = 0; i < 2 && m_pDotsLayout->count() > 0; ++i) {
            QLayoutItem* item = m_pDotsLayout->takeAt(m_pDotsLayout->count() - 1);
            delete item->widget();
            delete item;
        }
    }
}

bool LdScrollView::isSliding() const
{
    for (const QPointer<QPropertyAnimation>& animation : m_lstSlideAnimations) {
        if (animation && animation->state() == QAbstractAnimation::Running)
            return true;
    }
    return false;
}

void LdScrollView::startSlideAnimation()
{
    if (quint32(LdCommonUtil::tickCount() - m_nLastArrowTick) <= kArrowPauseMs)
        return;
    const int n = m_lstPictures.size();
    if (n == 0)
        return;
    if (m_nCurrentPage >= n)
        m_nCurrentPage = 0;
    goToPage(m_nCurrentPage + 1, true);
}

void LdScrollView::onClickImage()
{
    if (m_nCurrentPage < 0)
        m_nCurrentPage = 0;
    if (m_nCurrentPage >= m_lstUrls.size())
        return;
    const QString url = m_lstUrls.at(m_nCurrentPage);
    emit cliecked(&url);
}

void LdScrollView::enterEvent(QEvent* event)
{
    QWidget::enterEvent(event);
    m_bHovered = true;
    if (!m_lstPictures.isEmpty()) {
        m_pPrevButton->show();
        m_pNextButton->show();
    }
}

void LdScrollView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_bHovered = false;
    m_pPrevButton->hide();
    m_pNextButton->hide();
}

void LdScrollView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_pageSize = frameSize();
    finishSlide();
    m_pCentreLabel->setGeometry(QRect(QPoint(0, 0), m_pageSize));
    // The side labels wait just outside at the new size, so none shows at the edge of a wider
    // carousel.
    placeSideLabels();
    syncDots();
    updateControls();
}

void LdScrollView::updateControls()
{
    QRect arrow(QPoint(0, 0), m_arrowSize);
    arrow.moveCenter(rect().center());
    arrow.moveLeft(0);
    m_pPrevButton->setGeometry(arrow);
    m_pPrevButton->raise();
    m_pPrevButton->setVisible(m_bHovered);
    arrow.moveRight(rect().right());
    m_pNextButton->setGeometry(arrow);
    m_pNextButton->raise();
    m_pNextButton->setVisible(m_bHovered);

    m_pPageWidget->setGeometry(18, height() - 40, 67, 40);
    m_pPageWidget->setCurrentPage(m_nCurrentPage);
    m_pPageWidget->raise();

    const int first = firstDotPage();
    for (int i = 0; i < m_lstDots.size(); ++i) {
        QLabel* dot = m_lstDots.at(i);
        setDotPicture(dot, QLatin1String(first + i == m_nCurrentPage ? kCurrentDotPicture : kDotPicture));
        dot->raise();
    }
}

void LdScrollView::finishSlide()
{
    const QList<QPointer<QPropertyAnimation>> running = m_lstSlideAnimations;
    m_lstSlideAnimations.clear();
    for (const QPointer<QPropertyAnimation>& animation : running) {
        // At its end a running animation sets its end value and stops; stopping deletes it.
        if (animation && animation->state() != QAbstractAnimation::Stopped)
            animation->setCurrentTime(animation->totalDuration());
    }
}

void LdScrollView::placeSideLabels()
{
    const int w = m_pageSize.width();
    const int h = m_pageSize.height();
    m_pLeftLabel->setGeometry(-w, 0, w, h);
    m_pRightLabel->setGeometry(w, 0, w, h);
}

void LdScrollView::setDotPicture(QLabel* dot, const QString& path)
{
    const QPixmap picture(path);
    if (!picture.isNull())
        dot->setPixmap(picture);
}

void LdScrollView::onArrowClicked(bool forward)
{
    goToPage(forward ? m_nCurrentPage + 1 : m_nCurrentPage - 1, forward);
    m_nLastArrowTick = LdCommonUtil::tickCount();
}
