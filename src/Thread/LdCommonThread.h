#pragma once

#include "Update/LdIconDownloadThread.h"

#include <QList>

class LdIssueModel;

// Fetches the icons of the issue-tracking tools into the issue image folder: one entry per record.
class LdCommonThread : public LdIconDownloadThread
{
    Q_OBJECT
public:
    // Copies what it needs from the records at once; keeps no pointer to them.
    explicit LdCommonThread(const QList<LdIssueModel*>& records, QObject* parent = nullptr);
    ~LdCommonThread() override;
};
