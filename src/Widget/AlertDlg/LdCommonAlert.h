#pragma once

#include "Widget/Base/LdBaseDialog.h"
#include "Widget/Base/LdDpiMetrics.h"

#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

// The launcher's general question and message box (556 x 364): a title, a scrollable body, a close
// button, a grey left button that rejects and a gold right button that accepts.
//
//     LdCommonAlert alert(LdCommonAlert::tr("提示"), text, LdCommonAlert::tr("取消"),
//                         LdCommonAlert::tr("确定"));
//     alert.setCancelVisible(false);                  // a lone, centred "确定"
//     moveToParentCenter(mainWindow, &alert);
//     if (alert.exec() == 1) ...                      // right button; left, close and Escape give 0
//
// Sizes follow the UI scale when built and on setDPIScale (clamped to at least 1.0); the close
// button keeps the size it was built with.
class LdCommonAlert : public LdBaseDialog
{
    Q_OBJECT
public:
    LdCommonAlert(const QString& title, const QString& content, const QString& leftText,
                  const QString& rightText);
    ~LdCommonAlert() override;

    void setDPIScale(float scale) override;
    // Hidden, the lone right button sits centred in its row.
    void setCancelVisible(bool visible);
    void setCloseVisible(bool visible);
    void setTitleAndContent(const QString& title, const QString& content);

    QString title() const { return m_strTitle; }
    QString content() const { return m_strContent; }

private:
    void buildLayout(float scale);

    QWidget* m_pTitleWidget = nullptr;
    QVBoxLayout* m_pMainLayout = nullptr;
    QLabel* m_pTitleLabel = nullptr;
    QHBoxLayout* m_pTitleLayout = nullptr;
    QPushButton* m_pCloseBtn = nullptr;
    QVBoxLayout* m_pScrollLayout = nullptr;
    QLabel* m_pContentLabel = nullptr;
    QHBoxLayout* m_pLineLayout = nullptr;
    QLabel* m_pLineLabel = nullptr;
    QHBoxLayout* m_pButtonLayout = nullptr;
    QPushButton* m_pRightBtn = nullptr;
    QPushButton* m_pLeftBtn = nullptr;
    QScrollArea* m_pScrollArea = nullptr;
    QSpacerItem* m_pButtonSpacer = nullptr;

    QString m_strConfirmStyle;
    QString m_strCancelStyle;
    QString m_strTitle;
    QString m_strContent;
    QString m_strLeftText;
    QString m_strRightText;

    LdDpiMetrics m_dpi;
};
