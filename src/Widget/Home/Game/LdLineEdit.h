#pragma once

#include <QLineEdit>

// A line edit that reports a left-button press while it is clickable (the install-folder field of
// the start-download panel opens the folder picker that way), with the pointing-hand cursor then.
class LdLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit LdLineEdit(QWidget* parent = nullptr);
    ~LdLineEdit() override;

    void setClickable(bool clickable) { m_bClickable = clickable; }
    bool isClickable() const { return m_bClickable; }

signals:
    void lineEditClicked();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool m_bClickable = true;
};
