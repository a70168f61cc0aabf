#include "installer/desktop/listing_facts_windows.h"

#include "installer/archive/payload_windows.h"
#include "installer/resources/resource_ids.h"
#include "common/version_info.h"
#include "installer/archive/zip_reader.h"

namespace molvera {

ListingFacts listingFacts(HMODULE module) {
  ListingFacts facts;
  if (Result<PeResource> version = VersionResource(module)) {
    if (Result<std::string> text = ProductVersionText(version->bytes())) facts.version = *text;
  }
  if (Result<PeResource> archive = PeResource::Find(IDR_PROGRAM_ARCHIVE, module)) {
    Result<ZipArchive> zip = ZipArchive::Open(archive->bytes());
    if (zip) facts.unpacked_bytes = UnpackedFileSize(zip->entries());
  }
  SYSTEMTIME now;
  GetLocalTime(&now);
  facts.install_date = installDate(now.wYear, now.wMonth, now.wDay);
  return facts;
}

}  // namespace molvera
