# What the shell tests share: a failure and a skip (exit status 77, which
# CTest reports as skipped), each with its reason on standard error.
# Sourced: . "$(dirname "$0")/../support/test_stage.sh"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip() {
  echo "SKIP: $*" >&2
  exit 77
}
