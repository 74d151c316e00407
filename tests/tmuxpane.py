"""One pane of a private tmux server, for the tests that drive the programs
on a real terminal. Each test names its own server, so tests running at the
same time never meet."""
import os
import subprocess


class TmuxPane:
    def __init__(self, name, workdir, command, cols=80, rows=25):
        self.server = "%s-%d" % (name, os.getpid())
        self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows), "-c", workdir, command)

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.server, "-f", "/dev/null", *args],
                              check=check, capture_output=True, text=True).stdout

    def send(self, *keys):
        self.tmux("send-keys", "-t", "0", *keys)

    def line(self, text):
        self.send("-l", text)
        self.send("Enter")

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "0")

    def close(self):
        # The server leaves its socket behind; it is ours, so it goes too.
        sock = self.tmux("display-message", "-p", "#{socket_path}", check=False).strip()
        self.tmux("kill-server", check=False)
        if sock:
            try:
                os.remove(sock)
            except OSError:
                pass
