#include "common/ui_windows.h"

#include <windows.h>

#include "common/user32_windows.h"
#include "common/utf8.h"

namespace molvera {
namespace {

using MessageBoxWFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
using AllowSetForegroundWindowFunction = BOOL(WINAPI*)(DWORD);

constexpr unsigned kForegroundTopmost = MB_SETFOREGROUND | MB_TOPMOST;
constexpr unsigned kErrorStyle = MB_ICONERROR | MB_OK;
constexpr unsigned kQuestionStyle = MB_ICONQUESTION | MB_YESNO;

// MessageBoxW, looked up once on first use from any thread and kept for the
// rest of the process.
MessageBoxWFunction MessageBoxFunction() {
  static const MessageBoxWFunction function = User32Function<MessageBoxWFunction>("MessageBoxW");
  return function;
}

// While a box of ours holds the foreground, the next program the user starts
// may come in front of it: a second installer's box, which would otherwise
// open behind this one and stay hidden until this installer ends, or the
// product's program. Windows grants the right only while we hold it.
void LetTheNextProgramComeToTheFront() {
  static const AllowSetForegroundWindowFunction allow =
      User32Function<AllowSetForegroundWindowFunction>("AllowSetForegroundWindow");
  if (allow) (void)allow(ASFW_ANY);
}

// Converts text to UTF-16; false when it cannot be a C string (it holds a NUL).
bool ToWide(const std::string& text, std::wstring& wide) {
  if (text.find('\0') != std::string::npos) return false;
  wide = Widen(text);
  return true;
}

}  // namespace

int box(const std::string& title, const std::string& text, unsigned style) {
  MessageBoxWFunction message_box = MessageBoxFunction();
  if (!message_box) return 0;
  std::wstring wide_title, wide_text;
  const bool has_title = ToWide(title, wide_title);
  const bool has_text = ToWide(text, wide_text);
  LetTheNextProgramComeToTheFront();
  return message_box(nullptr, has_text ? wide_text.c_str() : nullptr, has_title ? wide_title.c_str() : nullptr,
                     style | kForegroundTopmost);
}

void ShowError(const std::string& title, const std::string& text) { (void)box(title, text, kErrorStyle); }

bool Ask(const std::string& title, const std::string& text) { return box(title, text, kQuestionStyle) == IDYES; }

}  // namespace molvera
