// English texts of the reader's message keys, written as a language file, for
// programs that have no language file of their own (the zub tool, tests).
// Each begins with its severity letter; the conversions are those the
// reader passes.
#include "archive/stuff.h"

const char stuff_default_texts[] =
    "/ the archive reader's messages\n"
    "#language 1\n"
    "select_language = \"English\";\n"
    "filename2long = \"emember name too long\\n\";\n"
    "method_unsupp = \"ecompression method not supported\\n\";\n"
    "badcreat = \"ecould not create the file %s: %s\\n\";\n"
    "fileshort = \"earchive ends within a member header\\n\";\n"
    "badlhsig = \"emember header has a bad signature\\n\";\n"
    "lh2long = \"emember header too long\\n\";\n"
    "unknhdrtype = \"emember header has unknown type %d\\n\";\n"
    "lhbadcrc = \"emember header has a bad crc\\n\";\n"
    "decomp_invdata = \"ecompressed data invalid\\n\";\n"
    "file2long = \"e%lu bytes decoded, %lu expected\\n\";\n"
    "filebadcrc = \"ecrc error\\n\";\n";
