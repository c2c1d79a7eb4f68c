/*
 * Builds the dialog that lists install-log lines and hands out one shared instance of it.
 * appendLine puts a row into the item model; the row passes through the filter proxy to the list
 * view, where the delegate sizes and paints it. Design sizes are registered with m_dpi while the
 * constructor builds the layout, and apply puts them into effect at its end and again in
 * setDPIScale. The delegate holds a scale of its own, so setDPIScale updates both before it lays
 * the list out afresh.
 */
#include "Widget/Common/LdLogDialog.h"

#include "Common/LdSingleton.h"
#include "UiState/LdUIManager.h"
#include "Widget/Common/LdLogListViewDelegate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QResizeEvent>
#include <QSortFilterProxyModel>
#include <QSpacerItem>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {
const char* const kBackground = ":/ld/backgroud/setting.png";
const char* const kCloseStyle =
    "QPushButton{border-image:url(:/ld/setting/close_normal.png);border:none;background-repeat: "
    "no-repeat;background-position: center center}QPushButton:hover{border-image:url(:/ld/setting/"
    "close_hover.png);border:none;background-position: center center}QPushButton:pressed{border-image:"
    "url(:/ld/setting/close_pressed.png);border:none;background-position: center center}";
// The delegate paints the rows itself, so their text colour comes from there and not from the
// ::item rule.
const char* const kListStyle =
    "QAbstractItemView {background-color:transparent;border: 0px groove gray;}                       "
    "            QAbstractItemView::item{color:#808080;background-color:transparent}";
const int kListBottomSpace = 51;
} // namespace

LdLogDialog* LdLogDialog::getInstance()
{
    return LdSingleton<LdLogDialog>::instance([] { return new LdLogDialog(); });
}

LdLogDialog* LdLogDialog::existingInstance()
{
    // Asks first, because getInstance would build the dialog just to answer the question.
    return LdSingleton<LdLogDialog>::exists() ? getInstance() : nullptr;
}

LdLogDialog::LdLogDialog() : LdBaseDialog(kBackground), m_strCloseStyle(QString::fromLatin1(kCloseStyle))
{
    setObjectName("LdLogDialog");
    setWindowFlags(windowFlags() | Qt::Tool);

    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    auto* topSpace = new QSpacerItem(0, 24, QSizePolicy::Minimum, QSizePolicy::Fixed);
    mainLayout->addItem(topSpace);
    m_dpi.spacer(mainLayout, topSpace, QSize(0, 24), QSizePolicy::Minimum, QSizePolicy::Fixed);

    // The title sits at the left like the other light dialogs' titles.
    auto* titleRow = new QHBoxLayout();
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(0);
    auto* leftSide = new QSpacerItem(48, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    titleRow->addItem(leftSide);
    m_dpi.spacer(titleRow, leftSide, QSize(48, 0), QSizePolicy::Fixed, QSizePolicy::Minimum);
    m_pTitleLabel = new QLabel(tr("安装日志"), this);
    m_pTitleLabel->setObjectName("titleLabel");
    m_pTitleLabel->setStyleSheet("QLabel{color:rgb(24,24,24);background-color:rgba(0,0,0,2)}");
    m_dpi.font(m_pTitleLabel, 20);
    titleRow->addWidget(m_pTitleLabel, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, so at scale 1 the close button starts at 640 - 48 - 48 =
    // 544.
    titleRow->addStretch(1);
    m_pCloseButton = new QPushButton(this);
    m_pCloseButton->setObjectName("closeButton");
    m_pCloseButton->setFocusPolicy(Qt::NoFocus);
    m_pCloseButton->setCursor(Qt::PointingHandCursor);
    m_pCloseButton->setStyleSheet(m_strCloseStyle);
    m_dpi.fixedSize(m_pCloseButton, QSize(48, 48));
    connect(m_pCloseButton, &QPushButton::clicked, this, &QDialog::accept);
    titleRow->addWidget(m_pCloseButton);
    auto* rightSide = new QSpacerItem(48, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    titleRow->addItem(rightSide);
    m_dpi.spacer(titleRow, rightSide, QSize(48, 0), QSizePolicy::Fixed, QSizePolicy::Minimum);
    mainLayout->addLayout(titleRow);

    m_pListView = new QListView(this);
    m_pListView->setObjectName("logList");
    m_pListView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_pListView->setStyleSheet(kListStyle);
    m_pListView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pListView->setContentsMargins(0, 0, 0, 0);
    m_pListView->setSpacing(1);
    m_pListView->setViewMode(QListView::ListMode);
    m_dpi.fixedSize(m_pListView, QSize(572, 344));
    mainLayout->addSpacing(0);
    // Centred: (640 - 572) / 2 leaves 34 px on each side at scale 1.
    mainLayout->addWidget(m_pListView, 0, Qt::AlignHCenter);
    mainLayout->addSpacing(kListBottomSpace);

    m_pDelegate = new LdLogListViewDelegate(this);
    // The view takes ownership of neither its delegate nor its model, so each is given a parent
    // that deletes it.
    m_pListView->setItemDelegate(m_pDelegate);
    m_pItemModel = new QStandardItemModel(this);
    m_pFilterModel = new QSortFilterProxyModel(m_pListView);
    m_pFilterModel->setSourceModel(m_pItemModel);
    m_pFilterModel->setFilterRole(Qt::UserRole);
    m_pFilterModel->setDynamicSortFilter(true);
    // The view's indexes belong to the proxy; map them to the source before using them on
    // m_pItemModel.
    m_pListView->setModel(m_pFilterModel);

    m_dpi.fixedSize(this, QSize(640, 464));
    // The delegate keeps the scale it was built with until the first setDPIScale.
    m_dpi.apply(LdUIManager::getInstance()->getDPIScale());
}

LdLogDialog::~LdLogDialog() = default;

void LdLogDialog::setDPIScale(float scale)
{
    // Comes first, since the next line reads the scale that this call settles.
    m_dpi.apply(scale);
    m_pDelegate->setScale(m_dpi.appliedScale());
    // Rows are sized by the delegate; a new height needs a new layout of the list.
    m_pListView->doItemsLayout();
}

// The text goes into the delegate's own role, not the display role, so readers of the model have
// to ask for kTextRole. An empty text still adds a row.
void LdLogDialog::appendLine(const QString& text)
{
    auto* item = new QStandardItem();
    item->setData(text, LdLogListViewDelegate::kTextRole);
    item->setEditable(false);
    // The model owns the item from here on. It is filled before it is added, so the view gets one
    // finished row instead of an insertion followed by changes.
    m_pItemModel->appendRow(item);
}

void LdLogDialog::resizeEvent(QResizeEvent* event)
{
    resize(event->size());
    QDialog::resizeEvent(event);
}
