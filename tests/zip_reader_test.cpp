#include "installer/archive/zip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/support/zip_fixtures.h"
#include "tests/support/zip_writer.h"

namespace molvera {
namespace {

using testing_support::ZipWriter;
using testing_support::ZipWriterEntry;

std::span<const uint8_t> Span(const std::vector<uint8_t>& bytes) { return {bytes.data(), bytes.size()}; }

// The whole data of an entry, read in pieces of chunk bytes.
Result<std::string> ReadEntry(const ZipArchive& archive, const ZipEntry& entry, size_t chunk = 64 * 1024) {
  Result<ZipEntryStream> stream = archive.OpenEntry(entry);
  if (!stream) return stream.error();
  std::string data;
  std::vector<uint8_t> buffer(chunk);
  for (;;) {
    Result<size_t> read = stream->Read(buffer.data(), buffer.size());
    if (!read) return read.error();
    if (*read == 0) break;
    EXPECT_LE(*read, chunk);
    data.append(reinterpret_cast<const char*>(buffer.data()), *read);
  }
  return data;
}

// An entry as it unpacks: its name, whether a folder, its data.
struct Unpacked {
  std::string name;
  bool is_directory = false;
  std::string data;
  bool operator==(const Unpacked&) const = default;
};

// Every entry of the archive, or the first error met opening it or reading any of them.
Result<std::vector<Unpacked>> Unpack(std::span<const uint8_t> bytes) {
  Result<ZipArchive> archive = ZipArchive::Open(bytes);
  if (!archive) return archive.error();
  std::vector<Unpacked> entries;
  for (const ZipEntry& entry : archive->entries()) {
    entries.push_back({.name = entry.name, .is_directory = entry.is_directory});
    if (entry.is_directory) continue;
    Result<std::string> data = ReadEntry(*archive, entry, 4096);
    if (!data) return data.error();
    entries.back().data = std::move(*data);
  }
  return entries;
}

Status ReadEverything(std::span<const uint8_t> bytes) { return Unpack(bytes).status(); }

std::string Pseudorandom(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

std::string Text(size_t size) {
  std::string data;
  for (int i = 0; data.size() < size; ++i) data += "línea " + std::to_string(i) + " de «Sistema Molvera»\n";
  data.resize(size);
  return data;
}

uint32_t Crc(const std::string& data) {
  return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// Archives made by real writers: the same entries and data as Python's zipfile sees.
class WriterArchiveTest : public ::testing::TestWithParam<const char*> {};

TEST_P(WriterArchiveTest, ListsAndReadsLikePythonsZipfile) {
  std::optional<std::vector<uint8_t>> bytes = testing_support::ReadFixture(GetParam());
  if (!bytes) GTEST_SKIP() << GetParam() << " not made (MOLVERA_ZIP_FIXTURES unset or writer missing)";
  std::vector<testing_support::ManifestEntry> manifest = testing_support::ReadManifest(GetParam());
  ASSERT_FALSE(manifest.empty());

  Result<ZipArchive> archive = ZipArchive::Open(Span(*bytes));
  ASSERT_TRUE(archive) << archive.error().message;
  ASSERT_EQ(archive->entries().size(), manifest.size());
  for (size_t i = 0; i < manifest.size(); ++i) {
    const ZipEntry& entry = archive->entries()[i];
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.name, manifest[i].name);
    EXPECT_EQ(entry.is_directory, manifest[i].is_directory);
    EXPECT_EQ(entry.uncompressed_size, manifest[i].size);
    if (entry.is_directory) continue;
    Result<std::string> data = ReadEntry(*archive, entry, i % 2 ? 7 : 256 * 1024);
    ASSERT_TRUE(data) << data.error().message;
    EXPECT_EQ(data->size(), manifest[i].size);
    EXPECT_EQ(Crc(*data), manifest[i].crc32);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WriterArchiveTest,
                         ::testing::Values("py_stored.zip", "py_deflate.zip", "py_force_zip64.zip",
                                           "py_descriptor.zip", "py_zip64_records.zip", "comment_signature.zip",
                                           "infozip.zip", "infozip_stored.zip", "infozip_stream.zip", "bsdtar.zip",
                                           "7z.zip"));

struct DamagedCase {
  const char* archive;
  const char* error;  // a part of the expected text
};

class DamagedArchiveTest : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedArchiveTest, FailsWithAClearText) {
  std::optional<std::vector<uint8_t>> bytes = testing_support::ReadFixture(GetParam().archive);
  if (!bytes) GTEST_SKIP() << GetParam().archive << " not made";
  Status status = ReadEverything(Span(*bytes));
  ASSERT_FALSE(status.ok()) << GetParam().archive << " was read without error";
  EXPECT_NE(status.message().find(GetParam().error), std::string::npos) << status.message();
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DamagedArchiveTest,
    ::testing::Values(DamagedCase{"truncated_half.zip", "no se encontró el fin del directorio central"},
                      DamagedCase{"truncated_end.zip", "no se encontró el fin del directorio central"},
                      DamagedCase{"directory_outside.zip", "el directorio central queda fuera del archivo"},
                      DamagedCase{"directory_size_huge.zip", "el directorio central queda fuera del archivo"},
                      DamagedCase{"name_length_huge.zip", "se sale"},
                      DamagedCase{"local_offset_outside.zip", "la cabecera local no está donde indica"},
                      DamagedCase{"bad_crc.zip", "error de suma de verificación (CRC-32)"},
                      DamagedCase{"not_a_zip.zip", "no se encontró el fin del directorio central"},
                      DamagedCase{"empty.zip", "es demasiado corto para ser un archivo ZIP"}));

TEST(ZipReaderTest, StoredDeflateEmptyAndDescriptorEntries) {
  ZipWriter writer;
  writer.Add("stored.bin", Pseudorandom(100000, 1), 0).Add("texto.txt", Text(300000)).Add("vacío.txt", "", 0);
  writer.Add("vacío-deflate.txt", "", 8);
  ZipWriterEntry descriptor;
  descriptor.name = "descriptor.txt";
  descriptor.data = Text(5000);
  descriptor.flags = 0x8;
  writer.Add(descriptor);
  std::vector<uint8_t> bytes = writer.Finish();

  Result<ZipArchive> archive = ZipArchive::Open(Span(bytes));
  ASSERT_TRUE(archive) << archive.error().message;
  ASSERT_EQ(archive->entries().size(), 5u);
  const std::vector<std::string> expected = {Pseudorandom(100000, 1), Text(300000), "", "", Text(5000)};
  for (size_t i = 0; i < expected.size(); ++i) {
    Result<std::string> data = ReadEntry(*archive, archive->entries()[i], 1000);
    ASSERT_TRUE(data) << data.error().message;
    EXPECT_EQ(*data, expected[i]) << archive->entries()[i].name;
  }
}

TEST(ZipReaderTest, Zip64ExtraFieldsAndEndRecord) {
  ZipWriter writer;
  for (int i = 0; i < 3; ++i) {
    ZipWriterEntry entry;
    entry.name = "zip64-" + std::to_string(i) + ".txt";
    entry.data = Text(20000 + i);
    entry.zip64 = true;
    entry.method = i == 1 ? 0 : 8;
    entry.flags = i == 2 ? 0x8 : 0;
    writer.Add(entry);
  }
  std::vector<uint8_t> bytes = writer.Finish(/*zip64_end=*/true);
  Result<ZipArchive> archive = ZipArchive::Open(Span(bytes));
  ASSERT_TRUE(archive) << archive.error().message;
  ASSERT_EQ(archive->entries().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const ZipEntry& entry = archive->entries()[i];
    EXPECT_EQ(entry.local_header_offset, writer.layout()[i].local_header);
    Result<std::string> data = ReadEntry(*archive, entry);
    ASSERT_TRUE(data) << data.error().message;
    EXPECT_EQ(*data, Text(20000 + i));
  }
}

TEST(ZipReaderTest, FindsTheEndRecordBehindTheLongestComment) {
  ZipWriter writer;
  writer.Add("a.txt", "hola");
  std::string comment(0xFFFF, 'c');
  comment.replace(100, 4, "PK\x05\x06");  // a false signature inside the comment
  std::vector<uint8_t> bytes = writer.Finish(false, comment);
  Result<ZipArchive> archive = ZipArchive::Open(Span(bytes));
  ASSERT_TRUE(archive) << archive.error().message;
  ASSERT_EQ(archive->entries().size(), 1u);
  EXPECT_EQ(*ReadEntry(*archive, archive->entries()[0]), "hola");
}

struct DirectoryCase {
  const char* name;
  uint16_t made_by;
  uint32_t external_attributes;
  bool is_directory;
};

class DirectoryMarkTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(DirectoryMarkTest, RecognisesDirectories) {
  ZipWriterEntry entry;
  entry.name = GetParam().name;
  entry.method = 0;
  entry.made_by = GetParam().made_by;
  entry.external_attributes = GetParam().external_attributes;
  std::vector<uint8_t> bytes = ZipWriter().Add(entry).Finish();
  Result<ZipArchive> archive = ZipArchive::Open(Span(bytes));
  ASSERT_TRUE(archive) << archive.error().message;
  EXPECT_EQ(archive->entries()[0].is_directory, GetParam().is_directory);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DirectoryMarkTest,
    ::testing::Values(DirectoryCase{"docs/", 0x0314, 0, true},                       // trailing slash
                      DirectoryCase{"docs", 0x0314, 040755u << 16, true},            // Unix S_IFDIR
                      DirectoryCase{"docs", 0x0014, 0x10, true},                     // MS-DOS directory bit
                      DirectoryCase{"docs", 0x0A14, 0x10, true},                     // NTFS
                      DirectoryCase{"docs", 0x0314, (0100644u << 16) | 0x20, false},  // Unix regular file
                      DirectoryCase{"docs", 0x0014, 0x20, false},                    // MS-DOS archive bit only
                      DirectoryCase{"docs", 0x0114, 0x10, false}));                  // Amiga: other meaning

// Damage made precisely with the in-process writer.
struct PatchCase {
  const char* label;
  void (*patch)(std::vector<uint8_t>& bytes, const ZipWriter& writer);
  const char* error;
};

class PatchedArchiveTest : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchedArchiveTest, FailsWithAClearText) {
  ZipWriter writer;
  writer.Add("Molvera.exe", Text(50000)).Add("guardado.bin", Pseudorandom(3000, 2), 0);
  std::vector<uint8_t> bytes = writer.Finish();
  GetParam().patch(bytes, writer);
  Status status = ReadEverything(Span(bytes));
  ASSERT_FALSE(status.ok()) << GetParam().label;
  EXPECT_NE(status.message().find(GetParam().error), std::string::npos) << status.message();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PatchedArchiveTest,
    ::testing::Values(
        PatchCase{"central CRC",
                  [](std::vector<uint8_t>& b, const ZipWriter& w) { b[w.layout()[0].central_header + 16] ^= 1; },
                  "el archivo Molvera.exe del paquete está dañado: error de suma de verificación (CRC-32)"},
        PatchCase{"stored data",
                  [](std::vector<uint8_t>& b, const ZipWriter& w) { b[w.layout()[1].data + 10] ^= 1; },
                  "guardado.bin del paquete está dañado: error de suma de verificación"},
        PatchCase{"size larger than the data",
                  [](std::vector<uint8_t>& b, const ZipWriter& w) {
                    testing_support::PutU32(b, w.layout()[0].central_header + 24, 50001);
                  },
                  "su tamaño no coincide (50000 bytes en lugar de 50001)"},
        PatchCase{"size smaller than the data",
                  [](std::vector<uint8_t>& b, const ZipWriter& w) {
                    testing_support::PutU32(b, w.layout()[0].central_header + 24, 49999);
                  },
                  "tiene más datos que los declarados"},
        PatchCase{"compressed size cuts the stream",
                  [](std::vector<uint8_t>& b, const ZipWriter& w) {
                    testing_support::PutU32(b, w.layout()[0].central_header + 20, 100);
                  },
                  "los datos comprimidos terminan antes de tiempo"},
        PatchCase{"garbage Deflate data",
                  [](std::vector<uint8_t>& b, const ZipWriter& w) {
                    for (int i = 0; i < 8; ++i) b[w.layout()[0].data + i] = 0xFF;
                  },
                  "datos comprimidos no válidos"},
        PatchCase{"compressed size beyond the file",
                  [](std::vector<uint8_t>& b, const ZipWriter& w) {
                    testing_support::PutU32(b, w.layout()[1].central_header + 20, 0xFFFFFFF0);
                  },
                  "los datos se salen del archivo"},
        PatchCase{"stored sizes that differ",
                  [](std::vector<uint8_t>& b, const ZipWriter& w) {
                    testing_support::PutU32(b, w.layout()[1].central_header + 20, 2999);
                  },
                  "los tamaños de una entrada sin comprimir no coinciden"},
        PatchCase{"bzip2 method",
                  [](std::vector<uint8_t>& b, const ZipWriter& w) {
                    testing_support::PutU16(b, w.layout()[0].central_header + 10, 12);
                  },
                  "la entrada Molvera.exe usa el método de compresión 12, que no se admite"},
        PatchCase{"encrypted",
                  [](std::vector<uint8_t>& b, const ZipWriter& w) {
                    testing_support::PutU16(b, w.layout()[0].central_header + 8, 1);
                  },
                  "la entrada Molvera.exe del paquete está cifrada"},
        PatchCase{"entry count beyond the directory",
                  [](std::vector<uint8_t>& b, const ZipWriter& w) {
                    testing_support::PutU16(b, w.end_record() + 8, 3000);
                    testing_support::PutU16(b, w.end_record() + 10, 3000);
                  },
                  "el directorio central es demasiado corto para sus entradas"},
        PatchCase{"extra length beyond the directory",
                  [](std::vector<uint8_t>& b, const ZipWriter& w) {
                    testing_support::PutU16(b, w.layout()[1].central_header + 30, 0xFFFF);
                  },
                  "la entrada 2 del directorio central se sale de él"},
        PatchCase{"central signature",
                  [](std::vector<uint8_t>& b, const ZipWriter& w) { b[w.layout()[1].central_header] = 'X'; },
                  "la entrada 2 del directorio central no es válida"},
        PatchCase{"saturated size without ZIP64 field",
                  [](std::vector<uint8_t>& b, const ZipWriter& w) {
                    testing_support::PutU32(b, w.layout()[0].central_header + 24, 0xFFFFFFFF);
                  },
                  "falta el campo ZIP64 en la entrada Molvera.exe"},
        PatchCase{"saturated count without ZIP64 record",
                  [](std::vector<uint8_t>& b, const ZipWriter& w) { testing_support::PutU16(b, w.end_record() + 10, 0xFFFF); },
                  "falta el registro final ZIP64"},
        PatchCase{"split archive",
                  [](std::vector<uint8_t>& b, const ZipWriter& w) { testing_support::PutU16(b, w.end_record() + 4, 1); },
                  "los archivos ZIP de varias partes no se admiten"},
        // One of the two entries on this disk, both in the archive.
        PatchCase{"split archive by its entry counts",
                  [](std::vector<uint8_t>& b, const ZipWriter& w) { testing_support::PutU16(b, w.end_record() + 8, 1); },
                  "los archivos ZIP de varias partes no se admiten"}));

TEST(ZipReaderTest, Zip64FieldTooShortAndLocatorPointingAway) {
  ZipWriterEntry entry;
  entry.name = "grande.bin";
  entry.data = Text(1000);
  entry.zip64 = true;
  ZipWriter writer;
  writer.Add(entry);
  std::vector<uint8_t> bytes = writer.Finish(true);
  std::vector<uint8_t> short_field = bytes;
  testing_support::PutU16(short_field, writer.layout()[0].central_header + 46 + entry.name.size() + 2, 8);
  Status status = ReadEverything(Span(short_field));
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find("el campo ZIP64 es demasiado corto"), std::string::npos) << status.message();

  std::vector<uint8_t> away = bytes;
  testing_support::PutU32(away, writer.end_record() - 20 + 8, 0x7FFFFFF0);
  status = ReadEverything(Span(away));
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find("el registro final ZIP64 no está donde indica su localizador"), std::string::npos)
      << status.message();
}

// A malformed extra field fails only an entry that needs its ZIP64 values.
TEST(ZipReaderTest, MalformedExtraFieldMattersOnlyForZip64Values) {
  ZipWriterEntry entry;
  entry.name = "a.txt";
  entry.data = Text(3000);
  entry.zip64 = true;
  entry.method = 0;
  ZipWriter writer;
  writer.Add(entry);
  std::vector<uint8_t> bytes = writer.Finish();
  const size_t central = writer.layout()[0].central_header;
  const size_t extra = central + 46 + entry.name.size();
  testing_support::PutU16(bytes, extra + 2, 30);  // claims more than the 24 bytes that follow

  Status status = ReadEverything(Span(bytes));
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.message().find("falta el campo ZIP64 en la entrada a.txt"), std::string::npos) << status.message();

  // The same entry with its real 32-bit values: the broken field is ignored.
  testing_support::PutU16(bytes, extra, 0x9999);
  testing_support::PutU32(bytes, central + 20, 3000);
  testing_support::PutU32(bytes, central + 24, 3000);
  testing_support::PutU32(bytes, central + 42, 0);
  status = ReadEverything(Span(bytes));
  EXPECT_TRUE(status.ok()) << status.message();
}

// Names read as APPNOTE says, case by case: bit 11, the Unicode Path field,
// the stored bytes; never a guess.
struct NameCase {
  const char* label;
  std::string stored;
  uint16_t flags;
  std::string extra;
  std::string name;  // as read
  bool name_is_utf8;
};

std::string PathField(uint8_t version, uint32_t crc, const std::string& utf8) {
  std::string field = testing_support::UnicodePathExtra("", utf8);
  field[4] = static_cast<char>(version);
  for (int i = 0; i < 4; ++i) field[5 + i] = static_cast<char>(crc >> (8 * i));
  return field;
}

class EntryNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(EntryNameTest, ReadsTheNameTheArchiveDeclares) {
  ZipWriterEntry entry;
  entry.name = GetParam().stored;
  entry.data = "x";
  entry.flags = GetParam().flags;
  entry.extra = GetParam().extra;
  ZipWriter writer;
  writer.Add(entry);
  std::vector<uint8_t> bytes = writer.Finish();
  Result<ZipArchive> archive = ZipArchive::Open(Span(bytes));
  ASSERT_TRUE(archive) << archive.error().message;
  ASSERT_EQ(archive->entries().size(), 1u);
  EXPECT_EQ(archive->entries()[0].name, GetParam().name);
  EXPECT_EQ(archive->entries()[0].name_is_utf8, GetParam().name_is_utf8);
  // The data is read whatever the name.
  Result<std::string> data = ReadEntry(*archive, archive->entries()[0]);
  ASSERT_TRUE(data) << data.error().message;
  EXPECT_EQ(*data, "x");
}

const std::string kCp437Senal = "Se\xA4" "al.txt";  // "Señal.txt" in CP437
const uint32_t kCp437SenalCrc = testing_support::Crc32(kCp437Senal);
constexpr uint16_t kUtf8Flag = 0x0800;

INSTANTIATE_TEST_SUITE_P(
    Table, EntryNameTest,
    ::testing::Values(
        NameCase{"Utf8Flag", "Se\u00f1al.txt", kUtf8Flag, "", "Se\u00f1al.txt", true},
        NameCase{"Utf8FlagOverAPathField", "Se\u00f1al.txt", kUtf8Flag,
                 testing_support::UnicodePathExtra("Se\u00f1al.txt", "Otro.txt"), "Se\u00f1al.txt", true},
        NameCase{"Utf8FlagOnCodePageBytes", kCp437Senal, kUtf8Flag, "", kCp437Senal, false},
        NameCase{"Utf8WithoutTheFlag", "app/\u00edndice.html", 0, "", "app/\u00edndice.html", true},
        NameCase{"CodePageWithPathField", kCp437Senal, 0,
                 testing_support::UnicodePathExtra(kCp437Senal, "Se\u00f1al.txt"), "Se\u00f1al.txt", true},
        NameCase{"PathFieldAfterAnotherField", kCp437Senal, 0,
                 std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9) +
                     testing_support::UnicodePathExtra(kCp437Senal, "Se\u00f1al.txt"),
                 "Se\u00f1al.txt", true},
        NameCase{"CodePageWithoutPathField", kCp437Senal, 0, "", kCp437Senal, false},
        // A field written for a name the entry no longer has: the stored name counts.
        NameCase{"PathFieldForAnotherName", "Nuevo.txt", 0,
                 testing_support::UnicodePathExtra("Viejo.txt", "Viejo.txt"), "Nuevo.txt", true},
        NameCase{"PathFieldForAnotherCodePageName", kCp437Senal, 0,
                 PathField(1, kCp437SenalCrc ^ 1, "Se\u00f1al.txt"), kCp437Senal, false},
        NameCase{"PathFieldOfAnotherVersion", kCp437Senal, 0, PathField(2, kCp437SenalCrc, "Se\u00f1al.txt"),
                 kCp437Senal, false},
        NameCase{"PathFieldNotUtf8", kCp437Senal, 0, PathField(1, kCp437SenalCrc, "Se\xF1" "al.txt"), kCp437Senal,
                 false},
        NameCase{"PathFieldTooShort", kCp437Senal, 0, std::string("\x75\x70\x03\x00\x01\x00\x00", 7), kCp437Senal,
                 false},
        NameCase{"PathFieldCutOff", kCp437Senal, 0,
                 testing_support::UnicodePathExtra(kCp437Senal, "Se\u00f1al.txt").substr(0, 12), kCp437Senal, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Every prefix of an archive, and every single-byte change of its headers,
// gives an error or a sound read: never a crash or a read out of bounds (the
// sanitizer build watches the latter). The intact entries are read only where
// the damage spares them: a change of a central header's time, date or
// internal attributes, or of the archive's comment, reads them as before; one
// of a central header's signature, an entry's name or a file's CRC-32 never
// does. Elsewhere either outcome can be right, depending on the byte written.
TEST(ZipReaderTest, SurvivesEveryTruncationAndHeaderByteChange) {
  ZipWriterEntry zip64;
  zip64.name = "z64/datos.bin";
  zip64.data = Text(700);
  zip64.zip64 = true;
  zip64.flags = 0x8;
  ZipWriter writer;
  writer.Add("a.txt", Text(900)).Add("dir/", "").Add(zip64).Add("b.bin", Pseudorandom(300, 3), 0);
  const std::string comment = "fin";
  std::vector<uint8_t> bytes = writer.Finish(true, comment);

  for (size_t size = 0; size < bytes.size(); ++size) {
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(ReadEverything(Span(prefix)).ok()) << "prefix of " << size << " bytes read as whole";
  }

  Result<std::vector<Unpacked>> intact = Unpack(Span(bytes));
  ASSERT_TRUE(intact) << intact.error().message;
  ASSERT_EQ(intact->size(), writer.layout().size());
  struct Stretch {
    size_t from, to;  // [from, to)
  };
  std::vector<Stretch> spared = {{bytes.size() - comment.size(), bytes.size()}};
  std::vector<Stretch> not_spared;
  for (size_t i = 0; i < writer.layout().size(); ++i) {
    const size_t header = writer.layout()[i].central_header;
    spared.push_back({header + 12, header + 16});  // time and date
    spared.push_back({header + 36, header + 38});  // internal attributes
    not_spared.push_back({header, header + 4});    // signature
    not_spared.push_back({header + 46, header + 46 + (*intact)[i].name.size()});
    if (!(*intact)[i].is_directory) not_spared.push_back({header + 16, header + 20});  // CRC-32
  }
  const auto in_any = [](const std::vector<Stretch>& stretches, size_t at) {
    return std::any_of(stretches.begin(), stretches.end(), [at](Stretch s) { return at >= s.from && at < s.to; });
  };

  for (size_t at = writer.layout()[0].central_header; at < bytes.size(); ++at) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(bytes[at] ^ 0x80)}) {
      std::vector<uint8_t> changed = bytes;
      changed[at] = value;
      Result<std::vector<Unpacked>> read = Unpack(Span(changed));
      const bool read_intact = read && *read == *intact;
      if (changed == bytes || in_any(spared, at)) {
        EXPECT_TRUE(read_intact) << "byte " << at << " set to " << int{value} << ": "
                                 << (read ? "other entries" : read.error().message);
      } else if (in_any(not_spared, at)) {
        EXPECT_FALSE(read_intact) << "byte " << at << " set to " << int{value};
      }
    }
  }
  EXPECT_TRUE(ReadEverything(Span(bytes)).ok());
}

TEST(ZipReaderTest, StreamStaysFailedClosedAndFinished) {
  ZipWriter writer;
  writer.Add("a.txt", Text(1000));
  std::vector<uint8_t> bytes = writer.Finish();
  Result<ZipArchive> archive = ZipArchive::Open(Span(bytes));
  ASSERT_TRUE(archive);
  Result<ZipEntryStream> stream = archive->OpenEntry(archive->entries()[0]);
  ASSERT_TRUE(stream);
  uint8_t buffer[4096];
  Result<size_t> read = stream->Read(buffer, sizeof buffer);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, 1000u);
  for (int i = 0; i < 2; ++i) {
    read = stream->Read(buffer, sizeof buffer);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, 0u);
  }
  stream->Close();
  EXPECT_FALSE(stream->is_open());
  EXPECT_FALSE(stream->Read(buffer, sizeof buffer));

  // A checksum failure is sticky: reading again does not turn it into success.
  bytes[writer.layout()[0].central_header + 16] ^= 1;
  archive = ZipArchive::Open(Span(bytes));
  ASSERT_TRUE(archive);
  stream = archive->OpenEntry(archive->entries()[0]);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->Read(buffer, sizeof buffer));
  EXPECT_FALSE(stream->Read(buffer, sizeof buffer));
  EXPECT_FALSE(stream->Read(buffer, sizeof buffer));
}

TEST(ZipReaderTest, HighlyCompressibleEntryReadInSmallPieces) {
  std::string zeros(20 * 1024 * 1024, '\0');
  ZipWriter writer;
  writer.Add("ceros.bin", zeros);
  std::vector<uint8_t> bytes = writer.Finish();
  ASSERT_LT(bytes.size(), 100000u);
  Result<ZipArchive> archive = ZipArchive::Open(Span(bytes));
  ASSERT_TRUE(archive);
  Result<std::string> data = ReadEntry(*archive, archive->entries()[0], 4093);
  ASSERT_TRUE(data) << data.error().message;
  EXPECT_EQ(data->size(), zeros.size());
  EXPECT_EQ(*data, zeros);
}

}  // namespace
}  // namespace molvera
