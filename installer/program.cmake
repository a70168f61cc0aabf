# InstaladorMolvera.exe: the installer program with the program archive,
# the product icon, the manifest and the version information in its image.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(MOLVERA_TOOLS ${PROJECT_SOURCE_DIR}/tools)
# The steps below that make the installer's parts, beside the installer.
set(MOLVERA_BUILD_STEPS ${CMAKE_CURRENT_SOURCE_DIR}/build_steps)
set(MOLVERA_PAYLOAD_DIR ${CMAKE_BINARY_DIR}/payload)
set(MOLVERA_DEMO_DIR ${CMAKE_BINARY_DIR}/demo_product)
set(MOLVERA_ICON ${MOLVERA_PAYLOAD_DIR}/molvera.ico)
set(MOLVERA_PAYLOAD_ARCHIVE ${MOLVERA_PAYLOAD_DIR}/program.zip)
# One line per file entry of the embedded archive (name, size, CRC-32) for the tests.
set(MOLVERA_ARCHIVE_LISTING ${CMAKE_BINARY_DIR}/program_archive_listing.txt
    CACHE INTERNAL "Listing of the archive embedded in the installer")
file(MAKE_DIRECTORY ${MOLVERA_PAYLOAD_DIR})

# Every GUI program of ours starts at wWinMain and opens no console.
function(molvera_gui_program target)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  target_link_options(${target} PRIVATE -municode)
endfunction()

add_custom_command(
  OUTPUT ${MOLVERA_ICON}
  COMMAND ${Python3_EXECUTABLE} ${MOLVERA_BUILD_STEPS}/make_icon.py ${MOLVERA_ICON}
  DEPENDS ${MOLVERA_BUILD_STEPS}/make_icon.py
  COMMENT "Drawing the product icon"
  VERBATIM)

# The demo product: the same do-nothing program under the product's names,
# each with the description its boxes name it by.
set(MOLVERA_DEMO_PROGRAMS Molvera ConfigurarImpresora Desinstalar node)
set(MOLVERA_DEMO_DESCRIPTION_Molvera "Sistema Molvera")
set(MOLVERA_DEMO_DESCRIPTION_ConfigurarImpresora "Configurar impresora de Sistema Molvera")
set(MOLVERA_DEMO_DESCRIPTION_Desinstalar "Desinstalar Sistema Molvera")
set(MOLVERA_DEMO_DESCRIPTION_node "Node.js")
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/demo_resources)
foreach(name ${MOLVERA_DEMO_PROGRAMS})
  set(resources ${CMAKE_CURRENT_BINARY_DIR}/demo_resources/${name}.obj)
  add_custom_command(
    OUTPUT ${resources}
    COMMAND ${Python3_EXECUTABLE} ${MOLVERA_BUILD_STEPS}/compile_resources.py ${CMAKE_C_COMPILER} ${CMAKE_RC_COMPILER}
            ${CMAKE_CURRENT_SOURCE_DIR}/demo_product/demo_program.rc ${resources}
            "-DMOLVERA_DEMO_DESCRIPTION=\"${MOLVERA_DEMO_DESCRIPTION_${name}}\""
    DEPENDS ${MOLVERA_BUILD_STEPS}/compile_resources.py ${CMAKE_CURRENT_SOURCE_DIR}/demo_product/demo_program.rc
    COMMENT "Compiling the demo ${name}.exe's version resource"
    VERBATIM)
  set_source_files_properties(${resources} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  add_executable(demo_${name} ${CMAKE_CURRENT_SOURCE_DIR}/demo_product/demo_program.cpp ${resources})
  molvera_gui_program(demo_${name})
  set_target_properties(demo_${name} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${MOLVERA_DEMO_DIR})
  # Small; without a time stamp (as every image of ours), so the archive only
  # changes with the sources.
  target_link_options(demo_${name} PRIVATE -s)
endforeach()

# The archive to embed: the product's, or the demo product's packed here.
if(IS_ABSOLUTE "${MOLVERA_ARCHIVE}")
  # As it is: making a path absolute turns a "\" in a name into a separator.
  set(MOLVERA_ARCHIVE_SOURCE "${MOLVERA_ARCHIVE}")
elseif(NOT "${MOLVERA_ARCHIVE}" STREQUAL "")
  get_filename_component(MOLVERA_ARCHIVE_SOURCE "${MOLVERA_ARCHIVE}" ABSOLUTE)
else()
  set(MOLVERA_ARCHIVE_SOURCE ${MOLVERA_PAYLOAD_DIR}/demo_program.zip)
  add_custom_command(
    OUTPUT ${MOLVERA_ARCHIVE_SOURCE}
    COMMAND ${Python3_EXECUTABLE} ${MOLVERA_BUILD_STEPS}/make_demo_archive.py ${MOLVERA_ARCHIVE_SOURCE}
            $<TARGET_FILE:demo_Molvera> $<TARGET_FILE:demo_ConfigurarImpresora> $<TARGET_FILE:demo_Desinstalar>
            $<TARGET_FILE:demo_node> ${MOLVERA_ICON}
    DEPENDS ${MOLVERA_BUILD_STEPS}/make_demo_archive.py ${MOLVERA_ICON} demo_Molvera demo_ConfigurarImpresora
            demo_Desinstalar demo_node
    COMMENT "Packing the demo product archive"
    VERBATIM)
  add_custom_target(molvera_demo_archive DEPENDS ${MOLVERA_ARCHIVE_SOURCE})
endif()

# Taken by content on every build, never by time: a file's time says nothing
# about which release it holds. The installer is relinked exactly when the
# bytes change.
add_custom_target(molvera_program_archive ALL
  COMMAND ${Python3_EXECUTABLE} ${MOLVERA_BUILD_STEPS}/take_archive.py "${MOLVERA_ARCHIVE_SOURCE}" ${MOLVERA_PAYLOAD_ARCHIVE}
  BYPRODUCTS ${MOLVERA_PAYLOAD_ARCHIVE}
  DEPENDS ${MOLVERA_BUILD_STEPS}/take_archive.py
  COMMENT "Taking the program archive"
  VERBATIM)
if("${MOLVERA_ARCHIVE}" STREQUAL "")
  add_dependencies(molvera_program_archive molvera_demo_archive)
endif()

add_custom_command(
  OUTPUT ${MOLVERA_ARCHIVE_LISTING}
  COMMAND ${Python3_EXECUTABLE} ${MOLVERA_BUILD_STEPS}/list_archive.py ${MOLVERA_PAYLOAD_ARCHIVE} ${MOLVERA_ARCHIVE_LISTING}
  DEPENDS ${MOLVERA_BUILD_STEPS}/list_archive.py ${MOLVERA_PAYLOAD_ARCHIVE}
  COMMENT "Listing the program archive"
  VERBATIM)
add_custom_target(molvera_archive_listing ALL DEPENDS ${MOLVERA_ARCHIVE_LISTING})
add_dependencies(molvera_archive_listing molvera_program_archive)

# FileVersion and ProductVersion: N.N.N.0 in the fixed part, "N.N.N" as text.
if(MOLVERA_VERSION)
  set(version ${MOLVERA_VERSION})
else()
  set(version ${PROJECT_VERSION})
endif()
set(part "(0|[1-9][0-9]?[0-9]?[0-9]?[0-9]?)")
if(NOT version MATCHES "^${part}\\.${part}\\.${part}$"
   OR CMAKE_MATCH_1 GREATER 65535 OR CMAKE_MATCH_2 GREATER 65535 OR CMAKE_MATCH_3 GREATER 65535)
  message(FATAL_ERROR
          "MOLVERA_VERSION '${version}' is not a version N.N.N (three numbers from 0 to 65535, without leading zeros)")
endif()
set(MOLVERA_VERSION_TEXT ${version} CACHE INTERNAL "Version stamped into the installer")
string(REPLACE "." "," MOLVERA_VERSION_COMMAS "${version}.0")
file(CONFIGURE OUTPUT ${MOLVERA_PAYLOAD_DIR}/molvera_version.h CONTENT
     "#define MOLVERA_VERSION_COMMAS ${MOLVERA_VERSION_COMMAS}\n#define MOLVERA_VERSION_TEXT \"${MOLVERA_VERSION_TEXT}\"\n")

# The resource compiler gets every file it embeds by its full path: given a
# bare name, windres would look in its current folder (the build folder's
# root) first, and a stray program.zip there would ship instead of the
# checked archive.
set(MOLVERA_MANIFEST ${CMAKE_CURRENT_SOURCE_DIR}/resources/installer.manifest)
foreach(embedded ${MOLVERA_MANIFEST} ${MOLVERA_ICON} ${MOLVERA_PAYLOAD_ARCHIVE})
  if(NOT IS_ABSOLUTE "${embedded}" OR embedded MATCHES "[\"\\]")
    message(FATAL_ERROR "cannot name ${embedded} to the resource compiler: a full path without \" or \\ is needed")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${MOLVERA_PAYLOAD_DIR}/resource_files.h CONTENT
     "#define MOLVERA_MANIFEST_FILE \"${MOLVERA_MANIFEST}\"\n#define MOLVERA_ICON_FILE \"${MOLVERA_ICON}\"\n#define MOLVERA_ARCHIVE_FILE \"${MOLVERA_PAYLOAD_ARCHIVE}\"\n")

# Compiled by a step of ours rather than the resource compiler's own rule:
# windres pastes the paths into a shell command (compile_resources.py).
set(MOLVERA_RC ${CMAKE_CURRENT_SOURCE_DIR}/resources/installer.rc)
set(MOLVERA_RESOURCES ${CMAKE_CURRENT_BINARY_DIR}/resources/installer_resources.obj)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/resources)
add_custom_command(
  OUTPUT ${MOLVERA_RESOURCES}
  COMMAND ${Python3_EXECUTABLE} ${MOLVERA_BUILD_STEPS}/compile_resources.py ${CMAKE_C_COMPILER} ${CMAKE_RC_COMPILER}
          ${MOLVERA_RC} ${MOLVERA_RESOURCES} -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX
          -D_WIN32_WINNT=0x0A00 -I${MOLVERA_PAYLOAD_DIR} -I${CMAKE_CURRENT_SOURCE_DIR}/resources
  DEPENDS ${MOLVERA_BUILD_STEPS}/compile_resources.py ${MOLVERA_RC} ${MOLVERA_PAYLOAD_ARCHIVE} ${MOLVERA_ICON}
          ${MOLVERA_MANIFEST} ${CMAKE_CURRENT_SOURCE_DIR}/resources/resource_ids.h
          ${MOLVERA_PAYLOAD_DIR}/molvera_version.h ${MOLVERA_PAYLOAD_DIR}/resource_files.h
  COMMENT "Compiling the installer's resources"
  VERBATIM)
set_source_files_properties(${MOLVERA_RESOURCES} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)

# The installer program; extra sources given after the target's name join it.
# The linker's image stays in a folder of its own and is never signed in place
# (a signed file there would look newer than its inputs, and nothing would be
# relinked): tools/build.sh publishes it, as it is or signed, at
# installer/InstaladorMolvera.exe.
function(molvera_installer_program target)
  add_executable(${target} main.cpp ${MOLVERA_RESOURCES} ${ARGN})
  molvera_gui_program(${target})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/linked)
  add_dependencies(${target} molvera_archive_listing)

  target_link_libraries(${target} PRIVATE molvera_installer_core molvera_common)
  # The loader resolves the executable's own imports from System32 only. The
  # symbol table is needed to find the load configuration, so stripping comes after.
  # strip writes a new time stamp into the image: SOURCE_DATE_EPOCH when the
  # environment gives one, else 0, as the linker does with --no-insert-timestamp.
  # The run-from-swap flags (a share or a stick that goes away mid-copy) are
  # set in the file header last, on the stripped image.
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(MOLVERA_IMAGE_TIME_STAMP $ENV{SOURCE_DATE_EPOCH})
  else()
    set(MOLVERA_IMAGE_TIME_STAMP 0)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${Python3_EXECUTABLE} ${MOLVERA_BUILD_STEPS}/set_load_config.py $<TARGET_FILE:${target}> 0x800
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${MOLVERA_IMAGE_TIME_STAMP} ${CMAKE_STRIP}
            $<TARGET_FILE:${target}>
    COMMAND ${Python3_EXECUTABLE} ${MOLVERA_BUILD_STEPS}/set_run_from_swap.py $<TARGET_FILE:${target}>
    COMMENT "Setting the installer's dependent-load flags, stripping its symbols, marking it to run from swap"
    VERBATIM)
endfunction()

molvera_installer_program(InstaladorMolvera)

# The test build of the installer for the end-to-end tests, never shipped: the
# same program, whose desktop account the tests give through the environment,
# and which can be made to run out of memory in the copy.
if(MOLVERA_TESTS)
  molvera_installer_program(InstaladorMolveraPrueba ${PROJECT_SOURCE_DIR}/tests/e2e/desktop_account_for_testing.cpp
                            ${PROJECT_SOURCE_DIR}/tests/e2e/out_of_memory_for_testing.cpp)
endif()
