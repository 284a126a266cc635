#!/usr/bin/env python3
"""Runs benchmark programs and prints, for each pair X_Ours / X_Peer measured
in the same run, the time ratio ours / peer (1.00 = as fast as the peer,
2.00 = twice the time). Each figure is the median of five repetitions."""
import json
import subprocess
import sys


def main(programs):
    for program in programs:
        output = subprocess.run([program, "--benchmark_format=json", "--benchmark_repetitions=5",
                                 "--benchmark_report_aggregates_only=true"],
                                check=True, capture_output=True, text=True).stdout
        results = {b["run_name"].split("/")[0]: b for b in json.loads(output)["benchmarks"]
                   if b.get("aggregate_name") == "median"}
        for name, ours in results.items():
            if not name.endswith("_Ours"):
                continue
            peer = results.get(name[:-len("_Ours")] + "_Peer")
            if peer is None:
                continue
            ratio = ours["real_time"] / peer["real_time"]
            line = f"{name[3:-5]:<16} ours {ours['real_time']:12.3f} {ours['time_unit']}" \
                   f"   peer {peer['real_time']:12.3f} {peer['time_unit']}   ratio {ratio:5.2f}"
            if "items_per_second" in ours:
                line += f"   ({ours['items_per_second']:.0f} rows/s vs {peer['items_per_second']:.0f} rows/s)"
            if "packed_bytes" in ours and "packed_bytes" in peer:
                line += f"   (packed {ours['packed_bytes']:.0f} vs {peer['packed_bytes']:.0f} bytes)"
            if "bytes_per_second" in ours:
                line += f"   ({ours['bytes_per_second'] / 1e6:.0f} MB/s vs {peer['bytes_per_second'] / 1e6:.0f} MB/s)"
            print(line)


if __name__ == "__main__":
    main(sys.argv[1:])
