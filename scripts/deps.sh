# Sourced by run.sh and test.sh: installs the Debian packages the project needs
# when any is missing. Nothing else is downloaded.

BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins libqt6opengl6-dev libgl-dev fonts-dejavu-core
  libasound2-dev libsdl2-2.0-0 libportaudio2 zlib1g-dev
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev lld
  xvfb xauth libgl1-mesa-dri
  nasm binutils gcc llvm gcc-mingw-w64-i686 openmpt123 sox unzip zip python3 python3-numpy python3-soundfile
  midicsv libxmp4 cmark libcmark-dev
  libfreetype-dev python3-scipy locales xdotool
)

ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
