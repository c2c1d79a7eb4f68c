// The self-update dialog and its download bar on their own: window flags, sizes at each scale
// (unclamped), the notes, the bar's states and buttons, Escape, and the close and exit paths.
#include "LdTestAppHooks.h"
#include "LdTestEventSink.h"
#include "LdTestModalAnswerer.h"
#include "System/LdlanguageManager.h"
#include "UiState/LdUIManager.h"
#include "UpdateDialogScenario.h"
#include "Widget/AlertDlg/LdAlertDialog.h"
#include "Widget/Common/LdProgressLineBar.h"
#include "Widget/Setting/LdDownloadBottomWidget.h"
#include "Widget/Setting/LdPlacardDialog.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

using namespace UpdateDialogTest;

// Builds the dialog and its download bar in memory, drives them through clicks, key events and
// hand-emitted manager signals, and compares the resulting widget properties, emitted signals and
// recorded events. Tests of the dialog take their update manager from a fresh Scenario, while the
// tests of the bar alone need neither. Where a modal dialog blocks the test, an
// LdTestModalAnswerer set up beforehand acts on it from inside its event loop. The DPI scale is
// shared through a singleton, so it is put back after every test. QMargins is declared as a
// metatype because the scale rows carry it as a table column.
Q_DECLARE_METATYPE(QMargins)

namespace {
// Clicks the centre of the button like a user would. A QVERIFY that fails here marks the test as
// failed but returns only from this helper, so the calling test runs on.
void click(QPushButton* button)
{
    QVERIFY(button);
    // Visibility is taken relative to the window, so a button hidden by the bar's current state
    // fails here instead of receiving a click that does nothing.
    QVERIFY(button->isVisibleTo(button->window()));
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}

// Which of the bar's parts are shown, as "line,done,restart,exit,action,time,speed" flags.
QString shownParts(LdDownloadBottomWidget& bar)
{
    // A part that was never created counts as "0", just like a hidden one; an optional bar has no
    // exit button. Asking for visibility relative to the bar gives the right answer even when the
    // bar itself is hidden or was never shown.
    auto shown = [&bar](QWidget* widget) { return widget && widget->isVisibleTo(&bar) ? "1" : "0"; };
    return QStringList{shown(bar.lineBar()),    shown(bar.completionLabel()), shown(bar.restartButton()),
                       shown(bar.exitButton()), shown(bar.actionButton()),    shown(bar.leftTimeLabel()),
                       shown(bar.speedLabel())}
        .join(',');
}

// QFont::pixelSize() returns -1 for a font sized in points, so the comparisons also require that
// the widget's font was set in pixels.
int pixelSize(QWidget* widget)
{
    return widget->font().pixelSize();
}
} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row and reads its columns with QFETCH, by the exact name
// and type given to addColumn.
class TestPlacardDialog : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test. The scenario's index holds its notes under "en" only, and
    // optionalClose expects exactly that text in the offer.
    void initTestCase() { LdlanguageManager::instance()->initAndCheckSupportLanguageCode("en"); }
    // Runs after each test and each data row, also after a failed one. Without it, a row that sets
    // the scale to 1.5 would hand that scale to the next dialog built, and the sizes expected at
    // 1.0 would no longer match.
    void cleanup() { LdUIManager::getInstance()->setDPIScale(1.0f); }

    void construction_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("optional");
        QTest::addColumn<bool>("barShown");
        QTest::addColumn<QString>("parts");
        QTest::newRow("launcher, mandatory") << 1 << false << true << "0,0,0,1,1,0,0";
        // The bar is hidden here, yet its action button still counts as shown, because the parts
        // are judged relative to the bar and not to the dialog.
        QTest::newRow("launcher, optional") << 1 << true << false << "0,0,0,0,1,0,0";
        QTest::newRow("game notes") << 4 << true << false << "0,0,0,0,0,0,0";
    }

    void construction()
    {
        QFETCH(int, type);
        QFETCH(bool, optional);
        QFETCH(bool, barShown);
        QFETCH(QString, parts);
        // Declared before the dialog and therefore destroyed after it: the dialog is given a plain
        // pointer to the scenario's manager, which has to outlive it. The other dialog tests keep
        // the same order.
        Scenario s;
        LdPlacardDialog dialog(type, optional, s.manager.get());
        // A tool window without frame: no taskbar entry, a defined window type.
        QCOMPARE(dialog.windowFlags(), Qt::Tool | Qt::FramelessWindowHint);
        QCOMPARE(dialog.backgroundPath(), QString(":/ld/backgroud/placard.png"));
        QCOMPARE(dialog.type(), type);
        QCOMPARE(dialog.isOptional(), optional);
        QVERIFY(!dialog.isDirectInstall());
        QCOMPARE(dialog.size(), QSize(656, 480));
        // Equal minimum and maximum sizes mean that the dialog has a fixed size.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QCOMPARE(dialog.layout()->contentsMargins(), QMargins(8, 8, 8, 8));
        QCOMPARE(dialog.layout()->spacing(), 0);

        // The two ways out exclude each other: an optional dialog has a close button and no exit
        // button, a mandatory one has an exit button and no close button. The accessor of the
        // missing one returns null.
        QCOMPARE(dialog.closeButton() != nullptr, optional);
        if (optional) {
            QCOMPARE(dialog.closeButton()->size(), QSize(48, 48));
            QVERIFY(dialog.closeButton()->styleSheet().contains(":/ld/setting/close_normal.png"));
            QVERIFY(dialog.closeButton()->styleSheet().contains(":/ld/setting/close_hover.png"));
            QVERIFY(dialog.closeButton()->styleSheet().contains(":/ld/setting/close_pressed.png"));
        }
        auto* titleBar = dialog.findChild<QWidget*>("titleBar");
        QVERIFY(titleBar);
        QCOMPARE(titleBar->height(), 73);
        QCOMPARE(titleBar->layout()->contentsMargins(), QMargins(36, 0, 24, 0));
        QCOMPARE(pixelSize(dialog.titleLabel()), 20);
        QCOMPARE(dialog.titleLabel()->alignment(), Qt::AlignLeft | Qt::AlignVCenter);

        QTextEdit* notes = dialog.notesView();
        QVERIFY(notes->isReadOnly());
        QCOMPARE(notes->frameShape(), QFrame::NoFrame);
        QCOMPARE(notes->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(pixelSize(notes), 14);
        QVERIFY(notes->styleSheet().contains("rgb(91, 84, 74)"));
        QVERIFY(notes->verticalScrollBar()->styleSheet().contains("width:6px"));

        LdDownloadBottomWidget* bar = dialog.downloadBar();
        QVERIFY(bar);
        QCOMPARE(bar->isVisibleTo(&dialog), barShown);
        // The bar takes over the dialog's type as its first state: 1 is ready, 4 is notes only.
        QCOMPARE(bar->state(), type);
        QCOMPARE(bar->width(), 572);
        QCOMPARE(bar->exitButton() != nullptr, !optional);
        QCOMPARE(shownParts(*bar), parts);
        if (type == 1)
            QCOMPARE(bar->actionButton()->text(), QString("更新"));
        QCOMPARE(bar->lineBar()->size(), QSize(562, 24));
        QCOMPARE(bar->lineBar()->textColor(), QColor(51, 46, 40));
        QCOMPARE(bar->lineBar()->backgroundColor(), QColor(170, 170, 170, 102));
        QCOMPARE(bar->lineBar()->progressColor(), QColor(205, 181, 107));
        // The exit button is null in the optional rows and is skipped there.
        for (QPushButton* button : {bar->restartButton(), bar->exitButton(), bar->actionButton()}) {
            if (!button)
                continue;
            QCOMPARE(button->size(), QSize(230, 52));
            QCOMPARE(pixelSize(button), 18);
        }
        QVERIFY(bar->restartButton()->styleSheet().contains("btn_confirm_normal_230_52.png"));
        QVERIFY(bar->actionButton()->styleSheet().contains("btn_confirm_normal_230_52.png"));
        if (bar->exitButton())
            QVERIFY(bar->exitButton()->styleSheet().contains("btn_cancel_normal_230_52.png"));
        // These labels are hidden in the states built here, but their font, height and colour are
        // already set at construction.
        for (QLabel* label : {bar->completionLabel(), bar->leftTimeLabel(), bar->speedLabel()}) {
            QCOMPARE(pixelSize(label), 12);
            QCOMPARE(label->height(), 16);
            QCOMPARE(label->palette().color(QPalette::WindowText), QColor(91, 84, 74));
        }
        QCOMPARE(bar->completionLabel()->text(), QString("更新完成"));
    }

    void titleAndNotes()
    {
        Scenario s;
        LdPlacardDialog dialog(1, false, s.manager.get());
        dialog.setTitle("启动器版本更新");
        // The tags and line breaks must come back unchanged from toPlainText(). If the view took
        // the content as rich text, the <b> tags would be missing from the result.
        dialog.setContent("first <b>line</b>\nsecond\nthird");
        QCOMPARE(dialog.titleLabel()->text(), QString("启动器版本更新"));
        // The title colour has to be set for each palette group; otherwise the title could change
        // colour when the window loses focus or is disabled.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(dialog.titleLabel()->palette().color(group, QPalette::WindowText), QColor(51, 51, 51));
        // Server text stays text.
        QCOMPARE(dialog.notesView()->toPlainText(), QString("first <b>line</b>\nsecond\nthird"));
        dialog.setDirectInstall(true);
        QVERIFY(dialog.isDirectInstall());
    }

    void lineSpacingFollowsTheScale_data()
    {
        QTest::addColumn<float>("buildScale");
        QTest::addColumn<float>("laterScale");
        QTest::newRow("1.0 then 2.0") << 1.0f << 2.0f;
        // Both factors are exact in binary, so the heights 15 and 7.5 can be compared as text
        // without rounding noise.
        QTest::newRow("1.5 then 0.75") << 1.5f << 0.75f;
    }

    // The spacing has to be right for text set after the dialog was built at one scale, and again
    // after a later setScale() with no new setContent(), so the scale change must reformat the
    // blocks already in the document.
    void lineSpacingFollowsTheScale()
    {
        QFETCH(float, buildScale);
        QFETCH(float, laterScale);
        Scenario s;
        // Set before the dialog is constructed, so that it is built at this scale.
        LdUIManager::getInstance()->setDPIScale(buildScale);
        LdPlacardDialog dialog(1, false, s.manager.get());
        dialog.setContent("a\nb\nc");
        // "<type>:<height>" per block.
        auto heights = [&dialog] {
            QStringList out;
            for (QTextBlock block = dialog.notesView()->document()->begin(); block.isValid();
                 block = block.next())
                out << QString("%1:%2")
                           .arg(block.blockFormat().lineHeightType())
                           .arg(block.blockFormat().lineHeight());
            return out;
        };
        // The distance is 10 pixels at scale 1.0. With LineDistanceHeight being 4, a scale of 1.5
        // gives "4:15" for each of the three lines of "a\nb\nc", and 0.75 gives "4:7.5".
        auto expected = [](float scale) {
            const QString one =
                QString("%1:%2").arg(int(QTextBlockFormat::LineDistanceHeight)).arg(10.0 * scale);
            return QStringList{one, one, one};
        };
        QCOMPARE(heights(), expected(buildScale));
        dialog.setScale(laterScale);
        QCOMPARE(heights(), expected(laterScale));
    }

    // The expected values are the sizes at 1.0 times the scale. Sizes and margins are rounded,
    // while single widths, heights and font sizes are cut: at 0.8 the dialog width 656 gives 524.8
    // and becomes 525, but the bar width 572 gives 457.6 and becomes 457. At 1.5 the title height
    // 73 gives 109.5 and becomes 109.
    void scale_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<bool>("atBuild");
        QTest::addColumn<QSize>("dialogSize");
        QTest::addColumn<int>("titleHeight");
        QTest::addColumn<QSize>("closeSize");
        QTest::addColumn<int>("barWidth");
        QTest::addColumn<QSize>("lineSize");
        QTest::addColumn<QSize>("buttonSize");
        QTest::addColumn<QList<int>>("fonts"); // title, notes, button, label, line bar
        QTest::addColumn<QMargins>("contentMargins");
        QTest::newRow("1.5 later") << 1.5f << false << QSize(984, 720) << 109 << QSize(72, 72) << 858
                                   << QSize(843, 36) << QSize(345, 78) << QList<int>{30, 21, 27, 18, 21}
                                   << QMargins(54, 24, 54, 42);
        // Same expectations as the row before: building at a scale and changing to it later must
        // lead to the same layout.
        QTest::newRow("1.5 at build")
            << 1.5f << true << QSize(984, 720) << 109 << QSize(72, 72) << 858 << QSize(843, 36)
            << QSize(345, 78) << QList<int>{30, 21, 27, 18, 21} << QMargins(54, 24, 54, 42);
        // Unclamped: below 1.0 everything shrinks.
        QTest::newRow("0.8 later") << 0.8f << false << QSize(525, 384) << 58 << QSize(38, 38) << 457
                                   << QSize(450, 19) << QSize(184, 42) << QList<int>{16, 11, 14, 9, 11}
                                   << QMargins(29, 13, 29, 22);
    }

    // Two dialogs are needed because only the optional one has a close button and only the
    // mandatory one has an exit button.
    void scale()
    {
        QFETCH(float, scale);
        QFETCH(bool, atBuild);
        QFETCH(QSize, dialogSize);
        QFETCH(int, titleHeight);
        QFETCH(QSize, closeSize);
        QFETCH(int, barWidth);
        QFETCH(QSize, lineSize);
        QFETCH(QSize, buttonSize);
        QFETCH(QList<int>, fonts);
        QFETCH(QMargins, contentMargins);
        Scenario s;
        // Must come before the constructors; the other rows build at 1.0 and rescale the finished
        // dialogs.
        if (atBuild)
            LdUIManager::getInstance()->setDPIScale(scale);
        LdPlacardDialog dialog(1, true, s.manager.get());
        LdPlacardDialog mandatory(1, false, s.manager.get());
        if (!atBuild) {
            dialog.setScale(scale);
            mandatory.setScale(scale);
        }
        QCOMPARE(dialog.size(), dialogSize);
        QCOMPARE(dialog.findChild<QWidget*>("titleBar")->height(), titleHeight);
        QCOMPARE(dialog.closeButton()->size(), closeSize);
        LdDownloadBottomWidget* bar = mandatory.downloadBar();
        QCOMPARE(bar->width(), barWidth);
        QCOMPARE(bar->lineBar()->size(), lineSize);
        QCOMPARE(bar->actionButton()->size(), buttonSize);
        QCOMPARE(bar->exitButton()->size(), buttonSize);
        QCOMPARE(pixelSize(dialog.titleLabel()), fonts.at(0));
        QCOMPARE(pixelSize(dialog.notesView()), fonts.at(1));
        QCOMPARE(pixelSize(bar->actionButton()), fonts.at(2));
        QCOMPARE(pixelSize(bar->speedLabel()), fonts.at(3));
        // The line bar has separate fonts for its text and its percentage, read through its own
        // accessors; both must follow the scale.
        QCOMPARE(bar->lineBar()->textFont().pixelSize(), fonts.at(4));
        QCOMPARE(bar->lineBar()->percentFont().pixelSize(), fonts.at(4));
        // The second item of the dialog's layout is a nested box layout, whose margins are not
        // part of any widget. The cast gives null if the order or kind of the items changes, which
        // the next check reports.
        auto* content = qobject_cast<QBoxLayout*>(dialog.layout()->itemAt(1)->layout());
        QVERIFY(content);
        QCOMPARE(content->contentsMargins(), contentMargins);
    }

    // An error dialog open over the dialog follows its scale, unclamped.
    void openErrorDialogFollowsTheScale()
    {
        Scenario s;
        // If the server does not start, the scenario's constructor returns early and leaves the
        // manager null, so this has to hold before load() uses it.
        QVERIFY(s.isValid());
        QVERIFY(s.load());
        // A partial installer ends the download: the download-failed dialog opens.
        QVERIFY(writeBytes(s.installerPath(), s.installer.left(1000)));
        LdPlacardDialog dialog(1, false, s.manager.get());
        dialog.show();
        LdTestModalAnswerer answers;
        QSize seen;
        // Runs while the error dialog is open. The size is read right after the scale change and
        // before reject(), and is compared only after the dialog has been answered.
        answers.answerWith([&](QWidget* modal) {
            dialog.setScale(0.8f);
            seen = modal->size();
            qobject_cast<QDialog*>(modal)->reject();
        });
        // No transfer runs in this test. The bar is put into the downloading state by hand and the
        // manager's signal is emitted directly, so the only input is the file of 1000 bytes where
        // the index promises 200000.
        dialog.downloadBar()->setState(LdDownloadBottomWidget::Downloading);
        emit s.manager->didFinished();
        QVERIFY(answers.waitForAnswered(1));
        QCOMPARE(answers.answered(), QStringList{"LdErrorDialog"});
        QCOMPARE(seen, QSize(576, 365));
    }

    void escapeIsSwallowed()
    {
        Scenario s;
        LdPlacardDialog dialog(1, false, s.manager.get());
        LdTestModalAnswerer answers;
        bool stayed = false;
        // Has to be set before exec(), which blocks until the dialog is closed. The keys go to the
        // dialog and also to the notes view, since a child widget can receive the key press first.
        answers.answerWith([&](QWidget* modal) {
            QTest::keyClick(modal, Qt::Key_Escape);
            QTest::keyClick(static_cast<LdPlacardDialog*>(modal)->notesView(), Qt::Key_Escape);
            QTest::keyRelease(modal, Qt::Key_Escape);
            // Read inside the callback, because the dialog is no longer visible once exec() has
            // returned.
            stayed = modal->isVisible();
            // The test's own way out.
            static_cast<QDialog*>(modal)->done(5);
        });
        // 5 is neither Rejected (0) nor Accepted (1), so getting it back shows that the callback's
        // done(5) ended the dialog and not one of the Escape keys.
        QCOMPARE(dialog.exec(), 5);
        QVERIFY(stayed);
        QVERIFY(answers.problems().isEmpty());
        // Other keys pass the filter.
        QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        // The filter is called directly here: false lets the event go on to its receiver, true
        // stops it.
        QVERIFY(!dialog.eventFilter(&dialog, &other));
        // The release is stopped as well as the press.
        QKeyEvent escape(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
        QVERIFY(dialog.eventFilter(&dialog, &escape));
    }

    void barStates_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<QString>("parts");
        QTest::addColumn<QString>("action");
        QTest::newRow("0 finished") << 0 << true << "1,1,1,0,0,0,0"
                                    << "";
        QTest::newRow("1 ready") << 1 << true << "0,0,0,1,1,0,0"
                                 << "更新";
        QTest::newRow("2 downloading") << 2 << true << "1,0,0,1,1,1,1"
                                       << "暂停";
        QTest::newRow("3 paused") << 3 << true << "1,0,0,1,1,1,1"
                                  << "继续";
        QTest::newRow("4 notes") << 4 << true << "0,0,0,0,0,0,0"
                                 << "";
        // Without the forced flag the bar has no exit button, so only the fourth flag differs from
        // the forced downloading row.
        QTest::newRow("2 downloading, optional") << 2 << false << "1,0,0,0,1,1,1"
                                                 << "暂停";
        // A number outside the known states hides every part but is still reported back by
        // state().
        QTest::newRow("-1 unknown") << -1 << false << "0,0,0,0,0,0,0"
                                    << "";
    }

    void barStates()
    {
        QFETCH(int, state);
        QFETCH(bool, forced);
        QFETCH(QString, parts);
        QFETCH(QString, action);
        // The bar starts in state 1 and needs no manager; setState() alone decides which parts are
        // shown.
        LdDownloadBottomWidget bar(1, forced);
        bar.setState(state);
        QCOMPARE(bar.state(), state);
        QCOMPARE(shownParts(bar), parts);
        // Rows with an empty action text have their action button hidden, so its text is not
        // compared.
        if (!action.isEmpty())
            QCOMPARE(bar.actionButton()->text(), action);
        // Finishing fills the line and clears its text, so no old "done/total" figures stay next
        // to the completion label.
        if (state == 0) {
            QCOMPARE(bar.lineBar()->value(), 100.0f);
            QCOMPARE(bar.lineBar()->text(), QString());
            QCOMPARE(bar.restartButton()->text(), QString("重新启动"));
        }
    }

    // Nothing is connected to the bar except the spies, so the state changes seen here are made by
    // the bar itself on each click and not by a listener.
    void barActionsAndSignals()
    {
        LdDownloadBottomWidget bar(1, true);
        bar.resize(572, 100);
        QSignalSpy starts(&bar, &LdDownloadBottomWidget::start);
        QSignalSpy stops(&bar, &LdDownloadBottomWidget::stop);
        QSignalSpy exits(&bar, &LdDownloadBottomWidget::exit);
        QSignalSpy restarts(&bar, &LdDownloadBottomWidget::restart);
        bar.show();
        click(bar.actionButton()); // 1 -> 2
        QCOMPARE(bar.state(), 2);
        QCOMPARE(bar.actionButton()->text(), QString("暂停"));
        click(bar.actionButton()); // 2 -> 3
        QCOMPARE(bar.state(), 3);
        QCOMPARE(bar.actionButton()->text(), QString("继续"));
        click(bar.actionButton()); // 3 -> 2
        QCOMPARE(bar.state(), 2);
        // Resuming from pause emits the same start signal as the first click, so clicks one and
        // three make two starts and click two makes the only stop.
        QCOMPARE(starts.count(), 2);
        QCOMPARE(stops.count(), 1);
        click(bar.exitButton());
        QCOMPARE(exits.count(), 1);
        // The restart button is shown only in state 0, and click() requires a visible button.
        bar.setState(0);
        click(bar.restartButton());
        QCOMPARE(restarts.count(), 1);
        // Finishing and restarting must not emit another start.
        QCOMPARE(starts.count(), 2);
    }

    // setProgress() gets bare values and the bar adds the wording: a prefix for both labels and
    // "/S" after the speed.
    void barProgressTexts()
    {
        LdDownloadBottomWidget bar(2, true);
        bar.setProgress(40.0f, "80.00KB/200.00KB", "00:00:03", "20.00KB");
        QCOMPARE(bar.lineBar()->value(), 40.0f);
        QCOMPARE(bar.lineBar()->text(), QString("80.00KB/200.00KB"));
        QCOMPARE(bar.leftTimeLabel()->text(), QString("剩余时间：00:00:03"));
        QCOMPARE(bar.speedLabel()->text(), QString("下载速度：20.00KB/S"));
        // Null texts leave the labels as they were; empty ones are shown.
        bar.setProgress(50.0f, "100.00KB/200.00KB", QString(), QString());
        QCOMPARE(bar.lineBar()->value(), 50.0f);
        QCOMPARE(bar.leftTimeLabel()->text(), QString("剩余时间：00:00:03"));
        QCOMPARE(bar.speedLabel()->text(), QString("下载速度：20.00KB/S"));
        // QString("") is empty but not null, so it counts as a new text and leaves only the
        // wording around it, unlike the QString() passed above.
        bar.setProgress(50.0f, "x", QString(""), QString(""));
        QCOMPARE(bar.leftTimeLabel()->text(), QString("剩余时间："));
        QCOMPARE(bar.speedLabel()->text(), QString("下载速度：/S"));

        // Paused first, so that the retry has to move the bar back to downloading. The spy is
        // created after this call and counts only what the retry emits.
        bar.setState(3);
        QSignalSpy starts(&bar, &LdDownloadBottomWidget::start);
        // With no percentage given the line restarts at 0, and the time and speed labels go back
        // to placeholders, so nothing from the earlier attempt stays visible.
        bar.retryDownload("0KB/195.31KB");
        QCOMPARE(starts.count(), 1);
        QCOMPARE(bar.state(), 2);
        QCOMPARE(bar.actionButton()->text(), QString("暂停"));
        QCOMPARE(bar.lineBar()->value(), 0.0f);
        QCOMPARE(bar.lineBar()->text(), QString("0KB/195.31KB"));
        QCOMPARE(bar.leftTimeLabel()->text(), QString("剩余时间：-:-:-"));
        QCOMPARE(bar.speedLabel()->text(), QString("下载速度：0KB/S"));
        // A retry that keeps part of the file passes its percentage too: 97.66KB of 195.31KB is
        // 50.
        bar.retryDownload("97.66KB/195.31KB", 50.0f);
        QCOMPARE(bar.lineBar()->value(), 50.0f);
    }

    // The close button of an optional dialog: 10010, closed, the download stopped, and the
    // mandatory update offered again when it is due.
    void optionalClose_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("defaultVersion");
        QTest::addColumn<int>("offers");
        QTest::newRow("launcher, default due") << 1 << "1.7.2.0" << 1;
        QTest::newRow("launcher, default not newer") << 1 << "1.7.1.0" << 0;
        // Closing the notes dialog leads to the offer as well, although its type is not the
        // launcher's.
        QTest::newRow("game notes") << 4 << "1.7.2.0" << 1;
    }

    void optionalClose()
    {
        QFETCH(int, type);
        QFETCH(QString, defaultVersion);
        QFETCH(int, offers);
        Scenario s;
        QVERIFY(s.isValid());
        QVERIFY(s.load(defaultVersion));
        // The sink and the spy exist before the dialog runs, so nothing sent during the close is
        // missed.
        LdTestEventSink sink;
        QSignalSpy offered(s.manager.get(), &LdUpdateManager::updateSelf);
        LdPlacardDialog dialog(type, true, s.manager.get());
        LdTestModalAnswerer answers;
        answers.answerWith([&](QWidget*) { click(dialog.closeButton()); });
        // The close button ends exec() with 0, which is QDialog::Rejected.
        QCOMPARE(dialog.exec(), 0);
        QVERIFY(answers.problems().isEmpty());
        QVERIFY(sink.waitForEvent(10010));
        QCOMPARE(sink.last(10010).eventName(), QString("starter_update_close"));
        QCOMPARE(sink.last(10010).property("starter_targetVersion"), defaultVersion);
        QVERIFY(!s.manager->speedTimer()->isActive());
        if (offers > 0) {
            // The offer may arrive after exec() has returned, so the count is polled with the
            // event loop running, for up to 20 seconds.
            QTRY_COMPARE_WITH_TIMEOUT(offered.count(), offers, 20000);
            // The mandatory entry, no cached installer.
            QCOMPARE(offered.first().at(0).toBool(), false);
            QCOMPARE(offered.first().at(1).toBool(), false);
            QCOMPARE(offered.first().at(2).toString(), "notes " + defaultVersion);
        } else {
            // When no offer is expected there is nothing to poll for, so the event loop runs for a
            // fixed time before the count is checked.
            QTest::qWait(200);
            QCOMPARE(offered.count(), 0);
        }
    }

    // The notes dialog never reacts to the launcher's installer download.
    void gameNotesIgnoreTheUpdateManager()
    {
        Scenario s;
        QVERIFY(s.load());
        // With the complete installer in the cache the first didFinished() looks like a successful
        // download. The second one follows the removal of the file, so both outcomes are tried on
        // the notes dialog.
        QVERIFY(writeBytes(s.installerPath(), s.installer));
        LdPlacardDialog dialog(4, true, s.manager.get());
        dialog.show();
        // Records any modal dialog that opens, which is how an unwanted error dialog would show up
        // in the last check.
        LdTestModalAnswerer answers;
        emit s.manager->didDownladoSize(40.0f, "a/b", "00:00:01", "1KB");
        emit s.manager->didFinished();
        QFile::remove(s.installerPath());
        emit s.manager->didFinished();
        // Lets queued events run before the state is checked, so a delayed reaction is noticed
        // too.
        QCoreApplication::processEvents();
        QCOMPARE(dialog.downloadBar()->state(), 4);
        QVERIFY(!dialog.downloadBar()->isVisibleTo(&dialog));
        QVERIFY(answers.answered().isEmpty());
    }

    void exitAlert_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("declined") << false;
    }

    void exitAlert()
    {
        QFETCH(bool, confirm);
        Scenario s;
        QVERIFY(s.load());
        // Created before the click so that a quit is recorded as an exit code.
        LdTestAppHooks app;
        LdTestEventSink sink;
        LdPlacardDialog dialog(1, false, s.manager.get());
        dialog.show();
        LdTestModalAnswerer answers;
        QString title, message;
        // Title and message are copied while the alert is open, for comparison after it has been
        // answered. A QVERIFY failing in here leaves only the callback.
        answers.answerWith([&](QWidget* modal) {
            auto* alert = qobject_cast<LdAlertDialog*>(modal);
            QVERIFY(alert);
            title = alert->title();
            message = alert->message();
            // The buttons are found by object name. A name that does not match gives null, which
            // click() reports as a failure.
            click(alert->findChild<QPushButton*>(confirm ? "exitButton" : "cancelButton"));
        });
        // The checks that follow do not wait, so they rely on the alert being opened and answered
        // before this click returns.
        click(dialog.downloadBar()->exitButton());
        QVERIFY(answers.problems().isEmpty());
        QCOMPARE(answers.answered(), QStringList{"LdAlertDialog"});
        QCOMPARE(title, QString("退出"));
        QCOMPARE(message, QString("是否退出启动器？"));
        if (confirm) {
            QVERIFY(sink.waitForEvent(10011));
            QCOMPARE(sink.last(10011).eventName(), QString("starter_update_out"));
            QCOMPARE(sink.last(10011).property("starter_targetVersion"), QString("1.7.2.0"));
            QVERIFY(!dialog.isVisible());
            // No main window: the launcher ends at once.
            QCOMPARE(app.quitCodes(), QList<int>{0});
        } else {
            // Declining must leave everything as it was: the dialog open, the bar ready, no quit
            // and no exit event.
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.downloadBar()->state(), 1);
            QVERIFY(app.quitCodes().isEmpty());
            QCOMPARE(sink.countOf(10011), 0);
        }
    }
};

// Supplies main() with the application object and runs the slots above. The moc file is included
// after it because a class with Q_OBJECT that is defined in a .cpp file needs its generated code
// in the same file.
QTEST_MAIN(TestPlacardDialog)
#include "tst_placarddialog.moc"
