// Error numbers and their texts, host errno values and the layer's own.
#include "platform/fs_internal.h"
#include "platform/platform.h"

#include <cstring>

// Set only by failures; a call that succeeds leaves the last error in place.
int plat_errno = 0;

// Returns -1 so that a caller can fail with a single return statement.
int fs_fail(int err)
{
    plat_errno = err;
    return -1;
}

// The layer's own codes get texts here; every other value is passed to the host's strerror.
const char *plat_strerror(int err)
{
    switch (err) {
    case PLAT_ENODRIVE:
        return "Drive not mapped (set DRAL_DRIVE_<letter> to a folder; C: is $HOME)";
    case PLAT_ENAMETOOLONG:
        return "Path or name too long";
    case PLAT_ENOTDOS:
        return "Name has no code page 437 form";
    case PLAT_EBADLINK:
        return "Link leads outside its drive or to nothing";
    case PLAT_ENOTREG:
        return "Not a regular file";
    case PLAT_EREPLACED:
        return "Not the file that was written: replaced since";
    case PLAT_EISLINK:
        return "Is a symbolic link, which is not followed here";
    case PLAT_ECHANGED:
        return "Changed after it was listed";
    case PLAT_EBADUTF8:
        return "Name is not valid UTF-8";
    case PLAT_EBADNAME:
        return "Not a DOS name: it holds a control character or one of * ? < > | \" :, or ends in a space or a dot";
    case PLAT_ENOTBUNDLE:
        return "Holds no medium (no bundle trailer at its end)";
    case PLAT_EBADBUNDLE:
        return "The medium inside it is damaged (its trailer or directory fails its check)";
    default:
        return std::strerror(err);
    }
}

// Nothing is configured, since no prompt is ever shown on a failed operation.
void plat_critical_error_policy()
{
    // A failing disk operation returns its error on this host; nothing prompts.
}
