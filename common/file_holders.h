// Which programs hold files the installer cannot replace, told to the user
// so that they know what to close.
#pragma once

#include <cstddef>
#include <optional>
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

// What the check right before the swap finds of the old files.
struct FileHolds {
  std::optional<size_t> first;        // the earliest of the files found held
  std::string reason;                 // the system's text for a file in use
  std::vector<std::string> programs;  // every program found holding any of them
};

// Which of files (full paths, in archive order) other programs hold, asked
// without opening any of them for more than their attributes: the processes
// running from install_folder whose image or loaded module is one of them
// (the one hold that Wine shows too), and one Restart Manager session over
// all of them (any program, of the folder or not). Only where the Restart
// Manager names a program the folder's own do not explain is it asked again,
// over shorter and shorter runs of the files from the first, to tell which
// file comes first. first is empty where nothing is held (or a hold ended
// while it was asked). Safe to call from any thread.
FileHolds HoldsOn(const std::vector<std::string>& files, const std::string& install_folder);

// "Sistema Molvera (Molvera.exe)": the program's name and its image file;
// the image file alone where the program gives no name or only that one,
// the name alone where the image cannot be told.
std::string ShownProgram(const std::string& name, const std::string& image_file);

// "\nLo tiene abierto: <program>." for the detail of a held file, or with
// several "\nLo tienen abierto: <programs joined by ", ">."; empty when
// programs is.
std::string HolderLine(const std::vector<std::string>& programs);

}  // namespace molvera
