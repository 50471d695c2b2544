# Sourced by scripts/deps and scripts/package.
# apt_install PACKAGE...: installs Debian packages (no recommends), as root or
# through sudo, without questions. Another apt (an unattended upgrade, a
# second install) may hold the package locks: both steps wait for it rather
# than fail at once.
apt_install() {
  local run=()
  [[ $(id -u) -eq 0 ]] || run=(sudo)
  # Through env, since sudo drops the caller's environment.
  run+=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
  "${run[@]}" update -qq
  "${run[@]}" install -y -qq --no-install-recommends "$@"
}
