// Stands in for a plugin that an ordinary user plants for the toolkit to
// load: once loaded, before anything of it is used, it writes beside itself
// who loaded it (NAME.so.ran). It is no real plugin, so the toolkit cannot
// go on with it; by then the harm is done.
#include <dlfcn.h>
#include <unistd.h>

#include <QObject>
#include <QtPlugin>
#include <fstream>
#include <string>

namespace {

__attribute__((constructor)) void WriteMarker() {
  Dl_info self{};
  if (!dladdr(reinterpret_cast<void*>(&WriteMarker), &self) || !self.dli_fname) return;
  std::ofstream(std::string(self.dli_fname) + ".ran") << "loaded by uid " << ::geteuid() << "\n";
}

}  // namespace

class EvilPlugin : public QObject {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QUELBRIN_EVIL_IID FILE "evil_plugin.json")
};

#include "evil_plugin.moc"
