#pragma once

#include <QString>

class LdSocialModel;

// What a social button and its pop-up show of one feed entry, copied from its record so that the
// bar may free the records of a feed it replaces while buttons and pop-ups live on.
struct LdSocialEntry
{
    QString buttonFilePath;
    QString qrCodeFilePath;
    QString qrCodeSrc;
    QString qrCodeText;
    QString jumpUrl;
    QString jumpText;
    QString name;

    static LdSocialEntry fromRecord(const LdSocialModel& record);
    // QR mode: a jump text or a QR code; otherwise the button itself opens jumpUrl.
    bool isQrMode() const { return !jumpText.isEmpty() || !qrCodeSrc.isEmpty(); }
};
