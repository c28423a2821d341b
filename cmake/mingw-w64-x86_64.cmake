# Builds Windows programs with Debian's MinGW-w64 and runs them under Wine.
# cmake/mingw-w64-i686.cmake sets QUELBRIN_MINGW_TARGET and the processor
# first and takes the rest from here.
if(NOT QUELBRIN_MINGW_TARGET)
  set(QUELBRIN_MINGW_TARGET x86_64-w64-mingw32)
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${QUELBRIN_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUELBRIN_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUELBRIN_MINGW_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUELBRIN_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One self-contained .exe each, so Wine needs no MinGW runtime DLLs; without
# the link time in its header, so that the same sources give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/run_wine.sh)
