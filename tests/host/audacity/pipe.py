"""Sends commands to a running Audacity through its script pipe (mod-script-pipe), one per
argument, and prints each answer. Exit status 1 when a command fails or Audacity does not
answer within the time (seconds, the environment's VKR_PIPE_TIMEOUT, default 60)."""
import os
import signal
import sys


def main():
    signal.signal(signal.SIGALRM, lambda *_: sys.exit("FAIL: Audacity does not answer its script pipe"))
    signal.alarm(int(os.environ.get("VKR_PIPE_TIMEOUT", "60")))
    uid = str(os.getuid())
    # Opening blocks until Audacity opens its ends.
    to = open("/tmp/audacity_script_pipe.to." + uid, "w")
    answers = open("/tmp/audacity_script_pipe.from." + uid, "r")
    for command in sys.argv[1:]:
        to.write(command + "\n")
        to.flush()
        lines = []
        while True:
            line = answers.readline()
            if not line:
                sys.exit("FAIL: Audacity closed its script pipe during '" + command + "'")
            if line.startswith("BatchCommand finished:"):
                answers.readline()  # the empty line that ends every answer
                break
            lines.append(line.rstrip("\n"))
        print("\n".join(lines))
        if "finished: OK" not in line:
            sys.exit("FAIL: Audacity refused '" + command + "': " + line.strip())


if __name__ == "__main__":
    main()
