"""The check lines of the drivers that stop at the first failure: "ok: WHAT" for each check that
holds, "FAIL: WHAT" and exit status 1 at the first that does not."""
import sys


def fail(message):
    print("FAIL:", message, flush=True)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)
    print("ok:", message, flush=True)
