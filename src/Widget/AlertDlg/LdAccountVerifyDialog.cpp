/*
 * Drives one verification as a small state machine: HandleConfirm lets the current state decide
 * what a press of the right button means, the two reply slots move the state on, and ChangeState
 * redraws text and buttons. A good run goes from asking to waiting, opens the page when the task
 * reply comes, sends a check on the next press and ends accepted. Replies count only in the
 * waiting state and only when this dialog asked for them. Success and rejection both end with
 * AccountVerifyFinish on the manager, if there is one.
 */
#include "Widget/AlertDlg/LdAccountVerifyDialog.h"

#include "Common/LdLog.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdFontManager.h"
#include "UiState/LdUIManager.h"
#include "Update/LdAccountManager.h"
#include "Utils/LdUrlOpener.h"
#include "Widget/Base/LdDialogLooks.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {
// Hands a heap-allocated event to the report thread. Callers set the result and properties before
// this call and do not touch the event afterwards.
void sendEvent(LdTrackEventData* event)
{
    LdTrackReportThread::instance()->pushReportTrackData(event);
}

void sendEvent(int id, const char* name)
{
    sendEvent(new LdTrackEventData(id, QString::fromLatin1(name)));
}

void setPixelFont(QWidget* widget, int pixelSize)
{
    QFont font = widget->font();
    LdFontManager::instance()->fontFamily(font, LdFontManager::defaultFontFamily(), pixelSize);
    widget->setFont(font);
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}
} // namespace

LdAccountVerifyDialog::LdAccountVerifyDialog() : LdBaseDialog(QStringLiteral(":/ld/backgroud/bg_556x364.png"))
{
    const float scale = LdUIManager::getInstance()->getDPIScale();

    // Each callback is registered together with the current scale, and the constructor makes no
    // apply() call of its own; setDPIScale later runs the whole set again with a new scale.
    m_dpiScaleCallbacks.add([this](float s) { setFixedSize(LdDpiCallbacks::size(QSize(556, 364), s)); },
                            scale);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setStyleSheet(LdDialogLooks::dialogStyle());

    auto* mainLayout = new QVBoxLayout;
    mainLayout->setContentsMargins(8, 8, 8, 8);
    mainLayout->setSpacing(0);

    // A widget rather than a bare layout, because the callback below gives the row a fixed height
    // and a layout cannot have one.
    auto* titleRow = new QWidget(this);
    auto* titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(36, 12, 28, 12);
    auto* title = new QLabel(tr("提示"), titleRow);
    title->setObjectName(QStringLiteral("titleLabel"));
    setWidgetTextColor(title, LdDialogLooks::titleColor());
    QPushButton* closeButton = LdDialogLooks::makeCloseButton(titleRow);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    titleLayout->addWidget(title);
    titleLayout->addStretch();
    titleLayout->addWidget(closeButton);
    // The pointers are captured by value since these locals are gone when a later scale change
    // runs the callback. The widgets themselves belong to the dialog and live as long as it does.
    m_dpiScaleCallbacks.add(
        [title, titleRow, closeButton](float s) {
            setPixelFont(title, LdDpiCallbacks::length(24, s));
            titleRow->setFixedHeight(LdDpiCallbacks::length(73, s));
            closeButton->setFixedSize(LdDpiCallbacks::size(QSize(48, 48), s));
        },
        scale);
    mainLayout->addWidget(titleRow);

    mainLayout->addSpacing(8);
    QScrollArea* scrollArea = LdDialogLooks::makeContentScrollArea(this);
    // With word wrap on the label, long text grows downwards and scrolls vertically, so a
    // horizontal bar is never needed.
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* scrollWidget = new QWidget(scrollArea);
    auto* scrollLayout = new QVBoxLayout(scrollWidget);
    scrollLayout->setContentsMargins(0, 0, 0, 0);
    m_pBodyLabel = new QLabel(scrollWidget);
    m_pBodyLabel->setObjectName(QStringLiteral("bodyLabel"));
    setWidgetTextColor(m_pBodyLabel, LdDialogLooks::bodyColor());
    m_pBodyLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pBodyLabel->setWordWrap(true);
    scrollLayout->addWidget(m_pBodyLabel);
    // The layout and label are in place before this call: a scroll area does not show a layout
    // that its widget gets later. The area now owns scrollWidget.
    scrollArea->setWidget(scrollWidget);
    m_dpiScaleCallbacks.add(
        [this, scrollArea](float s) {
            scrollArea->setFixedSize(LdDpiCallbacks::size(QSize(468, 160), s));
            setPixelFont(m_pBodyLabel, LdDpiCallbacks::length(18, s));
        },
        scale);
    mainLayout->addWidget(scrollArea, 0, Qt::AlignHCenter);

    mainLayout->addSpacing(8);
    auto* dividerRow = new QHBoxLayout;
    dividerRow->setContentsMargins(0, 0, 0, 0);
    dividerRow->addSpacing(LdDialogLooks::kDividerSideMargin);
    dividerRow->addWidget(LdDialogLooks::makeDivider(this));
    dividerRow->addSpacing(LdDialogLooks::kDividerSideMargin);
    mainLayout->addLayout(dividerRow);
    mainLayout->addSpacing(10);

    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    // At scale 1 the row is 556 - 2 * 8 = 540 wide and the buttons with their gap take 192 + 92 +
    // 192 = 476, so the stretches get 32 on each side. When ChangeState hides the left button, the
    // same stretches centre the right one.
    buttonRow->setSpacing(92);
    m_pLeftButton = new QPushButton(this);
    m_pLeftButton->setObjectName(QStringLiteral("cancelButton"));
    m_pLeftButton->setStyleSheet(LdDialogLooks::cancelButtonStyle());
    connect(m_pLeftButton, &QPushButton::clicked, this, &QDialog::reject);
    m_pRightButton = new QPushButton(this);
    m_pRightButton->setObjectName(QStringLiteral("confirmButton"));
    m_pRightButton->setStyleSheet(LdDialogLooks::confirmButtonStyle(true));
    // Not connected to accept(): a press only moves the state machine on, and the dialog is
    // accepted solely by a successful check reply.
    connect(m_pRightButton, &QPushButton::clicked, this, &LdAccountVerifyDialog::HandleConfirm);
    LdDialogLooks::setReturnButton(this, m_pRightButton);
    buttonRow->addStretch();
    buttonRow->addWidget(m_pLeftButton);
    buttonRow->addWidget(m_pRightButton);
    buttonRow->addStretch();
    m_dpiScaleCallbacks.add(
        [this](float s) {
            for (QPushButton* button : {m_pLeftButton, m_pRightButton}) {
                button->setFixedSize(LdDpiCallbacks::size(QSize(192, 52), s));
                setPixelFont(button, LdDpiCallbacks::length(18, s));
            }
        },
        scale);
    mainLayout->addLayout(buttonRow);
    mainLayout->addSpacing(24);
    setLayout(mainLayout);

    // Without a manager the dialog still opens and can be cancelled, but a confirm press only
    // logs. Qt drops these connections by itself when the dialog is destroyed.
    if (LdAccountManager* manager = LdAccountManager::instance()) {
        connect(manager, &LdAccountManager::SignalReceiveAccountVerifyTaskId, this,
                &LdAccountVerifyDialog::SlotReceiveAccountVerifyTaskId);
        connect(manager, &LdAccountManager::SignalAccountVerifyCheckResult, this,
                &LdAccountVerifyDialog::SlotAccountVerifyCheckResult);
    } else {
        LD_LOGW("no account manager, verification cannot start");
    }
    connect(this, &QDialog::finished, this,
            [](int result) { LD_LOGI("LdAccountVerifyDialog finished result: %d", result); });
    // The cancel button, the close button and Escape all end in reject(), so the clean-up and the
    // cancel event hang on this one signal instead of on each button.
    connect(this, &QDialog::rejected, this, &LdAccountVerifyDialog::SlotRejected);

    // Must come after both buttons and the body label exist, since ChangeState uses them without a
    // check.
    ChangeState(StateAsk);
}

LdAccountVerifyDialog::~LdAccountVerifyDialog() = default;

// The gate in front of an action. A missing manager counts as "not required", so the action goes
// on without a dialog.
bool LdAccountVerifyDialog::verifyIfRequired(QPointer<LdAccountVerifyDialog>* openDialog)
{
    LdAccountManager* manager = LdAccountManager::instance();
    if (!manager || !manager->isAccountVerifyRequired())
        return true;
    return runVerification(openDialog);
}

bool LdAccountVerifyDialog::runVerification(QPointer<LdAccountVerifyDialog>* openDialog)
{
    // A QPointer, because exec() runs a nested event loop in which the dialog can be destroyed. It
    // then turns null, the delete below does nothing, and exec() reports a rejection.
    QPointer<LdAccountVerifyDialog> dialog = new LdAccountVerifyDialog;
    // Set before exec() blocks, so that the owner can forward scale changes while the dialog is
    // open. The caller's pointer becomes null by itself once the dialog is deleted.
    if (openDialog)
        *openDialog = dialog;
    moveToParentCenter(LdUIManager::getInstance()->getMainWidget(), dialog);
    const int result = dialog->exec();
    // Someone may have deleted it while its loop ran (the window going away).
    delete dialog.data();
    return result == QDialog::Accepted;
}

void LdAccountVerifyDialog::setDPIScale(float scale)
{
    m_dpiScaleCallbacks.apply(scale);
}

// Shows the text and buttons of a state and makes it current. Both buttons are hidden first, so
// each case names only those it needs. It never enables or disables them: HandleConfirm and the
// reply slots do that. A case that shows m_strErrorCode needs it set before the call.
void LdAccountVerifyDialog::ChangeState(int state)
{
    m_pLeftButton->hide();
    m_pRightButton->hide();
    const QString waitingText =
        tr("验证通过后，请点击【我已验证】继续下一步（请勿关闭此弹窗，关闭后需要重新验证）");
    switch (state) {
    case StateAsk:
        m_pBodyLabel->setText(tr("您需要先完成账号验证，确定后将通过浏览器打开资格验证页面，是否继续？"));
        m_pLeftButton->setText(tr("取消"));
        m_pRightButton->setText(tr("确定"));
        m_pLeftButton->show();
        m_pRightButton->show();
        break;
    case StateWaiting:
        m_pBodyLabel->setText(waitingText);
        m_pRightButton->setText(tr("我已验证"));
        m_pRightButton->show();
        break;
    case StateTimedOut:
        m_pBodyLabel->setText(tr("验证流程超时，请重新验证。"));
        m_pRightButton->setText(tr("重新验证"));
        m_pRightButton->show();
        break;
    case StateCheckFailed:
        // The waiting text stays and a red line is added below it; the tags make the label treat
        // the whole string as rich text.
        m_pBodyLabel->setText(waitingText + QStringLiteral("<br><span style='color: red'>%1</span>")
                                                .arg(tr("未查询到验证结果，请确认登录情况或稍后再试。")));
        m_pRightButton->setText(tr("我已验证"));
        m_pRightButton->show();
        break;
    case StateTaskFailed:
        // Code 500 reads as "服务器错误，请重试(500)". Escaping keeps a code that contains '<' from being
        // taken for markup.
        m_pBodyLabel->setText(tr("服务器错误，请重试") +
                              QStringLiteral("(%1)").arg(m_strErrorCode.toHtmlEscaped()));
        m_pLeftButton->setText(tr("取消"));
        m_pRightButton->setText(tr("重试"));
        m_pLeftButton->show();
        m_pRightButton->show();
        break;
    default:
        // Verified (and any unknown state) keeps the text and shows no button.
        break;
    }
    // Logged before the assignment, while m_nState still holds the old state. The call from the
    // constructor logs 0 -> 0.
    LD_LOGI("account verify state changed: %d -> %d", m_nState, state);
    m_nState = state;
}

// One handler for every meaning of the right button: request a task, send a check, or step back
// from a failure. Without a manager it returns with the state unchanged, so the same press can be
// tried again.
void LdAccountVerifyDialog::HandleConfirm()
{
    LD_LOGI("confirm, state: %d", m_nState);
    LdAccountManager* manager = LdAccountManager::instance();
    switch (m_nState) {
    case StateAsk:
        if (!manager) {
            LD_LOGW("no account manager, no task requested");
            return;
        }
        sendEvent(10079, "accountVerification_confirm");
        // The state changes before the request is made, because SlotReceiveAccountVerifyTaskId
        // drops replies outside StateWaiting and a reply may come during the call itself.
        ChangeState(StateWaiting);
        // Until the task reply is in, a check would ask for a task that does not exist yet, and
        // the late reply would then be dropped with the page never opened.
        m_pRightButton->setEnabled(false);
        manager->RequiredAccountVerify(this);
        break;
    case StateWaiting:
        if (!manager) {
            LD_LOGW("no account manager, no check sent");
            return;
        }
        sendEvent(10081, "accountVerification_begin");
        // Disabled before asking: a reply that comes at once must find the button to enable.
        m_pRightButton->setEnabled(false);
        manager->CheckAccountVerify(this);
        break;
    case StateTimedOut:
    // Both start over from the consent text; the next press then requests a new task.
    case StateTaskFailed:
        ChangeState(StateAsk);
        break;
    // Goes back to waiting with the same task and sends nothing yet; the press after this one
    // sends the check.
    case StateCheckFailed:
        ChangeState(StateWaiting);
        break;
    default:
        break;
    }
}

// Reports a failed step under the task it belongs to, so m_strTaskId must be up to date before the
// call.
void LdAccountVerifyDialog::reportFailure(int code, const QString& message)
{
    auto* event = new LdTrackEventData(10083, QStringLiteral("accountVerification_fail"));
    event->setResult(code, message);
    event->addProperty(QStringLiteral("task_id"), m_strTaskId);
    sendEvent(event);
}

void LdAccountVerifyDialog::SlotReceiveAccountVerifyTaskId(QObject* requestor, QString error, QString taskId)
{
    // The signal reaches every dialog connected to the manager, so replies to another requestor
    // are ignored, as are late ones that find this dialog in another state.
    if (requestor != this || m_nState != StateWaiting)
        return;
    LD_LOGD("%s", utf8("ret: " + error + ", taskId: " + taskId).constData());
    m_pRightButton->setEnabled(true);
    // Stored before the error test, so that a failure report carries whatever id came with this
    // reply and not one from an earlier attempt.
    m_strTaskId = taskId;
    if (!error.isEmpty()) {
        m_strErrorCode = error;
        ChangeState(StateTaskFailed);
        // toInt() gives 0 for a code that is not a number, which is why the message repeats the
        // text: "timeout" is reported as 0 with "errorCode: timeout".
        reportFailure(error.toInt(), "ReceiveAccountVerifyTaskId errorCode: " + error);
        return;
    }
    LdAccountManager* manager = LdAccountManager::instance();
    // Without a manager the address is empty and openWebUrl refuses it. The state stays at waiting
    // whether or not the browser opened; the result is only logged.
    const QString address = manager ? manager->getAccountVerifyUrl(taskId) : QString();
    LD_LOGI("%s", utf8("open login url with browser: " + address).constData());
    // The address starts with a configured base; only http and https reach the browser.
    const bool opened = LdUrlOpener::openWebUrl(address);
    LD_LOGI("%s", utf8(QString("open login url with browser, ret: %1, url: ").arg(opened ? 1 : 0) + address)
                      .constData());
}

// Sorts a check reply three ways: an error code means the check itself failed and can be repeated,
// no error but not valid means the verification must start again, and valid closes the dialog as
// accepted.
void LdAccountVerifyDialog::SlotAccountVerifyCheckResult(QObject* requestor, QString errorCode, bool valid)
{
    if (requestor != this || m_nState != StateWaiting)
        return;
    LD_LOGD("%s", utf8("ret: " + errorCode + ", valid: " + QString::number(valid ? 1 : 0)).constData());
    m_pRightButton->setEnabled(true);
    if (!errorCode.isEmpty()) {
        // Kept for errorCode(); the text of StateCheckFailed does not show it.
        m_strErrorCode = errorCode;
        ChangeState(StateCheckFailed);
        reportFailure(errorCode.toInt(), "AccountVerifyCheckResult error: " + errorCode);
        return;
    }
    if (!valid) {
        ChangeState(StateTimedOut);
        // There is no error code in this case, so 0 is sent and the message alone tells what
        // happened.
        reportFailure(0, QStringLiteral("AccountVerifyCheckResult invalid"));
        return;
    }
    // Leaving StateWaiting first makes both reply slots ignore anything that still arrives while
    // the dialog finishes.
    ChangeState(StateVerified);
    LD_LOGI("Account Login valid");
    if (LdAccountManager* manager = LdAccountManager::instance())
        manager->AccountVerifyFinish(this);
    auto* event = new LdTrackEventData(10082, QStringLiteral("accountVerification_succ"));
    event->addProperty(QStringLiteral("task_id"), m_strTaskId);
    sendEvent(event);
    // Last, as it ends the exec() loop in runVerification. accept() does not emit rejected, so
    // SlotRejected does not call AccountVerifyFinish a second time.
    accept();
}

void LdAccountVerifyDialog::SlotRejected()
{
    LD_LOGI("reject, report");
    if (LdAccountManager* manager = LdAccountManager::instance())
        manager->AccountVerifyFinish(this);
    sendEvent(10080, "accountVerification_cancel");
}

// Reports each time the dialog is shown, then lets the base class do its own work.
void LdAccountVerifyDialog::showEvent(QShowEvent* event)
{
    LD_LOGI("show event, report");
    sendEvent(10078, "accountVerification_show");
    LdBaseDialog::showEvent(event);
}
