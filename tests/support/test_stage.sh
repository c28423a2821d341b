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

# Runs the script $1 again in private mount and process namespaces, with a
# fresh folder of its own (removed afterwards) before the rest of the
# arguments, and QUELBRIN_TEST_STAGE=namespace; exits with its status. Skips
# where the namespaces cannot be made.
again_in_namespaces() {
  script=$1
  shift
  unshare --mount --pid --fork true 2>/dev/null || skip "no mount namespace can be made here"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  chmod 755 "$work"
  status=0
  QUELBRIN_TEST_STAGE=namespace unshare --mount --propagation private --pid --fork --mount-proc \
    "$script" "$work" "$@" || status=$?
  exit $status
}
