// The account verification dialog against a loopback login service: its states with their texts
// and buttons, the task and check requests, the page opened, the tracking events, the results of
// exec(), the gate and the DPI callbacks.
#include "LdTestEventSink.h"
#include "LdTestLoopbackServices.h"
#include "LdTestModalAnswerer.h"
#include "LdTestUrlCapture.h"
#include "Report/LdEventReport.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "System/LdSystemDevice.h"
#include "System/LdlanguageManager.h"
#include "UiState/LdUIManager.h"
#include "Update/LdAccountManager.h"
#include "Widget/AlertDlg/LdAccountVerifyDialog.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// The host setting has a path of its own here, so the manager has to append "/launcher/getTaskId"
// to "/acct" and not put it in place of that path.
const char kHostPath[] = "/acct";
const char kTaskPath[] = "/acct/launcher/getTaskId";
const char kCheckPath[] = "/acct/launcher/useTaskId";

const QString kAskText =
    QStringLiteral("您需要先完成账号验证，确定后将通过浏览器打开资格验证页面，是否继续？");
const QString kWaitText =
    QStringLiteral("验证通过后，请点击【我已验证】继续下一步（请勿关闭此弹窗，关闭后需要重新验证）");
const QString kTimedOutText = QStringLiteral("验证流程超时，请重新验证。");
// State 4 shows the waiting text with a red line below it. This must stay after kWaitText:
// constants in one source file are initialised from top to bottom, and the reverse order would
// read an unbuilt string.
const QString kCheckFailedText =
    kWaitText +
    QStringLiteral("<br><span style='color: red'>未查询到验证结果，请确认登录情况或稍后再试。</span>");

// Always has code 0, so the two flags alone decide: both true is verified, a false task is not
// done yet, and a false login gives error 32000.
QByteArray checkReply(bool loginResult, bool taskResult)
{
    return QJsonDocument(
               QJsonObject{{"code", 0},
                           {"data", QJsonObject{{"loginResult", loginResult}, {"taskResult", taskResult}}}})
        .toJson(QJsonDocument::Compact);
}

QString enc(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The dialog's parts by name, as a user sees them.
struct Parts
{
    // The dialog must not be null. A part that is not found becomes a null pointer, so tests that
    // could meet one ask complete() before they touch the parts.
    explicit Parts(LdAccountVerifyDialog* dialog)
        : dialog(dialog), title(dialog->findChild<QLabel*>("titleLabel")),
          body(dialog->findChild<QLabel*>("bodyLabel")),
          left(dialog->findChild<QPushButton*>("cancelButton")),
          right(dialog->findChild<QPushButton*>("confirmButton")),
          close(dialog->findChild<QPushButton*>("closeButton"))
    {
    }
    bool complete() const { return title && body && left && right && close; }
    // isHidden() tells whether the button itself was hidden. isVisible() would be false for each
    // button until the dialog is shown, and construction() looks at them before that.
    bool leftShown() const { return !left->isHidden(); }
    bool rightShown() const { return !right->isHidden(); }

    LdAccountVerifyDialog* dialog;
    QLabel* title;
    QLabel* body;
    QPushButton* left;
    QPushButton* right;
    QPushButton* close;
};

// Sends a marker through the event queue and waits for it: every event posted before has arrived.
bool flushEvents(LdTestEventSink& sink)
{
    // The text is the same in each call, so a sink can be flushed once only: a second call would
    // find the first marker and return without waiting.
    static const char kMarker[] = "account dialog test marker";
    LdEventReport::reportSelfErrorMessage(kMarker, 0);
    // Keeps the event loop running between its checks, so reports that are still queued can be
    // delivered.
    return QTest::qWaitFor(
        [&] {
            for (const LdTestMessage& m : sink.eventsWithId(LdEventReport::kSelfErrorId)) {
                if (m.msg() == QLatin1String(kMarker))
                    return true;
            }
            return false;
        },
        20000);
}

// A disabled button ignores the click, and the tests of quick second clicks rely on that.
void click(QPushButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}
} // namespace

// The states the tests name by number: 0 asks the question, 1 waits for the user to verify in the
// browser, 2 is verified, 3 means not finished in time, 4 is a failed check and 5 a failed task
// request. The server and the account manager are shared by all tests, so init() has to put their
// replies back before each row.
class TestAccountVerifyDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void construction();
    void showReportsOnce();
    void confirmAsksForOneTaskAndOpensThePage();
    void taskFailure_data();
    void taskFailure();
    void checkReplies_data();
    void checkReplies();
    void notLoggedInGoesBackWithoutRequest();
    void checkOutstandingDisablesTheButton();
    void validCheckAcceptsExec();
    void rejectingFinishesTheTask_data();
    void rejectingFinishesTheTask();
    void foreignRepliesAreIgnored_data();
    void foreignRepliesAreIgnored();
    void pageOnlyOverHttp_data();
    void pageOnlyOverHttp();
    void dpiScale_data();
    void dpiScale();
    void gateGoesOnWithoutDialog();
    void runVerification_data();
    void runVerification();

private:
    // The dialog talks to this shared manager, so its setting, its tasks and its signals are the
    // ones to watch.
    LdAccountManager* manager() const { return LdAccountManager::instance(); }
    // Shows a fresh dialog and takes it to state 1 with task T1 and the page opened.
    bool toWaiting(LdAccountVerifyDialog& dialog, LdTestUrlCapture& urls);
    QString pageFor(const QString& taskId) const;

    LdTestLoopbackServices m_services;
};

void TestAccountVerifyDialog::initTestCase()
{
    // Comes first because the host setting below needs the running server's address.
    QVERIFY2(m_services.start(), qPrintable(m_services.error));
    LdlanguageManager::instance()->initAndCheckSupportLanguageCode("en");
    // The page address ends in this language. The texts the tests expect from the dialog stay the
    // Chinese ones.
    QCOMPARE(LdlanguageManager::instance()->currentLanguageCode(), QString("en"));
    LdAccountManager::createInstance(nullptr);
    QVERIFY(manager());
    manager()->UpdateServerConfig(QJsonObject{
        {"resourcesLogin", QJsonObject{{"loginSwitch", 1}, {"host", m_services.server.url(kHostPath)}}}});
    // A refused host would be cleared without an error here, and the later tests would fail far
    // from the cause.
    QCOMPARE(manager()->host(), m_services.server.url(kHostPath));
}

// Each row starts with task T1, a check that is not done yet, no faults and an empty request log.
// A test that wants the dialog accepted has to set checkReply(true, true) itself.
void TestAccountVerifyDialog::init()
{
    m_services.server.addData(kTaskPath, R"({"code":0,"data":"T1"})", "application/json");
    // The "http 500" row of taskFailure leaves its fault on the shared server.
    m_services.server.clearFault(kTaskPath);
    m_services.server.addData(kCheckPath, checkReply(true, false), "application/json");
    m_services.server.clearFault(kCheckPath);
    m_services.server.clearRequests();
    LdUIManager::getInstance()->setDPIScale(1.0f);
}

void TestAccountVerifyDialog::cleanup()
{
    // The scale is shared by the whole process, and a comparison that fails in dpiScale leaves the
    // test before it could put the value back.
    LdUIManager::getInstance()->setDPIScale(1.0f);
}

QString TestAccountVerifyDialog::pageFor(const QString& taskId) const
{
    // The task id goes in unescaped, which is right for "T1"; an id with reserved characters would
    // need enc() to match the manager's address. The base ends in a slash of its own, so none is
    // added before the game id.
    return m_services.server.url(LdTestLoopbackServices::kLoginPath) + LdAppInfo::instance()->getGameId() +
           "/" + QString::number(LdAppInfo::instance()->getAppId()) + "/" + taskId +
           "/en?account_id=" + enc(LdSystemDevice::instance()->getDid());
}

// Returns a bool because QVERIFY leaves just the function it stands in: the calling test would go
// on with a dialog in the wrong state.
bool TestAccountVerifyDialog::toWaiting(LdAccountVerifyDialog& dialog, LdTestUrlCapture& urls)
{
    Parts parts(&dialog);
    if (!parts.complete())
        return false;
    dialog.show();
    click(parts.right);
    // The page opens on the task reply, so once its address is there the dialog has its task and
    // the button is enabled again.
    if (!urls.waitForUrl(20000))
        return false;
    return dialog.state() == LdAccountVerifyDialog::StateWaiting && parts.right->isEnabled() &&
           urls.urls().last() == QUrl(pageFor("T1"));
}

void TestAccountVerifyDialog::construction()
{
    LdAccountVerifyDialog dialog;
    Parts parts(&dialog);
    QVERIFY(parts.complete());
    QCOMPARE(dialog.windowFlags(), Qt::Tool | Qt::FramelessWindowHint);
    QCOMPARE(dialog.size(), QSize(556, 364));
    QCOMPARE(dialog.backgroundPath(), QString(":/ld/backgroud/bg_556x364.png"));
    QCOMPARE(dialog.state(), 0);
    QCOMPARE(parts.title->text(), QString("提示"));
    QCOMPARE(parts.body->text(), kAskText);
    QVERIFY(parts.body->wordWrap());
    QVERIFY(parts.leftShown());
    QVERIFY(parts.rightShown());
    QCOMPARE(parts.left->text(), QString("取消"));
    QCOMPARE(parts.right->text(), QString("确定"));
    QVERIFY(parts.right->isEnabled());
    // The button is enabled here, yet its style already holds the picture for the disabled state,
    // which it needs as soon as the question is confirmed.
    QVERIFY(parts.right->styleSheet().contains("btn_confirm_disabled_192_52.png"));
    QVERIFY(parts.left->styleSheet().contains("btn_cancel_normal_192_52.png"));
    QCOMPARE(parts.close->focusPolicy(), Qt::NoFocus);
    auto* scroll = dialog.findChild<QScrollArea*>();
    QVERIFY(scroll);
    QCOMPARE(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Building asks nothing of the service.
    QCOMPARE(m_services.server.requestsFor(kTaskPath).size(), 0);
}

void TestAccountVerifyDialog::showReportsOnce()
{
    LdTestEventSink sink;
    LdAccountVerifyDialog dialog;
    // Building the dialog reports nothing; showing it does.
    QCOMPARE(sink.countOf(10078), 0);
    dialog.show();
    QVERIFY(sink.waitForEvent(10078));
    QCOMPARE(sink.last(10078).eventName(), QString("accountVerification_show"));
    dialog.hide();
    dialog.show();
    // Each showing counts: hiding the dialog and showing it again gives a second event, and the
    // total below proves that nothing else is sent.
    QVERIFY(sink.waitForCount(10078, 2));
    QCOMPARE(sink.events().size(), 2);
}

// A quick second click while the task is on its way must not check a task that does not exist:
// the button stays disabled until the task reply, which then opens the page.
void TestAccountVerifyDialog::confirmAsksForOneTaskAndOpensThePage()
{
    LdTestUrlCapture urls;
    LdTestEventSink sink;
    // Watches the signal besides the server, because a check without a task is answered with 31000
    // and never reaches the server: the request count alone would miss it.
    QSignalSpy checks(manager(), &LdAccountManager::SignalAccountVerifyCheckResult);
    LdAccountVerifyDialog dialog;
    Parts parts(&dialog);
    dialog.show();
    click(parts.right);
    // The state changes with the click, before the service has answered. From here until the
    // reply, the disabled button is what holds back a check.
    QCOMPARE(dialog.state(), 1);
    QCOMPARE(parts.body->text(), kWaitText);
    QVERIFY(!parts.leftShown());
    QVERIFY(parts.rightShown());
    QCOMPARE(parts.right->text(), QString("我已验证"));
    QVERIFY(!parts.right->isEnabled());
    click(parts.right);
    click(parts.right);
    QCOMPARE(checks.size(), 0);
    QCOMPARE(dialog.state(), 1);

    QVERIFY(urls.waitForUrl(20000));
    QVERIFY(parts.right->isEnabled());
    QCOMPARE(dialog.state(), 1);
    QCOMPARE(dialog.taskId(), QString("T1"));
    // One address, although the button was clicked three times: the two clicks on the disabled
    // button asked for nothing.
    QCOMPARE(urls.urls(), QList<QUrl>{QUrl(pageFor("T1"))});
    // Compares the address put together by pageFor() with the manager's own, so the two ways of
    // building it cannot drift apart.
    QCOMPARE(urls.urls().first().toString(), manager()->getAccountVerifyUrl("T1"));
    const QList<LdTestHttpRequest> tasks = m_services.server.requestsFor(kTaskPath);
    QCOMPARE(tasks.size(), 1);
    QCOMPARE(tasks.first().query, QString("deviceId=%1&appId=%2")
                                      .arg(enc(LdSystemDevice::instance()->getDid()))
                                      .arg(LdAppInfo::instance()->getAppId()));
    QCOMPARE(m_services.server.requestsFor(kCheckPath).size(), 0);
    QCOMPARE(checks.size(), 0);
    QVERIFY(sink.waitForEvent(10079));
    QCOMPARE(sink.last(10079).eventName(), QString("accountVerification_confirm"));
    QCOMPARE(sink.countOf(10079), 1);
    QCOMPARE(sink.countOf(10083), 0);
}

// The task id column is empty in each row, also where the reply carries "T9": a failed request
// must not report a task that the dialog never took.
void TestAccountVerifyDialog::taskFailure_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("taskId");

    QTest::newRow("service code 7") << QByteArray(R"({"code":7,"data":"T9"})") << 0 << "20007"
                                    << "";
    QTest::newRow("empty task id") << QByteArray(R"({"code":0,"data":""})") << 0 << "20000"
                                   << "";
    // Text that is no JSON has neither code nor data, which gives the same 20000 as a reply with
    // unusable fields.
    QTest::newRow("not json") << QByteArray("<html>") << 0 << "20000"
                              << "";
    QTest::newRow("http 500") << QByteArray("{}") << 500 << "500"
                              << "";
}

void TestAccountVerifyDialog::taskFailure()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, taskId);

    m_services.server.addData(kTaskPath, body);
    if (status) {
        LdTestHttpFault fault;
        fault.status = status;
        m_services.server.setFault(kTaskPath, fault);
    }
    LdTestUrlCapture urls;
    LdTestEventSink sink;
    LdAccountVerifyDialog dialog;
    Parts parts(&dialog);
    dialog.show();
    click(parts.right);
    // The click first leads to state 1; state 5 follows when the reply arrives, so the state is
    // polled.
    QTRY_COMPARE_WITH_TIMEOUT(dialog.state(), 5, 20000);
    QCOMPARE(parts.body->text(), "服务器错误，请重试(" + code + ")");
    QVERIFY(parts.leftShown());
    QVERIFY(parts.rightShown());
    QCOMPARE(parts.left->text(), QString("取消"));
    QCOMPARE(parts.right->text(), QString("重试"));
    QVERIFY(parts.right->isEnabled());
    QCOMPARE(dialog.errorCode(), code);
    QVERIFY(urls.urls().isEmpty());

    QVERIFY(sink.waitForEvent(10083));
    // The event carries the code as a number and also inside its message: for "20007", the code is
    // 20007 and the text ends in "errorCode: 20007".
    const LdTestMessage fail = sink.last(10083);
    QCOMPARE(fail.eventName(), QString("accountVerification_fail"));
    QCOMPARE(fail.code(), code.toInt());
    QCOMPARE(fail.msg(), "ReceiveAccountVerifyTaskId errorCode: " + code);
    QCOMPARE(fail.property("task_id"), taskId);

    // Retry goes back to the question without asking the service.
    click(parts.right);
    // From 5 the dialog goes to 0 and not straight to a new request: the user has to confirm
    // again, and the task count stays at one.
    QCOMPARE(dialog.state(), 0);
    QCOMPARE(parts.body->text(), kAskText);
    QVERIFY(parts.leftShown());
    QCOMPARE(parts.right->text(), QString("确定"));
    QCOMPARE(m_services.server.requestsFor(kTaskPath).size(), 1);
    QCOMPARE(m_services.server.requestsFor(kCheckPath).size(), 0);
}

// The last column is the state after the button is pressed once more. An unfinished task starts
// over at the question, while a failed check returns to waiting and keeps its task.
void TestAccountVerifyDialog::checkReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("backTo");

    // Not an error but a negative result, so the event's code is 0 and its message has no number.
    QTest::newRow("not done yet") << checkReply(true, false) << 3 << kTimedOutText << "重新验证" << 0
                                  << "AccountVerifyCheckResult invalid" << 0;
    QTest::newRow("not logged in") << checkReply(false, true) << 4 << kCheckFailedText << "我已验证" << 32000
                                   << "AccountVerifyCheckResult error: 32000" << 1;
    // The code is looked at before the data, so the empty object does not matter: 30000 plus 7
    // gives 30007.
    QTest::newRow("service code 7") << QByteArray(R"({"code":7,"data":{}})") << 4 << kCheckFailedText
                                    << "我已验证" << 30007 << "AccountVerifyCheckResult error: 30007" << 1;
}

void TestAccountVerifyDialog::checkReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(QString, button);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(int, backTo);

    m_services.server.addData(kCheckPath, body);
    LdTestUrlCapture urls;
    LdAccountVerifyDialog dialog;
    Parts parts(&dialog);
    QVERIFY(toWaiting(dialog, urls));
    // Created once the dialog waits, so the events for showing and confirming stay out of the way.
    LdTestEventSink sink;
    click(parts.right);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.state(), state, 20000);
    QCOMPARE(parts.body->text(), text);
    QVERIFY(!parts.leftShown());
    QVERIFY(parts.rightShown());
    QCOMPARE(parts.right->text(), button);
    QVERIFY(parts.right->isEnabled());
    QVERIFY(dialog.isVisible());
    // A failed check neither closes the dialog nor sets a result, so an exec() would still be
    // running.
    QCOMPARE(dialog.result(), 0);

    QVERIFY(sink.waitForEvent(10083));
    QCOMPARE(sink.countOf(10081), 1);
    QCOMPARE(sink.last(10081).eventName(), QString("accountVerification_begin"));
    const LdTestMessage fail = sink.last(10083);
    QCOMPARE(fail.code(), code);
    QCOMPARE(fail.msg(), message);
    QCOMPARE(fail.property("task_id"), QString("T1"));
    const QList<LdTestHttpRequest> checks = m_services.server.requestsFor(kCheckPath);
    QCOMPARE(checks.size(), 1);
    QVERIFY(checks.first().query.startsWith("taskId=T1&deviceId="));

    click(parts.right);
    // The change comes with the click itself, and the counts below show that it asked the service
    // for nothing.
    QCOMPARE(dialog.state(), backTo);
    QCOMPARE(parts.body->text(), backTo == 0 ? kAskText : kWaitText);
    QCOMPARE(m_services.server.requestsFor(kCheckPath).size(), 1);
    QCOMPARE(m_services.server.requestsFor(kTaskPath).size(), 1);
}

// 32000 returns to the waiting text without a request; the next press checks again.
void TestAccountVerifyDialog::notLoggedInGoesBackWithoutRequest()
{
    m_services.server.addData(kCheckPath, checkReply(false, true));
    LdTestUrlCapture urls;
    LdAccountVerifyDialog dialog;
    Parts parts(&dialog);
    QVERIFY(toWaiting(dialog, urls));
    click(parts.right);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.state(), 4, 20000);
    QCOMPARE(dialog.errorCode(), QString("32000"));
    // This press just leaves the error text, from state 4 to state 1. It takes another one to
    // check again.
    click(parts.right);
    QCOMPARE(dialog.state(), 1);
    QCOMPARE(parts.right->text(), QString("我已验证"));
    QCOMPARE(m_services.server.requestsFor(kCheckPath).size(), 1);

    // Set before the second check is sent; task T1 is still the current one and no new task is
    // requested.
    m_services.server.addData(kCheckPath, checkReply(true, true));
    click(parts.right);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.state(), 2, 20000);
    QCOMPARE(m_services.server.requestsFor(kCheckPath).size(), 2);
    // The dialog was shown, not run by exec(), but accepting it sets the result in both cases.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestAccountVerifyDialog::checkOutstandingDisablesTheButton()
{
    LdTestUrlCapture urls;
    LdAccountVerifyDialog dialog;
    Parts parts(&dialog);
    QVERIFY(toWaiting(dialog, urls));
    QSignalSpy replies(manager(), &LdAccountManager::SignalAccountVerifyCheckResult);
    click(parts.right);
    QVERIFY(!parts.right->isEnabled());
    // Falls on the disabled button. A second check would show as a second reply or a second
    // request, and both counts below must be one.
    click(parts.right);
    QVERIFY(replies.wait(20000));
    QVERIFY(parts.right->isEnabled());
    QCOMPARE(replies.size(), 1);
    QCOMPARE(m_services.server.requestsFor(kCheckPath).size(), 1);
}

void TestAccountVerifyDialog::validCheckAcceptsExec()
{
    m_services.server.addData(kCheckPath, checkReply(true, true));
    LdTestUrlCapture urls;
    LdTestEventSink sink;
    LdTestModalAnswerer answers;
    LdAccountVerifyDialog dialog;
    // exec() does not return until the dialog ends, so the clicks have to come from a callback
    // that runs while it is open.
    answers.answerWith([&urls](QWidget* modal) {
        Parts parts(qobject_cast<LdAccountVerifyDialog*>(modal));
        click(parts.right);
        // The second click has to wait for the page: before that the button is disabled and the
        // click would be lost, leaving exec() without an answer.
        if (urls.waitForUrl(20000))
            click(parts.right);
    });
    QCOMPARE(dialog.exec(), 1);
    QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    QCOMPARE(answers.answered(), QStringList{"LdAccountVerifyDialog"});
    QCOMPARE(dialog.state(), 2);
    QCOMPARE(urls.urls().size(), 1);
    // Accepting must also remove the dialog's task from the shared manager, just as rejecting
    // does.
    QVERIFY(!manager()->hasTaskEntry(&dialog));

    QVERIFY(sink.waitForEvent(10082));
    const LdTestMessage succ = sink.last(10082);
    QCOMPARE(succ.eventName(), QString("accountVerification_succ"));
    QCOMPARE(succ.property("task_id"), QString("T1"));
    QCOMPARE(sink.countOf(10080), 0);
    QCOMPARE(sink.countOf(10083), 0);
    QList<int> ids;
    for (const LdTestMessage& event : sink.events())
        ids << event.eventId();
    // Compares the order as well: shown, confirmed, check begun, succeeded. The extra parentheses
    // keep the macro from splitting the list at its commas.
    QCOMPARE(ids, (QList<int>{10078, 10079, 10081, 10082}));
}

void TestAccountVerifyDialog::rejectingFinishesTheTask_data()
{
    // Either the object name of a button or "escape", which is sent as a key press.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("waiting");
    QTest::newRow("close button while waiting") << "closeButton" << true;
    QTest::newRow("escape while waiting") << "escape" << true;
    QTest::newRow("cancel button at the question") << "cancelButton" << false;
    QTest::newRow("close button at the question") << "closeButton" << false;
}

void TestAccountVerifyDialog::rejectingFinishesTheTask()
{
    QFETCH(QString, how);
    QFETCH(bool, waiting);

    LdTestUrlCapture urls;
    LdTestEventSink sink;
    LdTestModalAnswerer answers;
    LdAccountVerifyDialog dialog;
    if (waiting) {
        // The button name is copied and the capture is taken by reference, as it has to see the
        // address that arrives while the dialog runs.
        answers.answerWith([&urls, how](QWidget* modal) {
            Parts parts(qobject_cast<LdAccountVerifyDialog*>(modal));
            click(parts.right);
            if (!urls.waitForUrl(20000))
                return;
            if (how == "escape")
                QTest::keyClick(modal, Qt::Key_Escape);
            else
                click(modal->findChild<QPushButton*>(how));
        });
    } else {
        answers.clickButton(how);
    }
    QCOMPARE(dialog.exec(), 0);
    QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    // The page is opened once when the task was requested, and not at all when the question itself
    // was turned down.
    QCOMPARE(urls.urls().size(), waiting ? 1 : 0);
    QVERIFY(sink.waitForEvent(10080));
    QCOMPARE(sink.last(10080).eventName(), QString("accountVerification_cancel"));
    // Closing, Escape and cancelling share one way out, which must report the cancellation once.
    QCOMPARE(sink.countOf(10080), 1);
    QVERIFY(!manager()->hasTaskEntry(&dialog));

    // The task is gone: a later check for this dialog fails at once without a request.
    QSignalSpy spy(manager(), &LdAccountManager::SignalAccountVerifyCheckResult);
    manager()->CheckAccountVerify(&dialog);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().at(1).toString(), QString("31000"));
    QCOMPARE(m_services.server.requestsFor(kCheckPath).size(), 0);
}

// Two separate reasons to ignore a reply: it is for another requestor, or it is for this dialog
// while it is still at the question and has asked for nothing.
void TestAccountVerifyDialog::foreignRepliesAreIgnored_data()
{
    QTest::addColumn<bool>("waiting");
    QTest::addColumn<bool>("ownRequestor");
    QTest::addColumn<bool>("task");
    QTest::newRow("task reply for another requestor") << true << false << true;
    QTest::newRow("check reply for another requestor") << true << false << false;
    QTest::newRow("task reply at the question") << false << true << true;
    QTest::newRow("check reply at the question") << false << true << false;
}

void TestAccountVerifyDialog::foreignRepliesAreIgnored()
{
    QFETCH(bool, waiting);
    QFETCH(bool, ownRequestor);
    QFETCH(bool, task);

    LdTestUrlCapture urls;
    LdAccountVerifyDialog dialog;
    Parts parts(&dialog);
    if (waiting)
        QVERIFY(toWaiting(dialog, urls));
    else
        dialog.show();
    // The state and the page count are taken before the signals, so the comparisons below work for
    // both starting points.
    const int state = dialog.state();
    const int opened = urls.urls().size();
    QObject other;
    QObject* requestor = ownRequestor ? static_cast<QObject*>(&dialog) : &other;
    LdTestEventSink sink;
    if (task) {
        // Signals are sent straight from the manager, first an error and then a success. If one
        // were taken, the first would lead to state 5 and the second would open the page for T2.
        emit manager()->SignalReceiveAccountVerifyTaskId(requestor, "20007", QString());
        emit manager()->SignalReceiveAccountVerifyTaskId(requestor, QString(), "T2");
    } else {
        // If taken, the error would lead to state 4, and the valid result would accept the dialog
        // and hide it.
        emit manager()->SignalAccountVerifyCheckResult(requestor, "32000", false);
        emit manager()->SignalAccountVerifyCheckResult(requestor, QString(), true);
    }
    QCOMPARE(dialog.state(), state);
    QCOMPARE(dialog.taskId(), QString(waiting ? "T1" : ""));
    QCOMPARE(dialog.errorCode(), QString());
    QCOMPARE(urls.urls().size(), opened);
    QCOMPARE(dialog.result(), 0);
    QVERIFY(dialog.isVisible());
    QVERIFY(parts.right->isEnabled());
    // Nothing is reported either.
    QVERIFY(flushEvents(sink));
    // A count of zero means something only after the marker has arrived; before that, a report
    // could still be on its way.
    QCOMPARE(sink.countOf(10083), 0);
    QCOMPARE(sink.countOf(10082), 0);
}

// The configured base decides the page's scheme; only http and https reach the browser.
void TestAccountVerifyDialog::pageOnlyOverHttp_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("opened");
    QTest::newRow("local file") << "file:///tmp/login/" << false;
    QTest::newRow("no scheme") << "/tmp/login/" << false;
    QTest::newRow("http") << "http://127.0.0.1:9/login/" << true;
}

void TestAccountVerifyDialog::pageOnlyOverHttp()
{
    QFETCH(QString, base);
    QFETCH(bool, opened);

    const QString configPath = LdSystem::instance()->getGameCachePath() + "/LdConfig.json";
    QFile file(configPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray original = file.readAll();
    file.close();
    // Answers false for a short write too. The file closes when the function returns, so its bytes
    // are in place before the setting is read again.
    const auto writeConfig = [&](const QByteArray& bytes) {
        QFile out(configPath);
        return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
    };
    QJsonObject config = QJsonDocument::fromJson(original).object();
    config["login_overseas_base_url"] = base;
    QVERIFY(writeConfig(QJsonDocument(config).toJson()));
    // Makes the application take its settings from the changed file.
    LdAppInfo::instance()->checkIsTestEnv();
    // Stored instead of checked at once: a failing QVERIFY would leave the test with the changed
    // file on disk, and the tests after it would use that base.
    const bool baseTaken = LdAppInfo::instance()->getLoginOverseasBaseUrl() == base;
    QVERIFY(writeConfig(original));
    QVERIFY(baseTaken);

    LdTestUrlCapture urls;
    QSignalSpy replies(manager(), &LdAccountManager::SignalReceiveAccountVerifyTaskId);
    LdAccountVerifyDialog dialog;
    Parts parts(&dialog);
    dialog.show();
    click(parts.right);
    // Kept for later for the same reason: the next call puts the original base back in memory
    // before any check can end the test.
    const bool replied = replies.wait(20000);
    LdAppInfo::instance()->checkIsTestEnv();
    QVERIFY(replied);
    QVERIFY(LdAppInfo::instance()->getLoginOverseasBaseUrl() != base);
    // A refused page is not shown as an error: the dialog goes on waiting with its button enabled,
    // just as it does after a page that opened.
    QCOMPARE(dialog.state(), 1);
    QVERIFY(parts.right->isEnabled());
    if (opened) {
        QCOMPARE(urls.urls().size(), 1);
        QVERIFY(urls.urls().first().toString().startsWith(base));
    } else {
        QVERIFY(urls.urls().isEmpty());
    }
}

// The expected values are the design's numbers times the scale, rounded to the nearest whole: at
// 0.8 the width 556 gives 444.8 and so 445, and the title's 24 gives 19.2 and so 19.
void TestAccountVerifyDialog::dpiScale_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<bool>("atBuild");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("button");
    QTest::addColumn<int>("text");
    QTest::addColumn<int>("title");
    QTest::addColumn<int>("titleRow");
    QTest::addColumn<QSize>("close");
    QTest::addColumn<QSize>("scroll");

    // Each scale is reached in two ways, set before the dialog is built and changed afterwards,
    // and both must give the same sizes.
    for (bool atBuild : {true, false}) {
        const char* when = atBuild ? "built at" : "changed to";
        QTest::addRow("%s 1.0", when) << 1.0f << atBuild << QSize(556, 364) << QSize(192, 52) << 18 << 24
                                      << 73 << QSize(48, 48) << QSize(468, 160);
        QTest::addRow("%s 2.0", when) << 2.0f << atBuild << QSize(1112, 728) << QSize(384, 104) << 36 << 48
                                      << 146 << QSize(96, 96) << QSize(936, 320);
        // Not clamped: it shrinks below the design.
        QTest::addRow("%s 0.8", when) << 0.8f << atBuild << QSize(445, 291) << QSize(154, 42) << 14 << 19
                                      << 58 << QSize(38, 38) << QSize(374, 128);
        // The text size falls on a half here: 18 times 1.25 is 22.5 and must become 22, not 23.
        QTest::addRow("%s 1.25", when) << 1.25f << atBuild << QSize(695, 455) << QSize(240, 65) << 22 << 30
                                       << 91 << QSize(60, 60) << QSize(585, 200);
    }
}

void TestAccountVerifyDialog::dpiScale()
{
    QFETCH(float, scale);
    QFETCH(bool, atBuild);
    QFETCH(QSize, size);
    QFETCH(QSize, button);
    QFETCH(int, text);
    QFETCH(int, title);
    QFETCH(int, titleRow);
    QFETCH(QSize, close);
    QFETCH(QSize, scroll);

    LdTestUrlCapture urls;
    if (atBuild)
        LdUIManager::getInstance()->setDPIScale(scale);
    LdAccountVerifyDialog dialog;
    if (!atBuild) {
        // Goes through 1.5 first to show that sizes are worked out from the design and not from
        // the current ones: scaling on from 1.5 to 2.0 would give a width of 1668 where 1112 is
        // expected.
        dialog.setDPIScale(1.5f);
        dialog.setDPIScale(scale);
    }
    Parts parts(&dialog);
    QCOMPARE(dialog.size(), size);
    // The smallest and the largest size both equal the current one, so the user cannot resize the
    // dialog; a change of scale has to move all three.
    QCOMPARE(dialog.minimumSize(), size);
    QCOMPARE(dialog.maximumSize(), size);
    QCOMPARE(parts.left->size(), button);
    QCOMPARE(parts.right->size(), button);
    QCOMPARE(parts.body->font().pixelSize(), text);
    QCOMPARE(parts.left->font().pixelSize(), text);
    QCOMPARE(parts.right->font().pixelSize(), text);
    QCOMPARE(parts.title->font().pixelSize(), title);
    QCOMPARE(parts.title->parentWidget()->height(), titleRow);
    QCOMPARE(parts.close->size(), close);
    QCOMPARE(dialog.findChild<QScrollArea*>()->size(), scroll);
    // A later state keeps the scaled look.
    dialog.show();
    // A click changes the text and the look of the buttons, which must not bring back the unscaled
    // size or font.
    click(parts.right);
    QCOMPARE(parts.right->size(), button);
    QCOMPARE(parts.right->font().pixelSize(), text);
    // Lets the outstanding task reply arrive while this dialog and its capture still exist.
    QVERIFY(urls.waitForUrl(20000));
}

void TestAccountVerifyDialog::gateGoesOnWithoutDialog()
{
    LdTestModalAnswerer answers;
    LdTestEventSink sink;
    QPointer<LdAccountVerifyDialog> open;
    QVERIFY(!manager()->isAccountVerifyRequired());
    // With no verification required, the gate answers true, which lets the caller go on, and
    // builds no dialog. The pointer may be left out, as the next call does.
    QVERIFY(LdAccountVerifyDialog::verifyIfRequired(&open));
    QVERIFY(LdAccountVerifyDialog::verifyIfRequired());
    QVERIFY(!open);
    QCOMPARE(answers.answered(), QStringList());
    QVERIFY(flushEvents(sink));
    QCOMPARE(sink.countOf(10078), 0);
    QCOMPARE(m_services.server.requestsFor(kTaskPath).size(), 0);
}

// What the gate runs once it answers true: built, centred, run and deleted, and reachable
// through the guarded pointer (for DPI changes) while it is open.
void TestAccountVerifyDialog::runVerification_data()
{
    QTest::addColumn<bool>("verify");
    QTest::newRow("verified") << true;
    QTest::newRow("escape") << false;
}

void TestAccountVerifyDialog::runVerification()
{
    QFETCH(bool, verify);

    m_services.server.addData(kCheckPath, checkReply(true, true));
    LdTestUrlCapture urls;
    LdTestModalAnswerer answers;
    QPointer<LdAccountVerifyDialog> open;
    // A second guarded pointer, filled while the dialog is open. The caller's pointer could be
    // null just because it was reset; this one turns null only when the dialog is really
    // destroyed.
    QPointer<LdAccountVerifyDialog> seen;
    QSize scaled;
    answers.answerWith([&](QWidget* modal) {
        seen = open;
        // If the pointer did not lead to the open dialog, the calls below would act on a null or a
        // foreign object.
        if (open != modal)
            return;
        open->setDPIScale(2.0f);
        // Twice the design's 556 by 364. The size is copied out because the dialog no longer
        // exists when it is compared.
        scaled = open->size();
        if (!verify) {
            QTest::keyClick(modal, Qt::Key_Escape);
            return;
        }
        // Looked up after the change of scale; the buttons are the same objects, and each click is
        // aimed at their current centre.
        Parts parts(open);
        click(parts.right);
        if (urls.waitForUrl(20000))
            click(parts.right);
    });
    // True when the dialog was accepted and false when it was left with Escape, so the expected
    // value is the row's own flag.
    QCOMPARE(LdAccountVerifyDialog::runVerification(&open), verify);
    QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    QCOMPARE(answers.answered(), QStringList{"LdAccountVerifyDialog"});
    QCOMPARE(scaled, QSize(1112, 728));
    // Deleted once it has ended.
    QVERIFY(!open);
    QVERIFY(!seen);
    // Escape at the question ends the run before a check is sent.
    QCOMPARE(m_services.server.requestsFor(kCheckPath).size(), verify ? 1 : 0);
}

// Widgets need a full application object, so unlike a test without a user interface this one needs
// a display platform to run on.
QTEST_MAIN(TestAccountVerifyDialog)
#include "tst_accountverifydialog.moc"
