#include "installer/archive/program_description.h"

#include <optional>
#include <vector>

#include "common/version_info.h"

namespace molvera {
namespace {

constexpr uint32_t kResourceDirectory = 2;  // in the optional header's data directories
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kSubdirectory = 0x80000000;

uint32_t Read(std::span<const uint8_t> data, size_t at, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint32_t{data[at + i]} << (8 * i);
  return value;
}

// Every read of the image is checked against its size.
class Image {
 public:
  explicit Image(std::span<const uint8_t> data) : data_(data) {}

  std::optional<uint32_t> Word(size_t at) const { return Fits(at, 2) ? std::optional(Read(data_, at, 2)) : std::nullopt; }
  std::optional<uint32_t> Dword(size_t at) const { return Fits(at, 4) ? std::optional(Read(data_, at, 4)) : std::nullopt; }
  bool Fits(size_t at, size_t size) const { return at <= data_.size() && size <= data_.size() - at; }
  std::span<const uint8_t> Bytes(size_t at, size_t size) const { return data_.subspan(at, size); }

 private:
  std::span<const uint8_t> data_;
};

struct Section {
  uint32_t rva, size, raw_at, raw_size;
};

// The file offset of an RVA that a section's raw data holds, `size` bytes of it.
std::optional<size_t> Offset(const Image& image, const std::vector<Section>& sections, uint32_t rva, uint32_t size) {
  for (const Section& s : sections) {
    if (rva < s.rva || rva - s.rva >= s.raw_size || size > s.raw_size - (rva - s.rva)) continue;
    const size_t at = size_t{s.raw_at} + (rva - s.rva);
    if (image.Fits(at, size)) return at;
  }
  return std::nullopt;
}

// The entry of a resource directory at `directory` (an offset into the
// resource section) with the id `id`, or its first entry when id is empty.
std::optional<uint32_t> Entry(const Image& image, size_t section_at, uint32_t directory, std::optional<uint32_t> id) {
  const std::optional<uint32_t> named = image.Word(section_at + directory + 12);
  const std::optional<uint32_t> ids = image.Word(section_at + directory + 14);
  if (!named || !ids) return std::nullopt;
  for (uint32_t i = 0; i < *named + *ids; ++i) {
    const size_t at = section_at + directory + 16 + 8 * size_t{i};
    const std::optional<uint32_t> name = image.Dword(at);
    const std::optional<uint32_t> target = image.Dword(at + 4);
    if (!name || !target) return std::nullopt;
    if (!id || (i >= *named && *name == *id)) return *target;
  }
  return std::nullopt;
}

}  // namespace

ProgramDescription DescribeProgram(std::span<const uint8_t> data) {
  const Image image(data);
  ProgramDescription found;
  const std::optional<uint32_t> pe = image.Dword(0x3C);
  if (!image.Word(0) || *image.Word(0) != 0x5A4D || !pe || image.Dword(*pe) != 0x00004550u) return found;
  const size_t coff = size_t{*pe} + 4;
  const std::optional<uint32_t> section_count = image.Word(coff + 2);
  const std::optional<uint32_t> optional_size = image.Word(coff + 16);
  const std::optional<uint32_t> magic = image.Word(coff + 20);
  if (!section_count || !optional_size || !magic || (*magic != 0x10B && *magic != 0x20B)) return found;
  const size_t optional = coff + 20;
  const size_t directories = optional + (*magic == 0x20B ? 112 : 96);
  const std::optional<uint32_t> directory_count = image.Dword(directories - 4);
  if (!directory_count) return found;
  std::vector<Section> sections;
  for (uint32_t i = 0; i < *section_count; ++i) {
    const size_t at = optional + *optional_size + 40 * size_t{i};
    const std::optional<uint32_t> virtual_size = image.Dword(at + 8), rva = image.Dword(at + 12),
                                  raw_size = image.Dword(at + 16), raw_at = image.Dword(at + 20);
    if (!virtual_size || !rva || !raw_size || !raw_at) return found;
    sections.push_back({*rva, *virtual_size, *raw_at, *raw_size});
  }
  found.windows_program = true;
  if (*directory_count <= kResourceDirectory) return found;
  const std::optional<uint32_t> resources_rva = image.Dword(directories + 8 * kResourceDirectory);
  const std::optional<uint32_t> resources_size = image.Dword(directories + 8 * kResourceDirectory + 4);
  if (!resources_rva || !resources_size || *resources_rva == 0) return found;
  const std::optional<size_t> section_at = Offset(image, sections, *resources_rva, 16);
  if (!section_at) return found;
  // Type, then the first name and the first language of it: the version resource.
  std::optional<uint32_t> target = Entry(image, *section_at, 0, kRtVersion);
  for (int level = 0; level < 2 && target; ++level) {
    if (!(*target & kSubdirectory)) return found;
    target = Entry(image, *section_at, *target & ~kSubdirectory, std::nullopt);
  }
  if (!target || (*target & kSubdirectory)) return found;
  const std::optional<uint32_t> data_rva = image.Dword(*section_at + *target);
  const std::optional<uint32_t> data_size = image.Dword(*section_at + *target + 4);
  if (!data_rva || !data_size) return found;
  const std::optional<size_t> data_at = Offset(image, sections, *data_rva, *data_size);
  if (!data_at) return found;
  if (Result<std::string> text = VersionText(image.Bytes(*data_at, *data_size), u"FileDescription")) {
    found.file_description = *text;
  }
  return found;
}

}  // namespace molvera
