#!/usr/bin/env bash
# Installs the Debian packages Tallix needs, skipping what is already there.
# Usage: scripts/deps.sh [build|test]
set -euo pipefail

build_pkgs=(
  build-essential cmake ninja-build pkg-config
  libssl-dev libexpat1-dev libsqlite3-dev
  libjemalloc-dev  # the allocator the softphone and the benchmarks are linked with
  libspeex-dev libspeexdsp-dev libgsm1-dev libspandsp-dev
  portaudio19-dev libsndfile1-dev libasound2-dev libjack-jackd2-dev
  qt6-base-dev
  fonts-dejavu-core  # the fonts the Zelmora skin's labels name
)
test_pkgs=(
  clang libclang-rt-14-dev libfuzzer-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsofia-sip-ua-dev  # Sofia-SIP: the parser benchmark's comparison (skipped without it)
  dnsmasq-base
  libnss-myhostname  # a name source beside files and DNS for the name-service tests ("*.localhost")
  stun-server  # stund: the real STUN server the transport tests run on loopback
  curl     # HTTP client for the control server's tests
  python3  # xmlrpc.client for the control server's tests
  xvfb   # an X server for the shaped-window test (Qt's xcb platform)
  xauth  # X authority files for xvfb
  kamailio      # registrar and proxy the user-agent tests talk to
  baresip       # a second softphone the call tests place and answer calls with
  sip-tester    # SIPp: exact SIP scenarios (testdata/sipp) played against the phone
  tshark        # decodes what crossed the wire in captures of the tests
  strace  # counts the system calls of a call in bench/compare_media.py
)

want=("${build_pkgs[@]}")
if [ "${1:-build}" = test ]; then
  want+=("${test_pkgs[@]}")
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
