// The description a Windows program of the archive carries in its version
// resource (FileDescription), read from the image's bytes as the archive
// holds them: the name the installer's boxes give a program that holds a
// file, as in "Sistema Molvera (Molvera.exe)".
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace molvera {

struct ProgramDescription {
  // A PE image whose resource tree could be read: only of such a file can a
  // missing description be told.
  bool windows_program = false;
  std::string file_description;  // "" when it carries none
};

ProgramDescription DescribeProgram(std::span<const uint8_t> image);

}  // namespace molvera
