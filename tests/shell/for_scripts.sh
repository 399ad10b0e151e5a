#!/bin/bash
# The forms for scripts. The jq lines of the README's "For scripts" run
# against the simulator and give what the README says they answer; the JSON
# and YAML forms of `status --records` and `pexa status` are read back by
# independent readers (Python's json, and libyaml through PyYAML's
# CSafeLoader) on the demo network, on 10,000 synthetic peers and on peers
# made of tricky texts, where the records are checked against what the
# daemon sent, selected, ordered and cleaned by a second implementation.
#
# Usage: for_scripts.sh <orvctl binary> <orvd-sim binary>
set -u
here=$(dirname "$0")
if [[ -z ${2-} ]]; then
    echo "SKIP: built without orvd-sim"
    exit 77
fi
if ! command -v jq >/dev/null; then
    echo "SKIP: jq is not installed (package jq)"
    exit 77
fi
if ! python3 -c 'import yaml; yaml.CSafeLoader' 2>/dev/null; then
    echo "SKIP: Python's yaml with libyaml is not installed (package python3-yaml)"
    exit 77
fi
tmp=$(mktemp -d)
trap 'stop_sim; rm -rf "$tmp"' EXIT
failures=0
# shellcheck source=lib/common.sh
source "$here/lib/common.sh"
orvctl_bin=$(target_program "$1")
sim=$(target_program "$2")

# The pexa group is offered with an orvpexa on PATH.
mkdir "$tmp/bin"
printf '#!/bin/sh\nexit 0\n' >"$tmp/bin/orvpexa"
chmod +x "$tmp/bin/orvpexa"
export PATH="$tmp/bin:$PATH"
sock="$tmp/orvd.sock"
orvctl() { "$orvctl_bin" --socket "$sock" "$@"; }

# The README's lines: the commands of the sh block under "For scripts".
mapfile -t lines < <(awk '/^## For scripts/ {s = 1; next} s && /^## / {exit}
    s && /^```sh/ {b = 1; next} b && /^```/ {exit} b && !/^#/' "$here/../../README.md")
nl=$'\n'
answers=(
    "office-printer${nl}alice-mbp${nl}build-01${nl}nas${nl}exit-ams${nl}kaihatsu-pc${nl}v6-sensor"
    "100.64.0.20"
    "alice@example.com"
    "build-01${nl}exit-fra${nl}exit-ams"
    "0 documents"
)
expect "README jq lines" "${#answers[@]}" "${#lines[@]}"
start_sim "$sim" "$sock" "$tmp/sim.log" --state Running || {
    echo "FAIL: orvd-sim did not start"
    exit 1
}
for i in "${!lines[@]}"; do
    expect "README: ${lines[$i]}" "${answers[$i]-}" "$(eval "${lines[$i]}" 2>&1)"
done
pexa_line=${lines[${#lines[@]} - 1]}
stop_sim
start_sim "$sim" "$sock" "$tmp/sim.log" --state Running --no-pexa
expect "README, without pexa: $pexa_line" "no pexa" "$(eval "$pexa_line" 2>&1)"
stop_sim

# readback.py TABLE RECORDS_JSON RECORDS_YAML [PEERS_FILE ALL]: both forms
# of the records read the same; the rest of the document is the table's
# document; each record is the table's line of the same place; with the
# daemon's peers, each record is what they make.
cat >"$tmp/readback.py" <<'PY'
import datetime, ipaddress, json, re, sys, yaml

table = json.load(open(sys.argv[1]))
records = json.load(open(sys.argv[2]))
with open(sys.argv[3], "rb") as f:
    from_yaml = yaml.load(f, Loader=yaml.CSafeLoader)
# The two forms are asked for one after the other: an age may have passed a
# minute between them, and is compared by its form alone.
def ages_apart(doc):
    for rec in doc.get("peers", []):
        if "last_seen_ago" in rec:
            assert re.fullmatch(r"[1-9][0-9]*[mhd] ago", rec["last_seen_ago"]), rec
            rec["last_seen_ago"] = "?"
    return doc
assert ages_apart(json.loads(json.dumps(from_yaml))) == ages_apart(json.loads(json.dumps(records))), \
    "the YAML form reads as other values than the JSON form"
rest = {k: v for k, v in records.items() if k != "peers"}
assert rest == {k: v for k, v in table.items() if k != "peers"}, "other keys changed"
assert list(rest) == [k for k in table if k != "peers"], "other keys reordered"
lines, peers = table.get("peers", []), records.get("peers", [])
assert len(lines) == len(peers), (len(lines), len(peers))
order = ["addresses", "dns_name", "host_name", "os", "user", "display_name", "online",
         "last_seen", "last_seen_ago", "exit_node_option", "exit_node", "primary_routes",
         "stable_id"]
for line, rec in zip(lines, peers):
    keys = list(rec)
    assert keys == [k for k in order if k in rec], keys
    cells = re.split(r"  +", line.strip(" ")) if rec.get("addresses") else None
    if cells is not None:
        assert line.startswith(rec["addresses"][0] + " "), (line, rec)
    else:
        assert line.startswith(" "), (line, rec)

if len(sys.argv) > 4:
    sent = json.load(open(sys.argv[4]))
    all_ = sys.argv[5] == "all"
    now = datetime.datetime.now(datetime.timezone.utc)

    def clean(s):
        return "".join("?" if ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F else c for c in s)

    def key(i, p):
        a = p.get("addrs", [])
        try:
            ip = ipaddress.ip_address(a[0]) if a else None
        except ValueError:
            ip = None
        if ip is None:
            return (0, 0, "", i)
        return (ip.version // 2, int(ip), getattr(ip, "scope_id", None) or "", i)

    def ago(t):
        if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)", t):
            return None
        s = int((now - datetime.datetime.fromisoformat(t.replace("Z", "+00:00"))).total_seconds())
        s = max(s, 60)
        return f"{s // 60}m ago" if s < 3600 else f"{s // 3600}h ago" if s < 86400 else f"{s // 86400}d ago"

    def record(p):
        r = {}
        if p.get("addrs"):
            r["addresses"] = [clean(a) for a in p["addrs"]]
        dns = p.get("dns_name", "")
        dns = dns[:-1] if dns.endswith(".") else dns
        for k, v in [("dns_name", dns), ("host_name", p.get("host_name", "")),
                     ("os", p.get("os", "")), ("user", p.get("user_login_name", "")),
                     ("display_name", p.get("display_name", ""))]:
            if v:
                r[k] = clean(v)
        r["online"] = bool(p.get("online"))
        seen = p.get("last_seen", "")
        if seen:
            r["last_seen"] = clean(seen)
            if ago(seen):
                r["last_seen_ago"] = ago(seen)
        r["exit_node_option"] = bool(p.get("exit_node_option"))
        r["exit_node"] = False  # the simulator's own: no exit node is in use
        if p.get("primary_routes"):
            r["primary_routes"] = [clean(x) for x in p["primary_routes"]]
        if p.get("stable_id"):
            r["stable_id"] = clean(p["stable_id"])
        return r

    listed = sorted(((i, p) for i, p in enumerate(sent)
                     if not p.get("is_self") and (all_ or p.get("online"))),
                    key=lambda ip: key(*ip))
    want = [record(p) for _, p in listed]
    for w, got in zip(want, peers):
        assert w == got, f"\nwant {w!r}\ngot  {got!r}"
    assert len(want) == len(peers), (len(want), len(peers))
print(len(peers))
PY

# The peers of tricky texts: each text in every field of some peer, next to
# first addresses that parse, that do not, and that sort as equals.
python3 - "$tmp/tricky.json" <<'PY'
import json, sys
texts = ["", "~", "null", "true", "False", "yes", "off", "12", "-7", "0x1F", "1_000", "1.5",
         ".inf", "1e3", "1:30", "2024-01-02", "2024-01-02T10:00:00Z", "<<", "=", "- item",
         "? key", ": value", "a: b", "a #b", "#comment", "&anchor", "*alias", "!tag", "|", ">",
         "'single'", '"double"', "%directive", "@at", "`tick", "{a: 1}", "[1, 2]", " leading",
         "trailing ", "multi\nline", "tab\there", "cr\rhere", "nul\x01x", "esc\x1b[2J",
         "del\x7f", "c1\x85\x9b", "開発", "é", "\u2028", "\u2029", "\ufeffbom", "---", "...",
         "x" * 300 + " " + "y" * 300, "a,b", "[", "}", "x: ", "x:", "nb\u00a0sp", "운영팀",
         "ＦＵＬＬ", "em\u2014dash", "x/\u202emoc", "\u2066iso\u2069", "\u200e\u200f\u061c",
         "<script>&amp;", "trailing.", "two..", ".", "\ufffd", "\U0001f600", "\\back\\slash"]
addrs = ["100.64.0.9", "100.64.0.10", "fd7a::1", "fd7a::1%eth0", "::ffff:1.2.3.4",
         "100.64.0.9", "100.64.0.3/32", "not an address", "010.1.1.1", "1.2.3.4"]
fields = ["host_name", "os", "user_login_name", "dns_name", "display_name", "last_seen",
          "stable_id"]
peers = [{"is_self": True, "dns_name": "self.", "addrs": ["100.64.0.1"]}]
for i in range(len(texts)):
    p = {f: texts[(i + k) % len(texts)] for k, f in enumerate(fields)}
    first = addrs[i % len(addrs)]
    p["addrs"] = [first, texts[i]] if i % 7 else []
    p["primary_routes"] = [texts[(i + 3) % len(texts)]] if i % 3 == 0 else []
    p["online"] = i % 4 != 0
    p["exit_node_option"] = i % 5 == 0
    peers.append(p)
json.dump(peers, open(sys.argv[1], "w"), ensure_ascii=False)
PY

check() { # NAME SIM-ARGS... -- the networks
    local name=$1 peers_file=$2
    shift 2
    start_sim "$sim" "$sock" "$tmp/sim.log" --state Running "$@" || {
        echo "FAIL: $name: orvd-sim did not start"
        failures=$((failures + 1))
        return
    }
    local all out
    for all in all online; do
        local flags=()
        [[ $all == all ]] && flags=(--all)
        orvctl status "${flags[@]}" -f json >"$tmp/table.json"
        orvctl status "${flags[@]}" --records -f json >"$tmp/records.json"
        orvctl status "${flags[@]}" --records >"$tmp/records.yaml"
        if [[ -n $peers_file ]]; then
            out=$(python3 "$tmp/readback.py" "$tmp/table.json" "$tmp/records.json" \
                "$tmp/records.yaml" "$peers_file" "$all" 2>&1)
        else
            out=$(python3 "$tmp/readback.py" "$tmp/table.json" "$tmp/records.json" \
                "$tmp/records.yaml" 2>&1)
        fi
        if ! [[ $out =~ ^[0-9]+$ && $out -gt 0 ]]; then
            echo "FAIL: $name, $all: $out"
            failures=$((failures + 1))
        fi
    done
    # pexa status: both forms read the same.
    orvctl pexa status -f json >"$tmp/pexa.json"
    orvctl pexa status -f yaml >"$tmp/pexa.yaml"
    out=$(python3 -c 'import json, sys, yaml
j = json.load(open(sys.argv[1])); y = yaml.load(open(sys.argv[2], "rb"), Loader=yaml.CSafeLoader)
assert j == y and len(j) == 14, (j, y)' "$tmp/pexa.json" "$tmp/pexa.yaml" 2>&1)
    expect "$name: pexa status, JSON and YAML" "" "$out"
    stop_sim
}
check "demo network" ""
check "10,000 peers" "" --peers 10000
check "tricky texts" "$tmp/tricky.json" --peers "$tmp/tricky.json"

# Without a pexa part: an empty object in both forms.
start_sim "$sim" "$sock" "$tmp/sim.log" --no-pexa
expect "pexa status -f json without pexa" "{}" "$(orvctl pexa status -f json)"
expect "pexa status -f yaml without pexa" "{}" "$(orvctl pexa status -f yaml)"
stop_sim

if ((failures > 0)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "ok"
