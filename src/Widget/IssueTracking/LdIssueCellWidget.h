#pragma once

#include <QFont>
#include <QPointer>
#include <QSize>
#include <QWidget>

class LdIssueImage;
class QLabel;

// The tip pop-up under an issue-tracking icon, and under a news row: a white panel with rounded
// corners below a small arrow, holding one line of server text (shown as plain text). A frameless
// tool window; sized for the DPI scale at construction, so a new scale means a new cell.
class LdIssueCellWidget : public QWidget
{
public:
    static constexpr int kCornerRadius = 6;
    static constexpr QSize kBaseSize{88, 50};
    static constexpr QSize kBaseArrowSize{12, 6};
    static constexpr int kBaseLabelHeight = 40;
    static constexpr int kBaseFontPixelSize = 14;

    // owner: the icon whose hover state a leave ends; none for the news rows. A negative scale
    // takes the DPI scale of LdUIManager.
    explicit LdIssueCellWidget(const QString& text, LdIssueImage* owner = nullptr, float scale = -1.0f);

    void setText(const QString& text);
    QString text() const { return m_strText; }
    QLabel* label() const { return m_pLabel; }
    QWidget* arrowWidget() const { return m_pArrow; }
    int arrowHeight() const { return m_arrowSize.height(); }

protected:
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUpUI(float scale);
    void updateShape();

    QString m_strText;
    QPointer<LdIssueImage> m_pOwner;
    QLabel* m_pLabel = nullptr;
    QWidget* m_pArrow = nullptr;
    QSize m_size;
    QSize m_arrowSize;
    int m_nLabelHeight = kBaseLabelHeight;
    QFont m_font;
};
