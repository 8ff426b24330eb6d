#!/usr/bin/env python3
"""Runs memband matrix with small arrays, and a plain run on one node's cores with another's
memory, here or in the emulated two-node machine, and checks their JSON.

  check_matrix.py MEMBAND                                           on this machine
  check_matrix.py --guest GUEST_SH --workdir DIR --nodes 2 --distance 20 MEMBAND

It checks placement and shape, never figures (emulated speed means nothing): the nodes and
distances the machine has (in the guest: those given to qemu); a cell per node with cores and
node with memory, each validated, its chase whole, its workers on its CPU node's processing
units and every sampled page of its arrays and lines on its memory node; and that --cpu-node
with --memory-node of the last node puts the pages there. Where the kernel does not say where
pages are (not in the guest) "not checked" must come with no figure. Exit status 0 when all
holds, 1 when something does not (each failure on a line), 77 when the guest cannot run here.
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_placement import check, failures, run_json  # noqa: E402

SMALL = ["--size", "8MiB", "--min-time", "0.01", "--repetitions", "3", "--format", "json"]


def check_pages(placement, node, names, where, checked_everywhere):
    """Every sampled page of `names` on `node`, or not checked with no figure."""
    if not placement["checked"]:
        check(not checked_everywhere, f"{where}: placement not checked: {placement.get('not_checked')}")
        check(placement["arrays"] == [], f"{where}: not checked, yet figures are given")
        return
    check(placement["binding"] in ("strict", "not strict"), f"{where}: binding {placement['binding']}")
    check([a["array"] for a in placement["arrays"]] == names,
          f"{where}: arrays {[a['array'] for a in placement['arrays']]}, not {names}")
    for array in placement["arrays"]:
        name = f"{where}, array {array['array']}"
        sampled = array["sampled"]
        check(sampled > 0, f"{name}: no page sampled")
        check(array["intended_nodes"] == [node], f"{name}: meant for {array['intended_nodes']}")
        check(array["on_intended"] == sampled and array["placed"],
              f"{name}: {array['on_intended']} of {sampled} pages on node {node}")
        check(array["on_node"] == {str(node): sampled}, f"{name}: pages on {array['on_node']}")


def check_machine(machine, expected_nodes, distance):
    nodes = {node["node"]: node for node in machine["nodes"]}
    numbers = sorted(nodes)
    if expected_nodes is not None:
        check(numbers == list(range(expected_nodes)), f"nodes {numbers}, not {expected_nodes}")
        for n, node in nodes.items():
            check(node["memory_bytes"] > 0 and node["cores"] > 0 and node["pus"],
                  f"node {n}: {node}")
    if distance is not None:
        table = [[10 if i == j else distance for j in numbers] for i in numbers]
        check(machine["distances"] == table, f"distances {machine['distances']}, not {table}")
    return nodes


def within(pus_lists, node):
    return all(pus and set(pus) <= set(node["pus"]) for pus in pus_lists)


def check_matrix(out, expected_nodes, distance, checked_everywhere):
    check(out["schema"] == "memband-matrix/1", f"schema {out['schema']}")
    nodes = check_machine(out["machine"], expected_nodes, distance)
    with_cores = sorted(n for n, node in nodes.items() if node["cores"] > 0)
    with_memory = sorted(n for n, node in nodes.items() if node["memory_bytes"] > 0)
    check(out["cpu_nodes"] == with_cores and out["memory_nodes"] == with_memory,
          f"rows {out['cpu_nodes']}, columns {out['memory_nodes']}")
    cells = [(c["cpu_node"], c["memory_node"]) for c in out["cells"]]
    check(cells == [(c, m) for c in with_cores for m in with_memory], f"cells {cells}")
    shape = [len(with_memory)] * len(with_cores)
    for name, grid in list(out["bandwidth_gbps"].items()) + [("latency", out["latency_ns"])]:
        check([len(row) for row in grid] == shape and
              all(isinstance(v, (int, float)) for row in grid for v in row),
              f"{name}: grid {grid}, not {len(with_cores)} x {len(with_memory)} figures")
    check(list(out["bandwidth_gbps"]) == ["read"], f"kernels {list(out['bandwidth_gbps'])}")
    check(out["validated"] and out["complete"], "matrix not validated or not complete")
    check(out["placed"] or not checked_everywhere, "matrix: not every page placed")
    for cell in out["cells"]:
        cpu, memory = cell["cpu_node"], cell["memory_node"]
        where = f"cell CPU node {cpu}, memory node {memory}"
        bandwidth, chase = cell["bandwidth"], cell["latency"]
        check(bandwidth["validation"]["passed"], f"{where}: not validated")
        check(chase["cycle"]["whole"], f"{where}: the chase is not one whole cycle")
        check(bandwidth["cpu_node"] == cpu and bandwidth["memory_node"] == str(memory),
              f"{where}: the run says CPU node {bandwidth['cpu_node']}, memory {bandwidth['memory_node']}")
        check(bandwidth["threads"] == nodes[cpu]["cores"], f"{where}: {bandwidth['threads']} workers")
        check(within(bandwidth["worker_pus"], nodes[cpu]), f"{where}: workers on {bandwidth['worker_pus']}")
        check(len(chase["worker_pus"]) == 1 and within(chase["worker_pus"], nodes[cpu]),
              f"{where}: the chase on {chase['worker_pus']}")
        check_pages(bandwidth["placement_check"], memory, ["a", "b", "c"], where, checked_everywhere)
        check_pages(chase["placement_check"], memory, ["chase"], where + ", chase", checked_everywhere)


def check_one_cell(out, cpu, memory, checked_everywhere):
    where = f"--cpu-node {cpu} --memory-node {memory}"
    nodes = {node["node"]: node for node in out["machine"]["nodes"]}
    check(out["schema"] == "memband/2", f"{where}: schema {out['schema']}")
    check(out["cpu_node"] == cpu and out["memory_node"] == str(memory),
          f"{where}: the report says {out['cpu_node']} and {out['memory_node']}")
    check(out["validation"]["passed"], f"{where}: not validated")
    check(within(out["worker_pus"], nodes[cpu]), f"{where}: workers on {out['worker_pus']}")
    check_pages(out["placement_check"], memory, ["a", "b", "c"], where, checked_everywhere)


def summary(out):
    nodes = ", ".join(f"{n['node']} (PUs {n['pus']}, {n['memory_bytes'] >> 20} MiB)"
                      for n in out["machine"]["nodes"])
    print(f"nodes: {nodes}; distances: {out['machine']['distances'] or 'none given'}")
    print(f"read GB/s {out['bandwidth_gbps'].get('read')}; latency ns {out['latency_ns']}")
    for cell in out["cells"]:
        pages = [(a["array"], a["on_node"])
                 for check_of in (cell["bandwidth"]["placement_check"], cell["latency"]["placement_check"])
                 for a in check_of["arrays"]]
        print(f"cell {cell['cpu_node']},{cell['memory_node']}: pages {pages}")


def keep(out, workdir, name):
    """The report, kept in the work folder for a reader of the test's result."""
    if out is None:
        return
    os.makedirs(workdir, exist_ok=True)
    with open(os.path.join(workdir, name), "w", encoding="utf-8") as f:
        json.dump(out, f, indent=1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("memband")
    parser.add_argument("--guest", help="guest.sh: run memband in the emulated machine")
    parser.add_argument("--workdir", default=".")
    parser.add_argument("--nodes", type=int)
    parser.add_argument("--distance", type=int)
    parser.add_argument("--timeout", type=float, default=280)
    args = parser.parse_args()
    everywhere = bool(args.guest)
    # The chase smaller than the arrays, so that memory given back and taken again (by a
    # cell after another) would show where it had been placed before.
    status, out = run_json([args.memband, "matrix", "--latency-size", "4MiB"] + SMALL,
                           args.guest, args.workdir, args.timeout)
    if status == 77 and args.guest:
        return 77
    check(status == 0 and out is not None, f"memband matrix: exit status {status}")
    keep(out, args.workdir, "matrix.json")
    if out is not None:
        summary(out)
        check_matrix(out, args.nodes, args.distance, everywhere)
        # The last node's memory from the first node's cores: remote where there are two.
        cpu, memory = out["cpu_nodes"][0], out["memory_nodes"][-1]
        status, one = run_json([args.memband, "--kernels", "read", "--cpu-node", str(cpu),
                                "--memory-node", str(memory)] + SMALL,
                               args.guest, args.workdir, args.timeout)
        check(status == 0 and one is not None, f"memband --cpu-node: exit status {status}")
        keep(one, args.workdir, "one_cell.json")
        if one is not None:
            print(f"--cpu-node {cpu} --memory-node {memory}: pages "
                  f"{[(a['array'], a['on_node']) for a in one['placement_check']['arrays']]}")
            check_one_cell(one, cpu, memory, everywhere)
    for failure in failures:
        print("FAILED:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
