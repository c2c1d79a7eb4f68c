#pragma once

#include <QLabel>
#include <QPixmap>
#include <QRegion>

// The main window's background label. Besides QLabel's own pixmap (the still background, the
// falsified picture, a frame that has to be scaled) it shows the animation's frames: an opaque
// frame of the label's own device size is drawn 1:1, and only the part of the label that differs
// from the frame before is repainted, so the widgets over the background repaint only where the
// picture under them changed.
class LdHomeBgLabel : public QLabel
{
    Q_OBJECT
public:
    explicit LdHomeBgLabel(QWidget* parent = nullptr);

    // Shows frame in place of the label's pixmap and repaints the whole label. A frame that is not
    // opaque or not of the label's device size is not taken (false): show it through setPixmap. The
    // label's own pixmap is released when the first frame is taken.
    bool showFrame(const QPixmap& frame);
    // The same, repainting only changed: where frame differs from the frame shown now, in the
    // label's contents coordinates (empty: nowhere). Without a frame shown, the whole label.
    bool showFrame(const QPixmap& frame, const QRegion& changed);
    // Stops showing frames; call it before setPixmap while a frame is shown.
    void clearFrame();
    bool hasFrame() const { return !m_frame.isNull(); }
    const QPixmap& frame() const { return m_frame; }
    // What the label shows: the frame, else QLabel's pixmap.
    QPixmap shownPixmap() const;
    // Whether frame is what showFrame takes: opaque and of the label's device size.
    bool fitsFrame(const QPixmap& frame) const;
    // The label's device size (contents at its device pixel ratio).
    QSize deviceSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // A frame that no longer fits goes to QLabel's pixmap, scaled to the label until the next one.
    void resizeEvent(QResizeEvent* event) override;

private:
    bool take(const QPixmap& frame);

    QPixmap m_frame;
};
