// A stand-in for reg.exe that only appends what it was handed to the file
// named by MOLVERA_FAKE_REG_RECORD and ends with status 0: planted where the
// installer must never look, it shows whether it was run.
#include "tests/e2e/stand_in_record.h"

int wmain() {
  molvera::e2e::AppendStandInRecord(L"MOLVERA_FAKE_REG_RECORD");
  return 0;
}
