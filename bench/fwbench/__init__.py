"""The benchmarks of bench/run.py: harness, measurements and the file they write."""
