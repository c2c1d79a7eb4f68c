/*
 * Draws a button whose mark shows a flag kept by this class, not by QPushButton. A click changes
 * nothing here; the owner answers didClicked() with setChecked(). The icon size must be set before
 * the mark, which is scaled to it.
 */
#include "Widget/Setting/LdSettingChooseButton.h"

#include "System/LdFontManager.h"
#include "UiState/LdUIManager.h"
#include "Widget/Base/LdDpiMetrics.h"

#include <QPixmap>
#include <QtGlobal>

LdSettingChooseButton::LdSettingChooseButton(bool checked, QWidget* parent) : QPushButton(parent)
{
    setStyleSheet(QStringLiteral(
        "QPushButton{background:rgba(0,0,0,2);border:1px solid rgba(0,0,0,0);color:rgba(108,102,94,255)}"));
    m_fScale = qMax(1.0f, LdUIManager::getInstance()->getDPIScale());
    QFont buttonFont = font();
    LdFontManager::instance()->fontFamily(
        buttonFont, LdFontManager::defaultFontFamily(),
        LdDpiMetrics::scaleLength(kBaseFontPixelSize, kBaseFontPixelSize, m_fScale));
    setFont(buttonFont);
    setIconSize(iconSizeFor(m_fScale));
    setChecked(checked);
    // QPushButton's own checkable state stays off: the owner decides.
    connect(this, &QPushButton::clicked, this, &LdSettingChooseButton::didClicked);
}

LdSettingChooseButton::~LdSettingChooseButton() = default;

// A factor of 1.25 gives 30 x 30; 0.8 is raised to 1.0 and gives 24 x 24.
QSize LdSettingChooseButton::iconSizeFor(float factor)
{
    const float s = qMax(1.0f, factor);
    const QSize size(qRound(kBaseIconSize.width() * s), qRound(kBaseIconSize.height() * s));
    if (size.width() < kMinimumIconSize.width() || size.height() < kMinimumIconSize.height())
        return kMinimumIconSize;
    return size;
}

// Hides QPushButton's function of the same name, which is not virtual: a call through a base
// pointer does not come here. A picture that fails to load leaves the button without an icon.
void LdSettingChooseButton::setChecked(bool checked)
{
    m_bChecked = checked;
    const QPixmap mark(checked ? QStringLiteral(":/ld/setting/select_btn.png")
                               : QStringLiteral(":/ld/setting/gray_btn.png"));
    setIcon(mark.isNull() ? QIcon()
                          : QIcon(mark.scaled(iconSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void LdSettingChooseButton::setScale(float factor)
{
    m_fScale = qMax(1.0f, factor);
    QFont buttonFont = font();
    LdFontManager::instance()->fontFamily(
        buttonFont, LdFontManager::defaultFontFamily(),
        LdDpiMetrics::scaleLength(kBaseFontPixelSize, kBaseFontPixelSize, m_fScale));
    setFont(buttonFont);
    setIconSize(iconSizeFor(m_fScale));
    // Keeps the state and redraws its mark at the new size.
    setChecked(m_bChecked);
}
