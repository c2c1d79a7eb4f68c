// The pre-download disk-space alert (texts, results, sizes by scale, opening the install folder)
// and the hidden disk alert window with its message.
#include "File/LdFileUtil.h"
#include "Game/LdGameFileManager.h"
#include "LdTestLogCursor.h"
#include "LdTestModalAnswerer.h"
#include "LdTestUrlCapture.h"
#include "System/LdAppInfo.h"
#include "UiState/LdUIManager.h"
#include "Widget/AlertDlg/LdDiskAlert.h"
#include "Widget/AlertDlg/LdDiskSpaceNotEnoughAlert.h"

#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Test data columns are stored by meta-type, so QMargins has to be declared as one before
// addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(QMargins)

namespace {
// Uses the program's own formatter, which writes into its second argument. spaceAlertTexts() pins
// its output, so the label check there doesn't rest on the formatter alone.
QString sizeText(qint64 bytes)
{
    QString out;
    LdFileUtil::formatSize(bytes, out);
    return out;
}

// The caller owns the returned alert. The order of the sizes matters: the space needed comes first
// (1 GB), then the space left (10 MB). Swapped, they would show up under the wrong captions.
LdDiskSpaceNotEnoughAlert* makeAlert(const QString& folder = QStringLiteral("/tmp"))
{
    return new LdDiskSpaceNotEnoughAlert(sizeText(1073741824), sizeText(10485760), folder, "取消", "重试");
}

struct UiScale
{
    // Affects alerts built while it lives. Its end always sets 1.0, so it belongs in a block
    // around the construction.
    explicit UiScale(float scale) { LdUIManager::getInstance()->setDPIScale(scale); }
    ~UiScale() { LdUIManager::getInstance()->setDPIScale(1.0f); }
};
} // namespace

// Covers two unlike windows: the space alert is a modal dialog with a result, so its cases prepare
// an answer before exec(), while LdDiskAlert is simply shown and hidden and is tested by direct
// clicks.
class TestDiskAlerts : public QObject
{
    Q_OBJECT

private slots:
    void spaceAlertTexts()
    {
        std::unique_ptr<LdDiskSpaceNotEnoughAlert> alert(makeAlert());
        QCOMPARE(alert->backgroundPath(), QString(":/ld/backgroud/bg_556x364.png"));
        QCOMPARE(alert->windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(alert->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(alert->findChild<QLabel*>("titleLabel")->text(), QString("预下载失败提醒"));
        QCOMPARE(alert->findChild<QLabel*>("messageLabel")->text(),
                 QString("磁盘空间不足，请清理空间后重试。"));
        QCOMPARE(alert->findChild<QPushButton*>("openFolderButton")->text(), QString("打开磁盘目录"));
        QCOMPARE(alert->findChild<QPushButton*>("leftButton")->text(), QString("取消"));
        QCOMPARE(alert->findChild<QPushButton*>("rightButton")->text(), QString("重试"));
        // 1073741824 is 1024 * 1024 * 1024 and 10485760 is 10 * 1024 * 1024, so units are powers
        // of 1024 with two decimals.
        QCOMPARE(sizeText(1073741824), QString("1.00GB"));
        QCOMPARE(sizeText(10485760), QString("10.00MB"));
        auto* sizes = alert->findChild<QLabel*>("sizeLabel");
        // The size label carries markup. As plain text it would show the tags to the user.
        QCOMPARE(sizes->textFormat(), Qt::RichText);
        QCOMPARE(sizes->text(),
                 QString("<p>预下载文件所需空间：<b style=\"color: rgba(51, 51, 51, 1)\">1.00GB</b></p>"
                         "<p>磁盘剩余空间：<b style=\"color: rgba(240, 43, 56, 1)\">10.00MB</b></p>"));
        // spaceAlertScale() reads the margins through this object name, so the name has to stay on
        // the layout.
        QVERIFY(alert->findChild<QLayout*>("m_pContentLayout"));
        QVERIFY(!alert->findChild<QPushButton*>("openFolderButton")->icon().isNull());
    }

    // Only the right button accepts; the other three ways out give QDialog::Rejected.
    void spaceAlertResults_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("expected");
        QTest::newRow("retry") << "rightButton" << 1;
        QTest::newRow("cancel") << "leftButton" << 0;
        QTest::newRow("close") << "closeButton" << 0;
        QTest::newRow("Escape") << "Escape" << 0;
    }

    void spaceAlertResults()
    {
        QFETCH(QString, answer);
        QFETCH(int, expected);
        LdTestModalAnswerer answers;
        if (answer == "Escape")
            answers.pressEscape();
        else
            answers.clickButton(answer);
        std::unique_ptr<LdDiskSpaceNotEnoughAlert> alert(makeAlert());
        QCOMPARE(alert->exec(), expected);
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QCOMPARE(answers.answered(), QStringList({"LdDiskSpaceNotEnoughAlert"}));
    }

    // Values are the 1.0 row times the scale, with halves going both ways: at 1.25 the text font
    // is 18 * 1.25 = 22.5, expected as 22, but the size label is 466 * 1.25 = 582.5 wide, expected
    // as 583. At 0.8 a width of 556 gives 444.8 and becomes 445.
    void spaceAlertScale_data()
    {
        QTest::addColumn<bool>("atBuild"); // the UI scale when built, else setDPIScale afterwards
        QTest::addColumn<float>("scale");
        QTest::addColumn<QSize>("dialog");
        QTest::addColumn<int>("titleRow");
        QTest::addColumn<QSize>("button");
        QTest::addColumn<QSize>("close");
        QTest::addColumn<int>("titleFont");
        QTest::addColumn<int>("textFont");
        QTest::addColumn<QSize>("sizes");
        QTest::addColumn<QMargins>("titleMargins");
        QTest::addColumn<QMargins>("contentMargins");
        QTest::addColumn<int>("mainMargin");

        QTest::newRow("1.0") << true << 1.0f << QSize(556, 364) << 73 << QSize(192, 52) << QSize(48, 48) << 24
                             << 18 << QSize(466, 84) << QMargins(24, 0, 36, 0) << QMargins(36, 12, 36, 12)
                             << 8;
        QTest::newRow("1.25 built") << true << 1.25f << QSize(695, 455) << 91 << QSize(240, 65)
                                    << QSize(60, 60) << 30 << 22 << QSize(583, 105) << QMargins(30, 0, 45, 0)
                                    << QMargins(45, 15, 45, 15) << 10;
        // Has the same numbers as the row above: building at a scale and changing to it later must
        // end in the same geometry. The close button follows too, 48 * 1.25 = 60, unlike the one
        // in LdCommonAlert.
        QTest::newRow("1.25 later") << false << 1.25f << QSize(695, 455) << 91 << QSize(240, 65)
                                    << QSize(60, 60) << 30 << 22 << QSize(583, 105) << QMargins(30, 0, 45, 0)
                                    << QMargins(45, 15, 45, 15) << 10;
        QTest::newRow("1.5 later") << false << 1.5f << QSize(834, 546) << 109 << QSize(288, 78)
                                   << QSize(72, 72) << 36 << 27 << QSize(699, 126) << QMargins(36, 0, 54, 0)
                                   << QMargins(54, 18, 54, 18) << 12;
        // Unclamped: below 1.0 the dialog shrinks.
        QTest::newRow("0.8 later") << false << 0.8f << QSize(445, 291) << 58 << QSize(154, 42)
                                   << QSize(38, 38) << 19 << 14 << QSize(373, 67) << QMargins(19, 0, 29, 0)
                                   << QMargins(29, 10, 29, 10) << 6;
    }

    void spaceAlertScale()
    {
        QFETCH(bool, atBuild);
        QFETCH(float, scale);
        QFETCH(QSize, dialog);
        QFETCH(int, titleRow);
        QFETCH(QSize, button);
        QFETCH(QSize, close);
        QFETCH(int, titleFont);
        QFETCH(int, textFont);
        QFETCH(QSize, sizes);
        QFETCH(QMargins, titleMargins);
        QFETCH(QMargins, contentMargins);
        QFETCH(int, mainMargin);
        std::unique_ptr<LdDiskSpaceNotEnoughAlert> alert;
        {
            // For the rows that scale later, this keeps construction at 1.0, so the sizes can only
            // come from the setDPIScale() call below.
            UiScale ui(atBuild ? scale : 1.0f);
            alert.reset(makeAlert());
        }
        if (!atBuild)
            alert->setDPIScale(scale);
        // The alert is never shown here, so its layout has to be run by hand before sizes and
        // margins are read.
        alert->layout()->activate();
        QCOMPARE(alert->minimumSize(), dialog);
        QCOMPARE(alert->maximumSize(), dialog);
        auto* titleWidget = alert->findChild<QWidget*>("titleWidget");
        QCOMPARE(titleWidget->maximumHeight(), titleRow);
        QCOMPARE(titleWidget->layout()->contentsMargins(), titleMargins);
        QCOMPARE(alert->findChild<QLabel*>("titleLabel")->font().pixelSize(), titleFont);
        QCOMPARE(alert->findChild<QPushButton*>("closeButton")->size(), close);
        for (const char* name : {"leftButton", "rightButton"}) {
            QCOMPARE(alert->findChild<QPushButton*>(name)->size(), button);
            QCOMPARE(alert->findChild<QPushButton*>(name)->font().pixelSize(), textFont);
        }
        QCOMPARE(alert->findChild<QLabel*>("messageLabel")->font().pixelSize(), textFont);
        QCOMPARE(alert->findChild<QLabel*>("sizeLabel")->size(), sizes);
        QCOMPARE(alert->findChild<QLayout*>("m_pContentLayout")->contentsMargins(), contentMargins);
        // One scaled value serves all four sides: 8 becomes 10 at 1.25, 12 at 1.5, and 6 at 0.8
        // (6.4).
        QCOMPARE(alert->layout()->contentsMargins(),
                 QMargins(mainMargin, mainMargin, mainMargin, mainMargin));
    }

    // The install folder opens as a local-file URL, whole even with '#' and '%' in its name, and
    // the alert stays open for the user to come back to.
    void openFolderHandsALocalFileUrl()
    {
        QTemporaryDir base;
        QVERIFY(base.isValid());
        // In a URL '#' starts a fragment and '%' an escape. Were the path parsed as URL text,
        // everything after '#' would leave the path.
        const QString folder = base.path() + "/Glimmer #1 100% Game";
        QVERIFY(QDir().mkpath(folder));
        LdTestUrlCapture urls;
        LdTestLogCursor log;
        LdTestModalAnswerer answers;
        bool stayedOpen = false;
        // Opening the folder must not end the dialog, so visibility is recorded between the two
        // clicks. The second click is what ends exec(), with 1.
        answers.answerWith([&](QWidget* modal) {
            QTest::mouseClick(modal->findChild<QPushButton*>("openFolderButton"), Qt::LeftButton);
            stayedOpen = modal->isVisible();
            QTest::mouseClick(modal->findChild<QPushButton*>("rightButton"), Qt::LeftButton);
        });
        std::unique_ptr<LdDiskSpaceNotEnoughAlert> alert(makeAlert(folder));
        QCOMPARE(alert->exec(), 1);
        QVERIFY(stayedOpen);
        // One click must open one URL. The checks below then show that the path survives the round
        // trip and that nothing slipped into the fragment.
        QCOMPARE(urls.urls().size(), 1);
        const QUrl url = urls.urls().first();
        QCOMPARE(url, QUrl::fromLocalFile(folder));
        QVERIFY(url.isLocalFile());
        QCOMPARE(url.toLocalFile(), folder);
        QVERIFY(url.fragment().isEmpty());
        QCOMPARE(log.messages("openFolder"),
                 QList<QByteArray>({"open dir url: " + QUrl::fromLocalFile(folder).toString().toUtf8()}));
    }

    void diskAlertMessage_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("message");
        // A path with a drive letter is reduced to that letter: "D:/Games/x" names drive D and
        // drops the folders. Paths without one are appended whole.
        QTest::newRow("drive D") << "D:/Games/x"
                                 << "D盘磁盘空间不足";
        QTest::newRow("drive only") << "C:"
                                    << "C盘磁盘空间不足";
        QTest::newRow("linux path") << "/home/player/Glimmer Reach Game"
                                    << "磁盘空间不足:/home/player/Glimmer Reach Game";
        // The folder's own "%1" must come through untouched, which a further arg() call on the
        // finished text would break.
        QTest::newRow("path with a placeholder") << "/srv/%1 games"
                                                 << "磁盘空间不足:/srv/%1 games";
        QTest::newRow("none") << ""
                              << "磁盘空间不足:";
    }

    void diskAlertMessage()
    {
        QFETCH(QString, directory);
        QFETCH(QString, message);
        // The static function and a window built from the same folder must agree, so the text rule
        // can be tested without a window.
        QCOMPARE(LdDiskAlert::messageFor(directory), message);
        LdDiskAlert window(directory);
        QCOMPARE(window.message(), message);
    }

    void diskAlertWindow()
    {
        LdDiskAlert window("/home/player/Glimmer Reach Game");
        // Compares the complete flag set, so an added hint fails here, while the space alert's
        // case checks just the type and the frameless hint.
        QCOMPARE(window.windowFlags(), Qt::Tool | Qt::FramelessWindowHint);
        QCOMPARE(window.windowType(), Qt::Tool);
        QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(window.backgroundPath(), QString(":/ld/backgroud/setting.png"));
        QCOMPARE(window.minimumSize(), QSize(540, 348));
        QCOMPARE(window.maximumSize(), QSize(540, 348));
        QCOMPARE(window.windowTitle(), LdAppInfo::instance()->getGameName());
        QVERIFY(window.isHidden());
        QCOMPARE(window.findChild<QLabel*>("titleLabel")->text(), QString("提示"));
        QCOMPARE(window.findChild<QPushButton*>("okButton")->text(), QString("确定"));
        QCOMPARE(window.findChild<QPushButton*>("okButton")->size(), QSize(156, 48));
        QCOMPARE(window.findChild<QLabel*>("messageLabel")->font().pixelSize(), 18);

        for (const char* name : {"okButton", "closeButton"}) {
            // The click hides the window but doesn't destroy it, so the same object is shown again
            // for the second button.
            window.show();
            QVERIFY(window.isVisible());
            QTest::mouseClick(window.findChild<QPushButton*>(name), Qt::LeftButton);
            QVERIFY(window.isHidden());
        }
    }

    // A deep folder is shortened in its middle: the message stays inside the fixed window, its
    // beginning and the folder's last name readable, the whole of it in the tip.
    void diskAlertLongFolder()
    {
        // Gives a path of 290 characters: 13 for the start, 12 * 22 for the repeated folder and 13
        // for the last name.
        const QString folder =
            "/home/player/" + QString("very long folder name/").repeated(12) + "Glimmer Reach";
        LdDiskAlert window(folder);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QLabel* label = window.findChild<QLabel*>("messageLabel");
        QCOMPARE(window.message(), "磁盘空间不足:" + folder);
        // U+2026 is the single ellipsis character, so three separate dots would not pass. The
        // start and end checks then show that the cut lies in the middle.
        QVERIFY(label->text().contains(QChar(0x2026)));
        QVERIFY(label->text().startsWith("磁盘空间不足:/home"));
        QVERIFY(label->text().endsWith("Glimmer Reach"));
        QCOMPARE(label->toolTip(), window.message());
        // The label's position is translated to window coordinates, since its own geometry is
        // relative to its parent. The numbers are printed when the check fails.
        const QRect inWindow(label->mapTo(&window, QPoint(0, 0)), label->size());
        QVERIFY2(window.rect().contains(inWindow), qPrintable(QString("%1,%2 %3x%4")
                                                                  .arg(inWindow.x())
                                                                  .arg(inWindow.y())
                                                                  .arg(inWindow.width())
                                                                  .arg(inWindow.height())));
        // Lying inside the window isn't enough: a label narrower than its text would still cut it
        // off.
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
        // A short one is shown whole, with no tip.
        LdDiskAlert shortOne("/games");
        QCOMPARE(shortOne.findChild<QLabel*>("messageLabel")->text(), shortOne.message());
        QVERIFY(shortOne.findChild<QLabel*>("messageLabel")->toolTip().isEmpty());
    }

    // One window per process, built hidden from the install folder of the moment it is made.
    void diskAlertSingleton()
    {
        QTemporaryDir base;
        const QString folder = base.path() + "/Glimmer Reach Game";
        // Must come before the first getInstance() in the process, because the window takes its
        // folder when it is made. The other cases build their own LdDiskAlert and leave the shared
        // one alone; a case that fetched it earlier would break this one.
        LdGameFileManager::instance()->setInstallDirectory(folder);
        QCOMPARE(LdGameFileManager::instance()->getInstallDirectory(), folder);
        LdDiskAlert* alert = LdDiskAlert::getInstance();
        QVERIFY(alert);
        QCOMPARE(LdDiskAlert::getInstance(), alert);
        QVERIFY(alert->isHidden());
        QCOMPARE(alert->message(), "磁盘空间不足:" + folder);
        // Fixed at construction.
        LdGameFileManager::instance()->setInstallDirectory(base.path() + "/other");
        // A later change of the install folder leaves the existing window's message as it was.
        QCOMPARE(LdDiskAlert::getInstance()->message(), "磁盘空间不足:" + folder);
    }
};

// Creates the application object before any case builds a widget, then runs the slots of the
// class.
QTEST_MAIN(TestDiskAlerts)
#include "tst_diskalerts.moc"
