#pragma once

#include "Widget/IssueTracking/LdFeedIcon.h"

#include <QPixmap>
#include <QSize>
#include <QString>

class LdIssueCellWidget;
class LdIssueModel;
class LdIssueSetting;
class QLabel;

// One tool of the issue-tracking bar: its cached icon over a hover or pushed background, a tip
// under it while hovered, and a click that opens the tool's page. The icon is decoded off the main
// thread and shows a moment after the tool. It copies what it shows from its record, so the bar
// may free the records of a feed it replaces.
class LdIssueImage : public LdFeedIcon
{
public:
    static constexpr QSize kBaseSize{54, 60};
    static constexpr QSize kBaseIconSize{28, 28};
    static constexpr int kToolClickEvent = 10066;

    // record may be null: an empty icon without tip and without page.
    LdIssueImage(const LdIssueModel* record, LdIssueSetting* bar);
    ~LdIssueImage() override;

    void setDPIScale(float scale) override;
    // Hides the tip when the cursor is on neither the icon nor the tip.
    void checkHideTip();

    QString iconPath() const { return m_strIconPath; }
    QString jumpUrl() const { return m_strJumpUrl; }
    QString tip() const { return m_strTip; }
    QString name() const { return m_strName; }
    bool isPressed() const { return m_bPressed; }
    LdIssueCellWidget* tipCell() const;
    QLabel* iconLabel() const { return m_pIconLabel; }

protected:
    void makePopup() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setUpUI();
    // The cached icon arrives decoded later.
    void requestIcon();
    void openPage();

    bool m_bHasRecord = false;
    QString m_strIconPath;
    QString m_strJumpUrl;
    QString m_strTip;
    QString m_strName;
    bool m_bPressed = false;
    QPixmap m_icon;
    QPixmap m_hoverBg;
    QPixmap m_pushedBg;
    QLabel* m_pIconLabel = nullptr;
};
