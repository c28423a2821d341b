// The control: a program that imports msimg32.dll at load time and limits
// no search, as the loader finds it: a msimg32.dll beside it is loaded.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

int main(int argc, char**) {
  // Never called: the import is what counts.
  if (argc > 1000) return AlphaBlend(nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, BLENDFUNCTION{});
  return 0;
}
