#include "common/path.h"

namespace molvera {
namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the volume name at the start of path: "C:" or "\\server\share".
size_t VolumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0])) return 2;
  // UNC: two separators, a server name, one separator, a share name.
  if (path.size() >= 5 && IsUncPath(path)) {
    size_t i = 3;
    while (i < path.size() && !IsPathSeparator(path[i])) ++i;
    if (i + 1 >= path.size() || IsPathSeparator(path[i + 1])) return 0;
    ++i;
    while (i < path.size() && !IsPathSeparator(path[i])) ++i;
    return i;
  }
  return 0;
}

}  // namespace

bool IsDriveAbsolutePath(std::string_view path) {
  return path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == ':' && IsPathSeparator(path[2]);
}

bool IsUncPath(std::string_view path) {
  return path.size() >= 3 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]) && !IsPathSeparator(path[2]) &&
         path[2] != '.' && path[2] != '?';
}

bool IsAbsolutePath(std::string_view path) {
  if (IsDriveAbsolutePath(path)) return true;
  return path.size() >= 3 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]) && !IsPathSeparator(path[2]);
}

std::string CleanPath(std::string_view original) {
  size_t volume_length = VolumeLength(original);
  std::string volume(original.substr(0, volume_length));
  for (char& c : volume) {
    if (c == '/') c = '\\';
  }
  std::string_view path = original.substr(volume_length);
  if (path.empty()) {
    // A bare UNC volume stays as it is; a bare drive means its current folder.
    if (volume_length > 2) return volume;
    return volume + ".";
  }

  const bool rooted = IsPathSeparator(path[0]);
  std::string out;
  out.reserve(path.size());
  if (rooted) out += '\\';
  // out[0, dotdot) can never be backtracked over: the root or leading "..".
  size_t dotdot = out.size();

  size_t i = 0;
  const size_t n = path.size();
  while (i < n) {
    if (IsPathSeparator(path[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && !IsPathSeparator(path[end])) ++end;
    std::string_view element = path.substr(i, end - i);
    i = end;

    if (element == ".") continue;
    if (element == "..") {
      if (out.size() > dotdot) {
        // Drop the last element written.
        size_t cut = out.size();
        while (cut > dotdot && out[cut - 1] != '\\') --cut;
        if (cut > dotdot) --cut;  // its separator, unless it is the root
        out.resize(cut);
      } else if (!rooted) {
        if (!out.empty()) out += '\\';
        out += "..";
        dotdot = out.size();
      }
      continue;
    }
    if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '\\';
    out.append(element);
  }

  // Appended rather than assigned: g++ 12 misreads the assignment of a literal
  // to this string as an overlapping copy (-Wrestrict).
  if (out.empty()) out.push_back('.');
  return volume + out;
}

std::string JoinPath(std::initializer_list<std::string_view> parts) { return JoinPathParts(parts); }

std::string ParentPath(std::string_view path) {
  std::string cleaned = CleanPath(path);
  size_t volume_length = VolumeLength(cleaned);
  size_t last = cleaned.find_last_of('\\');
  if (last == std::string::npos || last < volume_length) return CleanPath(cleaned.substr(0, volume_length));
  if (last == volume_length) return cleaned.substr(0, volume_length + 1);  // the root
  return cleaned.substr(0, last);
}

}  // namespace molvera
