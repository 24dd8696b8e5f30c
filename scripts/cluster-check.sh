#!/usr/bin/env bash
# What happens to shared calls when the broker node a listening desk uses goes away, on a three-node
# RabbitMQ cluster with its MQTT plug-in (Debian 12's rabbitmq-server 3.10), all on this machine's
# loopback, on ports, in folders and with an Erlang cookie of this script's own (no system service, the
# machine's epmd left alone). Both desks are TELVORA, offscreen: the sharing desk, its receiver played by
# telvora-sim, publishes on node 1; the listening desk, its URL naming nodes 2, 3 and 1, connects to
# node 2. Calls are sent, node 2 is stopped, calls are sent, node 2 is started again, calls are sent; then
# it prints what arrived where.
# Each call arrives or is counted lost with the reason; the verdict is that none arrived twice, that every
# loss has its reason, and that the listening desk ended subscribed: on a node that stayed up where its
# session can be had there (--queues quorum), on any running node where it cannot. It stops and
# removes everything it started, however it ends. Not part of the CI run: it takes about a minute.
#   scripts/cluster-check.sh [--queues classic|quorum]
# The listening desk's session is a durable queue: a classic one by default, as RabbitMQ makes it, which
# lives on one node; with --queues quorum a quorum queue, kept on all three nodes. The programs are the
# dev preset's, built first where they are missing, or those of the build folder TELVORA_BUILD_DIR names.
set -euo pipefail
cd "$(dirname "$0")/.."

queue_type=classic
while [[ $# -gt 0 ]]; do
    case "$1" in
        --queues) queue_type=${2:-}; shift 2 || shift ;;
        *) queue_type="" ; shift ;;
    esac
    [[ $queue_type == classic || $queue_type == quorum ]] || { echo "usage: $0 [--queues classic|quorum]" >&2; exit 2; }
done

# What it needs: RabbitMQ (with Erlang), Mosquitto's command-line clients (the witness), ss (the free
# ports) and Python (RabbitMQ's JSON answers, its logs).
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

build=${TELVORA_BUILD_DIR:-build/dev}
telvora_bin=$build/app/telvora
sim_bin=$build/sim/telvora-sim
if [[ -z "${TELVORA_BUILD_DIR:-}" && ( ! -x $telvora_bin || ! -x $sim_bin ) ]]; then
    scripts/build.sh dev
fi
for program in "$telvora_bin" "$sim_bin"; do
    [[ -x $program ]] || { echo "cluster: $program is missing" >&2; exit 1; }
done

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
mqtt.durable_queue_type = $queue_type
loopback_users = none
log.console = false
log.file.level = info
CONF
    echo '[].' >"$dir/advanced.config"
    node_env "$n"
    env "${env_of_node[@]}" "$rabbit_bin/rabbitmq-server" >"$dir/log/stdout.log" 2>&1 &
    node_pid[$n]=$!
    # await_startup waits for a node that is booting, but answers at once for one not yet known to epmd.
    for _ in $(seq 120); do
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
mkdir -m 700 "$work/runtime"
# The cluster's own cookie, read by the nodes and the tools from HOME.
head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' >"$work/home/.erlang.cookie"
chmod 400 "$work/home/.erlang.cookie"
: >"$work/rabbitmq-env.conf"
echo '[rabbitmq_mqtt].' >"$work/enabled_plugins"

# --- The two desks -----------------------------------------------------------------------------------
# Both are TELVORA, offscreen, each writing the calls its window shows to standard output
# (--print-calls). The sharing desk's receiver is telvora-sim on a pseudo-terminal, fed one block a call.
# Where a desk is connected, and whether the listening desk is subscribed, RabbitMQ says, by the desk's
# client id (telvora-DESK-RUN). A witness on node 1, Mosquitto's mosquitto_sub, shows that node 1 took
# each call the sharing desk published.
share_desk_name=sharing-$$
listen_desk_name=listening-$$
share_id_prefix=telvora-$share_desk_name-
listen_id_prefix=telvora-$listen_desk_name-

# The nodes the listening desk's URL names, in its order: it connects to node 2 first, and tries the
# others in turn when it loses it.
listen_order=(2 3 1)
listen_url() {
    local n hosts=()
    for n in "${listen_order[@]}"; do hosts+=("127.0.0.1:$(mqtt_port "$n")"); done
    echo "mqtt://$(IFS=,; echo "${hosts[*]}")/$topic"
}

# start_telvora NAME ARGS...: a desk in the background, its standard output to NAME.out, its standard
# error to NAME.err; its process id in started_pid.
start_telvora() {
    local name=$1
    shift
    QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" \
        "$telvora_bin" --no-notify --print-calls "$@" >"$work/$name.out" 2>"$work/$name.err" &
    started_pid=$!
}

# What a desk wrote to standard error, but for the offscreen platform's notes.
desk_errors() { grep -vE '^(QStandardPaths: |This plugin does not support)' "$work/$1.err" || true; }

# Call N's number: 0300000001 for call 1.
call_number() { printf '0300000%03d' "$1"; }

# The calls the window of a desk showed, by what it printed: their numbers, one a line, in order, as
# often as each was shown.
shown_calls() {
    local number
    cut -f1 "$1" 2>/dev/null | while read -r number; do
        if [[ $number =~ ^0300000([0-9]{3})$ ]]; then echo "$(( 10#${BASH_REMATCH[1]} ))"; fi
    done
}

# The witness: a plain subscriber on node 1 (clean session), whose queue is on node 1, which stays up.
witness() {
    case "$1" in
        start)
            stdbuf -oL mosquitto_sub -h 127.0.0.1 -p "$(mqtt_port 1)" -t "$topic" -q 1 -i "witness-$$" -d \
                >"$work/witness.out" 2>&1 &
            witness_pid=$!
            witness_subscribed() { grep -qs 'received SUBACK' "$work/witness.out"; }
            wait_for 30 "the witness on node 1" witness_subscribed ;;
        saw) grep -cs "\"number\":\"$(call_number "$2")\"" "$work/witness.out" || true ;;
        stop)
            [[ -n "${witness_pid:-}" ]] || return 0
            kill "$witness_pid" 2>/dev/null || true
            wait "$witness_pid" 2>/dev/null || true
            witness_pid="" ;;
    esac
}

# desk_on PREFIX: the node whose MQTT port the desk whose client id begins with PREFIX is connected to,
# as RabbitMQ lists the connections; empty when none.
desk_on() {
    local n m port
    for n in 1 2 3; do
        [[ -n "${node_pid[$n]:-}" ]] || continue
        port=$(ctl "$n" list_mqtt_connections client_id conn_name 2>/dev/null \
                   | awk -v id="$1" 'index($1, id) == 1 { print $NF; exit }' | sed 's/.*://') || true
        [[ -n "$port" ]] || continue
        for m in 1 2 3; do [[ "$port" == "$(mqtt_port "$m")" ]] && { echo "$m"; return 0; }; done
    done
}

# share_desk start | call N | stop: the desk with the receiver, sharing through node 1. "call N" has the
# receiver send call N and returns once the desk's window has shown it and the witness has it from node
# 1; it fails when either has not happened within 30 s.
share_desk() {
    case "$1" in
        start)
            mkfifo "$work/receiver.in"
            "$sim_bin" --stdin --link "$work/receiver" <"$work/receiver.in" >"$work/receiver.out" \
                2>"$work/receiver.err" &
            sim_pid=$!
            exec {to_receiver}>"$work/receiver.in"
            receiver_ready() { [[ -s "$work/receiver.out" ]]; }
            wait_for 30 "the receiver's line" receiver_ready || return 1
            witness start || return 1
            start_telvora share --share "mqtt://127.0.0.1:$(mqtt_port 1)/$topic" --desk "$share_desk_name" \
                --port "$(head -n 1 "$work/receiver.out")"
            share_pid=$started_pid
            share_on_node_1() { [[ "$(desk_on "$share_id_prefix")" == 1 ]]; }
            wait_for 60 "the sharing desk on node 1" share_on_node_1 ;;
        call)
            printf 'NMBR:%s:[FSKEND]\n' "$(call_number "$2")" >&"$to_receiver"
            call_through() { shown_calls "$work/share.out" | grep -qx "$1" && [[ $(witness saw "$1") -ge 1 ]]; }
            wait_for 30 "call $2 on the sharing desk and through node 1" call_through "$2" ;;
        stop)
            stop_process "${share_pid:-}"
            [[ -z "${to_receiver:-}" ]] || exec {to_receiver}>&-
            stop_process "${sim_pid:-}"
            witness stop
            share_pid="" sim_pid="" to_receiver="" ;;
    esac
}

# listen_desk start | calls | stop: the listening desk, its URL in the port box (--port). "calls" prints
# the numbers of the calls its window has shown so far, one a line, in order, as often as each was shown.
listen_desk() {
    case "$1" in
        start)
            start_telvora listen --port "$(listen_url)" --desk "$listen_desk_name"
            listen_pid=$started_pid ;;
        calls) shown_calls "$work/listen.out" ;;
        stop)
            stop_process "${listen_pid:-}"
            listen_pid="" ;;
    esac
}

stop_process() {
    [[ -n "$1" ]] || return 0
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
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

listener_node() { desk_on "$listen_id_prefix"; }

# The listening desk's session queue as the first node that answers lists it: "TYPE NODE CONSUMERS
# STATE", NODE being the node that holds it (a classic queue) or its leader (a quorum queue), STATE as
# RabbitMQ says (running, down, ...); nothing when there is none.
listener_queue_info() {
    local n
    for n in 1 2 3; do
        [[ -n "${node_pid[$n]:-}" ]] || continue
        # Tab-separated: a classic queue's leader is empty; its pid, <NODE.x.y>, names its node.
        ctl "$n" list_queues name type pid leader consumers state 2>/dev/null \
            | python3 -c '
import re, sys
for line in sys.stdin:
    fields = line.rstrip("\n").split("\t")
    if len(fields) < 6 or not fields[0].startswith(sys.argv[1]):
        continue
    name, kind, pid, leader, consumers, state = fields[:6]
    node = re.search(r"-(\d+)@", leader or pid)
    print(kind, node.group(1) if node else "?", consumers or 0, state)
    break
' "mqtt-subscription-$listen_id_prefix" && return 0
    done
}
# Its node and consumers: "NODE CONSUMERS".
listener_queue() { listener_queue_info | awk '{ print $2, $3 }'; }
listener_queue_state() { listener_queue_info | awk '{ print $4 }'; }

# What happened to the listening desk's connections, as the nodes logged it, with the script's own
# events (event TEXT) among them, in order: seconds since the start, node, what happened. A run of the
# same on one node is one line.
event() { printf '%s\t%s\n' "$(( $(date +%s) - started_at ))" "$*" >>"$work/events"; }
connection_history() {
    python3 - "$started_at" "$listen_id_prefix" "$work" <<'PY'
import datetime, re, sys
started, prefix, work = float(sys.argv[1]), sys.argv[2], sys.argv[3]
line_re = re.compile(r"^(\S+ \S+) \[\w+\] <[\d.]+> (.*)$")
events = []
for n in (1, 2, 3):
    try:
        lines = open(f"{work}/node{n}/log/node.log", encoding="utf-8", errors="replace").read().splitlines()
    except OSError:
        continue
    last = None  # the listening desk's latest connection on this node: [time, what]
    for line in lines:
        m = line_re.match(line)
        if not m:
            continue
        when = datetime.datetime.fromisoformat(m.group(1)).timestamp() - started
        text = m.group(2)
        if "accepting MQTT connection" in text and f"client id: {prefix}" in text:
            last = [when, n, "connection accepted"]
            events.append(last)
        elif last and "home node" in text and f"mqtt-subscription-{prefix}" in text:
            home = re.search(r"home node '[^-']*-[^-']*-(\d+)@", text)
            what = f"connection accepted and closed: its session queue's home node{' (node ' + home.group(1) + ')' if home else ''} is down"
            if last[2] != what:
                last[2] = what
        elif last and "will terminate because" in text and last[2] == "connection accepted":
            events.append([when, n, "connection closed: " + text.split("will terminate because ", 1)[1]])
            last = None
try:
    for line in open(f"{work}/events", encoding="utf-8"):
        t, what = line.rstrip("\n").split("\t", 1)
        events.append([float(t), 0, what])
except OSError:
    pass
events.sort(key=lambda e: e[0])
i = 0
while i < len(events):
    j = i
    while j + 1 < len(events) and events[j + 1][1:] == events[i][1:] and events[i][1] != 0:
        j += 1
    t0, n, what = events[i]
    span = f"{int(t0)}s" if j == i else f"{int(t0)}-{int(events[j][0])}s"
    times = "" if j == i else f" ({j - i + 1} times)"
    print(f"  {span:8} " + (f"node {n}: {what}{times}" if n else f"({what})"))
    i = j + 1
PY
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
arrived_count() { listen_desk calls | grep -cx "$1" || true; }
all_arrived() { local c; for c in "$@"; do [[ $(arrived_count "$c") -ge 1 ]] || return 1; done; }

# The node each call arrived through, as RabbitMQ had the listening desk connected when it was seen.
declare -A arrived_via=() sent_while=() through_node_1=()
note_arrivals() {
    local c node="" asked=""
    for c in $(listen_desk calls | sort -un); do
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
        if share_desk call "$c"; then through_node_1[$c]=yes; else through_node_1[$c]=no; fi
    done
    log "calls $1-$2 sent on node 1 while node 2 was $3 ($(elapsed))"
}

# --- The check ---------------------------------------------------------------------------------------
queue_where() {
    if [[ $queue_type == quorum ]]; then echo "(a quorum queue) has its leader on node $1"; else echo "(a classic queue) lives on node $1"; fi
}
log "RabbitMQ $(dpkg-query -W -f='${Version}' rabbitmq-server), Erlang $(dpkg-query -W -f='${Version}' erlang-base)"
for n in 1 2 3; do start_node "$n"; done
for n in 2 3; do
    ctl "$n" stop_app >/dev/null && ctl "$n" join_cluster "$(node_name 1)" >/dev/null && ctl "$n" start_app >/dev/null
done
[[ $(running_nodes) == "1 2 3" ]] || { log "the cluster did not form: running nodes $(running_nodes || true)"; exit 1; }
log "three nodes in one cluster ($(elapsed)), $queue_type queues for kept sessions; MQTT on 127.0.0.1:$(mqtt_port 1), :$(mqtt_port 2) and :$(mqtt_port 3) (nodes 1, 2, 3)"

share_desk start || exit 1
listen_desk start
listener_subscribed_on() { [[ "$(listener_node)" == "$1" && "$(listener_queue)" == *" 1" ]]; }
wait_for 60 "the listening desk on node 2" listener_subscribed_on 2 || exit 1
read -r queue_node _ <<<"$(listener_queue)"
log "the listening desk is subscribed on node 2; its session queue $(queue_where "$queue_node")"

send 1 5 up
wait_arrived 60 1 2 3 4 5 || log "calls 1-5 did not all arrive"

event "node 2 stopping"
stop_node 2
event "node 2 stopped"
log "node 2 stopped ($(elapsed)); running nodes: $(running_nodes)"
send 6 10 down
queue_state_down=$(listener_queue_state)
log "the listening desk's session queue, as node 1 sees it now: ${queue_state_down:-not listed}"
# The listening desk cannot be subscribed anywhere now: its queue is on node 2. Its attempts on the other
# nodes are in its log below; restarting node 2 waits for one attempt on a node that is up.
if (( ${#listen_order[@]} > 1 )); then
    tried_elsewhere() { connection_history | grep -qE ' node [13]: '; }
    wait_for 60 "the listening desk to try another node" tried_elsewhere || true
fi

event "node 2 starting again"
start_node 2
event "node 2 running again"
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
echo "The listening desk's connections, as the nodes logged them (seconds since the start, node, what happened):"
connection_history
for desk in share listen; do
    if [[ -n "$(desk_errors "$desk")" ]]; then
        echo
        echo "What the ${desk}ing desk wrote to standard error:"
        desk_errors "$desk" | sed 's/^/  /'
    fi
done
echo
printf '%-5s %-22s %-13s %-8s %-8s %s\n' call "sent while node 2 was" "through node 1" shown through outcome
arrived=0 lost=0 twice=0 unexplained=0
for c in $(seq 1 15); do
    count=$(arrived_count "$c")
    if [[ $count -ge 1 ]]; then
        arrived=$(( arrived + 1 ))
        outcome=arrived
        [[ $count -gt 1 ]] && { twice=$(( twice + 1 )); outcome="arrived $count times"; }
    elif [[ ${through_node_1[$c]} == no ]]; then
        lost=$(( lost + 1 )) unexplained=$(( unexplained + 1 ))
        outcome="lost: the sharing desk did not show it, or node 1 did not pass it on"
    elif [[ ${sent_while[$c]} == down && $queue_node == 2 && $queue_state_down == down ]]; then
        lost=$(( lost + 1 ))
        outcome="lost: the listening desk's session queue lived on node 2, which was down (queue state: down)"
    else
        lost=$(( lost + 1 )) unexplained=$(( unexplained + 1 ))
        outcome="lost, with every node up"
    fi
    printf '%-5s %-22s %-13s %-8s %-8s %s\n' "$c" "${sent_while[$c]}" "${through_node_1[$c]}" "$count" \
        "${arrived_via[$c]:+node ${arrived_via[$c]}}" "$outcome"
done
echo
log "15 calls: $arrived arrived, $lost lost ($(( lost - unexplained )) for the reason given), $twice shown twice"
log "the listening desk ends on node ${end_node:-none} (running nodes: $end_running); its session queue $(queue_where "${queue_node_end:-?}")"
verdict=pass
[[ $twice -eq 0 ]] || verdict=fail
[[ $unexplained -eq 0 ]] || verdict=fail
[[ "$(listener_queue)" == *" 1" && -n "$end_node" && " $end_running " == *" $end_node "* ]] || verdict=fail
if [[ $queue_type == quorum ]]; then
    # Its session could be had on the nodes that stayed up: it was subscribed there while node 2 was down,
    # and stays.
    [[ "$end_node" != 2 ]] || verdict=fail
    where="on a node that stayed up"
else
    # Only node 2 holds its session: once node 2 is back, whichever node the desk tries next serves it,
    # node 2 too.
    where="again once node 2 was back, on any node (only node 2 holds a classic queue)"
fi
log "verdict: $verdict (none twice, every loss explained, the desk subscribed $where) in $(elapsed)"
[[ $verdict == pass ]]
