<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>LdAccountVerifyDialog</name>
    <message>
        <source>提示</source>
        <translation>Hinweis</translation>
    </message>
    <message>
        <source>验证通过后，请点击【我已验证】继续下一步（请勿关闭此弹窗，关闭后需要重新验证）</source>
        <translation>Klicken Sie nach der Verifizierung auf [Verifiziert], um fortzufahren (schließen Sie dieses Fenster nicht, sonst müssen Sie erneut verifizieren)</translation>
    </message>
    <message>
        <source>您需要先完成账号验证，确定后将通过浏览器打开资格验证页面，是否继续？</source>
        <translation>Sie müssen zuerst Ihr Konto verifizieren. Mit OK öffnet sich die Verifizierungsseite in Ihrem Browser. Fortfahren?</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>我已验证</source>
        <translation>Verifiziert</translation>
    </message>
    <message>
        <source>验证流程超时，请重新验证。</source>
        <translation>Die Verifizierung ist abgelaufen. Bitte verifizieren Sie sich erneut.</translation>
    </message>
    <message>
        <source>重新验证</source>
        <translation>Neu verifizieren</translation>
    </message>
    <message>
        <source>未查询到验证结果，请确认登录情况或稍后再试。</source>
        <translation>Kein Verifizierungsergebnis gefunden. Prüfen Sie, ob Sie angemeldet sind, oder versuchen Sie es später erneut.</translation>
    </message>
    <message>
        <source>服务器错误，请重试</source>
        <translation>Serverfehler, bitte erneut versuchen</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Wiederholen</translation>
    </message>
</context>
<context>
    <name>LdAlertDialog</name>
    <message>
        <source>取消</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Beenden</translation>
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
        <translation>Spielupdate</translation>
    </message>
    <message>
        <source>正在检查游戏资源，这可能需要一定时间，请耐心等待...</source>
        <translation>Die Spielressourcen werden überprüft. Das kann eine Weile dauern, bitte warten...</translation>
    </message>
</context>
<context>
    <name>LdCommonAlert</name>
    <message>
        <source>取消</source>
        <translation>Abbrechen</translation>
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
        <translation>Abbrechen</translation>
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
        <translation>Hinweis</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>%1盘磁盘空间不足</source>
        <translation>Zu wenig Speicherplatz auf Laufwerk %1</translation>
    </message>
    <message>
        <source>磁盘空间不足:%1</source>
        <translation>Zu wenig Speicher: %1</translation>
    </message>
</context>
<context>
    <name>LdDiskSpaceNotEnoughAlert</name>
    <message>
        <source>预下载失败提醒</source>
        <translation>Vorab-Download fehlgeschlagen</translation>
    </message>
    <message>
        <source>磁盘空间不足，请清理空间后重试。</source>
        <translation>Nicht genügend Speicherplatz. Geben Sie Speicherplatz frei und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>打开磁盘目录</source>
        <translation>Ordner öffnen</translation>
    </message>
    <message>
        <source>预下载文件所需空间：</source>
        <translation>Benötigter Speicher für den Vorab-Download: </translation>
    </message>
    <message>
        <source>磁盘剩余空间：</source>
        <translation>Freier Speicherplatz: </translation>
    </message>
</context>
<context>
    <name>LdDownHomeWidget</name>
    <message>
        <source>正在检查游戏资源...</source>
        <translation>Spielressourcen werden überprüft...</translation>
    </message>
    <message>
        <source>启动游戏失败，请检查游戏安装目录或点击右上角修复</source>
        <translation>Das Spiel konnte nicht gestartet werden. Prüfen Sie den Installationsordner oder klicken Sie oben rechts auf Reparieren.</translation>
    </message>
    <message>
        <source>正在合并和校验文件完整性，请耐心等待...</source>
        <translation>Dateien werden zusammengeführt und auf Vollständigkeit geprüft, bitte warten...</translation>
    </message>
    <message>
        <source>正在为您下载缺失或异常的游戏资源，请耐心等待...</source>
        <translation>Fehlende oder beschädigte Spielressourcen werden heruntergeladen, bitte warten...</translation>
    </message>
    <message>
        <source>正在检查更新</source>
        <translation>Suche nach Updates</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Hinweis</translation>
    </message>
    <message>
        <source>游戏运行中，请在退出游戏后操作</source>
        <translation>Das Spiel läuft. Bitte beenden Sie es zuerst.</translation>
    </message>
    <message>
        <source>获取游戏资源失败，请检查网络后重试。（错误：%1）</source>
        <translation>Die Spielressourcen konnten nicht abgerufen werden. Prüfen Sie Ihre Internetverbindung und versuchen Sie es erneut. (Fehler: %1)</translation>
    </message>
    <message>
        <source>检查文件失败，请稍后重试（错误：%1）</source>
        <translation>Die Dateiprüfung ist fehlgeschlagen. Bitte versuchen Sie es später erneut. (Fehler: %1)</translation>
    </message>
    <message>
        <source>查找本地游戏</source>
        <translation>Lokales Spiel suchen</translation>
    </message>
    <message>
        <source>路径长度超出允许范围</source>
        <translation>Der Pfad ist zu lang.</translation>
    </message>
    <message>
        <source>不能选择磁盘根目录，请重新选择游戏文件夹。</source>
        <translation>Das Stammverzeichnis eines Laufwerks kann nicht gewählt werden. Bitte wählen Sie den Spielordner.</translation>
    </message>
    <message>
        <source>游戏查找成功。</source>
        <translation>Das Spiel wurde gefunden.</translation>
    </message>
    <message>
        <source>未查找到游戏资源，请确认所选路径是否正确。</source>
        <translation>Keine Spielressourcen gefunden. Bitte prüfen Sie den gewählten Pfad.</translation>
    </message>
    <message>
        <source>检查到部分游戏文件下载错误，正在为您重新下载...</source>
        <translation>Einige Spieldateien wurden fehlerhaft heruntergeladen und werden erneut heruntergeladen...</translation>
    </message>
    <message>
        <source>文件下载失败，请检查网络后重试。（错误：%1）</source>
        <translation>Der Download ist fehlgeschlagen. Prüfen Sie Ihre Internetverbindung und versuchen Sie es erneut. (Fehler: %1)</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>正在解压或迁移文件，请勿关闭</source>
        <translation>Dateien werden entpackt oder verschoben, bitte nicht schließen</translation>
    </message>
    <message>
        <source>迁移文件失败，请退出游戏程序后重试。</source>
        <translation>Die Dateien konnten nicht verschoben werden. Beenden Sie das Spiel und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>迁移文件失败，检查到游戏文件缺失，点击【重试】下载缺失文件。</source>
        <translation>Das Verschieben ist fehlgeschlagen und es fehlen Spieldateien. Klicken Sie auf [Wiederholen], um sie herunterzuladen.</translation>
    </message>
    <message>
        <source>游戏安装完成</source>
        <translation>Spiel installiert</translation>
    </message>
    <message>
        <source>游戏修复完成</source>
        <translation>Spiel repariert</translation>
    </message>
    <message>
        <source>游戏更新完成</source>
        <translation>Spiel aktualisiert</translation>
    </message>
    <message>
        <source>游戏修复完成，请开始游戏。</source>
        <translation>Das Spiel wurde repariert. Viel Spaß!</translation>
    </message>
    <message>
        <source>游戏文件完整，请开始游戏。</source>
        <translation>Die Spieldateien sind vollständig. Viel Spaß!</translation>
    </message>
    <message>
        <source>磁盘空间不足，请清理空间后重试。</source>
        <translation>Nicht genügend Speicherplatz. Geben Sie Speicherplatz frei und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>检查到部分游戏文件缺失，可能会影响到您的游戏体验，可以通过点击【修复】下载完整文件。</source>
        <translation>Einige Spieldateien fehlen, was Ihr Spielerlebnis beeinträchtigen kann. Klicken Sie auf [Reparieren], um die vollständigen Dateien herunterzuladen.</translation>
    </message>
    <message>
        <source>暂不修复</source>
        <translation>Später</translation>
    </message>
    <message>
        <source>立即修复</source>
        <translation>Jetzt reparieren</translation>
    </message>
    <message>
        <source>获取游戏资源失败，请检查网络后重试。</source>
        <translation>Die Spielressourcen konnten nicht abgerufen werden. Prüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.</translation>
    </message>
</context>
<context>
    <name>LdDownloadBottomWidget</name>
    <message>
        <source>更新完成</source>
        <translation>Update abgeschlossen</translation>
    </message>
    <message>
        <source>重新启动</source>
        <translation>Neu starten</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pausieren</translation>
    </message>
    <message>
        <source>更新</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Fortsetzen</translation>
    </message>
    <message>
        <source>剩余时间：</source>
        <translation>Verbleibende Zeit: </translation>
    </message>
    <message>
        <source>下载速度：%1/S</source>
        <translation>Geschwindigkeit: %1/s</translation>
    </message>
</context>
<context>
    <name>LdDownloadGame</name>
    <message>
        <source>安装日志</source>
        <translation>Installationsprotokoll</translation>
    </message>
    <message>
        <source>下载版本：%1</source>
        <translation>Download-Version: %1</translation>
    </message>
    <message>
        <source>下载速度：%1/S</source>
        <translation>Downloadgeschwindigkeit: %1/s</translation>
    </message>
    <message>
        <source>剩余时间：%1</source>
        <translation>Verbleibende Zeit: %1</translation>
    </message>
    <message>
        <source>下载已暂停</source>
        <translation>Download pausiert</translation>
    </message>
    <message>
        <source>下载失败</source>
        <translation>Download fehlgeschlagen</translation>
    </message>
</context>
<context>
    <name>LdErrorDialog</name>
    <message>
        <source>安装失败</source>
        <translation>Installation fehlgeschlagen</translation>
    </message>
    <message>
        <source>下载失败</source>
        <translation>Download fehlgeschlagen</translation>
    </message>
    <message>
        <source>文件安装失败，建议重试</source>
        <translation>Die Datei konnte nicht installiert werden. Bitte erneut versuchen.</translation>
    </message>
    <message>
        <source>文件下载错误，请检查网络后重试</source>
        <translation>Downloadfehler. Prüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Wiederholen</translation>
    </message>
</context>
<context>
    <name>LdHomeWidget</name>
    <message>
        <source>Settings</source>
        <translation type="vanished">Einstellungen</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation type="vanished">Beenden</translation>
    </message>
    <message>
        <source>正在修复游戏客户端，请等待操作完成后重试。</source>
        <translation>Der Spielclient wird gerade repariert. Bitte versuchen Sie es nach Abschluss erneut.</translation>
    </message>
    <message>
        <source>正在更新游戏客户端，请等待操作完成后重试。</source>
        <translation>Der Spielclient wird gerade aktualisiert. Bitte versuchen Sie es nach Abschluss erneut.</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Hinweis</translation>
    </message>
    <message>
        <source>游戏运行中，请在退出游戏后操作</source>
        <translation>Das Spiel läuft. Bitte beenden Sie es zuerst.</translation>
    </message>
    <message>
        <source>您确定要进行游戏客户端修复吗？</source>
        <translation>Möchten Sie den Spielclient reparieren?</translation>
    </message>
    <message>
        <source>修复前请确认已退出游戏，确定修复后，将对您当前已安装的游戏目录进行扫描和修复，请耐心等待。</source>
        <translation>Stellen Sie sicher, dass das Spiel beendet ist. Der installierte Spielordner wird dann überprüft und repariert; das kann eine Weile dauern.</translation>
    </message>
    <message>
        <source>（预下载过程将终止，已下载进度会保存）</source>
        <translation>(Der Vorab-Download wird angehalten; der Fortschritt bleibt erhalten.)</translation>
    </message>
    <message>
        <source>您确定要进行游戏客户端修复吗？
修复前请确认已退出游戏，确定修复后，将对您当前已安装的游戏目录进行扫描和修复，请耐心等待。</source>
        <translation>Möchten Sie den Spielclient reparieren?
Stellen Sie sicher, dass das Spiel beendet ist. Der installierte Spielordner wird dann überprüft und repariert; das kann eine Weile dauern.</translation>
    </message>
    <message>
        <source>游戏修复提示</source>
        <translation>Spielreparatur</translation>
    </message>
    <message>
        <source>获取游戏资源失败，请检查网络后重试。（错误：%1）</source>
        <translation>Die Spielressourcen konnten nicht abgerufen werden. Prüfen Sie Ihre Internetverbindung und versuchen Sie es erneut. (Fehler: %1)</translation>
    </message>
    <message>
        <source>启动器版本更新</source>
        <translation>Launcher-Update</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>正在预下载新版本，如退出程序将终止预下载，并保存下载进度。</source>
        <translation>Eine neue Version wird vorab heruntergeladen. Beim Beenden wird der Vorab-Download angehalten und der Fortschritt gespeichert.</translation>
    </message>
    <message>
        <source>退出启动器会中断游戏安装，是否确认关闭？</source>
        <translation>Das Beenden des Launchers unterbricht die Installation des Spiels. Trotzdem schließen?</translation>
    </message>
    <message>
        <source>正在修复游戏客户端，关闭将打断游戏修复，是否确定关闭？</source>
        <translation>Der Spielclient wird gerade repariert; Schließen unterbricht die Reparatur. Trotzdem schließen?</translation>
    </message>
    <message>
        <source>退出启动器会中断游戏下载，是否确认关闭？</source>
        <translation>Das Beenden des Launchers unterbricht den Download des Spiels. Trotzdem schließen?</translation>
    </message>
    <message>
        <source>无法连接服务器</source>
        <translation>Server nicht erreichbar</translation>
    </message>
    <message>
        <source>稍后将自动重试</source>
        <translation>Automatischer neuer Versuch</translation>
    </message>
</context>
<context>
    <name>LdLogDialog</name>
    <message>
        <source>安装日志</source>
        <translation>Installationsprotokoll</translation>
    </message>
</context>
<context>
    <name>LdPlacardDialog</name>
    <message>
        <source>退出</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>是否退出启动器？</source>
        <translation>Launcher beenden?</translation>
    </message>
    <message>
        <source>正在校验安装包 %1%</source>
        <translation>Installationsprogramm wird geprüft %1%</translation>
    </message>
    <message>
        <source>正在准备安装包 %1%</source>
        <translation>Installationsprogramm wird vorbereitet %1%</translation>
    </message>
</context>
<context>
    <name>LdSettingDialog</name>
    <message>
        <source>设置</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>启动器语言:</source>
        <translation>Launcher-Sprache:</translation>
    </message>
    <message>
        <source>启动设置:</source>
        <translation>Systemstart:</translation>
    </message>
    <message>
        <source>开机自启</source>
        <translation>Mit dem System starten</translation>
    </message>
    <message>
        <source>关闭主界面时:</source>
        <translation>Beim Schließen des Fensters:</translation>
    </message>
    <message>
        <source>退出程序</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>最小化到托盘</source>
        <translation>Ins Systray minimieren</translation>
    </message>
    <message>
        <source>下载限速:</source>
        <translation>Download-Limit:</translation>
    </message>
    <message>
        <source>游戏目录:</source>
        <translation>Spielordner:</translation>
    </message>
    <message>
        <source>启动器版本:</source>
        <translation>Launcher-Version:</translation>
    </message>
    <message>
        <source>关于:</source>
        <translation>Über:</translation>
    </message>
    <message>
        <source>用户协议</source>
        <translation>Nutzungsvertrag</translation>
    </message>
    <message>
        <source>隐私政策</source>
        <translation>Datenschutz</translation>
    </message>
    <message>
        <source>不限制</source>
        <translation>Unbegrenzt</translation>
    </message>
    <message>
        <source>限制</source>
        <translation>Begrenzen</translation>
    </message>
    <message>
        <source>KB/s（100-102400）</source>
        <translation>KB/s (100-102400)</translation>
    </message>
    <message>
        <source>打开目录</source>
        <translation>Ordner öffnen</translation>
    </message>
    <message>
        <source>查找本地游戏</source>
        <translation>Lokales Spiel suchen</translation>
    </message>
    <message>
        <source>请选择“%1”所在的文件夹进行定位</source>
        <translation>Wählen Sie den Ordner mit &quot;%1&quot;, um das Spiel zu finden</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>Bestätigen</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Hinweis</translation>
    </message>
    <message>
        <source>找不到游戏目录</source>
        <translation>Spielordner nicht gefunden</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>重新启动将改变语言,是否立即重启</source>
        <translation>Die Sprache wird nach einem Neustart geändert. Jetzt neu starten?</translation>
    </message>
    <message>
        <source>稍后重启</source>
        <translation>Später</translation>
    </message>
    <message>
        <source>立即重启</source>
        <translation>Jetzt neu starten</translation>
    </message>
</context>
<context>
    <name>LdSocialCellWidget</name>
    <message>
        <source>点击跳转</source>
        <translation>Zum Öffnen klicken</translation>
    </message>
</context>
<context>
    <name>LdStartDownloadGame</name>
    <message>
        <source>已下载</source>
        <translation>Bereits heruntergeladen?</translation>
    </message>
    <message>
        <source> 手动指定目录</source>
        <translation> Spielordner angeben</translation>
    </message>
    <message>
        <source>下载游戏</source>
        <translation>Herunterladen</translation>
    </message>
    <message>
        <source>最新版本：%1</source>
        <translation>Neueste Version: %1</translation>
    </message>
    <message>
        <source>所需空间：%1  可用空间：%2</source>
        <translation>Benötigt: %1  Verfügbar: %2</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Hinweis</translation>
    </message>
    <message>
        <source>磁盘空间不足，请清理空间后重试。</source>
        <translation>Nicht genügend Speicherplatz. Geben Sie Speicherplatz frei und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>路径长度超出允许范围</source>
        <translation>Der Pfad ist zu lang.</translation>
    </message>
    <message>
        <source>路径无效</source>
        <translation>Der Pfad ist ungültig.</translation>
    </message>
    <message>
        <source>无法写入游戏目录：%1，请检查目录权限或选择其他目录。</source>
        <translation>In den Spielordner kann nicht geschrieben werden: %1. Prüfen Sie die Berechtigungen oder wählen Sie einen anderen Ordner.</translation>
    </message>
</context>
<context>
    <name>LdStartupGame</name>
    <message>
        <source>更新</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>进入游戏</source>
        <translation>Spielen</translation>
    </message>
    <message>
        <source>版本内容</source>
        <translation>Versionshinweise</translation>
    </message>
    <message>
        <source>预下载新版本</source>
        <translation>Neue Version vorab herunterladen</translation>
    </message>
    <message>
        <source>正在检查游戏资源...</source>
        <translation>Spielressourcen werden überprüft...</translation>
    </message>
    <message>
        <source>下载中</source>
        <translation>Download läuft</translation>
    </message>
    <message>
        <source>预下载已完成</source>
        <translation>Vorab-Download abgeschlossen</translation>
    </message>
    <message>
        <source>正在运行...</source>
        <translation>Wird ausgeführt...</translation>
    </message>
    <message>
        <source>最新版本：%1</source>
        <translation>Neueste Version: %1</translation>
    </message>
    <message>
        <source>当前版本: %1</source>
        <translation>Aktuelle Version: %1</translation>
    </message>
    <message>
        <source>已暂停下载</source>
        <translation>Download pausiert</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>游戏版本更新</source>
        <translation>Spielupdate</translation>
    </message>
    <message>
        <source>%1/S</source>
        <extracomment>A download speed: %1 is an amount such as &quot;2.35MB&quot;; the unit is per second.</extracomment>
        <translation>%1/s</translation>
    </message>
</context>
</TS>
