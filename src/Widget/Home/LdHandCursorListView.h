#pragma once

#include <QListView>

// A list view whose cursor is a pointing hand over rows and an arrow elsewhere.
class LdHandCursorListView : public QListView
{
    Q_OBJECT
public:
    explicit LdHandCursorListView(QWidget* parent = nullptr);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
};
