#!/usr/bin/env bash
# Installs the Debian packages that the build (and, with --tests, the test suite) needs,
# skipping those already installed.
set -euo pipefail

build_pkgs=(cmake make g++ pkg-config libgtest-dev zlib1g-dev libjpeg62-turbo-dev liblcms2-dev
            libopenjp2-7-dev)
test_pkgs=(qpdf poppler-utils mupdf-tools ghostscript jbig2dec libtiff-tools netpbm
           icc-profiles-free libopenjp2-tools liblcms2-utils imagemagick binutils clang
           libclang-rt-14-dev openssl locales python3 libjpeg-turbo-progs time python3-fonttools t1utils
           fonts-urw-base35 aglfn exempi libxml2-utils python3-lxml libpdfbox2-java
           libactivation-java libjaxb-api-java poppler-data fonts-dejavu-core
           fonts-liberation2 fonts-droid-fallback)

pkgs=("${build_pkgs[@]}")
if [[ "${1:-}" == "--tests" ]]; then pkgs+=("${test_pkgs[@]}"); fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
