"""Named checks of the script tests: check(name, ok, detail) prints ok or FAIL with the detail;
finish() ends the test failed when a check failed (and says how many)."""
import sys


class Checks:
    def __init__(self):
        self.failures = []

    def __call__(self, name, ok, detail=""):
        print(("ok   " if ok else "FAIL ") + name + ("" if ok else ": " + str(detail)))
        if not ok:
            self.failures.append(name)
        return ok

    check = __call__

    def finish(self):
        if self.failures:
            print("%d failed" % len(self.failures))
            sys.exit(1)
