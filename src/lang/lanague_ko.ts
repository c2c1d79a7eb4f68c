<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko">
<context>
    <name>LdAppInfo</name>
    <message>
        <source>Glimmer Reach</source>
        <translation>글리머 리치</translation>
    </message>
</context>
<context>
    <name>LdHomeWidget</name>
    <message>
        <source>Settings</source>
        <translation type="vanished">설정</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation type="vanished">종료</translation>
    </message>
</context>
</TS>
