#!/usr/bin/env bash
# Decodes the same log files with the Linux kivo-decode and, under Wine, the Windows kivo-decode.exe, and compares every output byte.
# Usage: scripts/windows-compare.sh LINUX_BIN_DIR WINDOWS_BIN_DIR   (WINEPREFIX set to a ready prefix)
set -euo pipefail
linux_bin=$(realpath "${1:?usage: windows-compare.sh LINUX_BIN_DIR WINDOWS_BIN_DIR}")
windows_bin=$(realpath "${2:?usage: windows-compare.sh LINUX_BIN_DIR WINDOWS_BIN_DIR}")
wine=${KIVO_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files: the samples, packed text of several shapes, and damaged copies.
files=$work/files
mkdir -p "$files"
cp -r examples/. "$files/"
python3 - "$files" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(7)
words = ["alpha", "beta", "日志", "ошибка", "\t", "\r\n", "\n", "x" * 300]
for n, size in enumerate([0, 1, 1023, 1024, 1025, 5000, 300000]):
    text = "".join(random.choice(words) for _ in range(size // 4 + 1))[:size]
    open(os.path.join(root, f"text{n}.txt"), "w", encoding="utf-8", newline="").write(text)
PY
for t in "$files"/text*.txt; do
    for shape in "-s 4096 -l 6" "-s 100 -l 0" "-s 1024 -l 9"; do
        # shellcheck disable=SC2086
        "$linux_bin/kivo-pack" $shape "${t%.txt}-${shape// /}.kivo" "$t"
    done
done
rm -f "$files"/text*.txt
python3 - "$files" <<'PY'
import glob, os, sys
root = sys.argv[1]
big = sorted(glob.glob(os.path.join(root, "text5-*.kivo")))[0]
data = open(big, "rb").read()
os.makedirs(os.path.join(root, "damaged"), exist_ok=True)
def put(name, b): open(os.path.join(root, "damaged", name), "wb").write(b)
for cut in (1, 40, 73, 80, len(data) // 2, len(data) - 1):
    put(f"cut{cut}.kivo", data[:cut])
flipped = bytearray(data); flipped[100] ^= 0xFF; put("flipped.kivo", bytes(flipped))
huge = bytearray(data); huge[5:9] = b"\xb6\xff\xff\xff"; put("wraps.kivo", bytes(huge))
put("garbage.kivo", bytes(range(256)) * 3)
PY

count=0
failed=0
while IFS= read -r -d '' file; do
    count=$((count + 1))
    rel=${file#"$files"/}
    linux_status=0
    "$linux_bin/kivo-decode" -q -c "$file" >"$work/linux.out" 2>/dev/null || linux_status=$?
    windows_status=0
    WINEDEBUG=-all "$wine" "$windows_bin/kivo-decode.exe" -q -c "$(WINEDEBUG=-all "$wine" winepath -w "$file" 2>/dev/null)" \
        >"$work/windows.out" 2>/dev/null || windows_status=$?
    if ! cmp -s "$work/linux.out" "$work/windows.out" || [ "$linux_status" != "$windows_status" ]; then
        echo "differs: $rel (exit $linux_status on Linux, $windows_status on Windows)" >&2
        failed=$((failed + 1))
    fi
done < <(find "$files" -name '*.kivo' -print0 | sort -z)

# A whole tree decoded into files beside the log files, once by each.
cp -r "$files" "$work/linux-tree"
cp -r "$files" "$work/windows-tree"
"$linux_bin/kivo-decode" -q -r "$work/linux-tree" >/dev/null 2>&1 || true
WINEDEBUG=-all "$wine" "$windows_bin/kivo-decode.exe" -q -r "$(WINEDEBUG=-all "$wine" winepath -w "$work/windows-tree" 2>/dev/null)" >/dev/null 2>&1 || true
if ! diff -r "$work/linux-tree" "$work/windows-tree" >&2; then
    echo "differs: the decoded tree" >&2
    failed=$((failed + 1))
fi
count=$((count + 1))

echo "windows-compare: $((count - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
