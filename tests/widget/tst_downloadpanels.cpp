// The check and download panels: fresh texts, the title switched by the data service, the shared
// button debounce and tip wait, the pause/resume/cancel signals, DPI style A and the install log
// link.
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Game/LdGameFileDataManager.h"
#include "LdTestLogCursor.h"
#include "LdTestModalAnswerer.h"
#include "LdTestTick.h"
#include "UiState/LdUIManager.h"
#include "Widget/Common/LdDownloadProgressBar.h"
#include "Widget/Common/LdLogDialog.h"
#include "Widget/Home/Game/LdCheckGameFiles.h"
#include "Widget/Home/Game/LdDownloadGame.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {
// Searches the panel's whole child tree by object name and gives null when nothing matches.
// Callers use the result unchecked, so a name here must equal the object name the panel sets.
QPushButton* button(QWidget* panel, const char* name)
{
    return panel->findChild<QPushButton*>(name);
}

// The label counterpart of button(), with the same rule on names. The type is part of the search,
// so a button of the same name is not found.
QLabel* label(QWidget* panel, const char* name)
{
    return panel->findChild<QLabel*>(name);
}

// The three signals of one download panel.
struct Signals
{
    // The spies connect here and count only what is emitted afterwards. Set the panel's starting
    // state first if its effects should stay out of the counts.
    explicit Signals(LdDownloadGame* panel)
        : stop(panel, &LdDownloadGame::stop), restart(panel, &LdDownloadGame::restart),
          cancel(panel, &LdDownloadGame::cancel)
    {
    }
    QSignalSpy stop;
    QSignalSpy restart;
    QSignalSpy cancel;
    // Compared with 1 or 0, this also catches a wrong or an extra signal, which a check on a
    // single spy would miss.
    int total() const { return stop.count() + restart.count() + cancel.count(); }
};

// Reads the explicit hidden flag, not isVisible(), because most tests never show the panel and a
// child of an unshown parent is never visible. True means the button would appear once the panel
// does.
bool shows(QWidget* panel, const char* name)
{
    return !button(panel, name)->isHidden();
}
} // namespace

// Qt Test runs the private slots in order and calls a slot once per row of its _data partner. Each
// test builds its own panel, so what can leak from one to the next is the state of the singletons,
// LdUIManager and LdLogDialog.
class TestDownloadPanels : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test and every data row, also when a check failed and returned early.
    // Without it, a scale left in the shared manager would make later panels start out enlarged
    // and break their size checks.
    void cleanup() { LdUIManager::getInstance()->setDPIScale(1.0f); }

    // ---- check panel ----

    void checkPanelFresh()
    {
        // The manager, the store and the panel are declared in the order they depend on each
        // other. Destruction runs in reverse, so no object outlives the one whose pointer it was
        // given.
        LdChunkDownloadManager chunk;
        LdGameFileDataManager store(&chunk);
        LdCheckGameFiles panel(&store);
        QCOMPARE(panel.size(), QSize(454, 150));
        QVERIFY(panel.titleLabel()->isHidden());
        QCOMPARE(panel.titleLabel()->text(), QString("游戏更新"));
        QCOMPARE(panel.titleLabel()->font().pixelSize(), 20);
        QCOMPARE(panel.titleLabel()->height(), 24);
        QCOMPARE(panel.tipsLabel()->text(), QString("正在检查游戏资源，这可能需要一定时间，请耐心等待..."));
        QVERIFY(panel.tipsLabel()->wordWrap());
        QCOMPARE(panel.tipsLabel()->font().pixelSize(), 16);
        LdDownloadProgressBar* bar = panel.progressBar();
        QVERIFY(bar->isRounded());
        QCOMPARE(bar->size(), QSize(454, 40));
        QCOMPARE(bar->textColor(), QColor(Qt::white));
        QCOMPARE(bar->backgroundColor(), QColor(73, 73, 73));
        QCOMPARE(bar->progressColor(), QColor(205, 181, 107));
        auto* layout = qobject_cast<QVBoxLayout*>(panel.layout());
        QVERIFY(layout);
        QCOMPARE(layout->spacing(), 16);
        QCOMPARE(layout->contentsMargins(), QMargins());
    }

    void checkPanelTitleFollowsTheDataService()
    {
        LdChunkDownloadManager chunk;
        LdGameFileDataManager store(&chunk);
        LdCheckGameFiles panel(&store);
        // isVisible() is true only when the parents are shown too, so the panel has to be on
        // screen before the title's switching can be observed this way.
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QVERIFY(!panel.titleLabel()->isVisible());
        LdTestLogCursor log;
        // The test emits the service's own signal, so it covers the panel's connection and not the
        // conditions under which the service emits. The check follows with no event loop in
        // between, so the title must switch during the emit.
        emit store.showCheckingUpdateTipsSignal(true);
        QVERIFY(panel.titleLabel()->isVisible());
        emit store.showCheckingUpdateTipsSignal(false);
        QVERIFY(!panel.titleLabel()->isVisible());
        // Retried for a while, so the log lines may arrive after the emits return. The whole list
        // is compared: a missing, repeated or reordered line fails.
        QTRY_COMPARE(log.messages("showCheckingUpdateTips"),
                     (QList<QByteArray>{"show labelGameUpdateTips:1", "show labelGameUpdateTips:0"}));
    }

    void checkPanelProgress()
    {
        LdChunkDownloadManager chunk;
        LdGameFileDataManager store(&chunk);
        LdCheckGameFiles panel(&store);
        panel.setProgress(42.5f, "12/40");
        QCOMPARE(panel.progressBar()->value(), 42.5f);
        QCOMPARE(panel.progressBar()->text(), QString("12/40"));
        // A negative value is held at 0 instead of being stored. The upper end of the range is
        // checked on the download panel.
        panel.setProgress(-1.0f, QString());
        QCOMPARE(panel.progressBar()->value(), 0.0f);
    }

    void checkPanelScale_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("titlePx");
        QTest::addColumn<int>("titleHeight");
        QTest::addColumn<int>("tipsPx");
        QTest::addColumn<QSize>("barSize");
        // Every figure is the 1.0 figure times the scale: 454 x 150 gives 681 x 225, and the 40
        // high bar becomes 60.
        QTest::newRow("1.5") << 1.5f << QSize(681, 225) << 30 << 36 << 24 << QSize(681, 60);
        // Scales below 1.0 count as 1.0, so the panel never gets smaller than its design size.
        QTest::newRow("0.75 keeps 1.0") << 0.75f << QSize(454, 150) << 20 << 24 << 16 << QSize(454, 40);
        // Shows the rounding of sizes: 454 * 1.25 = 567.5 becomes 568 and 150 * 1.25 = 187.5
        // becomes 188. Truncation would give 567 and 187.
        QTest::newRow("1.25") << 1.25f << QSize(568, 188) << 25 << 30 << 20 << QSize(568, 50);
    }

    void checkPanelScale()
    {
        QFETCH(float, scale);
        QFETCH(QSize, size);
        QFETCH(int, titlePx);
        QFETCH(int, titleHeight);
        QFETCH(int, tipsPx);
        QFETCH(QSize, barSize);
        LdChunkDownloadManager chunk;
        LdGameFileDataManager store(&chunk);
        LdCheckGameFiles panel(&store);
        panel.setDPIScale(scale);
        QCOMPARE(panel.size(), size);
        QCOMPARE(panel.titleLabel()->font().pixelSize(), titlePx);
        // The maximum height is a limit set on the label itself, so it can be read on a panel that
        // was never shown. The actual height may wait for the layout to run.
        QCOMPARE(panel.titleLabel()->maximumHeight(), titleHeight);
        QCOMPARE(panel.tipsLabel()->font().pixelSize(), tipsPx);
        QCOMPARE(panel.progressBar()->size(), barSize);
        // The bar's font is cut down, not rounded, and has a floor of 14. At 1.25, 17.5 gives 17;
        // at 0.75, 10.5 gives 10, which the floor lifts to 14.
        QCOMPARE(panel.progressBar()->textFont().pixelSize(), std::max(int(14 * scale), 14));
        // And back.
        panel.setDPIScale(1.0f);
        // Sizes must be computed from the 1.0 figures each time. Multiplying the current size
        // would leave 681 at 681 here, and repeated scale changes would drift.
        QCOMPARE(panel.size(), QSize(454, 150));
        QCOMPARE(panel.progressBar()->size(), QSize(454, 40));
    }

    // ---- download panel ----

    void downloadPanelFresh()
    {
        LdDownloadGame panel;
        QCOMPARE(panel.size(), QSize(454, 160));
        QCOMPARE(label(&panel, "speedLabel")->text(), QString("下载速度：0KB/S"));
        QCOMPARE(label(&panel, "leftTimeLabel")->text(), QString("剩余时间：--:--:--"));
        // The getter returns the bare value "0KB", while the label adds the prefix and "/S". Code
        // that reads the value back must not expect the decorated text.
        QCOMPARE(panel.speedText(), QString("0KB"));
        QCOMPARE(panel.leftTimeText(), QString("--:--:--"));
        QVERIFY(label(&panel, "versionLabel")->text().isEmpty());
        QVERIFY(label(&panel, "tipLabel")->isHidden());
        QVERIFY(!panel.isTipWait());
        // A new panel is in the paused state: resume is offered and pause is hidden until a resume
        // or setPauseState(true).
        QVERIFY(shows(&panel, "resumeButton"));
        QVERIFY(!shows(&panel, "pauseButton"));
        QVERIFY(shows(&panel, "cancelButton"));
        QVERIFY(!shows(&panel, "installLogButton"));
        QCOMPARE(button(&panel, "installLogButton")->text(), QString("安装日志"));
        QCOMPARE(button(&panel, "installLogButton")->cursor().shape(), Qt::PointingHandCursor);
        for (const char* name : {"resumeButton", "pauseButton", "cancelButton"}) {
            QCOMPARE(button(&panel, name)->size(), QSize(40, 40));
            QCOMPARE(button(&panel, name)->cursor().shape(), Qt::PointingHandCursor);
        }
        // These checks only look for the picture's name somewhere in the style sheet, so the sheet
        // may name pictures for other button states as well.
        QVERIFY(button(&panel, "resumeButton")->styleSheet().contains("btn_start_40_nor.png"));
        QVERIFY(button(&panel, "pauseButton")->styleSheet().contains("btn_stop_40_nor.png"));
        QVERIFY(button(&panel, "cancelButton")->styleSheet().contains("btn_cancel_40_disable.png"));
        auto* bar = panel.findChild<LdDownloadProgressBar*>("downloadBar");
        QVERIFY(bar);
        QVERIFY(bar->isRounded());
        QCOMPARE(bar->size(), QSize(362, 40));
        QCOMPARE(bar->progressColor(), QColor(205, 181, 107));
        QCOMPARE(bar->backgroundColor(), QColor(73, 73, 73));
        QCOMPARE(bar->textColor(), QColor(Qt::white));
        QCOMPARE(panel.progress(), 0.0f);
    }

    void downloadPanelTexts_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("shown");
        QTest::newRow("version") << "versionLabel"
                                 << "1.2.0"
                                 << "下载版本：1.2.0";
        QTest::newRow("speed") << "speedLabel"
                               << "1.50MB"
                               << "下载速度：1.50MB/S";
        QTest::newRow("remaining time") << "leftTimeLabel"
                                        << "01:02:03"
                                        << "剩余时间：01:02:03";
        // An empty value gets no special treatment: the prefix and "/S" still surround it.
        QTest::newRow("empty speed") << "speedLabel"
                                     << ""
                                     << "下载速度：/S";
        // Guards the way the text is put together. If the result went through a second
        // QString::arg() call, the "%1" inside the value would be taken for a placeholder and
        // replaced.
        QTest::newRow("percent signs stay") << "versionLabel"
                                            << "%1 %2"
                                            << "下载版本：%1 %2";
    }

    void downloadPanelTexts()
    {
        QFETCH(QString, which);
        QFETCH(QString, given);
        QFETCH(QString, shown);
        LdDownloadGame panel;
        if (which == "versionLabel")
            panel.setVersion(given);
        else if (which == "speedLabel")
            panel.setSpeed(given);
        else
            panel.setLeftTime(given);
        // The label must show the decorated text while the getter, checked next, gives back
        // exactly what was passed in.
        QCOMPARE(label(&panel, qPrintable(which))->text(), shown);
        const QString stored = which == "versionLabel" ? panel.versionText()
                               : which == "speedLabel" ? panel.speedText()
                                                       : panel.leftTimeText();
        QCOMPARE(stored, given);
    }

    void downloadPanelProgress()
    {
        LdDownloadGame panel;
        panel.setProgress(37.5f, "1.20GB/3.20GB");
        QCOMPARE(panel.progress(), 37.5f);
        auto* bar = panel.findChild<LdDownloadProgressBar*>("downloadBar");
        QCOMPARE(bar->text(), QString("1.20GB/3.20GB"));
        // Values above 100 are held at 100, so callers may pass an overshoot without the bar
        // leaving its range.
        panel.setProgress(250.0f, QString());
        QCOMPARE(panel.progress(), 100.0f);
    }

    void buttonClicks_data()
    {
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<bool>("resumeShows");
        QTest::newRow("resume") << "resumeButton"
                                << "restart" << false;
        QTest::newRow("pause") << "pauseButton"
                               << "stop" << true;
        // Cancel does more than emit: the row starts with pause showing and ends with resume
        // showing, so a cancelled panel is back in the paused state.
        QTest::newRow("cancel") << "cancelButton"
                                << "cancel" << true;
    }

    void buttonClicks()
    {
        QFETCH(QString, clicked);
        QFETCH(QString, signal);
        QFETCH(bool, resumeShows);
        LdTestTick tick(100000);
        LdDownloadGame panel;
        // Starts each row in the state opposite to the expected one: resume showing for the resume
        // click, pause showing for the other two. The final checks therefore prove a switch took
        // place. It runs before the spies exist, so they count the click alone.
        panel.setPauseState(clicked != "resumeButton");
        Signals spies(&panel);
        button(&panel, qPrintable(clicked))->click();
        QCOMPARE(spies.total(), 1);
        QCOMPARE(spies.stop.count(), signal == "stop" ? 1 : 0);
        QCOMPARE(spies.restart.count(), signal == "restart" ? 1 : 0);
        QCOMPARE(spies.cancel.count(), signal == "cancel" ? 1 : 0);
        QCOMPARE(shows(&panel, "resumeButton"), resumeShows);
        QCOMPARE(shows(&panel, "pauseButton"), !resumeShows);
    }

    // One debounce for the three buttons: any second click within 1000 ms of the first is dropped.
    void sharedDebounce_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // The values streamed into a row must have exactly the column's type, which is why the
        // gaps below carry the "u" suffix.
        QTest::addColumn<quint32>("gap");
        QTest::addColumn<int>("signalsEmitted");
        const QStringList buttons{"resumeButton", "pauseButton", "cancelButton"};
        // All nine ordered pairs, a button with itself included, each at both sides of the limit.
        // A separate timer per button would let the mixed pairs through at 1000 ms and fail here.
        for (const QString& first : buttons) {
            for (const QString& second : buttons) {
                QTest::addRow("%s then %s, 1000 ms", qPrintable(first), qPrintable(second))
                    << first << second << 1000u << 1;
                QTest::addRow("%s then %s, 1001 ms", qPrintable(first), qPrintable(second))
                    << first << second << 1001u << 2;
            }
        }
        QTest::newRow("pause then cancel, 0 ms") << "pauseButton"
                                                 << "cancelButton" << 0u << 1;
    }

    void sharedDebounce()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(quint32, gap);
        QFETCH(int, signalsEmitted);
        LdTestTick tick(200000);
        LdDownloadGame panel;
        Signals spies(&panel);
        // Some of these clicks go to a button that is hidden at that moment. click() needs the
        // button enabled, not visible, so the debounce alone decides whether a signal comes.
        button(&panel, qPrintable(first))->click();
        QCOMPARE(spies.total(), 1);
        // Moves the test's clock instead of sleeping, which makes the 1000 and 1001 ms cases exact
        // and quick.
        tick.advance(gap);
        button(&panel, qPrintable(second))->click();
        QCOMPARE(spies.total(), signalsEmitted);
    }

    // The last click time starts at 0, which lets the first click through whatever the tick.
    void firstClickEarlyInTheTick()
    {
        // At tick 300 the distance from a last click time of 0 is only 300 ms. A plain comparison
        // would drop this click, so 0 has to mean that there was no click yet.
        LdTestTick tick(300);
        LdDownloadGame panel;
        Signals spies(&panel);
        button(&panel, "cancelButton")->click();
        QCOMPARE(spies.cancel.count(), 1);
        tick.advance(1000);
        button(&panel, "cancelButton")->click();
        QCOMPARE(spies.cancel.count(), 1);
        // Now at 1301, 1001 ms after the accepted click at 300. The click dropped at 1300 must not
        // have restarted the window, or this one would be only 1 ms after it and be dropped too.
        tick.advance(1);
        button(&panel, "cancelButton")->click();
        QCOMPARE(spies.cancel.count(), 2);
    }

    void tipWaitBlocksEveryButton()
    {
        LdTestTick tick(100000);
        LdDownloadGame panel;
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        Signals spies(&panel);
        LdTestLogCursor log;
        panel.setTipText("正在等待合并文件...", true);
        QVERIFY(panel.isTipWait());
        QVERIFY(label(&panel, "tipLabel")->isVisible());
        QCOMPARE(label(&panel, "tipLabel")->text(), QString("正在等待合并文件..."));
        panel.setPauseState(true);
        for (const char* name : {"resumeButton", "pauseButton", "cancelButton"}) {
            button(&panel, name)->click();
            // Five seconds between clicks is well past the debounce, so only the tip wait can be
            // holding the signals back.
            tick.advance(5000);
        }
        QCOMPARE(spies.total(), 0);
        // One line for each of the three clicks shows that they reached the panel and were refused
        // there, not lost on the way.
        QTRY_COMPARE(log.count("isTipWait1"), 3);

        // An empty text hides the line but keeps the wait as given.
        panel.setTipText(QString(), true);
        // The label's visibility follows the text and the wait follows the flag; neither is
        // derived from the other.
        QVERIFY(!label(&panel, "tipLabel")->isVisible());
        QVERIFY(panel.isTipWait());
        button(&panel, "pauseButton")->click();
        QCOMPARE(spies.total(), 0);

        // The wait over, the blocked clicks left no debounce behind.
        panel.setTipText("重新下载中", false);
        QVERIFY(label(&panel, "tipLabel")->isVisible());
        QVERIFY(!panel.isTipWait());
        // The tick has not moved since the blocked click a few lines above. Had that click been
        // recorded as the last one, this click would come 0 ms after it and be dropped.
        button(&panel, "pauseButton")->click();
        QCOMPARE(spies.stop.count(), 1);
    }

    void programmaticPauseAndResume()
    {
        LdTestTick tick(100000);
        LdDownloadGame panel;
        Signals spies(&panel);
        // Resume shows: pausing does nothing.
        panel.pauseDownload();
        // pauseDownload() and resumeDownload() go by the button that shows. Calling one in the
        // wrong state emits nothing, so a repeated call does not send a second signal.
        QCOMPARE(spies.total(), 0);
        QVERIFY(shows(&panel, "resumeButton"));
        panel.resumeDownload();
        QCOMPARE(spies.restart.count(), 1);
        QVERIFY(shows(&panel, "pauseButton"));
        QVERIFY(!shows(&panel, "resumeButton"));
        // Pause shows: resuming does nothing; pausing ignores debounce and the tip wait.
        panel.resumeDownload();
        QCOMPARE(spies.restart.count(), 1);
        panel.setTipText("wait", true);
        // The tick still stands where it was at the resume and the wait is on; a click would be
        // refused for the wait, but the call goes through.
        panel.pauseDownload();
        QCOMPARE(spies.stop.count(), 1);
        QVERIFY(shows(&panel, "resumeButton"));
        panel.resumeDownload();
        QCOMPARE(spies.restart.count(), 2);
        // They leave the click debounce alone.
        panel.setTipText(QString(), false);
        // No time has passed since the calls above, so this click gets through only if none of
        // them set the last click time. The wait had to be lifted first, as it would block the
        // click as well.
        button(&panel, "cancelButton")->click();
        QCOMPARE(spies.cancel.count(), 1);
    }

    void pauseStateAndEnabling()
    {
        LdDownloadGame panel;
        panel.setPauseState(true);
        QVERIFY(shows(&panel, "pauseButton"));
        QVERIFY(!shows(&panel, "resumeButton"));
        panel.setPauseState(false);
        QVERIFY(!shows(&panel, "pauseButton"));
        QVERIFY(shows(&panel, "resumeButton"));

        panel.setButtonsEnabled(false);
        QVERIFY(shows(&panel, "resumeButton"));
        for (const char* name : {"resumeButton", "pauseButton", "cancelButton"})
            QVERIFY(!button(&panel, name)->isEnabled());
        Signals spies(&panel);
        // Qt ignores click() on a disabled button, so no signal can come from the panel's
        // handlers.
        button(&panel, "cancelButton")->click();
        QCOMPARE(spies.total(), 0);
        // Enabling also changes the state: resume showed before, and pause shows afterwards. A
        // caller that wants the panel paused has to call setPauseState(false) after this, not
        // before.
        panel.setButtonsEnabled(true);
        QVERIFY(shows(&panel, "pauseButton"));
        for (const char* name : {"resumeButton", "pauseButton", "cancelButton"})
            QVERIFY(button(&panel, name)->isEnabled());
    }

    void downloadPanelScale_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("buttonSize");
        QTest::addColumn<int>("labelPx");
        QTest::addColumn<int>("labelHeight");
        QTest::addColumn<int>("linkPx");
        QTest::addColumn<int>("linkHeight");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<QSize>("barSize");
        QTest::newRow("1.0") << 1.0f << QSize(454, 160) << QSize(40, 40) << 12 << 16 << 14 << 20 << 8
                             << QSize(362, 40);
        QTest::newRow("1.5") << 1.5f << QSize(681, 240) << QSize(60, 60) << 18 << 24 << 21 << 30 << 12
                             << QSize(543, 60);
        // As on the check panel, a scale below 1.0 leaves everything at its 1.0 figure.
        QTest::newRow("0.5 keeps 1.0")
            << 0.5f << QSize(454, 160) << QSize(40, 40) << 12 << 16 << 14 << 20 << 8 << QSize(362, 40);
        // Sizes round while fonts are cut: 454 * 1.75 = 794.5 gives 795 and 362 * 1.75 = 633.5
        // gives 634, but the link font's 14 * 1.75 = 24.5 gives 24.
        QTest::newRow("1.75") << 1.75f << QSize(795, 280) << QSize(70, 70) << 21 << 28 << 24 << 35 << 14
                              << QSize(634, 70);
    }

    void downloadPanelScale()
    {
        QFETCH(float, scale);
        QFETCH(QSize, size);
        QFETCH(QSize, buttonSize);
        QFETCH(int, labelPx);
        QFETCH(int, labelHeight);
        QFETCH(int, linkPx);
        QFETCH(int, linkHeight);
        QFETCH(int, spacing);
        QFETCH(QSize, barSize);
        // Two ways to the same result: a panel rescaled after it was built, and one built while
        // the manager already holds the scale. The rescaled one must come first, since the second
        // pass changes the shared manager and a panel built after that would already be scaled.
        for (bool built : {false, true}) {
            std::unique_ptr<LdDownloadGame> panel;
            if (built) {
                LdUIManager::getInstance()->setDPIScale(scale);
                panel = std::make_unique<LdDownloadGame>();
            } else {
                panel = std::make_unique<LdDownloadGame>();
                panel->setDPIScale(scale);
            }
            QCOMPARE(panel->size(), size);
            for (const char* name : {"resumeButton", "pauseButton", "cancelButton"})
                QCOMPARE(button(panel.get(), name)->size(), buttonSize);
            for (const char* name : {"versionLabel", "speedLabel", "leftTimeLabel"}) {
                QCOMPARE(label(panel.get(), name)->font().pixelSize(), labelPx);
                QCOMPARE(label(panel.get(), name)->maximumHeight(), labelHeight);
            }
            QCOMPARE(label(panel.get(), "tipLabel")->font().pixelSize(), labelPx);
            QCOMPARE(button(panel.get(), "installLogButton")->font().pixelSize(), linkPx);
            QCOMPARE(button(panel.get(), "installLogButton")->maximumHeight(), linkHeight);
            QCOMPARE(panel->layout()->spacing(), spacing);
            QCOMPARE(panel->findChild<LdDownloadProgressBar*>("downloadBar")->size(), barSize);
        }
    }

    // Bar, then the button column, then cancel, in one row under the texts.
    void downloadPanelLayout()
    {
        LdDownloadGame panel;
        // The tip line is hidden while it has no text, and a hidden widget gets no place in the
        // layout. Its position can be checked below only with a text set.
        panel.setTipText("tip", false);
        panel.show();
        // Child positions are settled once the panel is shown and laid out; before that the
        // coordinates below would mean nothing.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        auto* bar = panel.findChild<LdDownloadProgressBar*>("downloadBar");
        QPushButton* resume = button(&panel, "resumeButton");
        QPushButton* cancel = button(&panel, "cancelButton");
        QCOMPARE(bar->x(), 0);
        QCOMPARE(resume->x(), 362 + 6);
        // The row fills the panel exactly: 362 for the bar, 6, 40 for the button, 6, and 40 for
        // cancel make 454. Changing one width means changing another or the panel.
        QCOMPARE(cancel->x(), 362 + 6 + 40 + 6);
        QCOMPARE(resume->y(), bar->y());
        QCOMPARE(cancel->y(), bar->y());
        QLabel* version = label(&panel, "versionLabel");
        QLabel* speed = label(&panel, "speedLabel");
        QLabel* left = label(&panel, "leftTimeLabel");
        QCOMPARE(version->y(), 0);
        QCOMPARE(speed->y(), 16 + 8);
        // Each text line takes 16 plus a spacing of 8, so the three start at 0, 24 and 48, and the
        // bar can start at 72 at the earliest.
        QCOMPARE(left->y(), 2 * (16 + 8));
        QVERIFY(bar->y() >= left->y() + 16 + 8);
        QVERIFY(label(&panel, "tipLabel")->y() >= bar->y() + 40 + 8);
        // bottom() is the last row inside the label (y + height - 1), so below 160 means the tip
        // is not cut off by the panel's lower edge.
        QVERIFY(label(&panel, "tipLabel")->geometry().bottom() < 160);
    }

    void installLogLinkOpensTheLog()
    {
        LdUIManager::getInstance()->setDPIScale(1.5f);
        LdDownloadGame panel;
        LdTestModalAnswerer answers;
        QSize shownSize;
        // Run on the dialog while it is open. The size has to be taken here, and the close() lets
        // the click that opened the dialog return.
        answers.answerWith([&shownSize](QWidget* modal) {
            shownSize = modal->size();
            modal->close();
        });
        // The dialog is one shared object that keeps its scale between uses. Setting it to 1.0
        // first makes the size check meaningful: 960 x 696 is 640 x 464 times 1.5, so the click
        // itself must have passed on the manager's scale.
        LdLogDialog::getInstance()->setDPIScale(1.0f);
        button(&panel, "installLogButton")->click();
        QCOMPARE(answers.answered(), QStringList{"LdLogDialog"});
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        // It was given the current scale before it showed.
        QCOMPARE(shownSize, QSize(960, 696));
        QVERIFY(!LdLogDialog::getInstance()->isVisible());
    }
};

// Supplies main() with a QApplication, which widgets need. The .moc include has to stay after the
// class because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestDownloadPanels)
#include "tst_downloadpanels.moc"
