// The program archive as a resource of the built installer: found, its size
// right, its bytes those of the archive, and read where the image is mapped;
// and what the uninstall entry takes from the image.
#include "installer/archive/payload_windows.h"

#include <gtest/gtest.h>

#include "installer/desktop/listing_facts_windows.h"
#include "installer/resources/resource_ids.h"
#include "common/version_info.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"
#include "tests/e2e/support/local_date.h"
#include "common/utf8.h"

namespace molvera {
namespace {

// Maps the built installer as a data file and image resource, so its resources can be read without
// running any of its code; each test gets a fresh mapping, freed in TearDown.
class InstallerImage : public testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(Widen(e2e::BuiltInstaller()).c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << e2e::BuiltInstaller();
  }
  void TearDown() override {
    // SetUp's failed assertion can leave the handle null, so it is freed only when set.
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_F(InstallerImage, CarriesTheArchiveReadInPlace) {
  Result<PeResource> archive = PeResource::Find(IDR_PROGRAM_ARCHIVE, module_);
  ASSERT_TRUE(archive) << archive.error().message;
  std::optional<std::string> expected = e2e::ReadWholeFile(e2e::WindowsPath(MOLVERA_PAYLOAD_ARCHIVE));
  ASSERT_TRUE(expected);
  ASSERT_EQ(archive->size(), expected->size());
  // Compared as whole strings, so a single differing byte fails and shows where.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(archive->data()), archive->size()), *expected);
  EXPECT_EQ(archive->bytes().size(), archive->size());

  // The data pointer lies inside the mapping of the image, not in a copy.
  MEMORY_BASIC_INFORMATION region{};
  ASSERT_NE(VirtualQuery(archive->data(), &region, sizeof region), 0u);
  // A module loaded with these flags has its low bits set as a tag; masking them off gives the
  // address the image was mapped at.
  const auto base = reinterpret_cast<uintptr_t>(module_) & ~uintptr_t(3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(region.AllocationBase), base);
  // MEM_PRIVATE would mean the bytes were copied to the heap; the image's own pages are of another
  // type.
  EXPECT_NE(region.Type, static_cast<DWORD>(MEM_PRIVATE));
}

TEST_F(InstallerImage, AMissingResourceIsASpanishErrorWithTheSystemText) {
  Result<PeResource> missing = PeResource::Find(4242, module_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("no se encontró el paquete del programa (recurso 4242): "))
      << missing.error().message;
  // The text must go on past the Spanish prefix, so the system's message for the error is
  // appended.
  EXPECT_GT(missing.error().message.size(), std::string("no se encontró el paquete del programa (recurso 4242): ").size());
}

// The resource compiler's own VS_VERSIONINFO, read by our reader.
TEST_F(InstallerImage, CarriesTheStampedVersion) {
  Result<PeResource> version = VersionResource(module_);
  ASSERT_TRUE(version) << version.error().message;
  Result<std::string> text = ProductVersionText(version->bytes());
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, e2e::BuiltInstallerVersion());
}

TEST_F(InstallerImage, ListingFactsAreItsVersionItsArchivesUnpackedSizeAndToday) {
  const e2e::DateWindow window;
  const ListingFacts facts = listingFacts(module_);
  EXPECT_EQ(facts.version, e2e::BuiltInstallerVersion());
  uint64_t bytes = 0;
  // The unpacked size is the sum of every file's size in the archive listing.
  for (const auto& [name, file] : e2e::ReadArchiveListing().files) bytes += file.size;
  ASSERT_GT(bytes, 0u);
  EXPECT_EQ(facts.unpacked_bytes, bytes);
  // The window is taken before the call, so the date is checked against the days the test ran
  // over.
  EXPECT_TRUE(window.Dates().contains(facts.install_date)) << facts.install_date;
}

TEST(ListingFacts, AnImageWithoutVersionOrArchiveGivesOnlyTheDate) {
  // Called without a module, the test program's own image is read; it carries neither resource.
  const ListingFacts facts = listingFacts();
  EXPECT_EQ(facts.version, std::nullopt);
  EXPECT_EQ(facts.unpacked_bytes, std::nullopt);
  EXPECT_EQ(facts.install_date.size(), 8u);
}

TEST(ProgramArchive, TheTestProgramItselfCarriesNone) {
  Result<PeResource> archive = ProgramArchive();
  ASSERT_FALSE(archive);
  // The error names the resource id it looked for.
  EXPECT_NE(archive.error().message.find("recurso 101"), std::string::npos) << archive.error().message;
}

}  // namespace
}  // namespace molvera
