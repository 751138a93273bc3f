"""Timing of shell commands for the benchmark scripts: one warm-up run of each, then rounds in
which every command runs once in turn, so that a change in the machine's load falls on all of
them alike."""
import statistics
import subprocess
import time


def named_commands(args):
    """The "name|command" arguments as (name, command) pairs, in order."""
    return [a.split("|", 1) for a in args]


def medians(commands, rounds):
    """The median seconds of each named command over `rounds` alternating rounds."""
    times = {name: [] for name, _ in commands}
    for _, cmd in commands:
        subprocess.run(cmd, shell=True, check=True)
    for _ in range(rounds):
        for name, cmd in commands:
            start = time.perf_counter()
            subprocess.run(cmd, shell=True, check=True)
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}
