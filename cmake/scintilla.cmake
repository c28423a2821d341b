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

# What Scintilla calls in Windows, for a static link: GDI and the window
# manager, the input method (imm32), OLE drag and drop and its GUIDs
# (ole32, oleaut32, uuid) and AlphaBlend (msimg32). Direct2D, DirectWrite
# and shcore are loaded at run time and need no import library.
target_link_libraries(scintilla INTERFACE gdi32 user32 imm32 ole32 oleaut32 uuid msimg32)
