// The pipe that carries a child's standard output and error to the runner: a
// named pipe, so that the runner's end can be read with a time limit
// (overlapped), whose other end is an ordinary inheritable handle for the
// child. Its name is random and it admits the installer's own user alone, so
// that no other process can take the name first or listen in.
#pragma once

#include <string>

#include "common/error.h"
#include "common/unique_handle_windows.h"

namespace molvera {

struct OutputPipe {
  UniqueKernelHandle read_end;   // overlapped, not inheritable
  UniqueKernelHandle write_end;  // inheritable
};

// A new pipe for the output of program (named in the error text). A name
// that some other process holds already is given up for a new one, a few
// times.
Result<OutputPipe> CreateOutputPipe(const std::string& program);

// The next pipe is first tried under name ("\\.\pipe\..."), once, before the
// random names.
void HandOutPipeNameFirstForTesting(const std::wstring& name);

}  // namespace molvera
