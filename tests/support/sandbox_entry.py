"""The way into tests/support/sandbox for the scripts that start kfetch,
kfetch-sim or ser2net by themselves (bench/run, tests/soak/run): such a
script calls enter_sandbox(__file__) first."""

import os
import subprocess
import sys
from pathlib import Path

SANDBOX = Path(__file__).resolve().parent / "sandbox"


def enter_sandbox(script):
    """Runs `script` again in the sandbox, with this process's arguments,
    unless this process is in it already.  The sandbox runs it only once its
    own check passes, so this happens once; where no sandbox can be made, it
    says why and ends with status 77."""
    if subprocess.run([str(SANDBOX), "--check"], stderr=subprocess.DEVNULL).returncode == 0:
        return
    os.execv(str(SANDBOX), [str(SANDBOX), sys.executable, str(Path(script).resolve()), *sys.argv[1:]])
