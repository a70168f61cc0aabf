// Finding, reading and answering the message boxes of a process from outside
// its own thread: what the end-to-end tests, the box tests and the stage
// benchmark all do. Without gtest, so that the benchmark can use it too.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace molvera::testing_support {

// The text of a window (a box's caption, or the box text's static control), in UTF-8.
std::string WindowText(HWND window);

// The first visible dialog window (class "#32770", which MessageBoxW makes)
// that accept takes; nullptr when there is none.
HWND FindDialog(const std::function<bool(HWND)>& accept);

// The first visible dialog window of process pid.
HWND FindProcessDialog(DWORD pid);

// Clicks the button with id (IDYES, IDNO, IDOK...) of box, as a user would.
void PressButton(HWND box, int id);

}  // namespace molvera::testing_support
