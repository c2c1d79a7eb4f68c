#pragma once

#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

class LdImageLabel;
class LdScrollPageWidget;
class QHBoxLayout;
class QLabel;
class QPixmap;
class QPropertyAnimation;
class QPushButton;
class QTimer;

// The banner carousel of the news page: the feed's banners in the order of their index, one shown
// at a time, sliding on every 5000 ms. Previous and next arrows appear while the mouse is over it;
// after an arrow click the next 2000 ms of the automatic slide are skipped. Dots at the bottom
// right mark the shown banner, one per banner as far as they fit inside the carousel; with more
// banners than that, the dots stand for a window of banners around the shown one. A click on the
// banner reports its jump URL.
//
//     auto* view = new LdScrollView(nullptr, QSize(454, 240));
//     connect(view, &LdScrollView::cliecked, this, [](const QString* url) { ... });
//     view->addPage(index, new QPixmap(...), &jumpUrl);   // the view owns the pixmap
//     view->clear();                                        // before the next feed
//
// Main thread only.
class LdScrollView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSlideIntervalMs = 5000;
    static constexpr int kSlideDurationMs = 300;
    // An automatic slide this soon after an arrow click is skipped (32-bit tick difference).
    static constexpr quint32 kArrowPauseMs = 2000;
    // The dots' distance from the bottom and side edges, and the spacing before each dot.
    static constexpr int kDotMargin = 12;
    static constexpr int kDotSpacing = 4;

    LdScrollView(QWidget* parent, const QSize& pageSize);
    ~LdScrollView() override;

    // Inserts a banner after every banner of an index not above its own and takes the picture over;
    // a null picture does nothing. The shown banner stays shown, with its dot and its URL, unless
    // the carousel is on its first page, which then shows the first banner.
    void addPage(int index, QPixmap* picture, const QString* url);
    // Shows a page, sliding to it when it is not the current one; a running slide is finished
    // first. Targets wrap around. 0, or -1 when there are no pages.
    int goToPage(int target, bool forward);
    // Stops the automatic slide and drops every banner and dot; addPage starts the slide again.
    void clear();
    // Arrows of 64 x 48 and dots of 20 x 8 times factor, each side rounded.
    void setScale(float factor);

    int currentPage() const { return m_nCurrentPage; }
    int pageCount() const { return m_lstPictures.size(); }
    // The dots that fit at the current page size and scale.
    int maxDots() const;
    // The page the first dot stands for.
    int firstDotPage() const;
    QList<int> pageIndexes() const { return m_lstIndexes; }
    QString pageUrl(int page) const { return m_lstUrls.value(page); }
    const QPixmap* pagePicture(int page) const { return m_lstPictures.value(page); }
    // The label that shows the current banner once a slide has ended.
    LdImageLabel* centreLabel() const { return m_pCentreLabel; }
    bool isSliding() const;

public slots:
    // The slide timer's step: the next page, unless an arrow was clicked within the pause.
    void startSlideAnimation();
    // Reports the current page's jump URL.
    void onClickImage();

signals:
    // A banner was clicked; url points to a copy of its jump URL, valid during the call.
    void cliecked(const QString* url);

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateControls();
    // One dot per page, as many as fit.
    void syncDots();
    // Puts the labels of a running slide where the slide ends.
    void finishSlide();
    void placeSideLabels();
    void setDotPicture(QLabel* dot, const QString& path);
    void onArrowClicked(bool forward);

    QSize m_pageSize;
    QList<int> m_lstIndexes;
    QList<QString> m_lstUrls;
    QList<QPixmap*> m_lstPictures;
    int m_nCurrentPage = 0;
    bool m_bHovered = false;
    float m_fScale = 1.0f;
    QSize m_arrowSize;

    LdImageLabel* m_pCentreLabel = nullptr;
    LdImageLabel* m_pLeftLabel = nullptr;
    LdImageLabel* m_pRightLabel = nullptr;
    QPushButton* m_pPrevButton = nullptr;
    QPushButton* m_pNextButton = nullptr;
    LdScrollPageWidget* m_pPageWidget = nullptr;
    QHBoxLayout* m_pDotsLayout = nullptr;
    QList<QLabel*> m_lstDots;
    QTimer* m_pSlideTimer = nullptr;
    quint32 m_nLastArrowTick = 0;
    QList<QPointer<QPropertyAnimation>> m_lstSlideAnimations;
};
