"""How a test script of tests/ ends: each failure on a line of its own, a line
that counts what was checked, and the exit status (1 when anything failed or
nothing was checked, so that a script that finds nothing to check fails too)."""


def report(failures, checked, summary):
    for f in failures:
        print("FAIL:", f)
    print(summary)
    return 1 if failures or not checked else 0
