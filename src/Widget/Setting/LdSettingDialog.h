#pragma once

#include "Widget/Base/LdBaseDialog.h"

#include <QFont>
#include <QJsonArray>
#include <QPointer>
#include <QSize>
#include <QStringList>

class LdCommonAlert;
class LdSettingChooseButton;
class QButtonGroup;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

// The launcher's settings: language (after a restart it offers), start with the desktop session,
// what the window's close button does, a download speed limit, the game folder (open it, or
// locate an installed game), the launcher version and the agreement links. Nothing is stored until
// "确认"; the folder and link buttons act at once. Built per opening without parent:
//
//     auto* dialog = new LdSettingDialog();
//     moveToParentCenter(mainWindow, dialog);
//     dialog->exec();
//
// The restart question of a language change outlives the dialog: it is a window of its own that
// frees itself once answered.
class LdSettingDialog : public LdBaseDialog
{
    Q_OBJECT
public:
    static constexpr QSize kBaseSize{616, 700};
    static constexpr int kMinSpeedLimit = 100;
    static constexpr int kMaxSpeedLimit = 102400;
    static constexpr int kFolderEvent = 10091;
    static constexpr int kAgreementEvent = 10074;
    static constexpr int kStatusEvent = 10073;

    LdSettingDialog();
    ~LdSettingDialog() override;

    // Every size, margin and font for max(1.0, factor).
    void setScale(float factor);
    void setDPIScale(float scale) override { setScale(scale); }

    // Stores every setting, announces a new speed limit, offers the restart for a new language and
    // reports what changed. The confirm button runs it, then closes the dialog.
    void setupUserConfig();

    // Reports the current settings as the "setting_status" tracking event (once per start).
    static void reportSettingStatus();
    // The "changes" list of that event.
    static QJsonArray settingChanges();

    // The edit's text as a limit: below 100 gives "100", above 102400 gives "102400", text that is
    // not a number counts as 0.
    static QString clampedSpeedText(const QString& text);
    // The stored "speedLimit" in KB/s; 0 when missing, not a whole number or negative.
    static qlonglong storedSpeedLimit(QString* storedText = nullptr);

    QString gamePath() const { return m_strGamePath; }
    bool isSpeedLimitOn() const { return m_bSpeedLimit; }
    // The open restart question of the last language change, or null.
    LdCommonAlert* restartAlert() const;
    float appliedScale() const { return m_fScale; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTitleBar();
    void buildContent();
    void buildSpeedLimitArea();
    void buildGameFolderArea();
    void buildBottomButtons();
    QLabel* makeRowTitle(const QString& text);
    void onLimitToggled(bool checked);
    void clampSpeedEdit();
    void onCloseChoice(LdSettingChooseButton* clicked);
    void onOpenFolder();
    void onLocateGame();
    void onRedirectResult(bool succeed, const QString& dirPath, bool isNeedDownload);
    void openAgreement(const QString& name, const QString& url);
    void showGamePath();
    void offerRestart();

    // Language state when the dialog opened.
    QStringList m_lstLanguageNames;
    QString m_lastLanaguge;
    QString m_strLastLanguageCode;
    int m_nLanguageIndex = 0;
    bool m_bSpeedLimit = false;
    QString m_strGamePath;
    QPointer<LdCommonAlert> m_pRestartAlert;

    QString m_strCloseStyle;
    QString m_strConfirmStyle;
    QString m_strCancelStyle;
    QString m_strLinkStyle;
    QString m_strComboStyle;
    QString m_strRadioStyle;
    QFont m_contentFont;
    const QSize m_minimumSize = kBaseSize;
    float m_fScale = 1.0f;

    QVBoxLayout* m_pMainLayout = nullptr;
    QWidget* m_pTitleBar = nullptr;
    QHBoxLayout* m_pTitleLayout = nullptr;
    QLabel* m_pTitleLabel = nullptr;
    QPushButton* m_pCloseBtn = nullptr;
    QGridLayout* m_pGrid = nullptr;
    QList<QLabel*> m_lstRowTitles;
    QComboBox* m_pLanguageCombo = nullptr;
    LdSettingChooseButton* m_pAutoStartBtn = nullptr;
    LdSettingChooseButton* m_pQuitBtn = nullptr;
    LdSettingChooseButton* m_pTrayBtn = nullptr;
    QHBoxLayout* m_pCloseChoiceLayout = nullptr;
    QWidget* m_pSpeedLimitArea = nullptr;
    QVBoxLayout* m_pSpeedLimitLayout = nullptr;
    QWidget* m_pLimitConfigWidget = nullptr;
    QRadioButton* m_pUnLimitRadio = nullptr;
    QRadioButton* m_pLimitRadio = nullptr;
    QButtonGroup* m_pSpeedGroup = nullptr;
    QLineEdit* m_pSpeedLimitLineEdit = nullptr;
    QLabel* m_pPromptLabel = nullptr;
    QWidget* m_pFolderArea = nullptr;
    QVBoxLayout* m_pFolderLayout = nullptr;
    QLineEdit* m_pPathEdit = nullptr;
    QPushButton* m_pOpenFolderBtn = nullptr;
    QPushButton* m_pLocateBtn = nullptr;
    QLabel* m_pLocateHint = nullptr;
    QLabel* m_pVersionLabel = nullptr;
    QHBoxLayout* m_pLinkLayout = nullptr;
    QPushButton* m_pAgreementBtn = nullptr;
    QPushButton* m_pPrivacyBtn = nullptr;
    QLabel* m_pDivider = nullptr;
    QHBoxLayout* m_pBottomLayout = nullptr;
    QPushButton* m_pCancelBtn = nullptr;
    QPushButton* m_pConfirmBtn = nullptr;
};
