// The message boxes, shown for real and answered from another thread of this
// process: the style each one carries, the answers Ask reports, and texts
// that cannot be C strings.
#include "common/ui_windows.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/utf8.h"
#include "tests/support/dialog_boxes_windows.h"

namespace molvera {
namespace {

using testing_support::WindowText;

struct Seen {
  std::string caption;
  std::string text;
  bool yes = false, no = false, ok = false;
  bool question_icon = false, error_icon = false;
};

HICON ShownIcon(HWND box) {
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) continue;
    if (HICON icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0))) return icon;
  }
  return nullptr;
}

// Finds the next box of this process that is not in `done`, reads it and
// presses `button`.
bool AnswerNextBox(int button, Seen& seen, std::vector<HWND>& done) {
  for (int i = 0; i < 1000; ++i) {
    HWND found = testing_support::FindDialog([&done](HWND window) {
      DWORD pid = 0;
      GetWindowThreadProcessId(window, &pid);
      return pid == GetCurrentProcessId() && std::find(done.begin(), done.end(), window) == done.end();
    });
    if (found) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      HWND box = found;
      seen.caption = WindowText(box);
      if (HWND text = GetDlgItem(box, 0xFFFF)) seen.text = WindowText(text);
      seen.yes = GetDlgItem(box, IDYES) != nullptr;
      seen.no = GetDlgItem(box, IDNO) != nullptr;
      seen.ok = GetDlgItem(box, IDOK) != nullptr;
      HICON icon = ShownIcon(box);
      seen.question_icon = icon && icon == LoadIconW(nullptr, IDI_QUESTION);
      seen.error_icon = icon && icon == LoadIconW(nullptr, IDI_ERROR);
      done.push_back(box);
      testing_support::PressButton(box, button);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Runs show() while another thread answers its box with button.
template <typename Show>
Seen ShowAndAnswer(Show show, int button) {
  Seen seen;
  std::vector<HWND> done;
  std::thread answerer([&] { EXPECT_TRUE(AnswerNextBox(button, seen, done)) << "no box appeared"; });
  show();
  answerer.join();
  return seen;
}

TEST(UiWindows, AskIsAYesNoQuestionAndTrueOnlyForYes) {
  bool answer = false;
  Seen seen = ShowAndAnswer([&] { answer = Ask("Instalador · Sistema Molvera", "¿Continuar?\n\nSí o no."); }, IDYES);
  EXPECT_TRUE(answer);
  EXPECT_EQ(seen.caption, "Instalador · Sistema Molvera");
  EXPECT_EQ(seen.text, "¿Continuar?\n\nSí o no.");
  EXPECT_TRUE(seen.yes && seen.no && !seen.ok);
  EXPECT_TRUE(seen.question_icon);

  ShowAndAnswer([&] { answer = Ask("t", "¿Otra vez?"); }, IDNO);
  EXPECT_FALSE(answer);
}

TEST(UiWindows, ShowErrorHasTheErrorIconAndOneOkButton) {
  Seen seen = ShowAndAnswer([] { ShowError("Instalador · Sistema Molvera", "Falló.\n\nDetalle: algo"); }, IDOK);
  EXPECT_EQ(seen.text, "Falló.\n\nDetalle: algo");
  EXPECT_TRUE(seen.ok && !seen.yes && !seen.no);
  EXPECT_TRUE(seen.error_icon);
}

TEST(UiWindows, ATextWithANulIsPassedAsNoTextAtAll) {
  using namespace std::string_literals;
  int result = 0;
  Seen seen = ShowAndAnswer([&] { result = box("título", "antes\0después"s, 0x0); }, IDOK);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(seen.caption, "título");
  EXPECT_EQ(seen.text, "");
}

TEST(UiWindows, FirstUseFromTwoThreadsAtOnceShowsBothBoxes) {
  std::vector<HWND> done;
  std::atomic<int> yes{0};
  std::thread first([&] { yes += Ask("uno", "primera") ? 1 : 0; });
  std::thread second([&] { yes += Ask("dos", "segunda") ? 1 : 0; });
  Seen a, b;
  EXPECT_TRUE(AnswerNextBox(IDYES, a, done));
  EXPECT_TRUE(AnswerNextBox(IDYES, b, done));
  first.join();
  second.join();
  EXPECT_EQ(yes.load(), 2);
  EXPECT_NE(a.caption, b.caption);
}

}  // namespace
}  // namespace molvera
