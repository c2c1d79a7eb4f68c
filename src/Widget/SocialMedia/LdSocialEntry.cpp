/*
 * Copies a record's seven strings unchanged into a value of its own; empty ones stay empty, and
 * isQrMode() chooses the mode from that.
 */
#include "Widget/SocialMedia/LdSocialEntry.h"

#include "Update/Model/LdSocialModel.h"

LdSocialEntry LdSocialEntry::fromRecord(const LdSocialModel& record)
{
    LdSocialEntry entry;
    entry.buttonFilePath = record.buttonFilePath();
    entry.qrCodeFilePath = record.qrCodeFilePath();
    entry.qrCodeSrc = record.qrCodeSrc();
    entry.qrCodeText = record.qrCodeText();
    entry.jumpUrl = record.jumpUrl();
    entry.jumpText = record.jumpText();
    entry.name = record.name();
    return entry;
}
