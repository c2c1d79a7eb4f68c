// The frameless bases (background picture, left-button dragging), the style-sheet loader and the
// shared dialog looks.
#include "LdTestScreenshot.h"
#include "Widget/Base/LdBaseDialog.h"
#include "Widget/Base/LdBaseWidget.h"
#include "Widget/Base/LdDialogLooks.h"
#include "Widget/Base/LdStyleSheet.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Relies on the resource being loadable: the checks for a non-null pixmap and the comparison with
// the stretched picture both use it.
const char* const kDialogBackground = ":/ld/backgroud/bg_556x364.png";

// One window of either base, seen through what both offer.
struct AnyBase
{
    // Owns the window. The label below is a child of that window, so it dies with it and must not
    // be used after the window is reset.
    std::unique_ptr<QWidget> window;
    // Stays null when the base was made from an empty path; callers check it or pass a non-empty
    // path.
    QLabel* label = nullptr;

    // Builds the concrete class first, because backgroundLabel() is called on the derived type,
    // then hands the object over as a plain QWidget. The unique_ptr makes AnyBase move-only, so
    // the result is moved out, not copied.
    static AnyBase make(bool dialog, const QString& path)
    {
        AnyBase any;
        if (dialog) {
            auto* d = new LdBaseDialog(path);
            any.label = d->backgroundLabel();
            any.window.reset(d);
        } else {
            auto* w = new LdBaseWidget(path);
            any.label = w->backgroundLabel();
            any.window.reset(w);
        }
        return any;
    }
};

// Takes only windows made by AnyBase::make. The qobject_cast gives null for anything but a dialog,
// and the static_cast then assumes LdBaseWidget without a check.
bool isDragging(QWidget* window)
{
    if (auto* d = qobject_cast<LdBaseDialog*>(window))
        return d->isDragging();
    return static_cast<LdBaseWidget*>(window)->isDragging();
}

// Works out the local position from where the window is now, so it stays consistent while a drag
// moves the window. With the window at (200, 200), a global (100, 100) becomes local (-100, -100).
// That lies outside the window but still arrives, because the event goes straight to the window
// without a hit test.
void sendMouse(QWidget* window, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
               const QPoint& global)
{
    QMouseEvent event(type, QPointF(global - window->pos()), QPointF(global), button, buttons,
                      Qt::NoModifier);
    // Delivery is synchronous: the handler has finished when this returns, so the next step sees
    // the moved window.
    QCoreApplication::sendEvent(window, &event);
}

// Any letter other than L or R gives the middle button; the drag rows write it as M.
Qt::MouseButton buttonOf(const QString& letter)
{
    return letter == "L" ? Qt::LeftButton : letter == "R" ? Qt::RightButton : Qt::MiddleButton;
}
} // namespace

// Runs its data rows over both bases, LdBaseDialog and LdBaseWidget, through AnyBase, so that
// shared behaviour is checked once and differences show up as conditions on the "dialog" column.
// The style-sheet and looks tests need no base window and use plain files, resources or widgets.
// Every test builds its own objects, so none depends on what an earlier one left behind.
class TestBaseWindows : public QObject
{
    Q_OBJECT

private slots:
    void construction_data()
    {
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("hasLabel");
        QTest::addColumn<bool>("hasPicture");
        for (bool dialog : {true, false}) {
            const char* kind = dialog ? "dialog" : "widget";
            QTest::addRow("%s, picture", kind) << dialog << QString(kDialogBackground) << true << true;
            // A path that fails to load still gets a label, only without a pixmap; an empty path
            // gets no label at all.
            QTest::addRow("%s, picture that does not load", kind)
                << dialog << QString(":/ld/none.png") << true << false;
            QTest::addRow("%s, no picture", kind) << dialog << QString() << false << false;
        }
    }

    void construction()
    {
        QFETCH(bool, dialog);
        QFETCH(QString, path);
        QFETCH(bool, hasLabel);
        QFETCH(bool, hasPicture);
        AnyBase base = AnyBase::make(dialog, path);
        QWidget* window = base.window.get();
        QVERIFY(window->isWindow());
        QCOMPARE(window->parentWidget(), nullptr);
        // The mask removes the window type bits, which need not be the same for a dialog and a
        // plain widget. What remains must be the frameless hint and no other hint.
        QCOMPARE(window->windowFlags() & ~Qt::WindowType_Mask, Qt::WindowFlags(Qt::FramelessWindowHint));
        QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(window->hasMouseTracking());
        QCOMPARE(base.label != nullptr, hasLabel);
        // findChildren searches recursively, so this also rules out a second label deeper in the
        // window.
        QCOMPARE(window->findChildren<QLabel*>().size(), hasLabel ? 1 : 0);
        // The checks below dereference the label, which is null here for an empty path.
        if (!hasLabel)
            return;
        QCOMPARE(base.label->parentWidget(), window);
        QCOMPARE(base.label->size(), window->size());
        QCOMPARE(!base.label->pixmap(Qt::ReturnByValue).isNull(), hasPicture);
        // Scaling is expected only together with a loaded picture, so the row with the missing
        // file wants it off.
        QCOMPARE(base.label->hasScaledContents(), hasPicture);
        // Only the dialog's label carries a sheet: a black fill with alpha 2 of 255, which the eye
        // can hardly tell from transparent.
        QCOMPARE(base.label->styleSheet(),
                 dialog ? QString("QLabel{background-color:rgba(0,0,0,2)}") : QString());
    }

    void backgroundFollowsTheWindow_data()
    {
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<QString>("path");
        QTest::newRow("dialog") << true << QString(kDialogBackground);
        QTest::newRow("widget") << false << QString(kDialogBackground);
        QTest::newRow("dialog, picture that does not load") << true << QString(":/ld/none.png");
    }

    void backgroundFollowsTheWindow()
    {
        QFETCH(bool, dialog);
        QFETCH(QString, path);
        AnyBase base = AnyBase::make(dialog, path);
        QWidget* window = base.window.get();
        window->resize(556, 364);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Polled, because the label may be fitted in a later event than the expose. A frameless
        // window has no decoration, so frameSize() is its plain size.
        QTRY_COMPARE(base.label->geometry(), QRect(QPoint(0, 0), window->frameSize()));
        // The new size has different proportions from the first, taller than wide instead of wider
        // than tall, so a label that kept its aspect ratio or its old size would fail.
        window->resize(616, 700);
        QTRY_COMPARE(base.label->geometry(), QRect(0, 0, 616, 700));
        // The stretched picture covers the whole window.
        if (!base.label->pixmap(Qt::ReturnByValue).isNull()) {
            // grab() renders the widget itself and does not read the screen, so this works on any
            // platform plugin.
            const QImage shot = window->grab().toImage();
            QVERIFY(LdTestScreenshot::matchesPicture(shot, shot.rect(), QImage(path)));
        }
    }

    void withoutPictureChildrenStayPut()
    {
        for (bool dialog : {true, false}) {
            AnyBase base = AnyBase::make(dialog, QString());
            QWidget* window = base.window.get();
            // The child is a QLabel, the same type as the background. A base that resized whatever
            // label it found would stretch this one and fail the geometry check.
            auto* child = new QLabel("child", window);
            child->setGeometry(10, 10, 50, 20);
            window->resize(300, 200);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            window->resize(400, 300);
            // Forces a paint at once, so both the resize and the paint handling have run before
            // the geometry is compared.
            window->repaint();
            QCOMPARE(child->geometry(), QRect(10, 10, 50, 20));
        }
    }

    // Steps: "pL x y" press, "rR x y" release, "m x y" move with the left button held, "m0 x y"
    // move with no button held; coordinates are global. The window starts at (200, 200).
    void drag_data()
    {
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<QStringList>("steps");
        // Expected window position after the last step, counted from the start at (200, 200).
        QTest::addColumn<QPoint>("end");
        QTest::addColumn<bool>("dragging");
        struct Row
        {
            const char* name;
            QStringList steps;
            QPoint end;
            bool dragging;
        };
        // The end is the window position at the press plus the pointer's way since the press.
        // Pressing at (100, 100) and moving to (150, 130) adds (50, 30) and gives (250, 230); a
        // further move to (90, 80) adds (-10, -20) to the start, giving (190, 180). In the last
        // row the second press finds the window at (250, 230), and its move of (10, -10) ends at
        // (260, 220).
        const QList<Row> rows = {
            {"left press and move", {"pL 100 100", "m 150 130"}, QPoint(250, 230), true},
            {"moves follow the press, not each other",
             {"pL 100 100", "m 150 130", "m 90 80"},
             QPoint(190, 180),
             true},
            {"right press and move", {"pR 100 100", "m 150 130"}, QPoint(200, 200), false},
            {"middle press and move", {"pM 100 100", "m 150 130"}, QPoint(200, 200), false},
            {"move without press", {"m0 150 130"}, QPoint(200, 200), false},
            {"left press, right release, move",
             {"pL 100 100", "rR 100 100", "m 150 130"},
             QPoint(250, 230),
             true},
            {"left press, left release, move",
             {"pL 100 100", "rL 100 100", "m 150 130"},
             QPoint(200, 200),
             false},
            {"buttons held are not looked at", {"pL 100 100", "m0 120 110"}, QPoint(220, 210), true},
            {"a new press starts from where the window is",
             {"pL 100 100", "m 150 130", "rL 150 130", "pL 300 300", "m 310 290"},
             QPoint(260, 220),
             true},
        };
        // Nine step lists for two bases give 18 rows, with the same result expected from both.
        for (bool dialog : {true, false}) {
            for (const Row& row : rows)
                QTest::addRow("%s, %s", dialog ? "dialog" : "widget", row.name)
                    << dialog << row.steps << row.end << row.dragging;
        }
    }

    void drag()
    {
        QFETCH(bool, dialog);
        QFETCH(QStringList, steps);
        QFETCH(QPoint, end);
        QFETCH(bool, dragging);
        AnyBase base = AnyBase::make(dialog, QString(kDialogBackground));
        QWidget* window = base.window.get();
        // The window is never shown here, so no window manager can shift it and pos() changes at
        // once.
        window->resize(556, 364);
        window->move(200, 200);
        for (const QString& step : steps) {
            // "pL 100 100" splits into the kind "pL" and two numbers; the first letter of the kind
            // picks the event and the rest names the button.
            const QStringList parts = step.split(' ');
            const QPoint global(parts.at(1).toInt(), parts.at(2).toInt());
            const QString kind = parts.at(0);
            if (kind.startsWith('p'))
                sendMouse(window, QEvent::MouseButtonPress, buttonOf(kind.mid(1)), buttonOf(kind.mid(1)),
                          global);
            else if (kind.startsWith('r'))
                sendMouse(window, QEvent::MouseButtonRelease, buttonOf(kind.mid(1)), Qt::NoButton, global);
            else
                sendMouse(window, QEvent::MouseMove, Qt::NoButton,
                          kind == "m" ? Qt::LeftButton : Qt::NoButton, global);
        }
        QCOMPARE(window->pos(), end);
        QCOMPARE(isDragging(window), dragging);
    }

    void styleSheetLoader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("whole file") << QByteArray("QLabel{color:red;}\n") << QString("QLabel{color:red;}\n");
        // The length must be given, since the constructor would otherwise stop at the zero byte
        // and the row would test nothing: 18 bytes, the zero, then 19 more make 38.
        QTest::newRow("up to the first zero byte")
            << QByteArray("QLabel{color:red;}\0QLabel{color:blue;}", 38) << QString("QLabel{color:red;}");
        QTest::newRow("zero byte first") << QByteArray("\0QLabel{}", 9) << QString();
        // The single byte E9 is é in Latin-1 but is not valid UTF-8 on its own, so a loader that
        // decoded UTF-8 would give another string.
        QTest::newRow("read as Latin-1") << QByteArray("/* caf\xe9 */") << QString::fromUtf8("/* café */");
        QTest::newRow("empty") << QByteArray() << QString();
    }

    void styleSheetLoader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QFile file(dir.filePath("sheet.qss"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes the bytes to disk before the loader opens the file by name.
        file.close();
        QCOMPARE(LdStyleSheet::load(file.fileName()), expected);
    }

    void styleSheetLoaderReadsResources()
    {
        QFile file(":/ld/qss/close_btn.qss");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString whole = QString::fromLatin1(file.readAll());
        // Without this, an empty resource would make the comparison below pass for a loader that
        // returns nothing.
        QVERIFY(!whole.isEmpty());
        QCOMPARE(LdStyleSheet::load(":/ld/qss/close_btn.qss"), whole);
        // A file that cannot be opened yields an empty string.
        QCOMPARE(LdStyleSheet::load(":/ld/qss/none.qss"), QString());
    }

    // Every picture the looks name is in the picture set.
    void looksNameExistingPictures()
    {
        // The confirm look is taken with its disabled state, so that picture is looked up too.
        const QString all = LdDialogLooks::confirmButtonStyle(true) + LdDialogLooks::cancelButtonStyle() +
                            LdDialogLooks::closeButtonStyle();
        const QRegularExpression url("url\\(([^)]+)\\)");
        QStringList names;
        for (auto it = url.globalMatch(all); it.hasNext();)
            names << it.next().captured(1);
        // The exact count keeps the loop below from passing on an empty list when the pattern
        // matches nothing. It must change whenever a look gains or loses a picture reference.
        QCOMPARE(names.size(), 10);
        for (const QString& name : qAsConst(names))
            QVERIFY2(!QPixmap(name).isNull(), qPrintable(name));
        QVERIFY(!LdDialogLooks::confirmButtonStyle(false).contains("disabled"));
        QVERIFY(LdDialogLooks::confirmButtonStyle(true).contains("btn_confirm_disabled_192_52.png"));
    }

    void buttonsShowTheirPictures_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("picture");
        QTest::newRow("confirm") << LdDialogLooks::confirmButtonStyle()
                                 << ":/ld/button/btn_confirm_normal_192_52.png";
        QTest::newRow("cancel") << LdDialogLooks::cancelButtonStyle()
                                << ":/ld/button/btn_cancel_normal_192_52.png";
    }

    void buttonsShowTheirPictures()
    {
        QFETCH(QString, style);
        QFETCH(QString, picture);
        QWidget dialog;
        // The parent's sheet makes push buttons transparent. The button's own sheet has to win
        // over it, as Qt ranks a widget's sheet above its ancestors'.
        dialog.setStyleSheet(LdDialogLooks::dialogStyle());
        QPushButton button(&dialog);
        button.setStyleSheet(style);
        // Fixed to the size given in the picture names, so the button is compared without
        // stretching.
        button.setFixedSize(192, 52);
        const QImage shot = button.grab().toImage();
        QString why;
        QVERIFY2(LdTestScreenshot::matchesPicture(shot, shot.rect(), QImage(picture), &why), qPrintable(why));
        // And not the other button's picture.
        const QString other = picture.contains("confirm") ? ":/ld/button/btn_cancel_normal_192_52.png"
                                                          : ":/ld/button/btn_confirm_normal_192_52.png";
        // Shows that the comparison is strict enough to tell the two looks apart.
        QVERIFY(!LdTestScreenshot::matchesPicture(shot, shot.rect(), QImage(other)));
    }

    void sharedParts()
    {
        QWidget dialog;
        // The parts made here become children of the dialog on the stack and are deleted with it.
        QPushButton* close = LdDialogLooks::makeCloseButton(&dialog);
        QCOMPARE(close->parentWidget(), &dialog);
        QCOMPARE(close->focusPolicy(), Qt::NoFocus);
        QCOMPARE(close->styleSheet(), LdDialogLooks::closeButtonStyle());

        QLabel* line = LdDialogLooks::makeDivider(&dialog);
        QVERIFY(!line->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(line->hasScaledContents());
        QCOMPARE(line->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(LdDialogLooks::kDividerSideMargin, 36);

        QScrollArea* area = LdDialogLooks::makeContentScrollArea(&dialog);
        QCOMPARE(area->frameShape(), QFrame::NoFrame);
        QCOMPARE(area->styleSheet(), LdDialogLooks::scrollAreaStyle());

        // Colours and sheet are pinned as literals, so a change to the shared looks has to be
        // repeated here on purpose.
        QCOMPARE(LdDialogLooks::titleColor(), QColor("#181818"));
        QCOMPARE(LdDialogLooks::bodyColor(), QColor("#3d3d3d"));
        QCOMPARE(LdDialogLooks::dialogStyle(),
                 QString("QPushButton{background:rgba(0,0,0,0);border:1px solid rgba(0,0,0,0);}"));
    }
};

// Makes a full QApplication, which widgets need.
QTEST_MAIN(TestBaseWindows)
#include "tst_basewindows.moc"
