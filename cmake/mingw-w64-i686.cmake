# The 32-bit Windows build: Debian's MinGW-w64 for i686. Its programs run
# under 32-bit Wine (Debian's wine32 package) only.
set(QUELBRIN_MINGW_TARGET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
