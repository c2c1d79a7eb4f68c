/*
 * Shows one page of news as clickable rows, or a text label when there are none. setUp copies the
 * entries into an item model, which the row view reads through a proxy and the delegate paints.
 * The view, label, delegate and proxy are made on the first setUp and reused; later calls refill
 * the same model. The constructor runs setScale first, so the scale and font that setUp reads are
 * already set.
 */
#include "Widget/Home/LdNewsListView.h"

#include "System/LdFontManager.h"
#include "UiState/LdUIManager.h"
#include "Update/LdGameModelManager.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Base/LdDpiMetrics.h"
#include "Widget/Home/LdHandCursorListView.h"
#include "Widget/Home/LdNewsListViewDelegate.h"

#include <QDebug>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {
constexpr auto kTruncate = LdDpiMetrics::SizeRounding::Truncate;
}

LdNewsListView::LdNewsListView(QWidget* parent) : QWidget(parent)
{
    setObjectName("LdNewsListView");
    setScale(LdUIManager::getInstance()->getDPIScale());
}

LdNewsListView::~LdNewsListView()
{
    // The proxy goes with the row view; the item model has no parent.
    if (m_pProxyModel)
        m_pProxyModel->setSourceModel(nullptr);
    // Child widgets are destroyed in ~QWidget, after this body, so the proxy is still alive here
    // and lets go of its source first.
    delete m_pItemModel;
}

void LdNewsListView::setUp(const QList<LdGameNewsModel*>* list)
{
    // A null list leaves the rows of the last call in place, while an empty one goes on and brings
    // up the label.
    if (!list)
        return;
    setUp(LdNewsEntry::fromModels(*list));
}

void LdNewsListView::setUp(const QList<LdNewsEntry>& entries)
{
    // clear() keeps the model object, so the proxy, connected once below, sees the new rows
    // without being set up again.
    if (!m_pItemModel)
        m_pItemModel = new QStandardItemModel();
    else
        m_pItemModel->clear();

    for (const LdNewsEntry& entry : entries) {
        // With a limit of 3 and five entries, the fourth pass finds rowCount() at 3 and stops; a
        // limit of 0 or less takes them all.
        if (m_nRowLimit > 0 && m_pItemModel->rowCount() >= m_nRowLimit)
            break;
        auto* item = new QStandardItem();
        item->setData(QVariant::fromValue(entry), LdNewsListViewDelegate::kEntryRole);
        // The delegate's helpEvent reads this role for the tip; the painted title comes from the
        // entry itself.
        item->setData(entry.content, Qt::ToolTipRole);
        item->setEditable(false);
        m_pItemModel->appendRow(item);
    }
    const bool empty = m_pItemModel->rowCount() == 0;
    const QSize listSize = LdDpiMetrics::scaleSize(kBaseListSize, kBaseListSize, m_fScale, kTruncate);

    if (!m_pEmptyLabel) {
        m_pEmptyLabel = new QLabel(this);
        m_pEmptyLabel->setObjectName("newsEmptyLabel");
        // Feed text: never read as rich text.
        m_pEmptyLabel->setTextFormat(Qt::PlainText);
        m_pEmptyLabel->setAlignment(Qt::AlignCenter);
        m_pEmptyLabel->setFont(m_font);
        m_pEmptyLabel->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 0.5);"));
    }
    m_pEmptyLabel->setText(LdGameModelManager::instance()->getDescription());
    m_pEmptyLabel->setVisible(empty);

    if (!m_pRowView) {
        m_pRowView = new LdHandCursorListView();
        m_pRowView->setObjectName("newsRowView");
        m_pRowView->setMouseTracking(true);
        m_pLayout = new QVBoxLayout(this);
        m_pLayout->setContentsMargins(0, 0, 0, 0);
        m_pLayout->addWidget(m_pRowView, 0, Qt::AlignCenter);
        m_pLayout->addWidget(m_pEmptyLabel, 0, Qt::AlignCenter);
        m_pRowView->setFixedSize(listSize);
        m_pEmptyLabel->setFixedSize(listSize);
        qDebug().noquote() << QStringLiteral("VAVOVIDIS listView: width:%1,height:%2")
                                  .arg(listSize.width())
                                  .arg(listSize.height());
        m_pRowView->setStyleSheet(
            QStringLiteral("background-color: rgba(100, 100, 100, 1%);border: 0px groove gray;"));
        m_pRowView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_pRowView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The row is the proxy's. It suits entryAt, which reads the item model, only while the
        // proxy neither sorts nor drops rows.
        connect(m_pRowView, &QAbstractItemView::clicked, this,
                [this](const QModelIndex& index) { emit didSelectedIndex(index.row()); });
    }
    m_pRowView->setContentsMargins(0, 0, 0, 0);
    m_pRowView->setSpacing(0);
    m_pRowView->setViewMode(QListView::ListMode);
    m_pRowView->setDragEnabled(false);
    m_pRowView->setVisible(!empty);

    if (!m_pDelegate) {
        m_pDelegate = new LdNewsListViewDelegate(this);
        // The constructor's setScale ran before the delegate existed, so it gets the current scale
        // here.
        m_pDelegate->setScale(m_fScale);
        m_pRowView->setItemDelegate(m_pDelegate);
    }
    if (!m_pProxyModel) {
        m_pProxyModel = new QSortFilterProxyModel(m_pRowView);
        m_pProxyModel->setSourceModel(m_pItemModel);
        m_pProxyModel->setFilterRole(Qt::UserRole);
        m_pProxyModel->setDynamicSortFilter(true);
        m_pRowView->setModel(m_pProxyModel);
    }
    // A new page drops the tip of a row of the old one.
    m_pDelegate->hideTip();
}

void LdNewsListView::setScale(float factor)
{
    m_fScale = LdDpi::clampScale(factor);
    setFixedSize(LdDpiMetrics::scaleSize(kBaseSize, kBaseSize, m_fScale, kTruncate));
    const QSize listSize = LdDpiMetrics::scaleSize(kBaseListSize, kBaseListSize, m_fScale, kTruncate);
    if (m_pRowView) {
        m_pRowView->setFixedSize(listSize);
        m_pRowView->setSpacing(0);
        if (m_pDelegate)
            m_pDelegate->setScale(m_fScale);
    }
    // Kept current even before the label exists, since setUp hands m_font to the label it makes.
    LdFontManager::instance()->fontFamily(
        m_font, LdFontManager::defaultFontFamily(),
        LdDpiMetrics::scaleLength(kBaseFontPixelSize, kBaseFontPixelSize, m_fScale));
    if (m_pEmptyLabel) {
        m_pEmptyLabel->setFont(m_font);
        m_pEmptyLabel->setFixedSize(listSize);
    }
}

int LdNewsListView::rowCount() const
{
    return m_pItemModel ? m_pItemModel->rowCount() : 0;
}

LdNewsEntry LdNewsListView::entryAt(int row) const
{
    // item() gives null outside the model, so the range is checked before the result is
    // dereferenced.
    if (!m_pItemModel || row < 0 || row >= m_pItemModel->rowCount())
        return LdNewsEntry();
    return m_pItemModel->item(row)->data(LdNewsListViewDelegate::kEntryRole).value<LdNewsEntry>();
}

void LdNewsListView::leaveEvent(QEvent* event)
{
    if (m_pDelegate)
        m_pDelegate->hideTip();
    QWidget::leaveEvent(event);
}
