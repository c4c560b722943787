#!/bin/sh
# Builds Sorvane, generates a synthetic 24-channel shot record and writes its
# dispersion image and its figure: sample.sg2 -> sample.dispersion.ppm and
# sample.dispersion.png in the project folder.
# Only the program and the generator are built; the configuration is the one
# scripts/test.sh uses, so the two share build/ in either order.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target sorvane sorvane_sample >/dev/null
./build/tools/sorvane_sample sample.sg2 >/dev/null
./build/app/sorvane --info sample.sg2
./build/app/sorvane --ppm sample.dispersion.ppm sample.sg2
./build/app/sorvane --figure sample.dispersion.png sample.sg2
