// The window test kit itself: answering modal dialogs, catching opened addresses, the fake clock,
// the quit and start hooks, the loopback services and the log cursor.
#include "App/LdAppManager.h"
#include "Common/LdLog.h"
#include "LdTestAppHooks.h"
#include "LdTestLogCursor.h"
#include "LdTestLoopbackServices.h"
#include "LdTestModalAnswerer.h"
#include "LdTestTick.h"
#include "LdTestUrlCapture.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "Utils/LdCommonUtil.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

namespace {
// A dialog with two named buttons: "okButton" (text "确定") accepts, "cancelButton" (text "取消")
// rejects.
struct TwoButtonDialog : QDialog
{
    // The dialog is the parent of its layout and buttons and deletes them, so it can live on the
    // stack of a test.
    TwoButtonDialog()
    {
        auto* layout = new QVBoxLayout(this);
        auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
        ok->setObjectName("okButton");
        auto* cancel = new QPushButton(QString::fromUtf8("取消"), this);
        cancel->setObjectName("cancelButton");
        layout->addWidget(ok);
        layout->addWidget(cancel);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    }
};
} // namespace

class TestWidgetKit : public QObject
{
    Q_OBJECT

private slots:
    // First: before anything makes the process-wide identity.
    void loopbackServicesAnswerEveryAddress()
    {
        // The server has to run before LdAppInfo::instance() is first called, because the
        // addresses checked below must already point at it.
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        const QString base = m_services.server.url("/");
        QVERIFY(base.startsWith("http://127.0.0.1:"));
        LdAppInfo* info = LdAppInfo::instance();
        QCOMPARE(info->getGameResourceUrl(), m_services.server.url(LdTestLoopbackServices::gameIndexPath()));
        QCOMPARE(info->getSelfVersionUrl(),
                 m_services.server.url(LdTestLoopbackServices::kLauncherIndexPath));
        QCOMPARE(info->getIssueTrackingUrl(), m_services.server.url(LdTestLoopbackServices::kIssuePath));
        QCOMPARE(info->getSocialUrl(), m_services.server.url(LdTestLoopbackServices::kSocialPath));
        QVERIFY(info->getLoginOverseasBaseUrl().startsWith(base));

        QNetworkAccessManager network;
        // Returns the HTTP status, or -1 on a timeout, which matches no expected status. The
        // unique_ptr deletes the reply on both ways out.
        auto get = [&network](const QString& url) {
            std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
            QSignalSpy done(reply.get(), &QNetworkReply::finished);
            if (!done.wait(10000))
                return -1;
            return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        };
        QCOMPARE(get(info->getGameResourceUrl()), 200);
        // The launcher index has no content yet, so its address leads to the server but finds
        // nothing. It turns to 200 once data is added at the end.
        QCOMPARE(get(info->getSelfVersionUrl()), 404);
        // Both CDN addresses of the index serve every file of the release; the second is a link
        // to the folder of the first.
        QVERIFY(QFileInfo(m_services.dir.filePath("cdn2")).isSymLink());
        QDirIterator files(m_services.dir.filePath("cdn"), QDir::Files, QDirIterator::Subdirectories);
        int served = 0;
        while (files.hasNext()) {
            // The path relative to the first folder is also valid under the second, so one listing
            // checks both mirrors.
            const QString relative = QDir(m_services.dir.filePath("cdn")).relativeFilePath(files.next());
            for (const char* mirror : {"/cdn/", "/cdn2/"})
                QVERIFY2(get(m_services.server.url(mirror + relative)) == 200, qPrintable(mirror + relative));
            ++served;
        }
        // An empty folder would pass the loop without a single request.
        QVERIFY(served > 0);
        m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
        QCOMPARE(get(info->getSelfVersionUrl()), 200);
    }

    // The answers are queued before any dialog opens, because exec() blocks the test until
    // something closes the dialog. They are used up in order: by object name, by visible text,
    // then by key.
    void answersInOrder()
    {
        LdTestModalAnswerer answers;
        answers.clickButton("okButton");
        answers.clickButton(QString::fromUtf8("取消"));
        answers.pressEscape();
        TwoButtonDialog first;
        QCOMPARE(first.exec(), int(QDialog::Accepted));
        TwoButtonDialog second;
        QCOMPARE(second.exec(), int(QDialog::Rejected));
        TwoButtonDialog third;
        QCOMPARE(third.exec(), int(QDialog::Rejected));
        QCOMPARE(answers.answered().size(), 3);
        // Nothing left over means that each queued answer met its dialog.
        QCOMPARE(answers.pendingCount(), 0);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    }

    void escapeReachesTheDialogThroughItsFocus()
    {
        LdTestModalAnswerer answers;
        answers.pressEscape();
        TwoButtonDialog dialog;
        bool rejected = false;
        connect(&dialog, &QDialog::rejected, this, [&rejected] { rejected = true; });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(rejected);
    }

    void standardMessageBox()
    {
        LdTestModalAnswerer answers;
        // The button is found by its full text, including the ampersand that marks the shortcut
        // letter.
        answers.clickButton("&No");
        const auto answer =
            QMessageBox::question(nullptr, "title", "text", QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(answer, QMessageBox::No);
        // A dialog is listed under its class name.
        QCOMPARE(answers.answered(), QStringList{"QMessageBox"});
    }

    // With no answer queued, the answerer still closes the dialog, as exec() would otherwise never
    // return. It reports the window title so that the culprit can be found.
    void unexpectedDialogIsRejectedAndReported()
    {
        LdTestModalAnswerer answers;
        TwoButtonDialog dialog;
        dialog.setWindowTitle("surprise");
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(answers.problems().size(), 1);
        QVERIFY(answers.problems().first().contains("surprise"));
    }

    // An answer that cannot be carried out also ends in a rejection, and the problem text names
    // the button that was looked for.
    void missingButtonIsReported()
    {
        LdTestModalAnswerer answers;
        answers.clickButton("noSuchButton");
        TwoButtonDialog dialog;
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(answers.problems().size(), 1);
        QVERIFY(answers.problems().first().contains("noSuchButton"));
    }

    void nestedDialogsAnswerFromInside()
    {
        LdTestModalAnswerer answers;
        // -1 is neither Accepted nor Rejected, so it shows if the inner dialog never ran.
        int innerResult = -1;
        // The outer dialog opens an inner one, then is accepted after it.
        answers.answerWith([&](QWidget* modal) {
            // This runs while the outer dialog's answer is still in progress, so the answerer must
            // be able to serve a second dialog from within the first one's callback.
            TwoButtonDialog inner;
            innerResult = inner.exec();
            static_cast<QDialog*>(modal)->accept();
        });
        // Queued second but used first to the end: the outer dialog has already taken its own
        // answer when the inner one opens.
        answers.clickButton("cancelButton");
        TwoButtonDialog outer;
        QCOMPARE(outer.exec(), int(QDialog::Accepted));
        QCOMPARE(innerResult, int(QDialog::Rejected));
        QCOMPARE(answers.answered().size(), 2);
    }

    void dialogOpenedLaterFromTheEventLoop()
    {
        LdTestModalAnswerer answers;
        answers.clickButton("okButton");
        int result = -1;
        // The dialog opens once waitForAnswered() runs the event loop, not during this call.
        QTimer::singleShot(0, this, [&result] {
            TwoButtonDialog dialog;
            result = dialog.exec();
        });
        QVERIFY(answers.waitForAnswered(1));
        // Polled, because the answer may be counted before exec() has returned and stored its
        // result.
        QTRY_COMPARE(result, int(QDialog::Accepted));
    }

    // A folder can be filled into a file dialog alone; another dialog is rejected and counts as
    // one problem.
    void fillFolderRefusesWhatIsNotAFileDialog()
    {
        LdTestModalAnswerer answers;
        answers.fillFolderDialog(QDir::tempPath());
        TwoButtonDialog dialog;
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(answers.problems().size(), 1);
    }

    // openUrl() reports success for web and local file addresses alike while the capture exists,
    // and they are listed in the order they were opened.
    void urlsAreCaught()
    {
        LdTestUrlCapture urls;
        QSignalSpy opened(&urls, &LdTestUrlCapture::urlOpened);
        QVERIFY(QDesktopServices::openUrl(QUrl("https://example.invalid/p/language_en/privacy_policy.html")));
        QVERIFY(QDesktopServices::openUrl(QUrl("http://example.invalid/news")));
        QVERIFY(QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::tempPath())));
        QCOMPARE(urls.urls(),
                 QList<QUrl>({QUrl("https://example.invalid/p/language_en/privacy_policy.html"),
                              QUrl("http://example.invalid/news"), QUrl::fromLocalFile(QDir::tempPath())}));
        QCOMPARE(opened.count(), 3);
    }

    void fakeClock()
    {
        {
            // The inner scope matters: the end of tick's life is what gives the real clock back.
            LdTestTick tick(1000);
            QCOMPARE(LdCommonUtil::tickCount(), 1000u);
            tick.advance(999);
            QCOMPARE(LdCommonUtil::tickCount(), 1999u);
            tick.set(0xFFFFFFF0u);
            // 0xFFFFFFF0 + 0x20 is 0x100000010, and the low 32 bits of that are 0x10.
            tick.advance(0x20);
            QCOMPARE(LdCommonUtil::tickCount(), 0x10u); // wraps like the real tick
            QCOMPARE(tick.now(), 0x10u);
        }
        // The real clock is back, and a new fake one may start.
        const quint32 before = LdCommonUtil::tickCount();
        // A clock still held by the fake would never change, so waiting for another value shows
        // that the real one runs.
        QTRY_VERIFY(LdCommonUtil::tickCount() != before);
        LdTestTick again(5);
        QCOMPARE(LdCommonUtil::tickCount(), 5u);
    }

    void quitIsCaught()
    {
        LdTestAppHooks app;
        QSignalSpy quits(&app, &LdTestAppHooks::quitRequested);
        // Posted through a timer so that the quit happens while waitForQuit() is running the event
        // loop.
        QTimer::singleShot(0, this, [] { LdAppManager::instance()->exitEventLoop(3); });
        QVERIFY(app.waitForQuit());
        // The exit code is recorded instead of ending the test process.
        QCOMPARE(app.quitCodes(), QList<int>{3});
        QCOMPARE(quits.count(), 1);
        QVERIFY(app.starts().isEmpty());
    }

    void restartIsCaught()
    {
        LdTestAppHooks app;
        QVERIFY(LdAppManager::instance()->RestartApp());
        QCOMPARE(app.starts().size(), 1);
        QCOMPARE(app.starts().first().program, QCoreApplication::applicationFilePath());
        // The first argument is the program itself, which is passed separately, so the restart
        // hands on the rest.
        QCOMPARE(app.starts().first().arguments, QCoreApplication::arguments().mid(1));
        QCOMPARE(app.quitCodes(), QList<int>{0});
    }

    void updateRestartIsCaught()
    {
        QTemporaryDir dir;
        const QString installer = dir.filePath("GlimmerReachSetup.exe");
        QFile file(installer);
        // An empty file is enough, since the start is caught and the installer never runs.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        LdTestAppHooks app;
        QVERIFY(LdAppManager::instance()->updateRestartApp(installer));
        QCOMPARE(app.starts().size(), 1);
        QCOMPARE(app.starts().first().program, installer);
        // The installer gets one argument, the application's folder in the platform's own
        // separators.
        QCOMPARE(app.starts().first().arguments,
                 QStringList{"-update=" + QDir::toNativeSeparators(LdSystem::instance()->getAppDirPath())});
        QCOMPARE(app.quitCodes(), QList<int>{0});
    }

    // The attempt is still recorded, but without a new process the running one must stay, so no
    // quit code may appear.
    void failedStartDoesNotQuit()
    {
        LdTestAppHooks app;
        app.setStartsSucceed(false);
        QVERIFY(!LdAppManager::instance()->RestartApp());
        QCOMPARE(app.starts().size(), 1);
        QVERIFY(app.quitCodes().isEmpty());
    }

    void logCursorSeesOnlyLaterLines()
    {
        LD_LOGI("kit line before");
        LdTestLogCursor log;
        LD_LOGI("kit line %d", 1);
        LD_LOGW("kit line %d", 2);
        // Selects lines by the function that logged them, so the name given here must be that of
        // this test function. The line logged before the cursor was made is left out.
        QCOMPARE(log.messages("logCursorSeesOnlyLaterLines"),
                 QList<QByteArray>({"kit line 1", "kit line 2"}));
        QCOMPARE(log.count("kit line before"), 0);
        QCOMPARE(log.count("[W]"), 1);
    }

private:
    // A member rather than a local, because the process-wide LdAppInfo keeps pointing at this
    // server during the later tests.
    LdTestLoopbackServices m_services;
};

QTEST_MAIN(TestWidgetKit)
#include "tst_widgetkit.moc"
