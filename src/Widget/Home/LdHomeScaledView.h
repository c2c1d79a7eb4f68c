#pragma once

#include <QGraphicsView>
#include <QPointer>

class QGraphicsProxyWidget;

// Shows a widget shrunk as a whole: the widget lays out at its design size and the view draws it
// smaller by one factor, so nothing is squashed or cut off on a screen too small for the design.
// Clicks, hovers and keys reach the widget as usual; presses, moves and releases that nothing in
// the widget takes go on to the view's parent, as they would without the view.
class LdHomeScaledView : public QGraphicsView
{
    Q_OBJECT
public:
    // Takes content (which must have no parent) into the view.
    LdHomeScaledView(QWidget* content, QWidget* parent = nullptr);
    ~LdHomeScaledView() override;

    // Gives the content back as a hidden widget without parent; the view shows nothing afterwards.
    QWidget* releaseContent();
    QWidget* content() const { return m_pContent; }

    void setFactor(qreal factor);
    qreal factor() const { return m_fFactor; }
    // A rectangle of the content in the view's coordinates.
    QRect mapFromContent(const QRect& rect) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void passOnWhenUntaken(QMouseEvent* event) const;

    QGraphicsScene* m_pScene = nullptr;
    QGraphicsProxyWidget* m_pProxy = nullptr;
    QPointer<QWidget> m_pContent;
    qreal m_fFactor = 1.0;
};
