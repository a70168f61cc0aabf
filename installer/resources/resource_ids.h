// Resource identifiers shared by installer.rc and the code that reads them.
#pragma once

// The program archive (RCDATA).
#define IDR_PROGRAM_ARCHIVE 101
// The product icon (also the executable's own icon, being the first group).
#define IDI_PRODUCT 1
