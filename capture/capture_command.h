// SPDX-License-Identifier: MIT
// The glimmerbox command: one capture of the scaler's frame, saved as PNG.
//
// glimmerbox [NAME]: the PNG goes to NAME (created or truncated, honouring the
// umask), to standard output when NAME is exactly "-", or to
// "Tovrik_glimmerbox.png" in the working directory when there is no argument.
// Arguments after the first are ignored. Every message goes to standard error.
//
// The PNG is encoded in memory, and only then written; in file mode the file is
// opened only after that, and emptied only once a second descriptor of it is
// kept, so a capture that fails before leaves an existing file as it was. When
// a write or the close of a regular file fails, the file written is emptied
// through that descriptor and its name removed if it is still that file (a
// symbolic link stays). Every signal that can wait (all but SIGKILL, SIGSTOP
// and those of a fault in the program) waits from the open of a regular file
// to its close, or after a failure to the undoing and its message. Returns the
// exit status: 0 when the whole PNG was written and the file closed, 1 on any
// failure, always after a message.
#pragma once

// The default output name, relative to the working directory.
inline constexpr const char GLIMMERBOX_DEFAULT_NAME[] = "Tovrik_glimmerbox.png";

int glimmerbox_main(int argc, char** argv);

struct frame_reader;

// The run after a successful open: the capture (banner and version lines, the
// picture buffer and the copy), then the writing (the encoding and the output
// to name, "-" for standard output). The reader stays open; returns the exit
// status.
int glimmerbox_save(const frame_reader* reader, const char* name);
