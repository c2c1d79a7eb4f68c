#pragma once

#include "Widget/Home/LdNewsEntry.h"

#include <QFont>
#include <QList>
#include <QSize>
#include <QWidget>

class LdGameNewsModel;
class LdHandCursorListView;
class LdNewsListViewDelegate;
class QLabel;
class QSortFilterProxyModel;
class QStandardItemModel;
class QVBoxLayout;

// One page of news rows: at most the row limit of entries, painted by LdNewsListViewDelegate, or
// the feed's description when the page has none. Rows hold copies of the entries they show.
class LdNewsListView : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize kBaseSize{424, 90};
    static constexpr QSize kBaseListSize{422, 90};
    static constexpr int kBaseFontPixelSize = 18;

    explicit LdNewsListView(QWidget* parent = nullptr);
    ~LdNewsListView() override;

    // 0: no limit.
    void setRowLimit(int limit) { m_nRowLimit = limit; }
    int rowLimit() const { return m_nRowLimit; }

    // Fills the rows from copies of the records; a null list does nothing.
    void setUp(const QList<LdGameNewsModel*>* list);
    void setUp(const QList<LdNewsEntry>& entries);
    void setScale(float factor);

    // Null until the first setUp.
    LdHandCursorListView* rowView() const { return m_pRowView; }
    QLabel* emptyLabel() const { return m_pEmptyLabel; }
    LdNewsListViewDelegate* delegate() const { return m_pDelegate; }
    QStandardItemModel* itemModel() const { return m_pItemModel; }
    QSortFilterProxyModel* proxyModel() const { return m_pProxyModel; }
    QFont listFont() const { return m_font; }
    int rowCount() const;
    // The entry of a shown row; a default entry when there is none.
    LdNewsEntry entryAt(int row) const;

signals:
    void didSelectedIndex(int row);

protected:
    void leaveEvent(QEvent* event) override;

private:
    int m_nRowLimit = 0;
    float m_fScale = 1.0f;
    QFont m_font;
    QStandardItemModel* m_pItemModel = nullptr;
    QLabel* m_pEmptyLabel = nullptr;
    LdHandCursorListView* m_pRowView = nullptr;
    LdNewsListViewDelegate* m_pDelegate = nullptr;
    QSortFilterProxyModel* m_pProxyModel = nullptr;
    QVBoxLayout* m_pLayout = nullptr;
};
