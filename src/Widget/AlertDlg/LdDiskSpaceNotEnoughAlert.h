#pragma once

#include "Widget/Base/LdBaseDialog.h"
#include "Widget/Base/LdDpiCallbacks.h"

#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;

// The pre-download failure alert (556 x 364): the disk is too full for the pre-download. It shows
// the space the pre-download needs and the space left, a button that opens the install folder in
// the file manager (the dialog stays open), and the left (cancel) and right (retry) buttons.
//
//     LdDiskSpaceNotEnoughAlert alert(needText, freeText, installDir, tr("取消"), tr("重试"));
//     alert.raise();
//     alert.activateWindow();
//     const int ret = alert.exec();                   // 1 retry; 0 cancel, close or Escape
//
// Scales by sizing callbacks (unclamped) from the UI scale and on setDPIScale.
class LdDiskSpaceNotEnoughAlert : public LdBaseDialog
{
    Q_OBJECT
public:
    LdDiskSpaceNotEnoughAlert(const QString& needSize, const QString& freeSize, const QString& folderPath,
                              const QString& leftText, const QString& rightText);
    ~LdDiskSpaceNotEnoughAlert() override;

    void setDPIScale(float scale) override;

private:
    void openFolder();

    QVBoxLayout* m_pMainLayout = nullptr;
    QLabel* m_pTitleLabel = nullptr;
    QHBoxLayout* m_pTitleLayout = nullptr;
    QPushButton* m_pCloseBtn = nullptr;
    QVBoxLayout* m_pContentLayout = nullptr;
    QWidget* m_pContentWidget = nullptr;
    QHBoxLayout* m_pButtonLayout = nullptr;
    QPushButton* m_pRightBtn = nullptr;
    QPushButton* m_pLeftBtn = nullptr;
    QString m_strConfirmStyle;
    QString m_strCancelStyle;
    QSpacerItem* m_pButtonSpacer = nullptr;
    QString m_strFolderPath;
    LdDpiCallbacks m_dpiScaleCallbacks;
};
