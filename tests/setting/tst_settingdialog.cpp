// The settings dialog: the speed limit from the store, its clamp and what confirming stores and
// announces, the changes event, the close pair, the language change with its restart, auto-start,
// the game folder and the agreement links, and the scale table.
#include "App/LdAppManager.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "LdTestAppHooks.h"
#include "LdTestEventSink.h"
#include "LdTestLogCursor.h"
#include "LdTestLoopbackServices.h"
#include "LdTestModalAnswerer.h"
#include "LdTestRunState.h"
#include "LdTestUrlCapture.h"
#include "Platform/LdAutostart.h"
#include "Platform/LdSingleInstance.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "System/LdlanguageManager.h"
#include "UiState/LdUIManager.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/Home/LdHomeTopBar.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Setting/LdSettingChooseButton.h"
#include "Widget/Setting/LdSettingDialog.h"

#include <QComboBox>
#include <QFile>
#include <QFocusEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// Fence code for drain(). It has to differ from the codes the tests count (10073, 10074, 10091),
// or the marker itself would change those counts.
constexpr int kMarkerEvent = 99002;

// The search goes through the whole widget tree, so a child is found by type and object name
// however deeply it is nested. A miss returns null and logs the name, which tells a renamed widget
// from a wrong value.
template <typename T> T* child(QWidget* dialog, const char* name)
{
    T* found = dialog->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

// Null and empty mean different things here: a null string removes the key, so the dialog meets a
// missing setting, while "" is stored as an empty value. A failed QCOMPARE records the failure but
// leaves just this helper, not the test that called it.
void setStoredLimit(const QString& text)
{
    if (text.isNull())
        LdFilePreference::instance()->remove("speedLimit");
    else
        QCOMPARE(LdFilePreference::instance()->update("speedLimit", text), 0);
}

// A failed read comes back as a null string, so callers can tell "nothing stored" (isNull) from a
// stored text such as "0".
QString storedLimit()
{
    QString text;
    return LdFilePreference::instance()->read("speedLimit", text) == 0 ? text : QString();
}

// Delivers the focus loss directly to the edit. sendEvent() is synchronous, so the edit has
// handled it on return, and the dialog needs neither to be shown nor to have the real keyboard
// focus.
void leaveEdit(QLineEdit* edit)
{
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(edit, &out);
}

// click() emits before it returns, so callers check the dialog's result and the stored limit on
// the very next line. The event goes through the report thread and has to be waited for.
void clickConfirm(LdSettingDialog& dialog)
{
    child<QPushButton>(&dialog, "confirmButton")->click();
}

// Waits until every event posted before the call has reached the sink.
bool drain(LdTestEventSink& sink)
{
    // Taken before the push so that markers from earlier drains do not count: with 2 already in
    // the sink, the wait is for the third.
    const int before = sink.countOf(kMarkerEvent);
    // The marker takes the same path as the dialog's own events and is queued behind them. Once it
    // arrives, a count of zero means "not sent" rather than "not here yet".
    LdTrackReportThread::instance()->pushReportTrackData(new LdTrackEventData(kMarkerEvent, "test_marker"));
    return sink.waitForCount(kMarkerEvent, before + 1, 10000);
}

// Keeps the order of the array, so comparing the result with a list checks order and completeness
// together. A missing "changes" field also gives an empty list; a test that cares about the
// difference has to check isArray() itself.
QStringList configsOf(const LdTestMessage& event)
{
    QStringList configs;
    for (const QJsonValue& entry : event.object.value("changes").toArray())
        configs << entry.toObject().value("config").toString();
    return configs;
}

// Looks the entry up by its "config" name and takes the first match. Without a match the object is
// empty, its values read as empty strings, and the caller's comparison fails with a readable
// difference.
QJsonObject changeOf(const LdTestMessage& event, const QString& config)
{
    for (const QJsonValue& entry : event.object.value("changes").toArray()) {
        if (entry.toObject().value("config").toString() == config)
            return entry.toObject();
    }
    return QJsonObject();
}

// Picks the first supported language whose code is not the current one and returns its display
// name, because the combo box is driven by names. The pairs hold the code first and the name
// second. With no second language the result is null.
QString otherLanguageName()
{
    QList<LdlanguageManager::LanguagePair> languages;
    LdlanguageManager::instance()->getSupportLanguageList(languages);
    const QString current = LdlanguageManager::instance()->currentLanguageCode();
    for (const auto& pair : languages) {
        if (pair.first != current)
            return pair.second;
    }
    return QString();
}

// The way back from otherLanguageName(): the combo box shows names, while the event and the
// language file carry codes.
QString codeOfName(const QString& name)
{
    QList<LdlanguageManager::LanguagePair> languages;
    LdlanguageManager::instance()->getSupportLanguageList(languages);
    for (const auto& pair : languages) {
        if (pair.second == name)
            return pair.first;
    }
    return QString();
}

// Where the chosen language is expected on disk. The restart test deletes this file first and
// reads it after confirming.
QString languageFilePath()
{
    return LdAppInfo::instance()->getCachePathWithGameIdAppId() + "/ld_starter_language.json";
}
} // namespace

// The tests share process-wide managers, so a value set by one would be seen by the next. init()
// resets the scale, the close choice, auto-start and the stored limit before each test and each
// data row; the language and the game path are put back by the tests that change them.
class TestSettingDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The single-instance lock and socket go to a runtime folder of this test alone.
        QVERIFY(m_runtime.isValid());
        // Has to come before checkSingleInstance() below, which claims the lock; set later, the
        // claim would already have gone to the user's real runtime folder.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, "{}");
        // Fixes the starting language. sameLanguageOffersNoRestart() expects "English" in the
        // combo box, and the tests that switch language return to the code they found.
        LdlanguageManager::instance()->initAndCheckSupportLanguageCode("en");
        LdGameStartManager::createInstance(nullptr);
        // This process owns the launcher's instance, as a running launcher does.
        QVERIFY(!LdAppManager::instance()->checkSingleInstance());
        // Ownership matters for the restart test: a probe that acquires the guard there proves it
        // was released only because it is held from here on.
        QVERIFY(LdAppManager::instance()->singleInstance()->isOwner());
    }

    void cleanupTestCase()
    {
        // Leaves no auto-start entry behind if the last test to touch it ended with auto-start on.
        LdAppManager::instance()->setAutoStart(false);
        // Requests are stopped while m_services still exists, since that member goes away with the
        // test object, after this slot.
        LdGameRequestManager::instance()->stopRequests();
    }

    void init()
    {
        LdUIManager::getInstance()->setDPIScale(1.0f);
        // Gives each test the "quit" choice to start from, which the close pair and the "quitapp"
        // value in the changes event rely on.
        LdAppManager::instance()->setExitOnClose(true);
        // Also removes the entry that changesAreListedInOrder() leaves switched on;
        // autoStartWritesAndRemovesTheEntry() begins by checking that no entry exists.
        LdAppManager::instance()->setAutoStart(false);
        // The null string removes the key, so a test starts with no stored limit and the dialog
        // opens as unlimited.
        setStoredLimit(QString());
    }

    // Five of the six rows open as unlimited with an empty edit; readEmpty tells them apart. "0"
    // is a valid stored "unlimited" and logs nothing, while a missing, empty, non-numeric or
    // negative value is logged as an empty read.
    void initialSpeedStateFromTheStore_data()
    {
        QTest::addColumn<QString>("stored"); // null: missing
        QTest::addColumn<bool>("limited");
        QTest::addColumn<QString>("editText");
        QTest::addColumn<bool>("readEmpty");
        QTest::newRow("500") << "500" << true << "500" << false;
        QTest::newRow("missing") << QString() << false << "" << true;
        QTest::newRow("abc") << "abc" << false << "" << true;
        QTest::newRow("empty") << "" << false << "" << true;
        QTest::newRow("zero") << "0" << false << "" << false;
        QTest::newRow("negative") << "-300" << false << "" << true;
    }

    void initialSpeedStateFromTheStore()
    {
        QFETCH(QString, stored);
        QFETCH(bool, limited);
        QFETCH(QString, editText);
        QFETCH(bool, readEmpty);
        setStoredLimit(stored);
        // Created after the store write and before the dialog, to catch what its constructor logs.
        // The "zero" row expects no match although the three rows before it logged one, so the
        // count has to begin here.
        LdTestLogCursor log;
        LdSettingDialog dialog;
        QCOMPARE(child<QRadioButton>(&dialog, "limit")->isChecked(), limited);
        QCOMPARE(child<QRadioButton>(&dialog, "unLimit")->isChecked(), !limited);
        QCOMPARE(dialog.isSpeedLimitOn(), limited);
        QLineEdit* edit = child<QLineEdit>(&dialog, "m_SpeedLimitLineEdit");
        QCOMPARE(edit->text(), editText);
        // The edit is usable just when the limit is on; in the unlimited state it is both empty
        // and locked.
        QCOMPARE(edit->isEnabled(), limited);
        QCOMPARE(log.count("read speedLimit empty") > 0, readEmpty);
    }

    // The range is 100 to 102400 with both ends included. The rows sit on the edges: 99 becomes
    // 100 and 100 stays, 102400 stays and 102401 becomes 102400. Empty and non-numeric text end at
    // the lower bound.
    void clampOnFocusOutAndOnConfirm_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << ""
                               << "100";
        QTest::newRow("50") << "50"
                            << "100";
        QTest::newRow("99") << "99"
                            << "100";
        QTest::newRow("100") << "100"
                             << "100";
        QTest::newRow("2000") << "2000"
                              << "2000";
        QTest::newRow("102400") << "102400"
                                << "102400";
        QTest::newRow("102401") << "102401"
                                << "102400";
        QTest::newRow("9999999") << "9999999"
                                 << "102400";
        QTest::newRow("not a number") << "12a"
                                      << "100";
    }

    // Runs each row through two separate dialogs, one for each trigger of the clamp. The first is
    // dropped without confirming, so it stores nothing and the second again starts from a missing
    // limit.
    void clampOnFocusOutAndOnConfirm()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        {
            LdSettingDialog dialog;
            // With no stored limit the dialog opens as unlimited and the edit is locked, so the
            // limit has to be chosen first.
            child<QRadioButton>(&dialog, "limit")->click();
            QLineEdit* edit = child<QLineEdit>(&dialog, "m_SpeedLimitLineEdit");
            QVERIFY(edit->isEnabled());
            // setText() does not run a line edit's validator, so a text like "12a" reaches the
            // clamp here even where typing it might be refused.
            edit->setText(typed);
            leaveEdit(edit);
            QCOMPARE(edit->text(), shown);
        }
        {
            // Confirmed without leaving the edit: the same clamp before storing.
            LdSettingDialog dialog;
            child<QRadioButton>(&dialog, "limit")->click();
            QLineEdit* edit = child<QLineEdit>(&dialog, "m_SpeedLimitLineEdit");
            edit->setText(typed);
            // Created just before confirming, so it counts the announcement of the confirm alone.
            // One is expected in each row, because the stored limit was missing and even the
            // lowest result, 100, is a change.
            QSignalSpy limits(LdUIManager::getInstance(), &LdUIManager::SignalSpeedLimitUpdate);
            clickConfirm(dialog);
            QCOMPARE(edit->text(), shown);
            QCOMPARE(storedLimit(), shown);
            QCOMPARE(limits.size(), 1);
            // The signal has to carry the clamped number, not the typed one: for "102401" the
            // edit, the store and the signal agree on 102400.
            QCOMPARE(limits.first().first().toLongLong(), shown.toLongLong());
        }
    }

    // The clamp belongs to the "limit" choice, not to the edit. The dialog opens as unlimited
    // here, so "5" stays although it is below 100.
    void unlimitedEditIsNotClamped()
    {
        LdSettingDialog dialog;
        QLineEdit* edit = child<QLineEdit>(&dialog, "m_SpeedLimitLineEdit");
        edit->setText("5");
        leaveEdit(edit);
        QCOMPARE(edit->text(), QString("5"));
    }

    // Three dialogs in a row build on one another's stored value: missing to 2000, 2000 unchanged,
    // then 2000 to "0". Their order matters, as each expected "before" value comes from the
    // previous step.
    void confirmStoresAndAnnouncesOnlyChanges()
    {
        LdTestEventSink sink;
        QSignalSpy limits(LdUIManager::getInstance(), &LdUIManager::SignalSpeedLimitUpdate);
        {
            LdSettingDialog dialog;
            child<QRadioButton>(&dialog, "limit")->click();
            child<QLineEdit>(&dialog, "m_SpeedLimitLineEdit")->setText("2000");
            clickConfirm(dialog);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QCOMPARE(storedLimit(), QString("2000"));
        QCOMPARE(limits.size(), 1);
        // takeFirst() also empties the spy, so the next step can expect a size of 0 and the last
        // one a size of 1.
        QCOMPARE(limits.takeFirst().first().toLongLong(), 2000LL);
        // The event reaches the sink through the report thread, some time after the click has
        // returned, so it is waited for before last() is read.
        QVERIFY(sink.waitForEvent(10073));
        LdTestMessage event = sink.last(10073);
        QCOMPARE(event.property("is_first_open"), QString("0"));
        QCOMPARE(configsOf(event), QStringList{"speedLimit"});
        // A missing limit is reported as "0", the same text as a stored "unlimited".
        QCOMPARE(changeOf(event, "speedLimit").value("speedLimit_before").toString(), QString("0"));
        QCOMPARE(changeOf(event, "speedLimit").value("speedLimit_after").toString(), QString("2000"));

        // Unchanged: no signal, an empty list.
        sink.clear();
        {
            LdSettingDialog dialog;
            QCOMPARE(child<QLineEdit>(&dialog, "m_SpeedLimitLineEdit")->text(), QString("2000"));
            clickConfirm(dialog);
        }
        // A confirm without changes still sends the event; it is the empty list inside that says
        // nothing changed.
        QVERIFY(sink.waitForEvent(10073));
        QCOMPARE(limits.size(), 0);
        QCOMPARE(storedLimit(), QString("2000"));
        event = sink.last(10073);
        // toArray() gives an empty array for a missing field as well, so the type is checked first
        // to prove the list was really sent.
        QVERIFY(event.object.value("changes").isArray());
        QCOMPARE(event.object.value("changes").toArray().size(), 0);

        // Back to unlimited: the edit empties and locks, "0" is stored and announced.
        sink.clear();
        {
            LdSettingDialog dialog;
            // Switching to unlimited clears the 2000 at once, before confirming; the store changes
            // later, in clickConfirm().
            child<QRadioButton>(&dialog, "unLimit")->click();
            QLineEdit* edit = child<QLineEdit>(&dialog, "m_SpeedLimitLineEdit");
            QVERIFY(edit->text().isEmpty());
            QVERIFY(!edit->isEnabled());
            clickConfirm(dialog);
        }
        // Unlimited is written as "0" and the key is kept, so the next dialog reads a valid value
        // instead of logging an empty read.
        QCOMPARE(storedLimit(), QString("0"));
        QCOMPARE(limits.size(), 1);
        QCOMPARE(limits.takeFirst().first().toLongLong(), 0LL);
        QVERIFY(sink.waitForEvent(10073));
        event = sink.last(10073);
        QCOMPARE(changeOf(event, "speedLimit").value("speedLimit_before").toString(), QString("2000"));
        QCOMPARE(changeOf(event, "speedLimit").value("speedLimit_after").toString(), QString("0"));
    }

    void cancelAndCloseStoreNothing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("cancel") << "cancelButton";
        QTest::newRow("title close") << "closeButton";
    }

    // Changes the close choice, auto-start and the limit, then leaves by a button other than
    // confirm. Afterwards the signal, the event, the store and both manager settings must all be
    // untouched.
    void cancelAndCloseStoreNothing()
    {
        QFETCH(QString, button);
        LdTestEventSink sink;
        QSignalSpy limits(LdUIManager::getInstance(), &LdUIManager::SignalSpeedLimitUpdate);
        LdSettingDialog dialog;
        child<LdSettingChooseButton>(&dialog, "trayButton")->click();
        child<LdSettingChooseButton>(&dialog, "autoStartButton")->click();
        child<QRadioButton>(&dialog, "limit")->click();
        child<QLineEdit>(&dialog, "m_SpeedLimitLineEdit")->setText("3000");
        // Both names come from the data rows, so the cancel button and the title bar's close
        // button go through the same checks.
        dialog.findChild<QPushButton*>(button)->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Without this fence the zero count below would pass simply because an event was still on
        // its way.
        QVERIFY(drain(sink));
        QCOMPARE(sink.countOf(10073), 0);
        QCOMPARE(limits.size(), 0);
        // Null, not "0": the key init() removed must still be missing.
        QVERIFY(storedLimit().isNull());
        QVERIFY(LdAppManager::instance()->isExitOnClose());
        QVERIFY(!LdAppManager::instance()->isAutoStart());
    }

    // Changes all four settings in one dialog and checks that a single event lists them in a fixed
    // order, each with its before and after value.
    void changesAreListedInOrder()
    {
        LdTestEventSink sink;
        LdTestAppHooks app; // the restart question is declined below; nothing may start
        LdTestModalAnswerer answers;
        // The left button answers "later", so the language is stored but the launcher is not
        // restarted. The answer is set up before confirming because the question appears as a
        // result of it.
        answers.clickButton("leftButton");
        // Read before confirming, since the confirm switches the language; it serves as the
        // expected "before" value and for the way back at the end.
        const QString current = LdlanguageManager::instance()->currentLanguageCode();
        const QString other = otherLanguageName();
        LdSettingDialog dialog;
        child<LdSettingChooseButton>(&dialog, "trayButton")->click();
        child<LdSettingChooseButton>(&dialog, "autoStartButton")->click();
        // The combo box selects the entry whose text matches, so it has to be given the display
        // name; the code is checked later through codeOfName().
        child<QComboBox>(&dialog, "languageCombo")->setCurrentText(other);
        child<QRadioButton>(&dialog, "limit")->click();
        child<QLineEdit>(&dialog, "m_SpeedLimitLineEdit")->setText("800");
        clickConfirm(dialog);
        // The restart question comes up after clickConfirm() has returned, so the answer has to be
        // waited for.
        QVERIFY(answers.waitForAnswered(1));
        QVERIFY(sink.waitForEvent(10073));
        const LdTestMessage event = sink.last(10073);
        // Comparing whole lists checks the order and also that no fifth entry or duplicate is
        // present.
        QCOMPARE(configsOf(event),
                 QStringList({"close_maininterface", "autostart", "starter_language", "speedLimit"}));
        const QJsonObject close = changeOf(event, "close_maininterface");
        // The event names the two close choices "quitapp" and "minimize" rather than true and
        // false. "quitapp" comes first because init() set exit-on-close.
        QCOMPARE(close.value("close_maininterface_before").toString(), QString("quitapp"));
        QCOMPARE(close.value("close_maininterface_after").toString(), QString("minimize"));
        const QJsonObject autostart = changeOf(event, "autostart");
        QCOMPARE(autostart.value("autostart_before").toString(), QString("false"));
        QCOMPARE(autostart.value("autostart_after").toString(), QString("true"));
        const QJsonObject language = changeOf(event, "starter_language");
        QCOMPARE(language.value("starter_language_before").toString(), current);
        QCOMPARE(language.value("starter_language_after").toString(), codeOfName(other));
        QCOMPARE(changeOf(event, "speedLimit").value("speedLimit_after").toString(), QString("800"));
        QVERIFY(!LdAppManager::instance()->isExitOnClose());
        QVERIFY(LdAppManager::instance()->isAutoStart());
        QVERIFY(app.starts().isEmpty());
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        // Back to the language found at the start, or later tests would open their dialog in the
        // other one.
        LdlanguageManager::instance()->setAppLanguage(current);
    }

    // The two buttons act like a radio pair: a click on the chosen one changes nothing, and a
    // click on the other moves the mark. Both directions are tried, so neither button can be
    // cleared by clicking it twice.
    void closePairIsExclusive()
    {
        LdSettingDialog dialog;
        auto* quit = child<LdSettingChooseButton>(&dialog, "quitButton");
        auto* tray = child<LdSettingChooseButton>(&dialog, "trayButton");
        QVERIFY(quit->isChecked());
        QVERIFY(!tray->isChecked());
        quit->click();
        QVERIFY(quit->isChecked());
        QVERIFY(!tray->isChecked());
        tray->click();
        QVERIFY(!quit->isChecked());
        QVERIFY(tray->isChecked());
        tray->click();
        QVERIFY(!quit->isChecked());
        QVERIFY(tray->isChecked());
        quit->click();
        QVERIFY(quit->isChecked());
        QVERIFY(!tray->isChecked());
    }

    void closeChoiceIsReadFromTheManager()
    {
        // Overrides the default from init(), so a dialog that ignored the manager and always began
        // with "quit" would fail here.
        LdAppManager::instance()->setExitOnClose(false);
        LdSettingDialog dialog;
        QVERIFY(!child<LdSettingChooseButton>(&dialog, "quitButton")->isChecked());
        QVERIFY(child<LdSettingChooseButton>(&dialog, "trayButton")->isChecked());
        child<LdSettingChooseButton>(&dialog, "quitButton")->click();
        clickConfirm(dialog);
        QVERIFY(LdAppManager::instance()->isExitOnClose());
        QString data;
        // The confirm also writes the choice to the preference store, under the key "exit" and as
        // the text "true"; read() returns 0 on success.
        QCOMPARE(LdFilePreference::instance()->read("exit", data), 0);
        QCOMPARE(data, QString("true"));
    }

    // The button leaves its own checked state alone when clicked and just reports the click; the
    // dialog decides what gets checked. That is what lets the close pair stay exclusive.
    void chooseButtonShowsItsMarkAndOnlyEmits()
    {
        LdSettingChooseButton button(false);
        QSignalSpy clicks(&button, &LdSettingChooseButton::didClicked);
        // The mark is compared as rendered pixels, because the grey and the chosen state differ
        // only in the icon that is drawn.
        const QImage grey = button.icon().pixmap(button.iconSize()).toImage();
        button.click();
        QCOMPARE(clicks.size(), 1);
        QVERIFY(!button.isChecked());
        button.setChecked(true);
        const QImage chosen = button.icon().pixmap(button.iconSize()).toImage();
        QVERIFY(!grey.isNull());
        QVERIFY(chosen != grey);
        QCOMPARE(button.iconSize(), QSize(24, 24));
        QCOMPARE(button.font().pixelSize(), 16);
        // Sizes scale from a 24-pixel icon and a 16-pixel font: 24 * 1.5 = 36 and 16 * 1.5 = 24.
        button.setScale(1.5f);
        QCOMPARE(button.iconSize(), QSize(36, 36));
        QCOMPARE(button.font().pixelSize(), 24);
        // Rescaling redraws the button but must not lose its checked state.
        QVERIFY(button.isChecked());
        // A factor below 1 counts as 1. It is also applied to the base and not to the current
        // size: from 36, half would be 18, yet 24 is expected.
        button.setScale(0.5f);
        QCOMPARE(button.iconSize(), QSize(24, 24));
        QCOMPARE(button.font().pixelSize(), 16);
    }

    void promptLabelSelectsTheLimit()
    {
        LdSettingDialog dialog;
        QLabel* prompt = child<QLabel>(&dialog, "promptLabel");
        QCOMPARE(prompt->text(), LdSettingDialog::tr("KB/s（100-102400）"));
        // The label acts as part of the radio button's click area: a click on the range text
        // selects the limit and unlocks the edit, just as a click on the button itself does.
        QTest::mouseClick(prompt, Qt::LeftButton);
        QVERIFY(child<QRadioButton>(&dialog, "limit")->isChecked());
        QVERIFY(dialog.isSpeedLimitOn());
        QVERIFY(child<QLineEdit>(&dialog, "m_SpeedLimitLineEdit")->isEnabled());
    }

    // Confirming with the language untouched must neither ask for a restart nor list the language
    // among the changes.
    void sameLanguageOffersNoRestart()
    {
        LdTestModalAnswerer answers;
        LdTestEventSink sink;
        LdSettingDialog dialog;
        QCOMPARE(child<QComboBox>(&dialog, "languageCombo")->currentText(), QString("English"));
        clickConfirm(dialog);
        // Brings in the 10073 event that is read below and also gives a wrongly raised question
        // time to show up.
        QVERIFY(drain(sink));
        QVERIFY(!dialog.restartAlert());
        QVERIFY(answers.answered().isEmpty());
        QVERIFY(!configsOf(sink.last(10073)).contains("starter_language"));
    }

    // The first row restarts now, the second later; the flag decides which alert button is clicked
    // and which outcome is expected.
    void languageChangeRestartsIntoANewCopy_data()
    {
        QTest::addColumn<bool>("restartNow");
        QTest::newRow("立即重启") << true;
        QTest::newRow("稍后重启") << false;
    }

    // Follows a language change to its end: confirm, the question, then either a new copy with
    // this one quitting, or nothing but the stored choice.
    void languageChangeRestartsIntoANewCopy()
    {
        QFETCH(bool, restartNow);
        const QString current = LdlanguageManager::instance()->currentLanguageCode();
        const QString other = otherLanguageName();
        // Removed first, so the code found in the file later can only have been written by this
        // confirm.
        QFile::remove(languageFilePath());

        // An open main window, to see whether it is closed on a restart and left alone otherwise.
        LdHomeWidget window(nullptr);
        window.show();
        LdTestAppHooks app;
        // What a new copy would meet at the moment it starts: the guard must be free by then.
        QList<LdSingleInstance::Result> guardAtStart;
        // Runs at the moment the start is requested, not after the test's wait, so it catches a
        // guard that is released too late.
        connect(&app, &LdTestAppHooks::programStarted, this, [&guardAtStart] {
            // Uses the launcher's own key, so it competes for the very guard this process holds
            // and can acquire it only if that was released before the start.
            LdSingleInstance probe(LdAppInfo::instance()->getSingleInstanceKey(),
                                   LdSingleInstance::Options());
            guardAtStart << probe.acquire();
            // Given back at once, or this process could not take its guard again further down.
            probe.release();
        });
        LdTestModalAnswerer answers;
        bool closeVisible = false;
        QString title;
        QString body;
        answers.answerWith([&](QWidget* modal) {
            auto* alert = qobject_cast<LdCommonAlert*>(modal);
            QVERIFY(alert);
            QPushButton* close = alert->findChild<QPushButton*>("closeButton");
            // Visibility, title and text are copied while the alert is open; they are checked
            // later, when the alert may already be gone.
            closeVisible = close && close->isVisible();
            title = alert->title();
            body = alert->content();
            // Right restarts now, left postpones.
            alert->findChild<QPushButton*>(restartNow ? "rightButton" : "leftButton")->click();
        });
        std::unique_ptr<LdSettingDialog> dialog(new LdSettingDialog());
        child<QComboBox>(dialog.get(), "languageCombo")->setCurrentText(other);
        clickConfirm(*dialog);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        // The question outlives the dialog.
        dialog.reset();
        // The dialog has already been destroyed here, so the question must not depend on it in any
        // way, neither as its parent nor for handling the answer.
        QVERIFY(answers.waitForAnswered(1));
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        QVERIFY(closeVisible);
        QCOMPARE(title, LdSettingDialog::tr("提示"));
        QCOMPARE(body, LdSettingDialog::tr("重新启动将改变语言,是否立即重启"));

        // Checked for both answers: choosing "later" still stores the new language for the next
        // start.
        QFile file(languageFilePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(file.readAll().contains(codeOfName(other).toUtf8()), qPrintable(languageFilePath()));
        if (restartNow) {
            QCOMPARE(app.starts().size(), 1);
            QCOMPARE(app.starts().first().program, QCoreApplication::applicationFilePath());
            // Exactly one quit request, with exit code 0; a second one or another code would fail
            // the list comparison.
            QCOMPARE(app.quitCodes(), QList<int>{0});
            QVERIFY(!window.isVisible());
            QCOMPARE(guardAtStart, QList<LdSingleInstance::Result>{LdSingleInstance::Result::Acquired});
            // This copy takes its guard back (as a launcher that keeps running would not need to).
            QCOMPARE(LdAppManager::instance()->singleInstance()->acquire(),
                     LdSingleInstance::Result::Acquired);
        } else {
            // Postponing leaves the running launcher as it was: no new copy, no quit, and the
            // window still open.
            QVERIFY(app.starts().isEmpty());
            QVERIFY(app.quitCodes().isEmpty());
            QVERIFY(window.isVisible());
        }
        LdlanguageManager::instance()->setAppLanguage(current);
    }

    // Switches auto-start on and off through two dialogs and watches the desktop entry on disk,
    // which must change on confirm and not on the click.
    void autoStartWritesAndRemovesTheEntry()
    {
        LdAppManager* app = LdAppManager::instance();
        const QString entry = app->autostartFolder() + "/" + app->autostartEntryName() + ".desktop";
        QVERIFY(!QFile::exists(entry));
        {
            LdSettingDialog dialog;
            auto* button = child<LdSettingChooseButton>(&dialog, "autoStartButton");
            QVERIFY(!button->isChecked());
            button->click();
            QVERIFY(button->isChecked());
            // The click has changed the button alone; the file is written by confirming, so
            // cancelling can still drop the choice.
            QVERIFY(!QFile::exists(entry));
            clickConfirm(dialog);
        }
        QVERIFY(QFile::exists(entry));
        const QString command =
            LdPlatform::readAutostartCommand(app->autostartFolder(), app->autostartEntryName());
        // The entry must point at this executable, otherwise the login session would start
        // something else or nothing at all.
        QVERIFY2(command.contains(QCoreApplication::applicationFilePath()), qPrintable(command));
        {
            LdSettingDialog dialog;
            auto* button = child<LdSettingChooseButton>(&dialog, "autoStartButton");
            // A new dialog shows the state the first one left, so the choice is read back from
            // outside the closed dialog.
            QVERIFY(button->isChecked());
            button->click();
            clickConfirm(dialog);
        }
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!app->isAutoStart());
    }

    // Covers both outcomes of the folder button: an existing folder is opened and reported with
    // code 0, a missing one brings up a message and is reported with code -1.
    void openFolderOpensItOrSaysItIsMissing()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        LdUIManager::getInstance()->setRedirectPath(folder.path());
        LdTestEventSink sink;
        // Catches the URL the dialog asks to open, so no real file manager starts and the address
        // can be compared.
        LdTestUrlCapture urls;
        {
            LdSettingDialog dialog;
            QCOMPARE(dialog.gamePath(), folder.path());
            QCOMPARE(child<QLineEdit>(&dialog, "gamePathEdit")->toolTip(), folder.path());
            child<QPushButton>(&dialog, "openFolderButton")->click();
        }
        QVERIFY(sink.waitForEvent(10091));
        QCOMPARE(sink.last(10091).eventName(), QString("gameDirectory_click"));
        QCOMPARE(sink.last(10091).code(), 0);
        QCOMPARE(urls.urls(), QList<QUrl>{QUrl::fromLocalFile(folder.path())});

        // A name inside a new, empty temporary folder, so it surely does not exist.
        const QString missing = folder.path() + "/gone";
        LdUIManager::getInstance()->setRedirectPath(missing);
        // Drops the first click's event, so that the wait below is met by the second click and not
        // by the old one.
        sink.clear();
        LdTestModalAnswerer answers;
        bool cancelHidden = false;
        bool onTop = false;
        answers.answerWith([&](QWidget* modal) {
            auto* alert = qobject_cast<LdCommonAlert*>(modal);
            QVERIFY(alert);
            // The message has nothing to decide, so one button is enough. Visibility has to be
            // read while the alert is open.
            cancelHidden = !alert->findChild<QPushButton*>("leftButton")->isVisible();
            onTop = alert->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            alert->findChild<QPushButton*>("rightButton")->click();
        });
        {
            LdSettingDialog dialog;
            child<QPushButton>(&dialog, "openFolderButton")->click();
        }
        // Read without waiting: this message is answered before click() returns, unlike the
        // restart question, which comes up later.
        QCOMPARE(answers.answered(), QStringList{"LdCommonAlert"});
        QVERIFY(cancelHidden);
        QVERIFY(onTop);
        QVERIFY(sink.waitForEvent(10091));
        QCOMPARE(sink.last(10091).code(), -1);
        QVERIFY(sink.last(10091).msg().endsWith(missing));
        // Still the one URL from the existing folder; nothing was opened for the missing path.
        QCOMPARE(urls.urls().size(), 1);
        LdUIManager::getInstance()->setRedirectPath(QString());
    }

    // The dialog does not search for the game itself: it sends a request with the current path and
    // updates when the result signal arrives. The test emits that result by hand, in three
    // variants.
    void locateAsksAndTakesTheAnswer()
    {
        LdUIManager* ui = LdUIManager::getInstance();
        ui->setRedirectPath("/games/old");
        LdSettingDialog dialog;
        QSignalSpy asks(ui, &LdUIManager::SignalUserRedirectGameRequest);
        QPushButton* locate = child<QPushButton>(&dialog, "locateGameButton");
        // The button follows the manager's answer; the next check makes sure that the answer is
        // "yes" here, as two matching "no" values would pass this one.
        QCOMPARE(locate->isEnabled(), ui->IsCanRedirectGame());
        QVERIFY(locate->isEnabled());
        QVERIFY(child<QLabel>(&dialog, "locateHint")->text().contains("Glimmer Reach.exe"));
        locate->click();
        QCOMPARE(asks.size(), 1);
        QCOMPARE(asks.first().first().toString(), QString("/games/old"));

        // A refused result is ignored as a whole: the path stays, and the last argument, true,
        // does not lock the button either.
        emit ui->SignalUserRedirectGameRequestResult(false, "/games/refused", true);
        QCOMPARE(dialog.gamePath(), QString("/games/old"));
        QVERIFY(locate->isEnabled());
        emit ui->SignalUserRedirectGameRequestResult(true, "/games/found", false);
        QCOMPARE(dialog.gamePath(), QString("/games/found"));
        QCOMPARE(child<QLineEdit>(&dialog, "gamePathEdit")->toolTip(), QString("/games/found"));
        QVERIFY(locate->isEnabled());
        // With a successful result the last argument decides about the button: false left it
        // usable above, true locks it, and the path is taken over in both cases.
        emit ui->SignalUserRedirectGameRequestResult(true, "/games/empty", true);
        QCOMPARE(dialog.gamePath(), QString("/games/empty"));
        QVERIFY(!locate->isEnabled());
        ui->setRedirectPath(QString());
    }

    // The locate button asks the game area's run, also while the dialog is open: a check, a
    // download (paused or failed too) or a move of the game holds it.
    void locateFollowsTheRun()
    {
        LdUIManager* ui = LdUIManager::getInstance();
        ui->setRedirectPath("/games/old");
        // Published before the dialog exists, so it has to ask for the current run state when it
        // is built; the later states test whether an open dialog follows.
        LdTestRunState::publish(LdDownRunState::Downloading);
        LdSettingDialog dialog;
        QPushButton* locate = child<QPushButton>(&dialog, "locateGameButton");
        QVERIFY(!locate->isEnabled());
        LdTestRunState::publish(LdDownRunState::Paused);
        QVERIFY(!locate->isEnabled());
        LdTestRunState::publish(LdDownRunState::Failed);
        QVERIFY(!locate->isEnabled());
        // A finished run frees the button, whereas paused and failed above still held it, since
        // such a download may yet go on.
        LdTestRunState::publish(LdDownRunState::Done);
        QVERIFY(locate->isEnabled());

        QSignalSpy asks(ui, &LdUIManager::SignalUserRedirectGameRequest);
        LdTestRunState::publish(LdDownRunState::Checking);
        QVERIFY(!locate->isEnabled());
        LdTestRunState::publish(LdDownRunState::Idle);
        QVERIFY(locate->isEnabled());
        // Clicked after several changes of state, to show that the button works again and still
        // sends one request per click.
        locate->click();
        QCOMPARE(asks.size(), 1);
        ui->setRedirectPath(QString());
    }

    void longPathIsElided()
    {
        // 211 characters, far wider than the field at any usual font.
        const QString path = "/games/" + QString(200, QChar('x')) + "/end";
        LdUIManager::getInstance()->setRedirectPath(path);
        LdSettingDialog dialog;
        QLineEdit* edit = child<QLineEdit>(&dialog, "gamePathEdit");
        QVERIFY(edit->text() != path);
        // 0x2026 is the ellipsis character. It stands at the end, so the tail "/end" is what gets
        // cut.
        QVERIFY(edit->text().endsWith(QChar(0x2026)));
        QVERIFY(QFontMetrics(edit->font()).horizontalAdvance(edit->text()) <= 330);
        // The shortened text is for display; the tooltip keeps the full path for the user to read.
        QCOMPARE(edit->toolTip(), path);
        LdUIManager::getInstance()->setRedirectPath(QString());
    }

    void linksOpenTheirPageWithAnEvent_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        QTest::newRow("agreement") << "agreementButton"
                                   << "agreement_public" << LdAppInfo::instance()->getTermsOfServiceUrl();
        QTest::newRow("privacy") << "privacyButton"
                                 << "personal_privacy" << LdAppInfo::instance()->getPrivacyPolicyUrl();
    }

    // Each link reports which page was clicked, with its address, and opens exactly that address.
    void linksOpenTheirPageWithAnEvent()
    {
        QFETCH(QString, button);
        QFETCH(QString, name);
        QFETCH(QString, url);
        LdTestEventSink sink;
        LdTestUrlCapture urls;
        LdSettingDialog dialog;
        dialog.findChild<QPushButton*>(button)->click();
        QVERIFY(sink.waitForEvent(10074));
        QCOMPARE(sink.last(10074).eventName(), QString("agreement_click"));
        QCOMPARE(sink.last(10074).property("agreement_name"), name);
        QCOMPARE(sink.last(10074).property("agreement_url"), url);
        QCOMPARE(urls.urls(), QList<QUrl>{QUrl(url)});
        // Opening a page must not count as confirming the settings.
        QVERIFY(dialog.result() != int(QDialog::Accepted));
    }

    // Expected sizes for each scale, worked out from the base in the "1.0" row. A scale below 1
    // gives the base unchanged.
    void scaleTable_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<QSize>("dialogSize");
        QTest::addColumn<int>("titleBarHeight");
        QTest::addColumn<QSize>("closeSize");
        QTest::addColumn<QSize>("rowTitleSize");
        QTest::addColumn<int>("rowTitlePx");
        QTest::addColumn<int>("contentPx");
        QTest::addColumn<int>("comboHeight");
        QTest::addColumn<QSize>("speedEditSize");
        QTest::addColumn<QSize>("bottomButtonSize");
        QTest::addColumn<QSize>("linkMinimum");
        QTest::addColumn<int>("hintPx");
        QTest::addColumn<int>("contentLeftMargin");
        QTest::newRow("1.0") << 1.0f << QSize(616, 700) << 73 << QSize(48, 48) << QSize(168, 48) << 16 << 14
                             << 44 << QSize(60, 24) << QSize(230, 52) << QSize(160, 28) << 12 << 36;
        QTest::newRow("0.8 keeps the base")
            << 0.8f << QSize(616, 700) << 73 << QSize(48, 48) << QSize(168, 48) << 16 << 14 << 44
            << QSize(60, 24) << QSize(230, 52) << QSize(160, 28) << 12 << 36;
        // 73 * 1.5 = 109.5 shows that the title bar's height is cut down to 109 and not rounded
        // up.
        QTest::newRow("1.5") << 1.5f << QSize(924, 1050) << 109 << QSize(72, 72) << QSize(252, 72) << 24 << 21
                             << 66 << QSize(90, 36) << QSize(345, 78) << QSize(240, 42) << 18 << 54;
        // Truncated lengths, rounded two-sided sizes and margins.
        QTest::newRow("1.25") << 1.25f << QSize(770, 875) << 91 << QSize(60, 60) << QSize(210, 60) << 20 << 17
                              << 55 << QSize(75, 30) << QSize(288, 65) << QSize(200, 35) << 15 << 45;
    }

    void scaleTable()
    {
        QFETCH(float, scale);
        QFETCH(QSize, dialogSize);
        QFETCH(int, titleBarHeight);
        QFETCH(QSize, closeSize);
        QFETCH(QSize, rowTitleSize);
        QFETCH(int, rowTitlePx);
        QFETCH(int, contentPx);
        QFETCH(int, comboHeight);
        QFETCH(QSize, speedEditSize);
        QFETCH(QSize, bottomButtonSize);
        QFETCH(QSize, linkMinimum);
        QFETCH(int, hintPx);
        QFETCH(int, contentLeftMargin);
        // Shared by both ways of reaching a scale, so they are held to the same numbers. A failed
        // QCOMPARE leaves just this lambda, though the failure is recorded for the row.
        auto check = [&](LdSettingDialog& dialog) {
            QCOMPARE(dialog.size(), dialogSize);
            // Minimum and maximum equal to the size mean the user cannot resize the dialog; a
            // rescale therefore has to move all three.
            QCOMPARE(dialog.minimumSize(), dialogSize);
            QCOMPARE(dialog.maximumSize(), dialogSize);
            QCOMPARE(child<QWidget>(&dialog, "settingTitleBar")->height(), titleBarHeight);
            QCOMPARE(child<QPushButton>(&dialog, "closeButton")->size(), closeSize);
            QLabel* version = child<QLabel>(&dialog, "versionLabel");
            QCOMPARE(version->font().pixelSize(), contentPx);
            QCOMPARE(version->text(), QString("1.7.1.0"));
            QCOMPARE(child<QComboBox>(&dialog, "languageCombo")->height(), comboHeight);
            QCOMPARE(child<QLineEdit>(&dialog, "m_SpeedLimitLineEdit")->size(), speedEditSize);
            QCOMPARE(child<QPushButton>(&dialog, "confirmButton")->size(), bottomButtonSize);
            QCOMPARE(child<QPushButton>(&dialog, "cancelButton")->size(), bottomButtonSize);
            // 75 is the bold weight on the 0 to 99 scale of Qt 5.
            QCOMPARE(child<QPushButton>(&dialog, "confirmButton")->font().weight(), 75);
            QCOMPARE(child<QPushButton>(&dialog, "agreementButton")->minimumSize(), linkMinimum);
            QCOMPARE(child<QLabel>(&dialog, "locateHint")->font().pixelSize(), hintPx);
            // The choose button's rule with its lower bound: 1.25 gives 20, and 0.8 stays at 16.
            QCOMPARE(child<LdSettingChooseButton>(&dialog, "autoStartButton")->font().pixelSize(),
                     qMax(16, int(16 * qMax(1.0f, scale))));
            // The row titles are recognised by their text colour in the style sheet. They are
            // counted because a changed colour would otherwise let the loop pass without checking
            // a single label.
            int rowTitles = 0;
            for (QLabel* label : dialog.findChildren<QLabel*>()) {
                if (label->styleSheet().contains("color:rgba(51,51,51,255)")) {
                    ++rowTitles;
                    QCOMPARE(label->size(), rowTitleSize);
                    QCOMPARE(label->font().pixelSize(), rowTitlePx);
                }
            }
            QCOMPARE(rowTitles, 7);
            // layout() is null when the item is a widget or a spacer, so this guards the margin
            // check on the next line.
            QVERIFY(dialog.layout()->itemAt(1)->layout());
            QCOMPARE(dialog.layout()->itemAt(1)->layout()->contentsMargins().left(), contentLeftMargin);
        };
        // Set before the dialog is built, so this first pass covers a constructor that takes its
        // scale from the manager.
        LdUIManager::getInstance()->setDPIScale(scale);
        {
            LdSettingDialog dialog;
            // The dialog is not shown, so its layout is applied by hand; otherwise the children
            // could still have their default sizes.
            dialog.layout()->activate();
            check(dialog);
        }
        // Rescaled in place from the base.
        LdUIManager::getInstance()->setDPIScale(1.0f);
        LdSettingDialog dialog;
        // From an existing dialog at 1.0 the result must equal the one built at this scale, so
        // nothing may keep its old size or be scaled twice.
        dialog.setScale(scale);
        dialog.layout()->activate();
        check(dialog);
    }

    void topBarSettingsButtonOpensTheDialog()
    {
        LdHomeWidget window(nullptr);
        LdTestModalAnswerer answers;
        // Set up before the click, because the dialog opens modally and click() does not return
        // until it has been answered.
        answers.clickButton("cancelButton");
        window.getTopBar()->settingButton()->click();
        QCOMPARE(answers.answered(), QStringList{"LdSettingDialog"});
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        // A QPointer turns null when its object is deleted. It is still set here, so the window
        // keeps the dialog after it has closed.
        QPointer<LdSettingDialog> first = window.settingDialog();
        QVERIFY(first);
        // The next opening replaces the last dialog.
        answers.clickButton("cancelButton");
        window.getTopBar()->settingButton()->click();
        // Checked right after the second opening: the first dialog must be gone by then, so closed
        // dialogs do not pile up in the window.
        QVERIFY(first.isNull());
        QVERIFY(window.settingDialog());
    }

private:
    // Deleted with its contents when the test object is destroyed, which takes the lock and the
    // socket along.
    QTemporaryDir m_runtime;
    // Started in initTestCase() and kept for the whole run. As the later member it is destroyed
    // before the runtime folder.
    LdTestLoopbackServices m_services;
};

// Supplies main() with the application object that the widgets need. The class with Q_OBJECT sits
// in a .cpp file, which is why its moc output is included after it.
QTEST_MAIN(TestSettingDialog)
#include "tst_settingdialog.moc"
