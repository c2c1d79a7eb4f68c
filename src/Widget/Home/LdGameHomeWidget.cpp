/*
 * Builds one header button and one carousel page per news tab and opens the article behind a
 * clicked row. The position in m_newsTitles ties everything together: it is also the button's
 * index, the carousel's page index and the tabIndex that comes back with a clicked item.
 * updateNewsHeaders only appends pages and buttons, so clearData has to run before each refill or
 * the indexes no longer match. Everything visible sits inside m_bgLabel, which stays hidden while
 * there are no tabs to show.
 */
#include "Widget/Home/LdGameHomeWidget.h"

#include "Common/LdLog.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdAppInfo.h"
#include "UiState/LdUIManager.h"
#include "Update/LdGameModelManager.h"
#include "Update/LdGameNewsModel.h"
#include "Update/LdGameNewsTitleModel.h"
#include "Utils/LdInputValidator.h"
#include "Utils/LdUrlOpener.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Base/LdDpiMetrics.h"
#include "Widget/Home/LdNewItemHeaderButton.h"
#include "Widget/Home/LdNewsCarouselWidget.h"

#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QSpacerItem>
#include <QUrl>
#include <QVBoxLayout>

namespace {
constexpr auto kTruncate = LdDpiMetrics::SizeRounding::Truncate;
constexpr QSize kTabRowEndSpace(30, 48);

// The result is a temporary, so its constData may only be used within the same statement.
QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}
} // namespace

LdGameHomeWidget::LdGameHomeWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName("LdGameHomeWidget");
    m_fScale = LdDpi::clampScale(LdUIManager::getInstance()->getDPIScale());
    setFixedSize(LdDpiMetrics::scaleSize(m_size, m_minSize, m_fScale, kTruncate));
    m_topSpace = LdDpiMetrics::scaleLength(m_topSpace, m_minTopSpace, m_fScale);

    m_carousel = new LdNewsCarouselWidget();
    m_headerLayout = new QGridLayout();
    m_bgLabel = new QLabel(this);
    m_bgLabel->setObjectName("gameHomeBackground");
    // setFixedSize above has already resized this widget, so size() is the scaled size even before
    // it is shown.
    m_bgLabel->setFixedSize(size());
    const QPixmap background(QStringLiteral(":/ld/backgroud/news_bg.png"));
    if (!background.isNull())
        m_bgLabel->setPixmap(background);
    m_bgLabel->setScaledContents(true);
    m_bgLabel->hide();

    m_innerLayout = new QVBoxLayout(m_bgLabel);
    m_innerLayout->setContentsMargins(0, 0, 0, 0);
    m_innerLayout->setSpacing(0);
    m_headerLayout->setContentsMargins(0, 0, 0, 0);
    m_headerLayout->setVerticalSpacing(0);
    m_headerLayout->setHorizontalSpacing(0);
    m_innerLayout->addLayout(m_headerLayout);
    // The layout owns the spacer; the pointer is kept so that setDPIScale can change its height.
    m_topSpacer = new QSpacerItem(0, m_topSpace, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_innerLayout->addItem(m_topSpacer);
    // The carousel was created without a parent; adding it to this layout makes it a child of
    // m_bgLabel, so it is hidden and destroyed with that label.
    m_innerLayout->addWidget(m_carousel, 0, Qt::AlignHCenter | Qt::AlignBottom);
    m_innerLayout->addSpacing(160);
    m_innerLayout->addSpacing(12);
    connect(m_carousel, &LdNewsCarouselWidget::didSelectedItem, this, &LdGameHomeWidget::openNewsDetail);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_bgLabel);
}

LdGameHomeWidget::~LdGameHomeWidget() = default;

void LdGameHomeWidget::updateNewsHeaders()
{
    LdGameModelManager* manager = LdGameModelManager::instance();
    QList<LdGameNewsTitleModel*> titles;
    QMap<int, QList<LdGameNewsModel*>*> news;
    manager->getGuidanceList(titles);
    manager->getNewsModelMap(news);

    // Copies: the manager frees these records on its next feed.
    m_newsTitles.clear();
    for (const LdGameNewsTitleModel* title : qAsConst(titles)) {
        // Null records are skipped, so tab indexes count the kept tabs, not the positions in the
        // feed's list.
        if (title)
            m_newsTitles.append(LdNewsTab{title->getTitle(), title->getContentId()});
    }
    m_newsMap.clear();
    for (auto it = news.cbegin(); it != news.cend(); ++it) {
        if (it.value())
            m_newsMap.insert(it.key(), LdNewsEntry::fromModels(*it.value()));
    }

    // A tab whose key has no news still passes an empty list, which keeps the calls in step with
    // the tab order.
    for (const LdNewsTab& tab : qAsConst(m_newsTitles))
        m_carousel->addPage(m_newsMap.value(tab.key));
    m_carousel->setScale(m_fScale);

    if (!m_headerLayout)
        return;
    for (int i = 0; i < m_newsTitles.size(); ++i) {
        auto* button = new LdNewItemHeaderButton();
        button->setText(m_newsTitles.at(i).title, i);
        button->setSelected(i == m_selectedIndex);
        m_headerLayout->addWidget(button, 0, i, Qt::AlignHCenter | Qt::AlignBottom);
        m_headerButtons.append(button);
        connect(button, &LdNewItemHeaderButton::clicked, this, &LdGameHomeWidget::selectTab);
    }
    m_bgLabel->show();
    // The end space takes the column after the last button: with three tabs the buttons fill
    // columns 0 to 2 and the spacer column 3.
    m_headerLayout->addItem(new QSpacerItem(kTabRowEndSpace.width(), kTabRowEndSpace.height(),
                                            QSizePolicy::Fixed, QSizePolicy::Fixed),
                            0, m_newsTitles.size(), 2, 1);
    // Runs last so that the buttons just created get the current scale too.
    setDPIScale(m_fScale);
}

void LdGameHomeWidget::selectTab(int index)
{
    if (index == m_selectedIndex)
        return;
    // The old button must be unselected before m_selectedIndex is overwritten, or the wrong one
    // would be changed.
    if (m_selectedIndex >= 0 && m_selectedIndex < m_headerButtons.size())
        m_headerButtons.at(m_selectedIndex)->setSelected(false);
    m_selectedIndex = index;
    m_carousel->showPage(index);
}

void LdGameHomeWidget::openNewsDetail(int tabIndex, int itemIndex)
{
    // After clearData the title list is empty, so every index is refused here.
    if (tabIndex < 0 || tabIndex >= m_newsTitles.size())
        return;
    // The map is keyed by content id, not by tab position: if tab 1 has key 7, its rows are found
    // under 7.
    const auto it = m_newsMap.constFind(m_newsTitles.at(tabIndex).key);
    if (it == m_newsMap.constEnd() || itemIndex < 0 || itemIndex >= it.value().size())
        return;
    const LdNewsEntry& entry = it.value().at(itemIndex);
    const QString address = !entry.jumpUrl.isEmpty() ? entry.jumpUrl
                                                     : QStringLiteral("%1/detail/%2")
                                                           .arg(LdAppInfo::instance()->getNewsUrl())
                                                           .arg(entry.articleNumber);
    const QUrl url(address, QUrl::TolerantMode);
    // Only web pages: a server-given "file:" address or a bare path opens nothing.
    if (!LdUrlOpener::isWebUrl(url)) {
        LD_LOGI("url unvalid:%s", logText(address).constData());
        return;
    }
    // Items of type 1 or lower open without a click event.
    if (entry.type > 1) {
        auto* data = new LdTrackEventData(kNewsClickEvent, QStringLiteral("news_click"));
        data->addProperty(QStringLiteral("news_url"), address);
        data->addProperty(QStringLiteral("news_type"), entry.category);
        data->addProperty(QStringLiteral("news_name"), entry.content);
        LdTrackReportThread::instance()->pushReportTrackData(data);
    }
    LdUrlOpener::openWebUrl(url);
}

void LdGameHomeWidget::clearData()
{
    qDebug().noquote() << QStringLiteral("VAVOVIDIS LdGameHomeWidget::clearData");
    m_carousel->clearPages();
    if (m_headerLayout) {
        // takeAt hands over the item and returns null once the layout is empty. Deleting an item
        // does not delete its widget, so the button is deleted separately; the end spacer has no
        // widget and goes with its item. Buttons die at once, so this must not run inside one of
        // their own signals.
        while (QLayoutItem* item = m_headerLayout->takeAt(0)) {
            if (QWidget* widget = item->widget()) {
                widget->setParent(nullptr);
                delete widget;
            }
            delete item;
        }
    }
    // These pointers now dangle, and setDPIScale walks this list.
    m_headerButtons.clear();
    m_newsTitles.clear();
    // The next updateNewsHeaders marks the button at this index as selected.
    m_selectedIndex = 0;
    m_bgLabel->hide();
}

void LdGameHomeWidget::setDPIScale(float scale)
{
    m_fScale = LdDpi::clampScale(scale);
    const QSize size = LdDpiMetrics::scaleSize(m_size, m_minSize, m_fScale, kTruncate);
    setFixedSize(size);
    m_bgLabel->setFixedSize(size);
    for (LdNewItemHeaderButton* button : qAsConst(m_headerButtons))
        button->setScale(m_fScale);
    m_carousel->setScale(m_fScale);
    // Scaled from the constant, because m_topSpace already holds a scaled value and would
    // compound: at 1.5, 8 gives 12, but a second call would turn 12 into 18.
    m_topSpace = LdDpiMetrics::scaleLength(kBaseTopSpace, m_minTopSpace, m_fScale);
    m_topSpacer->changeSize(0, m_topSpace, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // A spacer does not tell its layout about changeSize; without this the layout could keep using
    // the old height.
    m_innerLayout->invalidate();
}

void LdGameHomeWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
}

void LdGameHomeWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}
