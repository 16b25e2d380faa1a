#!/usr/bin/env python3
"""Output faults of the native program: a reader that closes the pipe after
the first line, and /dev/full as standard output. Both must end the run with
exit status 101 and the message "failed printing to stdout: " followed by
the error's text on standard error, after the lines already written. A
standard output that is closed from the start is no fault: the report is
discarded, nothing reaches standard error and the exit status is 0.

Every check runs for each output format: the JSON lines, the text view, the
CSV report and the whole-volume export.

usage: output_faults.py PROGRAM IMAGE

IMAGE is any NTFS image with at least one file of 1 byte or more. For the
two reports the volume is named as many roots as it takes to make the report
larger than the pipe, so that the program is still writing when the reader
goes away; the export takes one root, and the whole volume (its metadata
files alone) is larger than the pipe."""

import errno
import fcntl
import os
import subprocess
import sys

F_SETPIPE_SZ = 1031
ROOTS = 64


# Each format, and how its output begins.
FORMATS = {
    "jsonl": b'{"size":',
    "text": b" ",
    "ncdu": b'[1,2,{"progname":"quillmoss"',
    "csv": b"\xef\xbb\xbfsize,on_disk,modified,path\r\n",
}


def command(program, image, output_format):
    device = [program, "--device", f"E:={image}"]
    if output_format != "jsonl":  # the default, as most callers run it
        device += ["--format", output_format]
    if output_format == "ncdu":
        return device + ["E:"]
    return device + ["--min-bytes", "1", "--limit", "0"] + ["E:"] * ROOTS


def expect_write_failure(what, status, stderr, code):
    text = f"failed printing to stdout: {os.strerror(code)} (os error {code})"
    lines = stderr.decode("utf-8", "replace").splitlines()
    ok = status == 101 and text in lines
    print(f"{'ok' if ok else 'FAIL'}: {what}: exit {status}, stderr {lines!r}")
    return ok


def closed_pipe(program, image, output_format):
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
    proc = subprocess.Popen(command(program, image, output_format), stdout=write_end,
                            stderr=subprocess.PIPE)
    os.close(write_end)
    first = b""
    while not first.endswith(b"\n"):
        byte = os.read(read_end, 1)
        if not byte:
            break
        first += byte
    os.close(read_end)
    _, stderr = proc.communicate(timeout=120)
    if not first.startswith(FORMATS[output_format]):
        print(f"FAIL: {output_format}: closed pipe: first line {first!r}")
        return False
    return expect_write_failure(f"{output_format}: reader closes the pipe after one line",
                                proc.returncode, stderr, errno.EPIPE)


def full_device(program, image, output_format):
    with open("/dev/full", "wb") as full:
        done = subprocess.run(command(program, image, output_format), stdout=full,
                              stderr=subprocess.PIPE, timeout=120)
    return expect_write_failure(f"{output_format}: standard output is /dev/full", done.returncode,
                                done.stderr, errno.ENOSPC)


def closed_stdout(program, image, output_format):
    # The descriptor is closed in the child before the program starts, as a
    # shell does for >&-; standard input stays open, so 1 is not reused.
    done = subprocess.run(command(program, image, output_format), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120,
                          preexec_fn=lambda: os.close(1))
    ok = done.returncode == 0 and done.stderr == b""
    print(f"{'ok' if ok else 'FAIL'}: {output_format}: standard output closed: "
          f"exit {done.returncode}, "
          f"stderr {done.stderr!r}")
    return ok


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: output_faults.py PROGRAM IMAGE")
    program, image = sys.argv[1], sys.argv[2]
    results = []
    for output_format in FORMATS:
        results += [closed_pipe(program, image, output_format),
                    closed_stdout(program, image, output_format)]
        if os.path.exists("/dev/full"):
            results.append(full_device(program, image, output_format))
        else:
            print("skipped: /dev/full is not available")
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
