// The names an archive entry may carry. Paths reach the system in their long
// form (\\?\...), which creates names exactly as given, so names that Windows
// itself would refuse or alter (CON, aux.txt, "a.", "a.txt:oculto") must be
// refused here: Explorer and ordinary programs could never open or delete
// such files afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "installer/zip_reader.h"

namespace molvera {

// Suffix of the temporary name a file entry is written under.
inline constexpr const char* kTemporarySuffix = ".nuevo";

// Where the entry name (as stored, '/' separators) goes: dest joined with the
// name. The result must lie strictly inside dest and every folder and file
// name below dest must be a plain Windows name: not ending in a dot or a
// space, without any of : < > " | ? * or a control character, and not a
// device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, also
// with an extension, in any letter case). Otherwise the error
// "ruta no válida en el paquete: <name>", the name as shownEntryName gives it.
Result<std::string> entryTarget(const std::string& dest, const std::string& name);

// Refuses entries whose temporaries would collide with another entry: when
// one entry's name is a file entry's name followed by ".nuevo" (after the
// same cleaning as entryTarget, letter case aside), writing the file would
// overwrite it and rename it away. The error names the ".nuevo" entry, with
// the same text as entryTarget's.
Status refuseTemporaryNameClashes(const std::vector<ZipEntry>& entries);
// The first such ".nuevo" entry, or nullptr.
const ZipEntry* temporaryNameClash(const std::vector<ZipEntry>& entries);

// The stored name as users see it: control characters (below 0x20, and DEL)
// written as \xHH, so that the text stays on one line and a NUL never cuts it.
std::string shownEntryName(std::string_view name);

}  // namespace molvera
