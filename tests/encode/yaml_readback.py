#!/usr/bin/env python3
"""Every short text reads back from the status document's YAML form as the
same text, with a YAML 1.1 reader (PyYAML) and a YAML 1.2 reader (ruamel.yaml
in its default 1.2 mode), both as a peer's host name and as a map key.

The texts are all strings up to --length characters over the characters that
steer YAML's resolvers and its plain-scalar rules, plus all strings up to
--wide-length characters over a wider alphabet with the other indicators.
yaml_documents (the helper given as the first argument) renders them into
status documents in both forms; each YAML document must load to the value
of its JSON twin. Failing texts are listed with what each reader made of them.

With --shard K/N it reads the K-th of N interleaved shares of the batches,
so that N processes read them all side by side.

Usage: yaml_readback.py HELPER [--length N] [--wide-length N] [--shard K/N]

A cross build runs the helper through its emulator: ORV_TARGET_EMULATOR, the
emulator and its options separated by spaces.
"""

import argparse
import itertools
import json
import os
import subprocess
import sys

try:
    import yaml
    from ruamel.yaml import YAML
    from ruamel.yaml import resolver as ruamel_resolver
except ImportError as missing:
    # 77: ctest's SKIP_RETURN_CODE for this test.
    print(f"skipped: python3-yaml and python3-ruamel.yaml needed ({missing})")
    sys.exit(77)

# Digits and the characters of numbers in any base, exponents, base 60,
# null, booleans, comments, and the space.
CORE = "0123456789_.+-eExob:#~yn "
# The other indicators, quotes, a tab and the capitals of typed values on
# top, for shorter texts.
WIDE = CORE + "XOBYN?,[]{}&*!|>'\"%@`=<\\\t"
BATCH = 4000


class Yaml12Resolver(ruamel_resolver.Resolver):
    """ruamel.yaml's YAML 1.2 rules: the table its default reader applies to
    a document without a %YAML line, as the status document is, without that
    reader's look-up of the version for every scalar (a third of its time)."""

    processing_version = (1, 2)  # what the constructor reads the rules by

    def __init__(self, version=None, loader=None, loadumper=None):
        super().__init__(loadumper=loadumper if loadumper is not None else loader)


def readers():
    ruamel = YAML(typ="safe")
    ruamel.Resolver = Yaml12Resolver
    return [
        ("PyYAML (YAML 1.1)", lambda text: yaml.load(text, Loader=yaml.CSafeLoader)),
        ("ruamel.yaml (YAML 1.2)", ruamel.load),
    ]


def texts(alphabet, length):
    for n in range(length + 1):
        for chars in itertools.product(alphabet, repeat=n):
            yield "".join(chars)


def render(helper, requests):
    """Documents for a list of {"hosts": [...], "routes": [...]} requests."""
    lines = "".join(json.dumps(r) + "\n" for r in requests)
    command = os.environ.get("ORV_TARGET_EMULATOR", "").split() + [helper]
    out = subprocess.run(command, input=lines.encode(), stdout=subprocess.PIPE, check=True).stdout
    return [json.loads(line) for line in out.decode().splitlines()]


def read(load, doc):
    try:
        return load(doc["yaml"])
    except Exception as e:  # any reader error is a finding
        return "error: %s: %s" % (type(e).__name__, str(e).splitlines()[0] if str(e) else "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("helper")
    parser.add_argument("--length", type=int, default=4)
    parser.add_argument("--wide-length", type=int, default=3)
    parser.add_argument("--shard", default="0/1")
    args = parser.parse_args()
    shard, shards = (int(n) for n in args.shard.split("/"))

    all_texts = list(dict.fromkeys(itertools.chain(texts(CORE, args.length),
                                                   texts(WIDE, args.wide_length))))
    batches = [all_texts[i:i + BATCH] for i in range(0, len(all_texts), BATCH)][shard::shards]
    docs = render(args.helper, [{"hosts": b, "routes": b} for b in batches])
    failing = []  # texts of batches where some reader disagreed
    for batch, doc in zip(batches, docs):
        expected = json.loads(doc["json"])
        if any(read(load, doc) != expected for _, load in readers()):
            failing.extend(batch)

    # Each text of a failing batch alone, once as host name and once as key.
    findings = []
    if failing:
        requests = []
        for text in failing:
            requests.append({"hosts": [text], "routes": []})
            requests.append({"hosts": [], "routes": [text]})
        singles = render(args.helper, requests)
        for i, text in enumerate(failing):
            for role, doc in (("host name", singles[2 * i]), ("map key", singles[2 * i + 1])):
                expected = json.loads(doc["json"])
                for name, load in readers():
                    got = read(load, doc)
                    if got != expected:
                        findings.append((text, role, name, got))

    print("%d texts of %d (share %d of %d; up to %d characters over %r, up to %d over %r), "
          "each as host name and map key" % (sum(map(len, batches)), len(all_texts), shard + 1,
                                             shards, args.length, CORE, args.wide_length, WIDE))
    if not findings:
        print("all read back as the same texts with PyYAML and ruamel.yaml")
        return 0
    bad = sorted({f[0] for f in findings})
    print("%d texts do not read back: %s" % (len(bad), ", ".join(repr(t) for t in bad)))
    for text, role, name, got in findings[:40]:
        print("  %r as %s, %s: %r" % (text, role, name, got))
    return 1


if __name__ == "__main__":
    sys.exit(main())
