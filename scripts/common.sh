# Shared by the set-up scripts: installs what the build needs on Debian 12.
# Sourced, not run.

QMKRIP_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QMKRIP_JOBS=${QMKRIP_JOBS:-$(nproc)}

# Build tools (python3 with the clang bindings runs the interface and layer
# checks), libraries the library and its examples use, test and benchmark
# frameworks, and the libraries the benchmarks compare against.
QMKRIP_PACKAGES=(
  build-essential cmake ninja-build pkg-config python3 python3-clang-14
  libopencv-dev libeigen3-dev libtbb-dev liblcms2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgs-common  # the press CMYK profile of the colour-management tests and example
  clang libclang-rt-14-dev
  libpixman-1-dev liblz4-dev zlib1g-dev libcairo2-dev libagg-dev libvips-dev
  libimagequant-dev  # GPL; linked only into the palette benchmarks
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd  # OpenCL loader, headers and CPU device
)

qmkrip_install_deps() {
  local missing=()
  local p
  for p in "${QMKRIP_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# qmkrip_configure BUILD_DIR [cmake options...]
qmkrip_configure() {
  local dir=$1
  shift
  cmake -S "$QMKRIP_ROOT" -B "$dir" -G Ninja "$@"
}
