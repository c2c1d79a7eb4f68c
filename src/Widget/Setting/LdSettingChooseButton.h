#pragma once

#include <QPushButton>
#include <QSize>

// The two-state choice of the settings dialog (start with the session, close behaviour): a round
// mark picture before the text. A click only emits didClicked(); the owner decides the new state.
class LdSettingChooseButton : public QPushButton
{
    Q_OBJECT
public:
    static constexpr QSize kMinimumIconSize{24, 24};
    static constexpr QSize kBaseIconSize{24, 24};
    static constexpr int kBaseFontPixelSize = 16;

    explicit LdSettingChooseButton(bool checked, QWidget* parent = nullptr);
    ~LdSettingChooseButton() override;

    // Shows the chosen or the grey mark at the current icon size.
    void setChecked(bool checked);
    bool isChecked() const { return m_bChecked; }
    void setText(const QString& text) { QPushButton::setText(text); }
    // Font 16 px and icon 24 x 24, both times max(1.0, factor).
    void setScale(float factor);

    // Each side of the base size times max(1.0, factor), rounded; the minimum when a side falls
    // short of it.
    static QSize iconSizeFor(float factor);

signals:
    void didClicked();

private:
    bool m_bChecked = false;
    float m_fScale = 1.0f;
};
