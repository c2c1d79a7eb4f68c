#pragma once

#include <QFont>
#include <QStyledItemDelegate>

// Draws one install-log line: the row's text (role Qt::UserRole + 1) in dark brown, 12 px in from
// the left, word-wrapped, on no background of its own. Rows are trunc(44 × scale) px high.
class LdLogListViewDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kTextRole = Qt::UserRole + 1;

    // Takes the current DPI scale as it is (not raised to 1.0) for the row height.
    explicit LdLogListViewDelegate(QObject* parent = nullptr);
    ~LdLogListViewDelegate() override;

    // Scale raised to at least 1.0; font max(trunc(14 × scale), 14) px.
    void setScale(float scale);
    float scale() const { return m_fScale; }
    QFont font() const { return m_font; }

    // The text a row shows: its role-257 value as text, empty when it has none.
    static QString rowText(const QModelIndex& index);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void applyFont();

    QFont m_font;
    int m_nMinFontPx = 14;
    int m_nBaseFontPx = 14;
    float m_fScale = 1.0f;
};
