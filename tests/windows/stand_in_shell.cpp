// A desktop shell for the account tests (tests/support/stand_in_shell_windows.h):
// Wine runs no shell window, so this program makes one and registers it with
// SetShellWindow, unless started with --unregistered, and keeps it until its
// thread is sent WM_QUIT. Exits with 0 then, 2 when the window cannot be made,
// 3 when another shell window is registered already.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  const bool registered = !(argc > 1 && std::wcscmp(argv[1], L"--unregistered") == 0);
  using SetShellWindowFunction = BOOL(WINAPI*)(HWND);
  const auto set_shell_window = reinterpret_cast<SetShellWindowFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetShellWindow")));
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"MolveraStandInShell";
  if (!set_shell_window || !RegisterClassW(&window_class)) return 2;
  HWND window = CreateWindowExW(0, window_class.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                window_class.hInstance, nullptr);
  if (!window) return 2;
  if (registered && !set_shell_window(window)) return 3;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  DestroyWindow(window);
  return 0;
}
