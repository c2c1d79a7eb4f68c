// The self-update dialog driving a real installer download from a loopback server: progress once a
// second, pauses and resumes from the partial file, a cut connection (download failed, the partial
// file kept and resumed), a corrupted installer (install failed, the file deleted), and the
// hand-over to the installer, checked again right before it.
#include "File/LdFileUtil.h"
#include "LdTestAppHooks.h"
#include "LdTestEventSink.h"
#include "LdTestModalAnswerer.h"
#include "LdTestTick.h"
#include "System/LdlanguageManager.h"
#include "UpdateDialogScenario.h"
#include "Widget/AlertDlg/LdDiskAlert.h"
#include "Widget/AlertDlg/LdErrorDialog.h"
#include "Widget/Common/LdProgressLineBar.h"
#include "Widget/Setting/LdDownloadBottomWidget.h"
#include "Widget/Setting/LdPlacardDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace UpdateDialogTest;

namespace {
constexpr int kWaitMs = 60000;

void click(QPushButton* button)
{
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// The first byte a ranged request asks for; -1 without a Range header.
qint64 rangeStart(const LdTestHttpRequest& request)
{
    const QByteArray range = request.header("Range");
    if (!range.startsWith("bytes="))
        return -1;
    return range.mid(6, range.indexOf('-') - 6).toLongLong();
}

QList<qint64> rangeStarts(const QList<LdTestHttpRequest>& requests, int from = 0)
{
    QList<qint64> starts;
    for (int i = from; i < requests.size(); ++i)
        starts << rangeStart(requests.at(i));
    return starts;
}

QStringList expectedStart(const QString& programFolder)
{
    return QStringList{"-update=" + QDir::toNativeSeparators(programFolder)};
}

// Holds the installer worker where it begins until the test releases it (bounded both ways, so a
// failed case never leaves the worker waiting).
class WorkGate
{
public:
    ~WorkGate() { release(); }
    std::function<void()> hook()
    {
        return [this] {
            m_held.release();
            m_open.tryAcquire(1, 60000);
        };
    }
    bool waitHeld() { return m_held.tryAcquire(1, 60000); }
    void release() { m_open.release(); }

private:
    QSemaphore m_held;
    QSemaphore m_open;
};

int md5ErrorEvents(const LdTestEventSink& sink)
{
    int count = 0;
    for (const LdTestMessage& event : sink.eventsWithId(10014))
        count += event.msg() == QLatin1String("md5_error") ? 1 : 0;
    return count;
}
} // namespace

class TestSelfUpdateFlow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { LdlanguageManager::instance()->initAndCheckSupportLanguageCode("en"); }

    // Progress reaches the bar once a second, with size, time left and speed; a valid installer
    // ends in the finished state.
    void progressOnceASecond()
    {
        Scenario s(240000);
        QVERIFY(s.isValid());
        LdTestHttpFault slow;
        slow.rateBytesPerSecond = 60000;
        s.setFaultOnBoth(slow);
        QVERIFY(s.load());
        LdTestEventSink sink;
        LdPlacardDialog dialog(1, false, s.manager.get());
        dialog.show();
        LdDownloadBottomWidget* bar = dialog.downloadBar();
        // The ticks of the manager's speed timer seen when each report came: this handler runs
        // after the manager's own, so one report per tick reads 0, 1, 2, ...
        int ticks = 0;
        connect(s.manager->speedTimer(), &QTimer::timeout, &dialog, [&] { ++ticks; });
        QList<int> ticksAtReport;
        QStringList texts;
        int reportsAfterFinish = 0;
        bool finished = false;
        connect(s.manager.get(), &LdUpdateManager::didDownladoSize, &dialog, [&] {
            ticksAtReport << ticks;
            reportsAfterFinish += finished ? 1 : 0;
            texts << bar->lineBar()->text() + "|" + bar->leftTimeLabel()->text() + "|" +
                         bar->speedLabel()->text();
        });
        connect(s.manager.get(), &LdUpdateManager::didFinished, &dialog, [&] { finished = true; });
        // What the bar shows while the installer is checked: the check's own progress only.
        QStringList checkTexts;
        connect(s.manager.get(), &LdUpdateManager::installerWorkProgress, &dialog, [&] {
            checkTexts << QString::number(bar->state()) + "|" + bar->leftTimeLabel()->text() + "|" +
                              bar->speedLabel()->text();
        });
        QSignalSpy checked(s.manager.get(), &LdUpdateManager::installerChecked);
        LdTestModalAnswerer answers;

        click(bar->actionButton());
        QCOMPARE(bar->state(), 2);
        QVERIFY(sink.waitForEvent(10012));
        QCOMPARE(sink.last(10012).eventName(), QString("starter_update_begin"));
        QCOMPARE(sink.last(10012).property("starter_targetVersion"), QString("1.7.2.0"));
        QVERIFY(checked.wait(kWaitMs));
        QCOMPARE(checked.at(0).at(0).toBool(), true);
        QCOMPARE(bar->state(), 0);
        QCOMPARE(reportsAfterFinish, 0);
        QVERIFY(!s.manager->speedTimer()->isActive());
        QVERIFY(!checkTexts.isEmpty());
        for (const QString& text : qAsConst(checkTexts))
            QCOMPARE(text, QString("5||"));

        QCOMPARE(s.manager->speedTimer()->interval(), 1000);
        QVERIFY2(ticksAtReport.size() >= 3, qPrintable(QString::number(ticksAtReport.size())));
        for (int i = 0; i < ticksAtReport.size(); ++i)
            QCOMPARE(ticksAtReport.at(i), i);
        const QRegularExpression shape(QStringLiteral(
            "^[0-9.]+(KB|MB)/"
            "234\\.38KB\\|剩余时间：(\\d\\d:\\d\\d:\\d\\d|--:--:--)\\|下载速度：[0-9.]+(KB|MB)/S$|"
            "^[0-9.]+(KB|MB)/234\\.38KB\\|剩余时间：--:--:--\\|下载速度：0KB/S$"));
        for (const QString& text : qAsConst(texts))
            QVERIFY2(shape.match(text).hasMatch(), qPrintable(text));
        QCOMPARE(md5Of(readBytes(s.installerPath())), md5Of(s.installer));
        QVERIFY(sink.waitForEvent(10015));
        QCOMPARE(sink.last(10015).eventName(), QString("starter_update_end"));
        QVERIFY(bar->completionLabel()->isVisibleTo(&dialog));
        QVERIFY(bar->restartButton()->isVisibleTo(&dialog));
        QCOMPARE(bar->lineBar()->value(), 100.0f);
        QVERIFY(answers.answered().isEmpty());
    }

    // The user's pause is no failure: no failure event, no finish, no error dialog; each resume
    // asks for the bytes after the partial file, and the whole installer arrives right.
    void tenPausesAndResumes()
    {
        Scenario s(1000000);
        QVERIFY(s.isValid());
        LdTestHttpFault slow;
        slow.rateBytesPerSecond = 150000;
        s.setFaultOnBoth(slow);
        QVERIFY(s.load());
        LdTestTick tick(100000);
        LdTestEventSink sink;
        QSignalSpy finished(s.manager.get(), &LdUpdateManager::didFinished);
        LdPlacardDialog dialog(1, false, s.manager.get());
        dialog.show();
        LdDownloadBottomWidget* bar = dialog.downloadBar();
        LdTestModalAnswerer answers;

        click(bar->actionButton());
        for (int i = 0; i < 10; ++i) {
            const qint64 before = s.cachedSize();
            QTRY_VERIFY_WITH_TIMEOUT(s.cachedSize() > before + 10000, kWaitMs);
            click(bar->actionButton());
            QCOMPARE(bar->state(), 3);
            QCOMPARE(bar->actionButton()->text(), QString("继续"));
            QTRY_VERIFY_WITH_TIMEOUT(!s.manager->isDownloadBusy(), kWaitMs);
            QCoreApplication::processEvents();
            QCOMPARE(bar->state(), 3);
            const qint64 partial = s.cachedSize();
            QVERIFY(partial > 0 && partial < s.installer.size());
            QCOMPARE(readBytes(s.installerPath()), s.installer.left(int(partial)));
            const int asked = s.installerRequests().size();
            tick.advance(1001);
            click(bar->actionButton());
            QCOMPARE(bar->state(), 2);
            QTRY_VERIFY_WITH_TIMEOUT(s.installerRequests().size() > asked, kWaitMs);
            QCOMPARE(rangeStart(s.installerRequests().at(asked)), partial);
        }
        QTRY_COMPARE_WITH_TIMEOUT(bar->state(), 0, kWaitMs);
        QCOMPARE(md5Of(readBytes(s.installerPath())), md5Of(s.installer));
        QCOMPARE(finished.count(), 1);
        QVERIFY(sink.waitForCount(10012, 11));
        QCOMPARE(sink.countOf(10014), 0);
        QVERIFY2(answers.answered().isEmpty(), qPrintable(answers.answered().join(',')));
    }

    // A resume closer than a second to the last start is refused and leaves the bar paused.
    void resumeWithinASecondIsRefused()
    {
        Scenario s(600000);
        QVERIFY(s.isValid());
        LdTestHttpFault slow;
        slow.rateBytesPerSecond = 100000;
        s.setFaultOnBoth(slow);
        QVERIFY(s.load());
        LdTestTick tick(100000);
        LdPlacardDialog dialog(1, false, s.manager.get());
        dialog.show();
        LdDownloadBottomWidget* bar = dialog.downloadBar();
        click(bar->actionButton());
        QTRY_VERIFY_WITH_TIMEOUT(s.cachedSize() > 0, kWaitMs);
        click(bar->actionButton());
        QTRY_VERIFY_WITH_TIMEOUT(!s.manager->isDownloadBusy(), kWaitMs);
        const int asked = s.installerRequests().size();
        tick.advance(999);
        click(bar->actionButton());
        QCOMPARE(bar->state(), 3);
        QVERIFY(!s.manager->isDownloadBusy());
        tick.advance(2);
        click(bar->actionButton());
        QCOMPARE(bar->state(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(s.installerRequests().size() > asked, kWaitMs);
        click(bar->actionButton());
        QTRY_VERIFY_WITH_TIMEOUT(!s.manager->isDownloadBusy(), kWaitMs);
    }

    // A connection the server cuts is a download failure: "下载失败" with "重试", the partial file
    // kept through every attempt, and each retry resumes after it.
    void serverCutResumesFromThePartialFile()
    {
        Scenario s(300000);
        QVERIFY(s.isValid());
        LdTestHttpFault cut;
        cut.shortBody = 40000;
        s.setFaultOnBoth(cut);
        QVERIFY(s.load());
        LdTestTick tick(100000);
        LdTestEventSink sink;
        LdPlacardDialog dialog(1, false, s.manager.get());
        dialog.show();
        LdDownloadBottomWidget* bar = dialog.downloadBar();
        LdTestModalAnswerer answers;
        QList<qint64> partials;
        QList<int> askedAtRetry;
        QStringList looks;
        for (int round = 0; round < 2; ++round) {
            answers.answerWith([&, round](QWidget* modal) {
                auto* error = qobject_cast<LdErrorDialog*>(modal);
                QVERIFY(error);
                looks << QString("%1:%2:%3")
                             .arg(error->isInstallFailure())
                             .arg(error->findChild<QLabel*>("titleLabel")->text(),
                                  error->findChild<QPushButton*>("actionButton")->text());
                partials << s.cachedSize();
                askedAtRetry << s.installerRequests().size();
                // The second retry gets whole answers again.
                if (round == 1)
                    s.clearFaults();
                tick.advance(1001);
                click(error->findChild<QPushButton*>("actionButton"));
            });
        }
        QStringList startTexts;
        connect(bar, &LdDownloadBottomWidget::start, &dialog,
                [&] { startTexts << bar->lineBar()->text() + "|" + bar->speedLabel()->text(); });

        click(bar->actionButton());
        QVERIFY(answers.waitForAnswered(2, kWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(bar->state(), 0, kWaitMs);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(looks, (QStringList{"0:下载失败:重试", "0:下载失败:重试"}));
        QCOMPARE(partials.size(), 2);
        QVERIFY(partials.at(0) > 0);
        QVERIFY(partials.at(1) > partials.at(0));
        const QList<LdTestHttpRequest> requests = s.installerRequests();
        for (int round = 0; round < 2; ++round)
            QCOMPARE(rangeStart(requests.at(askedAtRetry.at(round))), partials.at(round));
        // No attempt ever started over.
        const QList<qint64> starts = rangeStarts(requests);
        for (int i = 1; i < starts.size(); ++i)
            QVERIFY2(starts.at(i) >= starts.at(i - 1), qPrintable(QString::number(starts.at(i))));
        QCOMPARE(md5Of(readBytes(s.installerPath())), md5Of(s.installer));
        QCOMPARE(md5ErrorEvents(sink), 0);
        // The bar starts again from the partial size.
        QCOMPARE(startTexts.size(), 3);
        QString partialText;
        QVERIFY(
            startTexts.at(1).startsWith(LdFileUtil::formatSize(partials.at(0), partialText) + "/292.97KB|"));
        QVERIFY(startTexts.at(1).endsWith("|下载速度：0KB/S"));
    }

    // A complete installer with the wrong MD5: removed as soon as its check fails, "安装失败" with
    // "确定", whose retry reports "md5_error" and downloads from the first byte.
    void corruptedInstallerIsDeleted()
    {
        Scenario s(150000);
        QVERIFY(s.isValid());
        s.serve(noise(150000, 99));
        QVERIFY(s.load());
        LdTestTick tick(100000);
        LdTestEventSink sink;
        LdPlacardDialog dialog(1, false, s.manager.get());
        dialog.show();
        LdDownloadBottomWidget* bar = dialog.downloadBar();
        LdTestModalAnswerer answers;
        QString look;
        bool existedBefore = false;
        bool existsAfter = true;
        int asked = 0;
        answers.answerWith([&](QWidget* modal) {
            auto* error = qobject_cast<LdErrorDialog*>(modal);
            QVERIFY(error);
            look = QString("%1:%2:%3")
                       .arg(error->isInstallFailure())
                       .arg(error->findChild<QLabel*>("titleLabel")->text(),
                            error->findChild<QPushButton*>("actionButton")->text());
            existedBefore = QFileInfo(s.installerPath()).size() == s.installer.size();
            s.serve(s.installer);
            asked = s.installerRequests().size();
            tick.advance(1001);
            click(error->findChild<QPushButton*>("actionButton"));
            existsAfter = QFile::exists(s.installerPath());
        });
        QString retryText;
        connect(bar, &LdDownloadBottomWidget::start, &dialog, [&] { retryText = bar->lineBar()->text(); });

        click(bar->actionButton());
        QVERIFY(answers.waitForAnswered(1, kWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(bar->state(), 0, kWaitMs);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(look, QString("1:安装失败:确定"));
        QVERIFY(!existedBefore);
        QVERIFY(!existsAfter);
        QCOMPARE(retryText, QString("0KB/146.48KB"));
        QCOMPARE(rangeStart(s.installerRequests().at(asked)), 0);
        QCOMPARE(md5Of(readBytes(s.installerPath())), md5Of(s.installer));
        QVERIFY(sink.waitForEvent(10014));
        const LdTestMessage event = sink.last(10014);
        QCOMPARE(event.eventName(), QString("starter_update_fail"));
        QCOMPARE(event.code(), -1);
        QCOMPARE(event.msg(), QString("md5_error"));
        QCOMPARE(event.property("starter_targetVersion"), QString("1.7.2.0"));
    }

    // Closing the error dialog closes the update dialog and offers the mandatory update again.
    void errorClosedOffersTheUpdateAgain()
    {
        Scenario s(100000);
        QVERIFY(s.isValid());
        s.serve(noise(100000, 5));
        QVERIFY(s.load());
        QSignalSpy offered(s.manager.get(), &LdUpdateManager::updateSelf);
        LdPlacardDialog dialog(1, false, s.manager.get());
        LdTestModalAnswerer answers;
        answers.answerWith(
            [&](QWidget* modal) { click(modal->findChild<LdDownloadBottomWidget*>()->actionButton()); });
        answers.answerWith([&](QWidget* modal) {
            QVERIFY(qobject_cast<LdErrorDialog*>(modal));
            click(modal->findChild<QPushButton*>("closeButton"));
        });
        QCOMPARE(dialog.exec(), 0);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(answers.answered(), (QStringList{"LdPlacardDialog", "LdErrorDialog"}));
        QVERIFY(!dialog.isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(offered.count(), 1, kWaitMs);
        QCOMPARE(offered.first().at(0).toBool(), false);
        QVERIFY(dialog.errorDialog() == nullptr);
    }

    // Closing the optional update while its download runs offers the mandatory one: at once when
    // nothing runs any more, else as soon as the stopped download's threads have ended (the close
    // comes before they can end, so the offer must wait for them, not be dropped).
    void optionalClosedMidDownloadOffersTheMandatoryUpdate()
    {
        Scenario s(400000);
        QVERIFY(s.isValid());
        LdTestHttpFault slow;
        slow.rateBytesPerSecond = 50000;
        s.setFaultOnBoth(slow);
        QVERIFY(s.load());
        s.manager->setOptional(true);
        QSignalSpy offered(s.manager.get(), &LdUpdateManager::updateSelf);
        LdPlacardDialog dialog(1, true, s.manager.get());
        dialog.show();
        click(dialog.downloadBar()->actionButton());
        QTRY_VERIFY_WITH_TIMEOUT(s.cachedSize() > 0, kWaitMs);
        QVERIFY(s.manager->isDownloadBusy());
        click(dialog.findChild<QPushButton*>("closeButton"));
        QVERIFY(!dialog.isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(offered.count(), 1, kWaitMs);
        QCOMPARE(offered.first().at(0).toBool(), false);
        QVERIFY(!s.manager->isOptional());
        QVERIFY(!s.manager->isDownloadBusy());
    }

    // The installer is hashed after its download, and copied for the hand-over, on a worker: the
    // window goes on while the worker is held, the bar shows the work with its progress, and the
    // work's end moves the bar on.
    void installerWorkRunsOnAWorker()
    {
        WorkGate gate;
        Scenario s(300000,
                   [&gate](LdUpdateManager::Options& options) { options.installerWorkBegins = gate.hook(); });
        // Opened before the manager goes, whatever happens below.
        const std::unique_ptr<WorkGate, void (*)(WorkGate*)> opener(&gate, [](WorkGate* g) { g->release(); });
        QVERIFY(s.isValid());
        QVERIFY(s.load());
        LdTestAppHooks app;
        LdTestEventSink sink;
        LdPlacardDialog dialog(1, false, s.manager.get());
        dialog.show();
        LdDownloadBottomWidget* bar = dialog.downloadBar();
        QSignalSpy progress(s.manager.get(), &LdUpdateManager::installerWorkProgress);

        click(bar->actionButton());
        QTRY_COMPARE_WITH_TIMEOUT(bar->state(), int(LdDownloadBottomWidget::Checking), kWaitMs);
        QVERIFY(gate.waitHeld());
        // The worker is held and this thread runs: the bar shows the check, with no action to take
        // but leaving.
        QVERIFY2(bar->lineBar()->text().startsWith("正在校验安装包"), qPrintable(bar->lineBar()->text()));
        QVERIFY(!bar->actionButton()->isVisibleTo(&dialog));
        QVERIFY(!bar->restartButton()->isVisibleTo(&dialog));
        QVERIFY(bar->exitButton()->isVisibleTo(&dialog));
        QVERIFY(bar->lineBar()->isVisibleTo(&dialog));
        QVERIFY(sink.eventsWithId(10015).isEmpty());
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(bar->state(), 0, kWaitMs);
        QVERIFY(sink.waitForEvent(10015));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toLongLong(), qint64(300000));
        QCOMPARE(progress.last().at(1).toLongLong(), qint64(300000));

        progress.clear();
        click(bar->restartButton());
        QCOMPARE(bar->state(), int(LdDownloadBottomWidget::Checking));
        QVERIFY(gate.waitHeld());
        QVERIFY2(bar->lineBar()->text().startsWith("正在准备安装包"), qPrintable(bar->lineBar()->text()));
        QVERIFY(app.starts().isEmpty());
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(app.starts().size(), 1, kWaitMs);
        QCOMPARE(app.starts().first().arguments, expectedStart(s.programFolder()));
        QCOMPARE(progress.last().at(0).toLongLong(), qint64(300000));
        QCOMPARE(bar->state(), 0);
    }

    // An installer whose rest and run copy do not fit on the cache's disk is not downloaded: the
    // full-disk alert names the folder, and the next start after space was made goes ahead.
    void fullDiskRefusesTheDownload()
    {
        auto freeBytes = std::make_shared<qint64>(0);
        Scenario s(200000, [freeBytes](LdUpdateManager::Options& options) {
            options.availableBytes = [freeBytes](const QString&) { return *freeBytes; };
        });
        QVERIFY(s.isValid());
        QVERIFY(s.load());
        // Room for the download but not for the copy that runs.
        *freeBytes = 200000 + 199999;
        LdPlacardDialog dialog(1, false, s.manager.get());
        dialog.show();
        LdDownloadBottomWidget* bar = dialog.downloadBar();
        click(bar->actionButton());
        QCOMPARE(bar->state(), int(LdDownloadBottomWidget::Ready));
        QVERIFY(dialog.diskAlert());
        QTRY_VERIFY(dialog.diskAlert()->isVisible());
        QVERIFY2(dialog.diskAlert()->message().contains(QFileInfo(s.installerPath()).path()),
                 qPrintable(dialog.diskAlert()->message()));
        QVERIFY(!s.manager->isDownloadBusy());
        QVERIFY(s.installerRequests().isEmpty());
        click(dialog.diskAlert()->findChild<QPushButton*>("okButton"));
        QVERIFY(!dialog.diskAlert()->isVisible());

        // Half of it cached already: what is left to download counts, not the whole.
        QVERIFY(writeBytes(s.installerPath(), s.installer.left(100000)));
        *freeBytes = 100000 + 200000 - 1;
        click(bar->actionButton());
        QCOMPARE(bar->state(), int(LdDownloadBottomWidget::Paused));
        QVERIFY(s.installerRequests().isEmpty());
        QTRY_VERIFY(dialog.diskAlert() && dialog.diskAlert()->isVisible());
        click(dialog.diskAlert()->findChild<QPushButton*>("okButton"));
        *freeBytes = 100000 + 200000;
        click(bar->actionButton());
        QTRY_COMPARE_WITH_TIMEOUT(bar->state(), 0, kWaitMs);
        QCOMPARE(rangeStart(s.installerRequests().first()), 100000);
        QCOMPARE(md5Of(readBytes(s.installerPath())), md5Of(s.installer));
    }

    // The restart starts the checked installer once with the program folder, and ends the loop.
    void restartHandsOverOnce()
    {
        Scenario s(100000);
        QVERIFY(s.isValid());
        QVERIFY(s.load());
        LdTestAppHooks app;
        LdTestEventSink sink;
        LdPlacardDialog dialog(1, false, s.manager.get());
        dialog.show();
        LdDownloadBottomWidget* bar = dialog.downloadBar();
        click(bar->actionButton());
        QTRY_COMPARE_WITH_TIMEOUT(bar->state(), 0, kWaitMs);
        QVERIFY(app.starts().isEmpty());
        click(bar->restartButton());
        QTRY_COMPARE_WITH_TIMEOUT(app.starts().size(), 1, kWaitMs);
        QCOMPARE(app.starts().first().arguments, expectedStart(s.programFolder()));
        QCOMPARE(app.quitCodes(), QList<int>{0});
        QVERIFY(sink.waitForEvent(10016));
        QCOMPARE(sink.last(10016).eventName(), QString("starter_update_reopen"));
    }

    // An installer that vanished or changed after its check is downloaded again instead of run.
    void restartChecksAgain_data()
    {
        QTest::addColumn<bool>("vanished");
        QTest::newRow("vanished") << true;
        QTest::newRow("changed") << false;
    }

    void restartChecksAgain()
    {
        QFETCH(bool, vanished);
        Scenario s(100000);
        QVERIFY(s.isValid());
        QVERIFY(s.load());
        LdTestTick tick(100000);
        LdTestAppHooks app;
        LdPlacardDialog dialog(1, false, s.manager.get());
        dialog.show();
        LdDownloadBottomWidget* bar = dialog.downloadBar();
        click(bar->actionButton());
        QTRY_COMPARE_WITH_TIMEOUT(bar->state(), 0, kWaitMs);
        tick.advance(1001);
        if (vanished)
            QVERIFY(QFile::remove(s.installerPath()));
        else
            QVERIFY(writeBytes(s.installerPath(), noise(100000, 3)));
        const int asked = s.installerRequests().size();
        click(bar->restartButton());
        // The copy is checked on a worker; a refused one downloads again.
        QTRY_VERIFY_WITH_TIMEOUT(s.installerRequests().size() > asked, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(bar->state(), 0, kWaitMs);
        QVERIFY(app.starts().isEmpty());
        QVERIFY(app.quitCodes().isEmpty());
        QCOMPARE(rangeStart(s.installerRequests().at(asked)), 0);
        click(bar->restartButton());
        QTRY_COMPARE_WITH_TIMEOUT(app.starts().size(), 1, kWaitMs);
        QCOMPARE(app.starts().first().arguments, expectedStart(s.programFolder()));
    }

    void directInstall_data()
    {
        QTest::addColumn<QString>("cached");
        QTest::newRow("valid") << "valid";
        QTest::newRow("vanished") << "vanished";
        QTest::newRow("changed") << "changed";
    }

    // "更新" with a checked installer in the cache hands over at once; when the installer is
    // gone or different by then, it is downloaded first.
    void directInstall()
    {
        QFETCH(QString, cached);
        Scenario s(100000);
        QVERIFY(s.isValid());
        QVERIFY(s.load());
        if (cached == "valid")
            QVERIFY(writeBytes(s.installerPath(), s.installer));
        else if (cached == "changed")
            QVERIFY(writeBytes(s.installerPath(), noise(100000, 4)));
        LdTestTick tick(100000);
        LdTestAppHooks app;
        LdTestEventSink sink;
        LdPlacardDialog dialog(1, false, s.manager.get());
        dialog.setDirectInstall(true);
        dialog.show();
        LdDownloadBottomWidget* bar = dialog.downloadBar();
        click(bar->actionButton());
        // What the click did by itself; the download it starts may end during any later wait.
        const int stateAfterClick = bar->state();
        const bool directAfterClick = dialog.isDirectInstall();
        QVERIFY(sink.waitForEvent(10012));
        // The cached installer is copied and checked on a worker first.
        QCOMPARE(stateAfterClick, int(LdDownloadBottomWidget::Checking));
        QVERIFY(directAfterClick);
        if (cached == "valid") {
            QTRY_COMPARE_WITH_TIMEOUT(app.starts().size(), 1, kWaitMs);
            QCOMPARE(app.starts().first().arguments, expectedStart(s.programFolder()));
            QCOMPARE(app.quitCodes(), QList<int>{0});
            QVERIFY(s.installerRequests().isEmpty());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isDirectInstall(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!s.installerRequests().isEmpty(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(bar->state(), 0, kWaitMs);
        QVERIFY(app.starts().isEmpty());
        QVERIFY(app.quitCodes().isEmpty());
        QCOMPARE(rangeStart(s.installerRequests().first()), 0);
        QCOMPARE(md5Of(readBytes(s.installerPath())), md5Of(s.installer));
        click(bar->restartButton());
        QTRY_COMPARE_WITH_TIMEOUT(app.starts().size(), 1, kWaitMs);
    }
};

QTEST_MAIN(TestSelfUpdateFlow)
#include "tst_selfupdateflow.moc"
