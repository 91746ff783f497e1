# shellcheck shell=bash
# Sourced by the demo scripts (through demo-setup.sh) for free_port and claim_port.
#
# claim_port <variable> [range file]: sets the variable to a TCP port for a program started later
# to listen on at 127.0.0.1: outside the kernel's range of ephemeral ports (the range file, else
# /proc/sys/net/ipv4/ip_local_port_range), from 10000 up to its low end, or above its high end, so
# that no outgoing connection gets it meanwhile; one that no socket has now (listening, connected
# or in TIME-WAIT), as /proc/net/tcp and tcp6 list them; and one that no other shell has claimed.
# The port is claimed for this shell until release_ports or the shell's end, so that demos started
# side by side never pick one port while their servers are not listening yet. Fails, saying why,
# when there is none. A range file that cannot be read, or does not hold two ports the first not
# above the second, counts as the kernel's default range 32768-60999.
#
# free_port [range file]: the same, printing the port (in "$(free_port)" the claim ends with the
# subshell).
#
# A claim is a lock (flock) on the file named after the port in $VORM_PORT_CLAIMS, else
# /tmp/vorm-port-claims, held open by the claiming shell; release_ports removes the files.
# VORM_SOCKET_TABLES names the socket tables read in place of /proc/net/tcp and /proc/net/tcp6.

claimed_ports=()  # "<fd> <file>" of each claim this shell holds
claimed_port=""
claim_file=""  # the claim being made (a signal may end the shell meanwhile), with its descriptor
claim_fd=""

claim_port() {
  free_port_pick "${2:-}" && printf -v "$1" %s "$claimed_port"
}

free_port() {
  free_port_pick "${1:-}" && echo "$claimed_port"
}

# free_port_pick [range file]: claims a port as claim_port does, into claimed_port.
free_port_pick() {
  local range=${1:-/proc/sys/net/ipv4/ip_local_port_range} floor=10000 low=32768 high=60999 first="" second=""
  read -r first second _ 2>/dev/null <"$range" || true  # the check below decides
  if [[ $first =~ ^[0-9]{1,5}$ && $second =~ ^[0-9]{1,5}$ ]] && ((10#$first <= 10#$second && 10#$second <= 65535)); then
    low=$((10#$first)) high=$((10#$second))
  fi
  local where="outside the ephemeral range $low-$high from $floor up"
  local change="narrow net.ipv4.ip_local_port_range, e.g. sudo sysctl -w net.ipv4.ip_local_port_range=\"32768 60999\""
  if ((low <= floor && high >= 65535)); then
    echo "free_port: no port $where: $change" >&2
    return 1
  fi
  local claims=${VORM_PORT_CLAIMS:-/tmp/vorm-port-claims}
  if ! command -v flock >/dev/null; then
    echo "free_port: flock (util-linux) is not installed; it claims the port picked" >&2
    return 1
  fi
  # Every user's demos claim in one folder, sticky like /tmp.
  if ! { [ -d "$claims" ] || mkdir -m 1777 "$claims" 2>/dev/null || [ -d "$claims" ]; } || [ ! -w "$claims" ]; then
    echo "free_port: cannot claim ports in $claims (set VORM_PORT_CLAIMS to a writable folder)" >&2
    return 1
  fi
  local tables=() table
  for table in ${VORM_SOCKET_TABLES:-/proc/net/tcp /proc/net/tcp6}; do
    [ -r "$table" ] && tables+=("$table")
  done
  [ ${#tables[@]} -gt 0 ] || tables=(/dev/null)
  # Up to 1000 ports of the room that no socket has, in random order, tried until one can be
  # claimed. A socket's local port is the four upper-case hexadecimal digits after the colon of
  # its line's second field (the first colon follows the line's number).
  # The seed stays below 2^31-1: mawk gives one sequence for every seed from there up.
  local ports
  if ! ports=$(awk -v floor="$floor" -v low="$low" -v high="$high" -v seed="$((RANDOM * 32768 + RANDOM))" '
    BEGIN { for (i = 0; i < 256; i++) byte[sprintf("%02X", i)] = i }
    {
      if (!(i = index($0, ":"))) next
      address = substr($0, i + 2)
      if (!(j = index(address, ":"))) next
      port = byte[substr(address, j + 1, 2)] * 256 + byte[substr(address, j + 3, 2)]
      if (port >= floor && (port < low || port > high)) used[port]
    }
    END {
      n = 0
      for (p = floor; p < low; p++) if (!(p in used)) free[n++] = p
      for (p = high + 1; p <= 65535; p++) if (!(p in used)) free[n++] = p
      srand(seed)
      for (i = 0; i < n && i < 1000; i++) {
        j = i + int(rand() * (n - i))
        print free[j]
        free[j] = free[i]
      }
    }' "${tables[@]}"); then
    echo "free_port: cannot read the socket tables ${tables[*]}" >&2
    return 1
  fi
  if [ -z "$ports" ]; then
    echo "free_port: every port $where is in use: end programs that hold them, or $change" >&2
    return 1
  fi
  local port file fd
  while read -r port; do
    file=$claims/$port
    claim_file=$file
    # Readable by every user, whose shells open it to try the lock, whatever this shell's umask.
    { [ -e "$file" ] || (umask 022 && : >>"$file"); } 2>/dev/null
    if ! { exec {fd}<"$file"; } 2>/dev/null; then
      claim_file=""
      echo "free_port: cannot open $file to claim port $port" >&2
      return 1
    fi
    claim_fd=$fd
    # The lock counts only on the file still at the path: a releasing shell removes it first.
    if flock -n "$fd" && [ "$file" -ef "/dev/fd/$fd" ]; then
      claimed_ports+=("$fd $file")
      claim_file="" claim_fd=""
      claimed_port=$port
      return 0
    fi
    exec {fd}<&-
    claim_file="" claim_fd=""
  done <<<"$ports"
  echo "free_port: no free port $where could be claimed (claims in $claims): end a demo that holds one, or $change" >&2
  return 1
}

# remove_claim_file <file>: removes a claim file when this user may (in the sticky folder another
# user's file stays, free to be claimed again).
remove_claim_file() {
  rm -f "$1" 2>/dev/null || :
}

# release_ports: ends this shell's claims, and removes the file of a claim that a signal cut short
# unless another shell holds it.
release_ports() {
  local claim fd file
  if [ -n "$claim_file" ]; then
    [ -z "$claim_fd" ] || exec {claim_fd}<&-
    if { exec {fd}<"$claim_file"; } 2>/dev/null; then
      flock -n "$fd" && [ "$claim_file" -ef "/dev/fd/$fd" ] && remove_claim_file "$claim_file"
      exec {fd}<&-
    fi
    claim_file="" claim_fd=""
  fi
  for claim in "${claimed_ports[@]}"; do
    fd=${claim%% *} file=${claim#* }
    [ "$file" -ef "/dev/fd/$fd" ] && remove_claim_file "$file"
    exec {fd}<&-
  done
  claimed_ports=()
}
