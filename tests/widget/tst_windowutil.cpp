// The window utilities: centring over a parent or the desktop, the folder picker and text colour.
#include "LdTestModalAnswerer.h"
#include "Widget/Base/LdWindowUtil.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The virtual geometry spans all screens of the virtual desktop, so its corner need not be at 0,0.
QRect desktop()
{
    return QGuiApplication::primaryScreen()->virtualGeometry();
}

QPoint desktopCentreFor(const QSize& size)
{
    // Each size is halved on its own with integer division, which can differ by one pixel from
    // halving the difference: 5 / 2 - 2 / 2 is 1, as is (5 - 2) / 2, but 4 / 2 - 1 / 2 is 2 where
    // (4 - 1) / 2 is 1.
    const QRect d = desktop();
    return QPoint(d.x() + d.width() / 2 - size.width() / 2, d.y() + d.height() / 2 - size.height() / 2);
}
} // namespace

class TestWindowUtil : public QObject
{
    Q_OBJECT

private slots:
    void centring_data()
    {
        QTest::addColumn<QRect>("parent");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");
        // The limits depend on the real desktop, so these rows are built from its size instead of
        // fixed numbers.
        const int w = desktop().width();
        const int h = desktop().height();

        // x is 100 + 400 - 100 = 400 and y is 100 + 300 - 50 = 350.
        QTest::newRow("over the parent") << QRect(100, 100, 800, 600) << QSize(200, 100) << QPoint(400, 350);
        QTest::newRow("odd sizes use integer halves")
            << QRect(101, 51, 801, 601) << QSize(201, 101) << QPoint(101 + 400 - 100, 51 + 300 - 50);
        // A parent at x 0 is not enough to centre on the desktop: the narrow widget still goes to
        // 0 + 400 - 100 = 300.
        QTest::newRow("parent at x 0, narrow widget")
            << QRect(0, 100, 800, 600) << QSize(200, 100) << QPoint(300, 350);
        // Both conditions hold here, the parent at the edge and the widget reaching the desktop
        // width, so both coordinates come from the desktop.
        QTest::newRow("parent at x 0, widget as wide as the desktop")
            << QRect(0, 100, 800, 600) << QSize(w, 100) << desktopCentreFor(QSize(w, 100));
        // One pixel below the limit keeps the parent rule, even if x turns negative: on a desktop
        // 1920 wide it is 400 - 959 = -559.
        QTest::newRow("parent at x 0, widget one short of the desktop width")
            << QRect(0, 100, 800, 600) << QSize(w - 1, 100) << QPoint(400 - (w - 1) / 2, 350);
        QTest::newRow("parent at x 1, widget as wide as the desktop")
            << QRect(1, 100, 800, 600) << QSize(w, 100) << QPoint(1 + 400 - w / 2, 350);
        QTest::newRow("parent at y 0, widget as high as the desktop")
            << QRect(100, 0, 800, 600) << QSize(200, h) << desktopCentreFor(QSize(200, h));
        // A negative y counts like 0, and a height beyond the desktop counts like an equal one.
        QTest::newRow("parent above the top, widget reaching the desktop height")
            << QRect(100, -50, 800, 600) << QSize(200, h + 60) << desktopCentreFor(QSize(200, h + 60));
    }

    void centring()
    {
        QFETCH(QRect, parent);
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);
        // Frameless, because pos() includes the window frame and a frame would shift the
        // comparison.
        QWidget parentWindow(nullptr, Qt::FramelessWindowHint);
        parentWindow.setGeometry(parent);
        QWidget widget(nullptr, Qt::FramelessWindowHint);
        widget.resize(size);
        moveToParentCenter(&parentWindow, &widget);
        QCOMPARE(widget.pos(), expected);
    }

    void withoutParentGoesToTheDesktopCorner()
    {
        QWidget widget(nullptr, Qt::FramelessWindowHint);
        widget.resize(200, 100);
        // Moved away from the corner first, so that the result can only come from the call below.
        widget.move(300, 300);
        moveToParentCenter(nullptr, &widget);
        // Without a parent the widget is not centred: its top left corner goes to that of the
        // desktop.
        QCOMPARE(widget.pos(), desktop().topLeft());
    }

    void withoutWidgetNothingHappens()
    {
        QWidget parentWindow(nullptr, Qt::FramelessWindowHint);
        parentWindow.setGeometry(100, 100, 800, 600);
        moveToParentCenter(&parentWindow, nullptr);
        moveToParentCenter(nullptr, nullptr);
        QCOMPARE(parentWindow.geometry(), QRect(100, 100, 800, 600));
    }

    void textColourInEveryGroup()
    {
        QLabel label("text");
        const QColor before = label.palette().color(QPalette::Active, QPalette::Text);
        setWidgetTextColor(&label, QColor(24, 24, 24));
        // A palette keeps a colour per group, so setting just the active one would leave inactive
        // and disabled labels in their old colour.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(label.palette().color(group, QPalette::WindowText), QColor(24, 24, 24));
        QCOMPARE(label.palette().color(QPalette::Active, QPalette::Text), before);
        // A null widget must be tolerated; there is nothing to compare afterwards.
        setWidgetTextColor(nullptr, Qt::red);
    }

    void folderPicked()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("games/Glimmer Reach Game"));
        const QString folder = dir.path() + "/games/Glimmer Reach Game";
        LdTestModalAnswerer answers;
        // The answer is arranged first because the call below doesn't return until the dialog has
        // closed.
        answers.fillFolderDialog(folder);
        QString chosen = "untouched";
        QCOMPARE(selectFolderDialog(chosen, dir.path()), 0);
        // Both paths are cleaned so that a spelling difference, such as a doubled or trailing
        // slash, doesn't matter.
        QCOMPARE(QDir::cleanPath(chosen), QDir::cleanPath(folder));
        QCOMPARE(answers.answered(), QStringList{"QFileDialog"});
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    }

    void folderPickerCancelled()
    {
        QTemporaryDir dir;
        LdTestModalAnswerer answers;
        answers.pressEscape();
        QString chosen = "untouched";
        QCOMPARE(selectFolderDialog(chosen, dir.path()), -1);
        // Cancelling must leave the caller's string alone, which is why it starts with a
        // recognisable value.
        QCOMPARE(chosen, QString("untouched"));
        QCOMPARE(answers.answered().size(), 1);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    }

    void folderDeletedMeanwhile()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/gone";
        QVERIFY(QDir().mkpath(folder));
        LdTestModalAnswerer answers;
        // The callback removes the folder being picked, so a confirmed choice that no longer
        // exists must give -1, like a cancel, and leave chosen as it was.
        answers.fillFolderDialog(folder, [folder] { QDir(folder).removeRecursively(); });
        QString chosen = "untouched";
        QCOMPARE(selectFolderDialog(chosen, dir.path()), -1);
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(chosen, QString("untouched"));
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    }

    void startFolder_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("existing start folder") << true;
        QTest::newRow("missing start folder") << false;
    }

    void startFolder()
    {
        QFETCH(bool, exists);
        QTemporaryDir dir;
        const QString start = exists ? dir.path() : dir.path() + "/missing";
        LdTestModalAnswerer answers;
        QString shownDirectory;
        bool directoryMode = false;
        bool parentless = false;
        // The dialog's properties are copied out while it is open, and the checks on them follow
        // once the call has returned. Rejecting it is what makes that call return -1.
        answers.answerWith([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            QVERIFY(dialog);
            shownDirectory = dialog->directory().absolutePath();
            directoryMode = dialog->fileMode() == QFileDialog::Directory;
            parentless = dialog->parentWidget() == nullptr;
            dialog->reject();
        });
        QString chosen;
        QCOMPARE(selectFolderDialog(chosen, start), -1);
        QVERIFY(directoryMode);
        QVERIFY(parentless);
        // Without a usable start folder the dialog opens where Qt's own default puts it.
        if (exists)
            QCOMPARE(QDir::cleanPath(shownDirectory), QDir::cleanPath(start));
        else
            QVERIFY2(QDir(shownDirectory).exists() &&
                         QDir::cleanPath(shownDirectory) != QDir::cleanPath(start),
                     qPrintable(shownDirectory));
    }
};

// Widgets and screens need a full QApplication, so this test can't use the guiless main.
QTEST_MAIN(TestWindowUtil)
#include "tst_windowutil.moc"
