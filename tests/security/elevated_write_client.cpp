// The window's side of an elevated write, for elevated_write_test.sh, run as
// an ordinary user: reads the system's hosts file, starts the helper at
// argv[1] through the system's pkexec, and has it keep the copies and write
// argv[2], then argv[3], in the same run (one authentication). Prints what
// each step came to; exits 0 where every step went through.
#include <cstdio>
#include <string>

#include "platform/elevate.h"
#include "platform/elevation/elevated_files.h"
#include "platform/file.h"
#include "text/utf8.h"

namespace {

int Failed(const char* step, const platform::Error& e) {
  std::printf("%s: code %d, %s (launch %d, status %d)\n", step, e.code, e.reason.c_str(),
              static_cast<int>(e.launch.kind), e.launch.status);
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) return 2;
  const std::u16string hosts = u"/etc/hosts";
  const std::unique_ptr<platform::Elevation> elevation =
      platform::ElevationOf(platform::FromUtf8(argv[1]), std::chrono::seconds(30));
  platform::ElevatedFiles files(platform::SystemFiles(), *elevation);
  if (const platform::Status own = files.Write(hosts, platform::BytesSource(argv[2])); own || !own.error().denied)
    return Failed("the user's own write was not refused for lack of rights", own ? platform::Error{} : own.error());
  if (const platform::ElevationStatus started = files.StartHelper(0); !started)
    return Failed("start", started.error().error);
  if (const platform::Status kept = files.KeepCopies(hosts); !kept) return Failed("copies", kept.error());
  for (const char* bytes : {argv[2], argv[3]}) {
    platform::FileSeen seen;
    if (const platform::Status read = files.ReadPieces(hosts, [](std::uint64_t) {}, [](std::string_view) {}, &seen); !read)
      return Failed("read", read.error());
    platform::Written written;
    if (const platform::Status wrote = files.Write(hosts, platform::BytesSource(bytes), platform::WriteMode::Normal, &seen,
                                                   &written);
        !wrote)
      return Failed("write", wrote.error());
    const platform::Result<bool> holds = files.Holds(hosts, written);
    if (!holds) return Failed("read-back", holds.error());
    if (!holds.value()) return Failed("read-back", platform::Error{0, "the file holds something else"});
  }
  std::printf("written\n");
  return 0;
}
