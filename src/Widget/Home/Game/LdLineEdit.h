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
    // A read-only text too long for the field is drawn shortened with "…" at this place (Qt's
    // default, Qt::ElideNone, scrolls it instead); text() stays whole.
    void setElideMode(Qt::TextElideMode mode);
    // The text as the field shows it now.
    QString shownText() const;
    bool isClickable() const { return m_bClickable; }

signals:
    void lineEditClicked();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the text goes: inside the frame and the text margins.
    QRect textArea() const;

    bool m_bClickable = true;
    Qt::TextElideMode m_elideMode = Qt::ElideNone;
};
