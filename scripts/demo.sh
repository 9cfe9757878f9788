#!/usr/bin/env bash
# The main job: installs what is missing, builds the library and the command-line tracker, then
# with the trained model pair (models/siamrpn-resnet18-l2, the tracker's default) follows several
# pedestrians at once through OpenCV's sample video
# vtest.avi, one tracker each on one shared model. Writes the boxes (CSV), an overlay video and a
# contact sheet (every 25th frame with its boxes), and the same in the long-term mode.
# Usage: scripts/demo.sh [build-dir]    (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh build demo

build="${1:-build}"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target siamtrack_tool demo_models

out="$build/demo"
mkdir -p "$out"
video=/usr/share/doc/opencv-doc/examples/data/vtest.avi
if [ ! -f "$video" ] && [ -f "$video.gz" ]; then
  gzip -dc "$video.gz" > "$out/vtest.avi"
  video="$out/vtest.avi"
fi
if [ ! -f "$video" ]; then
  echo "demo.sh: the demonstration video $video is missing (Debian package opencv-doc)" >&2
  exit 1
fi

# From frame 540, for 200 frames (boxes in the video's pixels): 0, the woman with fair hair and
# a dark coat who crosses the lawn beside a man in a red jacket; 1, the man in black walking
# down the road on the right.
boxes=(282,378,52,132 638,286,44,102)
box_args=()
for b in "${boxes[@]}"; do box_args+=(--box "$b"); done
"$build/bin/siamtrack" track --video "$video" "${box_args[@]}" --start 540 --frames 200 \
    --out "$out/vtest_boxes.csv" --overlay "$out/vtest_overlay.avi"
/usr/bin/python3 tools/contact_sheet/contact_sheet.py "$video" "$out/vtest_boxes.csv" \
    "$out/vtest_contact_sheet.png" --every 25 --columns 4

# The same objects in the long-term mode: a tracker whose score drops below its lost_score
# reports the object lost (state column "lost"; its box dashed and grey in the overlay and the
# contact sheet), keeps its last confident box and searches the whole frame until it finds the
# object again.
"$build/bin/siamtrack" track --video "$video" "${box_args[@]}" --start 540 --frames 200 \
    --long-term --out "$out/vtest_long_term_boxes.csv" \
    --overlay "$out/vtest_long_term_overlay.avi"
/usr/bin/python3 tools/contact_sheet/contact_sheet.py "$video" "$out/vtest_long_term_boxes.csv" \
    "$out/vtest_long_term_contact_sheet.png" --every 25 --columns 4
lost_counts="$(awk -F, 'NR > 1 && $8 == "lost" { n[$2]++ } END { for (k in n) printf " object %s: %d", k, n[k] }' \
    "$out/vtest_long_term_boxes.csv")"

echo
echo "Demonstration run on $video (start boxes ${boxes[*]} at frame 540):"
echo "  boxes:          $out/vtest_boxes.csv"
echo "  overlay video:  $out/vtest_overlay.avi"
echo "  contact sheet:  $out/vtest_contact_sheet.png"
echo "Long-term mode (--long-term), frames reported lost:${lost_counts:- none}"
echo "  boxes:          $out/vtest_long_term_boxes.csv"
echo "  overlay video:  $out/vtest_long_term_overlay.avi"
echo "  contact sheet:  $out/vtest_long_term_contact_sheet.png"
echo "The models are the trained pair in models/siamrpn-resnet18-l2 (the command-line tracker's"
echo "default; tools/train made them, see its README for the provenance)."
