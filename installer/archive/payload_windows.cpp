#include "installer/archive/payload_windows.h"

#include "common/format.h"
#include "common/system_error_windows.h"
#include "installer/resources/resource_ids.h"

namespace molvera {

Result<PeResource> PeResource::Find(int id, HMODULE module) {
  return Find(RT_RCDATA, id, "el paquete del programa", module);
}

Result<PeResource> PeResource::Find(const wchar_t* type, int id, const char* what, HMODULE module) {
  if (!module) module = GetModuleHandleW(nullptr);
  // Resource handles of a mapped image need no freeing: they point into the image.
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (!info) return Error{SystemErrorText(Format("no se encontró %s (recurso %d)", what, id), GetLastError())};
  DWORD size = SizeofResource(module, info);
  if (size == 0) return Error{SystemErrorText(Format("%s (recurso %d) no tiene datos", what, id), GetLastError())};
  HGLOBAL loaded = LoadResource(module, info);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return Error{SystemErrorText(Format("no se pudo leer %s (recurso %d)", what, id), GetLastError())};
  return PeResource(static_cast<const uint8_t*>(data), size);
}

Result<PeResource> ProgramArchive() { return PeResource::Find(IDR_PROGRAM_ARCHIVE); }

Result<PeResource> VersionResource(HMODULE module) {
  return PeResource::Find(RT_VERSION, VS_VERSION_INFO, "la información de versión", module);
}

}  // namespace molvera
