#pragma once

#include "Widget/IssueTracking/LdFeedPopup.h"

#include <QSize>
#include <QString>

class LdIssueImage;
class QLabel;

// The tip pop-up under an issue-tracking icon, and under a news row: a white panel with rounded
// corners below a small arrow, holding one line of server text (shown as plain text). A frameless
// tool window; sized for the DPI scale at construction, so a new scale means a new cell.
class LdIssueCellWidget : public LdFeedPopup
{
public:
    static constexpr QSize kBaseSize{88, 50};
    static constexpr int kBaseLabelHeight = 40;

    // owner: the icon whose hover state a leave ends; none for the news rows. A negative scale
    // takes the DPI scale of LdUIManager.
    explicit LdIssueCellWidget(const QString& text, LdIssueImage* owner = nullptr, float scale = -1.0f);

    void setText(const QString& text);
    // A cell wider than maxWidth shows its text cut short with "…" so that it fits; text() stays whole.
    void limitWidth(int maxWidth);
    QString text() const { return m_strText; }
    QLabel* label() const { return m_pLabel; }

private:
    void setUpUI(float scale);

    QString m_strText;
    QLabel* m_pLabel = nullptr;
    QSize m_size;
    int m_nLabelHeight = kBaseLabelHeight;
};
