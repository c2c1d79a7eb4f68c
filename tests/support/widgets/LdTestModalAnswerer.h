#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Answers the modal dialogs a test causes, one queued answer per dialog, in the order they
// appear. Each answer runs inside the dialog's own modal loop (exec()), right after it is shown,
// so the code under test gets its result exactly as from a user:
//
//     LdTestModalAnswerer answers;
//     answers.clickButton("confirmButton");     // object name, or the button's visible text
//     answers.pressEscape();                    // the next one: Escape (rejects)
//     answers.fillFolderDialog(folder);         // a QFileDialog: choose folder and accept
//     answers.answerWith([](QWidget* modal) { ... inspect, then accept or reject ... });
//     codeThatRunsTheDialogs();
//     QVERIFY(answers.waitForAnswered(4));      // for dialogs opened later from the event loop
//     QCOMPARE(answers.answered(), QStringList({"LdCommonAlert", ...}));
//     QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
//
// A modal dialog that appears when no answer is left, or whose named button is missing, is
// rejected and listed in problems(), so a test never hangs on a dialog it did not expect. While
// the answerer lives, file dialogs are Qt's own (never the desktop's native ones).
class LdTestModalAnswerer : public QObject
{
    Q_OBJECT
public:
    using Answer = std::function<void(QWidget* modal)>;

    explicit LdTestModalAnswerer(QObject* parent = nullptr);
    ~LdTestModalAnswerer() override;

    void answerWith(Answer answer);
    // Answers every dialog that comes when no queued answer is left (instead of refusing it as
    // unexpected): a test that decides each dialog by what it says.
    void setFallback(Answer answer) { m_fnFallback = std::move(answer); }
    // Left-clicks the child button whose object name is nameOrText, or else whose text is (both
    // without mnemonic '&').
    void clickButton(const QString& nameOrText);
    void pressEscape();
    // Chooses folder in a QFileDialog and accepts it. afterChoice, when given, runs once the
    // dialog has taken the choice and before its exec() returns (e.g. to delete the folder).
    void fillFolderDialog(const QString& folder, std::function<void()> afterChoice = {});

    int pendingCount() const { return m_lstAnswers.size(); }
    // Class names of the dialogs answered so far (including rejected unexpected ones).
    QStringList answered() const { return m_lstAnswered; }
    QStringList problems() const { return m_lstProblems; }
    bool waitForAnswered(int count, int timeoutMs = 5000);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void answer(QPointer<QWidget> modal);
    void problem(QWidget* modal, const QString& text);

    QList<Answer> m_lstAnswers;
    Answer m_fnFallback;
    QStringList m_lstAnswered;
    QStringList m_lstProblems;
    bool m_bOldDontUseNative = false;
};
