/*
 * Lays out three labels at fixed pixel positions and keeps them hidden until setCurrentPage
 * accepts an index, fills in both numbers and shows them.
 */
#include "Widget/Home/LdScrollPageWidget.h"

#include "System/LdFontManager.h"

#include <QLabel>
#include <QPixmap>

namespace {
void setPixelFont(QLabel* label, int pixelSize)
{
    QFont font = label->font();
    LdFontManager::instance()->fontFamily(font, LdFontManager::defaultFontFamily(), pixelSize);
    label->setFont(font);
}
} // namespace

LdScrollPageWidget::LdScrollPageWidget(QWidget* parent) : QWidget(parent)
{
    // Only a starting size: LdScrollView later fixes it at 67 by 40, which the labels need, as
    // they reach down to y 34 and a child is clipped to its parent.
    setFixedHeight(8);
    setMinimumWidth(20);

    m_pCurrentLabel = new QLabel(this);
    m_pCurrentLabel->setObjectName(QStringLiteral("currentPageLabel"));
    m_pCurrentLabel->setGeometry(18, 0, 27, 28);
    m_pCurrentLabel->setStyleSheet(QStringLiteral("QLabel{color:white;}"));
    m_pCurrentLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setPixelFont(m_pCurrentLabel, 20);

    m_pLineLabel = new QLabel(this);
    m_pLineLabel->setObjectName(QStringLiteral("pageLineLabel"));
    m_pLineLabel->setGeometry(39, 10, 13, 16);
    m_pLineLabel->setScaledContents(true);
    const QPixmap line(QStringLiteral(":/ld/home/scroll_line.png"));
    if (!line.isNull())
        m_pLineLabel->setPixmap(line);

    m_pCountLabel = new QLabel(this);
    m_pCountLabel->setObjectName(QStringLiteral("pageCountLabel"));
    m_pCountLabel->setGeometry(49, 20, 19, 14);
    m_pCountLabel->setStyleSheet(QStringLiteral("QLabel{color:rgba(255,255,255,128);}"));
    m_pCountLabel->setAlignment(Qt::AlignCenter);
    setPixelFont(m_pCountLabel, 14);

    // Hidden explicitly, so showing the parent does not bring them up.
    m_pCurrentLabel->hide();
    m_pLineLabel->hide();
    m_pCountLabel->hide();
}

void LdScrollPageWidget::setCurrentPage(int index)
{
    // Pages count from 0, so a count of 3 accepts 0 to 2, and a count of 0 accepts none. A refused
    // index keeps the previous number.
    if (index < 0 || index >= m_nPageCount)
        return;
    m_nCurrentPage = index;
    // Index 0 of 3 pages reads "01" over "03".
    m_pCurrentLabel->setText(QString::asprintf("%02d", index + 1));
    m_pCurrentLabel->show();
    m_pLineLabel->show();
    m_pCountLabel->setText(QString::asprintf("%02d", m_nPageCount));
    m_pCountLabel->show();
}
