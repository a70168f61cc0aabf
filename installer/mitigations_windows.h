// Defences a program started from a Downloads folder applies before anything else.
#pragma once

namespace molvera {

// Restricts every later DLL search of the process to System32, so that a DLL
// planted beside the executable or in the current folder is never loaded.
void ApplyMitigations();

}  // namespace molvera
