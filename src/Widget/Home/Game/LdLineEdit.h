#pragma once

#include <QLineEdit>

class QFontMetrics;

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
    // default, Qt::ElideNone, scrolls it instead); text() stays whole. Qt::ElideMiddle takes a path
    // apart at its folders, so that the last ones (those the user chose) stay readable.
    void setElideMode(Qt::TextElideMode mode);
    // The text as the field shows it now.
    QString shownText() const;
    bool isClickable() const { return m_bClickable; }
    // path shortened for room with "…" in place of whole folders, keeping its first and last ones;
    // empty when path has too few folders for that.
    static QString elidedPath(const QString& path, const QFontMetrics& metrics, int room);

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
