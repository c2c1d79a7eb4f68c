<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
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
        <translation type="vanished">Paramètres</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation type="vanished">Quitter</translation>
    </message>
</context>
</TS>
