#include "common/output_pipe_windows.h"

#include <windows.h>

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/format.h"
#include "common/own_user_security_windows.h"
#include "common/system_error_windows.h"
#include "common/system_library_windows.h"

namespace molvera {
namespace {

constexpr int kNameTries = 5;
constexpr DWORD kBufferBytes = 64 * 1024;

std::mutex first_name_mutex;
std::optional<std::wstring> first_name_for_testing;

std::optional<std::wstring> TakeFirstNameForTesting() {
  std::lock_guard<std::mutex> lock(first_name_mutex);
  return std::exchange(first_name_for_testing, std::nullopt);
}

// BCRYPT_USE_SYSTEM_PREFERRED_RNG, and BCryptGenRandom's type: bcrypt.dll
// is loaded from System32 when first needed, not imported.
constexpr ULONG kSystemPreferredRng = 0x00000002;
using GenRandomFunction = LONG(WINAPI*)(void*, unsigned char*, ULONG, ULONG);

// "\\.\pipe\molvera-salida-" and 128 bits of the system's random generator
// in hex; nullopt, with the reason in GetLastError, when there are none.
std::optional<std::wstring> RandomName() {
  static const SystemLibrary bcrypt(L"bcrypt.dll");
  static const auto gen_random = bcrypt.Find<GenRandomFunction>("BCryptGenRandom");
  if (!gen_random) {
    // The look-up ran once, at the first call: its own error is long gone.
    SetLastError(ERROR_PROC_NOT_FOUND);
    return std::nullopt;
  }
  unsigned char bytes[16];
  if (gen_random(nullptr, bytes, sizeof bytes, kSystemPreferredRng) != 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return std::nullopt;
  }
  std::wstring name = L"\\\\.\\pipe\\molvera-salida-";
  for (unsigned char byte : bytes) {
    name += L"0123456789abcdef"[byte >> 4];
    name += L"0123456789abcdef"[byte & 0xF];
  }
  return name;
}

// What CreateNamedPipeW with FILE_FLAG_FIRST_PIPE_INSTANCE, or the open of
// the other end, gives when another process holds the name.
bool NameTaken(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY || code == ERROR_ALREADY_EXISTS;
}

}  // namespace

Result<OutputPipe> CreateOutputPipe(const std::string& program) {
  auto failure = [&](DWORD code) {
    return Error{SystemErrorText(Format("no se pudo crear la tubería para %s", program), code)};
  };
  OwnUserOnly security;
  if (!security.Init(FILE_ALL_ACCESS)) return failure(GetLastError());
  SECURITY_ATTRIBUTES own_user{sizeof(own_user), security.descriptor(), FALSE};
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};

  std::optional<std::wstring> first = TakeFirstNameForTesting();
  DWORD code = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    std::optional<std::wstring> name = attempt == 0 && first ? first : RandomName();
    if (!name) return failure(GetLastError());
    OutputPipe pipe;
    // The first and only instance: if another process made one of this name
    // before, this fails; nobody can make a second one to listen in.
    pipe.read_end.reset(CreateNamedPipeW(
        name->c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kBufferBytes, kBufferBytes, 0,
        &own_user));
    if (!pipe.read_end) {
      code = GetLastError();
      if (NameTaken(code)) continue;
      return failure(code);
    }
    // Opened without letting the pipe's server act as this process.
    pipe.write_end.reset(CreateFileW(name->c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr));
    if (!pipe.write_end) {
      code = GetLastError();
      if (NameTaken(code)) continue;
      return failure(code);
    }
    return pipe;
  }
  return failure(code);
}

void HandOutPipeNameFirstForTesting(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(first_name_mutex);
  first_name_for_testing = name;
}

}  // namespace molvera
