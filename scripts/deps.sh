# Installs the Debian packages the build needs, only those that are missing (sourced by run.sh and test.sh).

kivo_missing_packages() {
    local pkg missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    echo "${missing[@]}"
}

kivo_install() {
    local missing
    missing=$(kivo_missing_packages "$@")
    [ -z "$missing" ] && return 0
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "kivo: please install as root: $missing" >&2; return 1; }
        sudo="sudo"
    fi
    echo "kivo: installing $missing" >&2
    # shellcheck disable=SC2086
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null &&
        $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

# What building the programs needs.
KIVO_BUILD_PACKAGES="cmake ninja-build g++ pkg-config zlib1g-dev libcli11-dev libgtest-dev libwxgtk3.2-dev"
# What running the window needs beside that: a font with Chinese characters.
KIVO_RUN_PACKAGES="fonts-wqy-microhei"
# What the tests need beside that: a virtual display, and a way to press keys in the window program.
KIVO_TEST_PACKAGES="xvfb xauth xdotool"
# What the fuzzers need beside the build: clang with its sanitizer and libFuzzer run-time.
KIVO_FUZZ_PACKAGES="clang libclang-rt-14-dev"
# What scripts/bench.sh needs beside the build: libdeflate, a contender the benchmark measures against.
KIVO_BENCH_PACKAGES="libdeflate-dev"
# What scripts/screenshot.sh needs beside the virtual display: a window manager for the caption, and the tools to find and grab the window.
KIVO_SCREENSHOT_PACKAGES="xvfb xauth openbox xdotool x11-utils imagemagick"

kivo_build() {
    cmake --preset release >/dev/null && cmake --build --preset release
}
# What the Windows build and its tests under Wine need: the MinGW-w64 cross compilers
# (posix threads), zlib for them, GoogleTest's source, 64-bit Wine, a virtual display and a Chinese font.
KIVO_WINDOWS_PACKAGES="cmake ninja-build g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest libcli11-dev wine64 xvfb xauth fonts-wqy-microhei python3"
