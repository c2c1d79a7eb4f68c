/*
 * Builds a one-line text tip on the shared pop-up: an arrow row above a bold label, in one column.
 * Construction fixes the scaled sizes once; setText and limitWidth later change only the label and
 * fit the window around it. The whole text is kept apart from the label, so a cut never loses it,
 * but setText puts the uncut text back and limitWidth has to be called again after it.
 */
#include "Widget/IssueTracking/LdIssueCellWidget.h"

#include "UiState/LdUIManager.h"
#include "Widget/Base/LdDpiMetrics.h"
#include "Widget/IssueTracking/LdIssueImage.h"

#include <QFontMetrics>
#include <QLabel>

#include <QVBoxLayout>
#include <algorithm>

LdIssueCellWidget::LdIssueCellWidget(const QString& text, LdIssueImage* owner, float scale)
    : LdFeedPopup(owner), m_strText(text)
{
    setUpUI(scale < 0.0f ? LdUIManager::getInstance()->getDPIScale() : scale);
}

void LdIssueCellWidget::setUpUI(float scale)
{
    m_size = LdDpiMetrics::scaleSize(kBaseSize, kBaseSize, scale, LdDpiMetrics::SizeRounding::Truncate);
    m_nLabelHeight = LdDpiMetrics::scaleLength(kBaseLabelHeight, kBaseLabelHeight, scale);
    scaleArrowAndFont(scale);
    // Only the height is capped; the width is free to follow the text.
    setMaximumHeight(m_size.height());
    resize(m_size);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The arrow centred over the panel.
    column->addWidget(makeArrowRow(ArrowRow::Narrow, QStringLiteral(":/ld/issuetracking/top_arrow.png"),
                                   QStringLiteral("issueCell")),
                      0, Qt::AlignHCenter | Qt::AlignTop);

    m_pLabel = new QLabel();
    m_pLabel->setObjectName("issueCellLabel");
    // Server text: never read as rich text.
    m_pLabel->setTextFormat(Qt::PlainText);
    m_pLabel->setFont(m_font);
    m_pLabel->setStyleSheet(QStringLiteral("QLabel{color:rgb(41,43,47);font-weight:bold;}"));
    m_pLabel->setFixedHeight(m_nLabelHeight);
    m_pLabel->setContentsMargins(16, 6, 16, 6);
    m_pLabel->setAlignment(Qt::AlignCenter);
    if (!m_strText.isEmpty())
        m_pLabel->setText(m_strText);
    m_pLabel->adjustSize();
    column->addWidget(m_pLabel, 1);
    adjustSize();
}

void LdIssueCellWidget::setText(const QString& text)
{
    m_strText = text;
    m_pLabel->setText(text);
    m_pLabel->adjustSize();
    adjustSize();
}

void LdIssueCellWidget::limitWidth(int maxWidth)
{
    // A limit of zero or less is ignored. A cell that already fits is left alone, so a larger
    // limit does not bring cut text back.
    if (maxWidth <= 0 || width() <= maxWidth)
        return;
    // The label is drawn bold by its style sheet.
    QFont bold = m_font;
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // All the width that is not text, measured with the text shown now. A cell 200 wide whose text
    // takes 150 has 50 of it, so a limit of 120 leaves 70 for the text.
    const int chrome = width() - metrics.horizontalAdvance(m_pLabel->text());
    m_pLabel->setText(metrics.elidedText(m_strText, Qt::ElideRight, std::max(0, maxWidth - chrome)));
    m_pLabel->adjustSize();
    adjustSize();
    if (width() > maxWidth)
        resize(maxWidth, height());
}
