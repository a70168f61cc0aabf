// Linked only into InstaladorMolveraPrueba.exe, the test build of the
// installer: with MOLVERA_OUT_OF_MEMORY_FOR_TESTING set, the copy's calling
// thread runs out of memory as it takes its first item of the copy's pool,
// outside any task, so that the exception goes up through the pool (which
// joins its helpers on the way) to the last catch in wWinMain. The shipped
// installer does not contain this file.
#include <windows.h>

#include <new>
#include <thread>

#include "installer/copy/ordered_pool.h"

namespace molvera {
namespace {

std::thread::id main_thread;

void RunOutOfMemory(size_t) {
  if (std::this_thread::get_id() == main_thread) throw std::bad_alloc();
}

const bool kOutOfMemory = [] {
  if (GetEnvironmentVariableW(L"MOLVERA_OUT_OF_MEMORY_FOR_TESTING", nullptr, 0) == 0) return false;
  main_thread = std::this_thread::get_id();
  SetTakenItemHookForTesting(&RunOutOfMemory);
  return true;
}();

}  // namespace
}  // namespace molvera
