// The exit alert and the update error dialog: window flags, texts, the sizes at each scale (the
// alert never below its design, the error dialog unclamped), and how each ends.
#include "LdTestModalAnswerer.h"
#include "UiState/LdUIManager.h"
#include "Widget/AlertDlg/LdAlertDialog.h"
#include "Widget/AlertDlg/LdErrorDialog.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

// Lets QTest carry QMargins as a data column, which errorScale_data uses.
Q_DECLARE_METATYPE(QMargins)

namespace {
const QString kExitText = QStringLiteral("退出启动器会中断游戏下载，是否确认关闭？");

// Looks a descendant up by object name and type. It gives null when nothing matches, and the tests
// dereference the result directly, so renaming a child in a dialog breaks them here. The parent
// keeps ownership.
template <typename T> T* child(QWidget* parent, const char* name)
{
    return parent->findChild<T*>(QString::fromLatin1(name));
}

// The first pixel row below the widget, one more than QRect::bottom() gives. The value is in the
// parent's coordinates, so it only compares with widgets of the same parent.
int bottomOf(QWidget* widget)
{
    return widget->y() + widget->height();
}

// Sends real press and release events to the button instead of calling its click(), so a disabled
// button would not react.
void click(QPushButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
}
} // namespace

class TestExitDialogs : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function and each data row. The scale lives in a singleton, so without
    // this reset a row that sets 1.5 would also enlarge the dialogs built by the rows after it.
    void cleanup() { LdUIManager::getInstance()->setDPIScale(1.0f); }

    void alertConstruction()
    {
        LdAlertDialog dialog(QStringLiteral("提示"), kExitText);
        QCOMPARE(dialog.windowFlags(), Qt::Tool | Qt::FramelessWindowHint);
        // Qt::Tool is 11 and Qt::FramelessWindowHint is 2048, together 2059. The plain number pins
        // the exact bits.
        QCOMPARE(int(dialog.windowFlags()), 2059);
        QCOMPARE(dialog.backgroundPath(), QString(":/ld/backgroud/setting.png"));
        QCOMPARE(dialog.title(), QString("提示"));
        QCOMPARE(dialog.message(), kExitText);
        QCOMPARE(child<QLabel>(&dialog, "titleLabel")->text(), QString("提示"));
        // 40 and 100 are the title's box at the 24 px design font; alertScale derives the scaled
        // boxes from the same two numbers.
        QCOMPARE(child<QLabel>(&dialog, "titleLabel")->height(), 40);
        QCOMPARE(child<QLabel>(&dialog, "titleLabel")->maximumWidth(), 100);
        auto* message = child<QLabel>(&dialog, "messageLabel");
        QCOMPARE(message->text(), kExitText);
        QVERIFY(message->wordWrap());
        QCOMPARE(child<QPushButton>(&dialog, "cancelButton")->text(), QString("取消"));
        QCOMPARE(child<QPushButton>(&dialog, "exitButton")->text(), QString("退出"));
        QVERIFY(child<QPushButton>(&dialog, "exitButton")
                    ->styleSheet()
                    .contains("btn_confirm_normal_192_52.png"));
        QVERIFY(child<QPushButton>(&dialog, "cancelButton")
                    ->styleSheet()
                    .contains("btn_cancel_normal_192_52.png"));
        // Keeps the button out of the tab order and from taking focus on a click.
        QCOMPARE(child<QPushButton>(&dialog, "closeButton")->focusPolicy(), Qt::NoFocus);
        // A wrong resource path would leave a null pixmap without further complaint, so this also
        // checks that the images are found.
        QVERIFY(!child<QLabel>(&dialog, "iconLabel")->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(!child<QLabel>(&dialog, "lineLabel")->pixmap(Qt::ReturnByValue).isNull());
    }

    // Prompts are shown as written, never read as markup.
    void alertMessageIsPlainText()
    {
        // Both strings contain tags that QLabel's default automatic format could take for rich
        // text, so the format has to be set explicitly on both labels.
        LdAlertDialog dialog(QStringLiteral("<i>t</i>"), QStringLiteral("<img src='x'>a<br>b"));
        QCOMPARE(child<QLabel>(&dialog, "messageLabel")->textFormat(), Qt::PlainText);
        QCOMPARE(child<QLabel>(&dialog, "titleLabel")->textFormat(), Qt::PlainText);
    }

    void alertScale_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<bool>("atBuild");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("button");
        QTest::addColumn<int>("titleFont");
        QTest::addColumn<int>("bodyFont");
        QTest::addColumn<QSize>("close");
        QTest::addColumn<QSize>("icon");
        QTest::addColumn<QSize>("line");
        QTest::addColumn<QSize>("message");
        QTest::addColumn<int>("top");    // spacer above the title row
        QTest::addColumn<int>("indent"); // spacer left of the title
        QTest::addColumn<int>("around"); // spacers above and below the buttons
        QTest::addColumn<int>("right");  // spacer right of "退出"

        // Both ways to a scale expect the same numbers: set in LdUIManager before the dialog is
        // built, or passed to setScale on a finished dialog. Four scales each way make eight rows.
        for (bool atBuild : {true, false}) {
            const char* when = atBuild ? "built at" : "set to";
            QTest::addRow("%s 1.0", when)
                << 1.0f << atBuild << QSize(540, 348) << QSize(192, 52) << 24 << 18 << QSize(48, 48)
                << QSize(24, 24) << QSize(468, 1) << QSize(360, 60) << 12 << 34 << 24 << 12;
            // The separator is 1 px high by design and expected as 2 here (1.5 rounded up) but as
            // 1 at scale 1.25. Its size is thus rounded, unlike the fonts and spacers, which are
            // cut: the 18 px body font gives 22 at 1.25, from 22.5.
            QTest::addRow("%s 1.5", when)
                << 1.5f << atBuild << QSize(810, 522) << QSize(288, 78) << 36 << 27 << QSize(72, 72)
                << QSize(36, 36) << QSize(702, 2) << QSize(540, 90) << 18 << 51 << 36 << 18;
            // Truncated, not rounded: 1.25 × 34 = 42.5 gives 42.
            QTest::addRow("%s 1.25", when)
                << 1.25f << atBuild << QSize(675, 435) << QSize(240, 65) << 30 << 22 << QSize(60, 60)
                << QSize(30, 30) << QSize(585, 1) << QSize(450, 75) << 15 << 42 << 30 << 15;
            // Never below the design.
            QTest::addRow("%s 0.9", when)
                << 0.9f << atBuild << QSize(540, 348) << QSize(192, 52) << 24 << 18 << QSize(48, 48)
                << QSize(24, 24) << QSize(468, 1) << QSize(360, 60) << 12 << 34 << 24 << 12;
        }
    }

    void alertScale()
    {
        QFETCH(float, scale);
        QFETCH(bool, atBuild);
        QFETCH(QSize, size);
        QFETCH(QSize, button);
        QFETCH(int, titleFont);
        QFETCH(int, bodyFont);
        QFETCH(QSize, close);
        QFETCH(QSize, icon);
        QFETCH(QSize, line);
        QFETCH(QSize, message);
        QFETCH(int, top);
        QFETCH(int, indent);
        QFETCH(int, around);
        QFETCH(int, right);

        if (atBuild)
            LdUIManager::getInstance()->setDPIScale(scale);
        LdAlertDialog dialog(QStringLiteral("提示"), kExitText);
        if (!atBuild) {
            // The detour over 2.0 shows that setScale works from the design sizes and not from the
            // current ones. Multiplying on would make the width 540 × 2 × 1.5 = 1620 instead of
            // 810. It also shows that the dialog can shrink again, which a minimum size left over
            // from 2.0 would prevent.
            dialog.setScale(2.0f);
            dialog.setScale(scale);
        }
        // The positions compared below exist only once the layout has run, so the dialog is shown
        // and the layout activated first.
        dialog.show();
        dialog.layout()->activate();
        QCOMPARE(dialog.size(), size);
        // The minimum equals the size, so the dialog cannot be made smaller than its scaled
        // design.
        QCOMPARE(dialog.minimumSize(), size);
        auto* cancel = child<QPushButton>(&dialog, "cancelButton");
        auto* exit = child<QPushButton>(&dialog, "exitButton");
        auto* closeButton = child<QPushButton>(&dialog, "closeButton");
        auto* title = child<QLabel>(&dialog, "titleLabel");
        auto* lineLabel = child<QLabel>(&dialog, "lineLabel");
        QCOMPARE(cancel->size(), button);
        QCOMPARE(exit->size(), button);
        QCOMPARE(cancel->font().pixelSize(), bodyFont);
        QCOMPARE(exit->font().pixelSize(), bodyFont);
        QCOMPARE(child<QLabel>(&dialog, "messageLabel")->font().pixelSize(), bodyFont);
        QCOMPARE(child<QLabel>(&dialog, "messageLabel")->minimumSize(), message);
        QCOMPARE(title->font().pixelSize(), titleFont);
        // The title's box grows with its font: the English "Notice" fits at every scale.
        QCOMPARE(title->height(), titleFont * 40 / 24);
        // Integer arithmetic, so the multiplication has to come first: at 1.25 the font is 30 and
        // 30 × 100 / 24 gives 125, whereas 100 / 24 cut to 4 would give 120. The height follows
        // the same way, 30 × 40 / 24 = 50.
        QCOMPARE(title->maximumWidth(), titleFont * 100 / 24);
        QVERIFY(title->fontMetrics().horizontalAdvance(QStringLiteral("Notice")) <= title->maximumWidth());
        QCOMPARE(closeButton->size(), close);
        QCOMPARE(child<QLabel>(&dialog, "iconLabel")->size(), icon);
        QCOMPARE(lineLabel->size(), line);

        // The close button touches the top of the title row, so its y is the height of the spacer
        // above that row.
        QCOMPARE(closeButton->y(), top);
        QCOMPARE(title->x(), indent);
        // The same spacer value is checked twice, between the line and the buttons here and
        // between the buttons and the lower edge next.
        QCOMPARE(exit->y() - bottomOf(lineLabel), around);
        QCOMPARE(dialog.height() - bottomOf(exit), around);
        // This gap is 12 at each tested scale, while the button sizes and the spacers around them
        // grow.
        QCOMPARE(exit->x() - (cancel->x() + cancel->width()), 12);
        // The button group with its right spacer sits centred.
        const int rightSpace = dialog.width() - (exit->x() + exit->width()) - cancel->x();
        // The space right of the group minus the space left of it must equal the right spacer. At
        // 1.0 the two buttons, the gap and the spacer take 192 + 12 + 192 + 12 = 408 of 540,
        // leaving 66 on each side; so 78 px lie right of the exit button and 66 left of cancel, a
        // difference of 12. One pixel of tolerance covers an odd remainder.
        QVERIFY2(qAbs(rightSpace - right) <= 1, qPrintable(QString::number(rightSpace)));
        // Title and close button keep 36 px to the right edge.
        QCOMPARE(dialog.width() - (closeButton->x() + closeButton->width()), 36);
    }

    void alertEnds_data()
    {
        // Holds the object name of the button to click, except for the word escape, which
        // alertEnds turns into a key press.
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("exitEvents");
        QTest::newRow("退出") << "exitButton" << 1;
        QTest::newRow("取消") << "cancelButton" << 0;
        QTest::newRow("close button") << "closeButton" << 0;
        QTest::newRow("escape") << "escape" << 0;
    }

    // Every way out ends rejected; only "退出" signals, once, while the dialog still shows.
    void alertEnds()
    {
        QFETCH(QString, how);
        QFETCH(int, exitEvents);

        // Set up before exec(), which does not return until the dialog has ended, so the answer
        // has to be arranged in advance.
        LdTestModalAnswerer answers;
        if (how == "escape")
            answers.pressEscape();
        else
            answers.clickButton(how);
        LdAlertDialog dialog(QStringLiteral("提示"), kExitText);
        QList<bool> visibleAtSignal;
        // One entry for each emission: the list's size gives how often the signal came, its values
        // whether the dialog was still visible then.
        connect(&dialog, &LdAlertDialog::onExitEvent, this, [&] { visibleAtSignal << dialog.isVisible(); });
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        // 0 is QDialog::Rejected, also for the exit button. A caller therefore cannot tell a
        // confirmed exit by the result and has to listen to onExitEvent.
        QCOMPARE(dialog.exec(), 0);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        // Exactly one modal dialog was answered, so the alert opened no second one on the way out.
        QCOMPARE(answers.answered(), QStringList{"LdAlertDialog"});
        QCOMPARE(visibleAtSignal.size(), exitEvents);
        // Passes trivially for the rows without a signal; the size check before it covers those.
        QVERIFY(!visibleAtSignal.contains(false));
        QCOMPARE(accepted.size(), 0);
        QVERIFY(!dialog.isVisible());
    }

    void errorTexts_data()
    {
        QTest::addColumn<bool>("install");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QSize>("buttonSize");
        // The flag picks all the texts and also the button's height, 56 for a failed install and
        // 48 for a failed download.
        QTest::newRow("install") << true << "安装失败"
                                 << "文件安装失败，建议重试"
                                 << "确定" << QSize(280, 56);
        QTest::newRow("download") << false << "下载失败"
                                  << "文件下载错误，请检查网络后重试"
                                  << "重试" << QSize(280, 48);
    }

    void errorTexts()
    {
        QFETCH(bool, install);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QString, button);
        QFETCH(QSize, buttonSize);

        // Built at scale 1.0, as cleanup() restores it after each row, so the sizes compared here
        // are the design's.
        LdErrorDialog dialog(install);
        QCOMPARE(dialog.isInstallFailure(), install);
        QCOMPARE(dialog.windowFlags(), Qt::Tool | Qt::FramelessWindowHint);
        QCOMPARE(dialog.backgroundPath(), QString(":/ld/backgroud/error.png"));
        QCOMPARE(dialog.size(), QSize(720, 456));
        QCOMPARE(child<QLabel>(&dialog, "titleLabel")->text(), title);
        QCOMPARE(child<QLabel>(&dialog, "messageLabel")->text(), message);
        auto* action = child<QPushButton>(&dialog, "actionButton");
        QCOMPARE(action->text(), button);
        QCOMPARE(action->size(), buttonSize);
        // Both kinds of failure use the same button image.
        QVERIFY(action->styleSheet().contains("btn_install_normal.png"));
        QVERIFY(!child<QPushButton>(&dialog, "closeButton")->icon().isNull());
        QVERIFY(!child<QLabel>(&dialog, "iconLabel")->pixmap(Qt::ReturnByValue).isNull());
        // The white is expected in the label's palette, from which QLabel takes its text colour,
        // so moving the colour into a style sheet could fail this check.
        const QPalette palette = child<QLabel>(&dialog, "titleLabel")->palette();
        QCOMPARE(palette.color(QPalette::WindowText), QColor(Qt::white));
    }

    void errorScale_data()
    {
        QTest::addColumn<bool>("install");
        QTest::addColumn<float>("scale");
        QTest::addColumn<bool>("atBuild");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("button");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<QMargins>("margins");
        QTest::addColumn<QSize>("closeIcon");
        QTest::addColumn<QSize>("icon");
        // One list in a fixed order, which errorScale rebuilds from the three widgets to compare
        // them in one step.
        QTest::addColumn<QList<int>>("fonts"); // title, message, button

        for (bool atBuild : {true, false}) {
            const char* when = atBuild ? "built at" : "set to";
            // Everything is the design times 1.5 without a remainder: 720 × 456 becomes 1080 × 684
            // and the 280 × 56 button 420 × 84. These rows cannot tell rounding from truncation;
            // the 0.8 rows can.
            QTest::addRow("install, %s 1.5", when)
                << true << 1.5f << atBuild << QSize(1080, 684) << QSize(420, 84) << 24
                << QMargins(0, 30, 0, 48) << QSize(42, 42) << QSize(36, 36) << QList<int>{36, 24, 27};
            QTest::addRow("download, %s 1.5", when)
                << false << 1.5f << atBuild << QSize(1080, 684) << QSize(420, 72) << 24
                << QMargins(0, 30, 0, 48) << QSize(42, 42) << QSize(36, 36) << QList<int>{36, 24, 27};
            // Unclamped: it shrinks below the design.
            QTest::addRow("install, %s 0.8", when)
                << true << 0.8f << atBuild << QSize(576, 365) << QSize(224, 45) << 12
                << QMargins(0, 16, 0, 26) << QSize(22, 22) << QSize(19, 19) << QList<int>{19, 12, 14};
            // Sizes and margins are rounded: 456 × 0.8 = 364.8 gives 365 and the lower margin 32 ×
            // 0.8 = 25.6 gives 26. Spacing and fonts are cut: 16 × 0.8 = 12.8 gives 12 for both
            // the spacing and the message font. The button is 38 high here, from 48 × 0.8 = 38.4,
            // against 45 for install.
            QTest::addRow("download, %s 0.8", when)
                << false << 0.8f << atBuild << QSize(576, 365) << QSize(224, 38) << 12
                << QMargins(0, 16, 0, 26) << QSize(22, 22) << QSize(19, 19) << QList<int>{19, 12, 14};
            // For the set to variant this checks the way back from 2.0 to the exact design values.
            QTest::addRow("install, %s 1.0", when)
                << true << 1.0f << atBuild << QSize(720, 456) << QSize(280, 56) << 16
                << QMargins(0, 20, 0, 32) << QSize(28, 28) << QSize(24, 24) << QList<int>{24, 16, 18};
        }
    }

    void errorScale()
    {
        QFETCH(bool, install);
        QFETCH(float, scale);
        QFETCH(bool, atBuild);
        QFETCH(QSize, size);
        QFETCH(QSize, button);
        QFETCH(int, spacing);
        QFETCH(QMargins, margins);
        QFETCH(QSize, closeIcon);
        QFETCH(QSize, icon);
        QFETCH(QList<int>, fonts);

        if (atBuild)
            LdUIManager::getInstance()->setDPIScale(scale);
        LdErrorDialog dialog(install);
        if (!atBuild) {
            // As in alertScale, a first step to 2.0 exposes scaling that builds on the current
            // sizes: at 0.8 the width would end at 720 × 2 × 0.8 = 1152 instead of 576.
            dialog.setScale(2.0f);
            dialog.setScale(scale);
        }
        // Compared without showing the dialog, so the sizes must already be in force when the
        // constructor or setScale returns.
        QCOMPARE(dialog.size(), size);
        QCOMPARE(child<QPushButton>(&dialog, "actionButton")->size(), button);
        QCOMPARE(dialog.layout()->spacing(), spacing);
        QCOMPARE(dialog.layout()->contentsMargins(), margins);
        QCOMPARE(child<QPushButton>(&dialog, "closeButton")->iconSize(), closeIcon);
        QCOMPARE(child<QLabel>(&dialog, "iconLabel")->size(), icon);
        // The outer parentheses are needed: the preprocessor does not treat braces as grouping and
        // would split the list at its commas into extra macro arguments.
        QCOMPARE((QList<int>{child<QLabel>(&dialog, "titleLabel")->font().pixelSize(),
                             child<QLabel>(&dialog, "messageLabel")->font().pixelSize(),
                             child<QPushButton>(&dialog, "actionButton")->font().pixelSize()}),
                 fonts);
    }

    void errorEnds_data()
    {
        QTest::addColumn<bool>("pressAction");
        QTest::addColumn<bool>("callerAccepts");
        QTest::addColumn<int>("result");
        // 1 is QDialog::Accepted and 0 is QDialog::Rejected.
        QTest::newRow("action, caller accepts") << true << true << 1;
        QTest::newRow("action, then close") << true << false << 0;
        QTest::newRow("close") << false << false << 0;
    }

    // The action only signals; the dialog ends accepted only when the caller accepts it.
    void errorEnds()
    {
        QFETCH(bool, pressAction);
        QFETCH(bool, callerAccepts);
        QFETCH(int, result);

        LdErrorDialog dialog(true);
        QSignalSpy clicked(&dialog, &LdErrorDialog::onClicked);
        // Plays the caller that closes the dialog on the action; in the other rows nothing is
        // connected that could end it.
        if (callerAccepts)
            connect(&dialog, &LdErrorDialog::onClicked, &dialog, &QDialog::accept);
        bool openAfterAction = false;
        LdTestModalAnswerer answers;
        // The clicks come from a callback because exec() blocks the test function while the dialog
        // is open.
        answers.answerWith([&](QWidget* modal) {
            if (pressAction) {
                click(child<QPushButton>(modal, "actionButton"));
                // Noted right after the click, since by the time exec() returns the dialog is
                // closed in all three rows.
                openAfterAction = modal->isVisible();
                // The connected accept() has already ended the dialog, so the close button must
                // not be clicked as well.
                if (callerAccepts)
                    return;
            }
            click(child<QPushButton>(modal, "closeButton"));
        });
        QCOMPARE(dialog.exec(), result);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(clicked.size(), pressAction ? 1 : 0);
        // True only in the row where the action is pressed and nobody accepts. With a caller that
        // accepts, the dialog is hidden during the click itself; in the close row the flag is
        // never set.
        QCOMPARE(openAfterAction, pressAction && !callerAccepts);
    }
};

// Widgets need a QApplication, which this macro creates before running the tests.
QTEST_MAIN(TestExitDialogs)
#include "tst_exitdialogs.moc"
