/*
 * Lays out the lower part of an update window as a column of a progress bar, a row of labels and a
 * row of buttons. setState decides what is visible, and the constructor, the action button and
 * retryDownload all go through it. The widget transfers nothing itself: it emits start and stop,
 * and its owner feeds it through setProgress. Each block registers a callback that sizes it, and
 * setScale applies them again for a new scale.
 */
#include "Widget/Setting/LdDownloadBottomWidget.h"

#include "System/LdFontManager.h"
#include "UiState/LdUIManager.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/Common/LdProgressLineBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// QWidget::font() gives a const reference, so the font is changed in a copy and then set back.
void setPixelFont(QWidget* widget, int pixelSize)
{
    QFont font = widget->font();
    LdFontManager::instance()->fontFamily(font, LdFontManager::defaultFontFamily(), pixelSize);
    widget->setFont(font);
}

const QColor kLabelColor(91, 84, 74);
} // namespace

LdDownloadBottomWidget::LdDownloadBottomWidget(int state, bool forced, QWidget* parent)
    : QWidget(parent), m_nState(state), m_bForced(forced)
{
    // A border-image stretches to the size of its button, so the same pictures serve at different
    // scales.
    m_strConfirmStyle = QStringLiteral(
        "QPushButton{border-image:url(:/ld/button/btn_confirm_normal_230_52.png);color:rgb(255,255,255);"
        "border:none;}"
        "QPushButton:hover{border-image:url(:/ld/button/btn_confirm_hover_230_52.png);}"
        "QPushButton:pressed{border-image:url(:/ld/button/btn_confirm_pressed_230_52.png);}");
    m_strCancelStyle = QStringLiteral(
        "QPushButton{border-image:url(:/ld/button/btn_cancel_normal_230_52.png);color:rgb(24,24,24);"
        "border:none;}"
        "QPushButton:hover{border-image:url(:/ld/button/btn_cancel_hover_230_52.png);}"
        "QPushButton:pressed{border-image:url(:/ld/button/btn_cancel_pressed_230_52.png);}");
    const float scale = LdUIManager::getInstance()->getDPIScale();

    m_pLayout = new QVBoxLayout(this);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    m_pLayout->setSpacing(0);

    m_pLineBar = new LdProgressLineBar(false, this);
    m_pLineBar->setObjectName(QStringLiteral("lineBar"));
    m_pLineBar->setBackgroundColor(QColor(170, 170, 170));
    m_pLineBar->setProgressColor(QColor(205, 181, 107));
    m_pLayout->addWidget(m_pLineBar, 0, Qt::AlignCenter);
    // The sizes in these callbacks are those at scale 1. The lambdas capture this and are held in
    // a member, so they do not outlive the widget.
    m_scaleCallbacks.add(
        [this](float s) {
            m_pLineBar->setFixedSize(LdDpiCallbacks::size(QSize(562, 24), s));
            m_pLineBar->setFontScale(s);
        },
        scale);

    m_pLabelLayout = new QHBoxLayout;
    m_pLabelLayout->setSpacing(0);
    // This spacing and the one after the labels must stay the first and last items of the row. The
    // scale callback finds them by index, here 0 and 4 around three labels, and calls
    // spacerItem(), which is null for an item that holds a widget.
    m_pLabelLayout->addSpacing(15);
    auto makeLabel = [this](const QString& objectName, const QString& text, Qt::Alignment alignment) {
        auto* label = new QLabel(text, this);
        label->setObjectName(objectName);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(alignment | Qt::AlignVCenter);
        setWidgetTextColor(label, kLabelColor);
        m_pLabelLayout->addWidget(label, 0, alignment);
        return label;
    };
    m_pCompletionLabel = makeLabel(QStringLiteral("completionLabel"), tr("更新完成"), Qt::AlignCenter);
    m_pLeftTimeLabel = makeLabel(QStringLiteral("leftTimeLabel"), QString(), Qt::AlignLeft);
    m_pSpeedLabel = makeLabel(QStringLiteral("speedLabel"), QString(), Qt::AlignRight);
    m_pLabelLayout->addSpacing(15);
    m_pLayout->addLayout(m_pLabelLayout);
    m_scaleCallbacks.add(
        [this](float s) {
            m_pLabelLayout->setContentsMargins(LdDpiCallbacks::margins(QMargins(0, 8, 0, 12), s));
            // The two spacings around the labels.
            for (int index : {0, m_pLabelLayout->count() - 1})
                m_pLabelLayout->itemAt(index)->spacerItem()->changeSize(
                    LdDpiCallbacks::length(15, s), 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
            for (QLabel* label : {m_pCompletionLabel, m_pLeftTimeLabel, m_pSpeedLabel}) {
                setPixelFont(label, LdDpiCallbacks::length(12, s));
                label->setFixedHeight(LdDpiCallbacks::length(16, s));
            }
            // changeSize alone does not tell the layout that anything changed; without this the
            // old spacing could stay until something else causes a new layout.
            m_pLabelLayout->invalidate();
        },
        scale);

    m_pButtonLayout = new QHBoxLayout;
    m_pButtonLayout->setContentsMargins(0, 0, 0, 0);
    auto makeButton = [this](const QString& objectName, const QString& text, const QString& style) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(objectName);
        button->setStyleSheet(style);
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    m_pRestartBtn = makeButton(QStringLiteral("restartButton"), tr("重新启动"), m_strConfirmStyle);
    m_pButtonLayout->addWidget(m_pRestartBtn, 0, Qt::AlignCenter);
    connect(m_pRestartBtn, &QPushButton::clicked, this, &LdDownloadBottomWidget::restart);
    // Only a forced update has an exit button. Otherwise m_pExitBtn stays null, so code that uses
    // it has to test it first, as setState and the callback below do.
    if (m_bForced) {
        m_pExitBtn = makeButton(QStringLiteral("exitButton"), tr("退出"), m_strCancelStyle);
        m_pButtonLayout->addWidget(m_pExitBtn, 0, Qt::AlignLeft);
        connect(m_pExitBtn, &QPushButton::clicked, this, &LdDownloadBottomWidget::exit);
    }
    m_pActionBtn = makeButton(QStringLiteral("actionButton"), tr("暂停"), m_strConfirmStyle);
    m_pButtonLayout->addWidget(m_pActionBtn, 0, Qt::AlignRight);
    connect(m_pActionBtn, &QPushButton::clicked, this, &LdDownloadBottomWidget::onActionClicked);
    m_pLayout->addLayout(m_pButtonLayout);
    m_scaleCallbacks.add(
        [this](float s) {
            for (QPushButton* button : {m_pRestartBtn, m_pExitBtn, m_pActionBtn}) {
                if (!button)
                    continue;
                setPixelFont(button, LdDpiCallbacks::length(18, s));
                button->setFixedSize(LdDpiCallbacks::size(QSize(230, 52), s));
            }
        },
        scale);

    // Comes last because it touches the bar, the labels and the buttons, which all have to exist
    // by now.
    setState(state);
}

LdDownloadBottomWidget::~LdDownloadBottomWidget() = default;

void LdDownloadBottomWidget::setState(int state)
{
    // A range test, so it depends on the numeric order of the states: a new one placed between
    // Finished and Paused counts as known without further code. Checking is named separately where
    // it matters. A value that is neither in the range nor Checking hides the bar, the labels and
    // the buttons.
    const bool known = state >= Finished && state <= Paused;
    const bool progress = state == Finished || state == Downloading || state == Paused || state == Checking;
    m_pLineBar->setVisible(progress);
    // Fills the bar whatever the last reported progress was, and drops the size text.
    if (state == Finished)
        m_pLineBar->setValue(100.0f, QString());
    m_pCompletionLabel->setVisible(state == Finished);
    m_pRestartBtn->setVisible(state == Finished);
    m_pRestartBtn->setText(tr("重新启动"));
    // In a forced update the way out stays on offer until the update has finished, when the
    // restart button takes its place.
    if (m_pExitBtn)
        m_pExitBtn->setVisible((known && state != Finished) || state == Checking);
    m_pActionBtn->setVisible(known && state != Finished);
    // Other states leave the text as it was.
    if (state == Ready)
        m_pActionBtn->setText(tr("更新"));
    else if (state == Downloading)
        m_pActionBtn->setText(tr("暂停"));
    else if (state == Paused)
        m_pActionBtn->setText(tr("继续"));
    m_pLeftTimeLabel->setVisible(state == Downloading || state == Paused);
    m_pSpeedLabel->setVisible(state == Downloading || state == Paused);
    // The check has a progress of its own: the download's last time and speed mean nothing now.
    if (state == Checking) {
        m_pLeftTimeLabel->clear();
        m_pSpeedLabel->clear();
    }
    m_nState = state;
}

void LdDownloadBottomWidget::setProgress(float value, const QString& sizeValue, const QString& leftTime,
                                         const QString& speed)
{
    // A null string means no news and leaves its label alone, while an empty one that is not null
    // replaces the text and leaves just the fixed words. A call with a null leftTime and the speed
    // "300KB" moves the bar, keeps the time shown and sets the speed to "下载速度：300KB/S".
    m_pLineBar->setValue(value, sizeValue);
    if (!leftTime.isNull())
        m_pLeftTimeLabel->setText(tr("剩余时间：") + leftTime);
    if (!speed.isNull())
        m_pSpeedLabel->setText(tr("下载速度：%1/S").arg(speed));
}

void LdDownloadBottomWidget::retryDownload(const QString& sizeText, float percent)
{
    // The state goes first so that the bar and both labels are visible, then neutral values
    // replace those of the failed try. The bar resumes at percent instead of zero. The signal is
    // last, so a directly connected slot finds the widget ready and its own updates are not
    // overwritten.
    setState(Downloading);
    m_pLineBar->setValue(percent, sizeText);
    m_pLeftTimeLabel->setText(tr("剩余时间：") + QStringLiteral("-:-:-"));
    m_pSpeedLabel->setText(tr("下载速度：%1/S").arg(QStringLiteral("0KB")));
    emit start();
}

void LdDownloadBottomWidget::setTrackColor(const QColor& color)
{
    if (m_pLineBar)
        m_pLineBar->setBackgroundColor(color);
}

void LdDownloadBottomWidget::setTextColor(const QColor& color)
{
    // Reaches only the text inside the bar; the labels below keep kLabelColor.
    if (m_pLineBar)
        m_pLineBar->setTextColor(color);
}

void LdDownloadBottomWidget::setScale(float scale)
{
    m_scaleCallbacks.apply(scale);
}

void LdDownloadBottomWidget::onActionClicked()
{
    // Ready and Paused both emit start, so the receiver has to tell a first start from a resume by
    // itself. In states other than these and Downloading a click does nothing.
    if (m_nState == Ready || m_nState == Paused) {
        // Switched before the signal goes out: if a directly connected slot fails at once and sets
        // another state, that state stands.
        setState(Downloading);
        emit start();
    } else if (m_nState == Downloading) {
        setState(Paused);
        emit stop();
    }
}
