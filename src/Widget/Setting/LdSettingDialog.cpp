/*
 * Builds the settings dialog row by row, fills it with the current settings and applies the edited
 * ones on confirmation. Until then the choices live in the widgets, so closing or cancelling drops
 * them. Opening or locating the game folder acts at once; a locate request goes out through
 * LdUIManager, whose result signal brings the new path back. The constructor has to build all
 * parts before it calls setScale(), which touches nearly all of them. settingChanges() and
 * reportSettingStatus() report the current settings without looking at the widgets.
 */
#include "Widget/Setting/LdSettingDialog.h"

#include "App/LdAppManager.h"
#include "Common/LdLog.h"
#include "File/LdFilePreference.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdAppInfo.h"
#include "System/LdFontManager.h"
#include "System/LdlanguageManager.h"
#include "UiState/LdUIManager.h"
#include "Utils/LdInputValidator.h"
#include "Utils/LdUrlOpener.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/Base/LdStyleSheet.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Setting/LdSettingChooseButton.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantMap>
#include <QtGlobal>

namespace {
// Serves as the preference key and as the name in the reports; a new spelling would lose the
// stored limit and rename the report entry.
const QString kSpeedLimitKey = QStringLiteral("speedLimit");
const QString kGameExeName = QStringLiteral("Glimmer Reach.exe");

// The log calls take constData() from the returned array in the same statement, as the array is
// gone after it.
QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}

// For "autostart" and "true" this gives config = autostart and autostart_after = true. There is no
// earlier value, as settingChanges() describes a state and not a change.
QJsonObject afterOnly(const QString& config, const QString& after)
{
    QJsonObject obj;
    obj.insert(QStringLiteral("config"), config);
    obj.insert(config + QStringLiteral("_after"), after);
    return obj;
}

// A limit going from 0 to 500 gives config = speedLimit, speedLimit_before = 0 and
// speedLimit_after = 500. The setting's name is part of the two other keys.
QVariantMap change(const QString& config, const QString& before, const QString& after)
{
    QVariantMap map;
    map.insert(QStringLiteral("config"), config);
    map.insert(config + QStringLiteral("_before"), before);
    map.insert(config + QStringLiteral("_after"), after);
    return map;
}

// The words used in the reports for the close behaviour, not texts for the user.
QString closeText(bool exitOnClose)
{
    return exitOnClose ? QStringLiteral("quitapp") : QStringLiteral("minimize");
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString folderButtonStyle()
{
    return QStringLiteral(
        "QPushButton{padding-left:12px;padding-right:12px;color:rgba(187,159,94,1);border-radius:4px;"
        "border:1px solid rgba(0,0,0,0.1);background:transparent;outline:none;}"
        "QPushButton:disabled{color:white;background:rgba(181,181,181,1);}");
}
} // namespace

// Reads the languages and the game path before building, because the build methods fill their
// widgets from these members. Style sheets that depend on the scale are kept in members without
// sizes, and setScale() adds the sizes.
LdSettingDialog::LdSettingDialog() : LdBaseDialog(QStringLiteral(":/ld/backgroud/bg_616x700.png"))
{
    m_strCloseStyle =
        QStringLiteral("QPushButton{border-image:url(:/ld/setting/close_normal.png);border:none;}"
                       "QPushButton:hover{border-image:url(:/ld/setting/close_hover.png);border:none;}"
                       "QPushButton:pressed{border-image:url(:/ld/setting/close_pressed.png);border:none;}");
    m_strConfirmStyle = QStringLiteral(
        "QPushButton{color:white;border-image:url(:/ld/button/btn_confirm_normal_230_52.png);border:none;}"
        "QPushButton:hover{color:white;border-image:url(:/ld/button/btn_confirm_hover_230_52.png);}"
        "QPushButton:pressed{color:rgb(219,206,156);"
        "border-image:url(:/ld/button/btn_confirm_pressed_230_52.png);}");
    m_strCancelStyle = QStringLiteral(
        "QPushButton{color:rgb(24,24,24);border-image:url(:/ld/button/"
        "btn_cancel_normal_230_52.png);border:none;}"
        "QPushButton:hover{color:rgb(24,24,24);border-image:url(:/ld/button/btn_cancel_hover_230_52.png);}"
        "QPushButton:pressed{color:rgb(24,24,24);border-image:url(:/ld/button/"
        "btn_cancel_pressed_230_52.png);}");
    m_strLinkStyle = QStringLiteral(
        "QPushButton{color:rgb(187, 159, 94);border-image:url(:/ld/setting/priacy_bg.png);text-align:center;}"
        "QPushButton:hover{color:rgb(187, 159, 94);border-image:url(:/ld/setting/priacy_bg.png);"
        "text-align:center;}"
        "QPushButton:pressed{color:rgb(187, 159, 94);border-image:url(:/ld/setting/priacy_bg.png);"
        "text-align:center;}");
    m_strComboStyle =
        QStringLiteral("QComboBox{color:rgba(108,102,94,255);background:rgba(240, 239, 237, 1);"
                       "border:2px solid rgba(0, 0, 0, 0.1);border-radius:4px;padding-left:14px;}"
                       "QComboBox::drop-down{border:none;}"
                       "QComboBox::down-arrow{image:url(:/ld/setting/arrow.png);}"
                       "QComboBox::down-arrow:on{image:url(:/ld/setting/arrow_up.png);}"
                       "QComboBox QAbstractItemView{background:white;outline:none;}"
                       "QComboBox QAbstractItemView::item{color:#000000;}"
                       "QComboBox QAbstractItemView::item:hover{background:#E1E4E7;}"
                       "QComboBox QAbstractItemView::item:selected{color:rgba(24,24,24,255);"
                       "background:rgba(247,247,247,255);}");
    // Kept as loaded; setScale() appends the indicator size to this text each time, so sizes of
    // earlier scales do not pile up.
    m_strRadioStyle = LdStyleSheet::load(QStringLiteral(":/ld/qss/radio_btn.qss"));
    // Lets eventFilter() see the activation of the dialog itself.
    installEventFilter(this);

    const float factor = LdUIManager::getInstance()->getDPIScale();
    setWindowFlags(windowFlags() | Qt::Tool | Qt::FramelessWindowHint);
    LdFontManager::instance()->fontFamily(m_contentFont, LdFontManager::defaultFontFamily(), 14);

    QList<LdlanguageManager::LanguagePair> languages;
    LdlanguageManager::instance()->getSupportLanguageList(languages);
    m_strLastLanguageCode = LdlanguageManager::instance()->currentLanguageCode();
    // The names go into the combo box in list order, so the index found here is also the combo's
    // index. When no code matches the current one, index and name keep their initial values.
    for (int i = 0; i < languages.size(); ++i) {
        m_lstLanguageNames.append(languages.at(i).second);
        if (languages.at(i).first == m_strLastLanguageCode) {
            m_nLanguageIndex = i;
            m_lastLanaguge = languages.at(i).second;
        }
    }
    LD_LOGI("strDefaultLanguage:%s,m_lastLanaguge:%s", logText(m_strLastLanguageCode).constData(),
            logText(m_lastLanaguge).constData());

    m_strGamePath = LdUIManager::getInstance()->getRedirectPath();

    m_pMainLayout = new QVBoxLayout(this);
    m_pMainLayout->setSpacing(0);
    buildTitleBar();
    buildContent();
    // Takes up the spare height, which keeps the divider and the buttons at the bottom edge.
    m_pMainLayout->addStretch();
    auto* dividerRow = new QHBoxLayout();
    dividerRow->setContentsMargins(0, 0, 0, 0);
    m_pDivider = new QLabel();
    m_pDivider->setObjectName(QStringLiteral("settingDivider"));
    m_pDivider->setPixmap(QPixmap(QStringLiteral(":/ld/setting/line.png")));
    m_pDivider->setScaledContents(true);
    m_pDivider->setMaximumHeight(2);
    m_pDivider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    dividerRow->addWidget(m_pDivider);
    m_pMainLayout->addLayout(dividerRow);
    buildBottomButtons();
    setFocusPolicy(Qt::ClickFocus);

    // Answers the request that onLocateGame() emits. The connection ends with the dialog, so a
    // late result finds no receiver here.
    connect(LdUIManager::getInstance(), &LdUIManager::SignalUserRedirectGameRequestResult, this,
            &LdSettingDialog::onRedirectResult);
    // Comes last: it uses the widgets and layouts made above without testing them for null.
    setScale(factor);
}

LdSettingDialog::~LdSettingDialog() = default;

LdCommonAlert* LdSettingDialog::restartAlert() const
{
    return m_pRestartAlert.data();
}

// As in the other build methods, widgets are made without a parent and become children of the
// dialog once their layout is part of the main layout; the dialog then deletes them.
void LdSettingDialog::buildTitleBar()
{
    m_pTitleBar = new QWidget();
    m_pTitleBar->setObjectName(QStringLiteral("settingTitleBar"));
    m_pTitleLayout = new QHBoxLayout(m_pTitleBar);
    m_pTitleLabel = new QLabel(tr("设置"));
    m_pTitleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_pTitleLabel->setStyleSheet(QStringLiteral("QLabel{font-weight:bold}"));
    m_pTitleLayout->addWidget(m_pTitleLabel);
    m_pTitleLayout->addStretch();
    m_pCloseBtn = new QPushButton();
    m_pCloseBtn->setObjectName(QStringLiteral("closeButton"));
    m_pCloseBtn->setFocusPolicy(Qt::NoFocus);
    m_pCloseBtn->setStyleSheet(m_strCloseStyle);
    m_pTitleLayout->addWidget(m_pCloseBtn);
    // Closing is the same as cancelling: setupUserConfig() does not run.
    connect(m_pCloseBtn, &QPushButton::clicked, this, &QDialog::reject);
    m_pMainLayout->addWidget(m_pTitleBar);
}

// Adds each title to m_lstRowTitles, the list setScale() goes through; a title made without this
// method would keep its size and font at every scale.
QLabel* LdSettingDialog::makeRowTitle(const QString& text)
{
    auto* title = new QLabel(text);
    title->setStyleSheet(QStringLiteral("QLabel{font-weight:bold;color:rgba(51,51,51,255);}"));
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    title->setWordWrap(true);
    m_lstRowTitles.append(title);
    return title;
}

// Fills a grid with the titles in column 1 and the controls in column 3; column 2 holds a narrow
// spacer. The row numbers are fixed, so a new row needs a free one: the speed limit spans rows 3
// and 4, and rows 6 to 8 are empty.
void LdSettingDialog::buildContent()
{
    m_pGrid = new QGridLayout();
    m_pGrid->setVerticalSpacing(4);
    m_pGrid->addItem(new QSpacerItem(0, 30, QSizePolicy::Fixed, QSizePolicy::Expanding), 0, 0);
    m_pGrid->addItem(new QSpacerItem(2, 0, QSizePolicy::Fixed, QSizePolicy::Expanding), 0, 2);

    // Language.
    m_pGrid->addWidget(makeRowTitle(tr("启动器语言:")), 0, 1);
    m_pLanguageCombo = new QComboBox();
    m_pLanguageCombo->setObjectName(QStringLiteral("languageCombo"));
    m_pLanguageCombo->setFont(m_contentFont);
    // A plain delegate, so that the item rules of the style sheet apply.
    m_pLanguageCombo->setItemDelegate(new QStyledItemDelegate(m_pLanguageCombo));
    // No signal of the combo box is connected. setupUserConfig() reads the text on confirmation,
    // so trying out entries has no effect.
    m_pLanguageCombo->addItems(m_lstLanguageNames);
    m_pLanguageCombo->setCurrentIndex(m_nLanguageIndex);
    m_pGrid->addWidget(m_pLanguageCombo, 0, 3);

    // Start with the desktop session.
    m_pGrid->addWidget(makeRowTitle(tr("启动设置:")), 1, 1);
    LdAppManager* app = LdAppManager::instance();
    m_pAutoStartBtn = new LdSettingChooseButton(app->isAutoStart());
    m_pAutoStartBtn->setObjectName(QStringLiteral("autoStartButton"));
    m_pAutoStartBtn->setText(tr("开机自启"));
    m_pAutoStartBtn->setFocusPolicy(Qt::NoFocus);
    // The button does not toggle itself, so the mark is flipped here. The setting is written on
    // confirmation.
    connect(m_pAutoStartBtn, &LdSettingChooseButton::didClicked, this,
            [this] { m_pAutoStartBtn->setChecked(!m_pAutoStartBtn->isChecked()); });
    m_pGrid->addWidget(m_pAutoStartBtn, 1, 3, Qt::AlignLeft);

    // Close behaviour: one exclusive pair.
    m_pGrid->addWidget(makeRowTitle(tr("关闭主界面时:")), 2, 1);
    m_pCloseChoiceLayout = new QHBoxLayout();
    m_pCloseChoiceLayout->setContentsMargins(0, 0, 0, 0);
    m_pCloseChoiceLayout->setSpacing(24);
    // Both buttons start from the same flag, one of them negated, so exactly one is marked;
    // onCloseChoice() keeps it that way.
    m_pQuitBtn = new LdSettingChooseButton(app->isExitOnClose());
    m_pQuitBtn->setObjectName(QStringLiteral("quitButton"));
    m_pQuitBtn->setText(tr("退出程序"));
    m_pTrayBtn = new LdSettingChooseButton(!app->isExitOnClose());
    m_pTrayBtn->setObjectName(QStringLiteral("trayButton"));
    m_pTrayBtn->setText(tr("最小化到托盘"));
    // The lambda captures its button by value, so one handler can tell which of the two was
    // clicked.
    for (LdSettingChooseButton* button : {m_pQuitBtn, m_pTrayBtn}) {
        button->setFocusPolicy(Qt::NoFocus);
        m_pCloseChoiceLayout->addWidget(button);
        connect(button, &LdSettingChooseButton::didClicked, this, [this, button] { onCloseChoice(button); });
    }
    m_pCloseChoiceLayout->addStretch();
    m_pGrid->addLayout(m_pCloseChoiceLayout, 2, 3);

    // Speed limit.
    m_pGrid->addWidget(makeRowTitle(tr("下载限速:")), 3, 1, Qt::AlignTop);
    buildSpeedLimitArea();
    // Spans two rows, one for each radio button line, while its title stays at the top of the
    // first.
    m_pGrid->addWidget(m_pSpeedLimitArea, 3, 3, 2, 1);

    // Game folder.
    m_pGrid->addWidget(makeRowTitle(tr("游戏目录:")), 5, 1, Qt::AlignTop);
    buildGameFolderArea();
    m_pGrid->addWidget(m_pFolderArea, 5, 3);

    // Launcher version.
    m_pGrid->addWidget(makeRowTitle(tr("启动器版本:")), 9, 1);
    m_pVersionLabel = new QLabel(LdAppInfo::instance()->getLauncherVersion());
    m_pVersionLabel->setObjectName(QStringLiteral("versionLabel"));
    m_pVersionLabel->setFont(m_contentFont);
    m_pVersionLabel->setStyleSheet(QStringLiteral("QLabel{color:rgb(108, 102, 94);}"));
    m_pGrid->addWidget(m_pVersionLabel, 9, 3);

    // Agreements.
    m_pGrid->addWidget(makeRowTitle(tr("关于:")), 10, 1);
    m_pLinkLayout = new QHBoxLayout();
    m_pLinkLayout->setContentsMargins(0, 10, 0, 0);
    m_pLinkLayout->setSpacing(24);
    m_pAgreementBtn = new QPushButton(tr("用户协议"));
    m_pAgreementBtn->setObjectName(QStringLiteral("agreementButton"));
    m_pPrivacyBtn = new QPushButton(tr("隐私政策"));
    m_pPrivacyBtn->setObjectName(QStringLiteral("privacyButton"));
    for (QPushButton* link : {m_pAgreementBtn, m_pPrivacyBtn}) {
        link->setStyleSheet(m_strLinkStyle);
        link->setFont(m_contentFont);
        link->setCursor(Qt::PointingHandCursor);
        link->setFocusPolicy(Qt::NoFocus);
        m_pLinkLayout->addWidget(link);
    }
    m_pLinkLayout->addStretch();
    // The first text is the name used in the report, not a label for the user.
    connect(m_pAgreementBtn, &QPushButton::clicked, this, [this] {
        openAgreement(QStringLiteral("agreement_public"), LdAppInfo::instance()->getTermsOfServiceUrl());
    });
    connect(m_pPrivacyBtn, &QPushButton::clicked, this, [this] {
        openAgreement(QStringLiteral("personal_privacy"), LdAppInfo::instance()->getPrivacyPolicyUrl());
    });
    m_pGrid->addLayout(m_pLinkLayout, 10, 3);

    m_pMainLayout->addLayout(m_pGrid);
}

// Two radio buttons choose between no limit and the number in the edit. The stored limit picks the
// first state, with 0 standing for no limit, and m_bSpeedLimit mirrors the choice for the other
// methods.
void LdSettingDialog::buildSpeedLimitArea()
{
    m_pSpeedLimitArea = new QWidget();
    m_pSpeedLimitArea->setObjectName(QStringLiteral("speedLimitArea"));
    m_pSpeedLimitLayout = new QVBoxLayout(m_pSpeedLimitArea);
    m_pSpeedLimitLayout->setObjectName(QStringLiteral("speedLimitAreaLayout"));
    m_pSpeedLimitLayout->setContentsMargins(0, 0, 0, 0);

    auto* firstLine = new QHBoxLayout();
    firstLine->setContentsMargins(0, 0, 0, 0);
    m_pUnLimitRadio = new QRadioButton(tr("不限制"));
    m_pUnLimitRadio->setObjectName(QStringLiteral("unLimit"));
    firstLine->addWidget(m_pUnLimitRadio);
    firstLine->addStretch();
    m_pSpeedLimitLayout->addLayout(firstLine);

    m_pLimitConfigWidget = new QWidget();
    m_pLimitConfigWidget->setObjectName(QStringLiteral("limitConfigWidget"));
    auto* limitLayout = new QHBoxLayout(m_pLimitConfigWidget);
    limitLayout->setObjectName(QStringLiteral("limitConfigLayout"));
    limitLayout->setContentsMargins(0, 0, 0, 0);
    limitLayout->setSpacing(4);
    m_pLimitRadio = new QRadioButton(tr("限制"));
    m_pLimitRadio->setObjectName(QStringLiteral("limit"));
    limitLayout->addWidget(m_pLimitRadio);
    m_pSpeedLimitLineEdit = new QLineEdit();
    m_pSpeedLimitLineEdit->setObjectName(QStringLiteral("m_SpeedLimitLineEdit"));
    m_pSpeedLimitLineEdit->setFont(m_contentFont);
    // The validator lets larger numbers be typed; leaving the edit brings them into range.
    m_pSpeedLimitLineEdit->setValidator(new QIntValidator(kMinSpeedLimit, 9999999, m_pSpeedLimitLineEdit));
    m_pSpeedLimitLineEdit->setStyleSheet(QStringLiteral(
        "QLineEdit{color:rgba(24, 24, 24, 1);background:white;border:2px solid rgba(0, 0, 0, 0.1);"
        "border-radius:4px;}QLineEdit:disabled{background:rgba(240, 239, 237, 1);}"));
    // Leaving the edit is caught as an event, because QLineEdit does not emit editingFinished()
    // for a text its validator finds incomplete, such as a number below the minimum.
    m_pSpeedLimitLineEdit->installEventFilter(this);
    limitLayout->addWidget(m_pSpeedLimitLineEdit);
    m_pPromptLabel = new QLabel(tr("KB/s（100-102400）"));
    m_pPromptLabel->setObjectName(QStringLiteral("promptLabel"));
    m_pPromptLabel->setFont(m_contentFont);
    m_pPromptLabel->setStyleSheet(QStringLiteral("color:rgba(108,102,94,255)"));
    // A label has no click signal, so eventFilter() turns a click on the hint into a choice of the
    // limit.
    m_pPromptLabel->installEventFilter(this);
    limitLayout->addWidget(m_pPromptLabel);
    limitLayout->addStretch();
    m_pSpeedLimitLayout->addWidget(m_pLimitConfigWidget);

    // The two radio buttons have different parents, so Qt would not make them exclusive by itself;
    // the group does.
    m_pSpeedGroup = new QButtonGroup(m_pSpeedLimitArea);
    m_pSpeedGroup->setExclusive(true);
    for (QRadioButton* radio : {m_pUnLimitRadio, m_pLimitRadio}) {
        radio->setFont(m_contentFont);
        radio->setFocusPolicy(Qt::NoFocus);
        m_pSpeedGroup->addButton(radio);
    }

    const qlonglong stored = storedSpeedLimit();
    // A stored number outside the range is shown as it is and brought into range when the edit is
    // left or the dialog confirmed.
    if (stored != 0) {
        m_pLimitRadio->setChecked(true);
        m_bSpeedLimit = true;
        m_pSpeedLimitLineEdit->setText(QString::number(stored));
    } else {
        m_pUnLimitRadio->setChecked(true);
        m_bSpeedLimit = false;
        m_pSpeedLimitLineEdit->setEnabled(false);
    }
    // Connected after the first choice, so building does not run the slot; that is why both
    // branches above set m_bSpeedLimit themselves. One radio button is enough, since the exclusive
    // group toggles it in both directions.
    connect(m_pLimitRadio, &QRadioButton::toggled, this, &LdSettingDialog::onLimitToggled);
}

// Shows the game folder with buttons to open it and to search for an installed game. The path
// cannot be typed; it changes only through onRedirectResult().
void LdSettingDialog::buildGameFolderArea()
{
    m_pFolderArea = new QWidget();
    m_pFolderArea->setObjectName(QStringLiteral("gameFolderArea"));
    m_pFolderLayout = new QVBoxLayout(m_pFolderArea);
    m_pFolderLayout->setContentsMargins(0, 10, 0, 0);

    m_pPathEdit = new QLineEdit();
    m_pPathEdit->setObjectName(QStringLiteral("gamePathEdit"));
    // The edit may hold a shortened path, so its text must not be read back; m_strGamePath has the
    // full one.
    m_pPathEdit->setReadOnly(true);
    m_pPathEdit->setFont(m_contentFont);
    m_pPathEdit->setStyleSheet(QStringLiteral(
        "QLineEdit{padding-left:16px;padding-right:16px;color:rgba(108, 102, 94, 1);"
        "border-radius:4px;border:1px solid rgba(0, 0, 0, 0.1);background:rgba(240, 239, 237, 1);}"));
    m_pFolderLayout->addWidget(m_pPathEdit);

    m_pOpenFolderBtn = new QPushButton(tr("打开目录"));
    m_pOpenFolderBtn->setObjectName(QStringLiteral("openFolderButton"));
    m_pLocateBtn = new QPushButton(tr("查找本地游戏"));
    m_pLocateBtn->setObjectName(QStringLiteral("locateGameButton"));
    for (QPushButton* button : {m_pOpenFolderBtn, m_pLocateBtn}) {
        button->setFont(m_contentFont);
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(folderButtonStyle());
        m_pFolderLayout->addWidget(button, 0, Qt::AlignLeft);
    }
    // The game area's run decides, also while the dialog is open (a download that ends meanwhile).
    LdUIManager* ui = LdUIManager::getInstance();
    m_pLocateBtn->setEnabled(ui->IsCanRedirectGame());
    // The button is the context, so the connection ends with it and the lambda does not run on a
    // deleted button.
    connect(ui, &LdUIManager::SignalRunChanged, m_pLocateBtn,
            [this, ui] { m_pLocateBtn->setEnabled(ui->IsCanRedirectGame()); });
    connect(m_pOpenFolderBtn, &QPushButton::clicked, this, &LdSettingDialog::onOpenFolder);
    connect(m_pLocateBtn, &QPushButton::clicked, this, &LdSettingDialog::onLocateGame);

    m_pLocateHint = new QLabel(tr("请选择“%1”所在的文件夹进行定位").arg(kGameExeName));
    m_pLocateHint->setObjectName(QStringLiteral("locateHint"));
    m_pLocateHint->setWordWrap(true);
    m_pLocateHint->setStyleSheet(QStringLiteral("color: rgba(51, 51, 51, 1)"));
    m_pFolderLayout->addWidget(m_pLocateHint);
}

// Only the confirm button applies settings; cancel goes straight to reject().
void LdSettingDialog::buildBottomButtons()
{
    m_pBottomLayout = new QHBoxLayout();
    m_pCancelBtn = new QPushButton(tr("取消"));
    m_pCancelBtn->setObjectName(QStringLiteral("cancelButton"));
    m_pCancelBtn->setStyleSheet(m_strCancelStyle);
    m_pConfirmBtn = new QPushButton(tr("确认"));
    m_pConfirmBtn->setObjectName(QStringLiteral("confirmButton"));
    m_pConfirmBtn->setStyleSheet(m_strConfirmStyle);
    for (QPushButton* button : {m_pCancelBtn, m_pConfirmBtn}) {
        QFont bold = button->font();
        bold.setWeight(75);
        button->setFont(bold);
        // Without focus, a click on these buttons does not take it from the speed edit, so
        // confirming has to clamp the number itself.
        button->setFocusPolicy(Qt::NoFocus);
    }
    m_pBottomLayout->addWidget(m_pCancelBtn);
    m_pBottomLayout->addStretch();
    m_pBottomLayout->addWidget(m_pConfirmBtn);
    connect(m_pCancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // The settings are applied before accept(), so code waiting for the dialog to end already
    // finds the new values.
    connect(m_pConfirmBtn, &QPushButton::clicked, this, [this] {
        setupUserConfig();
        accept();
    });
    m_pMainLayout->addLayout(m_pBottomLayout);
}

// Computes all sizes from the base numbers, not from the current ones, so repeated changes of
// scale do not gather rounding errors. Factors below 1.0 count as 1.0.
void LdSettingDialog::setScale(float factor)
{
    const float s = qMax(1.0f, factor);
    // Stored before showGamePath() below, which measures with it.
    m_fScale = s;
    // Widths, heights and fonts truncated; margins and two-sided sizes rounded.
    auto t = [s](int n) { return int(n * s); };
    // At a scale of 1.25, r(10) gives 13 where t(10) gives 12, both from 12.5. Using one for the
    // other shifts the layout by a pixel.
    auto r = [s](int n) { return qRound(n * s); };
    auto rs = [s](int w, int h) { return QSize(qRound(w * s), qRound(h * s)); };
    auto setFontPx = [](QWidget* widget, int px) {
        QFont font = widget->font();
        LdFontManager::instance()->fontFamily(font, LdFontManager::defaultFontFamily(), px);
        widget->setFont(font);
    };

    m_pMainLayout->setContentsMargins(0, 0, 0, 0);
    m_pTitleBar->setFixedHeight(t(73));
    m_pTitleLayout->setContentsMargins(r(36), 0, r(25), 0);
    setFontPx(m_pTitleLabel, t(24));
    m_pCloseBtn->setFixedSize(rs(48, 48));

    m_pGrid->setContentsMargins(r(36), r(20), r(36), r(8));
    for (QLabel* title : qAsConst(m_lstRowTitles)) {
        title->setFixedSize(rs(168, 48));
        setFontPx(title, t(16));
    }

    // The shared font is changed first, then given to the widgets: each holds its own copy, so
    // changing the member alone would not reach them.
    LdFontManager::instance()->fontFamily(m_contentFont, LdFontManager::defaultFontFamily(), t(14));
    for (QWidget* widget : std::initializer_list<QWidget*>{
             m_pLanguageCombo, m_pUnLimitRadio, m_pLimitRadio, m_pSpeedLimitLineEdit, m_pPromptLabel,
             m_pPathEdit, m_pOpenFolderBtn, m_pLocateBtn, m_pVersionLabel, m_pAgreementBtn, m_pPrivacyBtn})
        widget->setFont(m_contentFont);

    m_pLanguageCombo->setFixedHeight(t(44));
    // The size rules follow the base style, where later rules of equal weight win. Each arg()
    // fills all places with its number: at 1.5 the arrows become 30 pixels wide and high and the
    // items at least 48 high. The arguments apply to the appended text only, not to
    // m_strComboStyle.
    m_pLanguageCombo->setStyleSheet(m_strComboStyle +
                                    QStringLiteral("QComboBox::down-arrow { width: %1px; height: %1px; }"
                                                   "QComboBox::down-arrow:on { width: %1px; height: %1px; }"
                                                   "QComboBox QAbstractItemView::item { min-height: %2px; }")
                                        .arg(t(20))
                                        .arg(t(32)));

    for (LdSettingChooseButton* button : {m_pAutoStartBtn, m_pQuitBtn, m_pTrayBtn}) {
        button->setFont(m_contentFont);
        button->setFixedHeight(t(48));
        // Called after setFont(), because it sets the button's own font size and redraws its mark.
        button->setScale(s);
    }

    // The sheet is put together once and shared by both radio buttons, which keeps their
    // indicators the same size.
    const QString radioStyle =
        m_strRadioStyle + QStringLiteral("QRadioButton::indicator{width:%1px;height:%1px;}").arg(t(24));
    m_pSpeedLimitLayout->setSpacing(t(8));
    for (QRadioButton* radio : {m_pUnLimitRadio, m_pLimitRadio}) {
        radio->setStyleSheet(radioStyle);
        radio->setFixedHeight(t(30));
    }
    m_pLimitConfigWidget->setFixedHeight(t(30));
    m_pSpeedLimitLineEdit->setFixedSize(rs(60, 24));

    m_pFolderLayout->setSpacing(t(10));
    m_pFolderLayout->setContentsMargins(0, r(10), 0, 0);
    m_pPathEdit->setFixedHeight(t(44));
    m_pOpenFolderBtn->setFixedHeight(t(28));
    m_pLocateBtn->setFixedHeight(t(28));
    setFontPx(m_pLocateHint, t(12));
    // Both the font and the scale have changed, so the path has to be shortened anew.
    showGamePath();

    m_pVersionLabel->setFixedHeight(t(48));
    m_pLinkLayout->setContentsMargins(0, r(10), 0, 0);
    m_pAgreementBtn->setMinimumSize(rs(160, 28));
    m_pPrivacyBtn->setMinimumSize(rs(160, 28));

    m_pBottomLayout->setContentsMargins(r(36), r(10), r(36), r(24));
    for (QPushButton* button : {m_pCancelBtn, m_pConfirmBtn}) {
        button->setFixedSize(rs(230, 52));
        setFontPx(button, t(16));
    }

    // When one side is too small, both are taken from the minimum, so the result is either the
    // scaled or the minimum size and not a mix.
    QSize size(t(kBaseSize.width()), t(kBaseSize.height()));
    if (size.width() < m_minimumSize.width() || size.height() < m_minimumSize.height())
        size = m_minimumSize;
    setFixedSize(size);
}

// Fits the path into 330 pixels times the scale, which is 495 at 1.5, measured with the content
// font. A longer path loses its end to an ellipsis; the tooltip still shows all of it.
void LdSettingDialog::showGamePath()
{
    const int width = int(330 * m_fScale);
    m_pPathEdit->setText(QFontMetrics(m_contentFont).elidedText(m_strGamePath, Qt::ElideRight, width));
    m_pPathEdit->setToolTip(m_strGamePath);
}

// Handles three cases: activation of the dialog, the speed edit losing focus and a click on the
// hint beside it. Other events go to the base class.
bool LdSettingDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::WindowActivate) {
        // The main window stays right under its dialog.
        if (LdHomeWidget* main = LdUIManager::getInstance()->getMainWidget()) {
            // The order matters: the main window comes up first and the dialog after it, which
            // leaves the dialog on top.
            main->raise();
            raise();
        }
        return true;
    }
    if (watched == m_pSpeedLimitLineEdit && event->type() == QEvent::FocusOut) {
        // The event is passed on after the clamp, so the edit still handles its loss of focus.
        clampSpeedEdit();
        return QDialog::eventFilter(watched, event);
    }
    if (watched == m_pPromptLabel && event->type() == QEvent::MouseButtonRelease) {
        // click() acts like a click of the user: the group unchecks the other radio button and
        // onLimitToggled() enables the edit.
        m_pLimitRadio->click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Text that is not a number, including an empty one, counts as 0 and becomes the minimum. Numbers
// outside the range become the nearer bound, and a number within it returns the text unchanged, so
// the caller can compare the two to see whether anything was corrected.
QString LdSettingDialog::clampedSpeedText(const QString& text)
{
    bool ok = false;
    qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok)
        value = 0;
    if (value < kMinSpeedLimit)
        return QString::number(kMinSpeedLimit);
    if (value > kMaxSpeedLimit)
        return QString::number(kMaxSpeedLimit);
    return text;
}

void LdSettingDialog::clampSpeedEdit()
{
    // Without a limit the edit is empty and disabled; clamping would write the minimum into it.
    if (!m_bSpeedLimit)
        return;
    const QString text = m_pSpeedLimitLineEdit->text();
    const QString clamped = clampedSpeedText(text);
    // Text is set only when it differs, which leaves the cursor alone in the normal case.
    if (clamped != text)
        m_pSpeedLimitLineEdit->setText(clamped);
}

// Reads the saved limit, where 0 means no limit; a missing entry or one that is not a number gives
// the same 0. storedText receives the number written out again, not the raw entry, so it matches
// the returned value and can stand as the old value in a report.
qlonglong LdSettingDialog::storedSpeedLimit(QString* storedText)
{
    QString text;
    bool ok = false;
    qlonglong value = 0;
    // read() signals success with 0. In the other case ok stays false, and the test below treats
    // it like a bad number.
    if (LdFilePreference::instance()->read(kSpeedLimitKey, text) == 0)
        value = text.toLongLong(&ok);
    // A negative limit means nothing to the engine: read as none.
    if (!ok || value < 0) {
        LD_LOGI("read %s empty", "speedLimit");
        value = 0;
    }
    if (storedText)
        *storedText = QString::number(value);
    return value;
}

// Keeps the flag and the edit in step with the radio button. Switching the limit off empties the
// edit, so after switching it on again the user starts from an empty field, which leaving it or
// confirming fills with the minimum.
void LdSettingDialog::onLimitToggled(bool checked)
{
    // Set before the edit is disabled: disabling an edit that has the focus makes it lose it, and
    // clampSpeedEdit() must then already see that there is no limit.
    m_bSpeedLimit = checked;
    m_pSpeedLimitLineEdit->setEnabled(checked);
    if (!checked)
        m_pSpeedLimitLineEdit->clear();
}

// A click on the marked button is ignored, so the pair cannot end up with no choice. Otherwise the
// mark moves from the other button to this one.
void LdSettingDialog::onCloseChoice(LdSettingChooseButton* clicked)
{
    if (clicked->isChecked())
        return;
    clicked->setChecked(true);
    (clicked == m_pQuitBtn ? m_pTrayBtn : m_pQuitBtn)->setChecked(false);
}

// Opens the folder in the system's file manager and reports how it went: 0 for opened, -2 when
// opening failed, -1 when the folder does not exist. Only a missing folder brings up a message for
// the user.
void LdSettingDialog::onOpenFolder()
{
    auto* data = new LdTrackEventData(kFolderEvent, QStringLiteral("gameDirectory_click"));
    const QString path = QDir::cleanPath(m_strGamePath);
    // The empty path is tested by itself, and isDir() also turns down a path that leads to a file.
    if (!path.isEmpty() && QFileInfo(path).isDir()) {
        const bool opened = LdUrlOpener::openLocalFolder(path);
        const QString message = QStringLiteral("open install path ret: %1, with url: %2")
                                    .arg(opened ? QStringLiteral("true") : QStringLiteral("false"),
                                         QUrl::fromLocalFile(path).toString());
        if (opened)
            LD_LOGI("%s", logText(message).constData());
        else
            LD_LOGW("%s", logText(message).constData());
        data->setResult(opened ? 0 : -2, message);
        LdTrackReportThread::instance()->pushReportTrackData(data);
        return;
    }
    const QString message = QStringLiteral("install path not exist when open game directory, path: ") + path;
    LD_LOGW("%s", logText(message).constData());
    data->setResult(-1, message);
    // Pushed before the alert, whose exec() waits for the user and would hold the report back.
    LdTrackReportThread::instance()->pushReportTrackData(data);
    auto* alert = new LdCommonAlert(tr("提示"), tr("找不到游戏目录"), tr("取消"), tr("确定"));
    // This is a notice and not a question, so one button is enough.
    alert->setCancelVisible(false);
    alert->setWindowFlags(alert->windowFlags() | Qt::WindowStaysOnTopHint);
    moveToParentCenter(this, alert);
    alert->exec();
    delete alert;
}

// Only sends the request with the current path. The shown path stays until onRedirectResult()
// hears of a success.
void LdSettingDialog::onLocateGame()
{
    LD_LOGI("click setting redirect btn");
    LdUIManager* ui = LdUIManager::getInstance();
    // Asked again at the click, since the answer may have changed since the button was enabled.
    if (!ui->IsCanRedirectGame()) {
        m_pLocateBtn->setEnabled(false);
        return;
    }
    emit ui->SignalUserRedirectGameRequest(m_strGamePath);
}

// A failed request leaves the path and the button as they are.
void LdSettingDialog::onRedirectResult(bool succeed, const QString& dirPath, bool isNeedDownload)
{
    if (!succeed)
        return;
    m_strGamePath = dirPath;
    showGamePath();
    LD_LOGI("update setting install line edit: %s", logText(dirPath).constData());
    // A game that still needs a download cannot be located again for now. The button is enabled
    // again when SignalRunChanged finds that IsCanRedirectGame() allows it.
    if (isNeedDownload)
        m_pLocateBtn->setEnabled(false);
}

// The name only goes into the report; the address is both reported and opened. The click is
// reported before the page is opened, so it counts whether or not that works.
void LdSettingDialog::openAgreement(const QString& name, const QString& url)
{
    auto* data = new LdTrackEventData(kAgreementEvent, QStringLiteral("agreement_click"));
    data->addProperty(QStringLiteral("agreement_name"), name);
    data->addProperty(QStringLiteral("agreement_url"), url);
    LdTrackReportThread::instance()->pushReportTrackData(data);
    LdUrlOpener::openWebUrl(url);
}

// Applies the widgets' values and then sends one report of what changed. Each old value is read
// before its setter runs, because afterwards it could no longer be compared. The report goes out
// even when the list of changes is empty.
void LdSettingDialog::setupUserConfig()
{
    LD_LOGI("settings confirm");
    LdAppManager* app = LdAppManager::instance();
    const bool autoStart = m_pAutoStartBtn && m_pAutoStartBtn->isChecked();
    const bool exitOnClose = m_pQuitBtn && m_pQuitBtn->isChecked();

    const bool oldExitOnClose = app->isExitOnClose();
    app->setExitOnClose(exitOnClose);
    const bool oldAutoStart = app->isAutoStart();
    app->setAutoStart(autoStart);

    const QString language = m_pLanguageCombo->currentText();
    LD_LOGI("m_lastLanaguge:%s,lanaguge:%s", logText(m_lastLanaguge).constData(),
            logText(language).constData());
    // Compared by displayed name, which is what the combo box holds. An empty combo box counts as
    // no change.
    const bool languageChanged = !language.isEmpty() && language != m_lastLanaguge;
    QString newLanguageCode;
    if (languageChanged) {
        QMap<QString, QString> languages;
        LdlanguageManager::instance()->getSupportLanguageMap(languages);
        // The map leads from code to name while only the name is known here, so the entries are
        // searched by value.
        for (auto it = languages.cbegin(); it != languages.cend(); ++it) {
            LD_LOGI("%s,m_lastLanaguge:%s", logText(it.value()).constData(),
                    logText(m_lastLanaguge).constData());
            if (it.value() == language) {
                newLanguageCode = it.key();
                LdlanguageManager::instance()->setAppLanguage(it.key());
            }
        }
        // Does not wait for the answer, so the speed limit below is stored and the report sent
        // while the question is open.
        offerRestart();
    }

    QString storedText;
    const qlonglong stored = storedSpeedLimit(&storedText);
    LD_LOGI("current speedLimit: %lld", stored);
    // Stays 0, meaning no limit, unless the limit is chosen and the edit holds a number.
    qlonglong limit = 0;
    if (m_bSpeedLimit) {
        // The edit may still have the focus, as the confirm button does not take it. A number just
        // typed has not been clamped by eventFilter() then.
        clampSpeedEdit();
        const QString text = m_pSpeedLimitLineEdit->text();
        if (!text.isEmpty())
            limit = text.toLongLong();
    }
    const QString limitText = QString::number(limit);
    // An unchanged limit is neither written nor signalled, so confirming the dialog without edits
    // does not disturb a running download.
    if (limit != stored) {
        const int ret = LdFilePreference::instance()->update(kSpeedLimitKey, limitText);
        LD_LOGI("LdFilePreference update: %s: %d KB, ret: %d", "speedLimit", int(limit), ret);
        emit LdUIManager::getInstance()->SignalSpeedLimitUpdate(limit);
    }

    // Holds an entry for each setting that differs, with its old and new value. Changing only the
    // limit from 0 to 500 gives a list of one.
    QList<QVariantMap> changes;
    if (oldExitOnClose != exitOnClose)
        changes.append(
            change(QStringLiteral("close_maininterface"), closeText(oldExitOnClose), closeText(exitOnClose)));
    if (oldAutoStart != autoStart)
        changes.append(change(QStringLiteral("autostart"), boolText(oldAutoStart), boolText(autoStart)));
    if (languageChanged)
        changes.append(change(QStringLiteral("starter_language"), m_strLastLanguageCode, newLanguageCode));
    if (limit != stored)
        changes.append(change(kSpeedLimitKey, storedText, limitText));
    auto* data = new LdTrackEventData(kStatusEvent, QStringLiteral("setting_status"));
    // Tells this report from the one of reportSettingStatus(), which has the same event and name
    // but sends 1.
    data->addProperty(QStringLiteral("is_first_open"), QStringLiteral("0"));
    data->addProperty(QStringLiteral("changes"), changes);
    LdTrackReportThread::instance()->pushReportTrackData(data);
}

// Asks whether to restart now, as the new language shows after a restart. The question is shown
// without blocking, since the settings dialog goes on to save and close behind it.
void LdSettingDialog::offerRestart()
{
    // A question left open by an earlier confirmation is replaced, so two of them cannot be
    // answered.
    if (m_pRestartAlert)
        delete m_pRestartAlert.data();
    auto* alert =
        new LdCommonAlert(tr("提示"), tr("重新启动将改变语言,是否立即重启"), tr("稍后重启"), tr("立即重启"));
    alert->setObjectName(QStringLiteral("restartAlert"));
    alert->setWindowFlags(alert->windowFlags() | Qt::FramelessWindowHint | Qt::Tool);
    // The user may close the question without choosing: the language waits for the next start.
    alert->setCloseVisible(true);
    moveToParentCenter(this, alert);
    alert->setModal(true);
    // It outlives this dialog and frees itself once answered.
    connect(alert, &QDialog::finished, alert, &QObject::deleteLater);
    // The alert is the context and the lambda captures nothing: by the time of the answer the
    // settings dialog may be gone.
    connect(alert, &QDialog::accepted, alert, [] {
        if (LdHomeWidget* main = LdUIManager::getInstance()->getMainWidget()) {
            // Tray icon and window disappear before the restart, so the old instance is not seen
            // beside the new one.
            main->hideTrayIcon();
            main->hide();
        }
        LdAppManager::instance()->RestartApp();
    });
    m_pRestartAlert = alert;
    alert->show();
}

// Describes the current state as four entries without old values, in the form afterOnly() gives
// them. The values come from the managers and the preferences, so edits in an open dialog that are
// not confirmed do not show up.
QJsonArray LdSettingDialog::settingChanges()
{
    LdAppManager* manager = LdAppManager::instance();
    QString speedLimit;
    // A limit that cannot be read or is empty is reported as 0. Other stored text is passed on as
    // it is, without the number check of storedSpeedLimit().
    if (LdFilePreference::instance()->read(kSpeedLimitKey, speedLimit) != 0 || speedLimit.isEmpty())
        speedLimit = QStringLiteral("0");
    QJsonArray changes;
    changes.append(afterOnly(QStringLiteral("close_maininterface"), closeText(manager->isExitOnClose())));
    changes.append(afterOnly(QStringLiteral("autostart"), boolText(manager->isAutoStart())));
    changes.append(
        afterOnly(QStringLiteral("starter_language"), LdlanguageManager::instance()->currentLanguageCode()));
    changes.append(afterOnly(kSpeedLimitKey, speedLimit));
    return changes;
}

// Sends all current settings under the same event as a confirmation, marked as a first opening.
void LdSettingDialog::reportSettingStatus()
{
    QList<QVariantMap> changes;
    const QJsonArray current = settingChanges();
    // Each JSON object becomes a variant map, so "changes" has the same type here as in
    // setupUserConfig(). The array is const, which keeps the loop from making a copy of it.
    for (const QJsonValue& entry : current)
        changes.append(entry.toObject().toVariantMap());
    auto* data = new LdTrackEventData(kStatusEvent, QStringLiteral("setting_status"));
    data->addProperty(QStringLiteral("is_first_open"), QStringLiteral("1"));
    data->addProperty(QStringLiteral("changes"), changes);
    LdTrackReportThread::instance()->pushReportTrackData(data);
}
