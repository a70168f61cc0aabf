#include "installer/entry_names.h"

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

class TemporaryNameClashTest : public ::testing::TestWithParam<ClashCase> {};

TEST_P(TemporaryNameClashTest, RefusesAnEntryThatIsAnotherFilesTemporary) {
  std::vector<ZipEntry> entries;
  for (const ClashEntry& entry : GetParam().entries) {
    entries.push_back(ZipEntry{.name = entry.name, .is_directory = entry.is_directory});
  }
  Status status = refuseTemporaryNameClashes(entries);
  if (GetParam().refused) {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), std::string("ruta no válida en el paquete: ") + GetParam().refused);
  } else {
    EXPECT_TRUE(status.ok()) << status.message();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TemporaryNameClashTest,
    ::testing::Values(
        ClashCase{{{"a.txt"}, {"a.txt.nuevo"}}, "a.txt.nuevo"},
        ClashCase{{{"a.txt.nuevo"}, {"a.txt"}}, "a.txt.nuevo"},  // whichever comes first
        ClashCase{{{"Molvera.exe"}, {"MOLVERA.EXE.NUEVO"}}, "MOLVERA.EXE.NUEVO"},
        ClashCase{{{"app/x.js"}, {"./app//x.js.Nuevo"}}, "./app//x.js.Nuevo"},
        ClashCase{{{"app/x.js"}, {"app\\y/../x.js.nuevo"}}, "app\\y/../x.js.nuevo"},
        ClashCase{{{"/x.txt"}, {"x.txt.nuevo"}}, "x.txt.nuevo"},
        ClashCase{{{"Configuraci\u00f3n.pdf"}, {"CONFIGURACI\u00d3N.PDF.nuevo"}}, "CONFIGURACI\u00d3N.PDF.nuevo"},
        ClashCase{{{"a.txt"}, {"a.txt.nuevo/", true}}, "a.txt.nuevo/"},
        ClashCase{{{"a.txt"}, {"b.txt"}, {"b.txt.nuevo"}, {"a.txt.nuevo"}}, "b.txt.nuevo"},  // the first one met
        // No clash: folders have no temporary, and near names are other files.
        ClashCase{{{"a.txt.nuevo"}}, nullptr},
        ClashCase{{{"a/", true}, {"a.nuevo"}}, nullptr},
        ClashCase{{{"a.txt"}, {"b/a.txt.nuevo"}}, nullptr},
        ClashCase{{{"a.txt"}, {"a.txt.nuevo.txt"}}, nullptr},
        ClashCase{{{"a.txt"}, {"a.txtnuevo"}}, nullptr},
        ClashCase{{{"\u00d7.txt"}, {"\u00f7.txt.nuevo"}}, nullptr},  // × and ÷ are no pair of letters
        ClashCase{{}, nullptr}));

TEST(ShownEntryNameTest, ControlCharactersAreWrittenOutAndTheRestKept) {
  EXPECT_EQ(shownEntryName("app/\u00edndice.html"), "app/\u00edndice.html");
  EXPECT_EQ(shownEntryName(std::string("\0a\x1f\x7f\n", 5)), "\\x00a\\x1f\\x7f\\x0a");
  EXPECT_EQ(shownEntryName(""), "");
}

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

// The model: dest's own segments, then the name's, with "." and empty ones
// dropped and ".." removing the last one; inside means below dest's segments,
// and each of those must be plain.
bool ModelAccepts(const std::string& dest, const std::string& name) {
  std::vector<std::string> stack;
  std::vector<std::string> base;
  auto walk = [&](const std::string& path) {
    for (const std::string& segment : Segments(path)) {
      if (segment.empty() || segment == ".") continue;
      if (segment == "..") {
        if (stack.size() > 1) stack.pop_back();  // never above the volume
        continue;
      }
      stack.push_back(segment);
    }
  };
  walk(dest);
  base = stack;
  walk(name);
  if (stack.size() <= base.size() || !std::equal(base.begin(), base.end(), stack.begin())) return false;
  return std::none_of(stack.begin() + static_cast<long>(base.size()), stack.end(), ModelSpecial);
}

TEST(EntryTargetPropertyTest, AcceptedTargetsLieStrictlyInsideDestAndArePlain) {
  const std::vector<std::string> dests = {"C:\\Users\\Bego\u00f1a\\AppData\\Local\\KALDEN\\Molvera",
                                          "C:/Users/ana/AppData/Local/KALDEN/Molvera/", "D:\\x",
                                          "\\\\srv\\share\\KALDEN\\Molvera"};
  const std::vector<std::string> pieces = {"..", ".", "a", "Molvera", "KALDEN", "x.txt", "\u00f1and\u00fa", "..a",
                                           std::string(300, 'L'), "", "CONSOLA", "COM10", "con_x.y", ".git"};
  // Names Windows treats specially, and near misses, drawn less often.
  const std::vector<std::string> specials = {"C:",    "c:",       "...",      " ",           "a..",    "CON",
                                             "Aux.txt", "nul.json", "a:b",    "x ",          "COM\u00b9", "lpt3.log",
                                             "a\x01", "con .x",   "a?b",      std::string(1, '\0'), "conout$"};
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
    if (random() % 5 == 0) name += "/";  // a folder entry

    Result<std::string> target = entryTarget(dest, name);
    ASSERT_EQ(target.ok(), ModelAccepts(dest, name)) << "dest " << dest << " name " << name;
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
