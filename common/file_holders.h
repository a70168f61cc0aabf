// Which programs hold files the installer cannot replace, told to the user
// so that they know what to close.
#pragma once

#include <string>
#include <vector>

namespace molvera {

// The programs holding any of files, each as ShownProgram gives it, without
// repeats: first the processes running from install_folder for which one of
// files is their own image or a module they have loaded, then the holders
// the Restart Manager names (any program, of the folder or not). A process
// of the folder that holds none of files that way, and that the Restart
// Manager does not name, is left out: running beside a file is no hold, and
// the user would close the wrong program. Empty where nobody is named.
// Safe to call from any thread.
std::vector<std::string> ProgramsHolding(const std::vector<std::string>& files, const std::string& install_folder);

// "Sistema Molvera (Molvera.exe)": the program's name and its image file;
// the image file alone where the program gives no name or only that one,
// the name alone where the image cannot be told.
std::string ShownProgram(const std::string& name, const std::string& image_file);

// "\nLo tiene abierto: <programs joined by ", ">." for the detail of a held
// file; empty when programs is.
std::string HolderLine(const std::vector<std::string>& programs);

}  // namespace molvera
