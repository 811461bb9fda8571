#!/usr/bin/env bash
# Installs the Debian packages the build needs (sox and sndfile-programs: the tests read our WAV
# files back with them; midicsv, the pianobooster course files and python3-mido check our MIDI
# exchange; python3-numpy runs the instrument tests' numpy references; xvfb and xauth give the
# editor's embedding tests an X11 server, xdotool their pointer; yoshimi-data ships a Scala tuning
# file the tuning tests load); does nothing when they are all present.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config qtbase5-dev qtbase5-dev-tools libboost-dev
          libgtest-dev libgmock-dev libbenchmark-dev
          fonts-liberation2 sox sndfile-programs midicsv pianobooster python3-mido python3-numpy
          xvfb xauth libxcb1-dev xdotool yoshimi-data "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
