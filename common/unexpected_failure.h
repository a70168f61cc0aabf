// An exception that reached the edge of a task or of the program, told to
// the user as a failure in words they understand (the library's own texts
// are English and name its internals).
#pragma once

#include "common/error.h"

namespace molvera {

// The error for the exception being handled; call it only inside a catch
// block. Out of memory: "no hay memoria suficiente"; anything else: the
// text of an unexpected internal failure.
Error ErrorOfCurrentException();

}  // namespace molvera
