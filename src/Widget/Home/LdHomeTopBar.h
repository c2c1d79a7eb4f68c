#pragma once

#include "Widget/Base/LdDpiMetrics.h"

#include <QWidget>

class LdIssueSetting;
class LdSocialMedia;
class QHBoxLayout;
class QLabel;
class QPushButton;

// The bar across the top of the main window: icon and title on the left, the social and issue
// bars in the middle, the repair, settings, minimise and close buttons on the right. The window is
// dragged by it. Its buttons only emit; the main window runs the flows.
class LdHomeTopBar : public QWidget
{
    Q_OBJECT
public:
    explicit LdHomeTopBar(QWidget* parent = nullptr);

    // A non-empty path whose picture loads becomes the icon; the title label gets title.
    void setIconAndTitle(const QString& iconPath, const QString& title);
    void setScale(float scale);
    // Shows or hides the repair button and its filler together.
    void showRepairBtn(bool show);
    void setRepairBtnEnabled(bool enabled);
    // As a click: emits repairTool when the button is enabled, hidden or not.
    void clickRepairBtn();
    // The main window's enter event, for the issue bar's hover tips.
    void hideIssueTips();

    QPushButton* repairButton() const { return m_pRepairBtn; }
    QPushButton* settingButton() const { return m_pSettingBtn; }
    QPushButton* minimizeButton() const { return m_pMinBtn; }
    QPushButton* closeButton() const { return m_pCloseBtn; }
    QLabel* iconLabel() const { return m_pIconLabel; }
    QLabel* titleLabel() const { return m_pTitleLabel; }
    QLabel* fillerLabel() const { return m_pFillerLabel; }
    QLabel* backgroundLabel() const { return m_pBgLabel; }
    LdIssueSetting* issueSetting() const { return m_pIssueSetting; }
    LdSocialMedia* socialMedia() const { return m_pSocialMedia; }

signals:
    void repairTool();
    void openSettingView();
    void closeWindow();
    void minimizeWindow();

private:
    QPushButton* addButton(QHBoxLayout* row, const QString& objectName, const QString& styleFile);

    QPushButton* m_pRepairBtn = nullptr;
    QPushButton* m_pSettingBtn = nullptr;
    QPushButton* m_pMinBtn = nullptr;
    QPushButton* m_pCloseBtn = nullptr;
    QLabel* m_pIconLabel = nullptr;
    QLabel* m_pTitleLabel = nullptr;
    QLabel* m_pFillerLabel = nullptr;
    QLabel* m_pBgLabel = nullptr;
    LdIssueSetting* m_pIssueSetting = nullptr;
    LdSocialMedia* m_pSocialMedia = nullptr;
    LdDpiMetrics m_dpi;
};
