#!/bin/sh
# Builds Sorvane, generates a synthetic 24-channel shot record and writes its
# dispersion image: sample.sg2 -> sample.dispersion.ppm in the project folder.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j"$(nproc)" --target sorvane sorvane_sample >/dev/null
./build/tools/sorvane_sample sample.sg2 >/dev/null
./build/app/sorvane --info sample.sg2
./build/app/sorvane --ppm sample.dispersion.ppm sample.sg2
