/*
 * Stacks two picture labels in one column, the first at the top behind a fixed indent, the second
 * centred at the bottom. The constructor hands both labels and the widget itself to m_dpi with
 * their base sizes, so a later scale change only has to call apply. Both picture setters go
 * through one static helper, which decides between clearing, replacing and keeping the label's
 * picture.
 */
#include "Widget/Home/LdExtentdWidget.h"

#include "UiState/LdUIManager.h"
#include "Widget/Base/LdStartupPictures.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace {
constexpr QSize kWidgetSize(778, 660);
constexpr QSize kLogoSize(260, 132);
constexpr QSize kExtraSize(774, 200);
} // namespace

LdExtentdWidget::LdExtentdWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName("LdExtentdWidget");
    m_logoLabel = new QLabel(this);
    m_logoLabel->setObjectName("m_logoLabel");
    // The label stretches its pixmap to its own size, so a scale change needs no new picture.
    m_logoLabel->setScaledContents(true);
    m_extraLabel = new QLabel(this);
    m_extraLabel->setObjectName("m_extraLabel");
    m_extraLabel->setScaledContents(true);

    auto* logoRow = new QHBoxLayout();
    logoRow->setContentsMargins(0, 0, 0, 0);
    logoRow->addSpacing(38);
    logoRow->addWidget(m_logoLabel);
    logoRow->addStretch();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addSpacing(8);
    column->addLayout(logoRow);
    column->addStretch();
    column->addWidget(m_extraLabel, 0, Qt::AlignHCenter | Qt::AlignBottom);

    using Rounding = LdDpiMetrics::SizeRounding;
    // The pictures first: the layout places them when the column takes its new size.
    m_dpi.fixedSize(m_logoLabel, kLogoSize, Rounding::Truncate);
    m_dpi.fixedSize(m_extraLabel, kExtraSize, Rounding::Truncate);
    m_dpi.fixedSize(this, kWidgetSize, Rounding::Truncate);
    // Starts at the scale the UI has now; later changes come in through setDPIScale.
    m_dpi.apply(LdUIManager::getInstance()->getDPIScale());
}

void LdExtentdWidget::setDPIScale(float scale)
{
    m_dpi.apply(scale);
}

void LdExtentdWidget::setLogoPixmap(const QString& path)
{
    setPicture(m_logoLabel, path);
}

void LdExtentdWidget::setExtraPixmap(const QString& path)
{
    setPicture(m_extraLabel, path);
}

void LdExtentdWidget::setPicture(QLabel* label, const QString& path)
{
    if (path.isEmpty()) {
        label->clear();
        return;
    }
    // The logo may have been decoded ahead at start-up.
    const QPixmap picture = LdStartupPictures::take(path);
    if (!picture.isNull())
        label->setPixmap(picture);
}
