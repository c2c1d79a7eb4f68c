<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>LdAppInfo</name>
    <message>
        <source>Glimmer Reach</source>
        <translation>Glimmer Reach</translation>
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
</context>
</TS>
