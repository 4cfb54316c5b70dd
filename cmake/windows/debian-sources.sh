#!/usr/bin/env bash
# Fetches and unpacks Debian source packages into DEST, through an apt configuration of its
# own inside DEST: its deb-src entries name the archives and suites of this machine's apt
# sources, and the machine's apt configuration and lists stay untouched.
#   debian-sources.sh DEST PACKAGE[=VERSION]...
# Each package ends up unpacked under DEST/PACKAGE (a link to its versioned folder). A package
# given with its version is fetched in that version, and fetched again when the version asked
# for changes; one without takes the archive's newest, once.
set -euo pipefail

dest=$1
shift
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
apt_dir=$dest/apt
log=$dest/fetch.log

# .unpacked holds the Debian version that was unpacked.
missing=()
for spec in "$@"; do
  pkg=${spec%%=*}
  if [ "$pkg" = "$spec" ]; then
    [ -e "$dest/$pkg/.unpacked" ] || missing+=("$spec")
  else
    [ "$(cat "$dest/$pkg/.unpacked" 2>/dev/null)" = "${spec#*=}" ] || missing+=("$spec")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

mkdir -p "$apt_dir/sources.list.d" "$apt_dir/preferences.d" "$apt_dir/lists/partial" \
         "$apt_dir/cache/archives/partial"
: > "$apt_dir/sources.list"

# The machine's sources as deb-src entries: deb822 stanzas with their Types turned into
# deb-src (disabled stanzas left out), and one-line "deb" entries likewise.
shopt -s nullglob
for f in /etc/apt/sources.list.d/*.sources; do
  awk '
    function flush() {
      if (n && isdeb && !disabled) { for (i = 1; i <= n; i++) print lines[i]; print "" }
      n = 0; isdeb = 0; disabled = 0
    }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    tolower($1) == "types:" {
      for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1
      lines[++n] = "Types: deb-src"; next
    }
    tolower($1) == "enabled:" && tolower($2) == "no" { disabled = 1 }
    { lines[++n] = $0 }
    END { flush() }
  ' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n 's/^[ \t]*deb[ \t]/deb-src /p' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
done

apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::Etc::Preferences=$apt_dir/preferences"
  -o "Dir::Etc::PreferencesParts=$apt_dir/preferences.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=$(id -un)"
)

echo "Fetching Debian sources: ${missing[*]}"
# A source without deb-src indexes fails the update but leaves the others usable; whether
# the packages were found is for "apt-get source" to say.
apt-get "${apt_opts[@]}" -qq update > "$log" 2>&1 || true
work=$dest/download
rm -rf "$work"
mkdir -p "$work"
if ! (cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only "${missing[@]}") >> "$log" 2>&1; then
  cat "$log" >&2
  echo "debian-sources.sh: could not fetch ${missing[*]}" >&2
  exit 1
fi

for spec in "${missing[@]}"; do
  pkg=${spec%%=*}
  dsc=$(ls "$work"/"${pkg}"_*.dsc | head -n1)
  version=$(awk '/^Version:/ { print $2; exit }' "$dsc")
  dir=$(echo "$version" | sed -e 's/^[0-9]*://' -e 's/-[^-]*$//')
  rm -rf "$dest/$pkg" "$dest/$pkg-$dir"
  dpkg-source -x "$dsc" "$dest/$pkg-$dir" >> "$log" 2>&1
  ln -s "$pkg-$dir" "$dest/$pkg"
  echo "$version" > "$dest/$pkg/.unpacked"
done
# dpkg-source leaves copies of the upstream tarballs beside the unpacked folders.
rm -rf "$work" "$dest"/*.orig.tar.*
