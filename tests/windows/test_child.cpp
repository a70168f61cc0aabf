// A child program for the runner tests. What it does is chosen by the
// environment variable MOLVERA_CHILD_MODE:
//   echo (or unset)  writes the arguments CommandLineToArgvW gives it, after
//                    the program name, each as "<byte length>:<UTF-8 bytes>\n"
//   env              writes its environment entries, each followed by a NUL
//   flood            writes MOLVERA_CHILD_BYTES bytes to standard output and as
//                    many to standard error, in alternating 4 KiB blocks, with
//                    a zero-byte write after the first
//   startup          writes "hide=<0|1> show=<wShowWindow> in=<type> out=<type>
//                    err=<type>" with the GetFileType of each standard handle
//   handle           writes "open" or "closed" for the handle value in
//                    MOLVERA_CHILD_HANDLE
//   cwd              writes its current folder
//   self             writes its own executable's path
//   hang             writes "hang <pid>\n", then never ends; with
//                    MOLVERA_CHILD_LOAD naming a file, first loads it as a
//                    module (its references left unresolved)
//   chatter          writes "chatter <pid>\n", then lines of 'c' without pause
//                    from MOLVERA_CHILD_THREADS threads (1 if unset), forever,
//                    or for MOLVERA_CHILD_SECONDS seconds when set (then ends
//                    as below)
//   spawn            starts a copy of itself in mode MOLVERA_CHILD_COPY_MODE
//                    (hang if unset) that inherits its standard handles (and
//                    so holds the same pipe), writes
//                    "spawn <pid> <copy's pid>\n", then never ends when
//                    MOLVERA_CHILD_THEN is "hang", else ends as below
//   close            writes "close <pid>\n", closes its standard output and
//                    error, then never ends
// Output goes to standard output, or, when MOLVERA_CHILD_RECORD names a file,
// into that file (for runs whose standard handles are the null device), which
// appears whole: it is written under another name first; with
// MOLVERA_CHILD_GATE set, the child first waits (up to 30 s) for that file to
// exist. The modes that never end write at once (to the record file too),
// before they wait. Every other mode then ends with the exit status in MOLVERA_CHILD_EXIT (0
// if unset).
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/self_copy_windows.h"

namespace {

std::string Utf8(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring Variable(const wchar_t* name) {
  wchar_t buffer[32768];
  DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  return length < 32768 ? std::wstring(buffer, length) : std::wstring();
}

void Write(HANDLE handle, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote, nullptr)) return;
    done += wrote;
  }
}

std::string Arguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::string out;
  for (int i = 1; argv && i < count; ++i) {
    std::string argument = Utf8(argv[i], wcslen(argv[i]));
    out += std::to_string(argument.size()) + ":" + argument + "\n";
  }
  LocalFree(argv);
  return out;
}

// Writes text to standard output, or whole into the file MOLVERA_CHILD_RECORD names.
void Emit(const std::string& text) {
  std::wstring record_name = Variable(L"MOLVERA_CHILD_RECORD");
  if (record_name.empty()) {
    Write(GetStdHandle(STD_OUTPUT_HANDLE), text);
    return;
  }
  const std::wstring part = record_name + L".part";
  HANDLE record = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (record != INVALID_HANDLE_VALUE) {
    Write(record, text);
    CloseHandle(record);
    MoveFileExW(part.c_str(), record_name.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
}

std::string CurrentFolder() {
  wchar_t buffer[MAX_PATH * 4];
  DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, buffer);
  return Utf8(buffer, length);
}

}  // namespace

int wmain() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring gate = Variable(L"MOLVERA_CHILD_GATE");
  for (int i = 0; !gate.empty() && i < 600 && GetFileAttributesW(gate.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(50);
  }
  std::wstring mode = Variable(L"MOLVERA_CHILD_MODE");
  const std::string pid = std::to_string(GetCurrentProcessId());
  if (mode == L"hang") {
    if (std::wstring load = Variable(L"MOLVERA_CHILD_LOAD"); !load.empty()) {
      (void)LoadLibraryExW(load.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    }
    Emit("hang " + pid + "\n");
    Sleep(INFINITE);
  } else if (mode == L"chatter") {
    Write(out, "chatter " + pid + "\n");
    const std::wstring seconds = Variable(L"MOLVERA_CHILD_SECONDS");
    const ULONGLONG end = seconds.empty() ? ~0ull : GetTickCount64() + 1000ull * _wtoi(seconds.c_str());
    const int threads = std::max(1, _wtoi(Variable(L"MOLVERA_CHILD_THREADS").c_str()));
    std::vector<std::thread> writers;
    for (int i = 0; i < threads; ++i) {
      writers.emplace_back([out, end] {
        const std::string line = std::string(4095, 'c') + "\n";
        while (GetTickCount64() < end) Write(out, line);
      });
    }
    for (std::thread& writer : writers) writer.join();
    return _wtoi(Variable(L"MOLVERA_CHILD_EXIT").c_str());
  } else if (mode == L"spawn") {
    const std::wstring record = Variable(L"MOLVERA_CHILD_RECORD");
    std::wstring copy_mode = Variable(L"MOLVERA_CHILD_COPY_MODE");
    if (copy_mode.empty()) copy_mode = L"hang";
    DWORD copy = molvera::StartCopyOfThisProgram(L"MOLVERA_CHILD_MODE", copy_mode.c_str(), L"MOLVERA_CHILD_RECORD");
    SetEnvironmentVariableW(L"MOLVERA_CHILD_RECORD", record.empty() ? nullptr : record.c_str());
    Emit("spawn " + pid + " " + std::to_string(copy) + "\n");
    if (Variable(L"MOLVERA_CHILD_THEN") == L"hang") Sleep(INFINITE);
    return _wtoi(Variable(L"MOLVERA_CHILD_EXIT").c_str());
  } else if (mode == L"close") {
    Emit("close " + pid + "\n");
    CloseHandle(out);
    CloseHandle(err);
    Sleep(INFINITE);
  }
  std::string text;
  if (mode.empty() || mode == L"echo") {
    text = Arguments();
  } else if (mode == L"env") {
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
      text += Utf8(entry, wcslen(entry));
      text += '\0';
    }
    FreeEnvironmentStringsW(block);
  } else if (mode == L"flood") {
    long long total = _wtoi64(Variable(L"MOLVERA_CHILD_BYTES").c_str());
    std::string block_out(4096, 'o');
    std::string block_err(4096, 'e');
    for (long long done = 0; done < total; done += 4096) {
      size_t size = static_cast<size_t>(total - done < 4096 ? total - done : 4096);
      Write(out, block_out.substr(0, size));
      Write(err, block_err.substr(0, size));
      DWORD none = 0;
      if (done == 0) WriteFile(out, "", 0, &none, nullptr);  // a zero-byte write is not the end
    }
  } else if (mode == L"startup") {
    STARTUPINFOW info{};
    info.cb = sizeof(info);
    GetStartupInfoW(&info);
    text = "hide=" + std::to_string((info.dwFlags & STARTF_USESHOWWINDOW) ? 1 : 0) +
           " show=" + std::to_string(info.wShowWindow) +
           " in=" + std::to_string(GetFileType(GetStdHandle(STD_INPUT_HANDLE))) +
           " out=" + std::to_string(GetFileType(out)) + " err=" + std::to_string(GetFileType(err));
  } else if (mode == L"handle") {
    HANDLE handle =
        reinterpret_cast<HANDLE>(static_cast<uintptr_t>(_wtoi64(Variable(L"MOLVERA_CHILD_HANDLE").c_str())));
    DWORD flags = 0;
    text = GetHandleInformation(handle, &flags) ? "open" : "closed";
  } else if (mode == L"cwd") {
    text = CurrentFolder();
  } else if (mode == L"self") {
    wchar_t buffer[MAX_PATH * 4];
    DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    text = Utf8(buffer, length);
  }
  Emit(text);
  return _wtoi(Variable(L"MOLVERA_CHILD_EXIT").c_str());
}
