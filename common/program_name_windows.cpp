/*
 * Reads the name a program gives itself from its version resource, through version.dll loaded from
 * System32 on the first call. The translations the resource lists are tried in their order, then
 * US English Unicode as a last entry. FileDescription is sought through every translation before
 * ProductName, so a description in any translation wins over a product name. The first value that
 * is not blank after trimming is returned as UTF-8; any failed or missing call gives empty.
 */
#include "common/program_name_windows.h"

#include <windows.h>

#include <cwchar>
#include <vector>

#include "common/system_library_windows.h"
#include "common/utf8.h"

namespace molvera {
namespace {

using GetSizeFunction = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
using GetInfoFunction = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
using QueryFunction = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

struct Translation {
  WORD language;
  WORD code_page;
};

// US English in Unicode, the table most resource compilers write when a
// program lists no translation.
constexpr Translation kDefaultTranslation{0x0409, 0x04B0};

// Takes at most length characters and stops at an earlier null, then strips spaces and tabs from
// both ends; text that is all blanks gives empty.
std::wstring Trimmed(const wchar_t* text, UINT length) {
  std::wstring value(text, wcsnlen(text, length));
  const size_t first = value.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return L"";
  return value.substr(first, value.find_last_not_of(L" \t") - first + 1);
}

}  // namespace

std::string ProgramName(const std::wstring& image) {
  // Static, so the library is loaded once and kept for the life of the process; a missing library
  // or function makes every call return empty.
  static const SystemLibrary library(L"version.dll");
  const auto get_size = library.Find<GetSizeFunction>("GetFileVersionInfoSizeW");
  const auto get_info = library.Find<GetInfoFunction>("GetFileVersionInfoW");
  const auto query = library.Find<QueryFunction>("VerQueryValueW");
  if (!get_size || !get_info || !query) return "";
  DWORD ignored = 0;
  const DWORD size = get_size(image.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<unsigned char> block(size);
  if (!get_info(image.c_str(), 0, size, block.data())) return "";

  std::vector<Translation> translations;
  void* listed = nullptr;
  UINT listed_bytes = 0;
  if (query(block.data(), L"\\VarFileInfo\\Translation", &listed, &listed_bytes) && listed) {
    const auto* first = static_cast<const Translation*>(listed);
    // Each Translation is two WORDs, so 8 listed bytes give two entries; a trailing partial entry
    // is dropped.
    translations.assign(first, first + listed_bytes / sizeof(Translation));
  }
  translations.push_back(kDefaultTranslation);
  for (const wchar_t* key : {L"FileDescription", L"ProductName"}) {
    for (const Translation& translation : translations) {
      wchar_t path[64];
      // Hex fields, lowercase and four wide: language 0x0409 with code page 0x04B0 gives
      // \StringFileInfo\040904b0\FileDescription.
      swprintf(path, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translation.language, translation.code_page, key);
      void* text = nullptr;
      UINT length = 0;
      if (!query(block.data(), path, &text, &length) || !text || length == 0) continue;
      if (std::wstring value = Trimmed(static_cast<const wchar_t*>(text), length); !value.empty()) return Narrow(value);
    }
  }
  return "";
}

}  // namespace molvera
