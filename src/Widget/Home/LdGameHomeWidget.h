#pragma once

#include "Widget/Home/LdNewsEntry.h"
#include "Widget/Home/LdNewsTab.h"

#include <QList>
#include <QMap>
#include <QSize>
#include <QWidget>

class LdNewItemHeaderButton;
class LdNewsCarouselWidget;
class QGridLayout;
class QLabel;
class QSpacerItem;
class QVBoxLayout;

// The news block at the top of the page column: a row of tab captions over a two-row news list
// per tab, on the news background. A clicked row opens its article in the browser. It keeps
// copies of the feed's tabs and news, taken from LdGameModelManager by updateNewsHeaders:
//
//     page->clearData();
//     page->updateNewsHeaders();   // on every new feed
class LdGameHomeWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize kBaseSize{454, 158};
    static constexpr int kBaseTopSpace = 8;
    static constexpr int kNewsClickEvent = 10064;

    explicit LdGameHomeWidget(QWidget* parent = nullptr);
    ~LdGameHomeWidget() override;

    // Tabs and pages from the feed the home data manager holds now.
    void updateNewsHeaders();
    // Removes pages, tabs and lists; the first tab is selected next.
    void clearData();
    void setDPIScale(float scale);
    // Opens item itemIndex of tab tabIndex: its own address, else "<news page>/detail/<number>".
    void openNewsDetail(int tabIndex, int itemIndex);

    int selectedIndex() const { return m_selectedIndex; }
    QList<LdNewItemHeaderButton*> headerButtons() const { return m_headerButtons; }
    LdNewsCarouselWidget* carousel() const { return m_carousel; }
    QLabel* backgroundLabel() const { return m_bgLabel; }
    QList<LdNewsTab> newsTitles() const { return m_newsTitles; }
    QMap<int, QList<LdNewsEntry>> newsMap() const { return m_newsMap; }
    int topSpace() const { return m_topSpace; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void selectTab(int index);

    QLabel* m_bgLabel = nullptr;
    QGridLayout* m_headerLayout = nullptr;
    int m_selectedIndex = 0;
    QList<LdNewItemHeaderButton*> m_headerButtons;
    LdNewsCarouselWidget* m_carousel = nullptr;
    QList<LdNewsTab> m_newsTitles;
    QMap<int, QList<LdNewsEntry>> m_newsMap;
    QSize m_size{kBaseSize};
    QSize m_minSize{kBaseSize};
    QSpacerItem* m_topSpacer = nullptr;
    int m_topSpace = kBaseTopSpace;
    int m_minTopSpace = kBaseTopSpace;
    QVBoxLayout* m_innerLayout = nullptr;
    float m_fScale = 1.0f;
};
