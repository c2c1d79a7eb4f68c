#pragma once

#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

class LdIssueCellWidget;
class LdIssueModel;
class LdIssueSetting;
class QLabel;
class QVBoxLayout;

// One tool of the issue-tracking bar: its cached icon over a hover or pushed background, a tip
// under it while hovered, and a click that opens the tool's page. It copies what it shows from its
// record, so the bar may free the records of a feed it replaces.
class LdIssueImage : public QWidget
{
public:
    static constexpr QSize kBaseSize{54, 60};
    static constexpr QSize kBaseIconSize{28, 28};
    static constexpr int kToolClickEvent = 10066;

    // record may be null: an empty icon without tip and without page.
    LdIssueImage(const LdIssueModel* record, LdIssueSetting* bar);
    ~LdIssueImage() override;

    void setDPIScale(float scale);
    bool isHover() const { return m_bHover; }
    void setHover(bool hover);
    // Hides the tip when the cursor is on neither the icon nor the tip.
    void checkHideTip();

    QString iconPath() const { return m_strIconPath; }
    QString jumpUrl() const { return m_strJumpUrl; }
    QString tip() const { return m_strTip; }
    QString name() const { return m_strName; }
    bool isPressed() const { return m_bPressed; }
    LdIssueCellWidget* tipCell() const { return m_pCell; }
    QLabel* iconLabel() const { return m_pIconLabel; }

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setUpUI();
    void makeTipCell();
    void hideTip();
    void openPage();
    QRect screenRect(const QWidget* widget) const;

    bool m_bHasRecord = false;
    QString m_strIconPath;
    QString m_strJumpUrl;
    QString m_strTip;
    QString m_strName;
    LdIssueCellWidget* m_pCell = nullptr;
    QPointer<LdIssueSetting> m_pBar;
    bool m_bHover = false;
    bool m_bPressed = false;
    QPixmap m_icon;
    QPixmap m_hoverBg;
    QPixmap m_pushedBg;
    QLabel* m_pIconLabel = nullptr;
    QVBoxLayout* m_pLayout = nullptr;
    float m_fScale = 1.0f;
};
