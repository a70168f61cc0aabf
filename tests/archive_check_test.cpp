#include "installer/archive/archive_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "installer/copy/extract.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace molvera {
namespace {

using testing_support::CodePageEntry;
using testing_support::PutU16;
using testing_support::PutU32;
using testing_support::ZipWriter;
using testing_support::ZipWriterEntry;

constexpr size_t kCrcField = 16;  // in a central header
constexpr size_t kUncompressedSizeField = 24;
constexpr size_t kDiskField = 4;  // in the end record

// The four files of the install tree and a page of the front end.
ZipWriter Tree() {
  ZipWriter zip;
  zip.Add("Molvera.exe", "MZ launcher " + std::string(3000, 'L'))
      .Add("ConfigurarImpresora.exe", "MZ printer setup")
      .Add("Desinstalar.exe", "MZ uninstaller", 0)
      .Add("icono/molvera.ico", std::string(1000, '\x01'))
      .Add("app/index.html", "<!doctype html><title>Sistema Molvera</title>");
  return zip;
}

ZipWriterEntry Entry(std::string name, std::string data, uint16_t method, uint16_t flags) {
  ZipWriterEntry entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  entry.method = method;
  entry.flags = flags;
  return entry;
}

std::string Repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// The line of an entry that the installer's path guard refuses: the check's
// reason, then the installer's own message, which names the entry.
std::string Refused(const std::string& reason, const std::string& shown_name) {
  return "refused: " + reason + "; the installer's message: \"ruta no válida en el paquete: " + shown_name + "\"";
}

// The tree's entries in their order: Molvera.exe, ConfigurarImpresora.exe,
// Desinstalar.exe, icono/molvera.ico, app/index.html, then any added.
constexpr size_t kIndexHtml = 4;

struct Case {
  const char* label;
  std::vector<uint8_t> (*make)();
  // (entry, start of the problem's text), in the order reported.
  std::vector<std::pair<std::string, std::string>> problems;
};

const Case kCases[] = {
    {"sound tree", [] { return Tree().Finish(); }, {}},
    {"folders, a data descriptor, ZIP64 fields, a leading slash and case-only folder names",
     [] {
       ZipWriter zip = Tree();
       ZipWriterEntry big = Entry("node/node.exe", std::string(5000, 'n'), 8, 0);
       big.zip64 = true;
       return zip.Add("docs/", "").Add("Docs/", "").Add(Entry("puente/puente.js", "// puente", 8, 0x8))
           .Add(std::move(big)).Add("/LEEME.txt", "hola").Add("app/fuentes/señal.woff2", "wOF2")
           .Finish(true);
     },
     {}},
    {"install-tree names in other letter case: Windows finds them",
     [] {
       ZipWriter zip;
       return zip.Add("MOLVERA.EXE", "MZ").Add("configurarimpresora.exe", "MZ").Add("Desinstalar.EXE", "MZ")
           .Add("Icono/Molvera.ICO", "ico").Finish();
     },
     {}},

    // The archive as a whole.
    {"not a ZIP archive",
     [] {
       std::string text = "Sistema Molvera, not an archive at all";
       return std::vector<uint8_t>(text.begin(), text.end());
     },
     {{"", "is not a ZIP archive: it holds no ZIP signature"}}},
    {"empty file", [] { return std::vector<uint8_t>(); }, {{"", "is empty (0 bytes), not a ZIP archive"}}},
    {"end record cut off",
     [] {
       std::vector<uint8_t> bytes = Tree().Finish();
       bytes.resize(bytes.size() - 10);
       return bytes;
     },
     {{"", "cannot be read: el paquete ZIP está dañado: no se encontró el fin del directorio central"}}},
    {"several parts",
     [] {
       ZipWriter zip = Tree();
       std::vector<uint8_t> bytes = zip.Finish();
       PutU16(bytes, zip.end_record() + kDiskField, 1);
       return bytes;
     },
     {{"", "cannot be read: los archivos ZIP de varias partes no se admiten"}}},
    {"bad central directory",
     [] {
       ZipWriter zip = Tree();
       std::vector<uint8_t> bytes = zip.Finish();
       PutU32(bytes, zip.layout()[2].central_header, 0x12345678);
       return bytes;
     },
     {{"", "cannot be read: el paquete ZIP está dañado: la entrada 3 del directorio central no es válida"}}},

    // An entry's data.
    {"encrypted entry",
     [] { return Tree().Add(Entry("app/secreto.js", "x", 0, 0x1)).Finish(); },
     {{"app/secreto.js", "cannot be unpacked: la entrada app/secreto.js del paquete está cifrada"}}},
    {"compression method other than stored and Deflate",
     [] { return Tree().Add(Entry("app/logo.png", "LZMA bytes", 14, 0)).Finish(); },
     {{"app/logo.png", "cannot be unpacked: la entrada app/logo.png usa el método de compresión 14"}}},
    {"data not matching its CRC-32",
     [] {
       ZipWriter zip = Tree();
       std::vector<uint8_t> bytes = zip.Finish();
       PutU32(bytes, zip.layout()[kIndexHtml].central_header + kCrcField, 0xDEADBEEF);
       return bytes;
     },
     {{"app/index.html",
       "damaged data: el archivo app/index.html del paquete está dañado: error de suma de verificación (CRC-32)"}}},
    {"data not matching its size",
     [] {
       ZipWriter zip = Tree();
       std::vector<uint8_t> bytes = zip.Finish();
       PutU32(bytes, zip.layout()[kIndexHtml].central_header + kUncompressedSizeField, 1000);
       return bytes;
     },
     {{"app/index.html", "damaged data: el archivo app/index.html del paquete está dañado: su tamaño no coincide"}}},
    {"damaged Deflate stream",
     [] {
       ZipWriter zip = Tree();
       std::vector<uint8_t> bytes = zip.Finish();
       bytes[zip.layout()[0].data] ^= 0xFF;
       return bytes;
     },
     {{"Molvera.exe", "damaged data: el archivo Molvera.exe del paquete está dañado"}}},

    // What the installer's path guard refuses.
    {"traversal out of the install folder", [] { return Tree().Add("../fuera.txt", "x").Finish(); },
     {{"../fuera.txt", Refused("its \"..\" climbs out of the install folder", "../fuera.txt")}}},
    {"traversal through a folder", [] { return Tree().Add("app/../../fuera.txt", "x").Finish(); },
     {{"app/../../fuera.txt", Refused("its \"..\" climbs out of the install folder", "app/../../fuera.txt")}}},
    {"the install folder itself", [] { return Tree().Add("./", "").Finish(); },
     {{"./", Refused("it names the install folder itself (\"./\" is what bsdtar -cf x.zip . writes first): from "
                    "inside the product's folder, pack with zip -r ../programa.zip . or the README's bsdtar line, "
                    "which leaves \"./\" out",
                    "./")}}},
    {"a device name", [] { return Tree().Add("app/aux.txt", "x").Finish(); },
     {{"app/aux.txt", Refused("\"aux.txt\" is the device name AUX for Windows (with any extension, in any letter "
                             "case), never a file",
                             "app/aux.txt")}}},
    {"an alternate data stream", [] { return Tree().Add("app/index.html:oculto", "x").Finish(); },
     {{"app/index.html:oculto",
       Refused("\"index.html:oculto\" holds \":\", which Windows forbids in names (it would open an alternate "
               "data stream)",
               "app/index.html:oculto")}}},
    {"a forbidden character other than \":\", which opens no stream", [] { return Tree().Add("app/a?b.txt", "x").Finish(); },
     {{"app/a?b.txt", Refused("\"a?b.txt\" holds \"?\", which Windows forbids in names", "app/a?b.txt")}}},
    {"a name ending in a space", [] { return Tree().Add("app/notas.txt ", "x").Finish(); },
     {{"app/notas.txt ", Refused("\"notas.txt \" ends in a space, which Windows drops from names: Explorer and "
                                 "ordinary programs could neither open nor delete it",
                                 "app/notas.txt ")}}},
    {"a folder name ending in a dot", [] { return Tree().Add("app./x.txt", "x").Finish(); },
     {{"app./x.txt", Refused("\"app.\" ends in a dot, which Windows drops from names: Explorer and ordinary programs "
                             "could neither open nor delete it",
                             "app./x.txt")}}},
    {"a control character", [] { return Tree().Add("app/a\tb.txt", "x").Finish(); },
     {{"app/a\\x09b.txt", Refused("\"a\\x09b.txt\" holds a control character, which Windows forbids in names",
                                  "app/a\\x09b.txt")}}},
    {"a drive prefix", [] { return Tree().Add("C:/fuera.txt", "x").Finish(); },
     {{"C:/fuera.txt",
       Refused("it starts with the drive \"C:\": names in the archive are paths inside the install folder", "C:/fuera.txt")}}},
    {"a drive prefix in lower case", [] { return Tree().Add("c:/fuera.txt", "x").Finish(); },
     {{"c:/fuera.txt",
       Refused("it starts with the drive \"c:\": names in the archive are paths inside the install folder", "c:/fuera.txt")}}},
    {"a symbolic link, as zip -y stores it",
     [] {
       ZipWriterEntry link = Entry("app/inicio.html", "index.html", 0, 0);
       link.external_attributes = 0120777u << 16;
       return Tree().Add(std::move(link)).Finish();
     },
     {{"app/inicio.html",
       Refused("it is stored as a symbolic link (Unix mode S_IFLNK, as zip -y stores links): the installer would write "
               "the link's target path as the file's content; pack the file it points to instead (zip without -y)",
               "app/inicio.html")}}},
    {"a symbolic link stored by a macOS host (version made by 19)",
     [] {
       ZipWriterEntry link = Entry("app/inicio.html", "index.html", 0, 0);
       link.made_by = (19 << 8) | 30;
       link.external_attributes = 0120777u << 16;
       return Tree().Add(std::move(link)).Finish();
     },
     {{"app/inicio.html", "refused: it is stored as a symbolic link"}}},
    {"another entry's temporary", [] { return Tree().Add("Molvera.exe.NUEVO", "x").Finish(); },
     {{"Molvera.exe.NUEVO", "lies at or inside \"Molvera.exe.nuevo\", the temporary name \"Molvera.exe\" is written under"}}},
    {"another entry's backup name",
     [] { return Tree().Add("Molvera.exe.viejo", "x").Finish(); },
     {{"Molvera.exe.viejo", "lies at or inside \"Molvera.exe.viejo\", the name the old \"Molvera.exe\" keeps while it is replaced"}}},
    {"a folder that an entry implies at another entry's temporary",
     [] { return Tree().Add("cfg", "x").Add("cfg.nuevo/y.txt", "y").Finish(); },
     {{"cfg.nuevo/y.txt", "lies at or inside \"cfg.nuevo\", the temporary name \"cfg\" is written under"}}},
    {"a temporary that clashes in Greek letter case",
     [] { return Tree().Add("app/\u03a9.txt", "x").Add("app/\u03c9.txt.nuevo", "y").Finish(); },
     {{"app/\u03c9.txt.nuevo", "lies at or inside \"app/\u03a9.txt.nuevo\""}}},
    {"a file name without room for its temporary", [] { return Tree().Add("app/" + std::string(250, 'f'), "x").Finish(); },
     {{"app/" + std::string(250, 'f'),
       Refused("\"" + std::string(250, 'f') + "\" is 250 UTF-16 units long; the file is written under its name plus "
               "\".nuevo\" first, which must fit in 255, so a file's name may have 249 at most",
               "app/" + std::string(250, 'f'))}}},
    {"a file name of 255 UTF-16 units: NTFS would keep it, but not its temporary",
     [] { return Tree().Add("app/" + std::string(255, 'f'), "x").Finish(); },
     {{"app/" + std::string(255, 'f'),
       Refused("\"" + std::string(255, 'f') + "\" is 255 UTF-16 units long; the file is written under its name plus "
               "\".nuevo\" first, which must fit in 255, so a file's name may have 249 at most",
               "app/" + std::string(255, 'f'))}}},
    {"a folder name longer than 255 UTF-16 units (ω is one, in two bytes)",
     [] { return Tree().Add(Repeated("\u03c9", 256) + "/x.txt", "x").Finish(); },
     {{Repeated("\u03c9", 256) + "/x.txt",
       Refused("\"" + Repeated("\u03c9", 256) + "\" is 256 UTF-16 units long; NTFS keeps at most 255 in one name",
               Repeated("\u03c9", 256) + "/x.txt")}}},
    {"names at the limits", [] { return Tree().Add(std::string(255, 'd') + "/" + std::string(249, 'f'), "x").Finish(); },
     {}},
    {"the temporary's folder before the file",
     [] { return Tree().Add("cfg.nuevo/y.txt", "y").Add("cfg", "x").Finish(); },
     {{"cfg.nuevo/y.txt", "lies at or inside \"cfg.nuevo\""}}},
    {"a folder entry at a file's temporary", [] { return Tree().Add("LEEME.txt.nuevo/", "").Add("LEEME.txt", "x").Finish(); },
     {{"LEEME.txt.nuevo/", "lies at or inside \"LEEME.txt.nuevo\""}}},
    {"through a folder named like the install folder", [] { return Tree().Add("../Molvera/x.txt", "x").Finish(); },
     {{"../Molvera/x.txt", Refused("its \"..\" climbs out of the install folder", "../Molvera/x.txt")}}},
    {"a name that goes up and comes back down inside", [] { return Tree().Add("app/../a./../x.txt", "x").Finish(); },
     {}},

    // One path on Windows for two entries.
    {"names differing only in letter case", [] { return Tree().Add("APP/Index.html", "otra").Finish(); },
     {{"APP/Index.html", "refused: it is the same path on Windows as \"app/index.html\""}}},
    {"non-ASCII names differing only in letter case",
     [] { return Tree().Add("app/señal.txt", "a").Add("app/SEÑAL.txt", "b").Finish(); },
     {{"app/SEÑAL.txt", "refused: it is the same path on Windows as \"app/señal.txt\""}}},
    {"the same name twice", [] { return Tree().Add("app/index.html", "otra").Finish(); },
     {{"app/index.html", "appears more than once in the archive"}}},
    {"a file where a folder is needed", [] { return Tree().Add("App", "x").Finish(); },
     {{"App", "is a file, but \"app/index.html\" needs a folder of that name"}}},
    {"a file where a folder is needed, same letter case", [] { return Tree().Add("app/css/x.css", "x").Add("app/css", "x").Finish(); },
     {{"app/css", "is a file, but \"app/css/x.css\" needs a folder of that name"}}},
    {"a file and a folder entry at one path", [] { return Tree().Add("docs/", "").Add("DOCS", "x").Finish(); },
     {{"DOCS", "refused: it is the same path on Windows as \"docs/\""}}},
    {"names differing in Cyrillic letter case",
     [] { return Tree().Add("app/\u0436\u0443\u0440\u043d\u0430\u043b.txt", "a").Add("app/\u0416\u0423\u0420\u041d\u0410\u041b.txt", "b").Finish(); },
     {{"app/\u0416\u0423\u0420\u041d\u0410\u041b.txt", "refused: it is the same path on Windows as"}}},

    // Names, read as APPNOTE says.
    {"names in CP437 with Unicode Path fields, as JavaScript ZIP writers store them",
     [] {
       return Tree().Add(CodePageEntry("Se\xA4" "al.txt", "Se\u00f1al.txt", "x"))
           .Add(CodePageEntry("app/\xA1ndice.html", "app/\u00edndice.html", "<html>")).Finish();
     },
     {}},
    {"name in a code page (CP437 \"ñ\") without a Unicode Path field",
     [] { return Tree().Add("Se\xA4" "al.txt", "x").Finish(); },
     {{"Se\\xA4al.txt", "refused: the name is not UTF-8 and no Unicode Path field gives it"}}},
    {"a Unicode Path field written for another name",
     [] {
       ZipWriterEntry entry = CodePageEntry("Se\xA4" "al.txt", "Se\u00f1al.txt", "x");
       entry.extra = testing_support::UnicodePathExtra("Senal.txt", "Se\u00f1al.txt");
       return Tree().Add(std::move(entry)).Finish();
     },
     {{"Se\\xA4al.txt", "refused: the name is not UTF-8 and no Unicode Path field gives it"}}},
    {"the UTF-8 flag on a code page's name",
     [] { return Tree().Add(Entry("Se\xA4" "al.txt", "x", 8, 0x0800)).Finish(); },
     {{"Se\\xA4al.txt", "refused: the name is not UTF-8"}}},
    {"a name that a tool could not read", [] { return Tree().Add("Se\uFFFDal.txt", "x").Finish(); },
     {{"Se\uFFFDal.txt",
       Refused("the name holds U+FFFD, the mark a tool leaves where it could not read a character", "Se\uFFFDal.txt")}}},
    {"name in a code page, data damaged too: both shown printable",
     [] {
       ZipWriter zip = Tree();
       zip.Add("caf\xE9\n.txt", "x", 0);
       std::vector<uint8_t> bytes = zip.Finish();
       PutU32(bytes, zip.layout()[5].central_header + kCrcField, 0);
       return bytes;
     },
     {{"caf\\xE9\\x0A.txt", "refused: the name is not UTF-8"},
      {"caf\\xE9\\x0A.txt", "damaged data: el archivo caf\\xE9\\x0A.txt del paquete está dañado"}}},

    // The install tree.
    {"launcher missing",
     [] {
       ZipWriter zip;
       return zip.Add("ConfigurarImpresora.exe", "MZ").Add("Desinstalar.exe", "MZ").Add("icono/molvera.ico", "i")
           .Finish();
     },
     {{"Molvera.exe", "is missing"}}},
    {"every install-tree file missing", [] { return ZipWriter().Add("LEEME.txt", "hola").Finish(); },
     {{"Molvera.exe", "is missing"},
      {"ConfigurarImpresora.exe", "is missing"},
      {"Desinstalar.exe", "is missing"},
      {"icono/molvera.ico", "is missing"}}},
    {"uninstaller as a folder entry",
     [] {
       ZipWriter zip;
       return zip.Add("Molvera.exe", "MZ").Add("ConfigurarImpresora.exe", "MZ").Add("Desinstalar.exe/", "")
           .Add("icono/molvera.ico", "i").Finish();
     },
     {{"Desinstalar.exe", "is a folder in the archive"}}},
    {"icon as a folder of other files",
     [] {
       ZipWriter zip;
       return zip.Add("Molvera.exe", "MZ").Add("ConfigurarImpresora.exe", "MZ").Add("Desinstalar.exe", "MZ")
           .Add("icono/molvera.ico/16.png", "png").Finish();
     },
     {{"icono/molvera.ico", "is a folder in the archive"}}},

    {"the product's folder packed instead of its contents",
     [] {
       ZipWriter zip;
       return zip.Add("prod 2.4.1/", "").Add("prod 2.4.1/Molvera.exe", "MZ").Add("prod 2.4.1/ConfigurarImpresora.exe", "MZ")
           .Add("prod 2.4.1/icono/molvera.ico", "i").Add("prod 2.4.1/app/index.html", "<html>").Finish();
     },
     {{"", "everything lies in one folder, \"prod 2.4.1\""},
      {"Desinstalar.exe", "is missing, in the top folder too; the installer needs this file of the install tree"}}},
    {"the product's folder packed, its name in several letter cases: one folder on Windows",
     [] {
       ZipWriter zip;
       return zip.Add("Prod/", "").Add("prod/Molvera.exe", "MZ").Add("PROD/ConfigurarImpresora.exe", "MZ")
           .Add("Prod/Desinstalar.exe", "MZ").Add("prod/icono/molvera.ico", "i").Finish();
     },
     {{"", "everything lies in one folder, \"Prod\", the files the installer needs at the top with it, as "
           "\"prod/Molvera.exe\": the folder was packed instead of its contents; pack its contents, as in: "
           "cd Prod && zip -r ../programa.zip ."}}},
    {"a file beside the product's folder: not one top folder",
     [] {
       ZipWriter zip;
       return zip.Add("LEEME.txt", "hola").Add("prod/Molvera.exe", "MZ").Add("prod/ConfigurarImpresora.exe", "MZ")
           .Add("prod/Desinstalar.exe", "MZ").Add("prod/icono/molvera.ico", "i").Finish();
     },
     {{"Molvera.exe", "is missing; "},
      {"ConfigurarImpresora.exe", "is missing; "},
      {"Desinstalar.exe", "is missing; "},
      {"icono/molvera.ico", "is missing; "}}},

    // Every problem is reported, not only the first.
    {"several problems at once",
     [] {
       ZipWriter zip;
       zip.Add("Molvera.exe", "MZ").Add("../fuera.txt", "x").Add("Desinstalar.exe", "MZ").Add("icono/molvera.ico", "i");
       std::vector<uint8_t> bytes = zip.Finish();
       PutU32(bytes, zip.layout()[0].central_header + kCrcField, 1);
       return bytes;
     },
     {{"Molvera.exe", "damaged data: "},
      {"../fuera.txt", "refused: its \"..\""},
      {"ConfigurarImpresora.exe", "is missing"}}},
};

// The check's words in full, problems and warnings alike: the lines a
// packager reads.
struct WordsCase {
  const char* label;
  std::vector<uint8_t> (*make)();
  std::vector<std::pair<std::string, std::string>> problems;  // (entry, text)
  std::vector<std::pair<std::string, std::string>> warnings;
};

std::vector<uint8_t> Bytes(std::string text) { return std::vector<uint8_t>(text.begin(), text.end()); }

const std::string kPackAsZip =
    "; the installer carries a ZIP archive: pack the product's folder with zip, 7z a -tzip or bsdtar --format zip "
    "(the README's \"How to zip the product\")";
const std::string kLongPath =
    "installed under a usual profile (C:\\Users\\, a 20-character name, then \\AppData\\Local\\KALDEN\\Molvera\\) its "
    "path is 260 characters long: many programs, Explorer among them, cannot open a path longer than 259, even where "
    "the installer can write it; shorten its folders or its name";

ZipWriterEntry SymbolicLink(uint16_t made_by) {
  ZipWriterEntry link = Entry("app/inicio.html", "index.html", 0, 0);
  link.external_attributes = 0120777u << 16;
  link.made_by = made_by;
  return link;
}

ZipWriter ProductFolder() {
  ZipWriter zip;
  zip.Add("prod 2.4.1/", "").Add("prod 2.4.1/Molvera.exe", "MZ").Add("prod 2.4.1/ConfigurarImpresora.exe", "MZ");
  return zip;
}

const WordsCase kWordsCases[] = {
    {"a .tar.gz renamed", [] { return Bytes("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03 tar inside"); },
     {{"", "is not a ZIP archive: by its first bytes it is a gzip-compressed file (as a .tar.gz or .tgz is)" +
               kPackAsZip}},
     {}},
    {"a .tar renamed",
     [] {
       std::string header(512, '\0');
       header.replace(0, 11, "Molvera.exe");
       header.replace(257, 6, std::string("ustar\0", 6));
       return Bytes(header);
     },
     {{"", "is not a ZIP archive: by its first bytes it is a tar archive" + kPackAsZip}},
     {}},
    {"a .7z renamed", [] { return Bytes(std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + "7-Zip"); },
     {{"", "is not a ZIP archive: by its first bytes it is a 7z archive" + kPackAsZip}},
     {}},
    {"a .rar renamed", [] { return Bytes(std::string("Rar!\x1A\x07\x01\x00", 8) + "RAR 5"); },
     {{"", "is not a ZIP archive: by its first bytes it is a RAR archive" + kPackAsZip}},
     {}},
    {"a text file", [] { return Bytes("Sistema Molvera, not an archive at all"); },
     {{"", "is not a ZIP archive: it holds no ZIP signature, and its first bytes (53 69 73 74 65 6D 61 20) are not "
           "those of a gzip, tar, 7z, RAR, xz or bzip2 file either" +
               kPackAsZip}},
     {}},
    {"a ZIP archive cut short: damaged, not something else",
     [] {
       std::vector<uint8_t> bytes = Tree().Finish();
       bytes.resize(bytes.size() - 10);
       return bytes;
     },
     {{"", "cannot be read: el paquete ZIP está dañado: no se encontró el fin del directorio central"}},
     {}},

    {"the product's folder packed instead of its contents: one problem",
     [] {
       return ProductFolder().Add("prod 2.4.1/Desinstalar.exe", "MZ").Add("prod 2.4.1/icono/molvera.ico", "i")
           .Finish();
     },
     {{"", "everything lies in one folder, \"prod 2.4.1\", the files the installer needs at the top with it, as "
           "\"prod 2.4.1/Molvera.exe\": the folder was packed instead of its contents; pack its contents, as in: cd "
           "'prod 2.4.1' && zip -r ../programa.zip ."}},
     {}},
    {"the product's folder packed, and a file missing from it too",
     [] { return ProductFolder().Add("prod 2.4.1/icono/molvera.ico", "i").Finish(); },
     {{"", "everything lies in one folder, \"prod 2.4.1\", the files the installer needs at the top with it, as "
           "\"prod 2.4.1/Molvera.exe\": the folder was packed instead of its contents; pack its contents, as in: cd "
           "'prod 2.4.1' && zip -r ../programa.zip ."},
      {"Desinstalar.exe", "is missing, in the top folder too; the installer needs this file of the install tree"}},
     {}},

    {"a letter-case clash", [] { return Tree().Add("APP/Index.html", "otra").Finish(); },
     {{"APP/Index.html",
       "refused: it is the same path on Windows as \"app/index.html\", where letter case does not count, so one would "
       "replace the other; the installer refuses the archive before copying anything; rename one of the two; the "
       "installer's message: \"ruta no válida en el paquete: APP/Index.html\""}},
     {}},

    {"a symbolic link that Info-ZIP's zip -y stored", [] { return Tree().Add(SymbolicLink(0x031E)).Finish(); },
     {{"app/inicio.html",
       Refused("it is stored as a symbolic link (Unix mode S_IFLNK, as zip -y stores links): the installer would write "
               "the link's target path as the file's content; pack the file it points to instead (zip without -y)",
               "app/inicio.html")}},
     {}},
    {"a symbolic link that 7-Zip stored", [] { return Tree().Add(SymbolicLink(0x033F)).Finish(); },
     {{"app/inicio.html",
       Refused("it is stored as a symbolic link (Unix mode S_IFLNK): the installer would write the link's target path "
               "as the file's content; pack the file it points to instead (zip without -y, 7z -l, bsdtar -L)",
               "app/inicio.html")}},
     {}},
    {"a symbolic link that bsdtar stored", [] { return Tree().Add(SymbolicLink(0x0314)).Finish(); },
     {{"app/inicio.html",
       Refused("it is stored as a symbolic link (Unix mode S_IFLNK): the installer would write the link's target path "
               "as the file's content; pack the file it points to instead (zip without -y, 7z -l, bsdtar -L)",
               "app/inicio.html")}},
     {}},

    // C:\Users\ + 20 + \AppData\Local\KALDEN\Molvera\ is 59 characters: 200 more fit.
    {"an installed path of 259 characters", [] { return Tree().Add("app/" + std::string(196, 'n'), "x").Finish(); },
     {},
     {}},
    {"an installed path of 260 characters", [] { return Tree().Add("app/" + std::string(197, 'n'), "x").Finish(); },
     {},
     {{"app/" + std::string(197, 'n'), kLongPath}}},
    {"an installed path of 260 UTF-16 units in 457 bytes",
     [] { return Tree().Add("app/" + Repeated("\u03c9", 100) + "/" + Repeated("\u03c9", 96), "x").Finish(); },
     {},
     {{"app/" + Repeated("\u03c9", 100) + "/" + Repeated("\u03c9", 96), kLongPath}}},
};

TEST(ArchiveCheckTest, SaysEachProblemAndWarningInFull) {
  for (const WordsCase& c : kWordsCases) {
    SCOPED_TRACE(c.label);
    const ArchiveReport report = CheckArchive(c.make());
    std::vector<std::pair<std::string, std::string>> problems, warnings;
    for (const ArchiveProblem& problem : report.problems) problems.emplace_back(problem.entry, problem.problem);
    for (const ArchiveProblem& warning : report.warnings) warnings.emplace_back(warning.entry, warning.problem);
    EXPECT_EQ(problems, c.problems);
    EXPECT_EQ(warnings, c.warnings);
  }
}

// A folder given instead of the archive: the line that zips its contents.
TEST(ArchiveCheckTest, NamesTheCommandThatZipsAFolderGivenInstead) {
  const std::pair<std::string, std::string> cases[] = {
      {"prod 2.4.1/", "cd 'prod 2.4.1/' && zip -r '../prod 2.4.1.zip' ."},
      {"/srv/build/prod", "cd /srv/build/prod && zip -r ../prod.zip ."},
      {"it's", "cd 'it'\\''s' && zip -r '../it'\\''s.zip' ."},
      {".", "cd . && zip -r ../programa.zip ."},
      {"-prod", "cd ./-prod && zip -r ../-prod.zip ."},
  };
  for (const auto& [folder, command] : cases) {
    EXPECT_EQ(FolderGiven(folder), "is a folder, not a ZIP archive; zip its contents and check that archive, as in: " +
                                       command);
  }
}

TEST(ArchiveCheckTest, ReportsEachProblemOnceWithItsEntry) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::vector<uint8_t> bytes = c.make();
    const ArchiveReport report = CheckArchive(bytes);
    std::string reported;
    for (const ArchiveProblem& problem : report.problems) reported += problem.entry + ": " + problem.problem + "\n";
    EXPECT_EQ(report.problems.size(), c.problems.size()) << reported;
    if (report.problems.size() != c.problems.size()) continue;
    for (size_t i = 0; i < c.problems.size(); ++i) {
      EXPECT_EQ(report.problems[i].entry, c.problems[i].first) << reported;
      EXPECT_TRUE(report.problems[i].problem.starts_with(c.problems[i].second)) << reported;
      EXPECT_EQ(report.problems[i].problem.find('\n'), std::string::npos) << reported;
    }
  }
}

// Problems about the install tree alone (and the hint of a packed top
// folder): the archive can be copied, but the installer could not make its
// shortcuts and uninstall entry afterwards.
bool OnlyInstallTreeProblems(const ArchiveReport& report) {
  return std::all_of(report.problems.begin(), report.problems.end(), [](const ArchiveProblem& problem) {
    if (problem.entry.empty() && problem.problem.starts_with("everything lies in one folder")) return true;
    return std::any_of(std::begin(kInstallTreeFiles), std::end(kInstallTreeFiles),
                       [&](const char* path) { return problem.entry == path; }) &&
           (problem.problem.starts_with("is missing") || problem.problem.starts_with("is a folder in the archive"));
  });
}

// The check and the installer judge every archive of the table alike: the
// check finds a problem other than the install tree's exactly when the
// shipped extract into a fresh folder fails. Natively this runs on a Linux
// file system, which differs from NTFS in two ways the table keeps clear of:
// it keeps 255 bytes per name, not 255 UTF-16 units (the long names that
// should fit are ASCII, where the two agree; the too long ones are too long
// for both), and it tells letter case apart (every case-only clash is one the
// installer refuses before it writes anything, on both).
TEST(ArchiveCheckTest, RefusesExactlyWhatTheInstallerCannotCopy) {
  std::vector<std::pair<const char*, std::vector<uint8_t> (*)()>> archives;
  for (const Case& c : kCases) archives.emplace_back(c.label, c.make);
  for (const WordsCase& c : kWordsCases) archives.emplace_back(c.label, c.make);
  for (const auto& [label, make] : archives) {
    SCOPED_TRACE(label);
    const std::vector<uint8_t> bytes = make();
    const ArchiveReport report = CheckArchive(bytes);
    testing_support::TempDir temp;
    const Status copied = extract(bytes, temp.Join("KALDEN\\Molvera"));
    EXPECT_EQ(OnlyInstallTreeProblems(report), copied.ok())
        << (copied.ok() ? std::string("copied") : copied.message()) << "; check: "
        << (report.problems.empty() ? std::string("no problem")
                                    : report.problems[0].entry + ": " + report.problems[0].problem);
  }
}

// A name that starts with separators is accepted, as the installer takes it
// inside the install folder, with a warning that names where it lands.
TEST(ArchiveCheckTest, WarnsOfLeadingSeparatorsAndNamesWhereTheEntryLands) {
  ZipWriter zip = Tree();
  zip.Add("/LEEME.txt", "hola").Add("\\docs\\guia.txt", "g").Add("//servidor/recurso/x.txt", "x");
  const ArchiveReport report = CheckArchive(zip.Finish());
  EXPECT_TRUE(report.problems.empty());
  ASSERT_EQ(report.warnings.size(), 3u);
  EXPECT_EQ(report.warnings[0].entry, "/LEEME.txt");
  EXPECT_EQ(report.warnings[0].problem,
            "starts with \"/\", which the installer drops: it lands at \"LEEME.txt\" inside the install folder");
  EXPECT_EQ(report.warnings[1].problem,
            "starts with \"\\\", which the installer drops: it lands at \"docs\\guia.txt\" inside the install folder");
  EXPECT_EQ(report.warnings[2].problem,
            "starts with \"//\", which the installer drops: it lands at \"servidor\\recurso\\x.txt\" inside the "
            "install folder");
  EXPECT_TRUE(CheckArchive(Tree().Finish()).warnings.empty());
}

TEST(ArchiveCheckTest, SummaryCountsEntriesSizesAndTheLargestFile) {
  ZipWriter zip = Tree();
  zip.Add("docs/", "").Add("node/node.exe", std::string(9000, 'n'), 0);
  const ArchiveReport report = CheckArchive(zip.Finish());
  ASSERT_TRUE(report.problems.empty());
  const ArchiveSummary& summary = report.summary;
  EXPECT_EQ(summary.entries, 7u);
  EXPECT_EQ(summary.files, 6u);
  const uint64_t unpacked = (12 + 3000) + 16 + 14 + 1000 + 45 + 9000;
  EXPECT_EQ(summary.unpacked_size, unpacked);
  EXPECT_GT(summary.packed_size, 9000u);  // the runtime is stored
  EXPECT_LT(summary.packed_size, unpacked);
  EXPECT_EQ(summary.largest_file, "node/node.exe");
  EXPECT_EQ(summary.largest_size, 9000u);
}

}  // namespace
}  // namespace molvera
