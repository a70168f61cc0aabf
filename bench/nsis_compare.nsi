; The installer a packager would otherwise build with NSIS, for the
; comparison in bench/nsis_compare.sh: per-user, every file overwritten, the
; whole tree in one File /r. Defines: OUT (the installer to write), TREE (the
; folder to carry; none: an empty installer, for the cost of starting one),
; SOLID (LZMA, solid; otherwise zlib, file by file).
Unicode true
; 64-bit stubs: the Wine here runs 64-bit programs only.
Target amd64-unicode
Name "Molvera bench"
OutFile "${OUT}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\KALDEN\Molvera"
!ifdef SOLID
SetCompressor /SOLID lzma
!else
SetCompressor zlib
!endif
SetOverwrite on

Section
  SetOutPath "$INSTDIR"
!ifdef TREE
  File /r "${TREE}/*"
!endif
SectionEnd
