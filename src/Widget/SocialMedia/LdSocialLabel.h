#pragma once

#include <QFont>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;

// The jump link inside a QR pop-up: the entry's jump text and a small arrow on a gold tip
// picture. A left press opens the entry's page.
class LdSocialLabel : public QWidget
{
public:
    static constexpr QSize kBaseSize{152, 40};
    static constexpr QSize kBaseArrowSize{7, 12};
    static constexpr int kBaseEndSpacerWidth = 14;
    static constexpr int kBaseFontPixelSize = 14;
    // The room the text has at the base width; a wider text widens the link up to kBaseMaxTextWidth,
    // and only a text wider still is cut with an ellipsis (the whole text becomes the tool tip).
    static constexpr int kBaseTextWidth = 98;
    static constexpr int kBaseMaxTextWidth = 200;

    LdSocialLabel(const QString& text, const QString& url, const QString& name, QWidget* parent = nullptr,
                  float scale = -1.0f);

    void setUpUI();
    void setDPIScale(float scale);

    QString text() const { return m_strText; }
    QString url() const { return m_strUrl; }
    QString name() const { return m_strName; }
    QLabel* textLabel() const { return m_pTextLabel; }
    QLabel* arrowLabel() const { return m_pArrowLabel; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The text shown (cut when it must be) and the link's size for it at the current scale.
    void fitText();

    QPixmap m_background;
    QString m_strText;
    QString m_strUrl;
    QString m_strName;
    float m_fScale = 1.0f;
    QFont m_font;
    QLabel* m_pTextLabel = nullptr;
    QLabel* m_pArrowLabel = nullptr;
    QWidget* m_pEndSpacer = nullptr;
    QHBoxLayout* m_pLayout = nullptr;
};
