/*
 * Builds a frameless, fixed-size notice with a title bar and a read-only text view, and rescales
 * it as a whole when the DPI factor changes. The constructor registers its sizing steps with
 * m_scaleCallbacks; setScale() runs them again and then renews the line spacing, which lives in
 * the text document and not in a widget property. m_fScale carries the last factor over to
 * setContent(), so notes set later get matching spacing. The close button ends the dialog through
 * reject(), while the dialog filters its own events to swallow Escape.
 */
#include "Widget/Home/Game/LdGameNotesDialog.h"

#include "System/LdFontManager.h"
#include "UiState/LdUIManager.h"
#include "Widget/Base/LdDialogLooks.h"
#include "Widget/Base/LdWindowUtil.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {
const QSize kDialogSize(656, 480);
const QMargins kMainMargins(8, 8, 8, 8);
const int kTitleBarHeight = 73;
const QMargins kTitleMargins(36, 0, 24, 0);
const int kTitleFontPx = 20;
const QSize kCloseButtonSize(48, 48);
const QMargins kContentMargins(36, 16, 36, 28);
const int kNotesFontPx = 14;
// Extra distance between lines, not the height of a line: applyLineSpacing() uses it with
// LineDistanceHeight and scales it there itself.
const int kLineHeight = 10;

const char* const kNotesStyle = "QTextEdit{color: rgb(91, 84, 74);background:rgba(255,255,255,2);}";
const char* const kScrollBarStyle =
    "QScrollBar:vertical{width:6px;border:none;border-radius:0px;background:rgba(24, 24, 24, 10%);}"
    "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:rgba(24, 24, 24, 10%);}"
    "QScrollBar::handle:vertical{background:rgba(205, 181, 107, 1);min-height:50px;}"
    "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{border:none;background:none;width:6px;"
    "height:0px;}";

// widget->font() gives a copy, so the family and scaled size filled in by the font manager take
// effect only through the final setFont().
void setPixelFont(QWidget* widget, int designPx, float scale)
{
    QFont font = widget->font();
    LdFontManager::instance()->fontFamily(font, LdFontManager::defaultFontFamily(),
                                          LdDpiCallbacks::length(designPx, scale));
    widget->setFont(font);
}
} // namespace

LdGameNotesDialog::LdGameNotesDialog() : LdBaseDialog(QStringLiteral(":/ld/backgroud/placard.png"))
{
    setObjectName(QStringLiteral("LdGameNotesDialog"));
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setStyleSheet(LdDialogLooks::dialogStyle());
    // The dialog watches itself, so eventFilter() sees a key before QDialog's own key handling,
    // which would reject the dialog on Escape.
    installEventFilter(this);
    const float scale = LdUIManager::getInstance()->getDPIScale();
    m_fScale = scale;

    m_pMainLayout = new QVBoxLayout(this);
    m_pMainLayout->setSpacing(0);

    auto* titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    m_pTitleLayout = new QHBoxLayout(titleBar);
    m_pTitleLabel = new QLabel(titleBar);
    m_pTitleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_pTitleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pTitleLayout->addWidget(m_pTitleLabel, 1);
    m_pCloseBtn = LdDialogLooks::makeCloseButton(titleBar);
    m_pCloseBtn->setObjectName(QStringLiteral("closeButton"));
    m_pTitleLayout->addWidget(m_pCloseBtn);
    connect(m_pCloseBtn, &QPushButton::clicked, this, &QDialog::reject);
    m_pMainLayout->addWidget(titleBar);
    // titleBar is a local variable and is captured by value; the pointer stays good because the
    // dialog owns the widget.
    m_scaleCallbacks.add(
        [this, titleBar](float s) {
            titleBar->setFixedHeight(LdDpiCallbacks::length(kTitleBarHeight, s));
            m_pTitleLayout->setContentsMargins(LdDpiCallbacks::margins(kTitleMargins, s));
            setPixelFont(m_pTitleLabel, kTitleFontPx, s);
            m_pCloseBtn->setFixedSize(LdDpiCallbacks::size(kCloseButtonSize, s));
        },
        scale);

    m_pContentLayout = new QVBoxLayout();
    auto* notesRow = new QHBoxLayout();
    notesRow->setContentsMargins(0, 0, 0, 0);
    notesRow->setSpacing(0);
    m_pNotes = new QTextEdit(this);
    m_pNotes->setObjectName(QStringLiteral("notesView"));
    m_pNotes->setReadOnly(true);
    m_pNotes->setFrameShape(QFrame::NoFrame);
    // Nothing becomes unreachable without this bar: QTextEdit wraps lines at the widget width by
    // default.
    m_pNotes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pNotes->setStyleSheet(QString::fromLatin1(kNotesStyle));
    m_pNotes->verticalScrollBar()->setStyleSheet(QString::fromLatin1(kScrollBarStyle));
    notesRow->addWidget(m_pNotes);
    m_pContentLayout->addLayout(notesRow);
    m_pMainLayout->addLayout(m_pContentLayout);
    m_scaleCallbacks.add(
        [this](float s) {
            setFixedSize(LdDpiCallbacks::size(kDialogSize, s));
            m_pMainLayout->setContentsMargins(LdDpiCallbacks::margins(kMainMargins, s));
            m_pContentLayout->setContentsMargins(LdDpiCallbacks::margins(kContentMargins, s));
            setPixelFont(m_pNotes, kNotesFontPx, s);
        },
        scale);
}

LdGameNotesDialog::~LdGameNotesDialog() = default;

void LdGameNotesDialog::setTitle(const QString& text)
{
    m_pTitleLabel->setText(text);
    setWidgetTextColor(m_pTitleLabel, QColor(51, 51, 51));
}

// setPlainText() replaces the document's content and with it the block formats, so the spacing has
// to be applied after it on each call.
void LdGameNotesDialog::setContent(const QString& text)
{
    m_pNotes->setPlainText(text);
    applyLineSpacing(m_fScale);
}

// The factor is stored for later setContent() calls, and the notes already shown are respaced at
// once.
void LdGameNotesDialog::setScale(float factor)
{
    m_fScale = factor;
    m_scaleCallbacks.apply(factor);
    applyLineSpacing(factor);
}

// Walks all blocks (one per line of the plain text) and merges in just the line height, which
// leaves their other format properties alone. At factor 1.5 the distance is 10 * 1.5 = 15.
void LdGameNotesDialog::applyLineSpacing(float factor)
{
    QTextDocument* document = m_pNotes->document();
    QTextCursor cursor(document);
    QTextBlockFormat format;
    format.setLineHeight(kLineHeight * factor, QTextBlockFormat::LineDistanceHeight);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        cursor.setPosition(block.position());
        cursor.mergeBlockFormat(format);
    }
}

// Both press and release of Escape are consumed. Keys a child such as the notes view leaves
// unhandled travel up to the dialog and are caught here too; everything else goes on to the base
// class.
bool LdGameNotesDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            return true;
    }
    return LdBaseDialog::eventFilter(watched, event);
}
