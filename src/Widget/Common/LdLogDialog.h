#pragma once

#include "Widget/Base/LdBaseDialog.h"
#include "Widget/Base/LdDpiMetrics.h"

#include <QString>

class LdLogListViewDelegate;
class QLabel;
class QListView;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;

// The install log: a 640 x 464 light dialog with the title "安装日志", a close button and a list
// of text lines. One per process, built on first use and kept between showings:
//
//     LdLogDialog* log = LdLogDialog::getInstance();
//     log->setDPIScale(LdUIManager::getInstance()->getDPIScale());
//     moveToParentCenter(mainWindow, log);
//     log->exec();                           // the close button gives 1, Escape 0
//
// Lines are rows of itemModel() carrying their text in role Qt::UserRole + 1 (appendLine).
// Scales by DPI style A.
class LdLogDialog : public LdBaseDialog
{
    Q_OBJECT
public:
    static LdLogDialog* getInstance();
    // The one getInstance made, or null before anything asked for it.
    static LdLogDialog* existingInstance();

    // A private dialog; the launcher uses getInstance. Tests build one per case.
    LdLogDialog();
    ~LdLogDialog() override;

    void setDPIScale(float scale) override;

    // Adds one line at the end of the log.
    void appendLine(const QString& text);

    QPushButton* closeButton() const { return m_pCloseButton; }
    QLabel* titleLabel() const { return m_pTitleLabel; }
    QListView* listView() const { return m_pListView; }
    QStandardItemModel* itemModel() const { return m_pItemModel; }
    LdLogListViewDelegate* delegate() const { return m_pDelegate; }
    QSortFilterProxyModel* filterModel() const { return m_pFilterModel; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* m_pCloseButton = nullptr;
    QLabel* m_pTitleLabel = nullptr;
    QListView* m_pListView = nullptr;
    QStandardItemModel* m_pItemModel = nullptr;
    LdLogListViewDelegate* m_pDelegate = nullptr;
    QSortFilterProxyModel* m_pFilterModel = nullptr;
    QString m_strCloseStyle;
    LdDpiMetrics m_dpi;
};
