# shellcheck shell=bash disable=SC2034  # the functions set variables for their callers
# The parts scripts/demo and scripts/screenshots share: a small Velmarion.app made into a
# release package, published with velmarion-release and served by it over HTTPS on 127.0.0.1,
# an Xvfb display, and the installer's window found and photographed alone.
# Sourced by bash scripts that define say and die; functions set the variables they name.

# Ends the processes a script started, by their ids, and waits for them. Empty ids are skipped.
end_started_processes() {
  local pid
  for pid in "$@"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
}

# make_bundle STAGE_DIR VERSION PADDING_MB: STAGE_DIR/Velmarion.app, an application that only
# leaves a mark ($HOME/velmarion-launched) that it ran, with PADDING_MB of random padding.
make_bundle() {
  local stage=$1 version=$2 padding_mb=$3
  local bundle=$stage/Velmarion.app
  mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources"
  cat >"$bundle/Contents/Info.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>dorvanek-desktop-shell</string>
	<key>CFBundleIdentifier</key>
	<string>com.dorvanek.desktop</string>
	<key>CFBundleName</key>
	<string>Velmarion</string>
	<key>CFBundlePackageType</key>
	<string>APPL</string>
	<key>CFBundleShortVersionString</key>
	<string>${version}</string>
</dict>
</plist>
EOF
  cat >"$bundle/Contents/MacOS/dorvanek-desktop-shell" <<'EOF'
#!/bin/sh
mark="$HOME/velmarion-launched"
printf 'started by the installer: pid %s, %s, from %s\n' "$$" "$(date '+%Y-%m-%d %H:%M:%S')" "$0" \
  > "$mark.partial" && mv -f "$mark.partial" "$mark"
EOF
  chmod 755 "$bundle/Contents/MacOS/dorvanek-desktop-shell"
  head -c "$((padding_mb * 1024 * 1024))" /dev/urandom >"$bundle/Contents/Resources/padding.bin"
}

# pack_bundle STAGE_DIR PACKAGE: the gzip-compressed tar archive of STAGE_DIR/Velmarion.app.
pack_bundle() {
  local stage=$1 package=$2
  # Random padding does not compress, so deflating it would only cost time: the gzip layer
  # stores the archive as it is (still a gzip-compressed tar archive to any reader).
  tar -C "$stage" -cf - Velmarion.app |
    /usr/bin/python3 -c '
import gzip, shutil, sys
with gzip.GzipFile(fileobj=sys.stdout.buffer, mode="wb", compresslevel=0) as out:
    shutil.copyfileobj(sys.stdin.buffer, out, 1 << 20)
' \
      >"$package"
}

# start_release_service RELEASE_TOOL ROOT CERT KEY RUN: velmarion-release serve on ROOT; sets
# SERVER_PID, PORT and BASE (https://127.0.0.1:PORT). RUN holds its port file and log.
start_release_service() {
  local tool=$1 root=$2 cert=$3 key=$4 run=$5
  rm -f "$run/port"
  "$tool" serve --root "$root" --cert "$cert" --key "$key" --port-file "$run/port" \
    >/dev/null 2>"$run/server.log" &
  SERVER_PID=$!
  for _ in $(seq 100); do
    [ -s "$run/port" ] && break
    kill -0 "$SERVER_PID" 2>/dev/null || die "the release server did not start: $(cat "$run/server.log")"
    sleep 0.1
  done
  [ -s "$run/port" ] || die "the release server did not report its port"
  PORT=$(cat "$run/port")
  BASE=https://127.0.0.1:$PORT
}

# publish_release RELEASE_TOOL SECRET_KEY PUBLIC_KEY PACKAGE VERSION URL MANIFEST: signs the
# package, writes the manifest that names it at URL, and verifies both as the installer will.
publish_release() {
  local tool=$1 secret_key=$2 public_key=$3 package=$4 version=$5 url=$6 manifest=$7
  "$tool" sign -s "$secret_key" -t "Velmarion ${version} demo release" \
    -x "$package.minisig" "$package" 2>/dev/null
  "$tool" manifest --package "$package" --signature "$package.minisig" \
    --url "$url" --version "$version" -o "$manifest" 2>/dev/null
  "$tool" verify --package "$package" --manifest "$manifest" --public-key "$public_key" >&2
}

# start_xvfb RUN: an Xvfb display of its own; sets XVFB_PID and exports DISPLAY.
start_xvfb() {
  local run=$1
  # Xvfb picks a free display and writes its number to the pipe once it accepts clients.
  # -noreset: otherwise the server resets when its last client goes (xdotool, say), and a
  # program that connects during the reset is refused.
  rm -f "$run/display"
  mkfifo "$run/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$run/display" \
    >"$run/xvfb.log" 2>&1 &
  XVFB_PID=$!
  local number=""
  read -r -t 30 number <"$run/display" || true
  [ -n "$number" ] || die "Xvfb did not start: $(cat "$run/xvfb.log")"
  export DISPLAY=":$number"
}

# wait_for_window PID ERROR_LOG: the installer window's id in WINDOW_ID, once it is mapped.
wait_for_window() {
  local pid=$1 errors=$2
  WINDOW_ID=""
  for _ in $(seq 300); do
    WINDOW_ID=$(xdotool search --onlyvisible --name "^Velmarion" 2>/dev/null | head -n 1 || true)
    [ -n "$WINDOW_ID" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$WINDOW_ID" ] || die "the installer window did not appear: $(cat "$errors")"
}

# capture_window WINDOW_ID FILE: the window alone, as it is on the display; false on failure.
capture_window() {
  # a window that goes away under import can leave it waiting: it gets a few seconds
  timeout -k 2 5 import -silent -window "$1" "$2" 2>/dev/null
}

# bar_fill FILE: the fill of the progress bar in a frame, from 0 to 1 (-1 without a bar): on the
# row with the most track-coloured pixels (the bar), the share of yellow (accent, also while it
# pulses lighter) among bar pixels.
bar_fill() {
  convert "$1" -depth 8 txt:- 2>/dev/null | awk -F'[,:() ]+' '
    NR > 1 {
      y = $2; r = $3; g = $4; b = $5
      if (r == 246 && g == 246 && b == 242) track[y]++
      else if (r >= 250 && g >= 195 && b <= 170) fill[y]++
    }
    END {
      best = -1
      for (y in track) if (best < 0 || track[y] > track[best]) best = y
      if (best < 0 || track[best] < 20) { print -1; exit }
      printf "%.3f\n", fill[best] / (fill[best] + track[best])
    }'
}
