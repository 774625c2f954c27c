"""What the end-to-end tests share: running the real executables in a scratch directory and
the checks that fail with a message (running), the report's blocks read back (catalogue),
the figures of a complete run (figures), and dunmere-compare's helpers (comparing). The
entry scripts beside this folder are each one registry of cases."""
