/*
 * Builds a small notification window, places it in a screen corner and takes it away again. The
 * constructor does all scaling, text fitting and layout in build(), so the size is final before
 * the first show. setVisible(true) then either closes the toast at once or starts the show timer,
 * which leads through fadeOut() to repeated fadeStep() calls that lower m_fOpacity. Timeout, close
 * button and click all end in close(), which also deletes the object, so it must live on the heap.
 */
#include "Widget/AlertDlg/LdNotifyDlg.h"

#include "Common/LdLog.h"
#include "System/LdFontManager.h"
#include "UiState/LdUIManager.h"
#include "Utils/LdCommonUtil.h"
#include "Widget/Base/LdDpi.h"
#include "Widget/Base/LdStyleSheet.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QDebug>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr qreal kBaseDpi = 96.0;

// Used for measuring as well as for the final labels, so that the width measured belongs to the
// weight and size shown.
QFont toastFont(const QFont& base, int pixelSize, bool bold)
{
    QFont font = base;
    LdFontManager::instance()->fontFamily(font, LdFontManager::defaultFontFamily(), pixelSize);
    font.setBold(bold);
    return font;
}
} // namespace

// primaryScreenDpi() is static, so it can run here before the object exists.
LdNotifyDlg::LdNotifyDlg(const QString& first, const QString& second)
    : LdNotifyDlg(first, second, primaryScreenDpi())
{
}

LdNotifyDlg::LdNotifyDlg(const QString& first, const QString& second, qreal logicalDpi)
    : LdBaseDialog(QStringLiteral(":/ld/backgroud/notify_bg.png"))
{
    build(first, second, logicalDpi);
}

LdNotifyDlg::~LdNotifyDlg() = default;

qreal LdNotifyDlg::primaryScreenDpi()
{
    // Without a screen the fallback of 96 gives scale 1.0.
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchX() : kBaseDpi;
}

void LdNotifyDlg::build(const QString& first, const QString& second, qreal logicalDpi)
{
    // 144 DPI gives 144 / 96 = 1.5, while 72 DPI would give 0.75 and is raised to 1.0.
    m_fDPIScale = std::max(float(logicalDpi / kBaseDpi), 1.0f);
    qDebug().noquote() << QStringLiteral("VAVOVIDIS LdNotifyDlg-->fDPIScale:%1,logicalDpiX:%2")
                              .arg(QString::number(double(m_fDPIScale), 'g', QLocale::FloatingPointShortest),
                                   QString::number(logicalDpi, 'g', QLocale::FloatingPointShortest));
    const float s = m_fDPIScale;
    auto len = [s](int design) { return LdDpi::scaledLength(design, s); };

    m_currentSize = LdDpi::scaledSize(m_baseSize, double(s));
    // One side below the minimum replaces both, so a scaled width is never paired with a minimum
    // height.
    if (m_currentSize.width() < m_minSize.width() || m_currentSize.height() < m_minSize.height())
        m_currentSize = m_minSize;
    setFixedSize(m_currentSize);

    // setWindowFlags replaces the whole flag set, so the frameless hint has to be named here
    // again.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Qt deletes through deleteLater() on close, so a member function may still finish after
    // calling close().
    setAttribute(Qt::WA_DeleteOnClose);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(len(16));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("iconLabel"));
    icon->setFixedSize(len(88), len(88));
    icon->setPixmap(QPixmap(QStringLiteral(":/ld/home/icon_88.png")));
    icon->setScaledContents(true);
    auto* iconColumn = new QVBoxLayout();
    iconColumn->setContentsMargins(0, 0, 0, 0);
    iconColumn->addWidget(icon, 0, Qt::AlignCenter);
    layout->addLayout(iconColumn);
    layout->addSpacing(len(24));

    auto* firstLabel = new QLabel(first, this);
    firstLabel->setObjectName(QStringLiteral("firstLabel"));
    // Plain text keeps markup characters in a name literal, which is also how fitTexts() measures
    // them.
    firstLabel->setTextFormat(Qt::PlainText);
    setWidgetTextColor(firstLabel, QColor(255, 255, 255, 255));
    auto* secondLabel = new QLabel(second, this);
    secondLabel->setObjectName(QStringLiteral("secondLabel"));
    secondLabel->setTextFormat(Qt::PlainText);
    // An alpha of 153 out of 255 is 60 % opacity.
    setWidgetTextColor(secondLabel, QColor(255, 255, 255, 153));
    // Between the icon column and the close column, a little clear of the close button.
    const int textWidth =
        m_currentSize.width() - len(16) - len(88) - len(24) - len(28) - len(10) - len(kTextGap);
    // With lengths unscaled, the width passed is 456 - 16 - 88 - 24 - 28 - 10 - 8 = 282.
    const TextFit fit = fitTexts(first, second, firstLabel->font(), textWidth, m_currentSize.height(), s);
    firstLabel->setFont(toastFont(firstLabel->font(), fit.firstPixels, true));
    secondLabel->setFont(toastFont(secondLabel->font(), fit.secondPixels, false));
    secondLabel->setWordWrap(fit.secondWraps);
    // The fixed width makes the label wrap at the width that was measured.
    firstLabel->setFixedWidth(textWidth);
    secondLabel->setFixedWidth(textWidth);

    auto* textColumn = new QVBoxLayout();
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(0);
    textColumn->addSpacing(fit.spacing);
    textColumn->addWidget(firstLabel);
    // The stretch takes the slack between the lines, holding the first at the top and the second
    // at the bottom.
    textColumn->addStretch();
    textColumn->addWidget(secondLabel);
    textColumn->addSpacing(fit.spacing);
    layout->addLayout(textColumn);
    layout->addStretch();

    auto* closeColumn = new QVBoxLayout();
    closeColumn->setContentsMargins(0, len(10), 0, 0);
    closeColumn->setSpacing(0);
    auto* closeButton = new QPushButton(this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setFixedSize(len(28), len(28));
    closeButton->setFocusPolicy(Qt::NoFocus);
    const QString closeStyle = LdStyleSheet::load(QStringLiteral(":/ld/qss/close_btn.qss"));
    if (!closeStyle.isEmpty())
        closeButton->setStyleSheet(closeStyle);
    // The button consumes its own click, so mouseReleaseEvent() does not run and the main window
    // is left alone.
    connect(closeButton, &QPushButton::clicked, this, [this] {
        stopTimers();
        close();
    });
    closeColumn->addWidget(closeButton, 0, Qt::AlignTop);
    closeColumn->addStretch();
    layout->addLayout(closeColumn);
    layout->addSpacing(len(10));
}

// Settles the title first, then fits the second line into the height that remains, and finally
// shares out what is left as spacing.
LdNotifyDlg::TextFit LdNotifyDlg::fitTexts(const QString& first, const QString& second, const QFont& base,
                                           int width, int height, float scale)
{
    auto len = [scale](int design) { return LdDpi::scaledLength(design, scale); };
    TextFit fit;
    const int smallest = len(kSmallestPixels);
    // The title keeps one line: the largest size up to the design's that fits the width.
    fit.firstPixels = len(22);
    // Tries one pixel size at a time and stops at the smallest, whether or not the title fits by
    // then.
    while (fit.firstPixels > smallest &&
           QFontMetrics(toastFont(base, fit.firstPixels, true)).horizontalAdvance(first) > width)
        --fit.firstPixels;
    const int firstHeight = QFontMetrics(toastFont(base, fit.firstPixels, true)).height();
    // The second line may take two lines (the longer results of some languages), then shrinks.
    const int room = height - 2 * len(kSmallestSpacing) - firstHeight;
    int secondHeight = 0;
    for (fit.secondPixels = len(20);; --fit.secondPixels) {
        const QFontMetrics metrics(toastFont(base, fit.secondPixels, false));
        fit.secondWraps = metrics.horizontalAdvance(second) > width;
        secondHeight =
            fit.secondWraps
                ? metrics.boundingRect(QRect(0, 0, width, 4 * height), Qt::TextWordWrap, second).height()
                : metrics.height();
        // The smallest size is taken as it is. With a room of 74 and a line spacing of 24 the
        // limit is 48, so three lines are refused although 72 would fit the room.
        if (fit.secondPixels <= smallest || secondHeight <= qMin(room, 2 * metrics.lineSpacing()))
            break;
    }
    // For height 120, a title of 30 and a second line of 24 give 33, capped to 28 at scale 1.0;
    // two lines of 24 give 21. Texts taller than the toast give 0.
    fit.spacing = qBound(0, (height - firstHeight - secondHeight) / 2, len(28));
    return fit;
}

QPoint LdNotifyDlg::cornerPosition(const QRect& available, const QSize& size)
{
    // QRect::right() is left + width - 1: in a 1920 x 1040 area at the origin, a 456 x 120 toast
    // lands at 1919 - 24 - 456 = 1439 and 1039 - 24 - 120 = 895.
    return QPoint(available.right() - kScreenMargin - size.width(),
                  available.bottom() - kScreenMargin - size.height());
}

void LdNotifyDlg::setVisible(bool visible)
{
    // Closing a visible toast comes through here too, and must not run the busy check or start the
    // timer.
    if (!visible) {
        LdBaseDialog::setVisible(false);
        return;
    }
    // Asked before the window maps, so a full-screen program never sees it flash.
    if (LdCommonUtil::isUserBusy()) {
        LD_LOGI("full screen window exists, can not show LdNotifyDlg");
        close();
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    move(cornerPosition(screen ? screen->availableGeometry() : QRect(), size()));
    LdBaseDialog::setVisible(true);

    if (!m_pShowTimer)
        m_pShowTimer = new QTimer(this);
    if (m_pShowTimer->isActive())
        m_pShowTimer->stop();
    // Showing again restarts the full display time; the unique connection keeps a second show from
    // calling fadeOut() twice per timeout.
    connect(m_pShowTimer, &QTimer::timeout, this, &LdNotifyDlg::fadeOut, Qt::UniqueConnection);
    m_pShowTimer->start(kShowMs);
    LD_LOGI("show LdNotifyDlg");
}

void LdNotifyDlg::fadeOut()
{
    // The timer repeats, so left running it would call fadeOut() again every 5 s.
    if (m_pShowTimer)
        m_pShowTimer->stop();
    if (!m_pFadeTimer)
        m_pFadeTimer = new QTimer(this);
    if (m_pFadeTimer->isActive())
        m_pFadeTimer->stop();
    connect(m_pFadeTimer, &QTimer::timeout, this, &LdNotifyDlg::fadeStep, Qt::UniqueConnection);
    m_pFadeTimer->start(kFadeStepMs);
}

void LdNotifyDlg::fadeStep()
{
    // Ten subtractions of 0.1 from 1.0 leave a rounding rest of about 1.4e-16, still above zero,
    // so the toast closes on the eleventh tick, about 1.1 s into the fade.
    m_fOpacity -= 0.1;
    if (m_fOpacity > 0.0) {
        setWindowOpacity(m_fOpacity);
        return;
    }
    if (m_pFadeTimer->isActive())
        m_pFadeTimer->stop();
    close();
    LD_LOGI("fade out and close");
}

void LdNotifyDlg::stopTimers()
{
    // Each timer is created on first use, so the fade timer is still null when the toast is closed
    // before fading.
    if (m_pShowTimer && m_pShowTimer->isActive())
        m_pShowTimer->stop();
    if (m_pFadeTimer && m_pFadeTimer->isActive())
        m_pFadeTimer->stop();
}

void LdNotifyDlg::mouseReleaseEvent(QMouseEvent*)
{
    LD_LOGI("clicked LdNotifyDlg");
    QWidget* window = LdUIManager::getInstance()->getMainWidget();
    // Without a main window the click does nothing, and the toast runs out its time.
    if (!window)
        return;
    if (window->isVisible()) {
        // A minimised window still counts as visible in Qt, so it is restored here.
        window->showNormal();
        LD_LOGI("showNormal");
    } else {
        // Hidden to the tray it is a tool window. Clearing the tool bits also clears Qt::Window (they
        // share it), so the type is set back explicitly: the window returns as a normal window.
        const Qt::WindowFlags flags = window->windowFlags();
        window->setWindowFlags((flags & ~Qt::WindowType_Mask) | Qt::Window);
        // Changing the window flags hides the widget, so it has to be shown afterwards.
        window->show();
        LD_LOGI("show");
    }
    close();
}

// The base class would pass the move on to m_core.
void LdNotifyDlg::mouseMoveEvent(QMouseEvent*) {}

void LdNotifyDlg::resizeEvent(QResizeEvent* event)
{
    // Growth beyond m_currentSize shifts the toast one pixel right and down. The base handler is
    // not called, so the background is fitted in paintEvent() instead.
    if (event->size().width() > m_currentSize.width() || event->size().height() > m_currentSize.height())
        move(pos() + QPoint(1, 1));
}
