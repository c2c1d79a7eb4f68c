<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>LdAccountVerifyDialog</name>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>验证通过后，请点击【我已验证】继续下一步（请勿关闭此弹窗，关闭后需要重新验证）</source>
        <translation>Once verified, click [I have verified] to continue (do not close this window; closing it means verifying again)</translation>
    </message>
    <message>
        <source>您需要先完成账号验证，确定后将通过浏览器打开资格验证页面，是否继续？</source>
        <translation>You need to verify your account first. OK opens the verification page in your browser. Continue?</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>我已验证</source>
        <translation>I have verified</translation>
    </message>
    <message>
        <source>验证流程超时，请重新验证。</source>
        <translation>The verification timed out. Please verify again.</translation>
    </message>
    <message>
        <source>重新验证</source>
        <translation>Verify again</translation>
    </message>
    <message>
        <source>未查询到验证结果，请确认登录情况或稍后再试。</source>
        <translation>No verification result was found. Please check that you are logged in, or try again later.</translation>
    </message>
    <message>
        <source>服务器错误，请重试</source>
        <translation>Server error, please retry</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
</context>
<context>
    <name>LdAlertDialog</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
</context>
<context>
    <name>LdAppInfo</name>
    <message>
        <source>Glimmer Reach</source>
        <translation>Glimmer Reach</translation>
    </message>
</context>
<context>
    <name>LdCheckGameFiles</name>
    <message>
        <source>游戏更新</source>
        <translation>Game update</translation>
    </message>
    <message>
        <source>正在检查游戏资源，这可能需要一定时间，请耐心等待...</source>
        <translation>Checking the game resources. This may take a while, please wait...</translation>
    </message>
</context>
<context>
    <name>LdCommonAlert</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>LdCommonAlertManager</name>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>LdDiskAlert</name>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>%1盘磁盘空间不足</source>
        <translation>Not enough disk space on drive %1</translation>
    </message>
    <message>
        <source>磁盘空间不足:%1</source>
        <translation>Not enough disk space: %1</translation>
    </message>
</context>
<context>
    <name>LdDiskSpaceNotEnoughAlert</name>
    <message>
        <source>预下载失败提醒</source>
        <translation>Pre-download failed</translation>
    </message>
    <message>
        <source>磁盘空间不足，请清理空间后重试。</source>
        <translation>Not enough disk space. Please free up some space and try again.</translation>
    </message>
    <message>
        <source>打开磁盘目录</source>
        <translation>Open folder</translation>
    </message>
    <message>
        <source>预下载文件所需空间：</source>
        <translation>Space needed for the pre-download: </translation>
    </message>
    <message>
        <source>磁盘剩余空间：</source>
        <translation>Free disk space: </translation>
    </message>
</context>
<context>
    <name>LdDownHomeWidget</name>
    <message>
        <source>正在检查游戏资源...</source>
        <translation>Checking game resources...</translation>
    </message>
    <message>
        <source>启动游戏失败，请检查游戏安装目录或点击右上角修复</source>
        <translation>The game could not start. Check the install folder or use Repair at the top right.</translation>
    </message>
    <message>
        <source>正在合并和校验文件完整性，请耐心等待...</source>
        <translation>Merging files and verifying their integrity, please wait...</translation>
    </message>
    <message>
        <source>正在为您下载缺失或异常的游戏资源，请耐心等待...</source>
        <translation>Downloading missing or damaged game resources, please wait...</translation>
    </message>
    <message>
        <source>正在检查更新</source>
        <translation>Checking for updates</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>游戏运行中，请在退出游戏后操作</source>
        <translation>The game is running. Please try again after leaving the game.</translation>
    </message>
    <message>
        <source>获取游戏资源失败，请检查网络后重试。（错误：%1）</source>
        <translation>Could not get the game resources. Check your network and try again. (Error: %1)</translation>
    </message>
    <message>
        <source>检查文件失败，请稍后重试（错误：%1）</source>
        <translation>Checking the files failed. Please try again later (Error: %1)</translation>
    </message>
    <message>
        <source>查找本地游戏</source>
        <translation>Find Local Game</translation>
    </message>
    <message>
        <source>路径长度超出允许范围</source>
        <translation>The path is too long.</translation>
    </message>
    <message>
        <source>不能选择磁盘根目录，请重新选择游戏文件夹。</source>
        <translation>A drive root cannot be chosen. Please choose the game folder again.</translation>
    </message>
    <message>
        <source>游戏查找成功。</source>
        <translation>The game was found.</translation>
    </message>
    <message>
        <source>未查找到游戏资源，请确认所选路径是否正确。</source>
        <translation>No game resources were found. Please check the chosen path.</translation>
    </message>
    <message>
        <source>检查到部分游戏文件下载错误，正在为您重新下载...</source>
        <translation>Some game files were downloaded incorrectly and are being downloaded again...</translation>
    </message>
    <message>
        <source>文件下载失败，请检查网络后重试。（错误：%1）</source>
        <translation>File download failed. Check your network and try again. (Error: %1)</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>正在解压或迁移文件，请勿关闭</source>
        <translation>Unpacking or moving files, please do not close</translation>
    </message>
    <message>
        <source>迁移文件失败，请退出游戏程序后重试。</source>
        <translation>Moving the files failed. Please leave the game and try again.</translation>
    </message>
    <message>
        <source>迁移文件失败，检查到游戏文件缺失，点击【重试】下载缺失文件。</source>
        <translation>Moving the files failed and some game files are missing. Click [Retry] to download them.</translation>
    </message>
    <message>
        <source>游戏安装完成</source>
        <translation>Game installed</translation>
    </message>
    <message>
        <source>游戏修复完成</source>
        <translation>Game repaired</translation>
    </message>
    <message>
        <source>游戏更新完成</source>
        <translation>Game updated</translation>
    </message>
    <message>
        <source>游戏修复完成，请开始游戏。</source>
        <translation>The game has been repaired. Enjoy playing.</translation>
    </message>
    <message>
        <source>游戏文件完整，请开始游戏。</source>
        <translation>The game files are complete. Enjoy playing.</translation>
    </message>
    <message>
        <source>磁盘空间不足，请清理空间后重试。</source>
        <translation>Not enough disk space. Please free up some space and try again.</translation>
    </message>
    <message>
        <source>检查到部分游戏文件缺失，可能会影响到您的游戏体验，可以通过点击【修复】下载完整文件。</source>
        <translation>Some game files are missing, which may affect your game. Click [Repair] to download the complete files.</translation>
    </message>
    <message>
        <source>暂不修复</source>
        <translation>Not now</translation>
    </message>
    <message>
        <source>立即修复</source>
        <translation>Repair now</translation>
    </message>
    <message>
        <source>获取游戏资源失败，请检查网络后重试。</source>
        <translation>Failed to get the game resources. Please check your network and try again.</translation>
    </message>
</context>
<context>
    <name>LdDownloadBottomWidget</name>
    <message>
        <source>更新完成</source>
        <translation>Update complete</translation>
    </message>
    <message>
        <source>重新启动</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>更新</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>剩余时间：</source>
        <translation>Time left: </translation>
    </message>
    <message>
        <source>下载速度：</source>
        <translation type="vanished">Speed: </translation>
    </message>
    <message>
        <source>下载速度：%1/S</source>
        <translation>Speed: %1/s</translation>
    </message>
</context>
<context>
    <name>LdDownloadGame</name>
    <message>
        <source>安装日志</source>
        <translation>Install log</translation>
    </message>
    <message>
        <source>下载版本：%1</source>
        <translation>Download version: %1</translation>
    </message>
    <message>
        <source>下载速度：%1/S</source>
        <translation>Download speed: %1/s</translation>
    </message>
    <message>
        <source>剩余时间：%1</source>
        <translation>Time left: %1</translation>
    </message>
    <message>
        <source>下载已暂停</source>
        <translation>Download paused</translation>
    </message>
    <message>
        <source>下载失败</source>
        <translation>Download failed</translation>
    </message>
</context>
<context>
    <name>LdErrorDialog</name>
    <message>
        <source>安装失败</source>
        <translation>Install failed</translation>
    </message>
    <message>
        <source>下载失败</source>
        <translation>Download failed</translation>
    </message>
    <message>
        <source>文件安装失败，建议重试</source>
        <translation>The file failed to install. Please retry.</translation>
    </message>
    <message>
        <source>文件下载错误，请检查网络后重试</source>
        <translation>Download error. Please check your network and retry.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
</context>
<context>
    <name>LdHomeWidget</name>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>正在修复游戏客户端，请等待操作完成后重试。</source>
        <translation>The game client is being repaired. Please try again when it has finished.</translation>
    </message>
    <message>
        <source>正在更新游戏客户端，请等待操作完成后重试。</source>
        <translation>The game client is being updated. Please try again when it has finished.</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>游戏运行中，请在退出游戏后操作</source>
        <translation>The game is running. Please do this after leaving the game.</translation>
    </message>
    <message>
        <source>您确定要进行游戏客户端修复吗？</source>
        <translation>Do you want to repair the game client?</translation>
    </message>
    <message>
        <source>修复前请确认已退出游戏，确定修复后，将对您当前已安装的游戏目录进行扫描和修复，请耐心等待。</source>
        <translation>Please make sure the game is closed. The installed game folder will then be scanned and repaired; this may take a while.</translation>
    </message>
    <message>
        <source>（预下载过程将终止，已下载进度会保存）</source>
        <translation>(The pre-download stops; its progress is kept.)</translation>
    </message>
    <message>
        <source>您确定要进行游戏客户端修复吗？
修复前请确认已退出游戏，确定修复后，将对您当前已安装的游戏目录进行扫描和修复，请耐心等待。</source>
        <translation>Do you want to repair the game client?
Please make sure the game is closed. The installed game folder will then be scanned and repaired; this may take a while.</translation>
    </message>
    <message>
        <source>游戏修复提示</source>
        <translation>Game repair</translation>
    </message>
    <message>
        <source>获取游戏资源失败，请检查网络后重试。（错误：%1）</source>
        <translation>Could not get the game resources. Please check your network and try again. (Error: %1)</translation>
    </message>
    <message>
        <source>启动器版本更新</source>
        <translation>Launcher update</translation>
    </message>
    <message>
        <source>正在预下载新版本，如退出程序将终止预下载，并保存下载进度。</source>
        <translation>A new version is being pre-downloaded. Exiting stops the pre-download and keeps its progress.</translation>
    </message>
    <message>
        <source>退出启动器会中断游戏安装，是否确认关闭？</source>
        <translation>Exiting the launcher interrupts the game installation. Close anyway?</translation>
    </message>
    <message>
        <source>正在修复游戏客户端，关闭将打断游戏修复，是否确定关闭？</source>
        <translation>The game client is being repaired; closing interrupts the repair. Close anyway?</translation>
    </message>
    <message>
        <source>退出启动器会中断游戏下载，是否确认关闭？</source>
        <translation>Exiting the launcher interrupts the game download. Close anyway?</translation>
    </message>
    <message>
        <source>无法连接服务器</source>
        <translation>Servers unreachable</translation>
    </message>
    <message>
        <source>稍后将自动重试</source>
        <translation>Retrying automatically</translation>
    </message>
</context>
<context>
    <name>LdLogDialog</name>
    <message>
        <source>安装日志</source>
        <translation>Install log</translation>
    </message>
</context>
<context>
    <name>LdPlacardDialog</name>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>是否退出启动器？</source>
        <translation>Exit the launcher?</translation>
    </message>
    <message>
        <source>正在校验安装包 %1%</source>
        <translation>Verifying installer %1%</translation>
    </message>
    <message>
        <source>正在准备安装包 %1%</source>
        <translation>Preparing installer %1%</translation>
    </message>
</context>
<context>
    <name>LdSettingDialog</name>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>启动器语言:</source>
        <translation>Launcher language:</translation>
    </message>
    <message>
        <source>启动设置:</source>
        <translation>Startup:</translation>
    </message>
    <message>
        <source>开机自启</source>
        <translation>Start with the system</translation>
    </message>
    <message>
        <source>关闭主界面时:</source>
        <translation>When closing the main window:</translation>
    </message>
    <message>
        <source>退出程序</source>
        <translation>Quit the program</translation>
    </message>
    <message>
        <source>最小化到托盘</source>
        <translation>Minimize to tray</translation>
    </message>
    <message>
        <source>下载限速:</source>
        <translation>Download speed limit:</translation>
    </message>
    <message>
        <source>游戏目录:</source>
        <translation>Game folder:</translation>
    </message>
    <message>
        <source>启动器版本:</source>
        <translation>Launcher version:</translation>
    </message>
    <message>
        <source>关于:</source>
        <translation>About:</translation>
    </message>
    <message>
        <source>用户协议</source>
        <translation>User Agreement</translation>
    </message>
    <message>
        <source>隐私政策</source>
        <translation>Privacy Policy</translation>
    </message>
    <message>
        <source>不限制</source>
        <translation>Unlimited</translation>
    </message>
    <message>
        <source>限制</source>
        <translation>Limit</translation>
    </message>
    <message>
        <source>KB/s（100-102400）</source>
        <translation>KB/s (100-102400)</translation>
    </message>
    <message>
        <source>打开目录</source>
        <translation>Open folder</translation>
    </message>
    <message>
        <source>查找本地游戏</source>
        <translation>Locate local game</translation>
    </message>
    <message>
        <source>请选择“%1”所在的文件夹进行定位</source>
        <translation>Select the folder that contains &quot;%1&quot; to locate the game</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>找不到游戏目录</source>
        <translation>Game folder not found</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>重新启动将改变语言,是否立即重启</source>
        <translation>The language changes after a restart. Restart now?</translation>
    </message>
    <message>
        <source>稍后重启</source>
        <translation>Restart later</translation>
    </message>
    <message>
        <source>立即重启</source>
        <translation>Restart now</translation>
    </message>
</context>
<context>
    <name>LdSocialCellWidget</name>
    <message>
        <source>点击跳转</source>
        <translation>Click to open</translation>
    </message>
</context>
<context>
    <name>LdStartDownloadGame</name>
    <message>
        <source>已下载</source>
        <translation>Already downloaded?</translation>
    </message>
    <message>
        <source> 手动指定目录</source>
        <translation> Locate the game folder</translation>
    </message>
    <message>
        <source>下载游戏</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>最新版本：%1</source>
        <translation>Latest version: %1</translation>
    </message>
    <message>
        <source>所需空间：%1  可用空间：%2</source>
        <translation>Required: %1  Available: %2</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>磁盘空间不足，请清理空间后重试。</source>
        <translation>Not enough disk space. Please free up some space and try again.</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>路径长度超出允许范围</source>
        <translation>The path is too long.</translation>
    </message>
    <message>
        <source>路径无效</source>
        <translation>The path is not valid.</translation>
    </message>
    <message>
        <source>无法写入游戏目录：%1，请检查目录权限或选择其他目录。</source>
        <translation>Cannot write to the game folder: %1. Please check its permissions or choose another folder.</translation>
    </message>
</context>
<context>
    <name>LdStartupGame</name>
    <message>
        <source>更新</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>进入游戏</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>版本内容</source>
        <translation>Version notes</translation>
    </message>
    <message>
        <source>预下载新版本</source>
        <translation>Pre-download the new version</translation>
    </message>
    <message>
        <source>正在检查游戏资源...</source>
        <translation>Checking game resources...</translation>
    </message>
    <message>
        <source>下载中</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>预下载已完成</source>
        <translation>Pre-download complete</translation>
    </message>
    <message>
        <source>正在运行...</source>
        <translation>Running...</translation>
    </message>
    <message>
        <source>最新版本：%1</source>
        <translation>Latest version: %1</translation>
    </message>
    <message>
        <source>当前版本: %1</source>
        <translation>Current version: %1</translation>
    </message>
    <message>
        <source>已暂停下载</source>
        <translation>Download paused</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>游戏版本更新</source>
        <translation>Game version update</translation>
    </message>
    <message>
        <source>%1/S</source>
        <extracomment>A download speed: %1 is an amount such as &quot;2.35MB&quot;; the unit is per second.</extracomment>
        <translation>%1/s</translation>
    </message>
</context>
</TS>
