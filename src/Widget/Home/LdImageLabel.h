#pragma once

#include <QLabel>

// A banner picture of the carousel that reports every mouse press as a click.
class LdImageLabel : public QLabel
{
    Q_OBJECT
public:
    explicit LdImageLabel(QWidget* parent = nullptr);

signals:
    void click();

protected:
    // The press stays here: a parent that drags its window must not start a drag from a banner.
    void mousePressEvent(QMouseEvent* event) override;
};
