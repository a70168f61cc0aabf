#include "installer/archive/entry_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/path.h"

namespace molvera {
namespace {

// The name cases of the guard itself are in the guard's table of
// extract_test.cpp, which also shows what lands on disk.

struct ClashEntry {
  std::string name;
  bool is_directory = false;
};

struct ClashCase {
  std::vector<ClashEntry> entries;
  const char* refused;  // the entry named in the error, nullptr: accepted
};

class PlaceConflictTest : public ::testing::TestWithParam<ClashCase> {};

TEST_P(PlaceConflictTest, RefusesEntriesThatCannotLieSideBySide) {
  std::vector<ZipEntry> entries;
  for (const ClashEntry& entry : GetParam().entries) {
    entries.push_back(ZipEntry{.name = entry.name, .is_directory = entry.is_directory});
  }
  Status status = refusePlaceConflicts(entries);
  if (GetParam().refused) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), std::string("ruta no válida en el paquete: ") + GetParam().refused);
  } else {
    EXPECT_TRUE(status.ok()) << status.message();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlaceConflictTest,
    ::testing::Values(
        // An entry at a file's temporary.
        ClashCase{{{"a.txt"}, {"a.txt.nuevo"}}, "a.txt.nuevo"},
        // ... or at its backup name, as a temporary is.
        ClashCase{{{"a.txt"}, {"A.TXT.Viejo"}}, "A.TXT.Viejo"},
        ClashCase{{{"a.txt.viejo"}, {"a.txt"}}, "a.txt.viejo"},
        ClashCase{{{"cfg"}, {"cfg.viejo/y.txt"}}, "cfg.viejo/y.txt"},
        ClashCase{{{"a.txt.nuevo"}, {"a.txt"}}, "a.txt.nuevo"},  // whichever comes first
        ClashCase{{{"Molvera.exe"}, {"MOLVERA.EXE.NUEVO"}}, "MOLVERA.EXE.NUEVO"},
        ClashCase{{{"app/x.js"}, {"./app//x.js.Nuevo"}}, "./app//x.js.Nuevo"},
        ClashCase{{{"app/x.js"}, {"app\\y/../x.js.nuevo"}}, "app\\y/../x.js.nuevo"},
        ClashCase{{{"/x.txt"}, {"x.txt.nuevo"}}, "x.txt.nuevo"},
        ClashCase{{{"Configuraci\u00f3n.pdf"}, {"CONFIGURACI\u00d3N.PDF.nuevo"}}, "CONFIGURACI\u00d3N.PDF.nuevo"},
        ClashCase{{{"a.txt"}, {"a.txt.nuevo/", true}}, "a.txt.nuevo/"},
        ClashCase{{{"a.txt"}, {"b.txt"}, {"b.txt.nuevo"}, {"a.txt.nuevo"}}, "b.txt.nuevo"},  // the first one met
        // Letters beyond Latin-1 fold with the same table as twins do.
        ClashCase{{{"app/\u03a9.txt"}, {"app/\u03c9.txt.nuevo"}}, "app/\u03c9.txt.nuevo"},         // Ω ω
        ClashCase{{{"\u0416\u0443\u0440\u043d\u0430\u043b"}, {"\u0436\u0443\u0440\u043d\u0430\u043b.NUEVO"}},
                  "\u0436\u0443\u0440\u043d\u0430\u043b.NUEVO"},                                    // Журнал
        ClashCase{{{"\u0141\u00f3d\u017a.txt"}, {"\u0142\u00f3d\u017a.txt.nuevo"}}, "\u0142\u00f3d\u017a.txt.nuevo"},  // Łódź
        // A folder that entries imply, without an entry of its own.
        ClashCase{{{"cfg"}, {"cfg.nuevo/y.txt"}}, "cfg.nuevo/y.txt"},
        ClashCase{{{"cfg.nuevo/y.txt"}, {"cfg"}}, "cfg.nuevo/y.txt"},
        ClashCase{{{"app/cfg"}, {"APP/CFG.Nuevo/sub/y.txt"}}, "APP/CFG.Nuevo/sub/y.txt"},
        // Two entries at one path: the later would replace the earlier.
        ClashCase{{{"app/index.html"}, {"app/index.html"}}, "app/index.html"},
        ClashCase{{{"app/se\u00f1al.txt"}, {"app/SE\u00d1AL.txt"}}, "app/SE\u00d1AL.txt"},
        ClashCase{{{"\u03a3\u03c5\u03bd\u03c4\u03b1\u03b3\u03ae.txt"}, {"\u03c3\u03a5\u039d\u03a4\u0391\u0393\u03ae.TXT"}},
                  "\u03c3\u03a5\u039d\u03a4\u0391\u0393\u03ae.TXT"},
        // Cyrillic beyond the basic alphabet: U+0450-U+045F fold to U+0400-U+040F.
        ClashCase{{{"\u0407\u0436\u0430"}, {"\u0457\u0436\u0430"}}, "\u0457\u0436\u0430"},          // Їжа їжа
        ClashCase{{{"\u0401\u043b\u043a\u0430.txt"}, {"\u0451\u043b\u043a\u0430.txt"}},
                  "\u0451\u043b\u043a\u0430.txt"},                                                  // Ёлка ёлка
        ClashCase{{{"docs/\u0406\u0432\u0430\u043d.pdf"}, {"DOCS/\u0456\u0432\u0430\u043d.pdf"}},
                  "DOCS/\u0456\u0432\u0430\u043d.pdf"},                                             // Іван іван
        ClashCase{{{"\u0441\u0450"}, {"\u0421\u0400"}}, "\u0421\u0400"},                            // сѐ СЀ
        ClashCase{{{"\u040f\u0435\u043c"}, {"\u045f\u0435\u043c"}}, "\u045f\u0435\u043c"},          // Џем џем
        ClashCase{{{"docs/", true}, {"docs"}}, "docs"},
        ClashCase{{{"docs"}, {"Docs/", true}}, "Docs/"},
        // A file where another entry needs a folder.
        ClashCase{{{"App"}, {"app/index.html"}}, "App"},
        ClashCase{{{"app/index.html"}, {"APP"}}, "APP"},
        // No conflict: folders have no temporary and merely meet; near names are other files.
        ClashCase{{{"a.txt.nuevo"}}, nullptr},
        ClashCase{{{"a.txt.viejo"}}, nullptr},
        ClashCase{{{"a/", true}, {"a.viejo"}}, nullptr},
        ClashCase{{{"a/", true}, {"a.nuevo"}}, nullptr},
        ClashCase{{{"a/", true}, {"a.nuevo/x"}}, nullptr},
        ClashCase{{{"docs/", true}, {"Docs/", true}, {"DOCS/x.txt"}}, nullptr},
        ClashCase{{{"a.txt"}, {"b/a.txt.nuevo"}}, nullptr},
        ClashCase{{{"a.txt"}, {"a.txt.nuevo.txt"}}, nullptr},
        ClashCase{{{"a.txt"}, {"a.txtnuevo"}}, nullptr},
        ClashCase{{{"\u00d7.txt"}, {"\u00f7.txt.nuevo"}}, nullptr},  // × and ÷ are no pair of letters
        // Entries the guard refuses have no place; the guard stops at them.
        ClashCase{{{"a.txt"}, {"../a.txt"}, {"x/../../a.txt.nuevo"}}, nullptr},
        ClashCase{{}, nullptr}));

// Property: over generated names, every accepted target lies strictly inside
// dest and is made of plain names, and the guard accepts exactly what a
// separate model resolves inside with plain names only.
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> segments;
  std::string current;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      segments.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  segments.push_back(current);
  return segments;
}

// The model of a name Windows would not keep as a plain file name: every
// device name spelled out, looked up in lower case.
bool ModelSpecial(const std::string& segment) {
  static const std::set<std::string> devices = [] {
    std::set<std::string> names = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* digit : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\u00b9", "\u00b2", "\u00b3"}) {
      names.insert(std::string("com") + digit);
      names.insert(std::string("lpt") + digit);
    }
    return names;
  }();
  if (segment.back() == '.' || segment.back() == ' ') return true;
  for (unsigned char c : segment) {
    if (c < 0x20 || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') return true;
  }
  std::string base = segment.substr(0, segment.find('.'));
  base.erase(base.find_last_not_of(' ') + 1);
  std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return std::tolower(c); });
  return devices.count(base) != 0;
}

// UTF-16 units of a UTF-8 text whose characters all lie in the BMP: one per
// byte that does not continue a sequence.
size_t Units(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The model: the name's segments, with "." and empty ones dropped and ".."
// removing the last one, never above the install folder; something must
// remain, each segment plain, at most 255 units, the file's at most 249.
bool ModelAccepts(const std::string& name, bool is_directory) {
  std::vector<std::string> stack;
  for (const std::string& segment : Segments(name)) {
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
      continue;
    }
    stack.push_back(segment);
  }
  if (stack.empty() || std::any_of(stack.begin(), stack.end(), ModelSpecial)) return false;
  for (size_t i = 0; i < stack.size(); ++i) {
    const bool file = i + 1 == stack.size() && !is_directory;
    if (Units(stack[i]) > (file ? 249u : 255u)) return false;
  }
  return true;
}

TEST(EntryTargetPropertyTest, AcceptedTargetsLieStrictlyInsideDestAndArePlain) {
  const std::vector<std::string> dests = {"C:\\Users\\Bego\u00f1a\\AppData\\Local\\KALDEN\\Molvera",
                                          "C:/Users/ana/AppData/Local/KALDEN/Molvera/", "D:\\x",
                                          "\\\\srv\\share\\KALDEN\\Molvera"};
  // Long names at the limits, in ASCII and in two-byte letters (one UTF-16
  // unit each, so 250 of them are within 255 units and 500 bytes).
  std::string omegas;
  for (int i = 0; i < 250; ++i) omegas += "\u03a9";
  const std::vector<std::string> pieces = {"..", ".", "a", "Molvera", "KALDEN", "x.txt", "\u00f1and\u00fa", "..a",
                                           std::string(300, 'L'), "", "CONSOLA", "COM10", "con_x.y", ".git",
                                           std::string(249, 'n'), std::string(250, 'n'), std::string(255, 'd'),
                                           std::string(256, 'd'), omegas, omegas.substr(0, 2 * 249)};
  // Names Windows treats specially, and near misses, drawn less often.
  const std::vector<std::string> specials = {"C:",    "c:",       "...",      " ",           "a..",    "CON",
                                             "Aux.txt", "nul.json", "a:b",    "x ",          "COM\u00b9", "lpt3.log",
                                             "a\x01", "con .x",   "a?b",      std::string(1, '\0'), "conout$",
                                             "lpt\u00b2"};
  const std::vector<std::string> separators = {"/", "\\", "//", "\\/", "/./"};
  std::mt19937 random(20241216);
  int accepted = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string& dest = dests[random() % dests.size()];
    std::string name;
    if (random() % 4 == 0) name += separators[random() % separators.size()];  // leading separator
    int count = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < count; ++i) {
      if (i > 0) name += separators[random() % separators.size()];
      name += random() % 8 == 0 ? specials[random() % specials.size()] : pieces[random() % pieces.size()];
    }
    // A folder entry: by its trailing '/', or by its attributes alone.
    const bool slash = random() % 5 == 0;
    if (slash) name += "/";
    const bool is_directory = slash || random() % 10 == 0;

    Result<std::string> target = entryTarget(dest, ZipEntry{.name = name, .is_directory = is_directory});
    ASSERT_EQ(target.ok(), ModelAccepts(name, is_directory)) << "dest " << dest << " name " << name;
    if (!target) {
      ++refused;
      const std::string& message = target.error().message;
      EXPECT_EQ(message.rfind("ruta no válida en el paquete: ", 0), 0u) << message;
      EXPECT_TRUE(std::none_of(message.begin(), message.end(), [](char c) { return c >= 0 && c < 0x20; }))
          << message;
      if (std::none_of(name.begin(), name.end(), [](char c) { return c >= 0 && c < 0x20; })) {
        EXPECT_EQ(message, "ruta no válida en el paquete: " + name);
      }
      continue;
    }
    ++accepted;
    const std::string prefix = CleanPath(dest) + "\\";
    ASSERT_EQ(target->compare(0, prefix.size(), prefix), 0) << *target;
    std::string rest = target->substr(prefix.size());
    ASSERT_FALSE(rest.empty());
    for (const std::string& segment : Segments(rest)) {
      ASSERT_TRUE(!segment.empty() && segment != "." && segment != "..") << *target;
    }
    ASSERT_EQ(target->find('/'), std::string::npos) << *target;
  }
  // The generator reaches both sides often.
  EXPECT_GT(accepted, 2000);
  EXPECT_GT(refused, 2000);
}

}  // namespace
}  // namespace molvera
