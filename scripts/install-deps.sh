#!/usr/bin/env bash
# Installs what the build and the tests need. Safe to run again: it only installs
# what is missing, and refreshes the package lists at most once.
set -euo pipefail

pkgs=(g++ cmake ninja-build make libre2-dev nlohmann-json3-dev libhowardhinnant-date-dev
      libicu-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev python3-dev python3-pytest
      python3-venv python3-pip
      tzdata)
# "clang" adds clang 19 with its sanitizer and libFuzzer runtimes, for a clang build and `make fuzz`.
[ "${1:-}" = clang ] && pkgs+=(clang-19 libclang-rt-19-dev)
# npm may come with a Node.js that is not Debian's; Debian's npm would conflict with it.
command -v npm >/dev/null 2>&1 || pkgs+=(npm)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
