#include "installer/payload_windows.h"

#include "common/format.h"
#include "common/system_error_windows.h"
#include "installer/resources/resource_ids.h"

namespace molvera {

Result<PeResource> PeResource::Find(int id, HMODULE module) {
  if (!module) module = GetModuleHandleW(nullptr);
  // Resource handles of a mapped image need no freeing: they point into the image.
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), RT_RCDATA);
  if (!info) return Error{SystemErrorText(Format("no se encontró el paquete del programa (recurso %d)", id), GetLastError())};
  DWORD size = SizeofResource(module, info);
  if (size == 0) return Error{SystemErrorText(Format("el paquete del programa (recurso %d) está vacío", id), GetLastError())};
  HGLOBAL loaded = LoadResource(module, info);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return Error{SystemErrorText(Format("no se pudo leer el paquete del programa (recurso %d)", id), GetLastError())};
  return PeResource(static_cast<const uint8_t*>(data), size);
}

Result<PeResource> ProgramArchive() { return PeResource::Find(IDR_PROGRAM_ARCHIVE); }

}  // namespace molvera
