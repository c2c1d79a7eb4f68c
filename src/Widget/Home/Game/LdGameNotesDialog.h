#pragma once

#include "Widget/Base/LdBaseDialog.h"
#include "Widget/Base/LdDpiCallbacks.h"

#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

// The game's update notes as a plain notice: a title, the read-only notes and a close button, in
// the looks of the launcher's update-notes dialog. It knows nothing of the launcher's own update,
// so closing it never touches an installer download or offers a launcher update.
//
//     auto* notes = new LdGameNotesDialog();
//     moveToParentCenter(mainWindow, notes);
//     notes->setTitle(tr("游戏版本更新"));
//     notes->setContent(text);
//     notes->exec();
//     notes->deleteLater();
//
// Escape never closes it (only the close button does). Scales by DPI style B.
class LdGameNotesDialog : public LdBaseDialog
{
    Q_OBJECT
public:
    LdGameNotesDialog();
    ~LdGameNotesDialog() override;

    void setTitle(const QString& text);
    // Plain text, with the line spacing of the current scale.
    void setContent(const QString& text);
    void setScale(float factor);
    void setDPIScale(float scale) override { setScale(scale); }

    bool eventFilter(QObject* watched, QEvent* event) override;

    QLabel* titleLabel() const { return m_pTitleLabel; }
    QTextEdit* notesView() const { return m_pNotes; }
    QPushButton* closeButton() const { return m_pCloseBtn; }

private:
    void applyLineSpacing(float factor);

    QLabel* m_pTitleLabel = nullptr;
    QTextEdit* m_pNotes = nullptr;
    QPushButton* m_pCloseBtn = nullptr;
    QVBoxLayout* m_pMainLayout = nullptr;
    QHBoxLayout* m_pTitleLayout = nullptr;
    QVBoxLayout* m_pContentLayout = nullptr;
    float m_fScale = 1.0f;
    LdDpiCallbacks m_scaleCallbacks;
};
