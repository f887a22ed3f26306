<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>CommandSupport</name>
    <message>
        <location filename="../ui/command_support.cpp" line="+20"/>
        <source>Hex files(*.hex)</source>
        <translation>Hex-Dateien (*.hex)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <location line="+73"/>
        <source>Open firmware file</source>
        <translation>Firmware-Datei öffnen</translation>
    </message>
</context>
<context>
    <name>DeviceColumns</name>
    <message>
        <location filename="../frontend/device_columns.cpp" line="+79"/>
        <source>Server Name</source>
        <translation>Servername</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Server Position</source>
        <translation>Serverstandort</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Ports</source>
        <translation>Ports</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>IP Address</source>
        <translation>IP-Adresse</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>MAC Address</source>
        <translation>MAC-Adresse</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Firmware Version</source>
        <translation>Firmware-Version</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
</context>
<context>
    <name>DeviceCommands</name>
    <message>
        <location filename="../ui/device_commands.cpp" line="+66"/>
        <source>Changing the IP address of %1...</source>
        <translation>IP-Adresse von %1 wird geändert...</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Rebooting %1...</source>
        <translation>%1 wird neu gestartet...</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Killing ports of %1...</source>
        <translation>Ports von %1 werden zurückgesetzt...</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Working on %1...</source>
        <translation>%1 wird bearbeitet...</translation>
    </message>
    <message>
        <location line="+61"/>
        <source>Change</source>
        <translation>Ändern</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>%1 keeps its address: nothing was sent</source>
        <translation>%1 behält seine Adresse: nichts wurde gesendet</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>%1 is already the address of %2.

Give it to %3 as well? Two devices at one address cannot be told apart.</source>
        <translation>%1 ist bereits die Adresse von %2.

Trotzdem auch %3 geben? Zwei Geräte unter einer Adresse lassen sich nicht auseinanderhalten.</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Reboot %1?</source>
        <translation>%1 neu starten?</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Reboot</source>
        <translation>Neu starten</translation>
    </message>
    <message>
        <location line="+33"/>
        <source>Upgrade %1 with %2?</source>
        <translation>%1 mit %2 aktualisieren?</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Upgrade</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>Upgrading %1...</source>
        <translation>%1 wird aktualisiert...</translation>
    </message>
    <message>
        <location line="+38"/>
        <source>Asking %1 for its firmware version...</source>
        <translation>%1 wird nach seiner Firmware-Version gefragt...</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>%1 %2 is restarting, not yet verified.</source>
        <translation>%1 %2 startet neu, noch nicht bestätigt.</translation>
    </message>
    <message>
        <location line="+41"/>
        <source>Kill port %1 of %2?</source>
        <translation>Port %1 von %2 zurücksetzen?</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Kill ports %1 of %2?</source>
        <translation>Ports %1 von %2 zurücksetzen?</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Kill</source>
        <translation>Zurücksetzen</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Port %1 of %2 killed</source>
        <translation>Port %1 von %2 zurückgesetzt</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Ports %1 of %2 killed</source>
        <translation>Ports %1 von %2 zurückgesetzt</translation>
    </message>
</context>
<context>
    <name>DeviceListModel</name>
    <message>
        <location filename="../ui/device_list_model.cpp" line="+214"/>
        <source>Restarting after taking a firmware image: kept in the list until it answers or the next search</source>
        <translation>Startet nach der Übernahme eines Firmware-Abbilds neu: bleibt in der Liste, bis es antwortet oder bis zur nächsten Suche</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Not verified: took a firmware image but was not seen running the version expected; kept in the list until it answers or the next search</source>
        <translation>Nicht bestätigt: hat ein Firmware-Abbild übernommen, meldete aber die erwartete Version nicht; bleibt in der Liste, bis es antwortet oder bis zur nächsten Suche</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Vanished: not heard by %1 searches in a row; last seen %2</source>
        <translation>Verschwunden: von %1 Suchen in Folge nicht gehört; zuletzt gesehen %2</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Not heard by the last search; last seen %1</source>
        <translation>Von der letzten Suche nicht gehört; zuletzt gesehen %1</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Not heard by the last %1 searches; last seen %2</source>
        <translation>Von den letzten %1 Suchen nicht gehört; zuletzt gesehen %2</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>It may be gone: commands wait until a search hears it again</source>
        <translation>Es ist vielleicht weg: Befehle warten, bis eine Suche es wieder hört</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Did not answer the last search</source>
        <translation>Hat auf die letzte Suche nicht geantwortet</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Did not answer the last search; last answered at %1</source>
        <translation>Hat auf die letzte Suche nicht geantwortet; zuletzt geantwortet um %1</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Did not answer the last search; last answered on %1 at %2</source>
        <translation>Hat auf die letzte Suche nicht geantwortet; zuletzt geantwortet am %1 um %2</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>at %1</source>
        <translation>um %1</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>on %1 at %2</source>
        <translation>am %1 um %2</translation>
    </message>
</context>
<context>
    <name>DeviceListPart</name>
    <message>
        <location filename="../ui/device_list_part.cpp" line="+200"/>
        <source>Export list</source>
        <translation>Liste exportieren</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>CSV files (*.csv)</source>
        <translation>CSV-Dateien (*.csv)</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>All files (*)</source>
        <translation>Alle Dateien (*)</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>Cannot write %1: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>1 device exported to %1</source>
        <translation>1 Gerät nach %1 exportiert</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 devices exported to %2</source>
        <translation>%1 Geräte nach %2 exportiert</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>%1 of %2 devices shown</source>
        <translation>%1 von %2 Geräten angezeigt</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>1 device listed</source>
        <translation>1 Gerät in der Liste</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 devices listed</source>
        <translation>%1 Geräte in der Liste</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1, %2 restarting</source>
        <translation>%1, %2 im Neustart</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>%1, %2 not verified</source>
        <translation>%1, %2 nicht bestätigt</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>%1, %2 not heard</source>
        <translation>%1, %2 nicht gehört</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>%1, %2 vanished</source>
        <translation>%1, %2 verschwunden</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1, %2 selected</source>
        <translation>%1, %2 ausgewählt</translation>
    </message>
    <message>
        <location line="+64"/>
        <source>the device at %1 (%2)</source>
        <translation>Gerät %1 (%2)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 (%2, %3)</source>
        <translation>%1 (%2, %3)</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
</context>
<context>
    <name>DeviceListView</name>
    <message>
        <location filename="../ui/device_list_view.cpp" line="+85"/>
        <source>Sort &amp;by</source>
        <translation>&amp;Sortieren nach</translation>
    </message>
</context>
<context>
    <name>FleetCommands</name>
    <message>
        <location filename="../ui/fleet_commands.cpp" line="+59"/>
        <source>Reading %1...</source>
        <translation>%1 wird gelesen...</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Nothing upgraded</source>
        <translation>Nichts aktualisiert</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Upgrading %1 devices...</source>
        <translation>%1 Geräte werden aktualisiert...</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>Asking the upgraded devices for their firmware versions...</source>
        <translation>Die aktualisierten Geräte werden nach ihren Firmware-Versionen gefragt...</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>%1; %2 restarting, not yet verified</source>
        <translation>%1; %2 im Neustart, noch nicht bestätigt</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>and %1 more</source>
        <translation>und %1 weitere</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Reboot these %1 devices?

%2</source>
        <translation>Diese %1 Geräte neu starten?

%2</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Reboot</source>
        <translation>Neu starten</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Rebooting %1 devices...</source>
        <translation>%1 Geräte werden neu gestartet...</translation>
    </message>
</context>
<context>
    <name>FleetJobDialog</name>
    <message>
        <location filename="../ui/fleet_job_dialog.ui" line="+7"/>
        <source>Upgrade devices</source>
        <translation>Geräte aktualisieren</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Image:</source>
        <translation>Abbild:</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>S&amp;kip devices whose firmware version is:</source>
        <translation>Geräte übersprin&amp;gen, deren Firmware-Version lautet:</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>none skipped</source>
        <translation>keines übersprungen</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>&amp;Parallel uploads:</source>
        <translation>&amp;Parallele Übertragungen:</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Passwords:</source>
        <translation>Passwörter:</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>&amp;One for all:</source>
        <translation>&amp;Eines für alle:</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>&amp;Ask for each device</source>
        <translation>Für jedes Gerät &amp;fragen</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>&amp;Expected version:</source>
        <translation>Erwartete &amp;Version:</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>not verified</source>
        <translation>keine Bestätigung</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>&amp;Verify within:</source>
        <translation>Bes&amp;tätigen binnen:</translation>
    </message>
    <message>
        <location line="+8"/>
        <source> s</source>
        <translation> s</translation>
    </message>
    <message>
        <location line="+14"/>
        <source>&amp;Waves:</source>
        <translation>We&amp;llen:</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>one wave</source>
        <translation>eine Welle</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Stop w&amp;hen failures pass:</source>
        <translation>Anhalten bei &amp;mehr Fehlschlägen als:</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>0</source>
        <translation>0</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Ask &amp;before each wave</source>
        <translation>Vor jeder Welle &amp;nachfragen</translation>
    </message>
    <message>
        <location line="+38"/>
        <source>Save &amp;report...</source>
        <translation>&amp;Bericht speichern...</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>&amp;Start</source>
        <translation>&amp;Starten</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Retry &amp;failed</source>
        <translation>Fehlgeschlagene &amp;wiederholen</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Res&amp;ume</source>
        <translation>F&amp;ortsetzen</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>S&amp;top</source>
        <translation>&amp;Anhalten</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>&amp;Close</source>
        <translation>S&amp;chließen</translation>
    </message>
    <message>
        <location filename="../ui/fleet_job_dialog.cpp" line="+82"/>
        <source>Upgrade %1 devices</source>
        <translation>%1 Geräte aktualisieren</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Reboot %1 devices</source>
        <translation>%1 Geräte neu starten</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>&amp;Parallel commands:</source>
        <translation>&amp;Parallele Befehle:</translation>
    </message>
    <message>
        <location line="+512"/>
        <source>Stopping...</source>
        <translation>Wird angehalten...</translation>
    </message>
    <message>
        <location line="-421"/>
        <source>%1 (%2 bytes)</source>
        <translation>%1 (%2 Bytes)</translation>
    </message>
    <message>
        <location line="+22"/>
        <source>%1. %2</source>
        <translation>%1. %2</translation>
    </message>
    <message>
        <location line="+40"/>
        <source>Waves: give counts or percentages from 1 to 100%, each more than the one before, between commas (1,10%,100%)</source>
        <translation>Wellen: Anzahlen oder Prozentsätze von 1 bis 100% angeben, jede größer als die vorige, durch Kommas getrennt (1,10%,100%)</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>Stop when failures pass: give a count or a percentage (3 or 25%)</source>
        <translation>Anhalten bei mehr Fehlschlägen als: eine Anzahl oder einen Prozentsatz angeben (3 oder 25%)</translation>
    </message>
    <message>
        <location line="+128"/>
        <source>Wave %1 verified: %2 of %3</source>
        <translation>Welle %1 bestätigt: %2 von %3</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Wave %1 upgraded: %2 of %3</source>
        <translation>Welle %1 aktualisiert: %2 von %3</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>, %1 failed</source>
        <translation>, %1 fehlgeschlagen</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Start wave %1 (1 device)?</source>
        <translation>Welle %1 starten (1 Gerät)?</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Start wave %1 (%2 devices)?</source>
        <translation>Welle %1 starten (%2 Geräte)?</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>%1%2. %3</source>
        <translation>%1%2. %3</translation>
    </message>
    <message>
        <location line="+29"/>
        <source>Upgrading...</source>
        <translation>Aktualisierung läuft...</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Rebooting...</source>
        <translation>Neustart läuft...</translation>
    </message>
    <message>
        <location line="+33"/>
        <source>The job ended unexpectedly.</source>
        <translation>Der Auftrag endete unerwartet.</translation>
    </message>
    <message>
        <location line="+35"/>
        <source>Type the password of the devices that have one, or choose to be asked for each.</source>
        <translation>Geben Sie das Passwort der Geräte ein, die eines haben, oder lassen Sie sich für jedes Gerät fragen.</translation>
    </message>
    <message>
        <location line="+72"/>
        <source>Save report</source>
        <translation>Bericht speichern</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>CSV files (*.csv)</source>
        <translation>CSV-Dateien (*.csv)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>JSON files (*.json)</source>
        <translation>JSON-Dateien (*.json)</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>Cannot write %1: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>%1. Report saved to %2</source>
        <translation>%1. Bericht in %2 gespeichert</translation>
    </message>
</context>
<context>
    <name>FleetJobModel</name>
    <message>
        <location filename="../ui/fleet_job_model.cpp" line="+86"/>
        <source>Waiting</source>
        <translation>Wartet</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Running</source>
        <translation>Läuft</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Verifying</source>
        <translation>Wird geprüft</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Skipped</source>
        <translation>Übersprungen</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Stopped</source>
        <translation>Angehalten</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Left out</source>
        <translation>Ausgelassen</translation>
    </message>
    <message>
        <location line="+26"/>
        <source>Verified</source>
        <translation>Bestätigt</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1%</source>
        <translation>%1 %</translation>
    </message>
    <message>
        <location line="+45"/>
        <source>Server Name</source>
        <translation>Servername</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>IP Address</source>
        <translation>IP-Adresse</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>MAC Address</source>
        <translation>MAC-Adresse</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Firmware Version</source>
        <translation>Firmware-Version</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Wave</source>
        <translation>Welle</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>State</source>
        <translation>Status</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Progress</source>
        <translation>Fortschritt</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Rate</source>
        <translation>Datenrate</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Outcome</source>
        <translation>Ergebnis</translation>
    </message>
</context>
<context>
    <name>OperationHost</name>
    <message>
        <location filename="../ui/operation_host.cpp" line="+38"/>
        <source>Internal failure: %1</source>
        <translation>Interner Fehler: %1</translation>
    </message>
    <message>
        <location line="+32"/>
        <source>A job on several devices is under way. Stop it and quit?</source>
        <translation>Ein Auftrag für mehrere Geräte läuft. Anhalten und beenden?</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Stop and quit</source>
        <translation>Anhalten und beenden</translation>
    </message>
</context>
<context>
    <name>OperationRunner</name>
    <message>
        <location filename="../ui/operation_runner.cpp" line="+40"/>
        <source>unknown exception</source>
        <translation>unbekannte Ausnahme</translation>
    </message>
    <message>
        <location filename="../ui/operation_host.h" line="+53"/>
        <location filename="../ui/operation_runner.cpp" line="-19"/>
        <source>another operation is under way</source>
        <translation>ein anderer Vorgang läuft bereits</translation>
    </message>
</context>
<context>
    <name>OperationStatus</name>
    <message>
        <location filename="../ui/operation_status.cpp" line="+28"/>
        <source>Searching... %1 of %2 addresses asked, %3 answered (Esc stops)</source>
        <translation>Suche läuft... %1 von %2 Adressen gefragt, Antworten: %3 (Esc hält an)</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Searching... %1 answered (Esc stops)</source>
        <translation>Suche läuft... Antworten: %1 (Esc hält an)</translation>
    </message>
    <message>
        <location line="+54"/>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
</context>
<context>
    <name>OperatorMessages</name>
    <message>
        <location filename="../frontend/client_setup.cpp" line="+76"/>
        <source>This system&apos;s OpenSSL offers no MD5, which every message of the protocol needs</source>
        <translation>Das OpenSSL dieses Systems bietet kein MD5, das jede Nachricht des Protokolls braucht</translation>
    </message>
    <message>
        <location filename="../frontend/command_engine.cpp" line="+38"/>
        <source>Warning: %1 is already the address of %2</source>
        <translation>Warnung: %1 ist bereits die Adresse von %2</translation>
    </message>
    <message>
        <location line="+37"/>
        <source>%1 reports %2 ports: it has none to kill</source>
        <translation>%1 meldet %2 Ports: Es gibt keinen Port zum Zurücksetzen</translation>
    </message>
    <message>
        <location filename="../frontend/device_password.cpp" line="+59"/>
        <source>Cannot read the password file %1: %2</source>
        <translation>Die Passwortdatei %1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>The password in %1 is longer than %2 characters</source>
        <translation>Das Passwort in %1 ist länger als %2 Zeichen</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>The password file %1 is malformed: %2</source>
        <translation>Die Passwortdatei %1 ist fehlerhaft: %2</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>Cannot read the password from standard input: %1</source>
        <translation>Das Passwort kann nicht von der Standardeingabe gelesen werden: %1</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>The password on standard input is longer than %1 characters</source>
        <translation>Das Passwort auf der Standardeingabe ist länger als %1 Zeichen</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The password on standard input is malformed: %1</source>
        <translation>Das Passwort auf der Standardeingabe ist fehlerhaft: %1</translation>
    </message>
    <message>
        <location filename="../frontend/fleet_device.cpp" line="+29"/>
        <location filename="../frontend/fleet_job_board.cpp" line="+124"/>
        <source>, %1 stopped</source>
        <translation>, %1 angehalten</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>, %1 not reached (the list was full)</source>
        <translation>, %1 nicht erreicht (die Liste war voll)</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>, %1 stopped (%2 after image bytes were sent)</source>
        <translation>, %1 angehalten (%2 davon, nachdem Bytes des Abbilds gesendet waren)</translation>
    </message>
    <message>
        <location line="+50"/>
        <source>Took the image: waiting for it to report %1</source>
        <translation>Abbild übernommen: warte, bis das Gerät %1 meldet</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Not verified: took the image but reports %1, not %2, after %3 s</source>
        <translation>Nicht bestätigt: Abbild übernommen, aber das Gerät meldet nach %3 s %1, nicht %2</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Not verified: took the image but did not come back within %1 s</source>
        <translation>Nicht bestätigt: Abbild übernommen, aber das Gerät meldete sich nicht binnen %1 s zurück</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Not verified: took the image, stopped before it reported %1</source>
        <translation>Nicht bestätigt: Abbild übernommen, angehalten, bevor das Gerät %1 meldete</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Upgraded and verified: now runs %1</source>
        <translation>Aktualisiert und bestätigt: läuft jetzt mit %1</translation>
    </message>
    <message>
        <location line="+83"/>
        <source>Skipped: it has firmware %1</source>
        <translation>Übersprungen: Das Gerät hat Firmware %1</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Would be upgraded.</source>
        <translation>Würde aktualisiert.</translation>
    </message>
    <message>
        <location line="+52"/>
        <source>%1 upgraded, %2 skipped, %3 failed</source>
        <translation>%1 aktualisiert, %2 übersprungen, %3 fehlgeschlagen</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>Dry run, nothing sent: %1 would be upgraded, %2 skipped, %3 failed</source>
        <translation>Probelauf, nichts gesendet: %1 zu aktualisieren, %2 übersprungen, %3 fehlgeschlagen</translation>
    </message>
    <message>
        <location line="+18"/>
        <source>%1 verified, %2 skipped, %3 failed</source>
        <translation>%1 bestätigt, %2 übersprungen, %3 fehlgeschlagen</translation>
    </message>
    <message>
        <location line="+4"/>
        <location filename="../frontend/fleet_job_board.cpp" line="-8"/>
        <source> (%1 reported another version, %2 did not come back, %3 other)</source>
        <translation> (%1 meldeten eine andere Version, %2 meldeten sich nicht zurück, %3 andere)</translation>
    </message>
    <message>
        <location line="-242"/>
        <location filename="../frontend/fleet_job_board.cpp" line="+11"/>
        <source>, %1 left out</source>
        <translation>, %1 ausgelassen</translation>
    </message>
    <message>
        <location line="+250"/>
        <source>%1 rebooted, %2 failed</source>
        <translation>%1 neu gestartet, %2 fehlgeschlagen</translation>
    </message>
    <message>
        <location filename="../frontend/fleet_job.cpp" line="+94"/>
        <source>Looking for 1 device by address...</source>
        <translation>1 Gerät wird über seine Adresse gesucht...</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Looking for %1 devices by address...</source>
        <translation>%1 Geräte werden über ihre Adressen gesucht...</translation>
    </message>
    <message>
        <location line="+546"/>
        <source>Left out: wave %1 was not started when asked</source>
        <translation>Ausgelassen: Welle %1 wurde auf Nachfrage nicht gestartet</translation>
    </message>
    <message>
        <location line="-218"/>
        <source>Left out: in no wave of the rollout</source>
        <translation>Ausgelassen: in keiner Welle der Verteilung</translation>
    </message>
    <message>
        <location line="+252"/>
        <source>Left out: the rollout stopped in wave %1, where %2 of %3 failed (more than %4 allowed)</source>
        <translation>Ausgelassen: Die Verteilung endete in Welle %1, in der %2 von %3 fehlschlugen (mehr als die erlaubten %4)</translation>
    </message>
    <message>
        <location filename="../frontend/operator_messages.cpp" line="+17"/>
        <source>IP address changed OK!</source>
        <translation>IP-Adresse erfolgreich geändert!</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Device reboot OK!</source>
        <translation>Gerät erfolgreich neu gestartet!</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Ports killed OK!</source>
        <translation>Ports erfolgreich zurückgesetzt!</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Firmware upgrade successful!</source>
        <translation>Firmware-Aktualisierung erfolgreich!</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>Search stopped.</source>
        <translation>Suche angehalten.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Command stopped.</source>
        <translation>Befehl angehalten.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Upgrade stopped.</source>
        <translation>Aktualisierung angehalten.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Operation stopped.</source>
        <translation>Vorgang angehalten.</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>The search failed unexpectedly: %1</source>
        <translation>Die Suche ist unerwartet fehlgeschlagen: %1</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>The command failed unexpectedly: %1</source>
        <translation>Der Befehl ist unerwartet fehlgeschlagen: %1</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>The upgrade failed unexpectedly: %1</source>
        <translation>Die Aktualisierung ist unerwartet fehlgeschlagen: %1</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>The operation failed unexpectedly: %1</source>
        <translation>Der Vorgang ist unerwartet fehlgeschlagen: %1</translation>
    </message>
    <message>
        <location line="+10"/>
        <source>Upgrade stopped before any of the image was sent.</source>
        <translation>Aktualisierung angehalten, bevor etwas vom Abbild gesendet wurde.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Upgrade stopped after %1 of %2 bytes: the device may hold part of the image.</source>
        <translation>Aktualisierung nach %1 von %2 Bytes angehalten: Das Gerät enthält möglicherweise einen Teil des Abbilds.</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Upgrade stopped while waiting for the device, after all %1 bytes were sent: the device may hold the new image.</source>
        <translation>Aktualisierung beim Warten auf das Gerät angehalten, nachdem alle %1 Bytes gesendet waren: Das Gerät enthält möglicherweise das neue Abbild.</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>Device not found or no power!</source>
        <translation>Gerät nicht gefunden oder ohne Strom!</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Invalid password!</source>
        <translation>Ungültiges Passwort!</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>File does not exist!</source>
        <translation>Die Datei existiert nicht!</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Unknown file format!</source>
        <translation>Unbekanntes Dateiformat!</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Connect device error!</source>
        <translation>Fehler beim Verbinden mit dem Gerät!</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>File tramsmit error or password error!</source>
        <translation>Fehler beim Übertragen der Datei oder falsches Passwort!</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Cannot open the UDP socket</source>
        <translation>Der UDP-Socket kann nicht geöffnet werden</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>%1 (the device did not confirm it within %2 s)</source>
        <translation>%1 (das Gerät hat es nicht innerhalb von %2 s bestätigt)</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>Quorvel device not found or no power!</source>
        <translation>Quorvel-Gerät nicht gefunden oder ohne Strom!</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Select a Quorvel device to upgrade!</source>
        <translation>Wählen Sie ein Quorvel-Gerät zum Aktualisieren aus!</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Please select at least one port!</source>
        <translation>Bitte wählen Sie mindestens einen Port aus!</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Invalidate IP address [%1]</source>
        <translation>Ungültige IP-Adresse [%1]</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>No device can use the address [%1]: it is a 0.x, loopback, multicast or reserved address</source>
        <translation>Kein Gerät kann die Adresse [%1] verwenden: Sie ist eine 0.x-, Loopback-, Multicast- oder reservierte Adresse</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Invalid MAC address [%1]</source>
        <translation>Ungültige MAC-Adresse [%1]</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Cannot open the UDP socket: %1</source>
        <translation>Der UDP-Socket kann nicht geöffnet werden: %1</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>%1 is answered by %2 devices: %3</source>
        <translation>Unter %1 antworten %2 Geräte: %3</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>%1 is answered by %2 devices: not upgraded</source>
        <translation>Unter %1 antworten %2 Geräte: nicht aktualisiert</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>%1: nothing was sent; name the device by its MAC address</source>
        <translation>%1: Nichts wurde gesendet; geben Sie das Gerät mit seiner MAC-Adresse an</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Warning: %1 answers from %2, but its record gives %3; it is reached at %2</source>
        <translation>Warnung: %1 antwortet von %2, sein Datensatz nennt aber %3; es wird unter %2 erreicht</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>More devices answered than the list holds: %1 kept, %2 more answered</source>
        <translation>Mehr Geräte haben geantwortet, als die Liste fasst: %1 behalten, %2 weitere haben geantwortet</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Not found: more devices answered than the list holds (%1 kept)</source>
        <translation>Nicht gefunden: Mehr Geräte haben geantwortet, als die Liste fasst (%1 behalten)</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Not reached: more devices answered than the list holds (%1 kept)</source>
        <translation>Nicht erreicht: Mehr Geräte haben geantwortet, als die Liste fasst (%1 behalten)</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>More devices answered than the list holds (%1 kept, %2 more): searching again without the devices found</source>
        <translation>Mehr Geräte haben geantwortet, als die Liste fasst (%1 behalten, %2 weitere): Erneute Suche ohne die gefundenen Geräte</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>%1 (sending failed: %2)</source>
        <translation>%1 (Senden fehlgeschlagen: %2)</translation>
    </message>
    <message>
        <location filename="../frontend/password_map.cpp" line="+37"/>
        <source>the password is longer than %1 characters</source>
        <translation>das Passwort ist länger als %1 Zeichen</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1 has a line already</source>
        <translation>%1 hat bereits eine Zeile</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>it gives no device a password</source>
        <translation>sie weist keinem Gerät ein Passwort zu</translation>
    </message>
    <message>
        <location line="+39"/>
        <source>The password map %1 gives no device a password: it needs a line &quot;MAC password&quot; for each device</source>
        <translation>Die Passworttabelle %1 weist keinem Gerät ein Passwort zu: Sie braucht für jedes Gerät eine Zeile „MAC Passwort“</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>The password map %1 is malformed: %2</source>
        <translation>Die Passworttabelle %1 ist fehlerhaft: %2</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>Cannot read the password map %1: %2</source>
        <translation>Die Passworttabelle %1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Warning: the password map %1 can be read by other users; restrict it with &apos;chmod 600 %1&apos;</source>
        <translation>Warnung: Die Passworttabelle %1 ist für andere Benutzer lesbar; schränken Sie sie mit „chmod 600 %1“ ein</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>Cannot read the password map from standard input: %1</source>
        <translation>Die Passworttabelle kann nicht von der Standardeingabe gelesen werden: %1</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>on standard input</source>
        <translation>auf der Standardeingabe</translation>
    </message>
    <message>
        <location filename="../frontend/port_list.cpp" line="+10"/>
        <source>Port %1 is outside 1 to %2</source>
        <translation>Port %1 liegt außerhalb von 1 bis %2</translation>
    </message>
    <message>
        <location line="+22"/>
        <source>Invalid port list [%1]: give ports and ranges such as 1,3 or 1-4,9</source>
        <translation>Ungültige Portliste [%1]: Geben Sie Ports und Bereiche an, etwa 1,3 oder 1-4,9</translation>
    </message>
    <message>
        <location filename="../frontend/private_text.cpp" line="+32"/>
        <source>is longer than %1 bytes</source>
        <translation>sie ist länger als %1 Bytes</translation>
    </message>
    <message>
        <location line="+128"/>
        <source>its writer did not end it within %1 seconds</source>
        <translation>das schreibende Programm hat sie nicht innerhalb von %1 Sekunden beendet</translation>
    </message>
    <message>
        <location line="+59"/>
        <source>it holds a NUL byte</source>
        <translation>sie enthält ein NUL-Byte</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>it ends in a carriage return (CRLF line ends); save the file with LF line ends</source>
        <translation>sie endet mit einem Wagenrücklauf (CRLF-Zeilenenden); speichern Sie die Datei mit LF-Zeilenenden</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>line %1: %2</source>
        <translation>Zeile %1: %2</translation>
    </message>
    <message>
        <location filename="../frontend/secret_file.cpp" line="+19"/>
        <source>it must hold the protocol secret as %1 hexadecimal digits (%2 bytes; white space is ignored): %3</source>
        <translation>sie muss das Protokollgeheimnis als %1 Hexadezimalziffern enthalten (%2 Bytes; Leerraum wird ignoriert): %3</translation>
    </message>
    <message>
        <location line="+24"/>
        <source>No protocol secret file is set and HOME names no folder to look in; give --secret-file PATH or set QUORVEL_SECRET_FILE; %1</source>
        <translation>Es ist keine Datei mit dem Protokollgeheimnis festgelegt, und HOME nennt keinen Ordner, in dem sie zu suchen wäre; geben Sie --secret-file PFAD an oder setzen Sie QUORVEL_SECRET_FILE; %1</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>(none)</source>
        <translation>(keine)</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Cannot read the protocol secret file (%1); %2</source>
        <translation>Die Datei mit dem Protokollgeheimnis kann nicht gelesen werden (%1); %2</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>The protocol secret file is malformed; %1</source>
        <translation>Die Datei mit dem Protokollgeheimnis ist fehlerhaft; %1</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Warning: the protocol secret file can be read by other users; restrict it with &apos;chmod 600 %1&apos;</source>
        <translation>Warnung: Die Datei mit dem Protokollgeheimnis ist für andere Benutzer lesbar; schränken Sie sie mit „chmod 600 %1“ ein</translation>
    </message>
    <message>
        <location filename="../frontend/fleet_job_board.cpp" line="-26"/>
        <source>%1 of %2 ended</source>
        <translation>%1 von %2 beendet</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>: %1 verified, %2 skipped, %3 failed</source>
        <translation>: %1 bestätigt, %2 übersprungen, %3 fehlgeschlagen</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>, %1 failed</source>
        <translation>, %1 fehlgeschlagen</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>, %1 awaited after taking the image</source>
        <translation>, %1 nach der Übernahme des Abbilds erwartet</translation>
    </message>
    <message>
        <location filename="../frontend/address_refusal.cpp" line="+35"/>
        <source>%1 lacks a number between its dots</source>
        <translation>In %1 fehlt eine Zahl zwischen den Punkten</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>%1 has %2 numbers: an address has four</source>
        <translation>%1 hat %2 Zahlen: eine Adresse hat vier</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>%1 is above 255: each number is 0 to 255</source>
        <translation>%1 ist größer als 255: jede Zahl liegt zwischen 0 und 255</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>%1 starts with 0, which would make it an octal number: type it without leading zeros</source>
        <translation>%1 beginnt mit 0 und wäre damit eine Oktalzahl: ohne führende Nullen eingeben</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>%1 has %2 numbers: type all four</source>
        <translation>%1 hat %2 Zahlen: alle vier eingeben</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>an address is at most 15 characters long</source>
        <translation>eine Adresse ist höchstens 15 Zeichen lang</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>type four numbers 0 to 255 with dots between them</source>
        <translation>vier Zahlen von 0 bis 255 mit Punkten dazwischen eingeben</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>nothing was typed: type four numbers 0 to 255 with dots between them</source>
        <translation>nichts eingegeben: vier Zahlen von 0 bis 255 mit Punkten dazwischen eingeben</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>[%1] holds a space: type the address alone</source>
        <translation>[%1] enthält ein Leerzeichen: nur die Adresse eingeben</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>0.0.0.0 stands for no address, not for a device</source>
        <translation>0.0.0.0 steht für keine Adresse, nicht für ein Gerät</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>255.255.255.255 is the broadcast address of every network, not a device&apos;s</source>
        <translation>255.255.255.255 ist die Broadcast-Adresse jedes Netzes, nicht die eines Geräts</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>%1 would mean %2: type all four numbers</source>
        <translation>%1 hieße %2: alle vier Zahlen eingeben</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>%1 would mean %2: type each number in decimal, without leading zeros</source>
        <translation>%1 hieße %2: jede Zahl dezimal und ohne führende Nullen eingeben</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>[%1] holds letters or signs: an address is four numbers 0 to 255 with dots between them</source>
        <translation>[%1] enthält Buchstaben oder Zeichen: eine Adresse besteht aus vier Zahlen von 0 bis 255 mit Punkten dazwischen</translation>
    </message>
    <message>
        <location filename="../frontend/fleet_watch.cpp" line="+84"/>
        <source>%1 appeared (first search), firmware %2</source>
        <translation>%1 ist erschienen (erste Suche), Firmware %2</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 appeared, firmware %2</source>
        <translation>%1 ist erschienen, Firmware %2</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>%1 vanished: not heard by %2 searches in a row, last seen %3</source>
        <translation>%1 ist verschwunden: von %2 Suchen in Folge nicht gehört, zuletzt gesehen %3</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>%1 came back, last seen %2</source>
        <translation>%1 ist zurück, zuletzt gesehen %2</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1 changed firmware from %2 to %3</source>
        <translation>%1 hat die Firmware von %2 auf %3 geändert</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1 changed address from %2 to %3</source>
        <translation>%1 hat die Adresse von %2 auf %3 geändert</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1 changed name from %2 to %3</source>
        <translation>%1 hat den Namen von %2 auf %3 geändert</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>%1 changed position from %2 to %3</source>
        <translation>%1 hat die Position von %2 auf %3 geändert</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>The network went away (%1): no device counts as missed until it is back</source>
        <translation>Das Netzwerk ist weg (%1): Bis es zurück ist, gilt kein Gerät als vermisst</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>The network is back</source>
        <translation>Das Netzwerk ist zurück</translation>
    </message>
    <message>
        <location line="+66"/>
        <source>sending failed: %1</source>
        <translation>Senden fehlgeschlagen: %1</translation>
    </message>
    <message>
        <location filename="../frontend/address_range.cpp" line="+30"/>
        <source>&apos;%1&apos; is not an address range: give an address such as 10.20.0.7 or a network such as 10.20.0.0/22</source>
        <translation>„%1“ ist kein Adressbereich: Geben Sie eine Adresse wie 10.20.0.7 oder ein Netz wie 10.20.0.0/22 an</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>%1 is the broadcast address, not a device&apos;s: the search broadcasts without a range</source>
        <translation>%1 ist die Broadcast-Adresse, nicht die eines Geräts: Die Suche ohne Bereich sendet bereits als Broadcast</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>%1 lies in 0.0.0.0/8, where no device can be</source>
        <translation>%1 liegt in 0.0.0.0/8, wo kein Gerät sein kann</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>%1 is a multicast range: devices answer at their own addresses only</source>
        <translation>%1 ist ein Multicast-Bereich: Geräte antworten nur unter ihrer eigenen Adresse</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>%1 lies in the reserved range 240.0.0.0/4, where no device can be</source>
        <translation>%1 liegt im reservierten Bereich 240.0.0.0/4, wo kein Gerät sein kann</translation>
    </message>
    <message>
        <location line="+42"/>
        <source>&apos;%1&apos;: the prefix length after the / must be a number from 0 to 32</source>
        <translation>„%1“: Die Präfixlänge nach dem / muss eine Zahl von 0 bis 32 sein</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>%1 is not a network&apos;s first address (its host bits are set): the network is %2</source>
        <translation>%1 ist nicht die erste Adresse eines Netzes (Host-Bits gesetzt): Das Netz ist %2</translation>
    </message>
    <message>
        <location line="+8"/>
        <source>%1 holds %2 addresses; a search asks %3 at most (a /16): give smaller ranges</source>
        <translation>%1 umfasst %2 Adressen; eine Suche fragt höchstens %3 (ein /16): Geben Sie kleinere Bereiche an</translation>
    </message>
    <message>
        <location line="+40"/>
        <source>The ranges hold more than %1 addresses in all: a search asks that many at most (a /16)</source>
        <translation>Die Bereiche umfassen zusammen mehr als %1 Adressen: Eine Suche fragt höchstens so viele (ein /16)</translation>
    </message>
    <message>
        <location line="+28"/>
        <source>%1 of %2 requests of the range search could not be sent</source>
        <translation>%1 von %2 Anfragen der Bereichssuche konnten nicht gesendet werden</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
</context>
<context>
    <name>PortMarksModel</name>
    <message>
        <location filename="../ui/port_marks_model.cpp" line="+89"/>
        <source>Port %1, not on this device</source>
        <translation>Port %1, nicht auf diesem Gerät</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Port %1, killed</source>
        <translation>Port %1, zurückgesetzt</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Port %1, marked</source>
        <translation>Port %1, markiert</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Port %1</source>
        <translation>Port %1</translation>
    </message>
</context>
<context>
    <name>RepeatedSearch</name>
    <message>
        <location filename="../ui/repeated_search.cpp" line="+26"/>
        <source>&amp;Never</source>
        <translation>&amp;Nie</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Every &amp;minute</source>
        <translation>Jede &amp;Minute</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Every &amp;hour</source>
        <translation>Jede &amp;Stunde</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Every &amp;%1 minutes</source>
        <translation>Alle &amp;%1 Minuten</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>Search &amp;again</source>
        <translation>Suche &amp;wiederholen</translation>
    </message>
</context>
<context>
    <name>SearchCommands</name>
    <message>
        <location filename="../ui/search_commands.cpp" line="+85"/>
        <source>Searching...</source>
        <translation>Suche läuft...</translation>
    </message>
    <message>
        <location line="+25"/>
        <source>Search stopped: %1 answered</source>
        <translation>Suche angehalten, Antworten: %1</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Search done: %1 devices answered, %2 of them beyond the full list</source>
        <translation>Suche beendet: %1 Geräte haben geantwortet, %2 davon fanden in der vollen Liste keinen Platz</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Search done: 1 device answered</source>
        <translation>Suche beendet: 1 Gerät hat geantwortet</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Search done: %1 devices answered</source>
        <translation>Suche beendet: %1 Geräte haben geantwortet</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>%1; %2</source>
        <translation>%1; %2</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Searching again...</source>
        <translation>Erneute Suche läuft...</translation>
    </message>
    <message>
        <location line="+23"/>
        <location line="+8"/>
        <source>Searched again: %1</source>
        <translation>Erneut gesucht: %1</translation>
    </message>
    <message>
        <location line="-1"/>
        <source>Searched again: nothing changed</source>
        <translation>Erneut gesucht: nichts hat sich geändert</translation>
    </message>
    <message>
        <location line="-3"/>
        <source>Searched again: 1 device answered</source>
        <translation>Erneut gesucht: 1 Gerät hat geantwortet</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Searched again: %1 devices answered</source>
        <translation>Erneut gesucht: %1 Geräte haben geantwortet</translation>
    </message>
    <message>
        <location line="+20"/>
        <source>%1 new</source>
        <translation>%1 neu</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 vanished</source>
        <translation>%1 verschwunden</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 back</source>
        <translation>%1 wieder da</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 changed firmware</source>
        <translation>%1 mit anderer Firmware</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 changed address</source>
        <translation>%1 mit anderer Adresse</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 changed name</source>
        <translation>%1 mit anderem Namen</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 changed position</source>
        <translation>%1 mit anderem Standort</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 addresses answered by several devices</source>
        <translation>%1 Adressen, an denen mehrere Geräte antworten</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>the list is full</source>
        <translation>die Liste ist voll</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>the network is back</source>
        <translation>das Netz ist wieder da</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>A device&apos;s address, or a range such as 10.20.0.0/22:</source>
        <translation>Die Adresse eines Geräts oder ein Bereich wie 10.20.0.0/22:</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>Connecting to %1...</source>
        <translation>Verbindung mit %1 wird hergestellt...</translation>
    </message>
    <message>
        <location line="+15"/>
        <source>%1 answered by %2 devices</source>
        <translation>%1 von %2 Geräten beantwortet</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 answered</source>
        <translation>%1 hat geantwortet</translation>
    </message>
    <message>
        <location line="+24"/>
        <source>Searching %1...</source>
        <translation>%1 wird durchsucht...</translation>
    </message>
    <message>
        <location line="+26"/>
        <source>Search of %1 stopped: %2 answered</source>
        <translation>Suche in %1 angehalten, Antworten: %2</translation>
    </message>
    <message>
        <location line="+12"/>
        <source>%1: 1 device answered</source>
        <translation>%1: 1 Gerät hat geantwortet</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1: %2 devices answered</source>
        <translation>%1: %2 Geräte haben geantwortet</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>%1 is answered by %2 devices:
%3

Anything sent to %1 could reach any of them: no firmware goes there.</source>
        <translation>Unter %1 antworten %2 Geräte:
%3

Alles, was an %1 gesendet wird, könnte jedes von ihnen erreichen: Dorthin wird keine Firmware gesendet.</translation>
    </message>
</context>
<context>
    <name>TfrmAbout</name>
    <message>
        <location filename="../ui/about_dialog.ui" line="+14"/>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <location line="+68"/>
        <source>Label1</source>
        <translation>Label1</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>Label2</source>
        <translation>Label2</translation>
    </message>
    <message>
        <location line="+46"/>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <location filename="../ui/about_dialog.cpp" line="+25"/>
        <source>Quorvel series terminal server utility</source>
        <translation>Dienstprogramm für Terminalserver der Quorvel-Serie</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Ver %1.%2</source>
        <translation>Version %1.%2</translation>
    </message>
</context>
<context>
    <name>TfrmIP</name>
    <message>
        <location filename="../ui/ip_dialog.ui" line="+14"/>
        <source>Input the IP address</source>
        <translation>IP-Adresse eingeben</translation>
    </message>
    <message>
        <location line="+111"/>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <location line="+19"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../ui/ip_dialog.cpp" line="+44"/>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>New IP address of %1:</source>
        <translation>Neue IP-Adresse von %1:</translation>
    </message>
</context>
<context>
    <name>TfrmKill</name>
    <message>
        <location filename="../ui/kill_dialog.ui" line="+7"/>
        <source>Kill ports</source>
        <translation>Ports zurücksetzen</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>&amp;Kill</source>
        <translation>&amp;Zurücksetzen</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>&amp;Exit</source>
        <translation>&amp;Schließen</translation>
    </message>
</context>
<context>
    <name>TfrmMain</name>
    <message>
        <location filename="../ui/main_window.ui" line="+6"/>
        <source>Firmware updrade utility</source>
        <translation>Firmware-Aktualisierungsprogramm</translation>
    </message>
    <message>
        <location line="+11"/>
        <source>Filter the list (Ctrl+F)</source>
        <translation>Liste filtern (Strg+F)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Show only the devices with this text in any column</source>
        <translation>Nur die Geräte zeigen, die diesen Text in einer ihrer Spalten haben</translation>
    </message>
    <message>
        <location line="+22"/>
        <source>&amp;Server</source>
        <translation>&amp;Server</translation>
    </message>
    <message>
        <location line="+9"/>
        <source>&amp;Tools</source>
        <translation>E&amp;xtras</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <location line="+26"/>
        <source>S&amp;earch all device</source>
        <translation>Alle Geräte &amp;suchen</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>&amp;Connect to a device</source>
        <translation>Mit einem Gerät &amp;verbinden</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>E&amp;xport list...</source>
        <translation>Liste e&amp;xportieren...</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Save the devices listed as a CSV file</source>
        <translation>Die aufgelisteten Geräte als CSV-Datei speichern</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>&amp;Copy row</source>
        <translation>Zeile &amp;kopieren</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Ctrl+C</source>
        <translation>Ctrl+C</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Copy &amp;MAC address</source>
        <translation>&amp;MAC-Adresse kopieren</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Ctrl+Shift+M</source>
        <translation>Ctrl+Shift+M</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Copy &amp;IP address</source>
        <translation>&amp;IP-Adresse kopieren</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Ctrl+Shift+I</source>
        <translation>Ctrl+Shift+I</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>&amp;Filter the list</source>
        <translation>Liste fi&amp;ltern</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Ctrl+F</source>
        <translation>Ctrl+F</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>&amp;Upgrade firmware</source>
        <translation>&amp;Firmware aktualisieren</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>U&amp;pload device setting</source>
        <translation>Geräteeinstellungen &amp;hochladen</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>D&amp;ownload device setting</source>
        <translation>Geräteeinstellungen he&amp;runterladen</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>&amp;Temporary change IP address</source>
        <translation>IP-Adresse &amp;vorübergehend ändern</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>&amp;Kill ports</source>
        <translation>Ports &amp;zurücksetzen</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>&amp;Reboot device</source>
        <translation>Gerät &amp;neu starten</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>&amp;About</source>
        <translation>Ü&amp;ber</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Serach all device</source>
        <translation>Alle Geräte suchen</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Connect to a device</source>
        <translation>Mit einem Gerät verbinden</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>Upgrade firmware</source>
        <translation>Firmware aktualisieren</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Temporary change IP address</source>
        <translation>IP-Adresse vorübergehend ändern</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Kill chosen ports of the selected device</source>
        <translation>Gewählte Ports des ausgewählten Geräts zurücksetzen</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Reboot the selected device</source>
        <translation>Das ausgewählte Gerät neu starten</translation>
    </message>
</context>
<context>
    <name>TfrmPasswd</name>
    <message>
        <location filename="../ui/password_dialog.ui" line="+14"/>
        <source>Input the device password</source>
        <translation>Gerätepasswort eingeben</translation>
    </message>
    <message>
        <location line="+114"/>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <location line="+16"/>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../ui/password_dialog.cpp" line="+36"/>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Password of %1:</source>
        <translation>Passwort von %1:</translation>
    </message>
</context>
<context>
    <name>TfrmProgress</name>
    <message>
        <location filename="../ui/progress_dialog.ui" line="+101"/>
        <source>%0</source>
        <translation>%0</translation>
    </message>
    <message>
        <location line="+106"/>
        <source>&amp;Stop</source>
        <translation>&amp;Anhalten</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Stop the upgrade; the message then says how much of the image was sent</source>
        <translation>Die Aktualisierung anhalten; die Meldung sagt dann, wie viel vom Abbild gesendet wurde</translation>
    </message>
</context>
<context>
    <name>TfrmSearch</name>
    <message>
        <location filename="../ui/search_dialog.ui" line="+152"/>
        <source>&amp;Stop</source>
        <translation>&amp;Anhalten</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>End the search now, listing the devices that answered (Esc)</source>
        <translation>Die Suche jetzt beenden und die Geräte auflisten, die geantwortet haben (Esc)</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../ui/application_title.h" line="+8"/>
        <source>Quorvel utility</source>
        <translation>Quorvel-Dienstprogramm</translation>
    </message>
    <message>
        <location filename="../ui/main.cpp" line="+20"/>
        <source>
Files:
  The protocol secret, 56 hexadecimal digits shared with the devices, is read
  from --secret-file PATH, else from $QUORVEL_SECRET_FILE, else from
  $XDG_CONFIG_HOME/quorvel/protocol-secret, else from
  ~/.config/quorvel/protocol-secret. Without it the window opens and says so.

Exit status:
  0    the window was closed
  64   bad arguments

Examples:
  Open the window for the devices on the LAN:
    quorvel-utility
  Search by the second network card only:
    quorvel-utility --interface eth1
  Search a LAN by its directed broadcast address:
    quorvel-utility --broadcast 192.168.1.255
</source>
        <translation>
Dateien:
  Das Protokollgeheimnis, 56 Hexadezimalziffern, die es mit den Geräten teilt,
  wird aus --secret-file PFAD gelesen, sonst aus $QUORVEL_SECRET_FILE, sonst aus
  $XDG_CONFIG_HOME/quorvel/protocol-secret, sonst aus
  ~/.config/quorvel/protocol-secret. Ohne es öffnet sich das Fenster und sagt es.

Rückgabewert:
  0    das Fenster wurde geschlossen
  64   ungültige Argumente

Beispiele:
  Das Fenster für die Geräte im LAN öffnen:
    quorvel-utility
  Nur über die zweite Netzwerkkarte suchen:
    quorvel-utility --interface eth1
  Ein LAN über seine gerichtete Broadcast-Adresse durchsuchen:
    quorvel-utility --broadcast 192.168.1.255
</translation>
    </message>
    <message>
        <location line="+64"/>
        <source>Finds and maintains Quorvel terminal servers on the LAN.</source>
        <translation>Findet und wartet Quorvel-Terminalserver im LAN.</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>File holding the protocol secret as 56 hexadecimal digits.</source>
        <translation>Datei, die das Protokollgeheimnis als 56 Hexadezimalziffern enthält.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>PATH</source>
        <translation>PFAD</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>UDP and TCP port of the devices (9000).</source>
        <translation>UDP- und TCP-Port der Geräte (9000).</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>N</source>
        <translation>N</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Address broadcasts go to (255.255.255.255), e.g. 192.168.1.255.</source>
        <translation>Adresse, an die Broadcasts gehen (255.255.255.255), z. B. 192.168.1.255.</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>ADDR</source>
        <translation>ADRESSE</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Send broadcasts by this network interface only (may be given again); by default they leave by every interface that can broadcast.</source>
        <translation>Broadcasts nur über diese Netzwerkschnittstelle senden (mehrfach angebbar); sonst gehen sie über jede Schnittstelle hinaus, die Broadcasts senden kann.</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>NAME</source>
        <translation>NAME</translation>
    </message>
    <message>
        <location line="+17"/>
        <source>invalid --secret-file, --port or --broadcast value</source>
        <translation>ungültiger Wert für --secret-file, --port oder --broadcast</translation>
    </message>
</context>
</TS>
