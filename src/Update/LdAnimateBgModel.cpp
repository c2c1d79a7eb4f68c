/*
 * Copies the index's description of the background into the record key by key, so one missing key
 * does not stop the others from being read.
 */
#include "Update/LdAnimateBgModel.h"

#include "Common/LdLog.h"
#include "Report/LdEventReport.h"

#include <QJsonObject>

void LdAnimateBgModel::setData(const QJsonObject& object)
{
    if (object.isEmpty())
        return;
    if (!object.contains("url"))
        LdEventReport::reportSelfErrorMessage("animateBg data error, url is null", -1);
    else if (object.value("url").isString())
        url = object.value("url").toString();

    if (!object.contains("md5"))
        LdEventReport::reportSelfErrorMessage("animateBg data error, md5 is null", -1);
    else if (object.value("md5").isString())
        md5 = object.value("md5").toString();

    // A value that is not a whole number, such as 29.5 or a quoted "30", becomes 0 and replaces
    // the old one, whereas url and md5 keep theirs on a wrong type.
    if (!object.contains("frameRate"))
        LdEventReport::reportSelfErrorMessage("animateBg data error, frameRate is null", -1);
    else
        frameRate = object.value("frameRate").toInt();

    if (!object.contains("durationInSecond"))
        LdEventReport::reportSelfErrorMessage("animateBg data error, durationInSecond is null", -1);
    else
        durationInSecond = object.value("durationInSecond").toInt();

    LD_LOGI("duration:%d,FrameRate:%d", durationInSecond, frameRate);
}
