// The preloaded stand-ins replace the C library's variadic open calls, whose
// mode argument is there only when the flags create a file.
#pragma once

#include <fcntl.h>

// True when open's flags carry a mode argument: O_CREAT, or the whole of
// O_TMPFILE (which shares its O_DIRECTORY bit with a plain directory open).
inline bool open_needs_mode(int flags) {
#if defined(O_TMPFILE)
    if ((flags & O_TMPFILE) == O_TMPFILE) return true;
#endif
    return (flags & O_CREAT) != 0;
}
