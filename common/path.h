// Lexical Windows path handling. Paths are UTF-8 strings with '\' separators.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace molvera {

// '\' and '/' both separate the parts of a Windows path.
inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\dir" or "C:/dir"; not "C:dir", which is relative to the drive's current folder.
bool IsDriveAbsolutePath(std::string_view path);

// "\\server\share...": two separators and a server name. The device and long
// forms "\\.\" and "\\?\" are not UNC paths.
bool IsUncPath(std::string_view path);

// True for "C:\dir", "C:/dir", "\\server\share" and the "\\?\" and "\\.\"
// forms; false for "dir", ".", "C:dir" and "\dir" (relative to the current drive).
bool IsAbsolutePath(std::string_view path);

// Turns every '/' into '\', collapses repeated separators, resolves "." and
// ".." lexically and drops a trailing separator (a root such as "C:\" keeps
// its own). A drive letter or a \\server\share prefix is kept as the volume;
// ".." never climbs above a root. An empty or fully cancelled path gives ".".
std::string CleanPath(std::string_view path);

// Skips empty parts, puts one '\' between the others and cleans the result.
// A later part that looks absolute never replaces the earlier ones:
// JoinPath({"C:\\a", "\\b"}) is "C:\a\b". No non-empty part gives "".
std::string JoinPath(std::initializer_list<std::string_view> parts);

// Same as JoinPath, for a dynamic list of parts.
template <typename Container>
std::string JoinPathParts(const Container& parts);

// The folder part of a path: everything before its last separator, cleaned.
std::string ParentPath(std::string_view path);

template <typename Container>
std::string JoinPathParts(const Container& parts) {
  std::string joined;
  for (const auto& part : parts) {
    std::string_view view(part);
    if (view.empty()) continue;
    if (!joined.empty()) joined += '\\';
    joined.append(view);
  }
  return joined.empty() ? std::string() : CleanPath(joined);
}

}  // namespace molvera
