/*
 * Builds a fixed-size column of stacked pages and keeps the column, its gaps and its pages at one
 * scale. Each page is stored with its own scale and refresh callbacks, so a rescale or a news
 * update walks one list without knowing the page types.
 */
#include "Widget/Home/LdHomeMainWidget.h"

#include "UiState/LdUIManager.h"
#include "Widget/Base/LdDpiMetrics.h"
#include "Widget/Home/LdDownHomeWidget.h"
#include "Widget/Home/LdGameHomeWidget.h"
#include "Widget/Home/LdNewsHomeWidget.h"

#include <QSpacerItem>
#include <QVBoxLayout>

namespace {
constexpr QSize kColumnSize(454, 675);
constexpr int kGap = 12;
} // namespace

LdHomeMainWidget::LdHomeMainWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName("LdHomeMainWidget");
    m_pLayout = new QVBoxLayout(this);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    m_pLayout->setSpacing(0);
    // Set before the first addPage, because gapHeight reads it while the pages go in.
    m_fScale = LdUIManager::getInstance()->getDPIScale();
    setFixedSize(
        LdDpiMetrics::scaleSize(kColumnSize, kColumnSize, m_fScale, LdDpiMetrics::SizeRounding::Truncate));

    // The pages, top to bottom: the game home page, the news page, the download home page.
    addPage(new LdGameHomeWidget(), &LdGameHomeWidget::setDPIScale, [](LdGameHomeWidget* page) {
        page->clearData();
        page->updateNewsHeaders();
    });
    addPage(new LdNewsHomeWidget(), &LdNewsHomeWidget::setScale, [](LdNewsHomeWidget* page) {
        page->clear();
        page->updateData();
    });
    addPage(new LdDownHomeWidget(), &LdDownHomeWidget::setDPIScale);
}

void LdHomeMainWidget::addEntry(QWidget* page, const Entry& entry)
{
    // The gap goes in ahead of the page, so n pages have n - 1 gaps and the first page touches the
    // top edge.
    if (!m_lstPages.isEmpty()) {
        auto* gap = new QSpacerItem(0, gapHeight(), QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_pLayout->addItem(gap);
        m_lstGaps.append(gap);
    }
    m_pLayout->addWidget(page);
    m_lstPages.append(entry);
}

int LdHomeMainWidget::gapHeight() const
{
    return LdDpiMetrics::scaleLength(kGap, kGap, m_fScale);
}

void LdHomeMainWidget::setScale(float scale)
{
    m_fScale = scale;
    setFixedSize(
        LdDpiMetrics::scaleSize(kColumnSize, kColumnSize, scale, LdDpiMetrics::SizeRounding::Truncate));
    for (QSpacerItem* gap : qAsConst(m_lstGaps))
        gap->changeSize(0, gapHeight(), QSizePolicy::Minimum, QSizePolicy::Fixed);
    // changeSize does not tell the layout, which would otherwise keep its cached gap heights.
    m_pLayout->invalidate();
    for (const Entry& entry : qAsConst(m_lstPages)) {
        // The callbacks hold the raw page pointer, so this QPointer test must come first: it turns
        // null once the page is deleted.
        if (entry.page)
            entry.scale(scale);
    }
}

void LdHomeMainWidget::refreshPages()
{
    for (const Entry& entry : qAsConst(m_lstPages)) {
        // A page added without a refresh callable has an empty std::function, and calling that
        // would throw.
        if (entry.page && entry.refresh)
            entry.refresh();
    }
}
