// The start-download panel and its clickable field: construction and the default folder (with
// its fallback under the user's data folder), the folder rules, the length rule, the space check
// (nothing created, unknown space refused), the debounced download click, the folder picker and
// the redirect to a game already on disk.
#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "LdTestHome.h"
#include "LdTestLogCursor.h"
#include "LdTestModalAnswerer.h"
#include "LdTestTick.h"
#include "System/LdSystem.h"
#include "UiState/LdUIManager.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/Home/Game/LdLineEdit.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// The LL suffix on the first factor makes the whole product 64-bit. That keeps expressions such as
// 100 * kGB, about 107 billion, from overflowing an int.
const qint64 kGB = 1024LL * 1024 * 1024;

// Every service the panel works with, private to one test, over temporary folders.
struct Fixture
{
    // Declared first so that it is destroyed last. Members go in reverse order, so the panel and
    // the services are gone before the temporary folder they work in is deleted from disk.
    QTemporaryDir dir;
    QString appDir;
    std::unique_ptr<LdFilePreference> preference;
    // Has to stand above store, which is built from its address, and above files, which receives
    // both. Reordering these members would leave a destructor running with a pointer to a service
    // that no longer exists.
    LdChunkDownloadManager chunk;
    std::unique_ptr<LdGameFileDataManager> store;
    std::unique_ptr<LdGameFileManager> files;
    std::unique_ptr<LdSystem> system;
    LdUIManager ui;
    // Read through a lambda on each measurement, so a test can change it after build() and the
    // next click or space update sees the new value. -1 plays the part of an unknown free space.
    qint64 freeBytes = 100 * kGB;
    // Looked at once, inside build(). Setting it later has no effect on a panel that already
    // exists.
    bool realFreeSpace = false;
    QString gameExe;
    // Last member, so it is destroyed first, while the services and the fixture its lambdas
    // capture are still alive. Null until build() runs.
    std::unique_ptr<LdStartDownloadGame> panel;

    // installDir is stored as the preference (not created); localVersion as the installed one.
    explicit Fixture(const QString& installDir = QString(), const QString& localVersion = QString())
    {
        appDir = dir.path() + "/app";
        // The program folder itself has to exist, because the default install folder is proposed
        // inside it. The game folder below it is deliberately left out, as tests check that
        // showing the default creates nothing.
        QDir().mkpath(appDir);
        QDir().mkpath(dir.path() + "/prefs");
        preference = std::make_unique<LdFilePreference>(dir.path() + "/prefs");
        // An empty argument leaves the key unwritten instead of storing an empty string, so the
        // services start as they would with no folder chosen and the panel falls back to its
        // default folder.
        if (!installDir.isEmpty())
            preference->update("installDirPath", installDir);
        if (!localVersion.isEmpty())
            preference->update("currentVersion", localVersion);
        store = std::make_unique<LdGameFileDataManager>(&chunk);
        LdGameFileManager::Services s;
        s.preference = preference.get();
        s.chunk = &chunk;
        s.store = store.get();
        files = std::make_unique<LdGameFileManager>(s);
        system = std::make_unique<LdSystem>(appDir);
    }

    // Kept apart from the constructor because the panel reads its folder, scale and installed
    // version while it is constructed. A test first prepares files, ui, gameExe or realFreeSpace,
    // then calls this, and only afterwards uses the child lookups.
    LdStartDownloadGame* build()
    {
        LdStartDownloadGame::Services s;
        s.fileManager = files.get();
        s.system = system.get();
        s.ui = &ui;
        s.gameExePath = [this] { return gameExe; };
        // With realFreeSpace set, the hook stays empty and the panel measures the real disk.
        // Otherwise the path argument is ignored and the answer is freeBytes, which makes the
        // space tests independent of the machine.
        if (!realFreeSpace)
            s.freeSpace = [this](const QString&) { return freeBytes; };
        panel = std::make_unique<LdStartDownloadGame>(s);
        return panel.get();
    }

    // Joins text only: nothing is created or normalised, so a test can name missing folders or
    // pass dotted paths through unchanged.
    QString path(const QString& relative) const { return dir.path() + "/" + relative; }

    // Finds a widget by its object name and needs build() to have run, since it goes through
    // panel. A name or type that does not match gives null, so renaming an object in the panel
    // means updating the lookups here.
    template <typename T> T* child(const char* name) const { return panel->findChild<T*>(name); }
    LdLineEdit* field() const { return child<LdLineEdit>("installDirEdit"); }
    QLabel* redirectLabel() const { return child<QLabel>("redirectLabel"); }
    QLabel* spaceLabel() const { return child<QLabel>("spaceLabel"); }
    QPushButton* openButton() const { return child<QPushButton>("openFolderButton"); }
    QPushButton* downloadButton() const { return child<QPushButton>("downloadButton"); }
};

// A folder path of exactly length characters under base (made of 40-character parts).
QString pathOfLength(const QString& base, int length)
{
    // Requires base to be shorter than length. With a base of 20 and a length of 200, the loop
    // grows the path 20, 61, 102, 143, 184 and stops because 184 + 41 is not below 200. The last
    // part is then a slash and 15 letters, which gives 200.
    QString path = base;
    // One pass adds 41 characters, the slash and 40 letters. The strict comparison leaves at least
    // one character for the closing slash. Short parts keep single folder names well under the
    // usual file-system limit, so the folder can really be created when a download into it is
    // accepted.
    while (path.size() + 41 < length)
        path += "/" + QString(40, 'p');
    // The right side is evaluated before the append, so path.size() still means the size before
    // this slash. The slash accounts for the extra 1 that is subtracted.
    path += "/" + QString(length - path.size() - 1, 'q');
    return path;
}

// What one modal showed.
struct Shown
{
    // Class name from the meta object, so it names the modal's actual class, for example
    // QMessageBox or LdCommonAlert.
    QString kind;
    QString title;
    QString text;
    // Starts as true so that a test expecting no cancel button fails if no modal was ever
    // recorded, instead of passing on a default.
    bool cancelShown = true;
};

// Records the modal and closes it the way a user would (OK on a box, Escape on an alert).
LdTestModalAnswerer::Answer record(Shown& shown)
{
    // Holds a reference to shown, so the Shown object has to outlive the answerer. The tests
    // declare it before the LdTestModalAnswerer for that reason.
    return [&shown](QWidget* modal) {
        shown.kind = modal->metaObject()->className();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown.title = box->windowTitle();
            shown.text = box->text();
            // For a message box this is derived from the icon and not from its buttons: a critical
            // box counts as one without a cancel choice.
            shown.cancelShown = box->icon() != QMessageBox::Critical;
            // Clicks the real button, so the box closes through its normal path. The box must have
            // an Ok button, because button() returns null for one that is absent.
            box->button(QMessageBox::Ok)->click();
        } else if (auto* alert = qobject_cast<LdCommonAlert*>(modal)) {
            shown.title = alert->title();
            shown.text = alert->content();
            auto* left = alert->findChild<QPushButton*>("leftButton");
            // isHidden() reports whether the button itself was hidden, whatever the state of its
            // parents. An alert with no such button at all also counts as showing no cancel.
            shown.cancelShown = left && !left->isHidden();
            alert->reject();
        } else {
            // Any other modal has to be a QDialog for this cast to hold. It is cancelled so that
            // its nested event loop ends and the test can go on.
            static_cast<QDialog*>(modal)->reject();
        }
    };
}

// Sends a press straight to the widget, so it works on a panel that was never shown. No release
// follows, which means the receiver has to react to the press itself. In the unscaled field, the
// point (30, 10) lies above the folder button, which starts at y 16.
void press(QWidget* widget, Qt::MouseButton button)
{
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(30, 10), widget->mapToGlobal(QPoint(30, 10)), button,
                      button, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}
} // namespace

// Qt Test runs each private slot as a test and first calls the slot with the same name plus _data,
// if there is one, to fill its rows. The tests share no fixture: each prepares its own services,
// builds the panel, queues answers for expected modals, acts, and then checks signals, labels and
// answers. Answers have to be queued before the action, because a modal dialog blocks inside the
// call that opens it.
class TestStartDownload : public QObject
{
    Q_OBJECT

private slots:
    // ---- the clickable field ----

    void lineEditClicks_data()
    {
        QTest::addColumn<bool>("clickable");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("emitted");
        QTest::newRow("left, clickable") << true << int(Qt::LeftButton) << 1;
        QTest::newRow("right, clickable") << true << int(Qt::RightButton) << 0;
        QTest::newRow("left, not clickable") << false << int(Qt::LeftButton) << 0;
    }

    void lineEditClicks()
    {
        QFETCH(bool, clickable);
        QFETCH(int, button);
        QFETCH(int, emitted);
        LdLineEdit edit;
        // A new field is clickable without any setup, which the panel's own tests rely on when
        // they press it straight after build().
        QVERIFY(edit.isClickable());
        edit.setClickable(clickable);
        QSignalSpy clicked(&edit, &LdLineEdit::lineEditClicked);
        press(&edit, Qt::MouseButton(button));
        QCOMPARE(clicked.count(), emitted);
        // The cursor shape is decided while a move is handled, so one is sent before checking it.
        // Sending it directly avoids any need for mouse tracking. The row with the right button
        // still expects the hand, because the shape follows clickability and not the button
        // pressed.
        QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&edit, &move);
        QCOMPARE(edit.cursor().shape(), clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

    // A long folder is shown with its first folder and its last ones, where folders chosen below
    // one another differ; whole folders in between give way to "…", and the tooltip holds it all.
    void fieldShowsTheChosenFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("shown");
        // Long enough that the middle has to give way. The first two rows differ only in Games A
        // and Games B, so a shortening that lost that folder would make them look the same.
        const QString deep = "/home/player/Libraries/Steam Games and Others/Publisher Collection";
        QTest::newRow("chosen folder kept")
            << deep + "/Games A/Glimmer Reach Game" << QString("/home/…/Games A/Glimmer Reach Game");
        QTest::newRow("another chosen folder kept")
            << deep + "/Games B/Glimmer Reach Game" << QString("/home/…/Games B/Glimmer Reach Game");
        QTest::newRow("two last folders fit")
            << "/home/player/Libraries/Steam Games and Others/x/Games/Glimmer Reach Game"
            << QString("/home/…/x/Games/Glimmer Reach Game");
        QTest::newRow("relative")
            << "Libraries/Steam Games and Others/Publisher Collection/Games/Glimmer Reach Game"
            << QString("Libraries/…/Games/Glimmer Reach Game");
    }

    void fieldShowsTheChosenFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, shown);
        const QFontMetrics metrics(QApplication::font());
        // The room is the measured width of the expected text, so the fit is exact and the test
        // does not depend on which font the machine has.
        const int room = metrics.horizontalAdvance(shown);
        QCOMPARE(LdLineEdit::elidedPath(folder, metrics, room), shown);
        // A little less room: fewer folders, never a cut one.
        const QString shorter = LdLineEdit::elidedPath(folder, metrics, room - 1);
        // One pixel less than the exact fit has to drop something. The ending shows that the last
        // folder survives whole, and the smaller size shows that the loss came out of the folders
        // before it.
        QVERIFY2(shorter.size() < shown.size() && shorter.endsWith("/Glimmer Reach Game"), qPrintable(shorter));
        QVERIFY(metrics.horizontalAdvance(shorter) <= room - 1);

        // The second half shows that shortening affects display only. The field's text, its
        // tooltip and installPath() keep the complete folder, so the path used for a download
        // never contains the ellipsis.
        Fixture fx;
        fx.files->setInstallDirectory(folder);
        fx.build();
        QCOMPARE(fx.field()->text(), folder);
        QCOMPARE(fx.field()->toolTip(), folder);
        QCOMPARE(fx.panel->installPath(), folder);
    }

    // ---- construction ----

    void construction()
    {
        Fixture fx;
        fx.files->setInstallDirectory(fx.path("install"));
        LdStartDownloadGame* panel = fx.build();
        // The height is 144 unless the layout needs more, which happens with a font of large line
        // spacing. Comparing with the fixed 144 alone would fail on such a machine. Equal minimum
        // and maximum then mean the height is fixed.
        QCOMPARE(panel->maximumHeight(), std::max(144, panel->layout()->minimumSize().height()));
        QCOMPARE(panel->minimumHeight(), panel->maximumHeight());
        LdLineEdit* field = fx.field();
        QCOMPARE(field->text(), fx.path("install"));
        QCOMPARE(field->toolTip(), fx.path("install"));
        QCOMPARE(fx.ui.getRedirectPath(), fx.path("install"));
        QCOMPARE(field->cursorPosition(), 0);
        QVERIFY(!field->hasSelectedText());
        QVERIFY(field->isReadOnly());
        QCOMPARE(field->focusPolicy(), Qt::NoFocus);
        // Larger than the 200 characters that a download accepts. A path of 201 to 256 characters
        // is therefore held whole in the field and refused at the click, where a smaller limit
        // would silently cut it into a different folder.
        QCOMPARE(field->maxLength(), 256);
        // The left margin keeps the text clear of the folder button, which covers x 16 to 40
        // inside the field.
        QCOMPARE(field->textMargins(), QMargins(55, 0, 0, 0));
        QCOMPARE(field->height(), 56);
        QVERIFY(!field->isClearButtonEnabled());
        QCOMPARE(field->palette().color(QPalette::Base), QColor(55, 60, 62));
        QCOMPARE(field->styleSheet(), QString("QLineEdit{color:white;border-width:0;}"));
        QCOMPARE(field->font().pixelSize(), 14);
        QPushButton* open = fx.openButton();
        // The button is a child of the field, so its geometry is in field coordinates. Its 16
        // above and 24 of height leave 16 below in a field of 56, which centres it vertically.
        QCOMPARE(open->parentWidget(), static_cast<QWidget*>(field));
        QCOMPARE(open->geometry(), QRect(16, 16, 24, 24));
        QVERIFY(open->styleSheet().contains(":/ld/button/open_folder.png"));
        QPushButton* download = fx.downloadButton();
        QCOMPARE(download->text(), QString("下载游戏"));
        QCOMPARE(download->size(), QSize(160, 56));
        QCOMPARE(download->font().pixelSize(), 20);
        QCOMPARE(download->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(download->styleSheet().contains("btn_download_disable_160_56.png"));
        QLabel* redirect = fx.redirectLabel();
        QVERIFY(redirect->text().contains("已下载"));
        QVERIFY(redirect->text().contains(" 手动指定目录"));
        QVERIFY(redirect->text().contains("#bb9f5e"));
        // With external links switched on, QLabel would open the target itself and not emit
        // linkActivated, and the redirect request depends on that signal.
        QVERIFY(!redirect->openExternalLinks());
        QCOMPARE(redirect->styleSheet(), QString("QLabel{background:#02ffffff}"));
        for (const char* name : {"redirectLabel", "latestVersionLabel", "spaceLabel"})
            QCOMPARE(fx.child<QLabel>(name)->font().pixelSize(), 14);
        // False although the fixture offers 100 GB: nothing has been measured yet. The flag
        // becomes meaningful after updateSpaceInfo() or a download click.
        QVERIFY(!panel->isSpaceEnough());
        QVERIFY(!panel->isRedirect());
    }

    void defaultFolderInTheProgramFolder()
    {
        Fixture fx;
        LdStartDownloadGame* panel = fx.build();
        const QString expected = fx.appDir + "/Glimmer Reach Game";
        // Shown, not made: the folder comes with the first download into it.
        QVERIFY(!QFileInfo::exists(expected));
        QCOMPARE(fx.field()->text(), expected);
        QCOMPARE(fx.field()->toolTip(), expected);
        QCOMPARE(fx.ui.getRedirectPath(), expected);
        // With no stored preference, the field, the redirect path and defaultInstallFolder() have
        // to agree on one folder inside the program folder.
        QCOMPARE(panel->defaultInstallFolder(), expected);
        // The download into it makes it.
        LdTestTick tick(100000);
        fx.files->setRemoteTotalSize(1024);
        QSignalSpy clicked(panel, &LdStartDownloadGame::onClicked);
        panel->clickDownload();
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(clicked.at(0).at(0).toString(), expected);
        // The only receiver of onClicked here is the spy, so the folder must have been made by the
        // click itself, before or while the signal was emitted.
        QVERIFY(QFileInfo(expected).isDir());
    }

    // When the folder cannot be made in the program folder, the default lives under the user's
    // data folder instead.
    void defaultFolderFallsBackToTheUserData()
    {
        Fixture fx;
        const QString expected =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Glimmer Reach Game";
        // The data folder belongs to the whole test process, so an earlier test may have left this
        // folder there. It has to be gone for the later check that building the panel creates
        // nothing.
        QDir(expected).removeRecursively();
        // A plain file with the folder's name blocks its creation for any user. Taking write
        // permission away would not stop a test that runs as root.
        QFile blocker(fx.appDir + "/Glimmer Reach Game");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LdTestLogCursor log;
        fx.build();
        QVERIFY(expected.startsWith(LdTestHome::processHome()));
        QCOMPARE(fx.field()->text(), expected);
        QCOMPARE(fx.ui.getRedirectPath(), expected);
        QVERIFY(!QFileInfo::exists(expected));
        QVERIFY(QFileInfo(fx.appDir + "/Glimmer Reach Game").isFile());
        // QTRY_COMPARE keeps the event loop running and repeats the check, so a log line that
        // arrives a little later is still counted.
        QTRY_COMPARE(log.count("default install folder not usable in the program folder"), 1);
    }

    void redirectLinkShown_data()
    {
        QTest::addColumn<QString>("localVersion");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<bool>("shown");
        QTest::newRow("nothing installed") << ""
                                           << "" << true;
        QTest::newRow("version without executable") << "1.0.0"
                                                    << "" << true;
        QTest::newRow("executable without version") << ""
                                                    << "/g/Glimmer Reach.exe" << true;
        // The only row that hides the link: both a recorded version and a program path are needed.
        // The path is not created on disk, so for this decision it matters only whether the text
        // is empty.
        QTest::newRow("installed") << "1.0.0"
                                   << "/g/Glimmer Reach.exe" << false;
    }

    void redirectLinkShown()
    {
        QFETCH(QString, localVersion);
        QFETCH(QString, exe);
        QFETCH(bool, shown);
        Fixture fx(QString(), localVersion);
        fx.gameExe = exe;
        LdTestLogCursor log;
        fx.build();
        // The panel is never shown here, so isVisible() would be false in every row. isHidden()
        // reflects the explicit choice made for the label.
        QCOMPARE(!fx.redirectLabel()->isHidden(), shown);
        // The logged number is 1 when there is no program path. The row with a version but no
        // executable expects "localVer: 1.0.0, exeNotExists: 1". The wording is matched exactly,
        // so changing the log message in the panel breaks this check.
        QTRY_COMPARE(log.count(QString("check redirect show, localVer: %1, exeNotExists: %2")
                                   .arg(localVersion)
                                   .arg(exe.isEmpty() ? 1 : 0)
                                   .toUtf8()),
                     1);
        // A committed version hides it for good.
        emit fx.files->SignalUpdateGameInfoSucceed("1.0.1");
        QVERIFY(fx.redirectLabel()->isHidden());
    }

    void latestVersion()
    {
        Fixture fx;
        LdStartDownloadGame* panel = fx.build();
        auto* label = fx.child<QLabel>("latestVersionLabel");
        panel->setLatestVersion("1.2.0");
        QCOMPARE(label->text(), QString("最新版本：1.2.0"));
        QCOMPARE(panel->latestVersion(), QString("1.2.0"));
        // An empty version is ignored: label and getter keep 1.2.0, so a failed lookup cannot
        // blank what is already displayed.
        panel->setLatestVersion(QString());
        QCOMPARE(label->text(), QString("最新版本：1.2.0"));
        QCOMPARE(panel->latestVersion(), QString("1.2.0"));
    }

    void inputEnabled()
    {
        Fixture fx;
        LdStartDownloadGame* panel = fx.build();
        panel->setInputEnabled(false);
        QVERIFY(!fx.openButton()->isEnabled());
        QVERIFY(!fx.field()->isClickable());
        // Only clicking is switched off for the field. The widget stays enabled and so keeps its
        // normal look, while the button is really disabled.
        QVERIFY(fx.field()->isEnabled());
        panel->setInputEnabled(true);
        QVERIFY(fx.openButton()->isEnabled());
        QVERIFY(fx.field()->isClickable());
    }

    void scale_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("labelPx");
        QTest::addColumn<int>("fieldHeight");
        QTest::addColumn<int>("margin");
        QTest::addColumn<QRect>("openGeometry");
        QTest::addColumn<QSize>("downloadSize");
        QTest::addColumn<int>("downloadPx");
        // Sizes are the base value times the scale, cut to an int. The left margin shows it: 55 *
        // 1.5 is 82.5 and becomes 82. The height 144 becomes 216 and the 14 px font becomes 21.
        QTest::newRow("1.5") << 1.5f << 216 << 21 << 84 << 82 << QRect(24, 24, 36, 36) << QSize(240, 84)
                             << 30;
        // Scales below 1.0 are treated as 1.0, so the expected values are the unscaled ones.
        QTest::newRow("0.8 keeps 1.0")
            << 0.8f << 144 << 14 << 56 << 55 << QRect(16, 16, 24, 24) << QSize(160, 56) << 20;
        // This row tells truncation from rounding: 14 * 1.25 is 17.5 and gives 17, and 55 * 1.25
        // is 68.75 and gives 68.
        QTest::newRow("1.25") << 1.25f << 180 << 17 << 70 << 68 << QRect(20, 20, 30, 30) << QSize(200, 70)
                              << 25;
    }

    void scale()
    {
        QFETCH(float, scale);
        QFETCH(int, height);
        QFETCH(int, labelPx);
        QFETCH(int, fieldHeight);
        QFETCH(int, margin);
        QFETCH(QRect, openGeometry);
        QFETCH(QSize, downloadSize);
        QFETCH(int, downloadPx);
        // The scale can reach the panel in two ways: from the ui when it is constructed, or
        // through setDPIScale() on a finished panel. Both have to end in the same sizes, otherwise
        // moving a window between screens would look different from starting there.
        for (bool built : {false, true}) {
            Fixture fx;
            if (built)
                fx.ui.setDPIScale(scale);
            LdStartDownloadGame* panel = fx.build();
            if (!built)
                panel->setDPIScale(scale);
            QCOMPARE(panel->maximumHeight(), std::max(height, panel->layout()->minimumSize().height()));
            for (const char* name : {"redirectLabel", "latestVersionLabel", "spaceLabel"})
                QCOMPARE(fx.child<QLabel>(name)->font().pixelSize(), labelPx);
            QCOMPARE(fx.field()->font().pixelSize(), labelPx);
            QCOMPARE(fx.field()->maximumHeight(), fieldHeight);
            QCOMPARE(fx.field()->textMargins().left(), margin);
            QCOMPARE(fx.openButton()->geometry(), openGeometry);
            QCOMPARE(fx.downloadButton()->size(), downloadSize);
            QCOMPARE(fx.downloadButton()->font().pixelSize(), downloadPx);
        }
    }

    // Top to bottom: link, version, field with the button, space; 16 px between them and
    // nothing drawn over anything else, whatever the font's line spacing.
    void layoutWithoutOverlap_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<bool>("linkShown");
        QTest::newRow("1.0 with the link") << 1.0f << true;
        QTest::newRow("1.0 without the link") << 1.0f << false;
        QTest::newRow("1.5 with the link") << 1.5f << true;
        QTest::newRow("2.0 without the link") << 2.0f << false;
    }

    void layoutWithoutOverlap()
    {
        QFETCH(float, scale);
        QFETCH(bool, linkShown);
        Fixture fx;
        fx.ui.setDPIScale(scale);
        LdStartDownloadGame* panel = fx.build();
        panel->setFixedWidth(int(454 * scale));
        panel->setLatestVersion("1.2.0");
        panel->updateSpaceInfo();
        // Hides the link the way the program does, through a committed version, and not by
        // touching the label directly.
        if (!linkShown)
            emit fx.files->SignalUpdateGameInfoSucceed("1.2.0");
        panel->show();
        // Final positions exist only after the window is laid out on screen, so every geometry
        // check below has to come after this wait.
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QVERIFY(panel->height() >= int(144 * scale));
        auto* version = fx.child<QLabel>("latestVersionLabel");
        QWidget* field = fx.field();
        QPushButton* download = fx.downloadButton();
        QLabel* space = fx.spaceLabel();
        QCOMPARE(fx.redirectLabel()->isVisible(), linkShown);
        if (linkShown) {
            QLabel* link = fx.redirectLabel();
            QVERIFY(link->y() >= 0);
            QCOMPARE(link->height(), link->sizeHint().height());
            // bottom() is y + height - 1, hence the + 1 before the gap. A link at y 0 that is 20
            // high has bottom 19, and the version label belongs at 19 + 1 + 16 = 36. The gap stays
            // 16 in the scaled rows too.
            QCOMPARE(version->y(), link->geometry().bottom() + 1 + 16);
        } else {
            QVERIFY(version->y() >= 16);
        }
        QCOMPARE(version->height(), version->sizeHint().height());
        QCOMPARE(field->y(), version->geometry().bottom() + 1 + 16);
        QCOMPARE(download->y(), field->y());
        // The gap beside the field is 8, also unscaled. The next check puts the button's right
        // edge on the panel's last pixel column, so there is no margin on the right and the field
        // takes the remaining width.
        QCOMPARE(download->x(), field->geometry().right() + 1 + 8);
        QCOMPARE(download->geometry().right(), panel->width() - 1);
        QCOMPARE(space->y(), field->geometry().bottom() + 1 + 16);
        QCOMPARE(space->height(), space->sizeHint().height());
        QVERIFY(space->geometry().bottom() < panel->height());
    }

    // ---- folder rules ----

    void folderRules_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("valid");
        // The rule looks at the text alone: none of these folders exist, and drive paths and Linux
        // paths are judged alike. A colon is accepted only as the second character, so "C:" passes
        // while "ab:/x" and ":Games" do not.
        QTest::newRow("drive path") << "D:/Games/Glimmer Reach Game" << true;
        QTest::newRow("backslashes") << "D:\\Games" << true;
        QTest::newRow("backslashes deep") << "D:\\Games\\Glimmer Reach Game\\" << true;
        QTest::newRow("drive only") << "C:" << true;
        QTest::newRow("linux absolute") << "/home/player/Games/Glimmer Reach Game" << true;
        QTest::newRow("linux with blanks and dots") << "/home/player/my games/v1.2" << true;
        QTest::newRow("relative") << "Games/here" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("two colons") << "D:/a:b" << false;
        QTest::newRow("colon not second") << "/Games:x" << false;
        QTest::newRow("colon first") << ":Games" << false;
        QTest::newRow("colon third") << "ab:/x" << false;
        // The full-width colon is refused even in second place, where the ordinary one would be
        // allowed.
        QTest::newRow("full-width colon") << "D：/Games" << false;
        QTest::newRow("full-width colon later") << "D:/Games：x" << false;
        QTest::newRow("question mark") << "D:/Game?" << false;
        QTest::newRow("full-width question mark") << "D:/Game？" << false;
        QTest::newRow("asterisk") << "/home/a*b" << false;
        QTest::newRow("double quote") << "/home/a\"b" << false;
        QTest::newRow("bar") << "/home/a|b" << false;
        QTest::newRow("less-than") << "/home/a<b" << false;
        QTest::newRow("greater-than") << "/home/a>b" << false;
    }

    void folderRules()
    {
        QFETCH(QString, path);
        QFETCH(bool, valid);
        QCOMPARE(LdStartDownloadGame::isValidInstallPath(path), valid);
    }

    // The click with a folder the rules refuse: the critical box, nothing emitted.
    void invalidFolderClick()
    {
        Fixture fx;
        fx.build();
        // The field is read-only, so a bad folder is brought in through a successful redirect. The
        // last argument says nothing is left to download, which keeps the signal from starting a
        // download by itself.
        emit fx.ui.SignalUserRedirectGameRequestResult(true, fx.path("Game?"), false);
        QSignalSpy clicked(fx.panel.get(), &LdStartDownloadGame::onClicked);
        Shown shown;
        LdTestModalAnswerer answers;
        answers.answerWith(record(shown));
        fx.panel->clickDownload();
        QCOMPARE(answers.answered(), QStringList{"QMessageBox"});
        QCOMPARE(shown.title, QString("错误"));
        QCOMPARE(shown.text, QString("路径无效"));
        QCOMPARE(clicked.count(), 0);
    }

    void lengthRule_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("passes");
        // 200 is the last accepted length and 201 the first refused one. 256 is the most the field
        // can hold, so it tests the rule at the far end without the field cutting the text.
        QTest::newRow("200 characters pass") << 200 << true;
        QTest::newRow("201 characters are refused") << 201 << false;
        QTest::newRow("256 characters are refused") << 256 << false;
    }

    void lengthRule()
    {
        QFETCH(int, length);
        QFETCH(bool, passes);
        LdTestTick tick(100000);
        Fixture fx;
        const QString folder = pathOfLength(fx.dir.path(), length);
        QCOMPARE(folder.size(), length);
        fx.files->setInstallDirectory(folder);
        fx.build();
        // Confirms that the field kept the whole path. If it had cut the text, the length rule
        // would be tested with a different length than the row says.
        QCOMPARE(fx.field()->text(), folder);
        QSignalSpy clicked(fx.panel.get(), &LdStartDownloadGame::onClicked);
        Shown shown;
        LdTestModalAnswerer answers;
        answers.answerWith(record(shown));
        fx.panel->clickDownload();
        if (passes) {
            QCOMPARE(clicked.count(), 1);
            QCOMPARE(clicked.at(0).at(0).toString(), folder);
            QCOMPARE(clicked.at(0).at(1).toBool(), false);
            // The queued answer is still waiting, which proves that no modal opened for an
            // accepted click.
            QCOMPARE(answers.pendingCount(), 1);
        } else {
            QCOMPARE(clicked.count(), 0);
            QCOMPARE(answers.answered(), QStringList{"QMessageBox"});
            QCOMPARE(shown.title, QString("错误"));
            QCOMPARE(shown.text, QString("路径长度超出允许范围"));
        }
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    }

    // ---- space ----

    void spaceCheck_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("remote");
        QTest::addColumn<qint64>("local");
        QTest::addColumn<qint64>("free");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("enough");
        // The needed space is what the download asks for: the bytes and the room it keeps free.
        const qint64 reserve = LdGameFileDataManager::kDiskReserveBytes;
        // Needed space is total minus local bytes plus the reserve, and free space must be
        // strictly larger. Here both are 3 GB plus the reserve, so the verdict is no.
        QTest::newRow("free equal to needed is not enough")
            << 3 * kGB << qint64(0) << qint64(0) << 3 * kGB + reserve << "所需空间：3.10GB  可用空间：3.10GB"
            << false;
        // One byte decides the verdict, yet the label is the same as in the row before, because
        // two decimals cannot show the difference. The label therefore cannot stand in for
        // isSpaceEnough().
        QTest::newRow("one byte more is enough") << 3 * kGB << qint64(0) << qint64(0) << 3 * kGB + reserve + 1
                                                 << "所需空间：3.10GB  可用空间：3.10GB" << true;
        QTest::newRow("the bytes alone are not enough") << 3 * kGB << qint64(0) << qint64(0) << 3 * kGB + 1
                                                        << "所需空间：3.10GB  可用空间：3.00GB" << false;
        // With no local total known, the remote total is used instead: 2 GB plus the reserve is
        // displayed as 2.10GB.
        QTest::newRow("remote total before a check")
            << qint64(0) << 2 * kGB << qint64(0) << 5 * kGB << "所需空间：2.10GB  可用空间：5.00GB" << true;
        // 4 GB in total with 3 GB already on disk leaves 1 GB to fetch. With the reserve that is
        // 1.10GB, and 2 GB free is enough.
        QTest::newRow("local bytes are not needed again")
            << 4 * kGB << qint64(0) << 3 * kGB << 2 * kGB << "所需空间：1.10GB  可用空间：2.00GB" << true;
        QTest::newRow("not enough") << 4 * kGB << qint64(0) << qint64(0) << 1 * kGB
                                    << "所需空间：4.10GB  可用空间：1.00GB" << false;
        // A negative measurement is displayed as two dashes and counts as not enough, so an
        // unknown disk never lets a download start.
        QTest::newRow("unknown free space")
            << 4 * kGB << qint64(0) << qint64(0) << qint64(-1) << "所需空间：4.10GB  可用空间：--" << false;
    }

    void spaceCheck()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, remote);
        QFETCH(qint64, local);
        QFETCH(qint64, free);
        QFETCH(QString, label);
        QFETCH(bool, enough);
        LdTestTick tick(100000);
        Fixture fx;
        // A total of 0 skips the call, so the files service really has no local size and the
        // fallback to the remote total is exercised.
        if (total > 0)
            fx.files->setLocalSize(total, local, false);
        fx.files->setRemoteTotalSize(remote);
        fx.freeBytes = free;
        fx.build();
        fx.panel->updateSpaceInfo();
        QCOMPARE(fx.spaceLabel()->text(), label);
        QCOMPARE(fx.panel->isSpaceEnough(), enough);

        QSignalSpy clicked(fx.panel.get(), &LdStartDownloadGame::onClicked);
        Shown shown;
        LdTestModalAnswerer answers;
        answers.answerWith(record(shown));
        fx.panel->clickDownload();
        QCOMPARE(clicked.count(), enough ? 1 : 0);
        if (!enough) {
            QCOMPARE(answers.answered(), QStringList{"LdCommonAlert"});
            QCOMPARE(shown.title, QString("提示"));
            QCOMPARE(shown.text, QString("磁盘空间不足，请清理空间后重试。"));
            QVERIFY(!shown.cancelShown);
        }
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
    }

    // The measure happens at the click: a click before any update still checks the space.
    void clickMeasuresFirst()
    {
        LdTestTick tick(100000);
        Fixture fx;
        fx.files->setLocalSize(2 * kGB, 0, false);
        fx.freeBytes = 1 * kGB;
        fx.build();
        QSignalSpy clicked(fx.panel.get(), &LdStartDownloadGame::onClicked);
        LdTestModalAnswerer answers;
        answers.pressEscape();
        fx.panel->clickDownload();
        QCOMPARE(answers.answered(), QStringList{"LdCommonAlert"});
        QCOMPARE(clicked.count(), 0);
        fx.freeBytes = 3 * kGB;
        // The tick has not moved since the refused click, yet this one is accepted. The space is
        // measured anew at the click, and a refusal leaves no waiting time behind.
        fx.panel->clickDownload();
        QCOMPARE(clicked.count(), 1);
    }

    void availableSpace_data()
    {
        QTest::addColumn<QString>("relative"); // under the temporary folder
        QTest::addColumn<bool>("known");
        QTest::newRow("existing folder") << "" << true;
        QTest::newRow("missing folder under an existing one") << "new/deeper/Glimmer Reach Game" << true;
        // A file stands where a folder would be needed, so the path can never be created.
        // Reporting the free space of the volume above it would promise room for an impossible
        // download.
        QTest::newRow("below a file") << "file.bin/Glimmer Reach Game" << false;
        QTest::newRow("a file itself") << "file.bin" << false;
    }

    // Measured on the nearest existing folder; nothing is created; a folder that cannot be made
    // has no known space.
    void availableSpace()
    {
        QFETCH(QString, relative);
        QFETCH(bool, known);
        QTemporaryDir dir;
        QFile file(dir.path() + "/file.bin");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString folder = relative.isEmpty() ? dir.path() : dir.path() + "/" + relative;
        const qint64 free = LdStartDownloadGame::availableSpaceFor(folder);
        QCOMPARE(free >= 0, known);
        // The same volume as the temporary folder; other programs may write meanwhile.
        if (known)
            QVERIFY(std::abs(free - QStorageInfo(dir.path()).bytesAvailable()) < kGB);
        // Matters for the row with the missing folders: measuring walks up to an existing parent
        // and must not create the levels in between.
        QVERIFY(!QFileInfo::exists(dir.path() + "/new"));
        QCOMPARE(LdStartDownloadGame::availableSpaceFor(QString()), qint64(-1));
    }

    // A folder that cannot be created: the download is refused with the folder named (not taken
    // for a full disk), and the space shows as unknown, whatever an earlier measure said.
    void uncreatableFolderRefusesTheDownload()
    {
        LdTestTick tick(100000);
        Fixture fx;
        fx.realFreeSpace = true;
        fx.files->setLocalSize(1024, 0, false);
        fx.build();
        fx.panel->updateSpaceInfo();
        // Leaves a positive result behind on purpose. The click further down has to be refused
        // although the last measurement said there was enough space.
        QVERIFY(fx.panel->isSpaceEnough());
        QFile file(fx.path("blocker"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString blocked = fx.path("blocker/Glimmer Reach Game");
        emit fx.ui.SignalUserRedirectGameRequestResult(true, blocked, false);
        QCOMPARE(fx.field()->text(), blocked);
        QSignalSpy clicked(fx.panel.get(), &LdStartDownloadGame::onClicked);
        Shown shown;
        LdTestModalAnswerer answers;
        answers.answerWith(record(shown));
        fx.panel->clickDownload();
        QCOMPARE(clicked.count(), 0);
        QCOMPARE(answers.answered(), QStringList{"LdCommonAlert"});
        // The folder is displayed with the platform's own separators, so the expected text has to
        // be converted in the same way.
        QCOMPARE(shown.text, QStringLiteral("无法写入游戏目录：%1，请检查目录权限或选择其他目录。")
                                 .arg(QDir::toNativeSeparators(blocked)));
        fx.panel->updateSpaceInfo();
        QCOMPARE(fx.panel->freeSpaceText(), QString("--"));
        QVERIFY(fx.spaceLabel()->text().endsWith("可用空间：--"));
        QVERIFY(!fx.panel->isSpaceEnough());
        QVERIFY(QFileInfo(fx.path("blocker")).isFile());
    }

    void updateSpaceCreatesNothing()
    {
        Fixture fx;
        fx.realFreeSpace = true;
        fx.files->setLocalSize(1024, 0, false);
        fx.build();
        const QString missing = fx.path("not/yet/Glimmer Reach Game");
        emit fx.ui.SignalUserRedirectGameRequestResult(true, missing, false);
        fx.panel->updateSpaceInfo();
        // The real disk is measured here, so the temporary volume needs more free space than the
        // reserve plus 1024 bytes for this to hold.
        QVERIFY(fx.panel->isSpaceEnough());
        QVERIFY(!QFileInfo::exists(fx.path("not")));
    }

    // ---- debounce ----

    void downloadDebounce_data()
    {
        QTest::addColumn<quint32>("gap");
        QTest::addColumn<int>("emitted");
        // A second click counts only when more than 1000 ms have passed since the accepted one, so
        // exactly 1000 is still ignored and 1001 is the first gap that counts.
        QTest::newRow("1000 ms apart") << 1000u << 1;
        QTest::newRow("1001 ms apart") << 1001u << 2;
        QTest::newRow("at once") << 0u << 1;
    }

    void downloadDebounce()
    {
        QFETCH(quint32, gap);
        QFETCH(int, emitted);
        LdTestTick tick(500000);
        Fixture fx;
        fx.build();
        fx.panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.panel.get()));
        QSignalSpy clicked(fx.panel.get(), &LdStartDownloadGame::onClicked);
        // Goes through the visible button and not clickDownload(), so the connection from the
        // button to the panel is covered as well. That is why the window has to be exposed first.
        QTest::mouseClick(fx.downloadButton(), Qt::LeftButton);
        tick.advance(gap);
        QTest::mouseClick(fx.downloadButton(), Qt::LeftButton);
        QCOMPARE(clicked.count(), emitted);
    }

    // A refused click (no space) does not count as the last accepted one.
    void refusedClickLeavesTheDebounce()
    {
        LdTestTick tick(500000);
        Fixture fx;
        fx.files->setLocalSize(2 * kGB, 0, false);
        fx.freeBytes = 3 * kGB;
        fx.build();
        QSignalSpy clicked(fx.panel.get(), &LdStartDownloadGame::onClicked);
        fx.panel->clickDownload();
        QCOMPARE(clicked.count(), 1);
        tick.advance(2000);
        fx.freeBytes = 1 * kGB;
        LdTestModalAnswerer answers;
        answers.pressEscape();
        fx.panel->clickDownload();
        QCOMPARE(clicked.count(), 1);
        tick.advance(500);
        fx.freeBytes = 3 * kGB;
        // The accepted click was at tick 500000, the refused one at 502000 and this one at 502500.
        // Measured from the accepted click the gap is 2500 ms, so it passes. Had the refusal been
        // remembered, the gap would be 500 ms and the click would be dropped.
        fx.panel->clickDownload();
        QCOMPARE(clicked.count(), 2);
    }

    // ---- folder picker ----

    void appendsTheGameFolderName_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("result");
        // The root already ends in a separator, so the name must not be joined with a second one.
        QTest::newRow("file-system root") << "/"
                                          << "/Glimmer Reach Game";
        QTest::newRow("a folder") << "/data/Games"
                                  << "/data/Games/Glimmer Reach Game";
        QTest::newRow("one trailing separator dropped") << "/data/Games/"
                                                        << "/data/Games/Glimmer Reach Game";
        QTest::newRow("already the game folder") << "/data/Glimmer Reach Game"
                                                 << "/data/Glimmer Reach Game";
        QTest::newRow("any letter case") << "/data/glimmer REACH game"
                                         << "/data/glimmer REACH game";
        // A path that already names the game folder is returned untouched, including its trailing
        // separator, while one that gets the name appended loses it first.
        QTest::newRow("kept as given with its separator") << "/data/Glimmer Reach Game/"
                                                          << "/data/Glimmer Reach Game/";
        // The whole last folder name is compared, not the end of the string. Otherwise MyGlimmer
        // Reach Game would be taken for the game folder and the files would land directly in it.
        QTest::newRow("name only as a suffix") << "/data/MyGlimmer Reach Game"
                                               << "/data/MyGlimmer Reach Game/Glimmer Reach Game";
    }

    void appendsTheGameFolderName()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, result);
        QCOMPARE(LdStartDownloadGame::withGameFolderName(chosen), result);
    }

    void picker_data()
    {
        QTest::addColumn<QString>("way"); // what the user clicks
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("result");
        for (const char* way : {"folder button", "field"}) {
            QTest::addRow("%s, plain folder", way) << way << "Games"
                                                   << "Games/Glimmer Reach Game";
            QTest::addRow("%s, game folder", way) << way << "Glimmer Reach Game"
                                                  << "Glimmer Reach Game";
            QTest::addRow("%s, game folder in other case", way) << way << "library/GLIMMER reach GAME"
                                                                << "library/GLIMMER reach GAME";
        }
    }

    // Each way through the picker updates the field, its tooltip, the redirect path and the
    // install folder, clears the redirect flag and measures the space again.
    void picker()
    {
        QFETCH(QString, way);
        QFETCH(QString, chosen);
        QFETCH(QString, result);
        Fixture fx;
        fx.build();
        // Sets the redirect flag first, so the later check proves that choosing a folder clears it
        // and does not merely find its starting value.
        emit fx.ui.SignalUserRedirectGameRequestResult(true, fx.path("found"), false);
        QVERIFY(fx.panel->isRedirect());
        // The folder has to exist before the dialog can accept it.
        QVERIFY(QDir().mkpath(fx.path(chosen)));
        fx.files->setLocalSize(2 * kGB, 0, false);
        fx.freeBytes = 5 * kGB;
        LdTestModalAnswerer answers;
        answers.fillFolderDialog(fx.path(chosen));
        LdTestLogCursor log;
        if (way == "field")
            press(fx.field(), Qt::LeftButton);
        else
            fx.openButton()->click();
        QCOMPARE(answers.answered(), QStringList{"QFileDialog"});
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        const QString expected = fx.path(result);
        QCOMPARE(fx.field()->text(), expected);
        QCOMPARE(fx.field()->toolTip(), expected);
        QCOMPARE(fx.field()->cursorPosition(), 0);
        QCOMPARE(fx.ui.getRedirectPath(), expected);
        QCOMPARE(fx.files->getInstallDirectory(), expected);
        QVERIFY(!fx.panel->isRedirect());
        // The test never calls updateSpaceInfo(), so this text can come only from the measurement
        // that the picker triggers: 2 GB plus the reserve against 5 GB free.
        QCOMPARE(fx.spaceLabel()->text(), QString("所需空间：2.10GB  可用空间：5.00GB"));
        // The two blanks are part of the logged text and have to match the panel's message
        // exactly.
        const QByteArray clickLine = way == "field" ? "m_dirEdit  click" : "m_openBtn  click";
        QTRY_COMPARE(log.count(clickLine), 1);
        // The line about the added name is expected only if the name was appended, which is when
        // the result differs from the chosen folder.
        QCOMPARE(log.count("Auto Add Tail"), result == chosen ? 0 : 1);
    }

    void pickerStartFolder_data()
    {
        QTest::addColumn<QString>("install"); // relative; "" for the download location
        QTest::addColumn<bool>("makeIt");
        QTest::addColumn<bool>("makeParent");
        QTest::addColumn<QString>("start");
        QTest::newRow("the folder when it exists")
            << "games/Glimmer Reach Game" << true << true << "games/Glimmer Reach Game";
        QTest::newRow("its parent otherwise") << "games/Glimmer Reach Game" << false << true << "games";
        QTest::newRow("the download location last") << "none/Glimmer Reach Game" << false << false << "";
    }

    void pickerStartFolder()
    {
        QFETCH(QString, install);
        QFETCH(bool, makeIt);
        QFETCH(bool, makeParent);
        QFETCH(QString, start);
        QTemporaryDir outer;
        const QString folder = outer.path() + "/" + install;
        if (makeIt)
            QDir().mkpath(folder);
        else if (makeParent)
            QDir().mkpath(QFileInfo(folder).path());
        // The folder is stored as the preference before the panel exists. It lies outside the
        // fixture's own temporary folder, so nothing the fixture creates can make its parent exist
        // by accident.
        Fixture fx(folder);
        // The user's download folder, as the desktop's folder list names it.
        const QString downloads = outer.path() + "/downloads";
        QDir().mkpath(downloads);
        const QString dirsPath =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/user-dirs.dirs";
        // Checked before the file is opened for writing, so a wrong configuration path stops the
        // test before it could overwrite a real user's folder list.
        QVERIFY(dirsPath.startsWith(LdTestHome::processHome()));
        QFile dirs(dirsPath);
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write(QStringLiteral("XDG_DOWNLOAD_DIR=\"%1\"\n").arg(downloads).toUtf8());
        dirs.close();
        // Makes sure Qt has picked up the file just written. Without this, a mismatch in the last
        // row could come from the setup and not from the picker.
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), downloads);
        fx.build();
        QCOMPARE(fx.field()->text(), folder);
        QString shownDir;
        LdTestModalAnswerer answers;
        answers.answerWith([&shownDir](QWidget* modal) {
            // Only notes where the dialog opened, then cancels it. The start folder is tried in
            // order: the install folder, its parent, the download location.
            if (auto* dialog = qobject_cast<QFileDialog*>(modal))
                shownDir = dialog->directory().absolutePath();
            static_cast<QDialog*>(modal)->reject();
        });
        fx.openButton()->click();
        QCOMPARE(answers.answered(), QStringList{"QFileDialog"});
        QCOMPARE(shownDir, start.isEmpty() ? downloads : outer.path() + "/" + start);
        // Cancelled: the folder stays.
        QCOMPARE(fx.field()->text(), folder);
        // The configuration folder is shared by the tests in this process, so the entry is taken
        // away again to keep the download location of later tests unchanged.
        QFile::remove(dirsPath);
    }

    void pickerCancelled()
    {
        Fixture fx;
        fx.build();
        const QString before = fx.field()->text();
        emit fx.ui.SignalUserRedirectGameRequestResult(true, before, false);
        QVERIFY(fx.panel->isRedirect());
        fx.files->setLocalSize(2 * kGB, 0, false);
        fx.freeBytes = 7 * kGB;
        LdTestModalAnswerer answers;
        answers.pressEscape();
        fx.openButton()->click();
        QCOMPARE(answers.answered(), QStringList{"QFileDialog"});
        QCOMPARE(fx.field()->text(), before);
        // Cancelling keeps the folder but still clears the redirect flag, and the space is
        // measured again as well, as the 7.00GB in the label shows.
        QVERIFY(!fx.panel->isRedirect());
        QCOMPARE(fx.spaceLabel()->text(), QString("所需空间：2.10GB  可用空间：7.00GB"));
    }

    // Where Download is offered the folder may be chosen, also with a version recorded whose game
    // program is gone; the page turns the input off where it may not, and then field and button
    // do nothing.
    void pickerFollowsTheInput()
    {
        Fixture fx(QString(), "1.0.0");
        QCOMPARE(fx.files->getLocalVersion(), QString("1.0.0"));
        fx.build();
        const QString before = fx.field()->text();
        const QString chosen = fx.path("elsewhere");
        QVERIFY(QDir().mkpath(chosen));
        {
            // The block ends this answerer before the second one below is created, so the silent
            // second half starts with no answers left over from the first.
            LdTestModalAnswerer answers;
            answers.fillFolderDialog(chosen);
            fx.openButton()->click();
            QCOMPARE(answers.answered(), QStringList{"QFileDialog"});
            QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        }
        QVERIFY(fx.field()->text() != before);
        QVERIFY(QDir::fromNativeSeparators(fx.field()->text()).startsWith(chosen));

        fx.panel->setInputEnabled(false);
        const QString now = fx.field()->text();
        LdTestModalAnswerer answers;
        fx.openButton()->click();
        press(fx.field(), Qt::LeftButton);
        // Gives a dialog that was opened through a posted event the chance to appear, so the empty
        // list of answers really means that neither click did anything.
        QCoreApplication::processEvents();
        QVERIFY(answers.answered().isEmpty());
        QCOMPARE(fx.field()->text(), now);
    }

    // ---- redirect to a game on disk ----

    void redirectRequest()
    {
        Fixture fx;
        fx.files->setInstallDirectory(fx.path("a/b"));
        fx.build();
        // Stores a path that is not tidy. Dropping the "." and the trailing slash and resolving
        // "b/.." leaves a/b, which the request below has to carry.
        emit fx.ui.SignalUserRedirectGameRequestResult(true, fx.path("a/./b/../b/"), false);
        QSignalSpy asked(&fx.ui, &LdUIManager::SignalUserRedirectGameRequest);
        // The link's target plays no part: the request is built from the folder in the panel, so
        // any text can be sent here.
        emit fx.redirectLabel()->linkActivated("https://example.invalid/");
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.at(0).at(0).toString(), fx.path("a/b"));
    }

    void redirectResult_data()
    {
        QTest::addColumn<bool>("succeed");
        QTest::addColumn<bool>("needDownload");
        QTest::addColumn<bool>("spaceEnough");
        QTest::addColumn<bool>("fieldChanged");
        QTest::addColumn<int>("emitted");
        QTest::addColumn<bool>("labelHidden");
        QTest::addColumn<QString>("modal");
        QTest::newRow("failed") << false << true << true << false << 0 << false << "";
        // The link disappears only in this case. While something remains to be downloaded, it
        // stays as a way to point to another folder.
        QTest::newRow("found, nothing to download") << true << false << true << true << 0 << true << "";
        QTest::newRow("found, download the rest") << true << true << true << true << 1 << false << "";
        QTest::newRow("found, but no space for the rest")
            << true << true << false << true << 0 << false << "LdCommonAlert";
    }

    void redirectResult()
    {
        QFETCH(bool, succeed);
        QFETCH(bool, needDownload);
        QFETCH(bool, spaceEnough);
        QFETCH(bool, fieldChanged);
        QFETCH(int, emitted);
        QFETCH(bool, labelHidden);
        QFETCH(QString, modal);
        LdTestTick tick(100000);
        Fixture fx;
        fx.files->setLocalSize(2 * kGB, 0, false);
        // The need is 2 GB plus the reserve, displayed elsewhere as 2.10GB, so 3 GB lets the rest
        // be downloaded and 1 GB leads to the alert.
        fx.freeBytes = spaceEnough ? 3 * kGB : 1 * kGB;
        fx.build();
        const QString before = fx.field()->text();
        const QString found = fx.path("found/Glimmer Reach Game");
        QSignalSpy clicked(fx.panel.get(), &LdStartDownloadGame::onClicked);
        LdTestModalAnswerer answers;
        if (!modal.isEmpty())
            answers.pressEscape();
        // The whole chain runs inside this emit: the folder is taken over, the space measured, and
        // the download or the alert follows. The checks can therefore come right after it, without
        // waiting.
        emit fx.ui.SignalUserRedirectGameRequestResult(succeed, found, needDownload);
        QCOMPARE(fx.field()->text(), fieldChanged ? found : before);
        QCOMPARE(fx.field()->toolTip(), fieldChanged ? found : before);
        QCOMPARE(fx.ui.getRedirectPath(), fieldChanged ? found : before);
        // The flag follows success alone. It is set even when the space does not suffice, so the
        // found folder still counts as a redirect after the alert.
        QCOMPARE(fx.panel->isRedirect(), succeed);
        QCOMPARE(fx.redirectLabel()->isHidden(), labelHidden);
        QCOMPARE(clicked.count(), emitted);
        if (emitted) {
            QCOMPARE(clicked.at(0).at(0).toString(), found);
            // The second argument tells the receiver that the download continues in a redirected
            // folder. In the plain click of lengthRule it is false.
            QCOMPARE(clicked.at(0).at(1).toBool(), true);
        }
        QCOMPARE(answers.answered(), modal.isEmpty() ? QStringList() : QStringList{modal});
    }
};

// Supplies a main() with a QApplication, which the widgets need. The moc file included after it is
// required because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestStartDownload)
#include "tst_startdownload.moc"
