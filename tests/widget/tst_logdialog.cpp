// The install log dialog and its row delegate: layout and flags, DPI style A, the results of
// exec(), one instance per process and how a row is drawn.
#include "LdTestModalAnswerer.h"
#include "UiState/LdUIManager.h"
#include "Widget/Common/LdLogDialog.h"
#include "Widget/Common/LdLogListViewDelegate.h"

#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QtTest>

namespace {
// What a delegate draws for index in a rect of size, on white.
QImage drawRow(const LdLogListViewDelegate& delegate, const QModelIndex& index, const QSize& size)
{
    // Filled first, because a new QImage has undefined pixels and the result is compared whole.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), size);
    // Both states are set so that a delegate painting a selection or hover background would differ
    // from drawExpected, which paints none.
    option.state |= QStyle::State_Selected | QStyle::State_MouseOver;
    delegate.paint(&painter, option, index);
    return image;
}

// text as the delegate should draw it.
QImage drawExpected(const QFont& font, const QString& text, const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QColor(91, 84, 71));
    // The rectangle starts 12 px in and is 12 px narrower, so it still ends at the row's right
    // edge: for a 300 px row, x is 12 and the width 288.
    painter.drawText(QRect(12, 0, size.width() - 12, size.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
    return image;
}
} // namespace

// Most cases build their own dialog on the stack, so they share no lines. What they do share is
// the process-wide scale in LdUIManager, which cleanup puts back, and the instance that
// oneInstance creates.
class TestLogDialog : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this after every test function and data row, also after a failed one, so a scale
    // set by one case does not reach dialogs built in the next.
    void cleanup() { LdUIManager::getInstance()->setDPIScale(1.0f); }

    void construction()
    {
        LdLogDialog dialog;
        // windowFlags holds the window type and the hints in one value. The mask separates them,
        // so this comparison fails on any hint besides the frameless one, and the next one checks
        // the type alone.
        QCOMPARE(dialog.windowFlags() & ~Qt::WindowType_Mask, Qt::WindowFlags(Qt::FramelessWindowHint));
        QCOMPARE(dialog.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        QCOMPARE(dialog.parentWidget(), nullptr);
        QCOMPARE(dialog.backgroundPath(), QString(":/ld/backgroud/setting.png"));
        QCOMPARE(dialog.size(), QSize(640, 464));
        // A maximum equal to the size keeps the dialog from growing.
        QCOMPARE(dialog.maximumSize(), QSize(640, 464));
        QCOMPARE(dialog.titleLabel()->text(), QString("安装日志"));
        QCOMPARE(dialog.titleLabel()->font().pixelSize(), 20);
        QCOMPARE(dialog.closeButton()->size(), QSize(48, 48));
        QVERIFY(dialog.closeButton()->styleSheet().contains("close_normal.png"));
        QCOMPARE(dialog.listView()->size(), QSize(572, 344));
        QCOMPARE(dialog.listView()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(dialog.listView()->spacing(), 1);
        QCOMPARE(dialog.listView()->viewMode(), QListView::ListMode);
        // QCOMPARE wants both sides of one type, hence the casts to the base class here and below.
        QCOMPARE(dialog.listView()->itemDelegate(), static_cast<QAbstractItemDelegate*>(dialog.delegate()));
        // A view does not own its delegate, so the dialog as parent is what deletes it.
        QCOMPARE(dialog.delegate()->parent(), &dialog);
        QCOMPARE(dialog.listView()->model(), static_cast<QAbstractItemModel*>(dialog.filterModel()));
        QCOMPARE(dialog.filterModel()->parent(), dialog.listView());
        QCOMPARE(dialog.filterModel()->sourceModel(), static_cast<QAbstractItemModel*>(dialog.itemModel()));
        // The proxy filters on Qt::UserRole, while the text of a line is stored one role higher,
        // at Qt::UserRole + 1.
        QCOMPARE(dialog.filterModel()->filterRole(), int(Qt::UserRole));
        QVERIFY(dialog.filterModel()->dynamicSortFilter());
        QCOMPARE(dialog.itemModel()->rowCount(), 0);
    }

    // The title sits after the left spacer, the close button before the right one, the list centred.
    void layout()
    {
        LdLogDialog dialog;
        dialog.show();
        // The layout gives the children their final places when the dialog is shown, so geometry
        // is read after this.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.closeButton()->geometry(), QRect(640 - 48 - 48, 24, 48, 48));
        QCOMPARE(dialog.titleLabel()->x(), 48);
        // The button spans y 24 to 71, and QRect rounds its centre to 47; one pixel of tolerance
        // covers such rounding in the title's centre.
        QVERIFY(qAbs(dialog.titleLabel()->geometry().center().y() - (24 + 24)) <= 1);
        // The list starts at (640 - 572) / 2 = 34, right below the 24 px margin and the 48 px
        // button, and ends at 72 + 344 = 416, which leaves 48 px under it.
        QCOMPARE(dialog.listView()->geometry(), QRect((640 - 572) / 2, 24 + 48, 572, 344));
    }

    void scale_data()
    {
        QTest::addColumn<float>("scale");
        QTest::addColumn<QSize>("dialogSize");
        QTest::addColumn<QSize>("listSize");
        QTest::addColumn<QSize>("closeSize");
        QTest::addColumn<int>("titlePx");
        QTest::addColumn<int>("rowHeight");
        QTest::addColumn<int>("rowPx");
        QTest::newRow("1.5") << 1.5f << QSize(960, 696) << QSize(858, 516) << QSize(72, 72) << 30 << 66 << 21;
        QTest::newRow("1.0") << 1.0f << QSize(640, 464) << QSize(572, 344) << QSize(48, 48) << 20 << 44 << 14;
        QTest::newRow("0.8 keeps 1.0")
            << 0.8f << QSize(640, 464) << QSize(572, 344) << QSize(48, 48) << 20 << 44 << 14;
        // The sizes come out whole, such as 572 * 1.25 = 715, but the row font gives 14 * 1.25 =
        // 17.5 and is expected as 17: the fraction is dropped, not rounded.
        QTest::newRow("1.25") << 1.25f << QSize(800, 580) << QSize(715, 430) << QSize(60, 60) << 25 << 55
                              << 17;
    }

    // Tests the two ways a scale arrives: through setDPIScale on a dialog that exists, and from
    // LdUIManager while a dialog is being built.
    void scale()
    {
        QFETCH(float, scale);
        QFETCH(QSize, dialogSize);
        QFETCH(QSize, listSize);
        QFETCH(QSize, closeSize);
        QFETCH(int, titlePx);
        QFETCH(int, rowHeight);
        QFETCH(int, rowPx);
        LdLogDialog dialog;
        dialog.setDPIScale(scale);
        QCOMPARE(dialog.size(), dialogSize);
        QCOMPARE(dialog.listView()->size(), listSize);
        QCOMPARE(dialog.closeButton()->size(), closeSize);
        QCOMPARE(dialog.titleLabel()->font().pixelSize(), titlePx);
        QCOMPARE(dialog.delegate()->font().pixelSize(), rowPx);
        QStyleOptionViewItem option;
        // The height of 10 is there to be ignored: the hint keeps the width of the rect and takes
        // the row height from the scale, 44 * 1.5 = 66 for the first row.
        option.rect = QRect(0, 0, 500, 10);
        QCOMPARE(dialog.delegate()->sizeHint(option, QModelIndex()), QSize(500, rowHeight));
        // Built at that scale: the same sizes.
        LdUIManager::getInstance()->setDPIScale(scale);
        LdLogDialog built;
        QCOMPARE(built.size(), dialogSize);
        QCOMPARE(built.listView()->size(), listSize);
        QCOMPARE(built.titleLabel()->font().pixelSize(), titlePx);
    }

    // A delegate takes the scale unclamped until its first setScale.
    void delegateBuiltBelowOne()
    {
        LdUIManager::getInstance()->setDPIScale(0.8f);
        LdLogDialog dialog;
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 572, 10);
        // 44 * 0.8 = 35.2, cut to 35. The font beside it stays at 14 px and the dialog at its base
        // size, so just the row height follows a scale below 1 here.
        QCOMPARE(dialog.delegate()->sizeHint(option, QModelIndex()).height(), 35);
        QCOMPARE(dialog.delegate()->font().pixelSize(), 14);
        QCOMPARE(dialog.size(), QSize(640, 464));
        // Passing the same 0.8 through the setter brings the clamp into play: the row returns to
        // 44 and the stored scale reads 1.0.
        dialog.setDPIScale(0.8f);
        QCOMPARE(dialog.delegate()->sizeHint(option, QModelIndex()).height(), 44);
        QCOMPARE(dialog.delegate()->scale(), 1.0f);
    }

    // The values are those of QDialog: 1 is Accepted, 0 is Rejected.
    void results_data()
    {
        QTest::addColumn<bool>("close");
        QTest::addColumn<int>("result");
        QTest::newRow("close button") << true << 1;
        QTest::newRow("Escape") << false << 0;
    }

    void results()
    {
        QFETCH(bool, close);
        QFETCH(int, result);
        LdLogDialog dialog;
        // exec() does not return until the dialog is closed, so the answer has to be arranged
        // before the call.
        LdTestModalAnswerer answers;
        if (close)
            answers.clickButton("closeButton");
        else
            answers.pressEscape();
        QCOMPARE(dialog.exec(), result);
        QCOMPARE(answers.answered(), QStringList{"LdLogDialog"});
        QVERIFY2(answers.problems().isEmpty(), qPrintable(answers.problems().join('\n')));
        // It can be shown again, keeping its lines.
        dialog.appendLine("kept");
        // The first answer has been used up by the first exec(), so the second run needs its own.
        answers.pressEscape();
        QCOMPARE(dialog.exec(), 0);
        QCOMPARE(dialog.filterModel()->rowCount(), 1);
    }

    void oneInstance()
    {
        // The shared instance is not deleted here; the case checks that a second call returns the
        // same pointer.
        LdLogDialog* first = LdLogDialog::getInstance();
        QVERIFY(first);
        QCOMPARE(LdLogDialog::getInstance(), first);
    }

    void appendedLinesReachTheList()
    {
        LdLogDialog dialog;
        dialog.appendLine("first line");
        dialog.appendLine("second line");
        QCOMPARE(dialog.filterModel()->rowCount(), 2);
        // The index is taken from the proxy, as the view does it, so the text is read through the
        // filter and not straight from the item model.
        const QModelIndex second = dialog.filterModel()->index(1, 0);
        QCOMPARE(second.data(Qt::UserRole + 1).toString(), QString("second line"));
        QCOMPARE(LdLogListViewDelegate::rowText(second), QString("second line"));
    }

    void rowText_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << QVariant(QString("下载完成")) << "下载完成";
        QTest::newRow("number as decimal") << QVariant(42) << "42";
        QTest::newRow("negative number") << QVariant(qint64(-7)) << "-7";
        QTest::newRow("nothing") << QVariant() << "";
        // QVariant has no conversion from QRect to a string, so the row is expected to be blank.
        QTest::newRow("not convertible") << QVariant(QRect(1, 2, 3, 4)) << "";
    }

    // What a row shows is drawn exactly: the delegate's font, the brown pen, 12 px in, and no
    // selection or hover background.
    void rowText()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QStandardItemModel model;
        auto* item = new QStandardItem();
        item->setData(value, Qt::UserRole + 1);
        // A decoy: a delegate that fell back to the display role would return and draw this text
        // instead.
        item->setData("ignored display text", Qt::DisplayRole);
        // The model takes ownership of the item, so it is not deleted here.
        model.appendRow(item);
        const QModelIndex index = model.index(0, 0);
        QCOMPARE(LdLogListViewDelegate::rowText(index), text);
        LdLogListViewDelegate delegate;
        const QSize size(300, 44);
        // Compares all pixels. The expected image uses the delegate's own font, so glyphs are
        // rasterised alike, and for an empty text it is plain white.
        QCOMPARE(drawRow(delegate, index, size), drawExpected(delegate.font(), text, size));
    }

    void invalidIndexDrawsNothing()
    {
        LdLogListViewDelegate delegate;
        // drawRow still sets the selected and hover states, so a background painted before the
        // index is checked would fail the comparison.
        const QImage image = drawRow(delegate, QModelIndex(), QSize(100, 44));
        QImage white(QSize(100, 44), QImage::Format_ARGB32);
        white.fill(Qt::white);
        QCOMPARE(image, white);
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestLogDialog)
#include "tst_logdialog.moc"
