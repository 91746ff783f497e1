# shellcheck shell=bash
# Sourced by the demo scripts (through demo-setup.sh) for free_port.
#
# free_port [range file]: prints a TCP port for a program started later to listen on at 127.0.0.1:
# outside the kernel's range of ephemeral ports (the range file, else
# /proc/sys/net/ipv4/ip_local_port_range), from 10000 up to its low end, or above its high end, so
# that no outgoing connection gets it meanwhile; and one that no socket has now (listening,
# connected or in TIME-WAIT), as /proc/net/tcp and tcp6 list them. Fails when there is none. A
# range file that cannot be read, or does not hold two ports the first not above the second, counts
# as the kernel's default range 32768-60999.
free_port() {
  local range=${1:-/proc/sys/net/ipv4/ip_local_port_range} floor=10000 low=32768 high=60999 first="" second=""
  read -r first second _ 2>/dev/null <"$range" || true  # the check below decides
  if [[ $first =~ ^[0-9]{1,5}$ && $second =~ ^[0-9]{1,5}$ ]] && ((10#$first <= 10#$second && 10#$second <= 65535)); then
    low=$((10#$first)) high=$((10#$second))
  fi
  local below=$((low > floor ? low - floor : 0)) above=$((high < 65535 ? 65535 - high : 0))
  if [ $((below + above)) -eq 0 ]; then
    echo "free_port: no port outside the ephemeral range $low-$high" >&2
    return 1
  fi
  local used="" file address pick port hex try
  # The local ports of every TCP socket, in the files' upper-case hexadecimal, each between spaces.
  for file in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$file" ] || continue
    while read -r _ address _; do used+=" ${address##*:}"; done <"$file"
  done
  used+=" "
  for ((try = 0; try < 1000; try++)); do
    pick=$(((RANDOM << 15 | RANDOM) % (below + above)))
    if [ "$pick" -lt "$below" ]; then port=$((floor + pick)); else port=$((high + 1 + pick - below)); fi
    printf -v hex '%04X' "$port"
    if [[ $used != *" $hex "* ]]; then
      echo "$port"
      return 0
    fi
  done
  echo "free_port: no free port outside the ephemeral range $low-$high" >&2
  return 1
}
