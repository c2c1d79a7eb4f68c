#pragma once

#include "Widget/Home/LdNewsEntry.h"

#include <QList>
#include <QMutex>
#include <QSize>
#include <QWidget>

class LdGameNewsModel;
class LdNewsListView;

// The news list area of the game home page: one page of entries per tab, one page shown at a time
// in a two-row list. Pages are copies, so a new feed may free the records at any time.
class LdNewsCarouselWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize kBaseSize{422, 110};
    static constexpr int kRowLimit = 2;

    explicit LdNewsCarouselWidget(QWidget* parent = nullptr);

    // Appends a copy of the list; a null list is ignored. The first page is shown at once.
    void addPage(const QList<LdGameNewsModel*>* list);
    void addPage(const QList<LdNewsEntry>& entries);
    // Removes every page and shows an empty list; the next page shown is page 0.
    void clearPages();
    // 0, or -1 without pages. An index out of range wraps; the current page does nothing.
    int showPage(int index);
    void setScale(float factor);

    int pageCount() const;
    int currentPage() const { return m_nCurrentPage; }
    LdNewsListView* listView() const { return m_pListView; }

signals:
    // A row of the current page was clicked.
    void didSelectedItem(int colum, int row);

private:
    void placeListView();

    mutable QMutex m_mutex;
    QList<QList<LdNewsEntry>> m_lstPages;
    int m_nCurrentPage = 0;
    LdNewsListView* m_pListView = nullptr;
    float m_fScale = 1.0f;
};
