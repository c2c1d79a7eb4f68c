<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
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
        <translation>Download speed: %1/S</translation>
    </message>
    <message>
        <source>剩余时间：%1</source>
        <translation>Time left: %1</translation>
    </message>
</context>
<context>
    <name>LdHomeWidget</name>
    <message>
        <source>Settings</source>
        <translation type="vanished">Settings</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation type="vanished">Exit</translation>
    </message>
</context>
<context>
    <name>LdLogDialog</name>
    <message>
        <source>安装日志</source>
        <translation>Install log</translation>
    </message>
</context>
</TS>
