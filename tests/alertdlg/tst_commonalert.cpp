// The common alert (results, sizes by scale, the lone right button, a long body) and its manager
// (one alert at a time, its lock free while the alert runs, rescaling the open alert over the
// main window).
#include "Game/LdGameRequestManager.h"
#include "LdTestLogCursor.h"
#include "LdTestLoopbackServices.h"
#include "LdTestModalAnswerer.h"
#include "UiState/LdUIManager.h"
#include "Widget/AlertDlg/LdAlertDialog.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/AlertDlg/LdCommonAlertManager.h"
#include "Widget/AlertDlg/LdDiskAlert.h"
#include "Widget/AlertDlg/LdDiskSpaceNotEnoughAlert.h"
#include "Widget/AlertDlg/LdErrorDialog.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// Searches the whole widget tree below the parent by object name and gives null when nothing
// matches. Most callers dereference the result at once, so renaming a widget in a dialog crashes
// the case instead of failing a check. managerResults() relies on the null to fall back to a
// search by button text.
template <typename T> T* child(QWidget* parent, const char* name)
{
    return parent->findChild<T*>(QString::fromLatin1(name));
}

// Rejects the dialog when an answer ends (a failed check returns early) with it still open, so a
// failing case never leaves the modal loop waiting.
struct RejectWhenDone
{
    // A modal that is no QDialog casts to null, and the destructor then does nothing.
    explicit RejectWhenDone(QWidget* modal) : dialog(qobject_cast<QDialog*>(modal)) {}
    // Declared first in an answer, it runs on each way out. A dialog already answered is hidden,
    // so the visibility test leaves its result alone, and the QPointer turns null if the dialog
    // has been deleted meanwhile.
    ~RejectWhenDone()
    {
        if (dialog && dialog->isVisible())
            dialog->reject();
    }
    QPointer<QDialog> dialog;
};

// Sets the UI scale for one case and puts 1.0 back.
struct UiScale
{
    // The scale is process-wide state. The destructor sets 1.0 and not the previous value, so two
    // of these must not be nested: the inner one would end the outer one's scale early.
    explicit UiScale(float scale) { LdUIManager::getInstance()->setDPIScale(scale); }
    ~UiScale() { LdUIManager::getInstance()->setDPIScale(1.0f); }
};

// Builds 120 numbered sentences joined by spaces, far more than the body area can show at once, so
// that both wrapping and scrolling come into play.
QString longText()
{
    QStringList words;
    for (int i = 0; i < 120; ++i)
        words << QStringLiteral("磁盘空间不足，请清理空间后重试。word%1").arg(i);
    return words.join(QLatin1Char(' '));
}
} // namespace

// Each private slot is a case, and a slot ending in _data supplies the rows of the case it is
// named after. The modal cases share one shape: exec() and showDiskAlertDlg() block until the
// dialog is answered, so the answer is always prepared first, and the answerer's list of problems
// is read after the call returns.
class TestCommonAlert : public QObject
{
    Q_OBJECT

private slots:
    // QTest runs no case when initTestCase() fails, so a failed start ends the run here with the
    // services' own error text.
    void initTestCase() { QVERIFY2(m_services.start(), qPrintable(m_services.error)); }
    // The main window of some cases starts requests; none may outlive the test.
    void cleanupTestCase() { LdGameRequestManager::instance()->stopRequests(); }

    void looksAndTexts()
    {
        LdCommonAlert alert("提示", "正文", "取消", "确定");
        // Qt::Tool shares bits with Qt::Dialog and Qt::Popup. Only the masked type compared as a
        // whole tells them apart; a plain "& Qt::Tool" would be true for an ordinary dialog too.
        QCOMPARE(alert.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(alert.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(alert.backgroundPath(), QString(":/ld/backgroud/bg_556x364.png"));
        QCOMPARE(child<QLabel>(&alert, "titleLabel")->text(), QString("提示"));
        QCOMPARE(child<QLabel>(&alert, "contentLabel")->text(), QString("正文"));
        QCOMPARE(child<QPushButton>(&alert, "leftButton")->text(), QString("取消"));
        QCOMPARE(child<QPushButton>(&alert, "rightButton")->text(), QString("确定"));
        QCOMPARE(child<QLabel>(&alert, "titleLabel")->palette().color(QPalette::WindowText),
                 QColor("#181818"));
        QCOMPARE(child<QLabel>(&alert, "contentLabel")->palette().color(QPalette::WindowText),
                 QColor("#3d3d3d"));
        // Without focus the close button can't become the widget that receives Return, which would
        // turn a confirming key into a rejection.
        QCOMPARE(child<QPushButton>(&alert, "closeButton")->focusPolicy(), Qt::NoFocus);

        // One call must replace both texts, in the labels the user sees and in the values the
        // getters return.
        alert.setTitleAndContent("游戏修复提示", "新的正文");
        QCOMPARE(child<QLabel>(&alert, "titleLabel")->text(), QString("游戏修复提示"));
        QCOMPARE(child<QLabel>(&alert, "contentLabel")->text(), QString("新的正文"));
        QCOMPARE(alert.title(), QString("游戏修复提示"));
        QCOMPARE(alert.content(), QString("新的正文"));
    }

    // The answer is a button's object name or the word Escape. The expected numbers are
    // QDialog::Accepted (1) and QDialog::Rejected (0), as exec() returns them.
    void results_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("expected");
        QTest::newRow("right button accepts") << "rightButton" << 1;
        QTest::newRow("left button rejects") << "leftButton" << 0;
        QTest::newRow("close button rejects") << "closeButton" << 0;
        QTest::newRow("Escape rejects") << "Escape" << 0;
    }

    void results()
    {
        QFETCH(QString, answer);
        QFETCH(int, expected);
        LdTestModalAnswerer answers;
        if (answer == "Escape")
            answers.pressEscape();
        else
            answers.clickButton(answer);
        LdCommonAlert alert("提示", "正文", "取消", "确定");
        QCOMPARE(alert.exec(), expected);
        // The list holds the class name of each modal answered, so this also shows that a single
        // dialog appeared.
        QCOMPARE(answers.answered(), QStringList({"LdCommonAlert"}));
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    }

    // Every alert answers the keyboard: Return (or Enter) presses its default button, Escape
    // rejects it.
    void keysAnswerEveryAlert_data()
    {
        QTest::addColumn<QString>("alert");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");
        // Whether the confirming signal must fire. It is kept apart from the exec() result because
        // the two differ for the exit question: Return there gives result 0 with confirmed true.
        QTest::addColumn<bool>("confirmed");
        const QList<QString> alerts{"common", "common, lone button", "exit question", "error", "disk space"};
        for (const QString& alert : alerts) {
            // The exit question is rejected either way: its confirmation is a signal.
            const int accepted = alert == "exit question" ? 0 : 1;
            // Five alerts with three keys each make 15 rows. The lone-button alert is rejected by
            // Escape as well, even though its left button is hidden.
            QTest::newRow(qPrintable(alert + ", Return")) << alert << int(Qt::Key_Return) << accepted << true;
            QTest::newRow(qPrintable(alert + ", Enter")) << alert << int(Qt::Key_Enter) << accepted << true;
            QTest::newRow(qPrintable(alert + ", Escape")) << alert << int(Qt::Key_Escape) << 0 << false;
        }
    }

    // Builds the alert named by the row, counts its confirming signal in one shared counter, then
    // sends the key from inside the modal loop. The unique_ptr owns whichever dialog was made.
    void keysAnswerEveryAlert()
    {
        QFETCH(QString, alert);
        QFETCH(int, key);
        QFETCH(int, expected);
        QFETCH(bool, confirmed);
        std::unique_ptr<QDialog> dialog;
        int confirmations = 0;
        if (alert.startsWith("common")) {
            auto* common = new LdCommonAlert("提示", "正文", "取消", "确定");
            common->setCancelVisible(alert == "common");
            connect(common, &QDialog::accepted, this, [&] { ++confirmations; });
            dialog.reset(common);
        } else if (alert == "exit question") {
            auto* exit = new LdAlertDialog("退出", "是否退出启动器？");
            // exec() returns 0 for each key on this dialog, so the signal count is the one thing
            // that separates Return from Escape.
            connect(exit, &LdAlertDialog::onExitEvent, this, [&] { ++confirmations; });
            dialog.reset(exit);
        } else if (alert == "error") {
            auto* error = new LdErrorDialog(true);
            // The error dialog's result of 1 comes from the accept() in this handler: the dialog
            // only reports the click and its receiver decides to close it. Without that call the
            // modal loop would go on waiting.
            connect(error, &LdErrorDialog::onClicked, error, [&, error] {
                ++confirmations;
                error->accept();
            });
            dialog.reset(error);
        } else {
            auto* disk = new LdDiskSpaceNotEnoughAlert("1GB", "1MB", QDir::tempPath(), "取消", "重试");
            connect(disk, &QDialog::accepted, this, [&] { ++confirmations; });
            dialog.reset(disk);
        }
        LdTestModalAnswerer answers;
        // QTest::keyClick delivers to the widget it is given, so the key goes to the focused child
        // first, as a real key press would, and reaches the dialog only if the child leaves it
        // unhandled. The dialog itself is the target when nothing has focus.
        answers.answerWith([key](QWidget* modal) {
            QWidget* focus = modal->focusWidget();
            QTest::keyClick(focus ? focus : modal, Qt::Key(key));
        });
        QCOMPARE(dialog->exec(), expected);
        // Exactly one confirmation is wanted. A key handled both by the default button and by the
        // dialog would count two.
        QCOMPARE(confirmations, confirmed ? 1 : 0);
        QCOMPARE(answers.answered().size(), 1);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    }

    // The full-disk window is no dialog: its keys are its own.
    void diskAlertAnswersKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
    }

    // There is no exec() and no result here: the window is shown without a modal loop, and being
    // hidden afterwards is the whole effect of each key.
    void diskAlertAnswersKeys()
    {
        QFETCH(int, key);
        LdDiskAlert alert(QStringLiteral("/home/player/Games"));
        alert.show();
        QVERIFY(QTest::qWaitForWindowExposed(&alert));
        QTest::keyClick(&alert, Qt::Key(key));
        QVERIFY(alert.isHidden());
    }

    // Sizes are the 1.0 values times the scale, but halves fall both ways: at 1.5 the title row is
    // 73 * 1.5 = 109.5 and expected as 109, while the scroll area's height is 185 * 1.5 = 277.5
    // and expected as 278. Keep this difference in mind when changing how a size is computed.
    void scaleTable_data()
    {
        QTest::addColumn<float>("buildScale");
        QTest::addColumn<float>("scale");
        QTest::addColumn<QSize>("dialog");
        QTest::addColumn<int>("titleRow");
        QTest::addColumn<int>("titleFont");
        QTest::addColumn<int>("textFont");
        QTest::addColumn<QSize>("button");
        QTest::addColumn<QSize>("close");
        QTest::addColumn<QSize>("scroll");
        QTest::addColumn<QSize>("contentMinimum");
        QTest::addColumn<int>("titleX"); // the title's side spacer

        QTest::newRow("1.0") << 1.0f << 1.0f << QSize(556, 364) << 73 << 24 << 18 << QSize(192, 52)
                             << QSize(48, 48) << QSize(468, 185) << QSize(440, 140) << 40;
        QTest::newRow("1.5") << 1.0f << 1.5f << QSize(834, 546) << 109 << 36 << 27 << QSize(288, 78)
                             << QSize(48, 48) << QSize(702, 278) << QSize(660, 210) << 60;
        // The text font is 18 * 1.25 = 22.5, expected as 22. The close button stays at 48 because
        // the alert was built at 1.0.
        QTest::newRow("1.25") << 1.0f << 1.25f << QSize(695, 455) << 91 << 30 << 22 << QSize(240, 65)
                              << QSize(48, 48) << QSize(585, 231) << QSize(550, 175) << 50;
        // Scales below 1.0 are held at 1.0: 556 * 0.75 would give 417, yet 556 is expected.
        // LdDiskSpaceNotEnoughAlert has no such floor.
        QTest::newRow("0.75 sizes as 1.0")
            << 1.0f << 0.75f << QSize(556, 364) << 73 << 24 << 18 << QSize(192, 52) << QSize(48, 48)
            << QSize(468, 185) << QSize(440, 140) << 40;
        // The close button takes the scale it was built with and keeps it.
        QTest::newRow("built at 1.5") << 1.5f << 1.5f << QSize(834, 546) << 109 << 36 << 27 << QSize(288, 78)
                                      << QSize(72, 72) << QSize(702, 278) << QSize(660, 210) << 60;
        // Going back to 1.0 restores the base sizes, except for the close button, which keeps 48 *
        // 1.5 = 72.
        QTest::newRow("built at 1.5, back to 1.0")
            << 1.5f << 1.0f << QSize(556, 364) << 73 << 24 << 18 << QSize(192, 52) << QSize(72, 72)
            << QSize(468, 185) << QSize(440, 140) << 40;
    }

    void scaleTable()
    {
        QFETCH(float, buildScale);
        QFETCH(float, scale);
        QFETCH(QSize, dialog);
        QFETCH(int, titleRow);
        QFETCH(int, titleFont);
        QFETCH(int, textFont);
        QFETCH(QSize, button);
        QFETCH(QSize, close);
        QFETCH(QSize, scroll);
        QFETCH(QSize, contentMinimum);
        QFETCH(int, titleX);
        std::unique_ptr<LdCommonAlert> alert;
        {
            // The inner block ends before setDPIScale() is called, so the constructor alone sees
            // buildScale and the process-wide scale is 1.0 again for the rest of the case.
            UiScale ui(buildScale);
            alert.reset(new LdCommonAlert("提示", "正文", "取消", "确定"));
        }
        alert->setDPIScale(scale);
        alert->show();
        // Child positions and sizes are settled by the layout when the window is shown, so the
        // geometry checks have to come after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(alert.get()));
        QCOMPARE(alert->size(), dialog);
        // Minimum and maximum both equal to the size make the dialog fixed, and both must move
        // together on rescaling.
        QCOMPARE(alert->minimumSize(), dialog);
        QCOMPARE(alert->maximumSize(), dialog);
        QCOMPARE(child<QWidget>(alert.get(), "titleWidget")->height(), titleRow);
        QCOMPARE(child<QWidget>(alert.get(), "titleWidget")->maximumHeight(), titleRow);
        QCOMPARE(child<QLabel>(alert.get(), "titleLabel")->font().pixelSize(), titleFont);
        QCOMPARE(child<QLabel>(alert.get(), "titleLabel")->x(), titleX);
        QCOMPARE(child<QLabel>(alert.get(), "contentLabel")->font().pixelSize(), textFont);
        QCOMPARE(child<QLabel>(alert.get(), "contentLabel")->minimumSize(), contentMinimum);
        // The body's left margin is 12 where the title's spacer is 40, and it scales with it: 40
        // gives 12, 50 gives 15 and 60 gives 18.
        QCOMPARE(child<QLabel>(alert.get(), "contentLabel")->contentsMargins().left(), titleX * 12 / 40);
        QCOMPARE(child<QScrollArea>(alert.get(), "scrollArea")->size(), scroll);
        for (const char* name : {"leftButton", "rightButton"}) {
            QCOMPARE(child<QPushButton>(alert.get(), name)->size(), button);
            QCOMPARE(child<QPushButton>(alert.get(), name)->font().pixelSize(), textFont);
        }
        QCOMPARE(child<QPushButton>(alert.get(), "closeButton")->size(), close);
        // Right of the close button, the same side spacer as left of the title.
        QPushButton* closeButton = child<QPushButton>(alert.get(), "closeButton");
        // QRect::right() is the last column inside the rectangle, hence the extra 1. At scale 1.0
        // the button ends at column 515, and 556 - 515 - 1 = 40.
        QCOMPARE(alert->width() - closeButton->geometry().right() - 1, titleX);
    }

    void loneRightButtonIsCentred_data()
    {
        QTest::addColumn<float>("scale");
        QTest::newRow("1.0") << 1.0f;
        QTest::newRow("1.5") << 1.5f;
    }

    void loneRightButtonIsCentred()
    {
        QFETCH(float, scale);
        LdCommonAlert alert("提示", "正文", "取消", "确定");
        alert.setDPIScale(scale);
        alert.show();
        QVERIFY(QTest::qWaitForWindowExposed(&alert));
        QPushButton* left = child<QPushButton>(&alert, "leftButton");
        QPushButton* right = child<QPushButton>(&alert, "rightButton");
        // Can be taken once, since hiding a button doesn't change the dialog's fixed width.
        const int middle = alert.width() / 2;
        QVERIFY(left->isVisible());
        QVERIFY(left->geometry().right() < middle);
        QVERIFY(right->geometry().left() > middle);

        alert.setCancelVisible(false);
        // The layout moves the button in a later event, so the check is retried. One pixel is
        // allowed for rounding: a 192 wide button centred in 556 covers columns 182 to 373, whose
        // centre is 277, while the middle is 278.
        QTRY_VERIFY(qAbs(right->geometry().center().x() - middle) <= 1);
        QVERIFY(!left->isVisible());

        alert.setCancelVisible(true);
        QTRY_VERIFY(right->geometry().left() > middle);
        QVERIFY(left->isVisible());
    }

    void closeButtonCanBeHidden()
    {
        LdCommonAlert alert("提示", "正文", "取消", "确定");
        // isVisible() is false for a child of a hidden window, so the alert must be shown first or
        // the hidden-button check would pass for the wrong reason.
        alert.show();
        QVERIFY(child<QPushButton>(&alert, "closeButton")->isVisible());
        alert.setCloseVisible(false);
        QVERIFY(!child<QPushButton>(&alert, "closeButton")->isVisible());
        alert.setCloseVisible(true);
        QVERIFY(child<QPushButton>(&alert, "closeButton")->isVisible());
    }

    // A long body wraps inside the body area and scrolls vertically only.
    void longBodyWrapsAndScrollsVertically()
    {
        LdCommonAlert alert("提示", longText(), "取消", "确定");
        alert.show();
        QVERIFY(QTest::qWaitForWindowExposed(&alert));
        auto* area = child<QScrollArea>(&alert, "scrollArea");
        QLabel* content = child<QLabel>(&alert, "contentLabel");
        QVERIFY(content->wordWrap());
        QCOMPARE(area->size(), QSize(468, 185));
        QCOMPARE(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // The scroll range is known only after the wrapped text has been laid out, so this waits
        // for it. The height check below depends on the same layout.
        QTRY_VERIFY(area->verticalScrollBar()->maximum() > 0);
        QVERIFY(content->height() > 185);
        // With the horizontal bar switched off, text wider than the viewport would be cut with no
        // way to reach it.
        QVERIFY(area->widget()->width() <= area->viewport()->width());
        QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
        QVERIFY(content->geometry().right() < area->viewport()->width());
    }

    void managerResults_data()
    {
        QTest::addColumn<bool>("showLeft");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("expected");
        QTest::newRow("confirmed") << true << "rightButton" << 1;
        QTest::newRow("cancelled") << true << "leftButton" << 0;
        QTest::newRow("closed") << false << "closeButton" << 0;
        QTest::newRow("Escape") << false << "Escape" << 0;
        // This answer is the button's text and not an object name, so managerResults() has to find
        // the button by its label.
        QTest::newRow("lone OK") << false << "确定" << 1;
    }

    void managerResults()
    {
        QFETCH(bool, showLeft);
        QFETCH(QString, answer);
        QFETCH(int, expected);
        LdCommonAlertManager manager;
        LdTestModalAnswerer answers;
        // Set once the checks in the answer have passed. A failing QVERIFY inside the lambda
        // leaves only the lambda, and a lambda that is never called fails nothing, so the outer
        // function tests this flag.
        bool checked = false;
        answers.answerWith([&](QWidget* modal) {
            RejectWhenDone guard(modal);
            auto* alert = qobject_cast<LdCommonAlert*>(modal);
            QVERIFY(alert);
            // The manager exposes the alert while its loop runs and must give null again after the
            // call, which is checked further down.
            QCOMPARE(manager.currentAlert(), alert);
            QCOMPARE(child<QLabel>(alert, "titleLabel")->text(), QString("提示"));
            QCOMPARE(child<QLabel>(alert, "contentLabel")->text(),
                     QString("磁盘空间不足，请清理空间后重试。"));
            QCOMPARE(child<QPushButton>(alert, "leftButton")->text(), QString("取消"));
            QCOMPARE(child<QPushButton>(alert, "rightButton")->text(), QString("确定"));
            QCOMPARE(child<QPushButton>(alert, "leftButton")->isVisible(), showLeft);
            checked = true;
            if (answer == "Escape") {
                QTest::keyClick(alert, Qt::Key_Escape);
                return;
            }
            QPushButton* button = child<QPushButton>(alert, qPrintable(answer));
            // Reached with a null button only for the row that names a label; for the others the
            // object name has already matched and the loop changes nothing.
            for (QPushButton* b : alert->findChildren<QPushButton*>()) {
                if (!button && b->text() == answer)
                    button = b;
            }
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
        });
        LdTestLogCursor log;
        QCOMPARE(manager.showDiskAlertDlg("提示", "磁盘空间不足，请清理空间后重试。", showLeft), expected);
        QVERIFY(checked);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(manager.currentAlert(), nullptr);
        // The logged number says whether an alert was already open on entry, so a single request
        // logs one line ending in 0.
        QCOMPARE(log.messages("showDiskAlertDlg"), QList<QByteArray>({"bAlreadyShowDiskAlert:0"}));
        // The alert is gone once the call returns.
        for (QWidget* window : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<LdCommonAlert*>(window));
    }

    // A second request while the first alert runs its loop is refused at once; the first still
    // gives its own answer, and the manager takes requests again afterwards.
    void secondAlertFromInsideTheFirstIsRefused()
    {
        LdCommonAlertManager manager;
        LdTestModalAnswerer answers;
        // A value the manager doesn't return in these cases (1, 0 or -1), so an answer that never
        // ran can't be taken for a refusal.
        int nested = 99;
        answers.answerWith([&](QWidget* modal) {
            RejectWhenDone guard(modal);
            // This call comes on the same thread from within the first alert's loop. If the
            // manager held an ordinary mutex through exec(), it would hang here instead of
            // returning -1.
            nested = manager.showDiskAlertDlg("提示", "第二个", true);
            QTest::mouseClick(child<QPushButton>(modal, "rightButton"), Qt::LeftButton);
        });
        // Answers are used in the order they were added: the lambda takes the first alert and this
        // click the third request. The refused one opens no dialog and so uses up none.
        answers.clickButton("leftButton");
        LdTestLogCursor log;
        QCOMPARE(manager.showDiskAlertDlg("提示", "第一个", true), 1);
        QCOMPARE(nested, -1);
        QCOMPARE(manager.showDiskAlertDlg("提示", "第三个", true), 0);
        QCOMPARE(answers.answered(), QStringList({"LdCommonAlert", "LdCommonAlert"}));
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(log.messages("showDiskAlertDlg"),
                 QList<QByteArray>(
                     {"bAlreadyShowDiskAlert:0", "bAlreadyShowDiskAlert:1", "bAlreadyShowDiskAlert:0"}));
    }

    // The main window's DPI change reaches the alert while its loop runs: bigger, and centred
    // again over the main window.
    void dpiChangeRescalesTheOpenAlert()
    {
        // Constructing the home widget makes it the main widget, and the alert is centred over it.
        // It must go at the end of this case, because the next one expects no main widget.
        LdHomeWidget window;
        // The main window keeps the size its screen gives it; only its place is ours to choose.
        window.move(100, 50);
        const QRect main = window.geometry();
        QCOMPARE(main.topLeft(), QPoint(100, 50));
        QCOMPARE(LdUIManager::getInstance()->getMainWidget(), &window);
        LdCommonAlertManager manager;
        LdTestModalAnswerer answers;
        QPoint before;
        QPoint after;
        QSize scaled;
        answers.answerWith([&](QWidget* modal) {
            // Positions and size are copied while the alert is open; it no longer exists after
            // showDiskAlertDlg() returns.
            before = modal->pos();
            manager.setDPIScale(1.5f);
            scaled = modal->size();
            after = modal->pos();
            // Closing a QDialog rejects it, hence the expected 0.
            modal->close();
        });
        QCOMPARE(manager.showDiskAlertDlg("提示", "正文", true), 0);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        // QRect::center() would differ by one for even sizes: with x 100 and width 1000 it gives
        // 599, while this gives 600. The offsets below are half of each alert size, 556x364 and
        // then 834x546.
        const QPoint centre(main.x() + main.width() / 2, main.y() + main.height() / 2);
        QCOMPARE(before, centre - QPoint(278, 182));
        QCOMPARE(scaled, QSize(834, 546));
        QCOMPARE(after, centre - QPoint(417, 273));
        // Nothing open: nothing to do.
        manager.setDPIScale(1.0f);
    }

    void dpiChangeWithoutMainWindowOnlyRescales()
    {
        // A precondition as much as a check: with a main window present, the manager would also
        // move the alert.
        QCOMPARE(LdUIManager::getInstance()->getMainWidget(), nullptr);
        LdCommonAlertManager manager;
        LdTestModalAnswerer answers;
        QSize scaled;
        answers.answerWith([&](QWidget* modal) {
            manager.setDPIScale(2.0f);
            scaled = modal->size();
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        QCOMPARE(manager.showDiskAlertDlg("提示", "正文", false), 0);
        QCOMPARE(scaled, QSize(1112, 728));
    }

    void oneProcessWideManager()
    {
        LdCommonAlertManager* manager = LdCommonAlertManager::getInstance();
        QVERIFY(manager);
        QCOMPARE(LdCommonAlertManager::getInstance(), manager);
        // No QObject parent may own the shared manager, or it would be deleted along with that
        // parent.
        QCOMPARE(manager->parent(), nullptr);
    }

private:
    // A member, so the services last from initTestCase() until after the last case.
    LdTestLoopbackServices m_services;
};

// Supplies main() with the application object that widgets need and runs the slots in the order
// they are declared.
QTEST_MAIN(TestCommonAlert)
#include "tst_commonalert.moc"
