#include "installer/desktop/start_as_desktop_user_windows.h"

#include <windows.h>
#include <exdisp.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "common/format.h"
#include "common/system_error_windows.h"
#include "common/system_library_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "installer/desktop/accounts_windows.h"

namespace molvera {
namespace {

// SID_STopLevelBrowser of shlguid.h, the service of a shell window's browser.
constexpr GUID kTopLevelBrowserService = {0x4c96be40, 0x915c, 0x11cf, {0x99, 0xd3, 0x00, 0xaa, 0x00, 0x4a, 0xe8, 0x37}};

// How long the shell may take to take the start: a shell that hangs must not
// keep the installer from ending.
constexpr DWORD kShellAnswerMs = 10000;

using CoInitializeExFunction = decltype(&CoInitializeEx);
using CoUninitializeFunction = decltype(&CoUninitialize);
using CoCreateInstanceFunction = decltype(&CoCreateInstance);
using SysAllocStringFunction = decltype(&SysAllocString);
using SysFreeStringFunction = decltype(&SysFreeString);

// The COM functions used here, all or none; both libraries are kept once
// loaded, as COM keeps its state in them for the rest of the process.
struct ComFunctions {
  CoInitializeExFunction initialize = nullptr;
  CoUninitializeFunction uninitialize = nullptr;
  CoCreateInstanceFunction create = nullptr;
  SysAllocStringFunction alloc_string = nullptr;
  SysFreeStringFunction free_string = nullptr;
};

const ComFunctions& comFunctions() {
  static const ComFunctions functions = [] {
    static const SystemLibrary ole32(L"ole32.dll");
    static const SystemLibrary oleaut32(L"oleaut32.dll");
    const ComFunctions found{ole32.Find<CoInitializeExFunction>("CoInitializeEx"),
                             ole32.Find<CoUninitializeFunction>("CoUninitialize"),
                             ole32.Find<CoCreateInstanceFunction>("CoCreateInstance"),
                             oleaut32.Find<SysAllocStringFunction>("SysAllocString"),
                             oleaut32.Find<SysFreeStringFunction>("SysFreeString")};
    const bool all = found.initialize && found.uninitialize && found.create && found.alloc_string && found.free_string;
    return all ? found : ComFunctions{};
  }();
  return functions;
}

// One reference to a COM object, released when it goes.
template <typename Interface>
struct ComReferenceTraits {
  using Value = Interface*;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value object) { return object != nullptr; }
  static bool Close(Value object) {
    object->Release();
    return true;
  }
};
template <typename Interface>
using ComReference = UniqueHandle<ComReferenceTraits<Interface>>;

// A BSTR of oleaut32.dll, given back to it; one exists only once the
// functions were found.
struct BstrTraits {
  using Value = BSTR;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value text) { return text != nullptr; }
  static bool Close(Value text) {
    comFunctions().free_string(text);
    return true;
  }
};
using UniqueBstr = UniqueHandle<BstrTraits>;

// This thread in a single-threaded apartment, as the shell's objects want,
// for as long as it lives.
class Apartment {
 public:
  Apartment() : result_(comFunctions().initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~Apartment() {
    if (SUCCEEDED(result_)) comFunctions().uninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

VARIANT TextVariant(BSTR text) {
  VARIANT value{};
  value.vt = VT_BSTR;
  value.bstrVal = text;
  return value;
}

VARIANT NumberVariant(LONG number) {
  VARIANT value{};
  value.vt = VT_I4;
  value.lVal = number;
  return value;
}

// The shell's application object behind the desktop window's view: the
// desktop window among the shell's windows, its browser, the view it shows,
// that view's automation object and the application it belongs to.
HRESULT desktopShellDispatch(ComReference<IShellDispatch2>& shell) {
  IShellWindows* raw_windows = nullptr;
  HRESULT hr = comFunctions().create(__uuidof(ShellWindows), nullptr, CLSCTX_LOCAL_SERVER, __uuidof(IShellWindows),
                                     reinterpret_cast<void**>(&raw_windows));
  if (FAILED(hr)) return hr;
  const ComReference<IShellWindows> windows(raw_windows);

  VARIANT location = NumberVariant(CSIDL_DESKTOP);
  VARIANT root{};  // VT_EMPTY
  long window = 0;
  IDispatch* raw_desktop = nullptr;
  hr = windows.get()->FindWindowSW(&location, &root, SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &raw_desktop);
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;  // S_FALSE: no desktop window
  const ComReference<IDispatch> desktop(raw_desktop);
  if (!desktop) return E_FAIL;

  IServiceProvider* raw_services = nullptr;
  hr = desktop.get()->QueryInterface(__uuidof(IServiceProvider), reinterpret_cast<void**>(&raw_services));
  if (FAILED(hr)) return hr;
  const ComReference<IServiceProvider> services(raw_services);
  IShellBrowser* raw_browser = nullptr;
  hr = services.get()->QueryService(kTopLevelBrowserService, __uuidof(IShellBrowser),
                                    reinterpret_cast<void**>(&raw_browser));
  if (FAILED(hr)) return hr;
  const ComReference<IShellBrowser> browser(raw_browser);

  IShellView* raw_view = nullptr;
  hr = browser.get()->QueryActiveShellView(&raw_view);
  if (FAILED(hr)) return hr;
  const ComReference<IShellView> view(raw_view);
  if (!view) return E_FAIL;
  IDispatch* raw_background = nullptr;
  hr = view.get()->GetItemObject(SVGIO_BACKGROUND, __uuidof(IDispatch), reinterpret_cast<void**>(&raw_background));
  if (FAILED(hr)) return hr;
  const ComReference<IDispatch> background(raw_background);

  IShellFolderViewDual* raw_folder_view = nullptr;
  hr = background.get()->QueryInterface(__uuidof(IShellFolderViewDual), reinterpret_cast<void**>(&raw_folder_view));
  if (FAILED(hr)) return hr;
  const ComReference<IShellFolderViewDual> folder_view(raw_folder_view);
  IDispatch* raw_application = nullptr;
  hr = folder_view.get()->get_Application(&raw_application);
  if (FAILED(hr)) return hr;
  const ComReference<IDispatch> application(raw_application);
  if (!application) return E_FAIL;

  IShellDispatch2* raw_shell = nullptr;
  hr = application.get()->QueryInterface(__uuidof(IShellDispatch2), reinterpret_cast<void**>(&raw_shell));
  if (FAILED(hr)) return hr;
  shell.reset(raw_shell);
  return S_OK;
}

// What one start needs on the thread that makes it, and what it found.
struct ShellStart {
  std::wstring program;
  std::wstring folder;
  int show = SW_HIDE;
  HRESULT result = E_FAIL;
};

HRESULT startOnThisThread(const ShellStart& start) {
  const Apartment apartment;
  if (FAILED(apartment.result())) return apartment.result();
  ComReference<IShellDispatch2> shell;
  if (HRESULT hr = desktopShellDispatch(shell); FAILED(hr)) return hr;
  const ComFunctions& com = comFunctions();
  const UniqueBstr file(com.alloc_string(start.program.c_str()));
  const UniqueBstr folder(com.alloc_string(start.folder.c_str()));
  const UniqueBstr verb(com.alloc_string(L"open"));
  if (!file || !folder || !verb) return E_OUTOFMEMORY;
  VARIANT arguments{};  // VT_EMPTY: none
  return shell.get()->ShellExecute(file.get(), arguments, TextVariant(folder.get()), TextVariant(verb.get()),
                                   NumberVariant(start.show));
}

DWORD WINAPI startThread(void* parameter) {
  const std::shared_ptr<ShellStart> start(*static_cast<std::shared_ptr<ShellStart>*>(parameter));
  delete static_cast<std::shared_ptr<ShellStart>*>(parameter);
  start->result = startOnThisThread(*start);
  return 0;
}

Error shellError(const std::string& program, HRESULT hr) {
  return Error{SystemErrorText(Format("no se pudo iniciar %s desde el escritorio", program), static_cast<DWORD>(hr))};
}

Status startThrough(const std::string& program, const std::string& folder, int show) {
  // The look-up ran once, at the first call: its own error is long gone.
  if (!comFunctions().initialize) return shellError(program, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  // A thread of its own: its own apartment, whatever this thread's is, and a
  // shell that does not answer is left behind after kShellAnswerMs.
  auto start = std::make_shared<ShellStart>(ShellStart{Widen(program), Widen(folder), show, E_FAIL});
  auto* handed = new std::shared_ptr<ShellStart>(start);
  const UniqueKernelHandle thread(CreateThread(nullptr, 0, startThread, handed, 0, nullptr));
  if (!thread) {
    const DWORD error = GetLastError();
    delete handed;
    return shellError(program, HRESULT_FROM_WIN32(error));
  }
  // A shell slow to answer still holds the request and may yet start the
  // program: starting it again another way could give two launchers, one of
  // them elevated. Its start is not waited for any longer, as a detached
  // start is not.
  if (WaitForSingleObject(thread.get(), kShellAnswerMs) != WAIT_OBJECT_0) return Ok();
  if (FAILED(start->result)) return shellError(program, start->result);
  return Ok();
}

// TokenElevation of the process's token: an administrator's full token, not
// a filtered one. nullopt when the token cannot be read.
std::optional<bool> elevated(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::nullopt;
  const UniqueKernelHandle token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) return std::nullopt;
  return elevation.TokenIsElevated != 0;
}

// Whether this process's token is the full half of a split pair: only then
// can the shell of the same account and session hold the filtered half. An
// ordinary run (the filtered half, or a standard user's one token) and UAC
// off (one elevated token) give no. Wine gives every process the full half.
bool fullOfSplitToken() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  const UniqueKernelHandle token(raw);
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevationType, &type, sizeof(type), &size)) return false;
  return type == TokenElevationTypeFull;
}

}  // namespace

bool ElevatedAboveDesktopShell() {
  // Asked first: it needs neither user32.dll nor the shell's process.
  if (!fullOfSplitToken()) return false;
  if (!elevated(GetCurrentProcess()).value_or(false)) return false;
  const std::optional<std::uint32_t> shell_pid = DesktopShellProcessId();
  if (!shell_pid) return false;
  const UniqueKernelHandle shell(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *shell_pid));
  if (!shell) return false;  // another account's shell: it keeps an administrator out
  return elevated(shell.get()) == false;
}

// Hidden, as the installer starts the program itself.
Status StartThroughDesktopShell(const std::string& program, const std::string& folder) {
  return startThrough(program, folder, SW_HIDE);
}

Status StartShownThroughDesktopShell(const std::string& program, const std::string& folder) {
  return startThrough(program, folder, SW_SHOWNORMAL);
}

}  // namespace molvera
