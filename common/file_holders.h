// Which programs hold files the installer cannot replace, told to the user
// so that they know what to close.
#pragma once

#include <string>
#include <vector>

namespace molvera {

// The programs holding any of files, each as ShownProgram gives it, without
// repeats: first every process whose image lies in install_folder (it holds
// its own image and most likely the files beside it), then the holders the
// Restart Manager names. Empty where neither names anyone.
std::vector<std::string> ProgramsHolding(const std::vector<std::string>& files, const std::string& install_folder);

// "Sistema Molvera (Molvera.exe)": the program's name and its image file;
// the image file alone where the program gives no name or only that one,
// the name alone where the image cannot be told.
std::string ShownProgram(const std::string& name, const std::string& image_file);

// "\nLo tiene abierto: <programs joined by ", ">." for the detail of a held
// file; empty when programs is.
std::string HolderLine(const std::vector<std::string>& programs);

}  // namespace molvera
