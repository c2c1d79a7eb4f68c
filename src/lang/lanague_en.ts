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
        <translation>Drive %1 is out of disk space</translation>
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
</TS>
