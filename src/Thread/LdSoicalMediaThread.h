#pragma once

#include "Update/LdIconDownloadThread.h"

#include <QList>

class LdSocialModel;

// Fetches the social button images and QR codes into the social image folder: two entries per
// record, the button image first.
class LdSoicalMediaThread : public LdIconDownloadThread
{
    Q_OBJECT
public:
    // Copies what it needs from the records at once; keeps no pointer to them.
    explicit LdSoicalMediaThread(const QList<LdSocialModel*>& records, QObject* parent = nullptr);
    ~LdSoicalMediaThread() override;
};
