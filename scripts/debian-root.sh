# Fresh Debian roots (debootstrap's minbase) from the mirror this machine's apt uses, for the
# package's clean-root install test and scripts/test-in-fresh-root.sh. Sourced, not run:
#   debian_release_sources RELEASE       "URI SUITE" lines: this machine's own suites of its own
#                                        release (base, -updates, -security), named for RELEASE
#   debian_pristine_root RELEASE CACHE [ARCH]
#                                        prints CACHE/RELEASE-minbase.tar (RELEASE-ARCH-minbase.tar
#                                        for another architecture, whose programs run under
#                                        qemu-user through binfmt_misc), bootstrapped into it on
#                                        first use; every later use unpacks that copy
#   debian_point_apt_at RELEASE ROOT     the root's apt gets those suites and this resolver, and
#                                        asks again for a download that failed
# The mirror is read from this machine's apt sources, never written down.

# Prints "URI SUITE" lines from one-line sources and from deb822 .sources files.
debian_sources() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ } print $i, $(i + 1) }' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'function flush() { if (types ~ /(^| )deb( |$)/) for (s in suites) for (u in uris) print uris[u], suites[s]
                            delete uris; delete suites; types = "" }
         /^[ \t]*$/ { flush(); next }
         /^Types:/ { types = substr($0, 7) }
         /^URIs:/ { split(substr($0, 6), uris, " ") }
         /^Suites:/ { split(substr($0, 8), suites, " ") }
         END { flush() }' "$file"
  done
}

debian_release_sources() {
  local release=$1 own
  own=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$own" ] || { echo "/etc/os-release names no VERSION_CODENAME: which suites are this machine's?" >&2; return 1; }
  debian_sources | awk -v own="$own" -v release="$release" \
    '$2 ~ ("^" own "(-updates|-security)?$") { sub("^" own, release, $2); print $1, $2 }' | sort -u
}

debian_pristine_root() {
  local release=$1 cache=$2 arch=${3:-} mirror fresh
  local name=$release${arch:+-$arch}
  local pristine=$cache/$name-minbase.tar
  if [ ! -f "$pristine" ]; then
    mirror=$(debian_release_sources "$release" | awk -v release="$release" '$2 == release { print $1; exit }')
    if [ -z "$mirror" ]; then
      echo "no apt source for this machine's release in /etc/apt/sources.list*: nowhere to bootstrap $release from" >&2
      return 1
    fi
    mkdir -p "$cache" || return 1
    echo "making a clean $name root (debootstrap --variant=minbase${arch:+ --arch=$arch} $release) ..." >&2
    fresh=$(mktemp -d "$cache/bootstrap.XXXXXX") || return 1
    # A root's own folder is open to everyone, not mktemp's 0700: the tar keeps its mode, and
    # the root's users could otherwise reach nothing in it.
    chmod 755 "$fresh"
    # The archive can fail a run of downloads for a while (seen: every package after one, then
    # fine again): a failed bootstrap is made again afresh, three times at most.
    local attempt
    for attempt in 1 2 3; do
      debootstrap --variant=minbase ${arch:+--arch="$arch"} "$release" "$fresh" "$mirror" \
        >"$cache/debootstrap-$name.log" 2>&1 && break
      rm -rf --one-file-system "$fresh"
      if [ "$attempt" -eq 3 ]; then
        tail -n 30 "$cache/debootstrap-$name.log" >&2
        echo "debootstrap of $name failed three times; the last log is $cache/debootstrap-$name.log" >&2
        return 1
      fi
      echo "debootstrap of $name failed (attempt $attempt); again in $((attempt * 10)) s" >&2
      sleep $((attempt * 10))
      mkdir "$fresh" && chmod 755 "$fresh" || return 1
    done
    tar -C "$fresh" -cf "$pristine.part" . && mv "$pristine.part" "$pristine" || {
      rm -rf --one-file-system "$fresh" "$pristine.part"
      echo "cannot keep the $name root as $pristine" >&2
      return 1
    }
    rm -rf --one-file-system "$fresh"
  fi
  echo "$pristine"
}

debian_point_apt_at() {
  local release=$1 root=$2 sources
  sources=$(debian_release_sources "$release") || return 1
  [ -n "$sources" ] || { echo "no apt source for this machine's release: none for $release either" >&2; return 1; }
  awk '{ print "deb", $1, $2, "main" }' <<<"$sources" >"$root/etc/apt/sources.list" &&
    cp -L /etc/resolv.conf "$root/etc/resolv.conf" &&
    # A download the archive fails now and then is asked for again.
    echo 'Acquire::Retries "5";' >"$root/etc/apt/apt.conf.d/80retries"
}
