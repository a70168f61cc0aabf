// An installer that carries a different program archive: the built
// installer's archive with one entry replaced by a large generated one,
// written into a copy of the installer's image as its archive resource.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace molvera::e2e {

// The archive resource of the installer at path, as it is carried.
std::optional<std::string> CarriedArchive(const std::string& installer);

// archive with the data of the entry named `name` replaced by `size` bytes of
// generated data that compresses about as well as a program does (Deflate);
// every other entry keeps its data and place. Deterministic.
std::optional<std::string> WithLargeEntry(const std::string& archive, const std::string& name, uint64_t size);

// Replaces the archive resource of the executable at path (a copy of the
// installer) by archive. Empty on success, otherwise what failed.
std::string ReplaceCarriedArchive(const std::string& path, const std::string& archive);

}  // namespace molvera::e2e
