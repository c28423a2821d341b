// Start-up, shared by both systems.
#include <string>
#include <vector>

#include "platform/elevate.h"
#include "platform/elevation/elevate_detail.h"
#include "platform/system_error.h"

namespace platform {

namespace detail {

Error Refused(Launch launch) { return InLaunch(SystemErrorFor(OwnError::InvalidData), std::move(launch)); }

}  // namespace detail

Status StartUp(int argc, const char* const argv[]) {
  if (detail::OtherThreadsRun()) return detail::Refused({.kind = Launch::Kind::OtherThreads});
  // Nothing on the command line: no toolkit option, nor anything else,
  // reaches the program.
  const std::vector<std::string> arguments = detail::CommandLine(argc, argv);
  if (arguments.size() > 1) return detail::Refused({.kind = Launch::Kind::NotAnArgument, .subject = arguments[1]});
  return detail::ConfineEnvironment();
}

}  // namespace platform
