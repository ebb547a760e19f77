// Texts of the Dral installer on the demo medium.
//
// Language 1 is English, language 2 German. With no #default directive the
// installer lets the user choose from the names given by select_language.
//
// Texts that the installer uses as printf formats write a percent sign as
// %%; only zub_openerror (archive path, error text), dir_create_error (error
// text), unknhdrtype (header type) and file2long (decoded size, stored size)
// take arguments. The texts that the archive reader reports begin with their
// severity letter: e error, w warning, f abend.
//
// The file is code page 437: the German letters are written as \x escapes
// (\x84 is a-umlaut). An escape takes every hexadecimal digit after it, so a
// text goes on in a new quoted piece where a digit or a-f would follow.

#language 1
select_language = "English";

welcome =
    "Welcome to the installation of Dral.",
    "",
    "This program copies Dral onto your hard disk.",
    "You will be asked for a directory, shown the",
    "licence agreement and asked to accept it.",
    "",
    "Press Enter to go on.",
    0;
please_wait = "Please wait...";
press_enter = " Press Enter ";

zub_openerror = "Cannot read the installation archive %s: %s\n";
dir_askdir = "Into which directory shall Dral be installed?";
inst_abort = "Installation aborted.\n";
direxists =
    "The directory already exists.",
    "Files of the same names in it will be replaced.",
    "",
    "Install Dral into it anyway?  (Y)es / (N)o",
    0;
yesnoesc = "YN\x1b";
draldrv_inuse =
    "Dral is running from this directory:",
    "its driver files are in use.",
    "",
    "End Dral first, or choose another directory.",
    "Press any key.",
    0;
dir_create_error = "The directory cannot be created: %s\n";

zub_arcok = "The installation archive is intact.";
zub_testbad = "The installation archive is damaged; nothing was installed.";
zub_arcbad = "The installation archive could not be unpacked.";

lic_bad = "The licence agreement is missing. Installation aborted.\n";
lic_preread =
    "\nPlease read the licence agreement. Page with the cursor keys and\n"
    "leave the text with Esc. Press a key to show it (Esc gives up).\n";
lic_postread = "\nIf you accept the licence, type 'I agree': ";
lic_iagree = "I agree";
lic_badagree = "\nThat is not the phrase 'I agree'.";

inst_end = "Dral has been installed.\n";
startcfg = "Press a key to start the configuration program, Esc to finish.\n";
uninst_ask =
    "Remove Dral from this directory?",
    "Files changed since the installation are kept.",
    "",
    "Remove it?  (Y)es / (N)o",
    0;

// Reported by the archive reader: severity letter first, line end last.
filename2long = "emember name too long\n";
method_unsupp = "eunknown compression method\n";
badcreat = "ecannot create the file %s: %s\n";
fileshort = "earchive cut short\n";
badlhsig = "ebad member header\n";
lh2long = "emember header too long\n";
unknhdrtype = "eunknown member header type %d\n";
lhbadcrc = "emember header damaged\n";
decomp_invdata = "ecompressed data damaged\n";
file2long = "ewrong length: %lu bytes instead of %lu\n";
filebadcrc = "eCRC-32 check failed\n";

#language 2
select_language = "Deutsch";

welcome =
    "Willkommen zur Installation von Dral.",
    "",
    "Dieses Programm kopiert Dral auf Ihre Festplatte.",
    "Sie werden nach einem Verzeichnis gefragt, sehen",
    "den Lizenzvertrag und werden um Zustimmung gebeten.",
    "",
    "Weiter mit Enter.",
    0;
please_wait = "Bitte warten...";
press_enter = " Enter-Taste ";

zub_openerror = "Das Installationsarchiv %s ist nicht lesbar: %s\n";
dir_askdir = "In welches Verzeichnis soll Dral installiert werden?";
inst_abort = "Installation abgebrochen.\n";
direxists =
    "Das Verzeichnis gibt es schon.",
    "Gleichnamige Dateien darin werden ersetzt.",
    "",
    "Dral trotzdem dorthin installieren?  (J)a / (N)ein",
    0;
yesnoesc = "JN\x1b";
draldrv_inuse =
    "Dral l\x84uft aus diesem Verzeichnis:",
    "seine Treiberdateien sind in Gebrauch.",
    "",
    "Beenden Sie erst Dral, oder w\x84hlen Sie ein anderes Verzeichnis.",
    "Weiter mit einer beliebigen Taste.",
    0;
dir_create_error = "Das Verzeichnis kann nicht angelegt werden: %s\n";

zub_arcok = "Das Installationsarchiv ist in Ordnung.";
zub_testbad = "Das Installationsarchiv ist besch\x84" "digt; nichts wurde installiert.";
zub_arcbad = "Das Installationsarchiv konnte nicht entpackt werden.";

lic_bad = "Der Lizenzvertrag fehlt. Installation abgebrochen.\n";
lic_preread =
    "\nBitte lesen Sie den Lizenzvertrag. Bl\x84ttern mit den Pfeiltasten,\n"
    "verlassen mit Esc. Eine Taste zeigt ihn (Esc bricht ab).\n";
lic_postread = "\nWenn Sie zustimmen, tippen Sie 'Ich stimme zu': ";
lic_iagree = "Ich stimme zu";
lic_badagree = "\nDas ist nicht der Satz 'Ich stimme zu'.";

inst_end = "Dral ist installiert.\n";
startcfg = "Eine Taste startet das Konfigurationsprogramm, Esc beendet.\n";
uninst_ask =
    "Dral aus diesem Verzeichnis entfernen?",
    "Seit der Installation ge\x84nderte Dateien bleiben.",
    "",
    "Entfernen?  (J)a / (N)ein",
    0;

filename2long = "eName des Eintrags zu lang\n";
method_unsupp = "eunbekanntes Kompressionsverfahren\n";
badcreat = "eDatei %s kann nicht angelegt werden: %s\n";
fileshort = "eArchiv zu kurz\n";
badlhsig = "efehlerhafter Kopf des Eintrags\n";
lh2long = "eKopf des Eintrags zu lang\n";
unknhdrtype = "eunbekannter Kopftyp %d\n";
lhbadcrc = "eKopf des Eintrags besch\x84" "digt\n";
decomp_invdata = "ekomprimierte Daten besch\x84" "digt\n";
file2long = "efalsche L\x84nge: %lu statt %lu Bytes\n";
filebadcrc = "eCRC-32-Pr\x81" "fung fehlgeschlagen\n";
