// What a killed run left in the install folder: temporaries (".nuevo") and
// backups (".viejo"), found by their names before anything is asked of the
// disk. Each folder of the tree is listed once: asking for each expected
// name would cost more (under Wine a name that does not exist scans its
// folder), and would miss the files of an older archive.
#pragma once

#include <span>
#include <string>

#include "installer/copy/staging.h"

namespace molvera {

class FileOps;

// Finishes what a killed run left in dest, before the space check, so that
// the room it took counts as free again: a backup whose file is missing
// (the instant between the two renames of a backup made by renaming) is
// put back under its name; every other backup and every temporary is
// removed. A name that files (this run's entries) has itself is no
// leftover, nor is a link (staging refuses one planted at its names). Best effort: what cannot be removed now stays, and staging
// makes its temporaries new all the same.
void finishLeftovers(const std::string& dest, std::span<const StagedFile> files, FileOps& ops);

}  // namespace molvera
