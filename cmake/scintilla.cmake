# Scintilla's Win32 control as a static library: Scintilla::Scintilla.
#
# The sources are Debian's scite source package, which scripts/test fetches
# and unpacks into build/scintilla/scite before configuring (need_scintilla
# in scripts/lib/scintilla.sh); configuring never goes to the network.
#
# A program that links Scintilla::Scintilla gets Scintilla.h and the other
# public headers (ScintillaTypes.h, ScintillaMessages.h, ScintillaStructures.h,
# Sci_Position.h, ILexer.h) on its include path, as system headers, and the
# Windows libraries Scintilla calls into. It calls
# Scintilla_RegisterClasses(hInstance) once before making a window of class
# "Scintilla". There is no Lexilla: the hosts box has no lexer.
set(QUELBRIN_SCINTILLA_DIR "${PROJECT_SOURCE_DIR}/build/scintilla/scite/scintilla"
    CACHE PATH "Scintilla's sources: the scintilla folder of Debian's scite source package")

if(NOT EXISTS "${QUELBRIN_SCINTILLA_DIR}/include/Scintilla.h" OR NOT EXISTS "${QUELBRIN_SCINTILLA_DIR}/win32/ScintillaWin.cxx")
  message(FATAL_ERROR
    "Scintilla's sources are not in ${QUELBRIN_SCINTILLA_DIR}.\n"
    "scripts/test fetches them; on their own:\n"
    "  bash -c 'source scripts/lib/common.sh && need_scintilla'")
endif()
file(STRINGS "${QUELBRIN_SCINTILLA_DIR}/version.txt" QUELBRIN_SCINTILLA_VERSION LIMIT_COUNT 1)
message(STATUS "Scintilla ${QUELBRIN_SCINTILLA_VERSION} from ${QUELBRIN_SCINTILLA_DIR}")

# The platform-independent core and the Win32 layer, as win32/makefile puts
# them into libscintilla.a; ScintillaDLL.cxx (DllMain) belongs to the DLL only.
file(GLOB _scintilla_core "${QUELBRIN_SCINTILLA_DIR}/src/*.cxx")
add_library(scintilla STATIC
  ${_scintilla_core}
  "${QUELBRIN_SCINTILLA_DIR}/win32/HanjaDic.cxx"
  "${QUELBRIN_SCINTILLA_DIR}/win32/PlatWin.cxx"
  "${QUELBRIN_SCINTILLA_DIR}/win32/ScintillaWin.cxx")
add_library(Scintilla::Scintilla ALIAS scintilla)

target_include_directories(scintilla SYSTEM PUBLIC "${QUELBRIN_SCINTILLA_DIR}/include")
target_include_directories(scintilla PRIVATE "${QUELBRIN_SCINTILLA_DIR}/src")
# Scintilla's own language level (it compiles without a warning under the
# project's -Wall -Wextra -Wpedantic).
set_target_properties(scintilla PROPERTIES CXX_STANDARD 17 CXX_EXTENSIONS OFF)

# AlphaBlend, from msimg32.dll, delay-loaded: msimg32 is not one of the
# DLLs that the loader takes from the system folder whatever lies beside the
# executable, so it stays out of the import table and is loaded on the first
# call, from the system folder (platform/win32/dll_search.cpp). The import
# library comes from a definition file of that one function, through the
# toolchain's dlltool.
if(NOT CMAKE_DLLTOOL)
  message(FATAL_ERROR "The toolchain's dlltool was not found (set CMAKE_DLLTOOL): it makes msimg32's delay-load library.")
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_msimg32_machine i386)
  set(_msimg32_export "AlphaBlend@44")  # __stdcall: 11 arguments of 4 bytes
  set(_msimg32_kill_at --kill-at)
else()
  set(_msimg32_machine i386:x86-64)
  set(_msimg32_export AlphaBlend)
  set(_msimg32_kill_at)
endif()
set(_msimg32_def "${CMAKE_CURRENT_BINARY_DIR}/msimg32-delay.def")
set(_msimg32_lib "${CMAKE_CURRENT_BINARY_DIR}/libmsimg32-delay.a")
file(CONFIGURE OUTPUT "${_msimg32_def}" CONTENT "LIBRARY msimg32.dll\nEXPORTS\n  ${_msimg32_export}\n")
add_custom_command(OUTPUT "${_msimg32_lib}"
  COMMAND "${CMAKE_DLLTOOL}" -m ${_msimg32_machine} ${_msimg32_kill_at} -d "${_msimg32_def}" --output-delaylib "${_msimg32_lib}"
  DEPENDS "${_msimg32_def}"
  COMMENT "Delay-load library of msimg32.dll")
add_custom_target(msimg32_delay_library DEPENDS "${_msimg32_lib}")
add_library(msimg32_delay INTERFACE)
target_link_libraries(msimg32_delay INTERFACE "${_msimg32_lib}")
add_dependencies(msimg32_delay msimg32_delay_library)
add_dependencies(scintilla msimg32_delay_library)

# Without Direct2D and DirectWrite: the hosts box draws with GDI, and
# Scintilla would load d2d1.dll and dwrite.dll by their bare names where the
# system lacks LOAD_LIBRARY_SEARCH_SYSTEM32.
target_compile_definitions(scintilla PRIVATE DISABLE_D2D)
# Surface::Allocate keeps its technology parameter with only GDI to choose.
set_source_files_properties("${QUELBRIN_SCINTILLA_DIR}/win32/PlatWin.cxx" PROPERTIES COMPILE_OPTIONS -Wno-unused-parameter)

# What Scintilla calls in Windows, for a static link: GDI and the window
# manager, the input method (imm32), OLE drag and drop and its GUIDs
# (ole32, oleaut32, uuid) and AlphaBlend (msimg32, delay-loaded). shcore is
# loaded at run time, from the system folder, and needs no import library.
target_link_libraries(scintilla INTERFACE gdi32 user32 imm32 ole32 oleaut32 uuid msimg32_delay)
