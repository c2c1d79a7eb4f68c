#pragma once

#include <QSize>
#include <QWidget>

class QLabel;
class QVBoxLayout;

// One news tab caption of the game home page: white text, and while selected a glow and a short
// underline under it.
class LdNewItemHeaderButton : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize kBaseSize{116, 48};
    static constexpr int kBaseCaptionHeight = 38;
    static constexpr int kBaseFontPixelSize = 18;
    static constexpr int kMarkWidth = 40;
    static constexpr int kUnderlineHeight = 2;

    explicit LdNewItemHeaderButton(QWidget* parent = nullptr);

    void setText(const QString& text, int index);
    // Shows or hides the glow and the underline together.
    void setSelected(bool selected);
    void setScale(float scale);

    int index() const { return m_nIndex; }
    bool isSelected() const;
    QLabel* caption() const { return m_pCaption; }
    QLabel* highlight() const { return m_pHighlight; }
    QWidget* underline() const { return m_pUnderline; }

signals:
    void clicked(int index);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeMarks();

    int m_nIndex = 0;
    QLabel* m_pCaption = nullptr;
    QLabel* m_pHighlight = nullptr;
    QWidget* m_pUnderline = nullptr;
    QVBoxLayout* m_pLayout = nullptr;
};
