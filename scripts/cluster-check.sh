#!/usr/bin/env bash
# What happens to shared calls when the broker node a listening desk uses goes away, on a three-node
# RabbitMQ cluster with its MQTT plug-in (Debian 12's rabbitmq-server 3.10), all on this machine's
# loopback, on ports, in folders and with an Erlang cookie of this script's own (no system service, the
# machine's epmd left alone). A sharing desk publishes on node 1, a listening desk with a kept session
# (QoS 1) listens on node 2; calls are sent, node 2 is stopped, calls are sent, node 2 is started again,
# calls are sent; then it prints what arrived where. Each call arrives or is counted lost with the reason;
# the verdict is that none arrived twice, that every loss has its reason, and that the listening desk
# ended subscribed on a node that stayed up. It stops and removes everything it started, however it ends.
# Not part of the CI run: it takes about a minute.
#   scripts/cluster-check.sh
# Both desks are the two functions share_desk and listen_desk below; everything else is the cluster.
set -euo pipefail
cd "$(dirname "$0")/.."

# What it needs: RabbitMQ (with Erlang), Mosquitto's command-line clients, ss (the free ports, the desk's
# connection) and Python (RabbitMQ's JSON answers).
install_missing() {
    local packages=(rabbitmq-server mosquitto-clients iproute2 python3) missing=() p status
    for p in "${packages[@]}"; do
        status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
        [[ "$status" == "installed" ]] || missing+=("$p")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    local sudo=()
    if [[ $(id -u) -ne 0 ]]; then
        command -v sudo >/dev/null || { echo "cluster: needs root or sudo to install ${missing[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi
    echo "cluster: installing ${missing[*]}"
    # Where apt starts the package's own service, it keeps to the default ports and epmd, which this
    # script's nodes do not use.
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
install_missing

rabbit_bin=/usr/lib/rabbitmq/bin
work=$(mktemp -d -t telvora-cluster.XXXXXX)
topic=telvora-check/calls
log() { printf 'cluster: %s\n' "$*"; }
started_at=$(date +%s)
elapsed() { echo "$(( $(date +%s) - started_at ))s"; }

# --- Ports -------------------------------------------------------------------------------------------
# One block of 40 free loopback ports: epmd, then per node its AMQP, distribution and MQTT ports, then the
# command-line tools' distribution ports.
port_free() { ! ss -Htan "( sport = :$1 )" | grep -q .; }
choose_ports() {
    local base p ok
    for _ in $(seq 50); do
        base=$(( 20000 + (RANDOM % 400) * 100 ))
        ok=yes
        for (( p = base; p < base + 40; p++ )); do port_free "$p" || { ok=""; break; }; done
        [[ -n "$ok" ]] && { echo "$base"; return 0; }
    done
    echo "cluster: found no 40 free ports in a row" >&2
    return 1
}
base=$(choose_ports)
epmd_port=$base
amqp_port() { echo $(( base + $1 )); }
dist_port() { echo $(( base + 10 + $1 )); }
mqtt_port() { echo $(( base + 20 + $1 )); }
node_name() { echo "telvora-check-$1@localhost"; }

# --- Nodes -------------------------------------------------------------------------------------------
declare -A node_pid=()
# node_env N: the environment of node N and of the tools that talk to it, in the array env_of_node.
node_env() {
    local n=$1 dir=$work/node$1
    env_of_node=(HOME="$work/home" ERL_EPMD_PORT="$epmd_port" ERL_EPMD_ADDRESS=127.0.0.1
        RABBITMQ_CONF_ENV_FILE="$work/rabbitmq-env.conf" RABBITMQ_NODENAME="$(node_name "$n")"
        RABBITMQ_NODE_IP_ADDRESS=127.0.0.1 RABBITMQ_NODE_PORT="$(amqp_port "$n")" RABBITMQ_DIST_PORT="$(dist_port "$n")"
        RABBITMQ_CTL_DIST_PORT_MIN=$(( base + 30 )) RABBITMQ_CTL_DIST_PORT_MAX=$(( base + 39 ))
        # Erlang's distribution listens on loopback only, the nodes' and the tools', as everything else here.
        RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}"
        RABBITMQ_CTL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}"
        RABBITMQ_CONFIG_FILE="$dir/rabbitmq.conf" RABBITMQ_ADVANCED_CONFIG_FILE="$dir/advanced.config"
        RABBITMQ_ENABLED_PLUGINS_FILE="$work/enabled_plugins" RABBITMQ_MNESIA_BASE="$dir/mnesia"
        RABBITMQ_LOG_BASE="$dir/log" RABBITMQ_PID_FILE="$dir/pid" RABBITMQ_LOGS="$dir/log/node.log")
}

ctl() {
    local n=$1
    shift
    node_env "$n"
    env "${env_of_node[@]}" "$rabbit_bin/rabbitmqctl" -q -n "$(node_name "$n")" "$@"
}

start_node() {
    local n=$1 dir=$work/node$1
    mkdir -p "$dir/mnesia" "$dir/log"
    cat >"$dir/rabbitmq.conf" <<CONF
listeners.tcp.1 = 127.0.0.1:$(amqp_port "$n")
mqtt.listeners.tcp.1 = 127.0.0.1:$(mqtt_port "$n")
mqtt.allow_anonymous = true
loopback_users = none
log.console = false
log.file.level = info
CONF
    echo '[].' >"$dir/advanced.config"
    node_env "$n"
    env "${env_of_node[@]}" "$rabbit_bin/rabbitmq-server" >"$dir/log/stdout.log" 2>&1 &
    node_pid[$n]=$!
    # await_startup waits for a node that is booting, but answers at once for one not yet known to epmd.
    local i
    for i in $(seq 120); do
        ctl "$n" await_startup --timeout 60 >/dev/null 2>&1 && return 0
        kill -0 "${node_pid[$n]}" 2>/dev/null || break
        sleep 1
    done
    tail -n 20 "$dir/log/stdout.log" "$dir/log/node.log" >&2 2>/dev/null || true
    echo "cluster: node $n did not start" >&2
    return 1
}

stop_node() {
    local n=$1
    [[ -n "${node_pid[$n]:-}" ]] || return 0
    ctl "$n" stop >/dev/null 2>&1 || kill "${node_pid[$n]}" 2>/dev/null || true
    wait "${node_pid[$n]}" 2>/dev/null || true
    unset "node_pid[$n]"
}

cleanup() {
    local status=$?
    trap - EXIT INT TERM
    share_desk stop 2>/dev/null || true
    listen_desk stop 2>/dev/null || true
    local n
    for n in "${!node_pid[@]}"; do stop_node "$n"; done
    # The epmd our nodes started, on our port only.
    ERL_EPMD_PORT=$epmd_port epmd -kill >/dev/null 2>&1 || true
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$work/home"
# The cluster's own cookie, read by the nodes and the tools from HOME.
head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' >"$work/home/.erlang.cookie"
chmod 400 "$work/home/.erlang.cookie"
: >"$work/rabbitmq-env.conf"
echo '[rabbitmq_mqtt].' >"$work/enabled_plugins"

# --- The two desks -----------------------------------------------------------------------------------
# The rest of the script drives the desks only through these two functions, and learns where the
# listening desk is connected from RabbitMQ itself (its MQTT client id begins with listen_id_prefix).
# Here Mosquitto's command-line clients play them; telvora processes can take their place.
listen_id_prefix=telvora-listening-
listen_id=$listen_id_prefix$$

# share_desk start | call N | stop: the desk with the receiver, sharing through node 1. "call N" makes
# call N reach the desk and returns once the broker has acknowledged it (QoS 1); it fails if it was not.
share_desk() {
    case "$1" in
        start | stop) ;;
        call) mosquitto_pub -h 127.0.0.1 -p "$(mqtt_port 1)" -q 1 -i "telvora-sharing-$$" -t "$topic" \
                  -m "call $2" >>"$work/share.log" 2>&1 ;;
    esac
}

# listen_desk start | arrived | stop: the listening desk, with a session kept on the broker (QoS 1,
# clean session off, its own client id), given the nodes in the order 2, 3, 1: it connects to the first
# that answers and, when the connection is lost, tries the next in turn, a second apart; a node that
# accepts the connection but closes it at the subscription is tried again after a back-off (1 s doubling
# to 8 s). "arrived" prints the numbers of the calls it has shown so far, one per line, in order, as
# often as each was shown.
listen_desk() {
    case "$1" in
        start)
            : >"$work/arrived"
            listen_loop >"$work/listen.log" 2>&1 &
            listen_pid=$! ;;
        arrived) cat "$work/arrived" ;;
        stop)
            [[ -n "${listen_pid:-}" ]] || return 0
            kill "$listen_pid" 2>/dev/null || true
            wait "$listen_pid" 2>/dev/null || true
            listen_pid="" ;;
    esac
}

# One mosquitto_sub at a time, on one node, its output line-buffered. It reconnects by itself to the node
# it was given, and says nothing while that node refuses: the connection counts as lost when its TCP
# connection is gone, or when it connects a second time. A node that does not answer, or grants no
# subscription within 30 s, or loses a subscribed connection, makes it try the next node in turn. What
# mosquitto_sub printed before it ended is still read: a call it acknowledged has been shown.
listen_loop() {
    local order=(2 3 1) i=0 n line connects subscribed answered sub_pid="" waited status backoff=1
    trap '[[ -n "$sub_pid" ]] && kill "$sub_pid" 2>/dev/null; exit 0' TERM
    say() { echo "  $(elapsed) node $n: $*"; }
    while true; do
        n=${order[i]}
        connects=0 subscribed="" answered="" waited=0
        say "connecting"
        coproc sub { exec stdbuf -oL mosquitto_sub -h 127.0.0.1 -p "$(mqtt_port "$n")" -t "$topic" -q 1 -c \
                         -i "$listen_id" -v -d 2>&1; }
        sub_pid=$sub_PID
        exec {from_sub}<&"${sub[0]}"
        while true; do
            status=0
            read -r -t 1 -u "$from_sub" line || status=$?
            if [[ $status -ne 0 ]]; then
                # Above 128: a second without a line; else the end of its output.
                (( status > 128 )) || { say "mosquitto_sub ended"; break; }
                if [[ -n "$subscribed" ]]; then
                    ss -Htnp state established "( dport = :$(mqtt_port "$n") )" | grep -q "pid=$sub_pid," \
                        || { say "connection lost"; break; }
                elif (( ++waited >= 30 )); then
                    say "no subscription within 30 s"
                    break
                fi
                continue
            fi
            case "$line" in
                *"sending CONNECT"*)
                    connects=$(( connects + 1 ))
                    if [[ $connects -gt 1 ]]; then
                        if [[ -n "$subscribed" ]]; then say "connection lost"; else say "connection lost, the subscription not granted"; fi
                        break
                    fi ;;
                *"received CONNACK (0)"*) answered=yes; say "${line#*received }" ;;
                *"received CONNACK"*) say "${line#*received }" ;;
                *"received SUBACK"*) subscribed=yes; say "subscribed" ;;
                "$topic call "*) echo "${line##* }" >>"$work/arrived" ;;
                Error* | *rror:*) say "$line" ;;
            esac
        done
        kill "$sub_pid" 2>/dev/null || true
        while read -r -u "$from_sub" line; do
            [[ "$line" != "$topic call "* ]] || echo "${line##* }" >>"$work/arrived"
        done
        exec {from_sub}<&-
        wait "$sub_pid" 2>/dev/null || true
        sub_pid=""
        if [[ -n "$answered" && -z "$subscribed" ]]; then
            # Answered, but took the connection away at the subscription: the session's queue cannot be
            # had now, on this node or any other. The same node again, after the back-off.
            sleep "$backoff"
            backoff=$(( backoff < 8 ? backoff * 2 : 8 ))
        else
            i=$(( (i + 1) % ${#order[@]} ))
            backoff=1
            sleep 1
        fi
    done
}

# --- What RabbitMQ says ------------------------------------------------------------------------------
running_nodes() {
    local n
    for n in 1 2 3; do
        [[ -n "${node_pid[$n]:-}" ]] || continue
        ctl "$n" cluster_status --formatter json 2>/dev/null \
            | python3 -c 'import json, sys; print(" ".join(sorted(n.split("@")[0].rsplit("-", 1)[1] for n in json.load(sys.stdin)["running_nodes"])))' \
            && return 0
    done
    return 1
}

# The node whose MQTT port the listening desk is connected to now, by its client id; empty when none.
listener_node() {
    local n m port
    for n in 1 2 3; do
        [[ -n "${node_pid[$n]:-}" ]] || continue
        port=$(ctl "$n" list_mqtt_connections client_id conn_name 2>/dev/null \
                   | awk -v id="$listen_id_prefix" 'index($1, id) == 1 { print $NF; exit }' | sed 's/.*://') || true
        [[ -n "$port" ]] || continue
        for m in 1 2 3; do [[ "$port" == "$(mqtt_port "$m")" ]] && { echo "$m"; return 0; }; done
    done
}

# The state of the listening desk's session queue as RabbitMQ says (running, down, ...).
listener_queue_state() {
    local n
    for n in 1 2 3; do
        [[ -n "${node_pid[$n]:-}" ]] || continue
        ctl "$n" list_queues name state 2>/dev/null \
            | awk -v id="mqtt-subscription-$listen_id_prefix" 'index($1, id) == 1 { print $2; exit }' && return 0
    done
}

# The listening desk's session queue: "NODE CONSUMERS", from its pid (<name@host.x.y.z>).
listener_queue() {
    local n
    for n in 1 2 3; do
        [[ -n "${node_pid[$n]:-}" ]] || continue
        ctl "$n" list_queues name pid consumers 2>/dev/null \
            | awk -v id="mqtt-subscription-$listen_id_prefix" 'index($1, id) == 1 {
                  split($2, a, "@"); m = a[1]; sub(/.*-/, "", m); print m, ($3 == "" ? 0 : $3); exit }' && return 0
    done
}

# wait_for SECONDS DESCRIPTION COMMAND...: until COMMAND succeeds, or says what it waited for in vain.
wait_for() {
    local limit=$1 until=$(( SECONDS + $1 )) what=$2
    shift 2
    while (( SECONDS < until )); do
        "$@" && return 0
        sleep 0.5
    done
    log "waited $limit s in vain for $what"
    return 1
}

# Which calls have arrived: arrived_count N prints how often call N was shown.
arrived_count() { listen_desk arrived | grep -cx "$1" || true; }
all_arrived() { local c; for c in "$@"; do [[ $(arrived_count "$c") -ge 1 ]] || return 1; done; }

# The node each call arrived through, as RabbitMQ had the listening desk connected when it was seen.
declare -A arrived_via=() sent_while=() acknowledged=()
note_arrivals() {
    local c node="" asked=""
    for c in $(listen_desk arrived | sort -un); do
        [[ -z "${arrived_via[$c]:-}" ]] || continue
        [[ -n "$asked" ]] || { node=$(listener_node); asked=yes; }
        arrived_via[$c]=${node:-?}
    done
}
wait_arrived() {
    local until=$(( SECONDS + $1 ))
    shift
    while (( SECONDS < until )); do
        note_arrivals
        all_arrived "$@" && return 0
        sleep 0.5
    done
    note_arrivals
    return 1
}

# send FIRST LAST STATE: calls FIRST to LAST through the sharing desk, STATE saying how node 2 is.
send() {
    local c
    for (( c = $1; c <= $2; c++ )); do
        sent_while[$c]=$3
        if share_desk call "$c"; then acknowledged[$c]=yes; else acknowledged[$c]=no; fi
    done
    log "calls $1-$2 sent on node 1 while node 2 was $3 ($(elapsed))"
}

# --- The check ---------------------------------------------------------------------------------------
log "RabbitMQ $(dpkg-query -W -f='${Version}' rabbitmq-server), Erlang $(dpkg-query -W -f='${Version}' erlang-base)"
for n in 1 2 3; do start_node "$n"; done
for n in 2 3; do
    ctl "$n" stop_app >/dev/null && ctl "$n" join_cluster "$(node_name 1)" >/dev/null && ctl "$n" start_app >/dev/null
done
[[ $(running_nodes) == "1 2 3" ]] || { log "the cluster did not form: running nodes $(running_nodes || true)"; exit 1; }
log "three nodes in one cluster ($(elapsed)); MQTT on 127.0.0.1:$(mqtt_port 1), :$(mqtt_port 2) and :$(mqtt_port 3) (nodes 1, 2, 3)"

share_desk start
listen_desk start
listener_subscribed_on() { [[ "$(listener_node)" == "$1" && "$(listener_queue)" == *" 1" ]]; }
wait_for 60 "the listening desk on node 2" listener_subscribed_on 2 || exit 1
read -r queue_node _ <<<"$(listener_queue)"
log "the listening desk is subscribed on node 2; its session queue lives on node $queue_node"

send 1 5 up
wait_arrived 60 1 2 3 4 5 || log "calls 1-5 did not all arrive"

stop_node 2
log "node 2 stopped ($(elapsed)); running nodes: $(running_nodes)"
send 6 10 down
queue_state_down=$(listener_queue_state)
log "the listening desk's session queue, as node 1 sees it now: ${queue_state_down:-not listed}"
# The listening desk cannot be subscribed anywhere now: its queue is on node 2. Its attempts on the other
# nodes are in its log below; restarting node 2 waits for one attempt on a node that is up.
tried_elsewhere() { grep -qE ' node [13]: ' "$work/listen.log"; }
wait_for 60 "the listening desk to try another node" tried_elsewhere || true

start_node 2
cluster_whole() { [[ $(running_nodes) == "1 2 3" ]]; }
wait_for 60 "node 2 back in the cluster" cluster_whole || exit 1
log "node 2 started again and back in the cluster ($(elapsed))"
listener_subscribed() { [[ -n "$(listener_node)" && "$(listener_queue)" == *" 1" ]]; }
wait_for 120 "the listening desk subscribed again" listener_subscribed || true
log "the listening desk is subscribed again on node $(listener_node) ($(elapsed))"

send 11 15 up
# Call 15 is the last in the queue: once it has arrived, anything queued before it has been delivered.
wait_arrived 120 11 12 13 14 15 || log "calls 11-15 did not all arrive"
end_node=$(listener_node)
end_running=$(running_nodes)
read -r queue_node_end _ <<<"$(listener_queue)"

# --- What arrived where ------------------------------------------------------------------------------
echo
echo "The listening desk's connections (seconds since the start, node, what happened):"
cat "$work/listen.log"
echo
printf '%-5s %-22s %-13s %-8s %-8s %s\n' call "sent while node 2 was" acknowledged shown through outcome
arrived=0 lost=0 twice=0 unexplained=0
for c in $(seq 1 15); do
    count=$(arrived_count "$c")
    if [[ $count -ge 1 ]]; then
        arrived=$(( arrived + 1 ))
        outcome=arrived
        [[ $count -gt 1 ]] && { twice=$(( twice + 1 )); outcome="arrived $count times"; }
    elif [[ ${acknowledged[$c]} == no ]]; then
        lost=$(( lost + 1 )) unexplained=$(( unexplained + 1 ))
        outcome="lost: node 1 did not acknowledge it"
    elif [[ ${sent_while[$c]} == down && $queue_node == 2 && $queue_state_down == down ]]; then
        lost=$(( lost + 1 ))
        outcome="lost: the listening desk's session queue lived on node 2, which was down (queue state: down)"
    else
        lost=$(( lost + 1 )) unexplained=$(( unexplained + 1 ))
        outcome="lost, with every node up"
    fi
    printf '%-5s %-22s %-13s %-8s %-8s %s\n' "$c" "${sent_while[$c]}" "${acknowledged[$c]}" "$count" \
        "${arrived_via[$c]:+node ${arrived_via[$c]}}" "$outcome"
done
echo
log "15 calls: $arrived arrived, $lost lost ($(( lost - unexplained )) for the reason given), $twice shown twice"
log "the listening desk ends on node ${end_node:-none} (running nodes: $end_running); its session queue is on node ${queue_node_end:-?}"
verdict=pass
[[ $twice -eq 0 ]] || verdict=fail
[[ $unexplained -eq 0 ]] || verdict=fail
# A node that stayed up, where the desk is subscribed.
[[ -n "$end_node" && "$end_node" != 2 && " $end_running " == *" $end_node "* ]] || verdict=fail
[[ "$(listener_queue)" == *" 1" ]] || verdict=fail
log "verdict: $verdict (none twice, every loss explained, the desk subscribed on a node that stayed up) in $(elapsed)"
[[ $verdict == pass ]]
