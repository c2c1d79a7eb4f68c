#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <type_traits>

class QSpacerItem;
class QVBoxLayout;

// The 454 x 675 column right of the logo that stacks the content pages, top to bottom: the game
// home page (news tabs), the news page (banners) and the download home page (game area), a gap of
// 12 between two pages. A page that is not there is left out with its gap.
//
// Each page is one line in the constructor, in stacking order, naming its own scaling call and,
// for the news pages, what a news update does to it:
//
//     addPage(new LdDownHomeWidget(), &LdDownHomeWidget::setDPIScale);
//     addPage(new LdNewsHomeWidget(), &LdNewsHomeWidget::setScale,
//             [](LdNewsHomeWidget* page) { page->clear(); page->updateData(); });
//
// and is found again by its type: page<LdDownHomeWidget>().
class LdHomeMainWidget : public QWidget
{
    Q_OBJECT
public:
    explicit LdHomeMainWidget(QWidget* parent = nullptr);

    // Rescales the column and passes the scale to every page.
    void setScale(float scale);

    template <class Page> Page* page() const
    {
        for (const Entry& entry : m_lstPages) {
            if (auto* found = qobject_cast<Page*>(entry.page.data()))
                return found;
        }
        return nullptr;
    }
    int pageCount() const { return m_lstPages.size(); }
    // The gaps between the pages.
    QList<QSpacerItem*> gaps() const { return m_lstGaps; }

    // Puts page under the pages added before (with a gap between them) and keeps how to scale it
    // (a member taking the float scale, or a callable taking the page and the scale) and, when
    // given, what new news data does to it (a callable taking the page).
    template <class Page, class Scale, class Refresh = std::nullptr_t>
    Page* addPage(Page* page, Scale scale, Refresh refresh = nullptr)
    {
        Entry entry;
        entry.page = page;
        entry.scale = [page, scale](float s) { std::invoke(scale, page, s); };
        if constexpr (!std::is_same_v<Refresh, std::nullptr_t>)
            entry.refresh = [page, refresh] { std::invoke(refresh, page); };
        addEntry(page, entry);
        return page;
    }

public slots:
    // New news data: each news page clears and refills itself.
    void refreshPages();

private:
    struct Entry
    {
        QPointer<QWidget> page;
        std::function<void(float)> scale;
        std::function<void()> refresh;
    };

    void addEntry(QWidget* page, const Entry& entry);
    int gapHeight() const;

    QVBoxLayout* m_pLayout = nullptr;
    QList<Entry> m_lstPages;
    QList<QSpacerItem*> m_lstGaps;
    float m_fScale = 1.0f;
};
