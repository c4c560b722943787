#!/bin/sh
# Installs what building and testing Sorvane needs on Debian or Ubuntu, only
# when it is missing; uses sudo when not run as root. Chromium (the report's
# browser test) is installed where the distribution packages it; without it
# that test skips.
set -eu
packages="g++ cmake make pkg-config libx11-dev libxtst-dev libcairo2-dev fonts-dejavu-core"
# FreeType: cairo's own font back-end, which the figures also call directly.
# ISA-L's igzip deflates PNG figures (7 times zlib's fastest level), zlib
# gives their chunks' CRC-32.
packages="$packages libfreetype-dev libisal-dev zlib1g-dev"
packages="$packages libgtest-dev libbenchmark-dev xvfb"
# Boost.Math (header-only): the root bracketing solver of the forward model.
packages="$packages libboost-dev"
# NLopt: the inversion's global search comes from a well-kept library
# rather than an optimiser of our own.
packages="$packages libnlopt-dev"
# SLEEF: the analysis's sines and cosines, the same bits on every processor.
packages="$packages libsleef-dev"
# pdfinfo, pdftotext and xmllint read the figure files in the tests.
packages="$packages poppler-utils libxml2-utils"
missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
want_browser() {
  ! command -v chromium >/dev/null 2>&1 && apt-cache show chromium >/dev/null 2>&1
}
[ -z "$missing" ] && ! want_browser && exit 0
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update -qq
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing >/dev/null
fi
if want_browser; then
  echo "Installing: chromium"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq chromium >/dev/null
fi
