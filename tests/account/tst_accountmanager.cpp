// Account verification against a loopback login service: the server setting, both requests with
// their exact addresses, the reply table with its codes and reports, the page address and several
// requestors at once.
#include "LdTestEventSink.h"
#include "LdTestHttpServer.h"
#include "System/LdAppInfo.h"
#include "System/LdSystemDevice.h"
#include "System/LdlanguageManager.h"
#include "Update/LdAccountManager.h"
#include "UpdateTestReports.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {
// The host setting plus this path must make the address of a request: with the host set to the
// server's root, a task request has to arrive at exactly "/launcher/getTaskId", which taskReplies
// compares.
const char kTaskPath[] = "/launcher/getTaskId";
const char kCheckPath[] = "/launcher/useTaskId";

// Malformed text does not fail here: fromJson() gives a null document and object() an empty
// object. A typing error in a test's JSON would therefore act like "{}", a reply without the
// setting.
QJsonObject objectOf(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

// Leaves letters, digits and "-._~" as they are and escapes the rest, so "T 1&x" becomes
// "T%201%26x". The result is plain ASCII, which is why fromLatin1 loses nothing.
QString enc(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Read at run time, not written as a constant, so the expected addresses hold for whatever id this
// machine has.
QString deviceId()
{
    return LdSystemDevice::instance()->getDid();
}

QString appId()
{
    return QString::number(LdAppInfo::instance()->getAppId());
}
} // namespace

// QtTest runs init() and cleanup() around each data row, so a row starts with a server that has no
// replies and no logged requests. Apart from createInstanceOnce, the tests build a manager of
// their own and carry no setting or task from one to the next.
class TestAccountManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serverConfig_data();
    void serverConfig();
    void createInstanceOnce();
    void fileHostGivesNoLocalAnswer();
    void taskReplies_data();
    void taskReplies();
    void checkReplies_data();
    void checkReplies();
    void checkWithoutTaskSendsNothing();
    void pageAddress();
    void twoRequestors();
    void destroyedRequestorLosesItsEntry();

private:
    // Asks for a task for requestor and returns the signal's arguments.
    QList<QVariant> requestTask(LdAccountManager& manager, QObject* requestor);
    // Like requestTask, this gives an empty list on a timeout or when the number of signals is not
    // one. Callers compare the size first or read with value(), which returns an invalid variant
    // where at() would assert.
    QList<QVariant> checkTask(LdAccountManager& manager, QObject* requestor);
    // Lives from init() to cleanup(). The managers are locals of the tests, so they are gone
    // before their server is, also when a failed comparison returns early.
    std::unique_ptr<LdTestHttpServer> m_server;
};

void TestAccountManager::initTestCase()
{
    // pageAddress expects the language as the last path segment, "/en"; without a fixed language
    // it would depend on the machine.
    LdlanguageManager::instance()->initAndCheckSupportLanguageCode("en");
    // With an empty id, the expected and the sent query would agree on "deviceId=" and the address
    // comparisons would prove nothing.
    QVERIFY(!deviceId().isEmpty());
}

void TestAccountManager::init()
{
    m_server = std::make_unique<LdTestHttpServer>();
    QVERIFY(m_server->start());
}

void TestAccountManager::cleanup()
{
    m_server.reset();
}

void TestAccountManager::serverConfig_data()
{
    QTest::addColumn<QByteArray>("root");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("reports");

    // Must equal the host that serverConfig() sets first, or the rows that expect it to survive
    // would fail.
    const QString kept = "http://old";
    // Leaving the setting out still turns the switch off, although the host stays and nothing is
    // reported.
    QTest::newRow("no resourcesLogin") << QByteArray("{}") << false << kept << QStringList();
    QTest::newRow("not an object") << QByteArray(R"({"resourcesLogin":5})") << false << kept << QStringList();
    QTest::newRow("on with host") << QByteArray(R"({"resourcesLogin":{"loginSwitch":1,"host":"http://h"}})")
                                  << true << QString("http://h") << QStringList();
    // An empty text is a valid type, so it replaces the old host, and it has a message of its own.
    // A host of the wrong type, as in the next row, leaves the old one in place.
    QTest::newRow("on, empty host") << QByteArray(R"({"resourcesLogin":{"loginSwitch":1,"host":""}})")
                                    << false << QString("")
                                    << QStringList{"90001:-1:config error, host is empty"};
    QTest::newRow("on, host a number")
        << QByteArray(R"({"resourcesLogin":{"loginSwitch":1,"host":5}})") << false << kept
        << QStringList{"90001:-1:config error, host is invalid"};
    QTest::newRow("on, no host") << QByteArray(R"({"resourcesLogin":{"loginSwitch":1}})") << false << kept
                                 << QStringList{"90001:-1:config error, host is invalid"};
    // Only web addresses: another scheme would make a local file the service's answer.
    for (const char* bad : {"file:///etc", "ftp://h", "/etc/passwd", "h", "javascript:alert(1)", "http://"}) {
        QTest::newRow(qPrintable(QString("on, host %1").arg(bad)))
            << QJsonDocument(QJsonObject{{"resourcesLogin", QJsonObject{{"loginSwitch", 1}, {"host", bad}}}})
                   .toJson(QJsonDocument::Compact)
            << false << QString("") << QStringList{"90001:-1:config error, host is invalid"};
    }
    // The scheme is compared without regard to case, and the host is stored as it was written, not
    // in lower case.
    QTest::newRow("on, host in capitals")
        << QByteArray(R"({"resourcesLogin":{"loginSwitch":1,"host":"HTTPS://H"}})") << true
        << QString("HTTPS://H") << QStringList();
    QTest::newRow("off clears host") << QByteArray(
                                            R"({"resourcesLogin":{"loginSwitch":0,"host":"http://h"}})")
                                     << false << QString("") << QStringList();
    // Only the number 1 turns the switch on. 2 has the right type, so it counts as off without a
    // report.
    QTest::newRow("2 is off") << QByteArray(R"({"resourcesLogin":{"loginSwitch":2,"host":"http://h"}})")
                              << false << QString("") << QStringList();
    QTest::newRow("switch as text") << QByteArray(
                                           R"({"resourcesLogin":{"loginSwitch":"1","host":"http://h"}})")
                                    << false << kept
                                    << QStringList{"90001:-1:config error, loginSwitch is invalid"};
    QTest::newRow("switch as bool") << QByteArray(
                                           R"({"resourcesLogin":{"loginSwitch":true,"host":"http://h"}})")
                                    << false << kept
                                    << QStringList{"90001:-1:config error, loginSwitch is invalid"};
    QTest::newRow("no switch") << QByteArray(R"({"resourcesLogin":{"host":"http://h"}})") << false << kept
                               << QStringList{"90001:-1:config error, loginSwitch is invalid"};
}

void TestAccountManager::serverConfig()
{
    QFETCH(QByteArray, root);
    QFETCH(bool, on);
    QFETCH(QString, host);
    QFETCH(QStringList, reports);

    LdAccountManager manager;
    // Starts from a known state that differs from every row's result where it matters: without it,
    // a switch that is off could be a mere default, and a kept host could not be told from a
    // cleared one.
    manager.UpdateServerConfig(objectOf(R"({"resourcesLogin":{"loginSwitch":1,"host":"http://old"}})"));
    QVERIFY(manager.isLoginSwitchOn());
    // Created after the first update, so that the compared list belongs to the row's update alone.
    LdTestEventSink sink;
    manager.UpdateServerConfig(objectOf(root));
    QCOMPARE(manager.isLoginSwitchOn(), on);
    QCOMPARE(manager.host(), host);
    // The whole list is compared, so an extra report fails a row just as a missing one does.
    QCOMPARE(updateReportsUntilMarker(sink), reports);
    // The download paths never wait for verification, whatever the server says.
    QVERIFY(!manager.isAccountVerifyRequired());
}

void TestAccountManager::createInstanceOnce()
{
    LdAccountManager::createInstance(nullptr);
    LdAccountManager* first = LdAccountManager::instance();
    QVERIFY(first);
    // A second call must leave the first object in place, since code that holds the pointer or is
    // connected to its signals goes on using it.
    LdAccountManager::createInstance(nullptr);
    QCOMPARE(LdAccountManager::instance(), first);
    QVERIFY(!first->isAccountVerifyRequired());
}

// A login host naming a local folder: the file the task request would read there never answers.
void TestAccountManager::fileHostGivesNoLocalAnswer()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("launcher")));
    // The file lies where the folder's address plus "/launcher/getTaskId" points. Qt's network
    // access can read file addresses, so a manager that took this host would get "LOCAL" as its
    // task.
    QFile answer(dir.filePath("launcher/getTaskId"));
    QVERIFY(answer.open(QIODevice::WriteOnly));
    answer.write(R"({"code":0,"data":"LOCAL"})");
    answer.close();

    LdAccountManager manager;
    manager.UpdateServerConfig(
        QJsonObject{{"resourcesLogin",
                     QJsonObject{{"loginSwitch", 1}, {"host", QUrl::fromLocalFile(dir.path()).toString()}}}});
    QObject requestor;
    const QList<QVariant> args = requestTask(manager, &requestor);
    // Three arguments mean that the signal came: a request that cannot be sent must still be
    // answered, or its requestor would wait for ever.
    QCOMPARE(args.size(), 3);
    QVERIFY(!args.at(1).toString().isEmpty());
    QCOMPARE(args.at(2).toString(), QString());
    QCOMPARE(manager.taskId(&requestor), QString());
}

QList<QVariant> TestAccountManager::requestTask(LdAccountManager& manager, QObject* requestor)
{
    // The spy has to exist before the request, or an answer given inside the call would be lost.
    QSignalSpy spy(&manager, &LdAccountManager::SignalReceiveAccountVerifyTaskId);
    manager.RequiredAccountVerify(requestor);
    // wait() counts just the signals that arrive while it runs, so false alone is no failure. The
    // second test tells a timeout from an answer that was recorded before the wait began.
    if (!spy.wait(20000) && spy.isEmpty())
        return {};
    // One signal per request.
    QTest::qWait(50);
    if (spy.size() != 1)
        return {};
    return spy.takeFirst();
}

QList<QVariant> TestAccountManager::checkTask(LdAccountManager& manager, QObject* requestor)
{
    QSignalSpy spy(&manager, &LdAccountManager::SignalAccountVerifyCheckResult);
    manager.CheckAccountVerify(requestor);
    // The order matters: without a task the manager answers inside the call, and wait(), which
    // counts new signals only, would then sit out its full 20 seconds.
    if (spy.isEmpty() && !spy.wait(20000))
        return {};
    if (spy.size() != 1)
        return {};
    return spy.takeFirst();
}

// A status of 0 means that the server answers normally. Errors found in the reply are 20000 plus
// the service's code, so code 7 gives "20007" and code 0 with unusable data gives "20000". An HTTP
// error is passed on as its plain status.
void TestAccountManager::taskReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("taskId");
    QTest::addColumn<QStringList>("reports");

    QTest::newRow("task T1") << QByteArray(R"({"code":0,"data":"T1"})") << 0 << QString() << QString("T1")
                             << QStringList();
    QTest::newRow("empty task")
        << QByteArray(R"({"code":0,"data":""})") << 0 << QString("20000") << QString()
        << QStringList{"90001:20000:RequiredAccountVerify: api taskId is empty (errorCode: 20000)"};
    // The reply carries "T9", but with a code other than 0 it is neither signalled nor stored.
    QTest::newRow("code 7") << QByteArray(R"({"code":7,"data":"T9"})") << 0 << QString("20007") << QString()
                            << QStringList{
                                   "90001:20007:RequiredAccountVerify: api code not 0: 7 (errorCode: 20007)"};
    QTest::newRow("code as text")
        << QByteArray(R"({"code":"0","data":"T1"})") << 0 << QString("20000") << QString()
        << QStringList{"90001:20000:RequiredAccountVerify: api code, data invalid (errorCode: 20000)"};
    QTest::newRow("data an object")
        << QByteArray(R"({"code":0,"data":{}})") << 0 << QString("20000") << QString()
        << QStringList{"90001:20000:RequiredAccountVerify: api code, data invalid (errorCode: 20000)"};
    // The HTTP error decides before the body is read, so "{}" does not lead to the "code, data
    // invalid" report.
    QTest::newRow("http 500") << QByteArray("{}") << 500 << QString("500") << QString() << QStringList();
}

void TestAccountManager::taskReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(QString, taskId);
    QFETCH(QStringList, reports);

    m_server->addData(kTaskPath, body, "application/json");
    if (status != 0) {
        LdTestHttpFault fault;
        fault.status = status;
        m_server->setFault(kTaskPath, fault);
    }
    LdAccountManager manager;
    manager.UpdateServerConfig(
        QJsonObject{{"resourcesLogin", QJsonObject{{"loginSwitch", 1}, {"host", m_server->url("")}}}});
    QObject requestor;
    LdTestEventSink sink;
    const QList<QVariant> args = requestTask(manager, &requestor);
    QCOMPARE(args.size(), 3);
    QCOMPARE(args.at(0).value<QObject*>(), &requestor);
    QCOMPARE(args.at(1).toString(), error);
    QCOMPARE(args.at(2).toString(), taskId);
    // The stored task must match the signalled one, which also means that a failure stores none.
    QCOMPARE(manager.taskId(&requestor), taskId);
    QCOMPARE(updateReportsUntilMarker(sink), reports);

    const QList<LdTestHttpRequest> requests = m_server->requests();
    // Counts every request the server saw, not just those for the task path, so a retry or a
    // request to another path fails here too.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).method, QByteArray("GET"));
    QCOMPARE(requests.at(0).path, QString(kTaskPath));
    QCOMPARE(requests.at(0).query, QString("deviceId=%1&appId=%2").arg(enc(deviceId()), appId()));
}

// Errors found in the reply start at 30000 here, so they cannot be mistaken for those of the task
// request. A check is valid only when there is no error and both results are true.
void TestAccountManager::checkReplies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("reports");

    QTest::newRow("verified") << QByteArray(R"({"code":0,"data":{"loginResult":true,"taskResult":true}})")
                              << 0 << QString() << true << QStringList();
    // An unfinished verification is a regular answer: the error is empty and nothing is reported.
    // Receivers have to look at both arguments.
    QTest::newRow("not yet") << QByteArray(R"({"code":0,"data":{"loginResult":true,"taskResult":false}})")
                             << 0 << QString() << false << QStringList();
    // A missing login outweighs a finished task and has a code of its own, 32000.
    QTest::newRow("not logged in")
        << QByteArray(R"({"code":0,"data":{"loginResult":false,"taskResult":true}})") << 0 << QString("32000")
        << false << QStringList{"90001:32000:CheckAccountVerify: user not login (errorCode: 32000)"};
    QTest::newRow("code 7") << QByteArray(R"({"code":7,"data":{"loginResult":true,"taskResult":true}})") << 0
                            << QString("30007") << false
                            << QStringList{
                                   "90001:30007:CheckAccountVerify: api code not 0: 7 (errorCode: 30007)"};
    QTest::newRow("result as text")
        << QByteArray(R"({"code":0,"data":{"loginResult":"yes","taskResult":true}})") << 0 << QString("30000")
        << false
        << QStringList{
               "90001:30000:CheckAccountVerify: api loginResult, taskResult invalid (errorCode: 30000)"};
    QTest::newRow("data a string")
        << QByteArray(R"({"code":0,"data":"x"})") << 0 << QString("30000") << false
        << QStringList{"90001:30000:CheckAccountVerify: api code, data invalid (errorCode: 30000)"};
    QTest::newRow("http 500") << QByteArray("{}") << 500 << QString("500") << false << QStringList();
}

void TestAccountManager::checkReplies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(bool, valid);
    QFETCH(QStringList, reports);

    // The space and the "&" would break the query if the id were sent as it is, so this id shows
    // whether it is encoded.
    m_server->addData(kTaskPath, R"({"code":0,"data":"T 1&x"})");
    m_server->addData(kCheckPath, body);
    if (status != 0) {
        LdTestHttpFault fault;
        fault.status = status;
        m_server->setFault(kCheckPath, fault);
    }
    LdAccountManager manager;
    manager.UpdateServerConfig(
        QJsonObject{{"resourcesLogin", QJsonObject{{"loginSwitch", 1}, {"host", m_server->url("")}}}});
    QObject requestor;
    // The id is kept as the service sent it; encoding happens only when the check address is
    // built.
    QCOMPARE(requestTask(manager, &requestor).value(2).toString(), QString("T 1&x"));

    LdTestEventSink sink;
    const QList<QVariant> args = checkTask(manager, &requestor);
    QCOMPARE(args.size(), 3);
    QCOMPARE(args.at(0).value<QObject*>(), &requestor);
    QCOMPARE(args.at(1).toString(), error);
    QCOMPARE(args.at(2).toBool(), valid);
    QCOMPARE(updateReportsUntilMarker(sink), reports);

    const QList<LdTestHttpRequest> checks = m_server->requestsFor(kCheckPath);
    QCOMPARE(checks.size(), 1);
    // The three values go into one arg() call on purpose. With chained calls, the "%20" and "%26"
    // inside the first value would be taken for place markers by the next call.
    QCOMPARE(checks.at(0).query,
             QString("taskId=%1&deviceId=%2&appId=%3").arg("T%201%26x", enc(deviceId()), appId()));
}

void TestAccountManager::checkWithoutTaskSendsNothing()
{
    LdAccountManager manager;
    manager.UpdateServerConfig(
        QJsonObject{{"resourcesLogin", QJsonObject{{"loginSwitch", 1}, {"host", m_server->url("")}}}});
    QObject requestor;
    LdTestEventSink sink;
    QSignalSpy spy(&manager, &LdAccountManager::SignalAccountVerifyCheckResult);
    manager.CheckAccountVerify(&requestor);
    // No event loop has run since the call, so the answer must have come from inside it.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(0).value<QObject*>(), &requestor);
    QCOMPARE(spy.at(0).at(1).toString(), QString("31000"));
    QCOMPARE(spy.at(0).at(2).toBool(), false);
    QCOMPARE(updateReportsUntilMarker(sink), QStringList());
    QCOMPARE(m_server->requestCount(), 0);
}

void TestAccountManager::pageAddress()
{
    LdAccountManager manager;
    // The id holds the three characters that would split an address. Unescaped, "?c" would become
    // the query and "#d" would start a fragment that swallows "/en" and the account id.
    const QString address = manager.getAccountVerifyUrl("a/b?c#d");
    const QString base = LdAppInfo::instance()->getLoginOverseasBaseUrl();
    QCOMPARE(address, base + LdAppInfo::instance()->getGameId() + "/" + appId() +
                          "/a%2Fb%3Fc%23d/en?account_id=" + enc(deviceId()));
    // The task id stays one path segment: no query or fragment comes from it.
    const QUrl url(address);
    QVERIFY(url.isValid());
    QVERIFY(!url.hasFragment());
    QCOMPARE(url.query(QUrl::FullyEncoded), "account_id=" + enc(deviceId()));
    // Asks for the encoded form because a decoded path would show "%2F" as "/", and the single
    // segment could not be told from two.
    QVERIFY(url.path(QUrl::FullyEncoded).endsWith("/a%2Fb%3Fc%23d/en"));
}

void TestAccountManager::twoRequestors()
{
    LdAccountManager manager;
    manager.UpdateServerConfig(
        QJsonObject{{"resourcesLogin", QJsonObject{{"loginSwitch", 1}, {"host", m_server->url("")}}}});
    QObject first;
    QObject second;
    m_server->addData(kTaskPath, R"({"code":0,"data":"T1"})");
    QList<QVariant> args = requestTask(manager, &first);
    QCOMPARE(args.value(0).value<QObject*>(), &first);
    QCOMPARE(args.value(2).toString(), QString("T1"));
    // Replaces the reply for the same path, so the second requestor gets a different task.
    m_server->addData(kTaskPath, R"({"code":0,"data":"T2"})");
    args = requestTask(manager, &second);
    QCOMPARE(args.value(0).value<QObject*>(), &second);
    QCOMPARE(args.value(2).toString(), QString("T2"));
    QCOMPARE(manager.taskId(&first), QString("T1"));
    QCOMPARE(manager.taskId(&second), QString("T2"));

    // Each check asks with its own task.
    m_server->addData(kCheckPath, R"({"code":0,"data":{"loginResult":true,"taskResult":false}})");
    // The later requestor checks first. A manager that remembered just the latest task would send
    // T2 twice, and the second query below would not start with T1.
    QCOMPARE(checkTask(manager, &second).value(0).value<QObject*>(), &second);
    QCOMPARE(checkTask(manager, &first).value(0).value<QObject*>(), &first);
    const QList<LdTestHttpRequest> checks = m_server->requestsFor(kCheckPath);
    QCOMPARE(checks.size(), 2);
    QVERIFY(checks.at(0).query.startsWith("taskId=T2&"));
    QVERIFY(checks.at(1).query.startsWith("taskId=T1&"));

    manager.AccountVerifyFinish(&first);
    QVERIFY(!manager.hasTaskEntry(&first));
    QCOMPARE(manager.taskId(&second), QString("T2"));
    QCOMPARE(checkTask(manager, &first).value(1).toString(), QString("31000"));
    // Still two: the check after AccountVerifyFinish was answered with 31000 and sent nothing.
    QCOMPARE(m_server->requestsFor(kCheckPath).size(), 2);
}

void TestAccountManager::destroyedRequestorLosesItsEntry()
{
    LdAccountManager manager;
    manager.UpdateServerConfig(
        QJsonObject{{"resourcesLogin", QJsonObject{{"loginSwitch", 1}, {"host", m_server->url("")}}}});
    m_server->addData(kTaskPath, R"({"code":0,"data":"T1"})");
    auto* requestor = new QObject();
    QCOMPARE(requestTask(manager, requestor).value(2).toString(), QString("T1"));
    QVERIFY(manager.hasTaskEntry(requestor));
    // Kept as a lookup key; after the delete it is compared but never followed.
    QObject* const address = requestor;
    delete requestor;
    // The entry must be gone as soon as delete returns, with no event loop in between, because a
    // new object could get the same address at once.
    QVERIFY(!manager.hasTaskEntry(address));

    // A new object at the same address starts without a task.
    QObject fresh;
    QSignalSpy spy(&manager, &LdAccountManager::SignalAccountVerifyCheckResult);
    manager.CheckAccountVerify(&fresh);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(1).toString(), QString("31000"));
}

// No widgets are used, so a core application is enough and the test needs no display.
QTEST_GUILESS_MAIN(TestAccountManager)
#include "tst_accountmanager.moc"
