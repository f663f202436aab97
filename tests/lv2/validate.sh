#!/usr/bin/env bash
# Validates the LV2 bundle's Turtle against the LV2 schemas lv2-dev installs (lv2_validate,
# which runs sord_validate over them), and checks that lv2info shows every port as the
# plug-in's parameters are: index, kind, symbol, name, range, default, properties and scale
# points.
#   validate.sh BUNDLE_FOLDER
# Exit status: 0 valid, 1 not.
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUNDLE_FOLDER" >&2; exit 1; }
bundle=$(cd "$1" && pwd) || exit 1
uri=urn:velkorworks:vkr-preamp
for tool in lv2_validate sord_validate lv2info; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (tools/install-deps.sh installs it)"; exit 1; }
done
fail() { echo "FAIL: $*"; exit 1; }

report=$(lv2_validate "$bundle/manifest.ttl" "$bundle/vkr-preamp.ttl" 2>&1)
echo "$report" | tail -n 1
echo "$report" | grep -q "^Found 0 errors" || { echo "$report"; fail "the Turtle does not validate"; }
echo "$report" | grep -qiE "^(warning|error)" && { echo "$report"; fail "the validator warns"; }

info=$(LV2_PATH=$(dirname "$bundle") lv2info "$uri" 2>&1) || { echo "$info"; fail "lv2info does not know $uri"; }
for line in "Name:              Twin 12AX7 Tube Preamp" "Author:            Velkor Works"; do
  grep -qF "$line" <<<"$info" || { echo "$info"; fail "lv2info does not show '$line'"; }
done
# lilv lists the features in no fixed order: read the whole block, first line and continuations.
optional=$(awk '/^\tOptional Features:/ { on = 1; print $3; next }
                on && /^\t +http/ { print $1; next } { on = 0 }' <<<"$info" | sort | tr '\n' ' ')
[ "$optional" = "http://lv2plug.in/ns/ext/options#options http://lv2plug.in/ns/ext/urid#map http://lv2plug.in/ns/lv2core#hardRTCapable " ] ||
  { echo "$info"; fail "lv2info shows the optional features as '$optional'"; }
# One line per port: index|kinds|symbol|name|minimum|maximum|default|properties|scale points
ports=$(awk '
  # The items of a list in sorted order, joined by sep.
  function sorted(list, sep,    n, a, i, j, x, out) {
    n = split(list, a, sep)
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { x = a[j]; a[j] = a[j - 1]; a[j - 1] = x }
    out = ""; for (i = 1; i <= n; i++) out = out (i > 1 ? sep : "") a[i]
    return out
  }
  function flush() {
    if (index_ == "") return
    print index_ "|" sorted(types, " ") "|" symbol "|" name "|" min "|" max "|" def "|" props "|" sorted(points, ";")
    index_ = ""; types = points = symbol = name = min = max = def = props = ""
  }
  function last(s) { n = split(s, parts, "#"); return parts[n] }
  /^\tPort [0-9]+:/ { flush(); index_ = $2; sub(":", "", index_); section = ""; next }
  index_ == "" { next }
  /^\t\tType:/ { types = last($2); section = "type"; next }
  /^\t\tScale Points:/ { section = "points"; next }
  /^\t\tSymbol:/ { symbol = $2; section = ""; next }
  /^\t\tName:/ { sub(/^\t\tName: */, ""); name = $0; section = ""; next }
  /^\t\tMinimum:/ { min = $2; next }
  /^\t\tMaximum:/ { max = $2; next }
  /^\t\tDefault:/ { def = $2; next }
  /^\t\tProperties:/ { props = last($2); next }
  section == "type" && /^\t\t +http/ { types = types " " last($1); next }
  section == "points" && /^\t\t\t/ { v = $1; sub(/^[^"]*"/, ""); sub(/"$/, ""); points = points (points ? ";" : "") v "=" $0; next }
  END { flush() }' <<<"$info")
expected='0|AudioPort InputPort|in_l|In Left|||||
1|AudioPort InputPort|in_r|In Right|||||
2|AudioPort OutputPort|out_l|Out Left|||||
3|AudioPort OutputPort|out_r|Out Right|||||
4|ControlPort InputPort|input|Input|0.000000|1.000000|0.500000||
5|ControlPort InputPort|gain|Gain|0.000000|1.000000|0.500000||
6|ControlPort InputPort|volume|Vol|0.000000|1.000000|0.500000||
7|ControlPort InputPort|oversampling|Oversampling|0.000000|1.000000|0.000000|enumeration|0.0=1x;0.5=2x;1.0=4x
8|ControlPort InputPort|bass|Bass|0.000000|1.000000|0.500000||
9|ControlPort InputPort|treble|Treble|0.000000|1.000000|0.500000||
10|ControlPort InputPort|eq_position|EQ_Position|0.000000|1.000000|0.000000|toggled|0.0=POST;1.0=PRE
11|ControlPort InputPort|stereo|Stereo|0.000000|1.000000|0.000000|toggled|0.0=STEREO;1.0=MONO
12|ControlPort InputPort|cpu|CPU|0.000000|1.000000|1.000000|toggled|0.0=HIGH;1.0=LOW'
if [ "$ports" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$ports")
  fail "lv2info shows the ports otherwise (< expected, > shown)"
fi
echo "lv2info shows the 13 ports as described"
