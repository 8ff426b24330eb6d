#!/usr/bin/env python3
"""Runs the placement probe, here or in the emulated two-node machine, and checks its JSON.

  check_placement.py PROBE                        on this machine
  check_placement.py --guest GUEST_SH --workdir DIR --nodes 2 --distance 20 PROBE

On this machine it checks what holds on any machine: the nodes Linux lists, a validated run
per CPU node and memory node and for local and interleaved memory, each sampled page on its
intended node, and "not checked" with no figure where the kernel does not say. In the guest
it also checks the nodes and distances given to qemu, and that every page was checked.
Exit status 0 when all holds, 1 when something does not (each failure on a line), 77 when
the guest cannot run here.
"""
import argparse
import json
import os
import re
import subprocess
import sys

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def node_list(numbers):
    """'0', '0 and 1', '0, 1 and 2', as the usage errors name nodes."""
    text = [str(n) for n in numbers]
    return text[0] if len(text) == 1 else ", ".join(text[:-1]) + " and " + text[-1]


def check_run(run, nodes, checked_everywhere):
    where = f"run cpu node {run['cpu_node']}, memory {run['memory']}"
    if (not run["ran"] and not checked_everywhere and run["memory"] != "local" and
            re.search(r"\((ENOSYS|EPERM)\)$", run["error"])):
        print(f"{where}: not run here: {run['error']}")
        return
    if not check(run["ran"], f"{where}: did not run: {run['error']}"):
        return
    check(run["validated"], f"{where}: not validated")
    cpu = run["cpu_node"]
    if cpu is not None:
        own = set(nodes[cpu]["pus"])
        for pus in run["worker_pus"]:
            check(set(pus) <= own, f"{where}: a worker on {pus}, outside node {cpu}'s {sorted(own)}")
    memory = run["memory"]
    binding = run["binding"]
    if memory == "local":
        check(binding == "first touch", f"{where}: bound ({binding})")
    else:
        check(binding in ("strict", "not strict"), f"{where}: binding {binding}")
    if run["not_checked"]:
        check(not checked_everywhere, f"{where}: placement not checked: {run['not_checked']}")
        check(run["arrays"] == [], f"{where}: not checked, yet figures are given")
        return
    check([a["array"] for a in run["arrays"]] == ["a", "b", "c"], f"{where}: arrays {run['arrays']}")
    check(run["warnings"] == [], f"{where}: warnings {run['warnings']}")
    memory_nodes = sorted(n for n, node in nodes.items() if node["memory_bytes"] > 0)
    for array in run["arrays"]:
        name = f"{where}, array {array['array']}"
        sampled = array["sampled"]
        check(sampled > 0, f"{name}: no page sampled")
        check(array["on_intended"] == sampled and array["share"] == 1.0,
              f"{name}: {array['on_intended']} of {sampled} pages on the intended node")
        on_node = {int(n): count for n, count in array["on_node"].items()}
        if memory.isdigit():
            check(on_node == {int(memory): sampled}, f"{name}: pages on {on_node}")
        elif memory == "interleave":
            # Interleaved pages are spread over every node with memory, not left where the
            # workers' first touch would put them.
            check(sorted(on_node) == memory_nodes and
                  min(on_node.values()) * 4 * len(memory_nodes) >= sampled,
                  f"{name}: pages on {on_node}")
        elif cpu is None:
            # Each worker's share on its own node: every node with cores holds some.
            with_cores = sorted(n for n, node in nodes.items() if node["cores"] > 0)
            check(sorted(on_node) == with_cores, f"{name}: pages on {on_node}")


def check_probe(out, expected_nodes, distance, checked_everywhere):
    nodes = {node["node"]: node for node in out["nodes"]}
    numbers = sorted(nodes)
    if expected_nodes is not None:
        check(numbers == list(range(expected_nodes)), f"nodes {numbers}, not {expected_nodes}")
        for n, node in nodes.items():
            check(node["memory_bytes"] > 0 and node["pus"], f"node {n}: {node}")
    if distance is not None:
        table = [[10 if i == j else distance for j in numbers] for i in numbers]
        check(out["distances"] == table, f"distances {out['distances']}, not {table}")
    elif os.path.isdir("/sys/devices/system/node/node0"):
        listed = [n for n in os.listdir("/sys/devices/system/node")
                  if n.startswith("node") and n[4:].isdigit()]
        check(len(numbers) <= len(listed), f"nodes {numbers}, Linux lists {sorted(listed)}")
    absent = max(numbers) + 1
    error = f"there is no NUMA node {absent} (NUMA nodes here: {node_list(numbers)})"
    check(out["usage_errors"] == {"cpu_node": error, "memory_node": error},
          f"usage errors {out['usage_errors']}")
    with_cores = [n for n in numbers if nodes[n]["cores"] > 0]
    with_memory = [n for n in numbers if nodes[n]["memory_bytes"] > 0]
    runs = out["runs"]
    cells = [(c, str(m)) for c in with_cores for m in with_memory]
    check([(r["cpu_node"], r["memory"]) for r in runs] ==
          cells + [(None, "local"), (with_cores[0], "interleave")],
          f"runs {[(r['cpu_node'], r['memory']) for r in runs]}")
    for run in runs:
        check_run(run, nodes, checked_everywhere)


def summary(out):
    nodes = ", ".join(f"{n['node']} (PUs {n['pus']}, {n['memory_bytes'] >> 20} MiB)" for n in out["nodes"])
    print(f"nodes: {nodes}; distances: {out['distances'] or 'none given'}")
    for run in out["runs"]:
        pages = run["not_checked"] and f"placement not checked: {run['not_checked']}" or "; ".join(
            f"{a['array']} {a['on_intended']}/{a['sampled']} on intended, by node {a['on_node']}"
            for a in run["arrays"])
        print(f"cpu node {run['cpu_node']}, memory {run['memory']} ({run['binding']}), "
              f"workers {run['worker_pus']}: {pages}")


def run_json(program_and_arguments, guest, workdir, timeout):
    """Runs the program (in the guest when `guest` names guest.sh) and reads its standard
    output as JSON: (exit status, the JSON or None); 77 when the guest cannot run here."""
    if guest:
        os.makedirs(workdir, exist_ok=True)
        command = ["bash", guest, workdir] + program_and_arguments
    else:
        command = program_and_arguments
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        print(f"{' '.join(command)}: no answer in {timeout} s", file=sys.stderr)
        return 1, None
    if done.returncode == 77 and guest:
        return 77, None
    text = done.stdout.decode()
    if guest:
        with open(os.path.join(workdir, "stdout"), encoding="utf-8", errors="replace") as f:
            text = f.read()
    if done.returncode != 0:
        print(f"{' '.join(command)}: exit status {done.returncode}", file=sys.stderr)
    try:
        return done.returncode, json.loads(text)
    except json.JSONDecodeError as error:
        print(f"the output is not JSON ({error}): {text[:400]!r}", file=sys.stderr)
        return done.returncode, None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("probe")
    parser.add_argument("--guest", help="guest.sh: run the probe in the emulated machine")
    parser.add_argument("--workdir", default=".")
    parser.add_argument("--nodes", type=int)
    parser.add_argument("--distance", type=int)
    parser.add_argument("--timeout", type=float, default=280)
    args = parser.parse_args()
    status, out = run_json([args.probe], args.guest, args.workdir, args.timeout)
    if status == 77 and args.guest:
        return 77
    if out is None:
        return 1
    summary(out)
    check_probe(out, args.nodes, args.distance, checked_everywhere=bool(args.guest))
    check(status == 0, f"exit status {status}")
    for failure in failures:
        print("FAILED:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
