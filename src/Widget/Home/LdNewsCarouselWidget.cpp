/*
 * Keeps the pages of entries and feeds one of them at a time to a single list view. addPage()
 * fills the list only for the first page; after that showPage() swaps the contents. The mutex
 * guards the page list alone: the current index and the list view are used outside it. A row click
 * is sent on together with the page current at that moment.
 */
#include "Widget/Home/LdNewsCarouselWidget.h"

#include "UiState/LdUIManager.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Base/LdDpiMetrics.h"
#include "Widget/Home/LdNewsListView.h"

#include <QMutexLocker>

namespace {
constexpr auto kTruncate = LdDpiMetrics::SizeRounding::Truncate;
}

LdNewsCarouselWidget::LdNewsCarouselWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName("LdNewsCarouselWidget");
    m_fScale = LdDpi::clampScale(LdUIManager::getInstance()->getDPIScale());
    setFixedSize(LdDpiMetrics::scaleSize(kBaseSize, kBaseSize, m_fScale, kTruncate));

    m_pListView = new LdNewsListView(this);
    m_pListView->setRowLimit(kRowLimit);
    placeListView();
    connect(m_pListView, &LdNewsListView::didSelectedIndex, this,
            [this](int row) { emit didSelectedItem(m_nCurrentPage, row); });
}

void LdNewsCarouselWidget::placeListView()
{
    m_pListView->setGeometry(0, 0, width(), height());
    m_pListView->setFixedSize(size());
    const int listWidth = LdDpiMetrics::scaleLength(LdNewsListView::kBaseSize.width(),
                                                    LdNewsListView::kBaseSize.width(), m_fScale);
    // The list stays as wide as this widget and is only shifted, by half of what its scaled base
    // width leaves free.
    m_pListView->move((width() - listWidth) / 2, 0);
}

void LdNewsCarouselWidget::addPage(const QList<LdGameNewsModel*>* list)
{
    if (!list)
        return;
    addPage(LdNewsEntry::fromModels(*list));
}

void LdNewsCarouselWidget::addPage(const QList<LdNewsEntry>& entries)
{
    int count = 0;
    {
        QMutexLocker lock(&m_mutex);
        m_lstPages.append(entries);
        count = m_lstPages.size();
    }
    // Page 0 is already the current index, so showPage(0) would return early; the first page has
    // to be shown here.
    if (count == 1)
        m_pListView->setUp(entries);
}

void LdNewsCarouselWidget::clearPages()
{
    {
        QMutexLocker lock(&m_mutex);
        m_lstPages.clear();
    }
    // The page filled next is page 0: the game home page selects its first tab again.
    m_nCurrentPage = 0;
    m_pListView->setUp(QList<LdNewsEntry>());
}

int LdNewsCarouselWidget::showPage(int index)
{
    if (!m_pListView || index == m_nCurrentPage)
        return 0;
    QList<LdNewsEntry> page;
    {
        QMutexLocker lock(&m_mutex);
        const int n = m_lstPages.size();
        if (n == 0)
            return -1;
        // With 3 pages, index 4 becomes 1, while a negative index becomes 0.
        if (index < 0)
            index = 0;
        else if (index >= n)
            index %= n;
        if (m_nCurrentPage < 0)
            m_nCurrentPage = 0;
        else if (m_nCurrentPage >= n)
            m_nCurrentPage %= n;
        // Copied under the lock, so the list can be filled after it is released.
        if (index != m_nCurrentPage)
            page = m_lstPages.at(index);
    }
    // Wrapping can lead back to the current page (4 of 3 pages while page 1 is shown); the list is
    // then not filled again.
    if (index != m_nCurrentPage) {
        m_pListView->setUp(page);
        m_nCurrentPage = index;
    } else {
        m_pListView->raise();
    }
    return 0;
}

int LdNewsCarouselWidget::pageCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_lstPages.size();
}

void LdNewsCarouselWidget::setScale(float factor)
{
    // Stored first, since placeListView() reads both the scale and the new size.
    m_fScale = LdDpi::clampScale(factor);
    setFixedSize(LdDpiMetrics::scaleSize(kBaseSize, kBaseSize, m_fScale, kTruncate));
    placeListView();
    m_pListView->setScale(m_fScale);
}
