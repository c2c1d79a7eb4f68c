#pragma once

#include <QWidget>

class QLabel;

// The carousel's page number, "01" over "03" with a slanted line between them. Its labels stay
// hidden until a page inside the page count is set; the carousel gives it no count, so the dots
// alone mark the current banner.
class LdScrollPageWidget : public QWidget
{
    Q_OBJECT
public:
    explicit LdScrollPageWidget(QWidget* parent = nullptr);

    // Shows index + 1 and the page count, each as two digits; an index outside the count does
    // nothing.
    void setCurrentPage(int index);
    int currentPage() const { return m_nCurrentPage; }
    int pageCount() const { return m_nPageCount; }

private:
    int m_nCurrentPage = 0;
    int m_nPageCount = 0;
    QLabel* m_pCurrentLabel = nullptr;
    QLabel* m_pLineLabel = nullptr;
    QLabel* m_pCountLabel = nullptr;
};
