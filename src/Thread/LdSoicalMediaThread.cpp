/*
 * Turns a list of social media records into the flat list of downloads that the base class works
 * through. This class adds only the message texts, the target folder and that list.
 */
#include "Thread/LdSoicalMediaThread.h"

#include "System/LdSystem.h"
#include "Update/Model/LdSocialModel.h"

namespace {
// Filled by position, so the order of the strings must follow the order of the members of Texts.
const LdIconDownloadThread::Texts kTexts = {"SocialData Size:%d, Url Size:%d", "SocialMedia is empty!!!",
                                            "end download social res", "SocialMedia url empty",
                                            "socialInfo down error,%s"};

// Null records are skipped here, yet the constructor passes the full record count: three records
// with one null give four entries and a count of 3.
QList<LdIconDownloadThread::Entry> entriesOf(const QList<LdSocialModel*>& records)
{
    QList<LdIconDownloadThread::Entry> entries;
    for (const LdSocialModel* record : records) {
        if (!record)
            continue;
        LdIconDownloadThread::Entry button;
        button.url = record->buttonSrc();
        button.md5 = record->buttonMd5();
        button.filePath = record->buttonFilePath();
        entries.append(button);
        LdIconDownloadThread::Entry qrCode;
        qrCode.url = record->qrCodeSrc();
        qrCode.md5 = record->qrCodeMd5();
        qrCode.filePath = record->qrCodeFilePath();
        entries.append(qrCode);
    }
    return entries;
}
} // namespace

LdSoicalMediaThread::LdSoicalMediaThread(const QList<LdSocialModel*>& records, QObject* parent)
    : LdIconDownloadThread(kTexts, LdSystem::instance()->getSocialImageDirectoryPath(), entriesOf(records),
                           int(records.size()), parent)
{
}

LdSoicalMediaThread::~LdSoicalMediaThread() = default;
