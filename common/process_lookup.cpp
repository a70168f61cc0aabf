/*
 * Resolves the program of a command to a full path: a path passes straight through, and a bare
 * name is tried as each candidate file name in each PATH folder in turn, through a caller-supplied
 * existence check. RefusedFolders produces the skip list that FindProgram compares against, and
 * LocateProgram wires in the process's PATH, the platform's folders and the real file check.
 */
#include "common/process_lookup.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/environment.h"
#include "common/format.h"
#include "common/path.h"

namespace molvera {
namespace {

// Folders are compared only in this cleaned, upper-cased form, on both the PATH side and the
// refused side.
std::string FoldedClean(std::string_view path) { return AsciiUpper(CleanPath(path)); }

}  // namespace

std::vector<std::string> PathFolders(std::string_view path_value) {
  std::vector<std::string> folders;
  std::string current;
  // Each double quote toggles this and is itself dropped, so "C:\a;b";D:\x yields C:\a;b and D:\x;
  // an unclosed quote keeps the rest as one entry.
  bool quoted = false;
  auto finish = [&] {
    if (IsAbsolutePath(current)) folders.push_back(current);
    current.clear();
  };
  for (char c : path_value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      finish();
    } else {
      current += c;
    }
  }
  finish();
  return folders;
}

std::vector<std::string> ProgramFileNames(std::string_view program) {
  // A dot after the first character marks an extension (".profile" has none).
  if (program.find('.', 1) != std::string_view::npos && program.back() != '.') return {std::string(program)};
  std::vector<std::string> names;
  for (const char* extension : {".COM", ".EXE", ".BAT", ".CMD"}) names.push_back(std::string(program) + extension);
  return names;
}

bool IsProgramPath(std::string_view program) { return program.find_first_of("\\/:") != std::string_view::npos; }

Result<std::string> FindProgram(std::string_view program, std::string_view path_value,
                                const std::vector<std::string>& refused_folders,
                                const std::function<bool(const std::string&)>& is_file) {
  if (program.empty()) return Error{"no se indicó qué programa ejecutar"};
  if (IsProgramPath(program)) return std::string(program);
  std::vector<std::string> refused;
  for (const std::string& folder : refused_folders) refused.push_back(FoldedClean(folder));
  std::vector<std::string> names = ProgramFileNames(program);
  // Folders are the outer loop, so a.EXE in the first folder wins over a.COM in a later one.
  for (const std::string& folder : PathFolders(path_value)) {
    if (std::find(refused.begin(), refused.end(), FoldedClean(folder)) != refused.end()) continue;
    for (const std::string& name : names) {
      std::string candidate = JoinPath({folder, name});
      if (is_file(candidate)) return candidate;
    }
  }
  return Error{Format("no se encontró %s en ninguna carpeta del PATH", program)};
}

std::vector<std::string> RefusedFolders(const std::vector<std::string>& untrusted,
                                        const std::vector<std::string>& system_folders) {
  std::vector<std::string> trusted;
  for (const std::string& folder : system_folders) trusted.push_back(FoldedClean(folder));
  std::vector<std::string> refused;
  for (const std::string& folder : untrusted) {
    if (std::find(trusted.begin(), trusted.end(), FoldedClean(folder)) == trusted.end()) refused.push_back(folder);
  }
  return refused;
}

Result<std::string> LocateProgram(std::string_view program) {
  return FindProgram(program, GetEnv("PATH"), RefusedFolders(UntrustedFolders(), SystemFolders()), IsExistingFile);
}

}  // namespace molvera
