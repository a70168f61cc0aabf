// Message boxes. MessageBoxW is looked up in user32.dll (from System32 only) on
// first use, so the program does not import user32 at load time.
#pragma once

#include <string>

namespace molvera {

// MessageBoxW with no owner, style | MB_SETFOREGROUND | MB_TOPMOST. A title or
// text containing a NUL character is passed as an absent pointer. Returns the
// box's result unchanged: 0 when the call fails or user32 cannot be loaded.
int box(const std::string& title, const std::string& text, unsigned style);

// Error icon and an OK button; returns when the user dismisses it.
void ShowError(const std::string& title, const std::string& text);

// Question icon with Yes and No; true only for Yes (a failed box counts as No).
bool Ask(const std::string& title, const std::string& text);

}  // namespace molvera
