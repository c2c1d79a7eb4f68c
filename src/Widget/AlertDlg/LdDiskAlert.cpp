/*
 * Builds a fixed-size frameless notice that the drive of an install folder is out of space. The
 * constructor does nearly all the work: it stacks title, divider, message, divider and OK button,
 * computes the text once through messageFor, and ends hidden. From then on the close button, the
 * OK button, Return, Enter and Escape all lead to hide(), so the same object can be shown again.
 * The text stays as it was built, even if the install folder changes later.
 */
#include "Widget/AlertDlg/LdDiskAlert.h"

#include "Common/LdSingleton.h"
#include "Game/LdGameFileManager.h"
#include "System/LdAppInfo.h"
#include "System/LdFontManager.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The widest the message may be inside the fixed window, its margins left.
constexpr int kMessageWidth = 460;

// Works on a copy of the given font, so whatever the font manager leaves alone carries over from
// the widget's own font.
QFont pixelFont(const QFont& base, int pixelSize)
{
    QFont font = base;
    LdFontManager::instance()->fontFamily(font, LdFontManager::defaultFontFamily(), pixelSize);
    return font;
}
} // namespace

LdDiskAlert* LdDiskAlert::getInstance()
{
    return LdSingleton<LdDiskAlert>::instance(
        [] { return new LdDiskAlert(LdGameFileManager::instance()->getInstallDirectory()); });
}

LdDiskAlert::LdDiskAlert(const QString& installDirectory)
    : LdBaseWidget(QStringLiteral(":/ld/backgroud/setting.png")),
      m_strOkStyle(QStringLiteral(
          "QPushButton{background-image:url(:/ld/button/error_bg.png);font-weight:bold;color:rgb(255, 255, "
          "255);border:none;background-position: center center}"
          "QPushButton:hover{background-image:url(:/ld/button/error_bg.png);font-weight:bold;color:rgb(255, "
          "255, 255);border:none;background-position: center center}"
          "QPushButton:pressed{background-image:url(:/ld/button/"
          "error_bg.png);font-weight:bold;color:rgb(255, "
          "255, 255);border:none;background-position: center center}"))
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // On Windows this attribute takes effect only together with the frameless hint set above.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(LdAppInfo::instance()->getGameName());
    // Applies to the buttons inside this window. The close button has no sheet of its own and
    // keeps this look; the OK button's own sheet takes precedence over it.
    setStyleSheet(QStringLiteral("QPushButton{background:rgba(0,0,0,2);border:1px solid rgba(0,0,0,0);}"));
    setFixedSize(540, 348);

    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    mainLayout->addSpacing(20);

    auto* titleRow = new QHBoxLayout();
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(0);
    titleRow->addSpacing(35);
    m_pTitleLabel = new QLabel(tr("提示"), this);
    m_pTitleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_pTitleLabel->setFont(pixelFont(m_pTitleLabel->font(), 24));
    m_pTitleLabel->setStyleSheet(QStringLiteral("QLabel{color:rgba(51,51,51,255);font-weight:bold}"));
    m_pTitleLabel->setFixedHeight(40);
    m_pTitleLabel->setMaximumWidth(100);
    titleRow->addWidget(m_pTitleLabel);
    titleRow->addStretch();
    m_pCloseBtn = new QPushButton(this);
    m_pCloseBtn->setObjectName(QStringLiteral("closeButton"));
    m_pCloseBtn->setFixedSize(24, 24);
    const QPixmap closeIcon(QStringLiteral(":/ld/button/btn_close_24.png"));
    // Without the picture the button has no icon but is still a 24 x 24 area that hides the
    // window.
    if (!closeIcon.isNull()) {
        m_pCloseBtn->setIcon(QIcon(closeIcon));
        m_pCloseBtn->setIconSize(QSize(24, 24));
    }
    connect(m_pCloseBtn, &QPushButton::clicked, this, &QWidget::hide);
    titleRow->addWidget(m_pCloseBtn);
    titleRow->addSpacing(20);
    mainLayout->addLayout(titleRow);
    mainLayout->addSpacing(12);
    mainLayout->addStretch();

    mainLayout->addLayout(makeDividerRow());

    auto* messageRow = new QHBoxLayout();
    messageRow->addStretch();
    m_strMessage = messageFor(installDirectory);
    m_pMessageLabel = new QLabel(this);
    m_pMessageLabel->setObjectName(QStringLiteral("messageLabel"));
    // The font must be set before the text is measured: elidedText uses the metrics of the label's
    // font, and with another size the cut would not match kMessageWidth.
    m_pMessageLabel->setFont(pixelFont(m_pMessageLabel->font(), 18));
    // A long folder is shortened in its middle so that the window keeps its size; the tip has it all.
    m_pMessageLabel->setText(
        QFontMetrics(m_pMessageLabel->font()).elidedText(m_strMessage, Qt::ElideMiddle, kMessageWidth));
    // The two texts differ only when the message was cut, so a message that fits gets no tooltip.
    if (m_pMessageLabel->text() != m_strMessage)
        m_pMessageLabel->setToolTip(m_strMessage);
    m_pMessageLabel->setStyleSheet(QStringLiteral("QLabel{color:rgba(51,51,51,255)}"));
    m_pMessageLabel->setFixedHeight(170);
    messageRow->addWidget(m_pMessageLabel);
    messageRow->addStretch();
    mainLayout->addLayout(messageRow);

    mainLayout->addLayout(makeDividerRow());
    mainLayout->addStretch();
    mainLayout->addSpacing(25);

    auto* buttonRow = new QHBoxLayout();
    buttonRow->addStretch();
    m_pOkBtn = new QPushButton(tr("确定"), this);
    m_pOkBtn->setObjectName(QStringLiteral("okButton"));
    m_pOkBtn->setFixedSize(156, 48);
    m_pOkBtn->setFont(pixelFont(m_pOkBtn->font(), 18));
    // Set on the button itself, so it replaces the near-transparent background that the window's
    // sheet gives to buttons.
    m_pOkBtn->setStyleSheet(m_strOkStyle);
    connect(m_pOkBtn, &QPushButton::clicked, this, &QWidget::hide);
    buttonRow->addWidget(m_pOkBtn);
    buttonRow->addSpacing(12);
    buttonRow->addStretch();
    mainLayout->addLayout(buttonRow);
    mainLayout->addSpacing(24);

    hide();
}

LdDiskAlert::~LdDiskAlert() = default;

void LdDiskAlert::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    // Qt reports the main Return key and the keypad's Enter as different keys, so both are listed.
    // click() emits the button's clicked signal, which keeps the keys in step with whatever the
    // button is connected to.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        m_pOkBtn->click();
        return;
    case Qt::Key_Escape:
        hide();
        return;
    default:
        LdBaseWidget::keyPressEvent(event);
    }
}

// Makes a new label on each call, because one widget can sit in only one place; the two divider
// rows use four of them.
QLabel* LdDiskAlert::makeCorner()
{
    auto* corner = new QLabel(this);
    corner->setPixmap(QPixmap(QStringLiteral(":/ld/placard/corner.png")));
    return corner;
}

// Returns a new row without an owner; the caller must add it to a layout, which then takes it
// over. The labels in it already belong to the window.
QHBoxLayout* LdDiskAlert::makeDividerRow()
{
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addSpacing(4);
    row->addWidget(makeCorner());
    auto* line = new QLabel(this);
    line->setPixmap(QPixmap(QStringLiteral(":/ld/setting/divide_line.png")));
    // The label may grow sideways, but the picture in it keeps its own size, since scaled contents
    // are not turned on.
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(line);
    row->addStretch();
    row->addWidget(makeCorner());
    row->addSpacing(24);
    return row;
}

QString LdDiskAlert::messageFor(const QString& installDirectory)
{
    // Only the first colon counts: "E:/a:b" has it at index 1 and gives "E". A path without one,
    // such as "/opt/games", gives -1 and goes whole into the second message, as does an empty
    // path.
    const int colon = installDirectory.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        return tr("%1盘磁盘空间不足").arg(installDirectory.left(colon));
    return tr("磁盘空间不足:%1").arg(installDirectory);
}

QString LdDiskAlert::message() const
{
    return m_strMessage;
}
