<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja">
<context>
    <name>LdAppInfo</name>
    <message>
        <source>Glimmer Reach</source>
        <translation>グリマーリーチ</translation>
    </message>
</context>
<context>
    <name>LdHomeWidget</name>
    <message>
        <source>Settings</source>
        <translation type="vanished">設定</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation type="vanished">終了</translation>
    </message>
</context>
</TS>
