#include "installer/single_instance_windows.h"

#include <windows.h>

#include <mutex>

#include "common/folders.h"
#include "common/path.h"
#include "common/utf8.h"

namespace molvera {
namespace {

// One that another installer has just let go of is deleted as its last
// handle closes; until then it cannot be opened (ERROR_ACCESS_DENIED).
constexpr int kClosingAttempts = 10;
constexpr DWORD kClosingPauseMs = 20;

// The lock this process holds: one at a time.
std::mutex held_lock_mutex;
SingleInstance* held_lock = nullptr;

}  // namespace

std::string InstanceLockFile(const std::string& folder) { return JoinPath({folder, "instalador-en-curso.lock"}); }

SingleInstance::SingleInstance() : SingleInstance(ParentPath(DefaultInstallDir())) {}

SingleInstance::SingleInstance(const std::string& folder) : folder_(folder) {
  Result<fs::Folder> entered = fs::EnterFolder(folder_);
  if (!entered) return;
  made_folder_ = *entered == fs::Folder::kMade;
  Result<fs::HeldFolder> held = fs::HoldFolder(folder_, nullptr);
  if (!held) return;
  held_folder_ = std::move(*held);
  const std::wstring path = Widen(InstanceLockFile(folder_));
  for (int attempt = 0; attempt < kClosingAttempts; ++attempt) {
    // Share mode 0: nobody else opens it while it is held, not even to
    // delete it; the name itself is opened, never a link's target.
    lock_.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr));
    if (lock_) {
      const std::lock_guard<std::mutex> guard(held_lock_mutex);
      held_lock = this;
      return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
      another_running_ = true;
      return;
    }
    if (error != ERROR_ACCESS_DENIED) return;
    Sleep(kClosingPauseMs);
  }
}

SingleInstance::~SingleInstance() { LetGo(); }

void SingleInstance::LetGo() {
  {
    const std::lock_guard<std::mutex> guard(held_lock_mutex);
    if (held_lock == this) held_lock = nullptr;
  }
  lock_.reset();  // the file goes with its handle
  held_folder_ = fs::HeldFolder();
  if (made_folder_) (void)fs::RemoveEmptyFolder(folder_);  // one the copy filled stays
  made_folder_ = false;
}

void LetGoOfTheInstanceLock() {
  SingleInstance* held = nullptr;
  {
    const std::lock_guard<std::mutex> guard(held_lock_mutex);
    held = held_lock;
  }
  if (held) held->LetGo();
}

}  // namespace molvera
