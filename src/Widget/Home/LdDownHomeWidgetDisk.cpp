#include "Widget/Home/LdDownHomeWidget.h"

#include "ChunkDown/LdChunkDownModel.h"
#include "ChunkDown/LdChunkDownProcess.h"
#include "ChunkDown/LdChunkMergeProcess.h"
#include "Common/LdLog.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdInstallFolderCheck.h"
#include "Widget/AlertDlg/LdCommonAlertManager.h"
#include "Widget/Home/Game/LdDownloadGame.h"
#include "Widget/Home/Game/LdStartDownloadGame.h"
#include "Widget/Home/Game/LdStartupGame.h"
#include "Widget/Home/LdDownHomeWidgetShared.h"

// Disk space reports and what a failed download is called: a full disk, a folder that cannot be
// written, or the network.

using namespace LdDownHome;

namespace {
enum class FailureKind
{
    Network,
    Folder, // a folder could not be made
    Write   // a file could not be written: a full disk or a folder that refuses writes
};

FailureKind kindOf(int errCode)
{
    using Down = LdChunkDownProcess;
    using Merge = LdChunkMergeProcess;
    if (errCode == Down::kCodeChunkDir || (errCode >= Merge::kCodeDestDir && errCode < Merge::kCodeRemove))
        return FailureKind::Folder;
    if ((errCode >= Down::kCodeChunkOpen && errCode <= Down::kCodeChunkCommit) ||
        errCode == Down::kCodeRetryLimit + int(Down::ChunkFileError) ||
        (errCode >= Merge::kCodeRemove && errCode < Merge::kCodeOpenChunk) ||
        (errCode >= Merge::kCodeCommit && errCode < Merge::kCodeCommit + 1000))
        return FailureKind::Write;
    return FailureKind::Network;
}
} // namespace

qint64 LdDownHomeWidget::freeSpaceOf(const QString& folder) const
{
    if (m_fnFreeSpace)
        return m_fnFreeSpace(folder);
    return LdChunkDownModel::availableBytes(folder);
}

QString LdDownHomeWidget::downloadFailureText(int errCode, const QString& errString) const
{
    const QString folder = LdGameFileManager::instance()->getInstallDirectory();
    const FailureKind kind = kindOf(errCode);
    const bool saysFull = errString.contains(QLatin1String("No space left"), Qt::CaseInsensitive);
    if (kind != FailureKind::Network || saysFull) {
        // A write that failed on a volume without the room the engine keeps free failed for room.
        const qint64 free = folder.isEmpty() ? -1 : freeSpaceOf(folder);
        const bool full = saysFull || (free >= 0 && free < LdChunkDownModel::kReservedBytes);
        LD_LOGI("download failure %d: free %lld, full %d", errCode, static_cast<long long>(free),
                full ? 1 : 0);
        if (full)
            return tr("磁盘空间不足，请清理空间后重试。");
        return LdStartDownloadGame::unwritableFolderText(folder);
    }
    return tr("文件下载失败，请检查网络后重试。（错误：%1）").arg(errCode);
}

void LdDownHomeWidget::onCheckRemoveFileFailed()
{
    flushProgress();
    const int origin = checkFrom();
    // The run's check ends without a result: the panel where it began (the run's end shows it).
    if (origin == LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD)
        startupGame()->PreDownloadCheckFailed();
    else
        runEvent(LdDownRunState::CheckRefused);
    if (origin != 0 && origin != 1)
        showRepairButton();
    showMessageAlert(tr("检查文件失败，请稍后重试（错误：%1）").arg(-10), false);
}

void LdDownHomeWidget::onDiskResult(bool bDiskEnough, int nCheckFrom, qlonglong needSize, qlonglong leftSize)
{
    flushProgress();
    LD_LOGI("bDiskEnough:%d, nCheckFrom:%d, needSize: %lld, leftSize: %lld", bDiskEnough ? 1 : 0, nCheckFrom,
            static_cast<long long>(needSize), static_cast<long long>(leftSize));
    if (nCheckFrom == LdGameFileDataManager::LD_GAME_CHECK_FROM_PREDOWNLOAD) {
        if (!bDiskEnough)
            startupGame()->PreDownloadCheckSpaceNotEnough(needSize, leftSize);
    } else if (!bDiskEnough) {
        // A check that found too little room has ended its run: the panel where it began.
        runEvent(LdDownRunState::CheckRefused);
    }
    if (nCheckFrom != 0 && nCheckFrom != 1)
        showRepairButton();
    if (nCheckFrom != 0 && nCheckFrom != 1)
        showRepairButton();
    if (!bDiskEnough && nCheckFrom != 4)
        LdCommonAlertManager::getInstance()->showDiskAlertDlg(tr("提示"),
                                                              tr("磁盘空间不足，请清理空间后重试。"), false);
}

void LdDownHomeWidget::onDownloadSpaceNotEnough(qlonglong needSize, qlonglong leftSize, bool isPreDownload)
{
    LD_LOGI("downloadSpaceNotEnough needSize: %lld, leftSize: %lld, m_bIsPreDownload: %d",
            static_cast<long long>(needSize), static_cast<long long>(leftSize), isPreDownload ? 1 : 0);
    flushProgress();
    if (isPreDownload) {
        startupGame()->PreDownloadCheckSpaceNotEnough(needSize, leftSize);
        return;
    }
    // The run's download pauses (as the user's pause); its resume goes on once there is room.
    pauseRun();
    LdCommonAlertManager::getInstance()->showDiskAlertDlg(tr("提示"), tr("磁盘空间不足，请清理空间后重试。"),
                                                          false);
}
