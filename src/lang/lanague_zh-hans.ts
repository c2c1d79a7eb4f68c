<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>LdAppInfo</name>
    <message>
        <source>Glimmer Reach</source>
        <translation>微光之境</translation>
    </message>
</context>
<context>
    <name>LdHomeWidget</name>
    <message>
        <source>Settings</source>
        <translation type="vanished">设置</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation type="vanished">退出</translation>
    </message>
</context>
</TS>
