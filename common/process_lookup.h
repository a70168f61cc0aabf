// Finding the program of a command. A bare name is searched for only in the
// folders listed in PATH, in their order: never in the current folder and
// never in the installer's own folder, where anyone may have dropped a
// program of the same name (CreateProcessW would look in both first). The
// system folder and the Windows folder are the exception: "Run as
// administrator" starts the installer in System32, and reg.exe lives there.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace molvera {

// The folders of a PATH value, in order: split at ';', double quotes removed
// (they only protect a ';' inside a folder name), empty and relative entries
// left out, since those would resolve against the current folder.
std::vector<std::string> PathFolders(std::string_view path_value);

// The file names tried for a program: the name itself when it has an
// extension, otherwise the name with .COM, .EXE, .BAT and .CMD in turn.
std::vector<std::string> ProgramFileNames(std::string_view program);

// True when the name holds a separator or a drive colon, i.e. is a path.
bool IsProgramPath(std::string_view program);

// The full path of program: a path is returned as given; a bare name is the
// first existing file among PathFolders x ProgramFileNames, folders first.
// Folders of PATH that name one of refused_folders (compared cleaned, without
// regard to ASCII letter case) are passed over. The error text names the program.
Result<std::string> FindProgram(std::string_view program, std::string_view path_value,
                                const std::vector<std::string>& refused_folders,
                                const std::function<bool(const std::string&)>& is_file);

// The folders FindProgram passes over: each of untrusted that is not one of
// system_folders (both compared cleaned, without regard to ASCII letter case).
std::vector<std::string> RefusedFolders(const std::vector<std::string>& untrusted,
                                        const std::vector<std::string>& system_folders);

// FindProgram with the process's PATH and the real file system, refusing the
// installer's own folder and the current folder even where PATH lists them,
// unless that folder is one of SystemFolders().
Result<std::string> LocateProgram(std::string_view program);

// Whether path names an existing file that is not a folder (platform layer).
bool IsExistingFile(const std::string& path);

// The folder of the running executable and the current folder (platform
// layer); a folder that cannot be told is left out.
std::vector<std::string> UntrustedFolders();

// The system folder (System32) and the shared Windows folder, as the system
// reports them (platform layer); none on POSIX.
std::vector<std::string> SystemFolders();

}  // namespace molvera
