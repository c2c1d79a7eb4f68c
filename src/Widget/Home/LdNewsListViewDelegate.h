#pragma once

#include <QFont>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QSize>
#include <QStyledItemDelegate>

class LdIssueCellWidget;

// Paints one news row: a stripe on even rows, a gold mark on the hovered row, the title elided to
// its column and the date to the right. A tooltip event shows the row's full title in a tip cell
// under the row.
class LdNewsListViewDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // The row's LdNewsEntry.
    static constexpr int kEntryRole = Qt::UserRole + 1;
    static constexpr QSize kBaseRowSize{400, 44};
    static constexpr int kBaseTitleWidth = 340;
    static constexpr int kBaseDateLeft = 370;
    static constexpr int kBaseTitlePixelSize = 15;
    static constexpr int kBaseDatePixelSize = 14;

    explicit LdNewsListViewDelegate(QObject* parent = nullptr);
    ~LdNewsListViewDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    void setScale(float factor);
    float scale() const { return m_fScale; }
    // Hides the tip and forgets the hovered row.
    void hideTip();

    QFont titleFont() const { return m_titleFont; }
    QFont dateFont() const { return m_dateFont; }
    LdIssueCellWidget* tip() const { return m_pTip; }
    QModelIndex hoveredRow() const { return m_hoveredRow; }

private:
    // Where the tip of row (screen coordinates) may go: the main window on its screen.
    static QRect tipBounds(const QRect& row);
    void applyFonts();

    QFont m_titleFont;
    QFont m_dateFont;
    float m_fScale = 1.0f;
    QPixmap m_rowBackground;
    LdIssueCellWidget* m_pTip = nullptr;
    QPersistentModelIndex m_hoveredRow;
};
