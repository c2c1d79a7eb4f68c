// Every language as an X server shows it, at UI scale 1.0 and 1.5: the game panels of the main
// window in their states, the settings dialog, the launcher's update dialog and the main alerts
// and pop-ups, each built with the translation of its row installed. For every label and button
// the text must fit (its font's width and height against the room the widget gives its text, and
// inside every parent up to the window), and the window must show the row's language (no Simplified
// Chinese left in another language). Each shot is saved under the build folder
// (screenshots/translations/<window>_<language>_<scale>.png) for looking at.
#include "../updatedialog/UpdateDialogScenario.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "LdTestScreenshot.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "System/LdlanguageManager.h"
#include "UiState/LdUIManager.h"
#include "Update/LdAccountManager.h"
#include "Widget/AlertDlg/LdAccountVerifyDialog.h"
#include "Widget/AlertDlg/LdAlertDialog.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/AlertDlg/LdDiskAlert.h"
#include "Widget/AlertDlg/LdDiskSpaceNotEnoughAlert.h"
#include "Widget/AlertDlg/LdErrorDialog.h"
#include "Widget/AlertDlg/LdNotifyDlg.h"
#include "Widget/Common/LdLogDialog.h"
#include "Widget/Home/Game/LdCheckGameFiles.h"
#include "Widget/Home/Game/LdDownloadGame.h"
#include "Widget/Home/Game/LdGameNotesDialog.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"
#include "Widget/Home/Game/LdStartupGame.h"
#include "Widget/Setting/LdDownloadBottomWidget.h"
#include "Widget/Setting/LdPlacardDialog.h"
#include "Widget/Setting/LdSettingDialog.h"
#include "Widget/SocialMedia/LdCircleImage.h"
#include "Widget/SocialMedia/LdSocialCellWidget.h"
#include "Widget/SocialMedia/LdSocialEntry.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QTranslator>
#include <QtMath>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
// The Chinese source text is itself the lookup key, and QCoreApplication::translate returns it
// unchanged when no installed translator knows the pair. A wrong context or a source edited by one
// character therefore shows up as Chinese text, which untranslatedTexts can then report.
QString translated(const char* context, const char* source)
{
    return QCoreApplication::translate(context, source);
}

// Characters only Simplified Chinese writes this way (Japanese and Traditional Chinese write them
// otherwise): a window of another language that shows one shows an untranslated text.
const QString kSimplifiedOnly =
    QStringLiteral("载设启戏试择录网络误请确认验证资运进这为们时间开关闭话协议隐权暂续异览迁压优户");

// Covers the basic block of unified ideographs. Kana, Hangul and full-width punctuation such as 【
// (U+3010) lie outside it and do not count.
bool isHan(QChar c)
{
    return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF;
}

// The text a widget draws and where: the room the widget gives it, the size it takes in the
// widget's font, and where its glyphs' ink lands (all in the widget's coordinates).
struct TextSpot
{
    QWidget* widget = nullptr;
    // What the reader sees, with rich text markup removed. A button's text keeps its mnemonic
    // ampersands here, although they are left out of need.
    QString plain;
    // The room after margins, the style's own frame and, for buttons with a known picture, its
    // ornaments. It can be empty, and then no text fits.
    QRect area;
    QSize need;
    // Tight only vertically: the top comes from the first line's glyphs and the bottom from the
    // last line's. Horizontally it spans the whole of need's width. It may start at negative
    // coordinates when the text is taller than the widget.
    QRect ink;
};

// Follows QLabel's own choice: under AutoText the content decides, so a translation that gains a
// tag switches the label to rich text and must be measured by the document path in spotOf.
bool isRich(const QLabel* label)
{
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// The clear middle of each button picture, in the picture's own width: its end ornaments (stars,
// lines, rounded or cut corners) take the rest. Pictures are stretched over the button.
struct PictureRoom
{
    // A picture is recognised by how its base name starts and ends, so one entry serves the
    // variants that differ in between. An empty suffix accepts any ending.
    const char* prefix;
    const char* suffix;
    int width;
    int left;
    // Exclusive, so right - left is the clear width: 354 - 100 leaves 254 of 454.
    int right;
};
// Searched from the start and the first match wins, so an entry with a shorter prefix must come
// after a more specific one. A picture without an entry counts as clear over its whole width.
const PictureRoom kPictureRooms[] = {
    {"priacy_bg", "", 160, 17, 143},           {"btn_confirm_", "_230_52", 230, 22, 208},
    {"btn_confirm_", "_192_52", 192, 22, 170}, {"btn_cancel_", "_230_52", 230, 8, 222},
    {"btn_cancel_", "_192_52", 192, 8, 184},   {"btn_download_", "_160_56", 160, 8, 152},
    {"startup_", "", 454, 100, 354},           {"btn_install_", "", 280, 70, 210},
};

// The part of area its button's picture leaves clear for text.
QRect clearOfPicture(const QAbstractButton* button, const QRect& area)
{
    static const QRegularExpression re(QStringLiteral("border-image:\\s*url\\(([^)]+)\\)"));
    // Only the button's own style sheet is read, and the first border-image in it is taken. A
    // picture inherited from a parent's sheet is not seen, and the full area is then used.
    const QRegularExpressionMatch match = re.match(button->styleSheet());
    if (!match.hasMatch())
        return area;
    const QString name = QFileInfo(match.captured(1)).completeBaseName();
    for (const PictureRoom& room : kPictureRooms) {
        if (!name.startsWith(QLatin1String(room.prefix)) || !name.endsWith(QLatin1String(room.suffix)))
            continue;
        const int w = button->width();
        // Scales the clear part with the stretched picture, multiplying before dividing so that
        // integer division loses less than a pixel. A 280-wide picture on a 420-wide button with
        // room 70 to 210 gives x = 420 * 70 / 280 = 105 and a width of 420 * 140 / 280 = 210.
        const QRect clear(w * room.left / room.width, 0, w * (room.right - room.left) / room.width,
                          button->height());
        // Intersecting can only shrink the style's area, so the tighter of the two limits holds.
        return area.intersected(clear);
    }
    return area;
}

// Where the glyphs of plain (laid out as need, aligned in area) put ink: a line box is taller than
// its glyphs, so a box a little taller than its widget still shows every glyph whole.
QRect inkOf(const QFont& font, const QString& plain, const QSize& need, const QRect& area,
            Qt::Alignment alignment)
{
    const QFontMetrics metrics(font);
    // Splitting gives at least one element even for an empty string, so first() and last() are
    // valid. Lines made by word wrap are not separate here: a wrapped paragraph is measured as
    // one, and its tallest and deepest glyphs stand for its first and last line.
    const QStringList lines = plain.split('\n');
    const QRect firstInk = metrics.tightBoundingRect(lines.first());
    const QRect lastInk = metrics.tightBoundingRect(lines.last());
    int top = area.top();
    // With more text than room the difference is negative and the text sticks out on both sides:
    // 48 needed in an area 20 high starts 14 above it. That negative top is what clippedTexts
    // looks for.
    if (alignment & Qt::AlignVCenter)
        top = area.top() + (area.height() - need.height()) / 2;
    else if (alignment & Qt::AlignBottom)
        top = area.bottom() + 1 - need.height();
    // Any alignment other than centre or right, justified included, starts at the left edge.
    int left = area.left();
    if (alignment & Qt::AlignHCenter)
        left = area.left() + (area.width() - need.width()) / 2;
    else if (alignment & Qt::AlignRight)
        left = area.right() + 1 - need.width();
    // tightBoundingRect is relative to the baseline: top() is minus the ink's ascent.
    const int inkTop = top + metrics.ascent() + std::min(0, firstInk.top());
    // The baseline of the last line lies one descent above the end of the text block. With top 5,
    // ascent 15, descent 4, need height 19 and ink from -11 to 3, the ink runs from 5 + 15 - 11 =
    // 9 to 5 + 19 - 4 + 3 = 23. The clamps to 0 keep the baseline inside the ink when all glyphs
    // lie above or below it.
    const int inkBottom = top + need.height() - metrics.descent() + std::max(0, lastInk.bottom());
    // QRect built from two points includes both, hence the - 1 on the right edge.
    return QRect(QPoint(left, inkTop), QPoint(left + need.width() - 1, inkBottom));
}

// Fills spot for a label or a button and returns true. It returns false for other widgets and for
// blank texts, and then only the widget field is set, so callers must skip the rest. Text in line
// edits, combo boxes and custom-painted widgets is not measured.
bool spotOf(QWidget* widget, TextSpot* spot)
{
    spot->widget = widget;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (label->text().trimmed().isEmpty())
            return false;
        // contentsRect() leaves out the frame and contents margins but not QLabel's separate
        // margin property, so that is taken off by hand.
        const int margin = label->margin();
        spot->area = label->contentsRect().adjusted(margin, margin, -margin, -margin);
        // Turns leading and trailing alignment into real left and right for the label's direction,
        // so inkOf need not know about right-to-left layouts.
        const Qt::Alignment alignment = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
        if (isRich(label)) {
            QTextDocument doc;
            doc.setDefaultFont(label->font());
            // A QTextDocument has a margin of its own by default, which would add to both
            // dimensions and report texts that fit.
            doc.setDocumentMargin(0);
            doc.setHtml(label->text());
            // Taken from the document rather than the label, so tags and attribute values never
            // count as shown characters in the language check.
            spot->plain = doc.toPlainText();
            // The width has to be set before the size is read, because the height depends on where
            // the lines break.
            if (label->wordWrap())
                doc.setTextWidth(spot->area.width());
            // Once wrapped, size() reports the width that was set, so idealWidth() is used to get
            // the width the lines really take. Rounding up keeps a fraction of a pixel from being
            // lost: 100.2 needs 101.
            spot->need = QSize(qCeil(label->wordWrap() ? doc.idealWidth() : doc.size().width()),
                               qCeil(doc.size().height()));
        } else {
            spot->plain = label->text();
            // As QLabel lays its text out.
            int flags = int(alignment & ~(Qt::AlignVCenter | Qt::AlignHCenter));
            if (label->wordWrap())
                flags |= Qt::TextWordWrap;
            // Without wrapping, the 2000-wide box serves as room enough for the text's natural
            // width. With wrapping, lines break only between words, so a single long word still
            // comes out wider than the area and is reported by clippedTexts.
            spot->need = label->fontMetrics()
                             .boundingRect(0, 0, label->wordWrap() ? spot->area.width() : 2000, 2000, flags,
                                           label->text())
                             .size();
        }
        spot->ink = inkOf(label->font(), spot->plain, spot->need, spot->area, alignment);
        return true;
    }
    auto* button = qobject_cast<QAbstractButton*>(widget);
    if (!button || button->text().trimmed().isEmpty())
        return false;
    spot->plain = button->text();
    // subElementRect() works from the option, not the button, so the state, rectangle, text and
    // icon have to be copied into it first.
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    // The icon shares the contents rectangle with the text, so its width plus a gap of 4 is added
    // to the need: a text 90 wide beside a 16-wide icon needs 110.
    int iconRoom = option.icon.isNull() ? 0 : option.iconSize.width() + 4;
    Qt::Alignment alignment = Qt::AlignCenter;
    // Radio buttons and check boxes have their own contents rectangle, which already leaves out
    // the indicator, and draw their text from the left instead of centred.
    if (qobject_cast<QRadioButton*>(button) || qobject_cast<QCheckBox*>(button)) {
        element = qobject_cast<QRadioButton*>(button) ? QStyle::SE_RadioButtonContents
                                                      : QStyle::SE_CheckBoxContents;
        iconRoom = 0;
        alignment = Qt::AlignLeft | Qt::AlignVCenter;
    }
    spot->area = clearOfPicture(button, button->style()->subElementRect(element, &option, button));
    // As the button measures itself for its size hint.
    const QSize text = QFontMetrics(button->font()).size(Qt::TextShowMnemonic, button->text());
    // The mnemonic flag above keeps an ampersand that only marks a shortcut from adding to the
    // width.
    spot->need = QSize(text.width() + iconRoom, text.height());
    spot->ink = inkOf(button->font(), spot->plain, spot->need, spot->area, alignment);
    return true;
}

// Gives one line per text, such as QLabel#narrow "text", with line breaks escaped so that joined
// reports stay readable. checksFindClippedAndUntranslatedTexts searches for the object name
// followed by a space, so this format must keep both. Passing all values to one arg() call means a
// %1 inside a shown text is not replaced.
QString describe(const TextSpot& spot)
{
    return QStringLiteral("%1#%2 \"%3\"")
        .arg(QString::fromLatin1(spot.widget->metaObject()->className()), spot.widget->objectName(),
             QString(spot.plain).replace('\n', "\\n"));
}

// Every visible text of window that does not fit where its widget draws it: wider than the
// widget's room for it, glyphs beyond the widget's top or bottom, or reaching outside a parent
// (which cuts it off).
QStringList clippedTexts(QWidget* window)
{
    QStringList out;
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    // findChildren() returns only descendants, and the window may itself be a label or button.
    widgets.prepend(window);
    for (QWidget* widget : qAsConst(widgets)) {
        // isVisibleTo() asks whether the widget would show when the window does, so parts hidden
        // for the current state, such as a left alert button, are left out.
        if (!widget->isVisibleTo(window) && widget != window)
            continue;
        TextSpot spot;
        if (!spotOf(widget, &spot))
            continue;
        const QString sizes = QStringLiteral(" needs %1x%2, has %3x%4")
                                  .arg(spot.need.width())
                                  .arg(spot.need.height())
                                  .arg(spot.area.width())
                                  .arg(spot.area.height());
        // Compared with the area rather than the widget's width, so text running over a picture's
        // ornaments or into a margin counts even though it would still be drawn.
        if (spot.need.width() > spot.area.width()) {
            out << describe(spot) + sizes;
            continue;
        }
        // Here the ink is compared with the widget itself, because the area may be shorter than a
        // line box without any glyph being cut. bottom() is the last row used, so it must stay
        // below height().
        if (spot.ink.top() < 0 || spot.ink.bottom() >= widget->height()) {
            out << describe(spot) + sizes + QStringLiteral(" (glyphs cut at the top or bottom)");
            continue;
        }
        // Walks outwards from the widget and includes the window as the last parent tested. A text
        // that fits its own widget can still be cut by any of them. The window's own text has no
        // parent to be tested against.
        for (QWidget* parent = widget->parentWidget(); parent && widget != window;
             parent = parent->parentWidget()) {
            const QRect inParent(widget->mapTo(parent, spot.ink.topLeft()), spot.ink.size());
            if (!parent->rect().contains(inParent)) {
                out << describe(spot) + QStringLiteral(" is cut off by %1#%2")
                                            .arg(QString::fromLatin1(parent->metaObject()->className()),
                                                 parent->objectName());
                // Reports the innermost parent that cuts the text and stops, so one text gives one
                // problem.
                break;
            }
            if (parent == window)
                break;
        }
    }
    return out;
}

// Visible texts of window that are not in language code.
QStringList untranslatedTexts(QWidget* window, const QString& code)
{
    QStringList out;
    // The source texts are Simplified Chinese, so nothing can count as untranslated in that
    // language.
    if (code == QLatin1String("zh-hans"))
        return out;
    // These languages use Han characters themselves, so only characters from the Simplified list
    // give a text away there.
    const bool writesHan = code == QLatin1String("zh-hant") || code == QLatin1String("ja");
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* widget : qAsConst(widgets)) {
        if (!widget->isVisibleTo(window) && widget != window)
            continue;
        TextSpot spot;
        if (!spotOf(widget, &spot))
            continue;
        for (const QChar c : qAsConst(spot.plain)) {
            // The list test cannot catch everything: 提示 contains no listed character and passes
            // for Japanese and Traditional Chinese even if it was never translated. In other
            // languages a single Han character is enough.
            if (writesHan ? kSimplifiedOnly.contains(c) : isHan(c)) {
                out << describe(spot);
                break;
            }
        }
    }
    return out;
}

// The folder is placed beside the one named by LD_TEST_BIN_DIR. mkpath() also succeeds when it
// exists, so it can be called for each shot, and a new run overwrites files of the same name.
QString shotFolder()
{
    const QString dir = qEnvironmentVariable("LD_TEST_BIN_DIR") + "/../screenshots/translations";
    QDir().mkpath(dir);
    return dir;
}

// The row's language and UI scale for the life of the object.
class Language
{
public:
    // Must be constructed before the window under test, whose texts are looked up while it is
    // built. A failed load does not throw. It is kept for loaded(), which each test checks first.
    Language(const QString& code, float scale) : m_strCode(code), m_fScale(scale)
    {
        m_bLoaded = m_translator.load(QStringLiteral(":/ld/lanague/lanague_%1.qm").arg(code));
        QCoreApplication::installTranslator(&m_translator);
        // The scale goes into the shared UI manager, so it outlasts this object unless the
        // destructor puts it back.
        LdUIManager::getInstance()->setDPIScale(scale);
    }
    // Undoes both shared settings, also when a failed QVERIFY returns early from a test. Windows
    // declared after this object are destroyed before it, so they live entirely under their own
    // language and scale.
    ~Language()
    {
        QCoreApplication::removeTranslator(&m_translator);
        LdUIManager::getInstance()->setDPIScale(1.0f);
    }
    // A copy's destructor would reset the scale while the first object is still in use.
    Language(const Language&) = delete;
    Language& operator=(const Language&) = delete;

    bool loaded() const { return m_bLoaded; }
    float scale() const { return m_fScale; }
    int px(int design) const { return int(design * m_fScale); }
    QString name(const QString& window) const
    {
        // For example settings_de_1.5. One fixed decimal keeps scale 1 as 1.0 in the file name.
        return QStringLiteral("%1_%2_%3").arg(window, m_strCode, QString::number(double(m_fScale), 'f', 1));
    }

    // Shows window, keeps its shot and lists every problem of its texts.
    QStringList check(QWidget* window, const QString& what) const
    {
        // Returned as a problem instead of failing at once, so the test goes on to its other
        // windows.
        if (!LdTestScreenshot::showAndWait(window))
            return {what + ": not shown"};
        // Laid out and painted before the shot.
        for (int i = 0; i < 3; ++i) {
            // Handling one layout request can post another for the parent, so a single pass may
            // leave outer widgets at their old size. Repeating it lets the sizes settle before
            // they are measured.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        QTest::qWait(50);
        // Saved before the texts are checked, so a failing window has its picture too.
        LdTestScreenshot::grab(window).save(shotFolder() + "/" + name(what) + ".png");
        QStringList problems;
        for (const QString& p : clippedTexts(window))
            problems << what + ": " + p;
        for (const QString& p : untranslatedTexts(window, m_strCode))
            problems << what + ": untranslated " + p;
        // Lets the same window be shown afresh for its next state and keeps it from lying over the
        // next window.
        window->hide();
        return problems;
    }

private:
    // Qt keeps only a pointer to an installed translator, so it has to live as long as the row
    // does.
    QTranslator m_translator;
    QString m_strCode;
    float m_fScale;
    bool m_bLoaded = false;
};

// A stand-in for the main window's game column: the home background with one panel in the column
// the download home page gives its panels (454 wide at scale 1.0), above the bottom edge.
class Stage : public QWidget
{
public:
    // Takes over the panel: it becomes a child and is deleted with the stage, which is why the
    // tests create panels with new and never delete them. Set the panel's texts first, since its
    // height is read here once.
    Stage(QWidget* panel, float scale)
    {
        setWindowFlags(Qt::FramelessWindowHint);
        const int column = int(454 * scale);
        const int side = int(64 * scale);
        const int bottom = int(56 * scale);
        panel->setParent(this);
        // The width is fixed before adjustSize(), so the height is worked out for text wrapped at
        // the real column width.
        panel->setFixedWidth(column);
        panel->adjustSize();
        // The larger value wins, so a panel whose minimum height exceeds its adjusted one is not
        // given too little room.
        const int height = std::max(panel->height(), panel->minimumSizeHint().height());
        // At scale 1.5 the column is 681 and each side 96, so the stage is 873 wide. It keeps this
        // size, so later states shown on the same stage must fit the height of the first.
        setFixedSize(column + 2 * side, height + 2 * bottom);
        panel->move(side, bottom);
        m_background = QPixmap(":/ld/backgroud/home.png");
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The bottom-left corner of the home page, where the column stands.
        const QRect source(0, m_background.height() - height() * m_background.width() / 1920,
                           width() * m_background.width() / 1920, height() * m_background.width() / 1920);
        // The source rectangle is in picture pixels, with the picture's full width standing for
        // 1920 page units. For a picture 3840 wide, a 582-wide stage takes 1164 picture pixels and
        // shrinks them to fit.
        painter.drawPixmap(rect(), m_background, source);
    }

private:
    QPixmap m_background;
};

// What the game panels work with, over a temporary folder.
struct PanelServices
{
    // Declared first and therefore destroyed last, so the folder still exists while the other
    // members shut down.
    QTemporaryDir dir;
    std::unique_ptr<LdFilePreference> preference;
    LdChunkDownloadManager chunk;
    // Takes the address of chunk, so chunk has to stay declared before it.
    LdGameFileDataManager store{&chunk};
    std::unique_ptr<LdGameFileManager> files;
    std::unique_ptr<LdSystem> system;
    // Separate from the shared instance that Language sets, so the scale has to be given to both.
    LdUIManager ui;

    explicit PanelServices(float scale)
    {
        QDir().mkpath(dir.path() + "/prefs");
        preference = std::make_unique<LdFilePreference>(dir.path() + "/prefs");
        // These are plain pointers to members of this object, so a PanelServices must outlive
        // every panel made from it. gamePanels declares it ahead of all its stages.
        LdGameFileManager::Services s;
        s.preference = preference.get();
        s.chunk = &chunk;
        s.store = &store;
        files = std::make_unique<LdGameFileManager>(s);
        files->setInstallDirectory(dir.path() + "/Games/Glimmer Reach Game");
        files->setRemoteTotalSize(3435973837LL); // 3.20GB
        system = std::make_unique<LdSystem>(dir.path() + "/app");
        ui.setDPIScale(scale);
    }

    // The panel comes back without a parent, and the caller passes it on to a Stage.
    LdStartupGame* startupPanel(bool isUpdate)
    {
        LdStartupGame::Services s;
        s.ui = &ui;
        s.fileManager = files.get();
        s.dataManager = &store;
        return new LdStartupGame(isUpdate, s);
    }

    LdStartDownloadGame* startDownloadPanel()
    {
        LdStartDownloadGame::Services s;
        s.fileManager = files.get();
        s.system = system.get();
        s.ui = &ui;
        s.gameExePath = [] { return QString(); };
        // A fixed amount, 120 * 1024³ bytes, keeps the text and its width independent of the disk
        // of the machine running the test.
        s.freeSpace = [](const QString&) { return 128849018880LL; }; // 120.00GB
        return new LdStartDownloadGame(s);
    }
};

// A common alert as the launcher builds it: title, text and button texts of their contexts.
struct AlertCase
{
    // Names the shot and starts each problem line.
    const char* name;
    const char* context;
    const char* title;
    // Already translated, unlike the other texts, because some are joined from several pieces or
    // have a number filled in. The rest are source texts looked up when the alert is built.
    QString text;
    const char* leftContext;
    const char* left;
    const char* rightContext;
    const char* right;
    // False gives a one-button alert. Its left text is then hidden and not checked.
    bool leftVisible;
};
} // namespace

class TestTranslationScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure in initTestCase stops all the tests, so no row is judged by the font sizes of
        // another platform.
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
        LdAccountManager::createInstance(nullptr);
        QList<LdlanguageManager::LanguagePair> offered;
        LdlanguageManager(QString()).getSupportLanguageList(offered);
        // Without this, an empty list would leave only the zh-hans rows, and the tests would pass
        // having checked no translation.
        QVERIFY(offered.size() >= 7);
        // Lower case because the codes become part of the .qm resource name and are compared with
        // zh-hant and ja.
        for (const auto& pair : offered)
            m_lstLanguages << pair.first.toLower();
        // The language the texts are written in, shown when the choice file names it.
        m_lstLanguages << QStringLiteral("zh-hans");
    }

    // The checks themselves: a label or button too small for its text, a text running out of its
    // parent, and another language's characters are each found; fitting texts are not.
    void checksFindClippedAndUntranslatedTexts()
    {
        QWidget window;
        window.setFixedSize(300, 200);
        auto* fits = new QLabel(QStringLiteral("OK"), &window);
        fits->setGeometry(10, 10, 200, 40);
        // Has 40 pixels for a long unwrapped line, so the width test must find it.
        auto* narrow = new QLabel(QStringLiteral("Herunterladen und installieren"), &window);
        narrow->setObjectName("narrow");
        narrow->setGeometry(10, 60, 40, 40);
        auto* wrapped = new QLabel(
            QStringLiteral("Eine sehr lange Zeile, die umbricht und umbricht und umbricht"), &window);
        wrapped->setObjectName("wrapped");
        wrapped->setWordWrap(true);
        // Each word fits into 120 pixels, but the wrapped lines need far more than 20 in height,
        // so this one exercises the glyph test.
        wrapped->setGeometry(10, 110, 120, 20);
        auto* button = new QPushButton(QStringLiteral("Jetzt neu starten"), &window);
        button->setObjectName("button");
        button->setGeometry(150, 10, 40, 30);
        auto* outside = new QWidget(&window);
        outside->setGeometry(200, 150, 60, 30);
        auto* runsOut = new QLabel(QStringLiteral("Weit"), outside);
        runsOut->setObjectName("runsOut");
        // The label is wide enough for its own text but starts at 40 in a parent 60 wide. Only 20
        // pixels remain, so just the walk through the parents can find it.
        runsOut->setGeometry(40, 0, 80, 30);
        auto* chinese = new QLabel(QStringLiteral("下载"), &window);
        chinese->setObjectName("chinese");
        chinese->setGeometry(220, 60, 70, 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QString found = clippedTexts(&window).join('\n');
        // The space after the name makes it match a whole object name, as describe() puts one
        // before the quote.
        for (const char* name : {"narrow", "wrapped", "button", "runsOut"})
            QVERIFY2(found.contains(QString("#%1 ").arg(name)),
                     qPrintable(name + QString(" not found in:\n") + found));
        // The fitting label has no object name, so it is looked for by its text. The Chinese label
        // fits as well: the two checks must not report each other's faults.
        QVERIFY2(!found.contains("\"OK\"") && !found.contains("#chinese"), qPrintable(found));
        // Exactly one, so the German labels are proven not to be reported along with it.
        QCOMPARE(untranslatedTexts(&window, "de").size(), 1);
        QVERIFY(untranslatedTexts(&window, "de").first().contains("#chinese"));
        QCOMPARE(untranslatedTexts(&window, "ja").size(), 1); // 载 is written 載 in Japanese
        QVERIFY(untranslatedTexts(&window, "zh-hans").isEmpty());
    }

    // Qt Test calls the _data function before its test and runs the test once for each row it
    // adds.
    void settingsDialog_data() { rows(); }
    void settingsDialog()
    {
        QFETCH(QString, code);
        QFETCH(float, scale);
        Language language(code, scale);
        QVERIFY(language.loaded());
        // Shared state that outlives the dialog, so it is cleared again below.
        LdUIManager::getInstance()->setRedirectPath("/home/player/Games/Glimmer Reach");
        QStringList problems;
        {
            LdSettingDialog dialog;
            problems << language.check(&dialog, "settings");
            // The limit row with its edit enabled.
            dialog.findChild<QRadioButton*>("limit")->setChecked(true);
            // The same dialog is checked again, so the second state starts from the first one's
            // size and texts.
            problems << language.check(&dialog, "settings_limit");
        }
        // Cleared before the verdict, because a failing QVERIFY2 returns at once and would leave
        // the path set for the following tests.
        LdUIManager::getInstance()->setRedirectPath(QString());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    void gamePanels_data() { rows(); }
    void gamePanels()
    {
        QFETCH(QString, code);
        QFETCH(float, scale);
        Language language(code, scale);
        QVERIFY(language.loaded());
        QStringList problems;
        PanelServices services(scale);

        {
            LdStartDownloadGame* panel = services.startDownloadPanel();
            panel->setDPIScale(scale);
            panel->setLatestVersion("1.2.0");
            panel->updateSpaceInfo();
            // Built only after the version and space texts are in place, so its height allows for
            // them.
            Stage stage(panel, scale);
            problems << language.check(&stage, "start_download");
        }
        {
            auto* panel = new LdDownloadGame();
            panel->setDPIScale(scale);
            panel->setVersion("1.2.0");
            panel->setSpeed("12.35MB");
            panel->setLeftTime("00:12:48");
            panel->setProgress(37.5f, "1.20GB/3.20GB");
            panel->setPauseState(true);
            panel->setTipText(
                translated("LdDownHomeWidget", "正在为您下载缺失或异常的游戏资源，请耐心等待..."), false);
            Stage stage(panel, scale);
            problems << language.check(&stage, "download");
            panel->setTipText(
                translated("LdDownHomeWidget", "检查到部分游戏文件下载错误，正在为您重新下载..."), false);
            // Shown on the stage sized for the first tip, so a longer second tip has to fit the
            // same room.
            problems << language.check(&stage, "download_retry");
        }
        {
            auto* panel = new LdCheckGameFiles(&services.store);
            panel->setDPIScale(scale);
            panel->setProgress(42.0f, "42.00%");
            Stage stage(panel, scale);
            problems << language.check(&stage, "check_files");
        }
        // The installed game: ready with the pre-download offered.
        {
            LdStartupGame* panel = services.startupPanel(false);
            panel->setDPIScale(scale);
            panel->setLatestVersion("1.3.0");
            panel->setCurrentVersion("1.2.0");
            panel->SetPreDownloadEnable(true);
            Stage stage(panel, scale);
            problems << language.check(&stage, "startup_ready");
            // From here on the one panel is led through its states in order, each building on the
            // calls before it.
            panel->enableGameBtn(false, translated("LdDownHomeWidget", "正在检查更新"));
            problems << language.check(&stage, "startup_checking_update");
            panel->setGameRunning(true);
            problems << language.check(&stage, "startup_running");
        }
        // An update with its pre-download checked, downloading, paused and done.
        {
            LdStartupGame* panel = services.startupPanel(true);
            panel->setDPIScale(scale);
            panel->setLatestVersion("1.3.0");
            panel->setCurrentVersion("1.2.0");
            panel->SetPreDownloadEnable(true);
            // click() runs the connected slots before it returns, so the panel has handled the
            // start of its pre-download when the progress is set. The lookup relies on the object
            // name, which must not be changed on the panel alone.
            panel->findChild<QPushButton*>("startPreDownloadBtn")->click();
            panel->setPreDownloadCheckProgress(12.0f);
            Stage stage(panel, scale);
            problems << language.check(&stage, "startup_predownload_checking");
            panel->setPreDownloadDownloading();
            panel->setPreDownloadProgress(40.0f, "1.28GB/3.20GB", "12.35MB");
            panel->setPreDownloadTip(
                translated("LdDownHomeWidget", "正在合并和校验文件完整性，请耐心等待..."));
            problems << language.check(&stage, "startup_predownload_downloading");
            // The downloading state has to be set before this click, which is meant to pause it.
            panel->findChild<QPushButton*>("m_controlButton")->click();
            problems << language.check(&stage, "startup_predownload_paused");
            panel->setPreDownloadFinished();
            // The merging tip from the downloading state would otherwise be carried into the
            // finished shot.
            panel->setPreDownloadTip(QString());
            problems << language.check(&stage, "startup_predownload_finished");
        }
        // Judged only at the end, so one run lists the problems of every panel of the row.
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    void launcherUpdateDialog_data() { rows(); }
    void launcherUpdateDialog()
    {
        QFETCH(QString, code);
        QFETCH(float, scale);
        Language language(code, scale);
        QVERIFY(language.loaded());
        UpdateDialogTest::Scenario scenario;
        QVERIFY(scenario.isValid());
        QStringList problems;
        // The dialog gets a plain pointer to the scenario's manager. The scenario is declared
        // first and so is destroyed after it.
        LdPlacardDialog dialog(1, false, scenario.manager.get());
        dialog.setScale(scale);
        dialog.setTitle(translated("LdHomeWidget", "启动器版本更新"));
        dialog.setContent(QStringLiteral("1.7.2.0"));
        LdDownloadBottomWidget* bar = dialog.downloadBar();
        problems << language.check(&dialog, "launcher_update_ready");
        // The states are set directly on the bar, so the shots do not depend on a real download's
        // timing.
        bar->setState(LdDownloadBottomWidget::Downloading);
        // The figures agree with each other: 40% of 195.31MB is about 78.13MB, and the remaining
        // 117.18MB takes 3 seconds at 39.06MB a second.
        bar->setProgress(40.0f, QStringLiteral("78.13MB/195.31MB"), QStringLiteral("00:00:03"),
                         QStringLiteral("39.06MB"));
        problems << language.check(&dialog, "launcher_update_downloading");
        bar->setState(LdDownloadBottomWidget::Paused);
        problems << language.check(&dialog, "launcher_update_paused");
        bar->setState(LdDownloadBottomWidget::Finished);
        problems << language.check(&dialog, "launcher_update_done");
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

    void alerts_data() { rows(); }
    void alerts()
    {
        QFETCH(QString, code);
        QFETCH(float, scale);
        Language language(code, scale);
        QVERIFY(language.loaded());
        QStringList problems;

        // Each piece is a key of its own, so they are translated separately and joined afterwards.
        // Looking up the joined text would find nothing. The two adjacent literals in the second
        // piece form one key.
        const QString repairText =
            translated("LdHomeWidget", "您确定要进行游戏客户端修复吗？") + "\n" +
            translated("LdHomeWidget", "修复前请确认已退出游戏，确定修复后，将对您当前已安装的游戏目录进行扫"
                                       "描和修复，请耐心等待。") +
            "\n" + translated("LdHomeWidget", "（预下载过程将终止，已下载进度会保存）");
        // Must not be made static: the texts are translated while the array is built, and a static
        // one would keep the first row's language for all rows. Numbers are filled in after the
        // lookup, since the key contains the %1 itself.
        const AlertCase cases[] = {
            {"alert_repair", "LdHomeWidget", "游戏修复提示", repairText, "LdCommonAlertManager", "取消",
             "LdCommonAlertManager", "确定", true},
            {"alert_repair_busy", "LdHomeWidget", "提示",
             translated("LdHomeWidget", "正在更新游戏客户端，请等待操作完成后重试。"), "LdCommonAlertManager",
             "取消", "LdCommonAlertManager", "确定", false},
            {"alert_missing_files", "LdDownHomeWidget", "提示",
             translated(
                 "LdDownHomeWidget",
                 "检查到部分游戏文件缺失，可能会影响到您的游戏体验，可以通过点击【修复】下载完整文件。"),
             "LdDownHomeWidget", "暂不修复", "LdDownHomeWidget", "立即修复", true},
            {"alert_move_failed", "LdDownHomeWidget", "提示",
             translated("LdDownHomeWidget", "迁移文件失败，检查到游戏文件缺失，点击【重试】下载缺失文件。"),
             "LdCommonAlert", "取消", "LdDownHomeWidget", "重试", true},
            {"alert_download_failed", "LdDownHomeWidget", "提示",
             translated("LdDownHomeWidget", "文件下载失败，请检查网络后重试。（错误：%1）").arg(-2),
             "LdCommonAlert", "取消", "LdDownHomeWidget", "重试", true},
            {"alert_game_index_failed", "LdDownHomeWidget", "提示",
             translated("LdDownHomeWidget", "获取游戏资源失败，请检查网络后重试。（错误：%1）").arg(404),
             "LdCommonAlert", "取消", "LdCommonAlert", "确定", false},
            {"alert_game_start_failed", "LdDownHomeWidget", "提示",
             translated("LdDownHomeWidget", "启动游戏失败，请检查游戏安装目录或点击右上角修复"),
             "LdCommonAlert", "取消", "LdCommonAlert", "确定", false},
            {"alert_game_running", "LdDownHomeWidget", "提示",
             translated("LdDownHomeWidget", "游戏运行中，请在退出游戏后操作"), "LdCommonAlert", "取消",
             "LdCommonAlert", "确定", false},
            {"alert_language_restart", "LdSettingDialog", "提示",
             translated("LdSettingDialog", "重新启动将改变语言,是否立即重启"), "LdSettingDialog", "稍后重启",
             "LdSettingDialog", "立即重启", true},
            {"alert_no_space", "LdStartDownloadGame", "提示",
             translated("LdStartDownloadGame", "磁盘空间不足，请清理空间后重试。"), "LdStartDownloadGame",
             "取消", "LdStartDownloadGame", "确定", false},
        };
        for (const AlertCase& c : cases) {
            // Titles and buttons are looked up in different contexts, as the same word may be
            // translated separately in each.
            LdCommonAlert alert(translated(c.context, c.title), c.text, translated(c.leftContext, c.left),
                                translated(c.rightContext, c.right));
            alert.setCancelVisible(c.leftVisible);
            problems << language.check(&alert, c.name);
        }

        // The exit questions.
        const struct
        {
            const char* name;
            const char* text;
        } exits[] = {
            {"exit_question_predownload", "正在预下载新版本，如退出程序将终止预下载，并保存下载进度。"},
            {"exit_question_install", "退出启动器会中断游戏安装，是否确认关闭？"},
            {"exit_question_repair", "正在修复游戏客户端，关闭将打断游戏修复，是否确定关闭？"},
            {"exit_question_download", "退出启动器会中断游戏下载，是否确认关闭？"}};
        for (const auto& exit : exits) {
            // All four questions use the LdHomeWidget context. The update dialog's own question
            // below uses another and is therefore built apart.
            LdAlertDialog alert(translated("LdHomeWidget", "提示"), translated("LdHomeWidget", exit.text));
            problems << language.check(&alert, exit.name);
        }
        {
            LdAlertDialog alert(translated("LdPlacardDialog", "退出"),
                                translated("LdPlacardDialog", "是否退出启动器？"));
            problems << language.check(&alert, "exit_question_update");
        }
        {
            LdDiskSpaceNotEnoughAlert alert(QStringLiteral("3.20GB"), QStringLiteral("1.05GB"),
                                            QStringLiteral("/home/player/Games/Glimmer Reach"),
                                            translated("LdStartupGame", "取消"),
                                            translated("LdStartupGame", "重试"));
            problems << language.check(&alert, "predownload_no_space");
        }
        for (bool install : {true, false}) {
            LdErrorDialog dialog(install);
            problems << language.check(&dialog, install ? "update_install_failed" : "update_download_failed");
        }
        {
            LdAccountVerifyDialog dialog;
            problems << language.check(&dialog, "account_verify_ask");
            // The later states put their texts into the same label and buttons.
            auto* body = dialog.findChild<QLabel*>("bodyLabel");
            auto* left = dialog.findChild<QPushButton*>("cancelButton");
            auto* right = dialog.findChild<QPushButton*>("confirmButton");
            // Stops before a null pointer is used if one of the object names has changed.
            QVERIFY(body && left && right);
            const struct
            {
                const char* name;
                const char* text;
                const char* rightText;
            } states[] = {
                {"account_verify_waiting",
                 "验证通过后，请点击【我已验证】继续下一步（请勿关闭此弹窗，关闭后需要重新验证）",
                 "我已验证"},
                {"account_verify_timed_out", "验证流程超时，请重新验证。", "重新验证"},
                {"account_verify_not_found", "未查询到验证结果，请确认登录情况或稍后再试。", "重试"},
                {"account_verify_server_error", "服务器错误，请重试", "重试"},
            };
            // Puts each state's texts in by hand, so no verification has to run. All three widgets
            // are set each time, because the dialog keeps what the previous state left.
            for (const auto& state : states) {
                body->setText(translated("LdAccountVerifyDialog", state.text));
                left->setText(translated("LdAccountVerifyDialog", "取消"));
                right->setText(translated("LdAccountVerifyDialog", state.rightText));
                problems << language.check(&dialog, state.name);
            }
        }
        // Every first and second line the home page gives the toast, the repair's results the
        // longest of them.
        const struct
        {
            const char* name;
            const char* title;
            const char* text; // null: the game's name
        } toasts[] = {{"toast_installed", "游戏安装完成", nullptr},
                      {"toast_repaired", "游戏修复完成", nullptr},
                      {"toast_repaired_downloaded", "游戏修复完成", "游戏修复完成，请开始游戏。"},
                      {"toast_repaired_complete", "游戏修复完成", "游戏文件完整，请开始游戏。"},
                      {"toast_updated", "游戏更新完成", nullptr}};
        for (const auto& t : toasts) {
            // A null text stands for the game's display name, which comes from the application
            // info and not from the translation lookup.
            const QString second =
                t.text ? translated("LdDownHomeWidget", t.text) : LdAppInfo::instance()->getGameDisplayName();
            // The last argument grows with the scale: 96 at 1.0 and 144 at 1.5. The QPointer
            // becomes null if the toast is deleted elsewhere, and deleting null does nothing.
            QPointer<LdNotifyDlg> toast =
                new LdNotifyDlg(translated("LdDownHomeWidget", t.title), second, 96.0 * double(scale));
            toast->show();
            // Looked at before it fades.
            for (QTimer* timer : toast->findChildren<QTimer*>())
                timer->stop();
            problems << language.check(toast, t.name);
            delete toast;
        }
        {
            QPointer<LdNotifyDlg> toast = new LdNotifyDlg(
                translated("LdHomeWidget", "无法连接服务器"),
                translated("LdHomeWidget", "稍后将自动重试"), 96.0 * double(scale));
            toast->show();
            for (QTimer* timer : toast->findChildren<QTimer*>())
                timer->stop();
            problems << language.check(toast, "toast_servers_unreachable");
            delete toast;
        }
        for (const char* folder : {"D:/Games/Glimmer Reach", "/home/player/Games/Glimmer Reach"}) {
            LdDiskAlert alert(QString::fromLatin1(folder));
            // The second character tells a drive path from a folder path, so the two shots get
            // different names.
            problems << language.check(&alert, folder[1] == ':' ? "disk_alert_drive" : "disk_alert_folder");
        }
        {
            LdLogDialog log;
            log.setDPIScale(scale);
            problems << language.check(&log, "install_log");
        }
        {
            LdGameNotesDialog notes;
            notes.setScale(scale);
            notes.setTitle(translated("LdStartupGame", "游戏版本更新"));
            notes.setContent(QStringLiteral("1.3.0"));
            problems << language.check(&notes, "game_notes");
        }
        {
            // The cell is given the entry's address, so the entry is declared first and outlives
            // it.
            LdSocialEntry entry;
            entry.name = QStringLiteral("forum");
            entry.jumpUrl = QStringLiteral("https://glimmer.test/forum");
            // Sized as its button sizes it.
            LdSocialCellWidget cell(&entry, true, nullptr, scale);
            cell.setMinimumWidth(int(LdCircleImage::kLinkCellWidth * scale));
            // Called after the minimum width is set, so that the fitted size can take it into
            // account.
            cell.fitSize();
            problems << language.check(&cell, "social_link_popup");
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    }

private:
    void rows()
    {
        QTest::addColumn<QString>("code");
        // Column names and types must match the QFETCH lines exactly. A double here would make
        // fetching a float fail.
        QTest::addColumn<float>("scale");
        for (const QString& code : qAsConst(m_lstLanguages))
            for (float scale : {1.0f, 1.5f})
                QTest::newRow(qPrintable(QStringLiteral("%1@%2").arg(code).arg(double(scale))))
                    << code << scale;
    }

    // Filled by initTestCase, which Qt Test runs before any _data function.
    QStringList m_lstLanguages;
};

// Creates the application object before the tests run, as widgets and translators need one. The
// .moc file is included because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestTranslationScreen)
#include "tst_translationscreen.moc"
