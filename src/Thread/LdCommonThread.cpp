/*
 * Turns issue records into plain URL, MD5 and path entries and passes them to the base class with
 * the log texts and the issue image folder; no download step is written here.
 */
#include "Thread/LdCommonThread.h"

#include "System/LdSystem.h"
#include "Update/Model/LdIssueModel.h"

namespace {
const LdIconDownloadThread::Texts kTexts = {"IssueData Size:%d, Url Size:%d", "CommonData is empty!!!",
                                            "end download Common res", "url empty",
                                            "LdCommonInfo down error,%s"};

QList<LdIconDownloadThread::Entry> entriesOf(const QList<LdIssueModel*>& records)
{
    QList<LdIconDownloadThread::Entry> entries;
    for (const LdIssueModel* record : records) {
        // Null records give no entry, yet the constructor passes records.size() unfiltered: three
        // records with one null make two entries and a count of 3.
        if (!record)
            continue;
        LdIconDownloadThread::Entry entry;
        entry.url = record->iconSrc();
        entry.md5 = record->iconMd5();
        entry.filePath = record->iconFilePath();
        entries.append(entry);
    }
    return entries;
}
} // namespace

LdCommonThread::LdCommonThread(const QList<LdIssueModel*>& records, QObject* parent)
    : LdIconDownloadThread(kTexts, LdSystem::instance()->getIssueImageDirectoryPath(), entriesOf(records),
                           int(records.size()), parent)
{
}

LdCommonThread::~LdCommonThread() = default;
