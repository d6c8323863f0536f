"""Other processes holding many descriptors: a crowded machine, for the holder look's figures."""
import subprocess
import sys

_HOLDER = """
import os, resource, sys
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
null = os.open("/dev/null", os.O_RDONLY)
try:
    while True:
        os.dup(null)
except OSError:
    pass
print("held", flush=True)
sys.stdin.read()
"""


def start(count):
    """count processes, each with as many descriptors as its limit allows; ready on return."""
    crowd = [subprocess.Popen([sys.executable, "-c", _HOLDER], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE) for _ in range(count)]
    for member in crowd:
        member.stdout.readline()
    return crowd


def stop(crowd):
    for member in crowd:
        member.stdin.close()
        member.wait()
