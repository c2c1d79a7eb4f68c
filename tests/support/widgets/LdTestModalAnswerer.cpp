/*
 * Watches the whole application for modal windows being shown and runs one prepared answer on each
 * from the event loop. The public methods only append closures to a queue; eventFilter() posts a
 * call to answer(), which logs the dialog's class name and then runs the next closure, the
 * fallback or a refusal. problem() records what went wrong and dismisses the dialog if it is still
 * open. An answer has to be queued before its dialog is answered, so tests queue first and then
 * run the code that opens the dialogs.
 */
#include "LdTestModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QtTest>

namespace {
void rejectOrClose(QWidget* modal)
{
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}

QString plainText(QString text)
{
    return text.remove(QLatin1Char('&'));
}
} // namespace

LdTestModalAnswerer::LdTestModalAnswerer(QObject* parent) : QObject(parent)
{
    m_bOldDontUseNative = QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    // Needs an existing QApplication; the filter on it sees the events of the widgets without
    // touching each one.
    qApp->installEventFilter(this);
}

LdTestModalAnswerer::~LdTestModalAnswerer()
{
    qApp->removeEventFilter(this);
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, m_bOldDontUseNative);
}

void LdTestModalAnswerer::answerWith(Answer answer)
{
    m_lstAnswers.append(std::move(answer));
}

void LdTestModalAnswerer::clickButton(const QString& nameOrText)
{
    answerWith([this, nameOrText](QWidget* modal) {
        const QList<QAbstractButton*> buttons = modal->findChildren<QAbstractButton*>();
        QAbstractButton* target = nullptr;
        for (QAbstractButton* button : buttons) {
            if (button->objectName() == nameOrText) {
                target = button;
                break;
            }
        }
        // Texts count only when no object name matched. Once target is set here it blocks later
        // buttons, so the first match in child order wins; "&OK" matches "OK".
        for (QAbstractButton* button : buttons) {
            if (!target && plainText(button->text()) == plainText(nameOrText))
                target = button;
        }
        if (!target) {
            problem(modal, QStringLiteral("no button \"%1\"").arg(nameOrText));
            return;
        }
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
    });
}

void LdTestModalAnswerer::pressEscape()
{
    answerWith([](QWidget* modal) {
        QWidget* focus = modal->focusWidget();
        QTest::keyClick(focus ? focus : modal, Qt::Key_Escape);
    });
}

void LdTestModalAnswerer::fillFolderDialog(const QString& folder, std::function<void()> afterChoice)
{
    answerWith([this, folder, afterChoice](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) {
            problem(modal, QStringLiteral("not a file dialog"));
            return;
        }
        if (afterChoice)
            connect(dialog, &QFileDialog::filesSelected, dialog, [afterChoice] { afterChoice(); });
        // An absolute path keeps the choice independent of the folder the dialog currently shows.
        dialog->selectFile(QFileInfo(folder).absoluteFilePath());
        // As the dialog's own accept button: checks the choice first.
        static_cast<QDialog*>(dialog)->accept();
        // A dialog still open here did not take the choice; problem() must dismiss it, or its
        // exec() would not return.
        if (dialog->isVisible())
            problem(modal, QStringLiteral("the file dialog refused \"%1\"").arg(folder));
    });
}

bool LdTestModalAnswerer::waitForAnswered(int count, int timeoutMs)
{
    // count is the total since construction: after two answered dialogs, waiting for one more
    // means 3.
    return QTest::qWaitFor([&] { return m_lstAnswered.size() >= count; }, timeoutMs);
}

bool LdTestModalAnswerer::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && widget->isModal()) {
            // Queued: it runs inside the dialog's modal loop, which starts right after the show.
            const QPointer<QWidget> modal(widget);
            // With this as context, a call still queued when the answerer is destroyed is dropped.
            QMetaObject::invokeMethod(
                this, [this, modal] { answer(modal); }, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

void LdTestModalAnswerer::answer(QPointer<QWidget> modal)
{
    if (!modal || !modal->isVisible())
        return;
    m_lstAnswered.append(QString::fromLatin1(modal->metaObject()->className()));
    if (m_lstAnswers.isEmpty() && m_fnFallback) {
        m_fnFallback(modal);
        return;
    }
    if (m_lstAnswers.isEmpty()) {
        problem(modal, QStringLiteral("unexpected"));
        return;
    }
    // Taken off the queue before it runs: a click may open a further dialog, whose answer() call
    // then comes from a nested loop and must find the following answer.
    const Answer next = m_lstAnswers.takeFirst();
    next(modal);
}

void LdTestModalAnswerer::problem(QWidget* modal, const QString& text)
{
    m_lstProblems.append(
        QStringLiteral("%1 \"%2\": %3")
            .arg(QString::fromLatin1(modal->metaObject()->className()), modal->windowTitle(), text));
    if (modal->isVisible())
        rejectOrClose(modal);
}
